/*
 * Generates samples on a worker thread and pushes them downstream. The output pin owns the thread:
 * Active starts it, Stream runs the frame loop, and Inactive signals it and waits for it to end.
 * The filter owns the configuration, the counters and the done event; the thread reads the first
 * and updates the others while a test looks on, so the list of deliver results has a lock of its
 * own. In gated mode each sample also needs a permit from Allow.
 */
#include "tests/support/push_source.h"

#include <dvdmedia.h>

#include <cstring>
#include <new>

namespace nz::test {

namespace {

// Takes the type's own sample size first, then biSizeImage from a video format block whose length
// is checked before the cast. 0 means that no size was found, which DecideBufferSize turns into a
// failure.
long ImageSize(const CMediaType& mt)
{
    if (mt.GetSampleSize() != 0)
        return long(mt.GetSampleSize());
    if (IsEqualGUID(*mt.FormatType(), FORMAT_VideoInfo) && mt.FormatLength() >= sizeof(VIDEOINFOHEADER))
        return long(reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader.biSizeImage);
    if (IsEqualGUID(*mt.FormatType(), FORMAT_VideoInfo2) && mt.FormatLength() >= sizeof(VIDEOINFOHEADER2))
        return long(reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format())->bmiHeader.biSizeImage);
    return 0;
}

} // namespace

// ---- TestPushSourcePin ----

TestPushSourcePin::TestPushSourcePin(TestPushSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(NAME("TestPushSourcePin"), filter, lock, phr, L"Output"), m_pSource(filter)
{
    m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Starts without permits, so a gated thread waits before its first sample unless Allow was
    // called earlier.
    m_hGate = CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr);
}

TestPushSourcePin::~TestPushSourcePin()
{
    // A thread still present here uses this pin and its handles, so it must end before they go.
    if (m_hThread) {
        SetEvent(m_hStop);
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    }
    CloseHandle(m_hStop);
    CloseHandle(m_hGate);
}

HRESULT TestPushSourcePin::CheckMediaType(const CMediaType* pmt)
{
    for (const auto& type : m_pSource->m_config.types) {
        if (type == *pmt)
            return S_OK;
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestPushSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    const auto& types = m_pSource->m_config.types;
    if (size_t(iPosition) >= types.size())
        return VFW_S_NO_MORE_ITEMS;
    return pMediaType->Set(types[size_t(iPosition)]);
}

long TestPushSourcePin::FrameBytes() const
{
    const long configured = m_pSource->m_config.bufferSize;
    return configured > 0 ? configured : ImageSize(m_mt);
}

HRESULT TestPushSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request)
{
    const long size = FrameBytes();
    if (size <= 0 || m_pSource->m_config.refuseBuffers)
        return E_FAIL;
    // Values are only raised to the configured minimum: with bufferCount = 2, a request that
    // already asks for 5 buffers keeps its 5.
    if (request->cBuffers < m_pSource->m_config.bufferCount)
        request->cBuffers = m_pSource->m_config.bufferCount;
    if (request->cbBuffer < size)
        request->cbBuffer = size;
    if (request->cbAlign < 1)
        request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // Too little granted: refuse, so that the next allocator is tried.
    if (actual.cbBuffer < size || actual.cBuffers < m_pSource->m_config.bufferCount)
        return E_FAIL;
    return S_OK;
}

HRESULT TestPushSourcePin::Active()
{
    InterlockedIncrement(&activeCalls);
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    // A repeated call keeps the running thread instead of starting a second one.
    if (m_hThread)
        return S_OK;
    // All signals are cleared before the thread exists. Otherwise the new thread could stop on the
    // last run's signal, or WaitDone could return for a run that is already over.
    ResetEvent(m_hStop);
    m_stopping = 0;
    ResetEvent(m_pSource->m_hDone);
    m_hThread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
    return m_hThread ? S_OK : E_FAIL;
}

