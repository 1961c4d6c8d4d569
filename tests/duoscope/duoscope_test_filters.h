// Test filters for the compare filter's graphs: a source that delivers a script of frames with
// exact times when the test lets it, and a sink that records every sample and stream event.
#pragma once

#include "platform/seeking_passthrough.h"
#include "platform/streams.h"

#include <atomic>
#include <vector>

namespace duotest {

struct ScriptFrame {
    // Empty: the buffer is sent as it is, one picture long (benchmarks); every buffer is written
    // once when the pin becomes active, so that each is real memory.
    std::vector<BYTE> bytes;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool timed = true;
    bool flushBefore = false; // BeginFlush and EndFlush downstream before this frame (a seek)
    bool changeType = false;  // attach type to the sample
    CMediaType type{};
    // > 0: the sample says its buffer holds only this many bytes while its actual length stays
    // the frame's (an upstream that breaks the sample contract); it offers no IMediaSample2.
    long claimedSize = 0;
};

class ScriptedSourcePin;

// One output pin of a fixed media type. Its thread starts when the filter pauses and delivers one
// frame per permit (Allow), then end of stream; Stop ends it.
class ScriptedSource : public CBaseFilter {
public:
    // buffers: allocator buffers; with honourRequest the downstream pin's request may raise it.
    ScriptedSource(const CMediaType& mt, std::vector<ScriptFrame> frames, long buffers, bool honourRequest = true);
    ~ScriptedSource() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    IPin* Pin();

    void Allow(long frames);    // lets that many more frames go
    void AllowAll() { Allow(1 << 20); }
    // Flushes downstream from the caller's thread (a seek's two halves); end of stream from it
    // (with SetSendEndOfStream(false)).
    HRESULT BeginFlush();
    HRESULT EndFlush();
    HRESULT EndOfStream();
    // A seek as a file source makes it, on the caller's thread: flush downstream, end the thread,
    // start a new one before returning that delivers the frames from `position` on without permits,
    // stamped from the position (a NewSegment first), and returns once it is delivering its first
    // frame; while stopped it only sets where the next run starts. The pin's
    // IMediaSeeking::SetPositions does this.
    HRESULT Seek(REFERENCE_TIME position);
    void SetSendEndOfStream(bool send) { m_sendEndOfStream = send; }
    // Waits until `count` deliveries of the current run have returned.
    bool WaitDelivered(int count, DWORD ms);
    // Waits until the thread of the current run has finished (all frames and end of stream).
    bool WaitDone(DWORD ms);
    int Delivered() const { return m_delivered; }
    std::vector<HRESULT> Results(); // Receive results of the current run
    // The buffer (data pointer) of each delivery of the current run, in order (benchmarks).
    std::vector<const BYTE*> DeliveredBuffers();
    // With the filter stopped: every buffer of the allocator can be had again (none was leaked).
    bool AllBuffersFree();

private:
    friend class ScriptedSourcePin;
    friend class ScriptSeeking;
    static DWORD WINAPI ThreadProc(void* self);
    void Stream();
    HRESULT StartThread();
    void StopThread();

    CCritSec m_lock;
    CCritSec m_resultsLock;
    CMediaType m_mt;
    std::vector<ScriptFrame> m_frames;
    long m_buffers;
    bool m_honourRequest;
    bool m_sendEndOfStream = true;
    ScriptedSourcePin* m_pin;
    HANDLE m_thread = nullptr;
    std::atomic<long> m_allowed{0}; // frames the test let go in this run
    size_t m_firstFrame = 0;          // after a seek: the first frame delivered, stamped from
    REFERENCE_TIME m_position = 0;    // this position
    bool m_seeked = false;
    HANDLE m_delivering;              // set when the thread starts to deliver a frame
    HANDLE m_permitEvent;             // set whenever m_allowed grows
    HANDLE m_stop;
    HANDLE m_done;
    std::atomic<int> m_delivered{0};
    std::vector<HRESULT> m_results;
    std::vector<const BYTE*> m_deliveredBuffers;
};

struct RecordedSample {
    std::vector<BYTE> bytes;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT timeResult = S_OK;
    bool syncPoint = false;
    ULONGLONG arrivalMs = 0; // GetTickCount64 when it arrived
    const BYTE* buffer = nullptr; // the sample's data pointer (which buffer of the allocator)
    int endFlushesBefore = 0;     // EndFlush calls the sink had seen when it arrived
};

class RecordingSinkPin;

// One input pin taking video of any subtype (or of one subtype and size, see Accept). Marks
// itself a renderer: end of stream while running gives EC_COMPLETE; passes IMediaSeeking and
// IMediaPosition to its upstream pin, as renderers do.
class RecordingSink : public CBaseFilter, public IAMFilterMiscFlags {
public:
    RecordingSink();
    ~RecordingSink() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP Stop() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    IPin* Pin();

