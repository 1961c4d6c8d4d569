/*
 * Records what an upstream filter sends, for tests to inspect. The pin passes each call to its
 * base class, then hands samples and stream events to the filter, which stores them under
 * m_csRecord and wakes threads waiting for a count. Completion has its own lock, m_csEos: an end
 * of stream that arrives before the filter runs stays pending until Run reports it, and a flush or
 * Stop drops it. A Receive can be made to wait after recording, and samples can be held back from
 * their allocator; a flush or a stop ends both. ClampingAllocator wraps the standard memory
 * allocator and lowers requests to set limits.
 */
#include "tests/support/recording_sink.h"

#include <new>

namespace nz::test {

// ---- TestRecordingSinkPin ----

TestRecordingSinkPin::TestRecordingSinkPin(TestRecordingSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("TestRecordingSinkPin"), filter, lock, phr, L"Input"), m_pSink(filter)
{
}

TestRecordingSinkPin::~TestRecordingSinkPin()
{
    // Null when GetAllocator was never called or never succeeded.
    if (m_pOffered)
        m_pOffered->Release();
}

HRESULT TestRecordingSinkPin::CheckMediaType(const CMediaType* pmt)
{
    const SinkConfig& config = m_pSink->m_config;
    // A forced type replaces the GUID filters below: acceptMajor and acceptFormat are not looked
    // at.
    if (config.forceType)
        return *pmt == config.forcedType ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    if (!IsEqualGUID(config.acceptMajor, GUID_NULL) && !IsEqualGUID(config.acceptMajor, pmt->majortype))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (!IsEqualGUID(config.acceptFormat, GUID_NULL) && !IsEqualGUID(config.acceptFormat, pmt->formattype))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT TestRecordingSinkPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    const auto& proposals = m_pSink->m_config.proposals;
    // VFW_S_NO_MORE_ITEMS is a success code, so a caller has to compare with S_OK to know it got a
    // type. With no proposals, position 0 already ends the list.
    if (size_t(iPosition) >= proposals.size())
        return VFW_S_NO_MORE_ITEMS;
    return pMediaType->Set(proposals[size_t(iPosition)]);
}

STDMETHODIMP TestRecordingSinkPin::GetAllocator(IMemAllocator** ppAllocator)
{
    CheckPointer(ppAllocator, E_POINTER);
    const SinkConfig& config = m_pSink->m_config;
    // One limit is enough to choose the clamping allocator, and the other stays open:
    // grantMaxBuffers 1 with grantMaxSize 0 limits the count but not the size.
    if (config.grantMaxBuffers > 0 || config.grantMaxSize > 0) {
        CAutoLock lock(m_pLock);
        // Created once and handed out again on later calls, so limits changed in the configuration
        // after the first call don't reach it.
        if (!m_pOffered) {
            m_pOffered = ClampingAllocator::Create(config.grantMaxBuffers, config.grantMaxSize);
            if (!m_pOffered)
                return E_OUTOFMEMORY;
        }
        *ppAllocator = m_pOffered;
        // This reference is the caller's; the one from Create stays with m_pOffered until the
        // destructor.
        m_pOffered->AddRef();
        return S_OK;
    }
    const HRESULT hr = CBaseInputPin::GetAllocator(ppAllocator);
    if (SUCCEEDED(hr)) {
        CAutoLock lock(m_pLock);
        // The base class may hand out the same allocator again. Releasing the old reference first
        // can't destroy it then, because the caller's reference in *ppAllocator keeps it alive.
        if (m_pOffered)
            m_pOffered->Release();
        m_pOffered = *ppAllocator;
        m_pOffered->AddRef();
    }
    return hr;
}

STDMETHODIMP TestRecordingSinkPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    {
        CAutoLock lock(m_pLock);
        // Compares interface pointers with the last allocator handed out. It is set before the
        // base class answers, so it describes what was announced even if that call fails.
        m_ownAllocatorUsed = pAllocator && pAllocator == m_pOffered;
    }
    return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP TestRecordingSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps)
{
    CheckPointer(pProps, E_POINTER);
    const SinkConfig& config = m_pSink->m_config;
    if (!config.hasRequirements)
        return E_NOTIMPL;
    *pProps = config.requirements;
    return S_OK;
}

