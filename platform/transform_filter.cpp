#include "platform/transform_filter.h"

#include <cstddef>
#include <cwchar>
#include <new>

// ---- CTransformInputPin ----

CTransformInputPin::CTransformInputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                       LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter),
      m_bHoldEndOfStream(false),
      m_bEndOfStreamHeld(false)
{
}

STDMETHODIMP CTransformInputPin::QueryId(LPWSTR* Id)
{
    // FindPin maps this id back to pin 0, so the two strings must stay the same.
    return AMGetWideString(L"In", Id);
}

HRESULT CTransformInputPin::CheckConnect(IPin* pPin)
{
    // The filter's hook can refuse the peer before the base class looks at it.
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect()
{
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    // The output's proposals follow the input type.
    if (m_pTransformFilter->m_pOutput)
        m_pTransformFilter->m_pOutput->IncrementTypeVersion();
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin)
{
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mtIn)
{
    const HRESULT hr = m_pTransformFilter->CheckInputType(mtIn);
    // Any code but S_OK refuses the type, S_FALSE included.
    if (hr != S_OK)
        return hr;
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    // Once the output is connected, a new input type must also convert to the type already agreed
    // downstream. Before that, CheckInputType alone decides.
    if (output && output->IsConnected())
        return m_pTransformFilter->CheckTransform(mtIn, &output->CurrentMediaType());
    return hr;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt)
{
    const HRESULT hr = CBasePin::SetMediaType(mt);
    if (FAILED(hr))
        return hr;
    if (m_pTransformFilter->m_pOutput)
        m_pTransformFilter->m_pOutput->IncrementTypeVersion();
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

HRESULT CTransformInputPin::CheckStreaming()
{
    // Without a connected output there is nowhere to deliver, so streaming is refused before the
    // base class makes its own checks.
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (!output || !output->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return CBaseInputPin::CheckStreaming();
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* pSample)
{
    // A type change is set under the filter lock, which goes before the receive lock. Neither the
    // sample's processing nor the end of stream that a refused type sends goes on under it.
    const bool typed = CarriesMediaType(pSample);
    if (typed)
        m_pLock->Lock();
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    m_bHoldEndOfStream = typed;
    HRESULT hr = CBaseInputPin::Receive(pSample);
    m_bHoldEndOfStream = false;
    if (typed)
        m_pLock->Unlock();
    if (m_bEndOfStreamHeld) {
        m_bEndOfStreamHeld = false;
        m_pTransformFilter->EndOfStream();
    }
    if (hr == S_OK)
        hr = m_pTransformFilter->Receive(pSample);
    return hr;
}

STDMETHODIMP CTransformInputPin::EndOfStream()
{
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    if (m_bHoldEndOfStream) {
        // Receive refusing a type, with the filter lock held: sent once Receive has released it.
        m_bEndOfStreamHeld = true;
        return S_OK;
    }
    return m_pTransformFilter->EndOfStream();
}

STDMETHODIMP CTransformInputPin::BeginFlush()
{
    // The receive lock is deliberately not taken: a streaming thread may hold it while blocked
    // downstream, and this flush is what frees that thread.
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (!IsConnected() || !output || !output->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // The input pin enters the flush before downstream is told. EndFlush goes the other way round,
    // so downstream has left the flush before the input pin does.
    const HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush()
{
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (!IsConnected() || !output || !output->IsConnected())
        return VFW_E_NOT_CONNECTED;
    const HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

// ---- CTransformOutputPin ----

CTransformOutputPin::CTransformOutputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                         LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter),
      m_Seeking(GetOwner(), [this](std::vector<IPin*>* pins) {
          // Runs on every forwarded seeking call and takes no lock, as CSeekingPassThrough
          // requires.
          CTransformInputPin* input = m_pTransformFilter->m_pInput;
          // Reserved before ConnectedTo adds a reference, so that push_back cannot throw and lose
          // it. The reference then passes to the seeking object, which releases it.
          pins->reserve(1);
          IPin* upstream = nullptr;
          // An unconnected input leaves the list empty, and the seeking call then answers
          // VFW_E_NOT_CONNECTED.
          if (input && SUCCEEDED(input->ConnectedTo(&upstream)) && upstream)
              pins->push_back(upstream);
      })
{
}

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // Seeking interfaces are tried first; for any other IID the base class answers.
    if (SUCCEEDED(m_Seeking.QueryInterfaceOf(riid, ppv)))
        return S_OK;
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTransformOutputPin::QueryId(LPWSTR* Id)
{
    return AMGetWideString(L"Out", Id);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin)
{
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    // The input must be connected first, because output types are checked against the input's
    // current type.
    if (!input || !input->IsConnected())
        return VFW_E_NOT_CONNECTED;
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect()
{
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin)
{
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mtOut)
{
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input || !input->IsConnected())
        return VFW_E_TYPE_NOT_ACCEPTED;
    return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), mtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt)
{
    const HRESULT hr = CBasePin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    // A success code that ends the enumeration: without an input type there is nothing to offer
    // yet.
    if (!input || !input->IsConnected())
        return VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter* /*pSender*/, Quality q)
{
    const HRESULT hr = m_pTransformFilter->AlterQuality(q);
    // S_FALSE means that the filter did not act on the quality message, so it travels on upstream
    // through the input pin. The default AlterQuality takes this route.
    if (hr != S_FALSE)
        return hr;
    return m_pTransformFilter->m_pInput->PassNotify(q);
}

// ---- CTransformFilter ----

CTransformFilter::CTransformFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid),
      m_bEOSDelivered(FALSE),
      m_bSampleSkipped(FALSE),
      m_bQualityChanged(FALSE),
      m_pInput(nullptr),
      m_pOutput(nullptr)
{
}

// The filter owns both pins. Either pointer may still be null when GetPin was never called, which
// delete allows.
CTransformFilter::~CTransformFilter()
{
    delete m_pInput;
    delete m_pOutput;
}

int CTransformFilter::GetPinCount()
{
    // Constant even before the pins exist, since GetPin makes them on demand.
    return 2;
}

CBasePin* CTransformFilter::GetPin(int n)
{
    // Only the pin-making lock: GetPin is asked on streaming threads and in state changes, with
    // other locks held.
    CAutoLock lock(&m_csPins);
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = new (std::nothrow) CTransformInputPin(NAME("Transform input pin"), this, &hr, L"XForm In");
        if (!m_pInput)
            return nullptr;
        m_pOutput = new (std::nothrow) CTransformOutputPin(NAME("Transform output pin"), this, &hr, L"XForm Out");
        if (!m_pOutput) {
            delete m_pInput;
            m_pInput = nullptr;
            return nullptr;
        }
    }
    if (n == 0)
        return m_pInput;
    if (n == 1)
        return m_pOutput;
    return nullptr;
}

STDMETHODIMP CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    CheckPointer(ppPin, E_POINTER);
    *ppPin = nullptr;
    CheckPointer(Id, E_POINTER);
    CBasePin* pin = nullptr;
    // Goes through GetPin, so looking up a pin by id also creates the pins if needed. The
    // comparison is case-sensitive.
    if (wcscmp(Id, L"In") == 0)
        pin = GetPin(0);
    else if (wcscmp(Id, L"Out") == 0)
        pin = GetPin(1);
    if (!pin)
        return VFW_E_NOT_FOUND;
    // This reference belongs to the caller.
    pin->AddRef();
    *ppPin = pin;
    return S_OK;
}

STDMETHODIMP CTransformFilter::Stop()
{
    CAutoLock lockFilter(&m_csFilter);
    if (m_State == State_Stopped)
        return S_OK;
    // With either side unconnected, Pause did not call StartStreaming, so there is no streaming to
    // end and only the state changes.
    if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
        return S_OK;
    }
    // The input first: decommitting its allocator releases an upstream thread that waits for a
    // buffer, so that the receive lock can be had.
    m_pInput->Inactive();
    // Once this lock is held no sample is inside Transform, so StopStreaming can release what
    // Transform uses.
    CAutoLock lockReceive(&m_csReceive);
    m_pOutput->Inactive();
    const HRESULT hr = StopStreaming();
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        // Lets the next Pause without an input send its end of stream again.
        m_bEOSDelivered = FALSE;
    }
    return hr;
}