    // Only this subtype with this width and height (sign included) is accepted.
    void Accept(const GUID& subtype, LONG width, LONG height);
    // Keep a reference to every received sample until the sink is destroyed.
    void HoldSamples(bool hold) { m_hold = hold; }
    // Block every Receive (after recording nothing) until Unblock, a flush or Stop, as a paused
    // renderer does; WaitBlocked waits until a Receive is blocked.
    void BlockReceive(bool block);
    bool WaitBlocked(DWORD ms);
    // Give the buffer that the upstream pin gets next this type (SetMediaType), as a renderer does
    // that changes stride or row order; the allocator's buffers are made at least minBuffer bytes.
    void AttachTypeToNextBuffer(const CMediaType& type, long minBuffer);
    // After AttachTypeToNextBuffer, while streaming but between buffers: the next buffer gets type.
    void AttachTypeAgain(const CMediaType& type);
    // Record times only, not the bytes (benchmarks), or only the first `limit` bytes.
    void RecordBytes(bool record, size_t limit = SIZE_MAX) { m_recordBytes = record ? limit : 0; }

    std::vector<RecordedSample> Samples();
    size_t SampleCount();
    bool WaitSamples(size_t count, DWORD ms);
    bool WaitEndOfStream(DWORD ms);
    int endOfStreams() const { return m_endOfStreams; }
    int beginFlushes() const { return m_beginFlushes; }
    int endFlushes() const { return m_endFlushes; }
    // Receive calls that began while another was still in progress.
    int overlappingReceives() const { return m_overlappingReceives; }
    void ClearRecord();
    bool AllBuffersFree(); // as ScriptedSource::AllBuffersFree, for the allocator of our input

private:
    friend class RecordingSinkPin;
    HRESULT Record(IMediaSample* sample);
    void OnEndOfStream();

    CCritSec m_lock;
    CCritSec m_recordLock;
    RecordingSinkPin* m_pin;
    bool m_hasAccept = false;
    GUID m_acceptSubtype = GUID_NULL;
    LONG m_acceptWidth = 0, m_acceptHeight = 0;
    bool m_hold = false;
    size_t m_recordBytes = SIZE_MAX; // bytes of each sample recorded
    CSeekingPassThrough m_seeking;
    std::atomic<bool> m_block{false};
    HANDLE m_unblock;  // manual reset
    HANDLE m_blocked;  // manual reset: a Receive waits
    IMemAllocator* m_attaching = nullptr;
    std::vector<IMediaSample*> m_held;
    std::vector<RecordedSample> m_samples;
    std::atomic<int> m_endOfStreams{0};
    std::atomic<int> m_beginFlushes{0};
    std::atomic<int> m_endFlushes{0};
    std::atomic<int> m_inReceive{0};
    std::atomic<int> m_overlappingReceives{0};
    bool m_completePending = false;
    HANDLE m_eosEvent;
};

// Two output pins "Out0" and "Out1" of one type, both delivered by one thread: NewSegment on each,
// then frame k on pin `first`, frame k on the other pin, and so on, then end of stream on both. A
// frame with flushBefore is preceded by a flush of both pins (no NewSegment after it).
class TwinSourcePin;
class TwinSource : public CBaseFilter {
public:
    TwinSource(const CMediaType& mt, std::vector<ScriptFrame> frames, int first);
    ~TwinSource() override;
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    IPin* Pin(int n);
    bool WaitDone(DWORD ms) { return WaitForSingleObject(m_done, ms) == WAIT_OBJECT_0; }

private:
    friend class TwinSourcePin;
    static DWORD WINAPI ThreadProc(void* self);
    void Stream();

    CCritSec m_lock;
    CMediaType m_mt;
    std::vector<ScriptFrame> m_frames;
    int m_first;
    TwinSourcePin* m_pins[2];
    HANDLE m_thread = nullptr;
    HANDLE m_done;
    std::atomic<bool> m_stopping{false};
};

// Runs f on a thread of its own and waits ms for it; a call that does not return ends the process
// (a hang must fail fast, not hold the test run).
void MustReturnWithin(DWORD ms, const char* what, void (*f)(void*), void* context);

// Commits the allocator, takes every buffer without waiting, gives them back and decommits.
bool AllocatorBuffersFree(IMemAllocator* allocator);

// A video media type with a VIDEOINFOHEADER.
CMediaType VideoType(const GUID& subtype, LONG width, LONG height, WORD bitCount,
                     REFERENCE_TIME avgTimePerFrame = 400000);

// A filter graph without a reference clock (or with the system clock), with bounded waits.
class TestGraph {
public:
    explicit TestGraph(bool withClock = false);
    ~TestGraph();
    HRESULT Add(IBaseFilter* filter, const wchar_t* name);
    HRESULT Connect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt = nullptr);
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop(); // fails the process (not just the test) if Stop does not return in 10 s
    // Drops every queued graph event (a completion of an earlier run among them).
    void DrainEvents();
    // EC_COMPLETE within ms: S_OK; E_ABORT on timeout.
    HRESULT WaitForCompletion(DWORD ms);
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
};

} // namespace duotest
