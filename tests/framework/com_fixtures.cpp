/*
 * Supplies COM objects whose behaviour a test sets, and whose calls it inspects, through public
 * fields. Their reference counts are only numbers: reaching zero deletes nothing, so the test must
 * keep each object alive while it is in use. The stream appends writes to the same vector that
 * reads walk through, and the property bag keeps its own copies of the values it is given. Two
 * helpers turn byte vectors into real HGLOBAL streams and back.
 */
#include "com_fixtures.h"

#include <algorithm>
#include <cstring>

namespace fwtest {

TestFilter::TestFilter(Kind kind)
{
    if (kind == kBoth || kind == kIntOnly)
        AddParameter("synchronisation", "synchronisation", &sync, 0);
    if (kind == kBoth || kind == kBoolOnly)
        AddParameter("invert", "orientation", &invert, true);
}

HRESULT STDMETHODCALLTYPE TestFilter::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // Each cast picks the base subobject whose vtable the caller will use; storing plain this
    // could hand out the wrong one. IUnknown shares the ISettingsInterface pointer, as COM
    // identity needs the same answer every time.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISettingsInterface))
        *ppv = static_cast<ISettingsInterface*>(this);
    else if (IsEqualIID(riid, IID_IPersistStream))
        *ppv = static_cast<IPersistStream*>(this);
    else if (IsEqualIID(riid, IID_IPersistPropertyBag))
        *ppv = static_cast<IPersistPropertyBag*>(this);
    else if (IsEqualIID(riid, IID_IPropertyBag))
        *ppv = static_cast<IPropertyBag*>(this);
    else if (IsEqualIID(riid, IID_IStatusInterface))
        *ppv = static_cast<IStatusInterface*>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE TestFilter::AddRef() { return static_cast<ULONG>(++refs); }
ULONG STDMETHODCALLTYPE TestFilter::Release() { return static_cast<ULONG>(--refs); } // owned by the test

HRESULT STDMETHODCALLTYPE TestFilter::GetClassID(CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = GUID_NULL;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE LimitedStream::QueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) || IsEqualIID(riid, IID_IStream)) {
        *ppv = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE LimitedStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    ++readCalls;
    // readLimit counts from the start of data, not per call. With 10 bytes and a limit of 6, reads
    // of 4 return 4 bytes, then 2 with shortReadResult, then 0 with readError if that is set.
    const size_t end = std::min(data.size(), readLimit);
    const size_t available = position < end ? end - position : 0;
    if (available == 0 && readError != S_OK) {
        if (pcbRead)
            *pcbRead = 0;
        return readError;
    }
    const size_t n = std::min<size_t>(cb, available);
    std::memcpy(pv, data.data() + position, n);
    position += n;
    if (pcbRead)
        *pcbRead = static_cast<ULONG>(n);
    return n == cb ? S_OK : shortReadResult;
}

HRESULT STDMETHODCALLTYPE LimitedStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    ++writeCalls;
    if (pcbWritten)
        *pcbWritten = 0;
    // All or nothing: with 8 bytes held and a limit of 10, a write of 3 stores none, yet a later
    // write of 2 succeeds.
    if (data.size() + cb > writeLimit)
        return writeError;
    const BYTE* bytes = static_cast<const BYTE*>(pv);
    data.insert(data.end(), bytes, bytes + cb);
    if (pcbWritten)
        *pcbWritten = cb;
    return S_OK;
}

TestPropertyBag::~TestPropertyBag()
{
    for (auto& entry : values)
        VariantClear(&entry.second);
}

HRESULT STDMETHODCALLTYPE TestPropertyBag::QueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyBag)) {
        *ppv = static_cast<IPropertyBag*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE TestPropertyBag::Read(LPCOLESTR name, VARIANT* value, IErrorLog* log)
{
    // Noted before VariantCopy replaces the type, and even for names not found. The stored value
    // is returned in its own type, without conversion to the one asked for.
    readTypesSeen.push_back(value->vt);
    readSawErrorLog = readSawErrorLog || log != nullptr;
    auto it = values.find(name);
    if (it == values.end())
        return E_INVALIDARG;
    return VariantCopy(value, &it->second);
}

HRESULT STDMETHODCALLTYPE TestPropertyBag::Write(LPCOLESTR name, VARIANT* value)
{
    ++writeCalls;
    if (FAILED(writeResult))
        return writeResult;
    Put(name, *value);
    return S_OK;
}

void TestPropertyBag::Put(const std::wstring& name, const VARIANT& value)
{
    // A new name starts as a zeroed VT_EMPTY value, so clearing it is harmless; for a known name
    // it frees the old contents.
    VARIANT& slot = values[name];
    VariantClear(&slot);
    VariantInit(&slot);
    VariantCopy(&slot, const_cast<VARIANT*>(&value));
}

std::vector<BYTE> StreamBytes(IStream* stream)
{
    HGLOBAL memory = nullptr;
    STATSTG stat = {};
    std::vector<BYTE> bytes;
    // Takes the length from Stat because the memory block can be larger than the stream. A failure
    // returns an empty vector, just like an empty stream.
    if (FAILED(GetHGlobalFromStream(stream, &memory)) || FAILED(stream->Stat(&stat, STATFLAG_NONAME)))
        return bytes;
    const BYTE* p = static_cast<const BYTE*>(GlobalLock(memory));
    bytes.assign(p, p + stat.cbSize.QuadPart);
    GlobalUnlock(memory);
    return bytes;
}

IStream* StreamFrom(const std::vector<BYTE>& bytes)
{
    IStream* stream = nullptr;
    // TRUE makes the stream free its memory on the last Release, which is up to the caller.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
        return nullptr;
    if (!bytes.empty())
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

} // namespace fwtest
