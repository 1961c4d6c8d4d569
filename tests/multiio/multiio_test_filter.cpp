/*
 * Records what the base filter hands to each input and, when m_config.deliver is set, passes the
 * stream on through output 0. Streaming calls first note themselves under m_recordLock, then
 * forward with that lock released, so a blocked downstream pin cannot stall a test that reads the
 * counters. The getters take the same lock and return copies, so they can be called while
 * streaming threads run. Stop takes the filter lock first and m_csReceive second.
 */
#include "multiio_test_filter.h"

#include <algorithm>
#include <cstring>

MultiIOTestFilter* MultiIOTestFilter::Create(const MultiIOTestConfig& config)
{
    MultiIOTestFilter* filter = new MultiIOTestFilter(config);
    filter->AddRef();
    return filter;
}

MultiIOTestFilter::MultiIOTestFilter(const MultiIOTestConfig& config)
    : CMultiIOBaseFilter(CLSID_MultiIOTestFilter), m_config(config)
{
    // Called here rather than left to a base constructor, where virtual calls would not yet reach
    // this class's overrides and m_config would not exist.
    InitializePins();
}

void MultiIOTestFilter::InitInputMediaTypes()
{
    // The list receives heap copies, so m_config keeps its own entries unchanged.
    for (const MediaTypeEntry& entry : m_config.inputTypes)
        m_inputTypes.push_back(new MediaTypeEntry(entry));
}

void MultiIOTestFilter::InitOutputMediaTypes()
{
    for (const MediaTypeEntry& entry : m_config.outputTypes)
        m_outputTypes.push_back(new MediaTypeEntry(entry));
}

HRESULT MultiIOTestFilter::Receive(IMediaSample* sample, int inputIndex)
{
    {
        CAutoLock lock(&m_recordLock);
        m_received.push_back({inputIndex, GetCurrentThreadId(), sample});
    }
    if (!m_config.deliver)
        return S_OK;

    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &out, inputIndex, 0);
    {
        // The result is stored for failures too; m_lastDeliver then keeps the value of an earlier
        // sample.
        CAutoLock lock(&m_recordLock);
        m_lastInitialize = hr;
    }
    if (FAILED(hr))
        return hr;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    sample->GetPointer(&src);
    out->GetPointer(&dst);
    // The shorter of the two sizes bounds the copy: 6000 bytes of data into a 4096 byte buffer
    // copies 4096.
    const long length = std::min<long>(sample->GetActualDataLength(), out->GetSize());
    std::memcpy(dst, src, length);
    out->SetActualDataLength(length);
    hr = GetOutputPin(0)->Deliver(out);
    out->Release();
    CAutoLock lock(&m_recordLock);
    m_lastDeliver = hr;
    return hr;
}