STDMETHODIMP TestRecordingSinkPin::ReceiveCanBlock()
{
    return m_pSink->m_config.receiveCanBlock;
}

STDMETHODIMP TestRecordingSinkPin::Receive(IMediaSample* pSample)
{
    {
        // The lock spans the base class call and Record so that m_SampleProps, which the base
        // class fills in, still belongs to this sample when it is copied.
        CAutoLock lock(&m_pSink->m_csRecord);
        const HRESULT hr = CBaseInputPin::Receive(pSample);
        // Anything but S_OK, such as S_FALSE during a flush, means the sample was not accepted, so
        // it is neither recorded nor counted.
        if (hr != S_OK)
            return hr;
        m_pSink->Record(pSample, m_SampleProps);
    }
    // Waits outside m_csRecord, otherwise a test could not read the recording while Receive is
    // blocked.
    m_pSink->BlockIfTold();
    return m_pSink->m_config.receiveResult;
}

STDMETHODIMP TestRecordingSinkPin::EndOfStream()
{
    // Runs with none of the sink's locks taken here and before the count goes up, so the callback
    // doesn't yet see this end of stream in EndOfStreamCount.
    if (m_pSink->m_config.onEndOfStream)
        m_pSink->m_config.onEndOfStream();
    StreamEvent ev{StreamEventKind::EndOfStream};
    {
        CAutoLock lock(&m_pSink->m_csRecord);
        // Counted before AddEvent signals, so that a waiter woken by it finds the new count.
        m_pSink->m_eosCount++;
    }
    m_pSink->AddEvent(ev);
    if (!m_pSink->m_config.renderer || IsStopped() || m_bFlushing)
        return S_OK;
    bool notify = false;
    {
        // Checking the state and setting m_eosPending under one lock pairs with Run, which changes
        // the state first and then takes the pending flag under the same lock. Either this call
        // sees State_Running and notifies, or Run finds the flag, so the end of stream is reported
        // once.
        CAutoLock lock(&m_pSink->m_csEos);
        if (m_pSink->m_State == State_Running)
            notify = true;
        else
            m_pSink->m_eosPending = true;
    }
    if (notify)
        m_pSink->NotifyComplete();
    return S_OK;
}

STDMETHODIMP TestRecordingSinkPin::BeginFlush()
{
    // The base class goes first so that new samples are refused. A Receive already past that check
    // holds m_csRecord until its sample is recorded, so ReleaseHeld below waits for it and drops
    // that sample too.
    const HRESULT hr = CBaseInputPin::BeginFlush();
    {
        CAutoLock lock(&m_pSink->m_csEos);
        m_pSink->m_eosPending = false;
    }
    m_pSink->Unblock();
    m_pSink->ReleaseHeld();
    m_pSink->AddEvent(StreamEvent{StreamEventKind::BeginFlush});
    return hr;
}

STDMETHODIMP TestRecordingSinkPin::EndFlush()
{
    const HRESULT hr = CBaseInputPin::EndFlush();
    m_pSink->AddEvent(StreamEvent{StreamEventKind::EndFlush});
    return hr;
}

STDMETHODIMP TestRecordingSinkPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBaseInputPin::NewSegment(tStart, tStop, dRate);
    StreamEvent ev{StreamEventKind::NewSegment};
    ev.start = tStart;
    ev.stop = tStop;
    ev.rate = dRate;
    m_pSink->AddEvent(ev);
    return S_OK;
}

