// Test double: a push source on our layer. One output pin "Output" (id "Output") proposing the
// configured media type(s); on Pause from stopped its own thread delivers frameCount samples with
// exact times (start + k * frameDuration to start + (k + 1) * frameDuration), then end of stream.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <functional>
#include <vector>

#include "platform/streams.h"

namespace nz::test {

// {6D1F2A10-5B0C-4C21-9E0F-0A1B2C3D4E01}
inline constexpr CLSID kClsidTestPushSource = {
    0x6d1f2a10, 0x5b0c, 0x4c21, {0x9e, 0x0f, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x01}};

struct PushSourceConfig {
    // Proposed by the output pin in this order; also the only types it accepts. Must not be empty.
    std::vector<CMediaType> types;
    int frameCount = 10;
    REFERENCE_TIME startTime = 0;
    REFERENCE_TIME frameDuration = 400000;  // 100 ns units
    // Buffer negotiation: at least this many buffers of at least bufferSize bytes (0: the connection
    // type's sample size, else biSizeImage). The connection fails over to our own allocator (and
    // then fails) when the allocator grants less.
    long bufferCount = 2;
    long bufferSize = 0;
    // Bytes written per frame (0: the buffer size). fill(k, data, length) writes frame k; the
    // default writes byte i as (k * 31 + i) & 0xFF.
    long frameLength = 0;
    std::function<void(int frame, BYTE* data, long length)> fill;
    // Flags: every sample is a sync point unless syncPoints is false; the first is a discontinuity.
    bool syncPoints = true;
    bool firstIsDiscontinuity = true;
    bool setTimes = true;
    bool setStopTime = true;
    // NewSegment(startTime, MAX_TIME, 1.0) before the first sample.
    bool sendNewSegment = false;
    // Attach this type (SetMediaType) to sample typeChangeFrame; -1: never.
    int typeChangeFrame = -1;
    CMediaType typeChange;
    // The thread waits for a permit (Allow) before each sample.
    bool gated = false;
    // Deliver end of stream after the last frame.
    bool sendEndOfStream = true;
    // Stop delivering at the first failing Receive (S_FALSE and other successes go on).
    bool stopOnFailure = true;
    // DecideBufferSize fails with E_FAIL whatever the allocator (the connection then fails).
    bool refuseBuffers = false;
};

class TestPushSource;

class TestPushSourcePin : public CBaseOutputPin {
public:
    TestPushSourcePin(TestPushSource* filter, CCritSec* lock, HRESULT* phr);
    ~TestPushSourcePin() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

    // The allocator in use and its agreed properties (after connection).
    IMemAllocator* Allocator() const { return m_pAllocator; }

    LONG activeCalls = 0;
    LONG inactiveCalls = 0;
    LONG runCalls = 0;

private:
    friend class TestPushSource;
    static DWORD WINAPI ThreadProc(LPVOID param);
    void Stream();
    long FrameBytes() const;

    TestPushSource* m_pSource;
    HANDLE m_hThread = nullptr;
    HANDLE m_hStop = nullptr;   // manual reset
    volatile LONG m_stopping = 0;  // mirrors m_hStop, read per sample without a kernel call
    HANDLE m_hGate = nullptr;   // semaphore of permits
};

class TestPushSource : public CBaseFilter {
public:
    // With one reference for the caller.
    static TestPushSource* Create(const PushSourceConfig& config);

    DECLARE_IUNKNOWN

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    TestPushSourcePin* Pin() { return m_pPin; }
    const PushSourceConfig& Config() const { return m_config; }
    // Changes the configuration while stopped and unconnected (e.g. before the next run).
    PushSourceConfig& MutableConfig() { return m_config; }

    // Gated mode: lets n more samples go.
    void Allow(LONG n);
    // Flushes downstream from the caller's thread: DeliverBeginFlush then DeliverEndFlush.
    HRESULT Flush();
    // The two halves of Flush, for a test that streams between them.
    HRESULT BeginFlushDownstream() { return m_pPin->DeliverBeginFlush(); }
    HRESULT EndFlushDownstream() { return m_pPin->DeliverEndFlush(); }
    // Waits until the thread finished (all frames and end of stream delivered, or stopped early).
    bool WaitDone(DWORD timeoutMs);

    // Counters of the streaming thread.
    LONG BuffersRequested() const { return m_buffersRequested; }
    LONG SamplesDelivered() const { return m_samplesDelivered; }
    LONG EndOfStreamsSent() const { return m_endOfStreamsSent; }
    HRESULT LastDeliverResult() const { return m_lastDeliver; }
    HRESULT LastBufferResult() const { return m_lastBuffer; }
    std::vector<HRESULT> DeliverResults();

private:
    friend class TestPushSourcePin;
    explicit TestPushSource(const PushSourceConfig& config);
    ~TestPushSource() override;

    PushSourceConfig m_config;
    CCritSec m_csFilter;
    CCritSec m_csStats;
    TestPushSourcePin* m_pPin;
    HANDLE m_hDone;  // manual reset: the thread finished
    volatile LONG m_buffersRequested = 0;
    volatile LONG m_samplesDelivered = 0;
    volatile LONG m_endOfStreamsSent = 0;
    volatile HRESULT m_lastDeliver = S_OK;
    volatile HRESULT m_lastBuffer = S_OK;
    std::vector<HRESULT> m_deliverResults;
};

}  // namespace nz::test
