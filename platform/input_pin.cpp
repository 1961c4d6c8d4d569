#include "platform/input_pin.h"

#include "platform/mem_allocator.h"

#include <cstring>

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT),
      m_pAllocator(nullptr),
      m_bReadOnly(FALSE),
      m_bFlushing(FALSE)
{
    // Until the first sample is captured, SampleProps() shows all zeros and null pointers.
    std::memset(&m_SampleProps, 0, sizeof(m_SampleProps));
}

CBaseInputPin::~CBaseInputPin()
{
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    // The cast picks the IMemInputPin base of this object; with two interface bases, the pointer
    // handed out must be the one whose vtable matches riid.
    if (IsEqualIID(riid, IID_IMemInputPin))
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator)
{
    CheckPointer(ppAllocator, E_POINTER);
    CAutoLock lock(m_pLock);
    *ppAllocator = nullptr;
    if (!m_pAllocator) {
        const HRESULT hr = CMemAllocator::Create(&m_pAllocator);
        if (FAILED(hr)) {
            m_pAllocator = nullptr;
            return hr;
        }
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    CheckPointer(pAllocator, E_POINTER);
    CAutoLock lock(m_pLock);
    // AddRef comes before the Release of the old allocator: when upstream announces the one
    // already held, the count must not reach zero in between.
    pAllocator->AddRef();
    if (m_pAllocator)
        m_pAllocator->Release();
    m_pAllocator = pAllocator;
    // Reduced to 0 or 1 before narrowing. A plain cast to BYTE would turn a BOOL of 256 into 0.
    m_bReadOnly = BYTE(bReadOnly ? TRUE : FALSE);
    return S_OK;
}

// The order decides which answer wins: a pin that is flushing after a runtime error reports
// S_FALSE, and the error shows only when neither stopping nor flushing applies.
HRESULT CBaseInputPin::CheckStreaming()
{
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bFlushing)
        return S_FALSE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample)
{
    CheckPointer(pSample, E_POINTER);
    HRESULT hr = CheckStreaming();
    // Compared with S_OK, not tested with FAILED, because the flushing answer S_FALSE is a success
    // code and must stop the sample too.
    if (hr != S_OK)
        return hr;

    // Capture the sample's properties.
    bool captured = false;
    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))) && sample2) {
        // Read into a local first, so a failed GetProperties leaves m_SampleProps untouched and
        // captured false, and the getters below take over.
        AM_SAMPLE2_PROPERTIES props;
        std::memset(&props, 0, sizeof(props));
        hr = sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props));
        sample2->Release();
        if (SUCCEEDED(hr)) {
            m_SampleProps = props;
            captured = true;
        }
    }
    if (!captured) {
        AM_SAMPLE2_PROPERTIES& p = m_SampleProps;
        std::memset(&p, 0, sizeof(p));
        p.cbData = sizeof(p);
        p.dwStreamId = AM_STREAM_MEDIA;
        // These getters answer S_FALSE for "no", which SUCCEEDED would take for "yes"; hence the
        // comparisons with S_OK.
        if (pSample->IsDiscontinuity() == S_OK)
            p.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        if (pSample->IsPreroll() == S_OK)
            p.dwSampleFlags |= AM_SAMPLE_PREROLL;
        if (pSample->IsSyncPoint() == S_OK)
            p.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        const HRESULT hrTime = pSample->GetTime(&p.tStart, &p.tStop);
        if (SUCCEEDED(hrTime)) {
            p.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
            // A sample may have a start but no stop time. GetTime then succeeds with
            // VFW_S_NO_STOP_TIME, and only AM_SAMPLE_TIMEVALID is set.
            if (hrTime != VFW_S_NO_STOP_TIME)
                p.dwSampleFlags |= AM_SAMPLE_STOPVALID;
        }
        AM_MEDIA_TYPE* type = nullptr;
        if (pSample->GetMediaType(&type) == S_OK && type) {
            // GetMediaType hands over an allocated copy that must be freed here. The type is kept
            // in m_SampleType so that pMediaType stays valid after the delete.
            m_SampleType.Set(*type);
            DeleteMediaType(type);
            p.pMediaType = &m_SampleType;
            p.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
        }
        pSample->GetPointer(&p.pbBuffer);
        p.lActual = pSample->GetActualDataLength();
        p.cbBuffer = pSample->GetSize();
    }

    // A type change that this pin does not accept ends the stream with an error.
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
        CMediaType type;
        hr = type.Set(*m_SampleProps.pMediaType);
        if (SUCCEEDED(hr))
            hr = CheckMediaType(&type);
        // S_FALSE from CheckMediaType counts as a refusal, like an error code.
        if (hr == S_OK) {
            // The sample and those after it are of the new type: the pin and its filter take it
            // over, as at connection (back to the old type if the filter cannot), under whatever
            // lock the caller serialises its samples with; the pin lock is not taken.
            CMediaType previous;
            // The old type is saved before SetMediaType can change it. If even that copy fails,
            // the pin's type has not been touched and the sample is refused.
            if (FAILED(previous.Set(m_mt)))
                hr = E_OUTOFMEMORY;
            else if (FAILED(SetMediaType(&type))) {
                SetMediaType(&previous);
                hr = VFW_E_TYPE_NOT_ACCEPTED;
            }
        }
        if (hr != S_OK) {
            // End of stream first: a pin whose EndOfStream runs the streaming checks would refuse it
            // once the runtime error is set.
            EndOfStream();
            m_bRunTimeError = true;
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    // S_OK is returned literally, since hr may still hold a GetProperties failure that the getters
    // made good.
    return S_OK;
}