HRESULT TestRecordingSinkPin::CompleteConnect(IPin* pReceivePin)
{
    // Counted before the base class answers, so a connection it refuses is included.
    InterlockedIncrement(&completeConnectCalls);
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT TestRecordingSinkPin::Active()
{
    InterlockedIncrement(&activeCalls);
    return CBaseInputPin::Active();
}

HRESULT TestRecordingSinkPin::Inactive()
{
    InterlockedIncrement(&inactiveCalls);
    // Both come before the base class call, so that a Receive waiting in BlockIfTold and the held
    // buffers are let go before the pin shuts down.
    m_pSink->Unblock();
    m_pSink->ReleaseHeld();
    return CBaseInputPin::Inactive();
}

HRESULT TestRecordingSinkPin::Run(REFERENCE_TIME tStart)
{
    InterlockedIncrement(&runCalls);
    return CBaseInputPin::Run(tStart);
}

// ---- TestRecordingSink ----

TestRecordingSink* TestRecordingSink::Create(const SinkConfig& config)
{
    auto* sink = new (std::nothrow) TestRecordingSink(config);
    if (sink)
        sink->AddRef();
    return sink;
}

TestRecordingSink::TestRecordingSink(const SinkConfig& config)
    : CBaseFilter(NAME("TestRecordingSink"), nullptr, &m_csFilter, kClsidTestRecordingSink),
      m_config(config),
      m_pPin(nullptr),
      m_seeking(GetOwner(), [this](std::vector<IPin*>* pins) {
          // Reserved first so that push_back can't throw once ConnectedTo has added its reference.
          // That reference leaves with the list and is not released here.
          pins->reserve(1);
          IPin* upstream = nullptr;
          if (m_pPin && SUCCEEDED(m_pPin->ConnectedTo(&upstream)) && upstream)
              pins->push_back(upstream);
      })
{
    // Starts signalled to match m_block 0: nothing waits until SetBlocking(true).
    m_hUnblock = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    m_hBlocked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hChanged = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HRESULT hr = S_OK;
    m_pPin = new TestRecordingSinkPin(this, &m_csFilter, &hr);
}

TestRecordingSink::~TestRecordingSink()
{
    ReleaseHeld();
    delete m_pPin;
    CloseHandle(m_hUnblock);
    CloseHandle(m_hBlocked);
    CloseHandle(m_hChanged);
}

STDMETHODIMP TestRecordingSink::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IAMFilterMiscFlags))
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    // Asked before the base class, and only when seeking is configured; an interface it doesn't
    // offer falls through to the base class.
    if (m_config.seeking && SUCCEEDED(m_seeking.QueryInterfaceOf(riid, ppv)))
        return S_OK;
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* TestRecordingSink::GetPin(int n)
{
    return n == 0 ? m_pPin : nullptr;
}

STDMETHODIMP TestRecordingSink::Stop()
{
    {
        CAutoLock lock(&m_csEos);
        // An end of stream from before the stop must not complete the next run.
        m_eosPending = false;
    }
    return CBaseFilter::Stop();
}

STDMETHODIMP TestRecordingSink::Run(REFERENCE_TIME tStart)
{
    // The state has to change before the pending flag is read. The other way round, an end of
    // stream arriving in between would set the flag after Run had looked, and EC_COMPLETE would
    // not be sent.
    const HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr))
        return hr;
    bool notify = false;
    {
        CAutoLock lock(&m_csEos);
        notify = m_eosPending;
        m_eosPending = false;
    }
    // As renderers do: with nothing connected there is nothing to wait for.
    if (m_config.renderer && !m_pPin->IsConnected())
        notify = true;
    if (notify)
        NotifyComplete();
    return hr;
}

STDMETHODIMP_(ULONG) TestRecordingSink::GetMiscFlags()
{
    return m_config.renderer ? AM_FILTER_MISC_FLAGS_IS_RENDERER : 0;
}

void TestRecordingSink::NotifyComplete()
{
    InterlockedIncrement(&m_completeNotified);
    NotifyEvent(EC_COMPLETE, S_OK, 0);
}

