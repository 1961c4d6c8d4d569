// Test double: a recording sink (renderer) on our layer. One input pin "Input" that records every
// sample (bytes, times, flags, type) and stream event; it can be told to block in Receive, to hold
// samples, what ReceiveCanBlock answers, which types it accepts and proposes, its allocator
// requirements, to hand out an allocator that grants less than asked, and to let the graph seek.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <functional>
#include <vector>

#include "platform/streams.h"

namespace nz::test {

// {6D1F2A10-5B0C-4C21-9E0F-0A1B2C3D4E02}
inline constexpr CLSID kClsidTestRecordingSink = {
    0x6d1f2a10, 0x5b0c, 0x4c21, {0x9e, 0x0f, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x02}};

struct SinkConfig {
    // Accepted types: with forceType only types equal to forcedType (GUIDs and format block);
    // else every type whose major type is acceptMajor and format type acceptFormat (GUID_NULL: any).
    GUID acceptMajor = GUID_NULL;
    GUID acceptFormat = GUID_NULL;
    bool forceType = false;
    CMediaType forcedType;
    // Proposed by the input pin (EnumMediaTypes), in order. Empty: none.
    std::vector<CMediaType> proposals;
    // GetAllocatorRequirements: E_NOTIMPL unless given.
    bool hasRequirements = false;
    ALLOCATOR_PROPERTIES requirements{};
    // GetAllocator hands out an allocator that grants at most these (0: no limit).
    long grantMaxBuffers = 0;
    long grantMaxSize = 0;
    // ReceiveCanBlock answers this.
    HRESULT receiveCanBlock = S_FALSE;
    // Receive answers this once the sample is recorded (after the platform's checks passed).
    HRESULT receiveResult = S_OK;
    // Keep a reference to each received sample (up to holdMax; 0: no limit) until flush or stop.
    bool holdSamples = false;
    long holdMax = 0;
    // Record the sample bytes; recordSamples false keeps only the count (benchmarks).
    bool recordBytes = true;
    bool recordSamples = true;
    // Tell the graph EC_COMPLETE on end of stream (once running), and on Run while unconnected.
    bool renderer = true;
    // The filter answers IMediaSeeking and IMediaPosition by passing them to the upstream pin, as
    // renderers do, so that the graph seeks through it.
    bool seeking = false;
    // Called at the start of each EndOfStream, on the thread that delivers it.
    std::function<void()> onEndOfStream;
};

struct RecordedSample {
    std::vector<BYTE> bytes;
    const BYTE* buffer = nullptr;  // the sample's data pointer: which buffer of the allocator
    LONG actualLength = 0;
    HRESULT timeResult = S_OK;  // IMediaSample::GetTime
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    DWORD sampleFlags = 0;      // AM_SAMPLE2_PROPERTIES::dwSampleFlags as the pin captured them
    bool syncPoint = false;
    bool discontinuity = false;
    bool preroll = false;
    bool hasType = false;
    CMediaType type;
};

enum class StreamEventKind { Sample, EndOfStream, BeginFlush, EndFlush, NewSegment };

struct StreamEvent {
    StreamEventKind kind;
    int sampleIndex = -1;  // for Sample
    REFERENCE_TIME start = 0, stop = 0;
    double rate = 0;
};

class TestRecordingSink;

class TestRecordingSinkPin : public CBaseInputPin {
public:
    TestRecordingSinkPin(TestRecordingSink* filter, CCritSec* lock, HRESULT* phr);
    ~TestRecordingSinkPin() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP ReceiveCanBlock() override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

    // The allocator the upstream pin announced, and whether it is the one this pin handed out.
    IMemAllocator* NotifiedAllocator() const { return m_pAllocator; }
    bool UsesOwnAllocator() const { return m_ownAllocatorUsed; }
    BOOL NotifiedReadOnly() const { return m_bReadOnly; }
    bool IsRuntimeError() const { return m_bRunTimeError; }

    LONG activeCalls = 0;
    LONG inactiveCalls = 0;
    LONG runCalls = 0;
    LONG completeConnectCalls = 0;  // connections made

private:
    TestRecordingSink* m_pSink;
    IMemAllocator* m_pOffered = nullptr;  // the allocator GetAllocator handed out, one reference
    bool m_ownAllocatorUsed = false;
};

class TestRecordingSink : public CBaseFilter, public IAMFilterMiscFlags {
public:
    // With one reference for the caller.
    static TestRecordingSink* Create(const SinkConfig& config);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    // IAMFilterMiscFlags: a renderer when config.renderer.
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    TestRecordingSinkPin* Pin() { return m_pPin; }
    SinkConfig& Config() { return m_config; }

    // Blocking: Receive waits (after recording) until Unblock, a flush or a stop.
    void SetBlocking(bool block);
    void Unblock();
    // Set whenever Receive is entered / has blocked.
    bool WaitForBlockedReceive(DWORD timeoutMs);
    // Drops the held samples.
    void ReleaseHeld();
    LONG HeldCount();

    // Recording, copied under the lock.
    std::vector<RecordedSample> Samples();
    std::vector<StreamEvent> Events();
    LONG SampleCount();
    LONG EndOfStreamCount();
    LONG CompleteNotifications() const { return m_completeNotified; }
    void ClearRecording();
    bool WaitForSamples(LONG count, DWORD timeoutMs);
    bool WaitForEndOfStream(DWORD timeoutMs);

private:
    friend class TestRecordingSinkPin;
    explicit TestRecordingSink(const SinkConfig& config);
    ~TestRecordingSink() override;

    void Record(IMediaSample* sample, const AM_SAMPLE2_PROPERTIES& props);
    void AddEvent(const StreamEvent& ev);
    void BlockIfTold();
    void NotifyComplete();

    SinkConfig m_config;
    CCritSec m_csFilter;
    CCritSec m_csRecord;
    TestRecordingSinkPin* m_pPin;
    CSeekingPassThrough m_seeking;
    std::vector<RecordedSample> m_samples;
    std::vector<StreamEvent> m_events;
    std::vector<IMediaSample*> m_held;
    LONG m_eosCount = 0;
    LONG m_sampleCount = 0;
    bool m_eosPending = false;  // EC_COMPLETE is due when the filter runs
    volatile LONG m_completeNotified = 0;
    CCritSec m_csEos;
    volatile LONG m_block = 0;
    HANDLE m_hUnblock;   // manual reset: set while not blocking
    HANDLE m_hBlocked;   // manual reset: a Receive is waiting
    HANDLE m_hChanged;   // auto reset: something was recorded (signalled only while someone waits)
    volatile LONG m_waiters = 0;
    void Changed();
};

// An IMemAllocator over a CLSID_MemoryAllocator that grants at most maxBuffers buffers of at most
// maxSize bytes (0: no limit).
class ClampingAllocator : public CUnknown, public IMemAllocator {
public:
    // With one reference for the caller; NULL when the inner allocator cannot be created.
    static ClampingAllocator* Create(long maxBuffers, long maxSize);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                           DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

    LONG setPropertiesCalls = 0;

private:
    ClampingAllocator(IMemAllocator* inner, long maxBuffers, long maxSize);
    ~ClampingAllocator() override;

    IMemAllocator* m_pInner;
    long m_maxBuffers;
    long m_maxSize;
};

}  // namespace nz::test
