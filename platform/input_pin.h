// CBaseInputPin: an input pin with IMemInputPin (allocator handling and the receive checks that
// run first for every sample), flushing and the runtime-error state.
#pragma once

#include "platform/base_pin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    // Releases a held allocator.
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN

    // IMemInputPin, then CBasePin's.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin
    // The allocator announced upstream, else a new CMemAllocator (mem_allocator.h) kept for later
    // requests.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    // Keeps the allocator (one reference) and the read-only flag. E_POINTER for NULL.
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    // The receive checks, in this order: NULL sample E_POINTER; filter stopped VFW_E_WRONG_STATE;
    // flushing S_FALSE; an earlier runtime error VFW_E_RUNTIME_ERROR. Then the sample's
    // properties are captured in m_SampleProps (IMediaSample2, else the IMediaSample getters).
    // A type change (AM_SAMPLE_TYPECHANGED with a type) that CheckMediaType rejects: own
    // EndOfStream, runtime-error flag set, EC_ERRORABORT(VFW_E_TYPE_NOT_ACCEPTED, 0),
    // VFW_E_INVALIDMEDIATYPE.
    // An accepted one is set on the pin (SetMediaType, without the pin lock: under the caller's
    // receive lock, if it holds one); a SetMediaType failure restores the old type and counts as
    // a rejection. Else S_OK. Derived pins call this first and process the sample only on S_OK.
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    // Whether the sample has a media type attached.
    static bool CarriesMediaType(IMediaSample* pSample);
    // Receive for each sample until one does not answer S_OK; *nSamplesProcessed counts the S_OKs.
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) override;
    // Asks the downstream pins of the filter's connected output pins: S_OK if any may block
    // (answers anything but S_FALSE, or is no IMemInputPin), S_FALSE if none may; S_OK when the
    // filter has no connected output pin (a renderer may block).
    STDMETHODIMP ReceiveCanBlock() override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;  // E_NOTIMPL

    // IPin: under the pin lock set (BeginFlush) or clear (EndFlush: also the runtime-error flag)
    // the flushing flag.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // IQualityControl: passes a quality message to the sink, else upstream. E_NOTIMPL without.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
    HRESULT PassNotify(Quality& q);

    // CBasePin: decommits the allocator and clears the runtime-error flag.
    HRESULT Inactive() override;
    // Releases the allocator.
    HRESULT BreakConnect() override;

    BOOL IsReadOnly() const { return m_bReadOnly; }
    // The allocator in use (announced upstream or handed out), no reference added; NULL if none.
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }
    BOOL IsFlushing() const { return m_bFlushing; }
    // Checks of Receive without a sample: VFW_E_WRONG_STATE, S_FALSE, VFW_E_RUNTIME_ERROR or S_OK.
    virtual HRESULT CheckStreaming();

    // The properties captured from the sample Receive checked last.
    AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

protected:
    IMemAllocator* m_pAllocator;  // one reference, or NULL
    BYTE m_bReadOnly;
    BYTE m_bFlushing;
    AM_SAMPLE2_PROPERTIES m_SampleProps;

private:
    CMediaType m_SampleType;  // the type of the last sample, when read through IMediaSample
};
