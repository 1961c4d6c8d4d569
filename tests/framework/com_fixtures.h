// COM stand-ins for the framework tests: a filter-like object carrying both bases, a stream that
// runs dry or fails after a number of bytes, and an in-memory property bag.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <oaidl.h>
#include <ocidl.h>

#include <map>
#include <string>
#include <vector>

#include "framework/settings.h"
#include "framework/status.h"

namespace fwtest {

// Stands in for a filter: its own reference count, answers the interfaces of both bases.
class TestFilter : public CSettingsInterface, public CStatusInterface {
public:
    enum Kind { kBoth, kIntOnly, kBoolOnly, kNone };
    explicit TestFilter(Kind kind = kBoth);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;

    template <typename I> I* As()
    {
        I* p = nullptr;
        if (FAILED(QueryInterface(__uuidof(I), reinterpret_cast<void**>(&p))))
            return nullptr;
        Release(); // the test holds the object itself; keep the count where it was
        return p;
    }

    using CSettingsInterface::AddParameter;
    using CSettingsInterface::StreamImage;
    using CSettingsInterface::RevertParameter;

    LONG refs = 1;
    int sync = 7;
    bool invert = false;
};

// A read/write stream over a byte vector. Reads stop after readLimit bytes in total (answering
// shortReadResult with the bytes that remain, or readError once nothing is left when readError
// is set); writes fail with writeError once writeLimit bytes have been written.
class LimitedStream : public IStream {
public:
    std::vector<BYTE> data;
    size_t position = 0;
    size_t readLimit = SIZE_MAX;
    HRESULT shortReadResult = S_FALSE;
    HRESULT readError = S_OK;
    size_t writeLimit = SIZE_MAX;
    HRESULT writeError = STG_E_MEDIUMFULL;
    int writeCalls = 0;
    int readCalls = 0;
    LONG refs = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
};

// Property bag over a map of VARIANT copies (names compared exactly). Records what Read saw.
class TestPropertyBag : public IPropertyBag {
public:
    ~TestPropertyBag();
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) override;
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override;

    void Put(const std::wstring& name, const VARIANT& value);
    bool Has(const std::wstring& name) const { return values.count(name) != 0; }
    const VARIANT& Get(const std::wstring& name) const { return values.at(name); }

    std::map<std::wstring, VARIANT> values;
    HRESULT writeResult = S_OK; // a failing bag still records nothing when this fails
    std::vector<VARTYPE> readTypesSeen;
    bool readSawErrorLog = false;
    int writeCalls = 0;
    LONG refs = 1;
};

// The bytes of an HGLOBAL stream.
std::vector<BYTE> StreamBytes(IStream* stream);
// An HGLOBAL stream holding bytes, positioned at its start.
IStream* StreamFrom(const std::vector<BYTE>& bytes);

} // namespace fwtest