void TestRecordingSink::Record(IMediaSample* sample, const AM_SAMPLE2_PROPERTIES& props)
{
    // Called with m_csRecord held.
    m_sampleCount++;
    // Count-only mode also skips events and holding, so holdSamples has no effect in it.
    if (!m_config.recordSamples) {
        Changed();
        return;
    }
    RecordedSample r;
    r.actualLength = sample->GetActualDataLength();
    BYTE* data = nullptr;
    if (SUCCEEDED(sample->GetPointer(&data)) && data) {
        // Good for telling buffers apart; once the sample is released the allocator may reuse the
        // memory, so read the copied bytes instead.
        r.buffer = data;
        if (m_config.recordBytes && r.actualLength > 0)
            r.bytes.assign(data, data + r.actualLength);
    }
    // The result is kept beside the times because start and stop mean nothing when the sample has
    // none.
    r.timeResult = sample->GetTime(&r.start, &r.stop);
    r.sampleFlags = props.dwSampleFlags;
    r.syncPoint = sample->IsSyncPoint() == S_OK;
    r.discontinuity = sample->IsDiscontinuity() == S_OK;
    r.preroll = sample->IsPreroll() == S_OK;
    AM_MEDIA_TYPE* type = nullptr;
    // S_FALSE means the type has not changed and gives no type, so a SUCCEEDED test would not do.
    // The returned type is the caller's to free, hence the copy and DeleteMediaType.
    if (sample->GetMediaType(&type) == S_OK && type) {
        r.hasType = true;
        r.type.Set(*type);
        DeleteMediaType(type);
    }
    StreamEvent ev{StreamEventKind::Sample};
    // Taken before the push, so it is the index this sample gets: the third sample gets 2.
    ev.sampleIndex = int(m_samples.size());
    m_samples.push_back(std::move(r));
    m_events.push_back(ev);
    // With holdMax 2 the first two samples are kept and the third is not, until ReleaseHeld makes
    // room. Held samples keep their buffers from the allocator, so holding as many as it has makes
    // an upstream GetBuffer wait.
    if (m_config.holdSamples && (m_config.holdMax == 0 || LONG(m_held.size()) < m_config.holdMax)) {
        sample->AddRef();
        m_held.push_back(sample);
    }
    Changed();
}

void TestRecordingSink::AddEvent(const StreamEvent& ev)
{
    CAutoLock lock(&m_csRecord);
    m_events.push_back(ev);
    Changed();
}

void TestRecordingSink::BlockIfTold()
{
    if (!m_block)
        return;
    SetEvent(m_hBlocked);
    // If blocking is switched off between the check above and this wait, the manual-reset event is
    // already set and the wait returns at once.
    WaitForSingleObject(m_hUnblock, INFINITE);
    ResetEvent(m_hBlocked);
}

void TestRecordingSink::SetBlocking(bool block)
{
    m_block = block ? 1 : 0;
    if (block)
        ResetEvent(m_hUnblock);
    else
        SetEvent(m_hUnblock);
}

void TestRecordingSink::Unblock()
{
    // Turns blocking off for good, not just for the waiting Receive. After a flush or a stop a
    // test has to call SetBlocking(true) again.
    SetBlocking(false);
}

bool TestRecordingSink::WaitForBlockedReceive(DWORD timeoutMs)
{
    // The event is manual reset, so this wait doesn't consume it. When it succeeds, the blocked
    // sample has already been recorded.
    return WaitForSingleObject(m_hBlocked, timeoutMs) == WAIT_OBJECT_0;
}

void TestRecordingSink::ReleaseHeld()
{
    std::vector<IMediaSample*> held;
    {
        CAutoLock lock(&m_csRecord);
        // The swap gives each reference to one caller, even if two threads get here together, and
        // lets the releases, which return buffers to their allocator, run outside the lock.
        held.swap(m_held);
    }
    for (IMediaSample* s : held)
        s->Release();
}

LONG TestRecordingSink::HeldCount()
{
    CAutoLock lock(&m_csRecord);
    return LONG(m_held.size());
}

std::vector<RecordedSample> TestRecordingSink::Samples()
{
    CAutoLock lock(&m_csRecord);
    return m_samples;
}

std::vector<StreamEvent> TestRecordingSink::Events()
{
    CAutoLock lock(&m_csRecord);
    return m_events;
}

LONG TestRecordingSink::SampleCount()
{
    CAutoLock lock(&m_csRecord);
    return m_sampleCount;
}

LONG TestRecordingSink::EndOfStreamCount()
{
    CAutoLock lock(&m_csRecord);
    return m_eosCount;
}

