/*
 * Turns the platform's per-pin callbacks into calls on one shared filter object and keeps only
 * what a pin must hold itself: allocator, flush flag, segment times and delivery queue. A sample
 * enters through an input pin's Receive, reaches the filter under its m_csReceive, and leaves when
 * Deliver on an output pin hands it to a COutputQueue. That queue is created in Active and removed
 * in Inactive, and the stream events sent downstream pass through it as well. Pin state is guarded
 * by m_pLock, the queue pointer and its user count by m_csQueue; where both are needed, m_pLock is
 * taken first.
 */
#include "multiio/multiio_pins.h"

#include <new>

#include "multiio/multiio_filter.h"

// ---- CMultiIOInputPin ----

CMultiIOInputPin::CMultiIOInputPin(CMultiIOBaseFilter* filter, CCritSec* lock, LPCWSTR name, int index,
                                   HRESULT* phr)
    : CBaseInputPin(TEXT("CMultiIOInputPin"), filter, lock, phr, name),
      m_pMultiIOFilter(filter),
      m_index(index)
{
}

// Calls CUnknown directly and so skips any counting CBaseInputPin does; AddRef and Release must
// both do this, or the two counts drift apart.
STDMETHODIMP_(ULONG) CMultiIOInputPin::NonDelegatingAddRef()
{
    return CUnknown::NonDelegatingAddRef();
}

STDMETHODIMP_(ULONG) CMultiIOInputPin::NonDelegatingRelease()
{
    return CUnknown::NonDelegatingRelease();
}

HRESULT CMultiIOInputPin::CheckMediaType(const CMediaType* mt)
{
    return m_pMultiIOFilter->CheckInputType(mt);
}

// The base class stores the type first. If it refuses, the filter is not told, so the filter does
// not learn of a type the pin did not take.
HRESULT CMultiIOInputPin::SetMediaType(const CMediaType* mt)
{
    const HRESULT hr = CBaseInputPin::SetMediaType(mt);
    if (FAILED(hr))
        return hr;
    return m_pMultiIOFilter->SetMediaType(PINDIR_INPUT, mt, m_index);
}

HRESULT CMultiIOInputPin::CompleteConnect(IPin* /*pReceivePin*/)
{
    m_pMultiIOFilter->CompleteConnect(m_index, PINDIR_INPUT);
    return S_OK;
}

HRESULT CMultiIOInputPin::BreakConnect()
{
    // A failed decommit keeps the allocator and is reported (the connection then stays); the
    // filter is told in every case.
    HRESULT hr = S_OK;
    if (m_pAllocator) {
        const HRESULT decommit = m_pAllocator->Decommit();
        if (SUCCEEDED(decommit)) {
            // Released only after a successful decommit, and the pointer is cleared so that a
            // second BreakConnect does not release it again.
            m_pAllocator->Release();
            m_pAllocator = nullptr;
        } else {
            hr = decommit;
        }
    }
    m_pMultiIOFilter->BreakConnect(m_index, PINDIR_INPUT);
    return hr;
}

STDMETHODIMP CMultiIOInputPin::Receive(IMediaSample* pSample)
{
    // A type carried by the sample is taken over under the receive lock alone: waiting for the
    // receive lock with the filter lock held would stall the control thread behind the other
    // input's delivery.
    HRESULT hr;
    {
        CAutoLock lock(&m_pMultiIOFilter->m_csReceive);
        hr = CBaseInputPin::Receive(pSample);
        // Only S_OK goes on to the filter. Another success code such as S_FALSE also means the
        // sample is not to be processed, so a SUCCEEDED test would be wrong here.
        if (hr == S_OK)
            hr = m_pMultiIOFilter->Receive(pSample, m_index);
    }
    // Called after m_csReceive is released and for every outcome, including a sample the base
    // class turned away.
    m_pMultiIOFilter->ReceiveDone(m_index);
    return hr;
}

STDMETHODIMP CMultiIOInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps)
{
    if (!pProps)
        return E_POINTER;
    return m_pMultiIOFilter->GetInputAllocatorRequirements(m_index, pProps);
}

STDMETHODIMP CMultiIOInputPin::EndOfStream()
{
    return m_pMultiIOFilter->EndOfStream(m_index);
}

// The flag is set before the filter hears of the flush, so a Receive arriving during the filter's
// work already finds it. The inner scope drops m_pLock before the filter is called.
STDMETHODIMP CMultiIOInputPin::BeginFlush()
{
    {
        CAutoLock lock(m_pLock);
        m_bFlushing = TRUE;
    }
    return m_pMultiIOFilter->BeginFlush(m_index);
}