HRESULT TestPushSourcePin::Inactive()
{
    InterlockedIncrement(&inactiveCalls);
    // The order matters: first the flag for the frame loop and the event for the gate wait, then
    // the base call, then the wait for the thread. Waiting before the base call could hang on a
    // thread that sits in GetBuffer.
    InterlockedExchange(&m_stopping, 1);
    SetEvent(m_hStop);
    // Decommitting releases the thread from a GetBuffer wait.
    const HRESULT hr = CBaseOutputPin::Inactive();
    if (m_hThread) {
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    // Permits left over from this run do not carry into the next.
    while (WaitForSingleObject(m_hGate, 0) == WAIT_OBJECT_0) {
    }
    return hr;
}

HRESULT TestPushSourcePin::Run(REFERENCE_TIME tStart)
{
    InterlockedIncrement(&runCalls);
    return CBaseOutputPin::Run(tStart);
}

DWORD WINAPI TestPushSourcePin::ThreadProc(LPVOID param)
{
    auto* pin = static_cast<TestPushSourcePin*>(param);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    pin->Stream();
    // Set however Stream ended, so a true result from WaitDone does not prove that every frame
    // went out; the counters tell that.
    SetEvent(pin->m_pSource->m_hDone);
    CoUninitialize();
    return 0;
}

void TestPushSourcePin::Stream()
{
    TestPushSource* source = m_pSource;
    const PushSourceConfig& config = source->m_config;
    if (config.sendNewSegment)
        DeliverNewSegment(config.startTime, MAX_TIME, 1.0);

    bool aborted = false;
    for (int k = 0; k < config.frameCount; k++) {
        if (config.gated) {
            HANDLE handles[2] = {m_hStop, m_hGate};
            // When both handles are signalled the wait reports the lower index, so stopping wins
            // over unused permits. Each pass through the gate uses up one permit.
            if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                aborted = true;
                break;
            }
        } else if (m_stopping) {
            aborted = true;
            break;
        }

        // Counted before the call, so while the thread waits for a buffer this count is one ahead
        // of the samples delivered.
        InterlockedIncrement(&source->m_buffersRequested);
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        source->m_lastBuffer = hr;
        if (FAILED(hr) || !sample) {
            aborted = true;
            break;
        }

        BYTE* data = nullptr;
        sample->GetPointer(&data);
        long length = config.frameLength > 0 ? config.frameLength : sample->GetSize();
        if (length > sample->GetSize())
            length = sample->GetSize();
        if (config.fill) {
            config.fill(k, data, length);
        } else {
            // Frame k starts at k * 31, so neighbouring frames differ. Values wrap at 256: frame 9
            // starts at 279 & 0xFF = 23.
            for (long i = 0; i < length; i++)
                data[i] = BYTE((k * 31 + i) & 0xFF);
        }
        sample->SetActualDataLength(length);
        if (config.setTimes) {
            // Worked out from k, so each stop equals the next start. With startTime 0 and
            // frameDuration 400000, frame 3 runs from 1200000 to 1600000.
            REFERENCE_TIME start = config.startTime + REFERENCE_TIME(k) * config.frameDuration;
            REFERENCE_TIME stop = start + config.frameDuration;
            sample->SetTime(&start, config.setStopTime ? &stop : nullptr);
        } else {
            sample->SetTime(nullptr, nullptr);
        }
        sample->SetSyncPoint(config.syncPoints ? TRUE : FALSE);
        sample->SetDiscontinuity(k == 0 && config.firstIsDiscontinuity ? TRUE : FALSE);
        sample->SetPreroll(FALSE);
        // Null on the other frames means that the type has not changed.
        sample->SetMediaType(k == config.typeChangeFrame ? const_cast<CMediaType*>(&config.typeChange) : nullptr);

        hr = Deliver(sample);
        // Deliver leaves the thread's reference in place, so it is released on success and failure
        // alike; a receiver that keeps the sample holds its own.
        sample->Release();
        source->m_lastDeliver = hr;
        {
            CAutoLock lock(&source->m_csStats);
            source->m_deliverResults.push_back(hr);
        }
        // Counts every Deliver call, failed ones included.
        InterlockedIncrement(&source->m_samplesDelivered);
        if (FAILED(hr) && config.stopOnFailure) {
            aborted = true;
            break;
        }
    }
    // An early stop sends no end of stream. A frameCount of 0 skips the loop and sends it straight
    // away.
    if (!aborted && config.sendEndOfStream) {
        DeliverEndOfStream();
        InterlockedIncrement(&source->m_endOfStreamsSent);
    }
}

// ---- TestPushSource ----

TestPushSource* TestPushSource::Create(const PushSourceConfig& config)
{
    auto* source = new (std::nothrow) TestPushSource(config);
    if (source)
        source->AddRef();
    return source;
}

TestPushSource::TestPushSource(const PushSourceConfig& config)
    : CBaseFilter(NAME("TestPushSource"), nullptr, &m_csFilter, kClsidTestPushSource), m_config(config)
{
    m_hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HRESULT hr = S_OK;
    m_pPin = new TestPushSourcePin(this, &m_csFilter, &hr);
}

TestPushSource::~TestPushSource()
{
    // The pin goes first: its destructor waits for the thread, which sets m_hDone at its end, so
    // the event must still be open.
    delete m_pPin;
    CloseHandle(m_hDone);
}

CBasePin* TestPushSource::GetPin(int n)
{
    return n == 0 ? m_pPin : nullptr;
}

void TestPushSource::Allow(LONG n)
{
    // Permits given before a run add up and are there when it starts; Inactive throws away the
    // rest.
    ReleaseSemaphore(m_pPin->m_hGate, n, nullptr);
}

HRESULT TestPushSource::Flush()
{
    // The streaming thread is not held back here and may deliver between the two halves.
    HRESULT hr = m_pPin->DeliverBeginFlush();
    if (FAILED(hr))
        return hr;
    return m_pPin->DeliverEndFlush();
}

bool TestPushSource::WaitDone(DWORD timeoutMs)
{
    return WaitForSingleObject(m_hDone, timeoutMs) == WAIT_OBJECT_0;
}

std::vector<HRESULT> TestPushSource::DeliverResults()
{
    CAutoLock lock(&m_csStats);
    return m_deliverResults;
}

}  // namespace nz::test