void TestRecordingSink::ClearRecording()
{
    // Held samples and the count of EC_COMPLETE notifications are left as they are. Samples and
    // events are cleared together so that sampleIndex still fits the list.
    CAutoLock lock(&m_csRecord);
    m_samples.clear();
    m_events.clear();
    m_eosCount = 0;
    m_sampleCount = 0;
}

void TestRecordingSink::Changed()
{
    // Under Wine every SetEvent is a server call: skip it when nobody waits.
    if (m_waiters)
        SetEvent(m_hChanged);
}

bool TestRecordingSink::WaitForSamples(LONG count, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (SampleCount() >= count)
            return true;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return false;
        InterlockedIncrement(&m_waiters);
        // Waits in slices of at most 20 ms, because a sample recorded between the count check and
        // the increment of m_waiters sends no signal, and the auto-reset event wakes only one
        // waiter. With a timeout of 50 and 45 elapsed, the slice is 5 ms.
        WaitForSingleObject(m_hChanged, timeoutMs - elapsed < 20 ? timeoutMs - elapsed : 20);
        InterlockedDecrement(&m_waiters);
    }
}

bool TestRecordingSink::WaitForEndOfStream(DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        // True at once if an end of stream has been counted since the last ClearRecording, not
        // only for a new one.
        if (EndOfStreamCount() > 0)
            return true;
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return false;
        InterlockedIncrement(&m_waiters);
        WaitForSingleObject(m_hChanged, timeoutMs - elapsed < 20 ? timeoutMs - elapsed : 20);
        InterlockedDecrement(&m_waiters);
    }
}

// ---- ClampingAllocator ----

ClampingAllocator* ClampingAllocator::Create(long maxBuffers, long maxSize)
{
    IMemAllocator* inner = nullptr;
    // Needs COM initialised on the calling thread; a failure reaches the pin's GetAllocator as
    // null and becomes E_OUTOFMEMORY.
    if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(&inner))))
        return nullptr;
    auto* a = new (std::nothrow) ClampingAllocator(inner, maxBuffers, maxSize);
    // The constructor took its own reference, so this leaves the wrapper as owner, or frees the
    // inner allocator if the wrapper could not be created.
    inner->Release();
    if (a)
        a->AddRef();
    return a;
}

ClampingAllocator::ClampingAllocator(IMemAllocator* inner, long maxBuffers, long maxSize)
    : CUnknown(NAME("ClampingAllocator"), nullptr), m_pInner(inner), m_maxBuffers(maxBuffers), m_maxSize(maxSize)
{
    m_pInner->AddRef();
}

ClampingAllocator::~ClampingAllocator()
{
    m_pInner->Release();
}

STDMETHODIMP ClampingAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IMemAllocator))
        return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP ClampingAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    CheckPointer(pRequest, E_POINTER);
    InterlockedIncrement(&setPropertiesCalls);
    // Works on a copy so the caller's request stays unchanged. With limits of 2 buffers and no
    // size limit, a request for 4 buffers of 1000 bytes goes on as 2 of 1000, and pActual shows
    // the caller the smaller grant.
    ALLOCATOR_PROPERTIES clamped = *pRequest;
    if (m_maxBuffers > 0 && clamped.cBuffers > m_maxBuffers)
        clamped.cBuffers = m_maxBuffers;
    if (m_maxSize > 0 && clamped.cbBuffer > m_maxSize)
        clamped.cbBuffer = m_maxSize;
    return m_pInner->SetProperties(&clamped, pActual);
}

STDMETHODIMP ClampingAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps)
{
    return m_pInner->GetProperties(pProps);
}

STDMETHODIMP ClampingAllocator::Commit()
{
    return m_pInner->Commit();
}

STDMETHODIMP ClampingAllocator::Decommit()
{
    return m_pInner->Decommit();
}

STDMETHODIMP ClampingAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags)
{
    return m_pInner->GetBuffer(ppBuffer, pStartTime, pEndTime, dwFlags);
}

STDMETHODIMP ClampingAllocator::ReleaseBuffer(IMediaSample* pBuffer)
{
    return m_pInner->ReleaseBuffer(pBuffer);
}

}  // namespace nz::test