STDMETHODIMP CMultiIOInputPin::EndFlush()
{
    {
        CAutoLock lock(m_pLock);
        m_bFlushing = FALSE;
        // A run-time error from before the flush is forgotten too, so the data after it starts
        // afresh.
        m_bRunTimeError = false;
    }
    return m_pMultiIOFilter->EndFlush(m_index);
}

STDMETHODIMP CMultiIOInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return m_pMultiIOFilter->NewSegment(tStart, tStop, dRate, m_index);
}

// ---- CMultiIOOutputPin ----

CMultiIOOutputPin::CMultiIOOutputPin(CMultiIOBaseFilter* filter, CCritSec* lock, LPCWSTR name, int index,
                                     HRESULT* phr)
    : CBaseOutputPin(TEXT("CMultiIOOutputPin"), filter, lock, phr, name),
      m_pMultiIOFilter(filter),
      m_index(index),
      m_pOutputQueue(nullptr),
      m_queueUsers(0),
      m_hQueueIdle(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      m_seeking(GetOwner(), [this](std::vector<IPin*>* pins) { m_pMultiIOFilter->GetUpstreamPins(m_index, pins); })
{
    // The event starts signalled because there are no queue users yet. An error already stored in
    // phr by the base class is kept rather than overwritten.
    if (!m_hQueueIdle && phr && SUCCEEDED(*phr))
        *phr = HRESULT_FROM_WIN32(GetLastError());
}

CMultiIOOutputPin::~CMultiIOOutputPin()
{
    // Must come before CloseHandle, since DestroyQueue waits on the event.
    DestroyQueue();
    if (m_hQueueIdle)
        CloseHandle(m_hQueueIdle);
}

// Counts the caller as a user only when a queue exists, so ReleaseQueue may be called only after a
// non-null result. With two threads inside, the count goes 0, 1, 2 and only the first step resets
// the event; on the way back only the step from 1 to 0 sets it.
COutputQueue* CMultiIOOutputPin::AcquireQueue()
{
    CAutoLock lock(&m_csQueue);
    if (m_pOutputQueue && m_queueUsers++ == 0)
        ResetEvent(m_hQueueIdle);
    return m_pOutputQueue;
}

void CMultiIOOutputPin::ReleaseQueue()
{
    CAutoLock lock(&m_csQueue);
    if (--m_queueUsers == 0)
        SetEvent(m_hQueueIdle);
}

// Clearing the pointer under the lock stops new users from getting in, after which the count can
// only fall.
void CMultiIOOutputPin::DestroyQueue()
{
    COutputQueue* queue;
    {
        CAutoLock lock(&m_csQueue);
        queue = m_pOutputQueue;
        m_pOutputQueue = nullptr;
    }
    if (!queue)
        return;
    // Waits without m_csQueue, because the remaining users need that lock in ReleaseQueue to
    // signal the event. A thread that is itself between AcquireQueue and ReleaseQueue must not get
    // here, as it would wait for itself.
    WaitForSingleObject(m_hQueueIdle, INFINITE);
    delete queue;
}

STDMETHODIMP_(ULONG) CMultiIOOutputPin::NonDelegatingAddRef()
{
    return CUnknown::NonDelegatingAddRef();
}

STDMETHODIMP_(ULONG) CMultiIOOutputPin::NonDelegatingRelease()
{
    return CUnknown::NonDelegatingRelease();
}

STDMETHODIMP CMultiIOOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // The seeking helper is asked first, so its interfaces win over any the base pin offers; all
    // other requests fall through.
    if (SUCCEEDED(m_seeking.QueryInterfaceOf(riid, ppv)))
        return S_OK;
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMultiIOOutputPin::CheckMediaType(const CMediaType* mt)
{
    return m_pMultiIOFilter->CheckOutputType(mt);
}

HRESULT CMultiIOOutputPin::SetMediaType(const CMediaType* mt)
{
    const HRESULT hr = CBaseOutputPin::SetMediaType(mt);
    if (FAILED(hr))
        return hr;
    return m_pMultiIOFilter->SetMediaType(PINDIR_OUTPUT, mt, m_index);
}

HRESULT CMultiIOOutputPin::GetMediaType(int position, CMediaType* mt)
{
    // Only the first two inputs decide whether there is anything to propose.
    const int inputs = m_pMultiIOFilter->GetInputPinCount();
    if (inputs == 0)
        return VFW_S_NO_MORE_ITEMS;
    // With three inputs of which only pin 2 is connected, nothing is proposed. The count test
    // keeps pin 1 from being asked for when there is a single input.
    if (m_pMultiIOFilter->GetInputPin(0)->IsConnected() ||
        (inputs >= 2 && m_pMultiIOFilter->GetInputPin(1)->IsConnected()))
        return m_pMultiIOFilter->GetMediaType(position, mt, m_index);
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT CMultiIOOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    return m_pMultiIOFilter->DecideBufferSize(allocator, request, m_index);
}

HRESULT CMultiIOOutputPin::CompleteConnect(IPin* /*pReceivePin*/)
{
    // The allocator must be settled before the filter is told, so a failed negotiation is not
    // announced as a connection.
    const HRESULT hr = DecideAllocator(m_pInputPin, &m_pAllocator);
    if (FAILED(hr))
        return hr;
    m_pMultiIOFilter->CompleteConnect(m_index, PINDIR_OUTPUT);
    return hr;
}

HRESULT CMultiIOOutputPin::BreakConnect()
{
    // The filter is told first, before the allocator goes.
    m_pMultiIOFilter->BreakConnect(m_index, PINDIR_OUTPUT);
    if (m_pAllocator) {
        const HRESULT hr = m_pAllocator->Decommit();
        // An early return leaves both the allocator and the downstream pin reference in place for
        // a later attempt.
        if (FAILED(hr))
            return hr;
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CMultiIOOutputPin::Active()
{
    CAutoLock lock(m_pLock);
    if (!IsConnected())
        return S_OK;
    // A repeated Active keeps the queue it already has and only commits the allocator again.
    if (!m_pOutputQueue) {
        // Auto mode: a worker thread only when the downstream pin's ReceiveCanBlock says S_OK.
        // One sample at a time, no length limit (the allocator's buffer count limits the flow).
        HRESULT hr = S_OK;
        COutputQueue* queue = new (std::nothrow)
            COutputQueue(m_Connected, &hr, TRUE, FALSE, 1, FALSE, DEFAULTCACHE, THREAD_PRIORITY_NORMAL, false);
        if (!queue)
            return E_OUTOFMEMORY;
        // The constructor reports failure through hr, so the object exists and has to be deleted
        // here.
        if (FAILED(hr)) {
            delete queue;
            return hr;
        }
        // Published only once fully built, and under m_csQueue because streaming threads read the
        // pointer through AcquireQueue.
        CAutoLock queueLock(&m_csQueue);
        m_pOutputQueue = queue;
    }
    if (m_pAllocator)
        m_pAllocator->Commit();
    return S_OK;
}

HRESULT CMultiIOOutputPin::Inactive()
{
    CAutoLock lock(m_pLock);
    // Returns only when no delivering thread uses the queue any more; the allocator is decommitted
    // after that.
    DestroyQueue();
    m_bRunTimeError = false;
    if (m_pAllocator)
        m_pAllocator->Decommit();
    return S_OK;
}

HRESULT CMultiIOOutputPin::Deliver(IMediaSample* pSample)
{
    if (!pSample)
        return E_POINTER;
    COutputQueue* queue = AcquireQueue();
    if (!queue)
        return S_OK;
    // The queue takes over this reference and releases it once the sample is passed on.
    pSample->AddRef();
    const HRESULT hr = queue->Receive(pSample);
    // Needed whatever Receive returned, since a missed release would leave DestroyQueue waiting
    // forever.
    ReleaseQueue();
    return hr;
}

HRESULT CMultiIOOutputPin::DeliverEndOfStream()
{
    // ReleaseQueue sits inside the branch because a null result was not counted. The three event
    // methods below follow the same pattern.
    if (COutputQueue* queue = AcquireQueue()) {
        queue->EOS();
        ReleaseQueue();
    }
    return S_OK;
}

HRESULT CMultiIOOutputPin::DeliverBeginFlush()
{
    if (COutputQueue* queue = AcquireQueue()) {
        queue->BeginFlush();
        ReleaseQueue();
    }
    return S_OK;
}

HRESULT CMultiIOOutputPin::DeliverEndFlush()
{
    if (COutputQueue* queue = AcquireQueue()) {
        queue->EndFlush();
        ReleaseQueue();
    }
    return S_OK;
}

HRESULT CMultiIOOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    if (COutputQueue* queue = AcquireQueue()) {
        queue->NewSegment(tStart, tStop, dRate);
        ReleaseQueue();
    }
    return S_OK;
}

STDMETHODIMP CMultiIOOutputPin::Notify(IBaseFilter* /*pSelf*/, Quality /*q*/)
{
    return E_NOTIMPL;
}
