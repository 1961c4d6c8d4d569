/*
 * Stores what a multiplexer sends over a DirectShow connection in a disk file, through one object
 * that is input pin, sample receiver and byte stream at once. Data comes either through Receive,
 * which seeks to the sample's offset and writes, or through direct IStream calls; both use the
 * same handle and file pointer, guarded by one lock. The first failure to write or close is kept
 * for the caller to ask for. Free functions at the end give access to the pin without its class:
 * create it, connect it, wait for the end of stream, close it, release it.
 */
#include "tools/host_file_sink.h"

#include <algorithm>
#include <atomic>

namespace nzhost {

// The three interfaces share one reference count, so a reference taken through one of them keeps
// the whole object alive.
class FileSinkPin : public IPin, public IMemInputPin, public IStream {
public:
    // Takes ownership of both handles.
    FileSinkPin(HANDLE file, HANDLE eos) : m_file(file), m_eos(eos) { InitializeCriticalSection(&m_lock); }
    virtual ~FileSinkPin()
    {
        // A pin destroyed while still connected gives back the reference that ReceiveConnection
        // took.
        if (m_peer)
            m_peer->Release();
        Close();
        CloseHandle(m_eos);
        DeleteCriticalSection(&m_lock);
    }
    HANDLE Eos() const { return m_eos; }
    HRESULT Error() const { return m_error; }
    // Can be called again: the second call finds no open handle and returns the same result. That
    // result covers earlier failed writes too, not just the closing itself.
    HRESULT Close()
    {
        EnterCriticalSection(&m_lock);
        if (m_file != INVALID_HANDLE_VALUE) {
            if (!CloseHandle(m_file) && SUCCEEDED(m_error))
                m_error = HRESULT_FROM_WIN32(GetLastError());
            m_file = INVALID_HANDLE_VALUE;
        }
        LeaveCriticalSection(&m_lock);
        return m_error;
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // COM compares IUnknown pointers to tell whether two interfaces belong to one object. The
        // three bases have different addresses, so IUnknown must be answered through the same one
        // each time, here IPin.
        if (iid == IID_IUnknown || iid == IID_IPin)
            *ppv = static_cast<IPin*>(this);
        else if (iid == IID_IMemInputPin)
            *ppv = static_cast<IMemInputPin*>(this);
        else if (iid == IID_IStream || iid == IID_ISequentialStream)
            *ppv = static_cast<IStream*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_refs.Add(); }
    STDMETHODIMP_(ULONG) Release() override { return m_refs.Drop(this); }