HRESULT MultiIOTestFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request,
                                            int outputIndex)
{
    // A default CMediaType has a small sample size, so an output without a connection falls back
    // to the 4096 byte minimum below.
    CMediaType mt;
    AM_MEDIA_TYPE connected = {};
    if (SUCCEEDED(GetOutputPin(outputIndex)->ConnectionMediaType(&connected))) {
        mt = connected;
        FreeMediaType(connected);
    }
    request->cBuffers = std::max<long>(request->cBuffers, 2);
    request->cbBuffer = std::max<long>(request->cbBuffer, std::max<long>(mt.lSampleSize, 4096));
    request->cbAlign = std::max<long>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // SetProperties may succeed and still grant less than was asked, so the granted size is
    // checked as well.
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT MultiIOTestFilter::GetMediaType(int position, CMediaType* mt, int /*outputIndex*/)
{
    if (position < 0)
        return E_INVALIDARG;
    // Position 0 is the one type offered: that of the first connected input. Without a connected
    // input the result is E_UNEXPECTED.
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    for (int i = 0; i < GetInputPinCount(); ++i) {
        if (GetInputPin(i)->IsConnected()) {
            AM_MEDIA_TYPE connected = {};
            HRESULT hr = GetInputPin(i)->ConnectionMediaType(&connected);
            if (FAILED(hr))
                return hr;
            *mt = connected;
            // The assignment to *mt made a deep copy, so the format block of connected has to be
            // freed here.
            FreeMediaType(connected);
            return S_OK;
        }
    }
    return E_UNEXPECTED;
}

namespace {
// Grows the vector on demand, as dynamic pins can appear later: input 2 on an empty vector gives
// {0, 0, 1}. The caller holds m_recordLock.
void Count(std::vector<int>& counts, int input)
{
    if (input >= static_cast<int>(counts.size()))
        counts.resize(input + 1);
    ++counts[input];
}
// An input that was never counted lies beyond the vector and reads as 0.
int ReadCount(const std::vector<int>& counts, int input)
{
    return input < static_cast<int>(counts.size()) ? counts[input] : 0;
}
} // namespace

HRESULT MultiIOTestFilter::EndOfStream(int inputIndex)
{
    {
        CAutoLock lock(&m_recordLock);
        Count(m_eos, inputIndex);
    }
    // Inputs are not combined: two inputs that end give two end of stream calls on output 0.
    if (m_config.deliver && GetOutputPinCount() > 0)
        GetOutputPin(0)->DeliverEndOfStream();
    return S_OK;
}

HRESULT MultiIOTestFilter::BeginFlush(int inputIndex)
{
    {
        CAutoLock lock(&m_recordLock);
        Count(m_beginFlush, inputIndex);
    }
    if (m_config.deliver && GetOutputPinCount() > 0)
        GetOutputPin(0)->DeliverBeginFlush();
    return S_OK;
}

HRESULT MultiIOTestFilter::EndFlush(int inputIndex)
{
    {
        CAutoLock lock(&m_recordLock);
        Count(m_endFlush, inputIndex);
    }
    if (m_config.deliver && GetOutputPinCount() > 0)
        GetOutputPin(0)->DeliverEndFlush();
    return S_OK;
}

namespace {
// Thread exit code: 1 if the lock was free, 0 if another thread held it. A lock that was taken
// must be given back by this same thread.
DWORD WINAPI TryTheLock(void* lock)
{
    CCritSec* cs = static_cast<CCritSec*>(lock);
    if (!cs->TryLock())
        return 0;
    cs->Unlock();
    return 1;
}
} // namespace

void MultiIOTestFilter::ReceiveDone(int inputIndex)
{
    // The receive lock is re-entrant, so only another thread can tell whether this one holds it.
    HANDLE probe = CreateThread(nullptr, 0, TryTheLock, &m_csReceive, 0, nullptr);
    // Stays 0, read as held, unless the probe reports otherwise. Waiting for the probe keeps the
    // caller's hold on the lock unchanged during the attempt.
    DWORD free = 0;
    WaitForSingleObject(probe, INFINITE);
    GetExitCodeThread(probe, &free);
    CloseHandle(probe);
    CAutoLock lock(&m_recordLock);
    Count(m_receiveDone, inputIndex);
    // Sticky: one call with the lock held keeps this true for the filter's lifetime.
    m_doneWithLock = m_doneWithLock || !free;
}

HRESULT MultiIOTestFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate, int inputIndex)
{
    {
        CAutoLock lock(&m_recordLock);
        Count(m_newSegment, inputIndex);
    }
    if (m_config.deliver && GetOutputPinCount() > 0)
        GetOutputPin(0)->DeliverNewSegment(start, stop, rate);
    return S_OK;
}

HRESULT MultiIOTestFilter::GetInputAllocatorRequirements(int inputIndex, ALLOCATOR_PROPERTIES* props)
{
    // Otherwise only the buffer count matters: size 0, alignment 1 and prefix 0 demand nothing
    // more.
    if (m_config.inputBuffers == 0)
        return CMultiIOBaseFilter::GetInputAllocatorRequirements(inputIndex, props);
    *props = ALLOCATOR_PROPERTIES{m_config.inputBuffers, 0, 1, 0};
    return S_OK;
}

STDMETHODIMP MultiIOTestFilter::Stop()
{
    CAutoLock filterLock(&m_csFilter);
    if (m_State == State_Stopped)
        return S_OK;
    // The inputs go inactive before the receive lock is requested, since a streaming thread may be
    // inside Receive at this point.
    for (int i = 0; i < GetInputPinCount(); ++i) {
        if (GetInputPin(i)->IsConnected())
            GetInputPin(i)->Inactive();
    }
    // Held until the base Stop has returned.
    CAutoLock receiveLock(&m_csReceive);
    return CMultiIOBaseFilter::Stop();
}

std::vector<ReceivedSample> MultiIOTestFilter::Received()
{
    CAutoLock lock(&m_recordLock);
    return m_received;
}

int MultiIOTestFilter::ReceiveDoneCount(int input)
{
    CAutoLock lock(&m_recordLock);
    return ReadCount(m_receiveDone, input);
}

bool MultiIOTestFilter::ReceiveDoneHadTheLockHeld()
{
    CAutoLock lock(&m_recordLock);
    return m_doneWithLock;
}

int MultiIOTestFilter::EndOfStreamCount(int input)
{
    CAutoLock lock(&m_recordLock);
    return ReadCount(m_eos, input);
}

int MultiIOTestFilter::BeginFlushCount(int input)
{
    CAutoLock lock(&m_recordLock);
    return ReadCount(m_beginFlush, input);
}

int MultiIOTestFilter::EndFlushCount(int input)
{
    CAutoLock lock(&m_recordLock);
    return ReadCount(m_endFlush, input);
}

int MultiIOTestFilter::NewSegmentCount(int input)
{
    CAutoLock lock(&m_recordLock);
    return ReadCount(m_newSegment, input);
}

HRESULT MultiIOTestFilter::LastDeliverResult()
{
    CAutoLock lock(&m_recordLock);
    return m_lastDeliver;
}

HRESULT MultiIOTestFilter::LastInitializeResult()
{
    CAutoLock lock(&m_recordLock);
    return m_lastInitialize;
}
