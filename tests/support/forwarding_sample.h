// A test sample that exposes only IMediaSample and passes every call to a real sample, for tests
// that need a sample without IMediaSample2 or one that misreports a single property (override
// that method). One reference at birth; the last Release deletes it (create with new).
#pragma once

#include <windows.h>
#include <dshow.h>

namespace nz::test {

// Has its own reference count and holds one reference on the inner sample for its whole life. The
// data and properties stay in the inner sample, so a change made through either object shows in
// both.
class ForwardingSample : public IMediaSample {
public:
    // The inner sample must not be null; the reference taken here is given back by the destructor.
    explicit ForwardingSample(IMediaSample* inner) : m_inner(inner) { m_inner->AddRef(); }
    // Virtual so that the delete in Release also destroys a derived class that overrides single
    // methods.
    virtual ~ForwardingSample() { m_inner->Release(); }
    ForwardingSample(const ForwardingSample&) = delete;
    ForwardingSample& operator=(const ForwardingSample&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // Requests for IMediaSample2 are answered here and not passed on; otherwise the caller
        // would get the real sample and bypass the overrides.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
            *ppv = static_cast<IMediaSample*>(this);
            // The returned pointer carries a reference that the caller has to release.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_ref)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The count is kept in a local because m_ref no longer exists after the delete. The
        // interlocked calls let samples be released from different threads.
        const LONG left = InterlockedDecrement(&m_ref);
        if (left == 0)
            delete this;
        return ULONG(left);
    }

    // Returns the inner sample's own buffer, so nothing is copied and writes go straight to the
    // real sample.
    STDMETHODIMP GetPointer(BYTE** p) override { return m_inner->GetPointer(p); }
    STDMETHODIMP_(long) GetSize() override { return m_inner->GetSize(); }
    STDMETHODIMP GetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override { return m_inner->GetTime(a, b); }
    STDMETHODIMP SetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override { return m_inner->SetTime(a, b); }
    STDMETHODIMP IsSyncPoint() override { return m_inner->IsSyncPoint(); }
    STDMETHODIMP SetSyncPoint(BOOL v) override { return m_inner->SetSyncPoint(v); }
    STDMETHODIMP IsPreroll() override { return m_inner->IsPreroll(); }
    STDMETHODIMP SetPreroll(BOOL v) override { return m_inner->SetPreroll(v); }
    STDMETHODIMP_(long) GetActualDataLength() override { return m_inner->GetActualDataLength(); }
    STDMETHODIMP SetActualDataLength(long n) override { return m_inner->SetActualDataLength(n); }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** mt) override { return m_inner->GetMediaType(mt); }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* mt) override { return m_inner->SetMediaType(mt); }
    STDMETHODIMP IsDiscontinuity() override { return m_inner->IsDiscontinuity(); }
    STDMETHODIMP SetDiscontinuity(BOOL v) override { return m_inner->SetDiscontinuity(v); }
    STDMETHODIMP GetMediaTime(LONGLONG* a, LONGLONG* b) override { return m_inner->GetMediaTime(a, b); }
    STDMETHODIMP SetMediaTime(LONGLONG* a, LONGLONG* b) override { return m_inner->SetMediaTime(a, b); }

private:
    IMediaSample* m_inner;
    // This first reference belongs to the code that called new, which ends it with Release, not
    // delete.
    volatile LONG m_ref = 1;
};

}  // namespace nz::test