// GetMediaType allocates the type it returns, so it is freed here even though only its presence
// matters. A null sample, or S_OK with a null type, gives false.
bool CBaseInputPin::CarriesMediaType(IMediaSample* pSample)
{
    AM_MEDIA_TYPE* type = nullptr;
    if (!pSample || pSample->GetMediaType(&type) != S_OK)
        return false;
    if (type)
        DeleteMediaType(type);
    return type != nullptr;
}

// Receive is virtual, so a derived pin's processing runs for each sample. If the third of five
// samples gets S_FALSE, the count is 2 and S_FALSE is returned. With nSamples zero or less, the
// count is 0 and the result S_OK.
STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed)
{
    CheckPointer(pSamples, E_POINTER);
    HRESULT hr = S_OK;
    long processed = 0;
    while (processed < nSamples) {
        hr = Receive(pSamples[processed]);
        if (hr != S_OK)
            break;
        processed++;
    }
    if (nSamplesProcessed)
        *nSamplesProcessed = processed;
    return hr;
}

// Returns S_OK at the first pin that may block and asks no further. Answers of S_FALSE and then
// S_OK from two connected pins give S_OK.
STDMETHODIMP CBaseInputPin::ReceiveCanBlock()
{
    // Only connected output pins count; a downstream pin that is not an IMemInputPin may block.
    const int count = m_pFilter->GetPinCount();
    int outputs = 0;
    for (int i = 0; i < count; i++) {
        CBasePin* pin = m_pFilter->GetPin(i);
        if (!pin)
            continue;
        PIN_DIRECTION dir;
        if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT)
            continue;
        IPin* connected = nullptr;
        if (FAILED(pin->ConnectedTo(&connected)) || !connected)
            continue;
        outputs++;
        IMemInputPin* memInput = nullptr;
        const HRESULT hrQI = connected->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memInput));
        // ConnectedTo added a reference. It can go now because memInput, if obtained, holds its
        // own.
        connected->Release();
        if (FAILED(hrQI) || !memInput)
            return S_OK;
        const HRESULT hr = memInput->ReceiveCanBlock();
        memInput->Release();
        // An error code from downstream also counts as "may block", the cautious answer.
        if (hr != S_FALSE)
            return S_OK;
    }
    return outputs == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*pProps*/)
{
    return E_NOTIMPL;
}

STDMETHODIMP CBaseInputPin::BeginFlush()
{
    CAutoLock lock(m_pLock);
    m_bFlushing = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush()
{
    CAutoLock lock(m_pLock);
    m_bFlushing = FALSE;
    // A runtime error lasts only until the flush ends, so samples sent after it are checked
    // afresh.
    m_bRunTimeError = false;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/)
{
    // Quality messages travel upstream to output pins, never to an input pin.
    return E_NOTIMPL;
}

// A sink set on the pin takes precedence over the upstream pin. Both receive the filter as sender.
// With no sink and no connection, or an upstream pin without IQualityControl, the result is
// VFW_E_NOT_FOUND.
HRESULT CBaseInputPin::PassNotify(Quality& q)
{
    if (m_pQSink)
        return m_pQSink->Notify(m_pFilter, q);
    if (!m_Connected)
        return VFW_E_NOT_FOUND;
    IQualityControl* upstream = nullptr;
    HRESULT hr = m_Connected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&upstream));
    if (FAILED(hr) || !upstream)
        return VFW_E_NOT_FOUND;
    hr = upstream->Notify(m_pFilter, q);
    upstream->Release();
    return hr;
}

// Clears both flags so that the next run starts without a leftover flush or error. The allocator
// is decommitted but kept, as the connection still stands.
HRESULT CBaseInputPin::Inactive()
{
    m_bRunTimeError = false;
    m_bFlushing = FALSE;
    if (!m_pAllocator)
        return S_OK;
    return m_pAllocator->Decommit();
}

HRESULT CBaseInputPin::BreakConnect()
{
    if (m_pAllocator) {
        const HRESULT hr = m_pAllocator->Decommit();
        // If Decommit fails, the allocator and its reference are kept, so a later call can try
        // again.
        if (FAILED(hr))
            return hr;
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}