    // IPin
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override
    {
        if (!connector || !mt)
            return E_POINTER;
        if (m_peer)
            return VFW_E_ALREADY_CONNECTED;
        // Only the major type is checked; the subtype may be anything.
        if (mt->majortype != MEDIATYPE_Stream)
            return VFW_E_TYPE_NOT_ACCEPTED;
        m_peer = connector;
        m_peer->AddRef();
        m_type = *mt;
        // The format block and pUnk belong to the connector. Dropping them from the stored copy
        // lets ConnectionMediaType hand out m_type by plain assignment, with no pointer in it that
        // the receiver would free.
        m_type.cbFormat = 0;
        m_type.pbFormat = nullptr;
        m_type.pUnk = nullptr;
        return S_OK;
    }
    STDMETHODIMP Disconnect() override
    {
        if (!m_peer)
            return S_FALSE;
        m_peer->Release();
        m_peer = nullptr;
        return S_OK;
    }
    STDMETHODIMP ConnectedTo(IPin** pin) override
    {
        if (!pin)
            return E_POINTER;
        *pin = m_peer;
        if (!m_peer)
            return VFW_E_NOT_CONNECTED;
        m_peer->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override
    {
        if (!mt)
            return E_POINTER;
        if (!m_peer)
            return VFW_E_NOT_CONNECTED;
        *mt = m_type;
        return S_OK;
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override
    {
        if (!info)
            return E_POINTER;
        // The pin stands alone, so a caller must expect a null filter and has no reference to
        // release.
        info->pFilter = nullptr;
        info->dir = PINDIR_INPUT;
        lstrcpynW(info->achName, L"File", MAX_PIN_NAME);
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override
    {
        if (!dir)
            return E_POINTER;
        *dir = PINDIR_INPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override
    {
        return mt && mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
    }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override
    {
        // The event is manual-reset and is not reset in this class, so a waiter that comes late
        // still sees it.
        SetEvent(m_eos);
        return S_OK;
    }
    // Receive writes before it returns and queues nothing, so a flush has nothing to discard.
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IMemInputPin: a sample's start time is its byte offset in the file.
    STDMETHODIMP GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    // The sender's allocator is accepted whatever it is, since Receive keeps no sample after
    // returning.
    STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* sample) override
    {
        if (!sample)
            return E_POINTER;
        REFERENCE_TIME start = 0, stop = 0;
        BYTE* data = nullptr;
        if (FAILED(sample->GetTime(&start, &stop)) || FAILED(sample->GetPointer(&data)) || start < 0)
            return E_FAIL;
        // Held across both calls so that a stream call on another thread cannot move the file
        // pointer between them. Seek and Write enter the lock again, which a critical section
        // allows on the owning thread. A sample starting at 2048 with 512 bytes fills offsets 2048
        // to 2559; its stop time is not used.
        EnterCriticalSection(&m_lock);
        LARGE_INTEGER to;
        to.QuadPart = start;
        HRESULT hr = Seek(to, STREAM_SEEK_SET, nullptr);
        if (SUCCEEDED(hr))
            hr = Write(data, ULONG(std::max(0L, sample->GetActualDataLength())), nullptr);
        LeaveCriticalSection(&m_lock);
        return hr;
    }
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long n, long* done) override
    {
        if (!samples || !done)
            return E_POINTER;
        // *done counts the samples accepted so far: if the third of five fails, it ends as 2 and
        // the rest are not tried.
        for (*done = 0; *done < n; ++*done)
            if (HRESULT hr = Receive(samples[*done]); hr != S_OK)
                return hr;
        return S_OK;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

    // IStream over the file.
    STDMETHODIMP Read(void* out, ULONG n, ULONG* got) override
    {
        DWORD k = 0;
        EnterCriticalSection(&m_lock);
        const BOOL ok = m_file != INVALID_HANDLE_VALUE && ReadFile(m_file, out, n, &k, nullptr);
        LeaveCriticalSection(&m_lock);
        if (got)
            *got = k;
        if (!ok)
            return STG_E_READFAULT;
        // Reaching the end of the file is no error: with 10 bytes left, a read of 16 sets *got to
        // 10 and returns S_FALSE.
        return k == n ? S_OK : S_FALSE;
    }
    STDMETHODIMP Write(const void* in, ULONG n, ULONG* written) override
    {
        DWORD k = 0;
        EnterCriticalSection(&m_lock);
        const BOOL ok = m_file != INVALID_HANDLE_VALUE && WriteFile(m_file, in, n, &k, nullptr) && k == n;
        // Only the first failure is recorded, since later ones are often just its consequences. It
        // is read before the lock is left, so no other call can replace the thread's last error.
        if (!ok && SUCCEEDED(m_error))
            m_error = HRESULT_FROM_WIN32(m_file == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : GetLastError());
        LeaveCriticalSection(&m_lock);
        if (written)
            *written = k;
        return ok ? S_OK : STG_E_WRITEFAULT;
    }
    // The new position is counted from the start of the file whatever the origin: at offset 100, a
    // move of -4 from the current position reports 96.
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override
    {
        if (origin > STREAM_SEEK_END)
            return STG_E_INVALIDFUNCTION;
        const DWORD method = origin == STREAM_SEEK_SET ? FILE_BEGIN : origin == STREAM_SEEK_CUR ? FILE_CURRENT : FILE_END;
        LARGE_INTEGER at{};
        EnterCriticalSection(&m_lock);
        const BOOL ok = m_file != INVALID_HANDLE_VALUE && SetFilePointerEx(m_file, move, &at, method);
        LeaveCriticalSection(&m_lock);
        if (!ok)
            return STG_E_INVALIDFUNCTION;
        if (now)
            now->QuadPart = ULONGLONG(at.QuadPart);
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override
    {
        EnterCriticalSection(&m_lock);
        LARGE_INTEGER here{}, zero{}, to;
        to.QuadPart = LONGLONG(size.QuadPart);
        // SetEndOfFile cuts or extends at the file pointer, so the pointer is moved there and then
        // put back. With the pointer at 100 and a size of 4096, the file ends at 4096 and the next
        // Write still goes to 100.
        BOOL ok = m_file != INVALID_HANDLE_VALUE && SetFilePointerEx(m_file, zero, &here, FILE_CURRENT) &&
                  SetFilePointerEx(m_file, to, nullptr, FILE_BEGIN) && SetEndOfFile(m_file) &&
                  SetFilePointerEx(m_file, here, nullptr, FILE_BEGIN);
        LeaveCriticalSection(&m_lock);
        return ok ? S_OK : STG_E_MEDIUMFULL;
    }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    // Fills in only the type and the size. The name stays null, so the caller has nothing to free;
    // a closed file reports size 0.
    STDMETHODIMP Stat(STATSTG* st, DWORD) override
    {
        if (!st)
            return E_POINTER;
        *st = STATSTG{};
        st->type = STGTY_STREAM;
        LARGE_INTEGER size{};
        EnterCriticalSection(&m_lock);
        if (m_file != INVALID_HANDLE_VALUE)
            GetFileSizeEx(m_file, &size);
        LeaveCriticalSection(&m_lock);
        st->cbSize.QuadPart = ULONGLONG(size.QuadPart);
        return S_OK;
    }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    RefCount m_refs;
    // Guards m_file and its file pointer; the connection fields are not covered.
    CRITICAL_SECTION m_lock;
    // INVALID_HANDLE_VALUE once closed. The stream methods test for it under the lock, so a late
    // write fails instead of using a dead handle.
    HANDLE m_file;
    HANDLE m_eos;
    // A counted reference, null while unconnected.
    IPin* m_peer = nullptr;
    AM_MEDIA_TYPE m_type{};
    HRESULT m_error = S_OK;
};

HRESULT CreateFileSinkPin(const std::wstring& path, FileSinkPin** pin)
{
    *pin = nullptr;
    // Read access is requested as well because the pin also offers Read. Other processes may read
    // the file meanwhile but not write to it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    HANDLE eos = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!eos) {
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        // No pin exists yet to own the file, so it is closed here.
        CloseHandle(file);
        return hr;
    }
    *pin = new FileSinkPin(file, eos);
    return S_OK;
}

// The header only declares FileSinkPin, so callers cannot convert it to one of its bases
// themselves.
IPin* AsPin(FileSinkPin* pin) { return pin; }
void ReleaseSink(FileSinkPin* pin)
{
    if (pin)
        pin->Release();
}
// The pin owns this event: callers must not close it, nor wait on it once the pin is gone.
HANDLE EndOfStreamEvent(FileSinkPin* pin) { return pin->Eos(); }
HRESULT WriteError(FileSinkPin* pin) { return pin->Error(); }
HRESULT CloseSink(FileSinkPin* pin) { return pin->Close(); }

}  // namespace nzhost