STDMETHODIMP CTransformFilter::Pause()
{
    HRESULT hr = S_OK;
    IPin* downstream = nullptr;  // told of the end of stream once the filter lock is released
    {
        CAutoLock lockFilter(&m_csFilter);
        if (m_State == State_Paused) {
            // nothing to do
        } else if (!m_pInput || !m_pInput->IsConnected()) {
            // Nothing will come in: tell downstream at once.
            if (m_pOutput && !m_bEOSDelivered && SUCCEEDED(m_pOutput->ConnectedTo(&downstream)))
                m_bEOSDelivered = TRUE;
            m_State = State_Paused;
        } else if (!m_pOutput->IsConnected()) {
            m_State = State_Paused;
        } else {
            if (m_State == State_Stopped) {
                CAutoLock lockReceive(&m_csReceive);
                hr = StartStreaming();
            }
            if (SUCCEEDED(hr))
                hr = CBaseFilter::Pause();
        }
        m_bSampleSkipped = FALSE;
        m_bQualityChanged = FALSE;
    }
    if (downstream) {
        downstream->EndOfStream();
        downstream->Release();
    }
    return hr;
}

HRESULT CTransformFilter::Transform(IMediaSample* /*pIn*/, IMediaSample* /*pOut*/)
{
    // Reached only when a derived class relies on Receive without supplying a transform; the error
    // goes back upstream.
    return E_UNEXPECTED;
}

HRESULT CTransformFilter::StartStreaming()
{
    return S_OK;
}

HRESULT CTransformFilter::StopStreaming()
{
    return S_OK;
}

HRESULT CTransformFilter::AlterQuality(Quality /*q*/)
{
    return S_FALSE;
}

HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION /*direction*/, const CMediaType* /*pmt*/)
{
    return S_OK;
}

HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION /*dir*/, IPin* /*pPin*/)
{
    return S_OK;
}

HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION /*dir*/)
{
    return S_OK;
}

HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION direction, IPin* /*pReceivePin*/)
{
    if (direction != PINDIR_INPUT || !m_pOutput || !m_pOutput->IsConnected())
        return S_OK;
    // The downstream connection was agreed for the old input type; it stays while the transform
    // still allows it.
    if (CheckTransform(&m_pInput->CurrentMediaType(), &m_pOutput->CurrentMediaType()) == S_OK)
        return S_OK;
    // Else the graph connects the output again, with a type held here: reconnecting disconnects
    // the pin, which clears the pin's own connection type.
    CMediaType type;
    const HRESULT hr = ChooseOutputType(&type);
    if (FAILED(hr))
        return hr;
    return ReconnectPin(m_pOutput, &type);
}

HRESULT CTransformFilter::ChooseOutputType(CMediaType* pmt)
{
    IPin* downstream = m_pOutput->GetConnected();
    bool found = false;
    for (int i = 0;; i++) {
        CMediaType candidate;
        if (GetMediaType(i, &candidate) != S_OK)
            break;
        if (CheckTransform(&m_pInput->CurrentMediaType(), &candidate) != S_OK)
            continue;
        const bool accepted = downstream && downstream->QueryAccept(&candidate) == S_OK;
        if (accepted || !found) {
            if (FAILED(pmt->Set(candidate)))
                return E_OUTOFMEMORY;
            found = true;
        }
        if (accepted)
            return S_OK;
    }
    return found ? S_OK : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample)
{
    // These are the properties of the sample in hand, so the input pin's Receive has to run first.
    const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
    // Samples of other streams go downstream as they are, without a new buffer or a call to
    // Transform.
    if (props->dwStreamId != AM_STREAM_MEDIA)
        return m_pOutput->Deliver(pSample);  // not ours to transform

    IMediaSample* pOutSample = nullptr;
    HRESULT hr = InitializeOutputSample(pSample, &pOutSample);
    if (FAILED(hr))
        return hr;

    hr = Transform(pSample, pOutSample);
    // S_OK delivers the buffer, S_FALSE drops it, and any other code is returned upstream with
    // nothing delivered.
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(pOutSample);
        m_bSampleSkipped = FALSE;
    } else if (hr == S_FALSE) {
        // Dropped on purpose: not an error upstream.
        m_bSampleSkipped = TRUE;
        hr = S_OK;
    }
    // Gives back the reference from GetDeliveryBuffer on all three outcomes; otherwise the
    // allocator would run out of buffers.
    pOutSample->Release();
    return hr;
}

HRESULT CTransformFilter::EndOfStream()
{
    if (!m_pOutput)
        return S_OK;
    return m_pOutput->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush()
{
    if (!m_pOutput)
        return S_OK;
    return m_pOutput->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush()
{
    if (!m_pOutput)
        return S_OK;
    return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    if (!m_pOutput)
        return S_OK;
    return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample)
{
    CheckPointer(ppOutSample, E_POINTER);
    *ppOutSample = nullptr;
    AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();

    DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT))
        flags |= AM_GBF_NOTASYNCPOINT;

    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &props->tStart : nullptr,
                                              (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &props->tStop : nullptr, flags);
    *ppOutSample = out;
    if (FAILED(hr))
        return hr;
    if (!out)
        return E_UNEXPECTED;

    // Through IMediaSample2 in one call where the sample supports it; else (or when the allocator's
    // sample refuses SetProperties) one property at a time.
    bool stamped = false;
    IMediaSample2* out2 = nullptr;
    if (SUCCEEDED(out->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&out2))) && out2) {
        AM_SAMPLE2_PROPERTIES outProps;
        ZeroMemory(&outProps, sizeof(outProps));
        if (SUCCEEDED(out2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, tStart), reinterpret_cast<BYTE*>(&outProps)))) {
            outProps.dwTypeSpecificFlags = props->dwTypeSpecificFlags;
            outProps.dwSampleFlags = (outProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) |
                                     (props->dwSampleFlags & ~DWORD(AM_SAMPLE_TYPECHANGED));
            outProps.tStart = props->tStart;
            outProps.tStop = props->tStop;
            outProps.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
            stamped = SUCCEEDED(
                out2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), reinterpret_cast<BYTE*>(&outProps)));
        }
        out2->Release();
    }
    if (!stamped) {
        if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) {
            if (props->dwSampleFlags & AM_SAMPLE_STOPVALID)
                out->SetTime(&props->tStart, &props->tStop);
            else
                out->SetTime(&props->tStart, nullptr);
        }
        if (props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)
            out->SetSyncPoint(TRUE);
        if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY)
            out->SetDiscontinuity(TRUE);
        if (props->dwSampleFlags & AM_SAMPLE_PREROLL)
            out->SetPreroll(TRUE);
    }
    // The sample properties carry no media times: they go across on their own either way.
    LONGLONG mediaStart = 0, mediaEnd = 0;
    if (pSample->GetMediaTime(&mediaStart, &mediaEnd) == S_OK)
        out->SetMediaTime(&mediaStart, &mediaEnd);
    if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY)
        m_bSampleSkipped = FALSE;
    return S_OK;
}
