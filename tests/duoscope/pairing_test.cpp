// The wait of a leading frame for its pair in modes 0 and 1: a late or stalling following input
// delays the output by at most the bound, everything a waiting leader waits for wakes it at once,
// and the graphs that used to hang (a mode change, a type carried by a sample, a flush of one
// input, no input at all) finish within seconds.
#include "tests/duoscope/duoscope_fixture.h"

#include <algorithm>

namespace duotest {
namespace {

class DuoscopePairing : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

// The following input's frame that output k (answering leading frame k) was made from: -1 for
// the zero picture, -2 for none up to frame k.
int FollowingFrameOf(const RecordedSample& out, const Clip* clips, int lead, size_t k)
{
    const std::vector<BYTE> zero(FrameBytes(clips[0].type), 0);
    const std::vector<BYTE>& leading = clips[lead].frames[k].bytes;
    for (int j = -1; j <= int(k) && j < int(clips[1 - lead].frames.size()); ++j) {
        const std::vector<BYTE>& following = j < 0 ? zero : clips[1 - lead].frames[size_t(j)].bytes;
        if (out.bytes == (lead == 0 ? Difference(leading, following) : Difference(following, leading)))
            return j;
    }
    return -2;
}

struct LateCase {
    const char* name;
    int sync;
    int released; // following frames let go at once; the rest after the pause
    DWORD pauseMs;
};

// The following input starts late, or stalls mid-stream: each leading frame waits at most two of
// its durations (here 100 ms), then is compared with the frame held so far, so the output goes on
// during the stall; once the follower delivers again, frame k is compared with frame k again.
// Every output carries the leading frame's times.
TEST_F(DuoscopePairing, LateOrStallingFollowerDelaysTheOutputWithinTheBound)
{
    const LateCase cases[] = {
        {"input 1 starts 500 ms late", 0, 0, 500},
        {"input 0 starts 500 ms late", 1, 0, 500},
        {"input 1 stalls 1 s after 8 frames", 0, 8, 1000},
        {"input 0 stalls 1 s after 8 frames", 1, 8, 1000},
    };
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int lead = c.sync, follow = 1 - c.sync;
        Clip clips[2];
        clips[lead] = Rgb32Clip(40, 40, 10);
        clips[follow] = Rgb32Clip(40, 40, 90);
        DuoGraph g;
        g.Build(clips[0], clips[1], c.sync);
        ASSERT_EQ(g.graph.Run(), S_OK);
        if (c.released)
            g.src[follow]->Allow(c.released);
        g.src[lead]->AllowAll();
        const ULONGLONG pauseStart = GetTickCount64();
        Sleep(c.pauseMs);
        const size_t duringPause = g.sink->SampleCount();
        g.src[follow]->AllowAll();
        EXPECT_EQ(g.graph.WaitForCompletion(10000), S_OK);
        ASSERT_EQ(g.graph.Stop(), S_OK);

        const auto out = g.sink->Samples();
        ASSERT_EQ(out.size(), clips[lead].frames.size());
        EXPECT_GE(duringPause, size_t(c.released) + 2) << "the output goes on while the follower is missing";
        int exact = 0, older = 0;
        ULONGLONG longestGap = 0;
        for (size_t k = 0; k < out.size(); ++k) {
            EXPECT_EQ(out[k].start, clips[lead].frames[k].start) << "output " << k;
            EXPECT_EQ(out[k].stop, clips[lead].frames[k].stop) << "output " << k;
            const int paired = FollowingFrameOf(out[k], clips, lead, k);
            EXPECT_NE(paired, -2) << "output " << k << " pairs frame " << k << " with no earlier or equal frame";
            if (k < size_t(c.released) || k + 5 >= out.size()) {
                EXPECT_EQ(paired, int(k)) << "output " << k;
            }
            exact += paired == int(k);
            older += paired != int(k);
            if (k > 0 && out[k - 1].arrivalMs >= pauseStart)
                longestGap = std::max(longestGap, out[k].arrivalMs - out[k - 1].arrivalMs);
        }
        EXPECT_LT(longestGap, 600u) << "a leading frame waited far beyond its bound";
        EXPECT_GE(older, 2) << "frames were compared while the follower was missing";
        EXPECT_GE(exact, 10) << "after the pause frames pair exactly again";
    }
}

// Long frames (2 s, so the bound is 4 s): a leading frame waiting for its pair.
struct WakeCase {
    const char* name;
    void (*cause)(DuoGraph& g);
    int flushEnds;        // input whose flush ends after the check, -1 for none
    HRESULT leaderResult; // of the waiting leading frame's Receive
    size_t outputs;       // then in the sink
};

void FollowerSample(DuoGraph& g) { g.src[1]->Allow(1); }
void FollowerEnd(DuoGraph& g) { g.src[1]->EndOfStream(); }
void LeaderFlush(DuoGraph& g) { g.src[0]->BeginFlush(); }
void FollowerRestart(DuoGraph& g)
{
    g.src[1]->BeginFlush();
    g.src[1]->EndFlush();
    g.src[1]->Allow(1);
}
void ModeChange(DuoGraph& g) { g.SetSync(-1); }

// Everything a waiting leader waits for wakes it at once: the follower's sample (also its first
// after a flush: a flush of the follower does not end the wait), its end of stream, a flush of the
// leading input, a change of mode, and Stop.
TEST_F(DuoscopePairing, WaitingLeaderWakesAtOnce)
{
    const WakeCase cases[] = {
        {"the follower's next frame", FollowerSample, -1, S_OK, 2},
        {"the follower's end of stream", FollowerEnd, -1, S_OK, 2},
        {"a flush of the leading input", LeaderFlush, 0, S_FALSE, 1},
        {"the follower's first frame after its flush", FollowerRestart, -1, S_OK, 2},
        {"a change to mixed mode", ModeChange, -1, S_OK, 2},
        {"Stop", nullptr, -1, S_OK, 1},
    };
    for (const WakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Clip c0 = Rgb32Clip(2, 2000, 10), c1 = Rgb32Clip(2, 2000, 90);
        DuoGraph g;
        g.Build(c0, c1, 0);
        g.src[1]->SetSendEndOfStream(false);
        ASSERT_EQ(g.graph.Run(), S_OK);
        g.src[1]->Allow(1);
        ASSERT_TRUE(g.src[1]->WaitDelivered(1, 5000));
        g.src[0]->Allow(2);
        ASSERT_TRUE(g.sink->WaitSamples(1, 5000));
        Sleep(200);
        ASSERT_EQ(g.src[0]->Delivered(), 1) << "the second leading frame waits";
        const ULONGLONG start = GetTickCount64();
        if (c.cause) {
            c.cause(g);
            EXPECT_TRUE(g.src[0]->WaitDelivered(2, 1500));
        } else {
            EXPECT_EQ(g.graph.Stop(), S_OK);
        }
        EXPECT_LT(GetTickCount64() - start, 1500u);
        if (c.flushEnds >= 0)
            g.src[c.flushEnds]->EndFlush();
        ASSERT_EQ(g.graph.Stop(), S_OK);
        const std::vector<HRESULT> results = g.src[0]->Results();
        if (c.cause) {
            ASSERT_EQ(results.size(), 2u);
            EXPECT_EQ(results[1], c.leaderResult);
        }
        EXPECT_EQ(g.sink->SampleCount(), c.outputs);
    }
}

// A splitter that delivers both streams on one thread, the leading one first: the leader never
// waits (it would wait for itself), so frames of 2 s each pass at once, also after the splitter
// flushed both streams (a flush keeps what the filter learnt of the threads).
TEST_F(DuoscopePairing, NoWaitWhenOneThreadDeliversBothInputs)
{
    for (int sync : {0, 1}) {
        SCOPED_TRACE(sync);
        Clip clip = Rgb32Clip(4, 2000, 10);
        clip.frames[2].flushBefore = true;
        DuoGraph g;
        auto* twin = new TwinSource(clip.type, clip.frames, sync);
        static_cast<IBaseFilter*>(twin)->AddRef();
        ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
        ASSERT_EQ(g.graph.Add(twin, L"twin"), S_OK);
        ASSERT_EQ(g.graph.Connect(twin->Pin(0), g.DuoPin(L"Input 0"), &clip.type), S_OK);
        ASSERT_EQ(g.graph.Connect(twin->Pin(1), g.DuoPin(L"Input 1"), &clip.type), S_OK);
        ASSERT_EQ(g.ConnectOutput(), S_OK);
        g.SetSync(sync);
        const ULONGLONG start = GetTickCount64();
        ASSERT_EQ(g.graph.Run(), S_OK);
        EXPECT_EQ(g.graph.WaitForCompletion(5000), S_OK);
        EXPECT_LT(GetTickCount64() - start, 2000u);
        ASSERT_EQ(g.graph.Stop(), S_OK);
        // Each leading frame comes first, so it meets the other input's previous frame, or the
        // zero picture at the start and after the flush.
        const auto out = g.sink->Samples();
        ASSERT_EQ(out.size(), 4u);
        const std::vector<BYTE> zero(clip.frames[0].bytes.size(), 0);
        const std::vector<BYTE>* partner[] = {&zero, &clip.frames[0].bytes, &zero, &clip.frames[2].bytes};
        for (size_t k = 0; k < out.size(); ++k) {
            const std::vector<BYTE>& leading = clip.frames[k].bytes;
            EXPECT_EQ(out[k].bytes, sync == 0 ? Difference(leading, *partner[k]) : Difference(*partner[k], leading))
                << "output " << k;
        }
        g.graph.graph->RemoveFilter(twin);
        static_cast<IBaseFilter*>(twin)->Release();
    }
}

// Synchronisation 0 to 1 while running, with three upstream buffers per input: input 1's frames
// queued under mode 0 go back to its upstream (they produce no output), so whether or not input 0
// has ended, input 1 delivers all its frames and the graph completes.
TEST_F(DuoscopePairing, ModeChangeWhileRunningReleasesTheNewLeadersQueue)
{
    for (bool input0EndsFirst : {true, false}) {
        SCOPED_TRACE(input0EndsFirst ? "input 0 ends before input 1 goes on" : "input 0 goes on");
        const Clip c0 = Rgb32Clip(4, 40, 10), c1 = Rgb32Clip(10, 40, 90);
        DuoGraph g;
        g.Build(c0, c1, 0, 3, 3, false);
        ASSERT_EQ(g.graph.Run(), S_OK);
        g.src[1]->AllowAll(); // queued: all three buffers of input 1 are held
        ASSERT_TRUE(g.src[1]->WaitDelivered(3, 5000));
        Sleep(50);
        EXPECT_EQ(g.src[1]->Delivered(), 3);
        g.SetSync(1);
        g.src[0]->AllowAll();
        if (input0EndsFirst) {
            ASSERT_TRUE(g.src[0]->WaitDone(5000));
        }
        EXPECT_EQ(g.graph.WaitForCompletion(5000), S_OK);
        EXPECT_TRUE(g.src[1]->WaitDone(5000));
        EXPECT_EQ(g.src[1]->Delivered(), 10);
        ASSERT_EQ(g.graph.Stop(), S_OK);
        // Input 1 leads: one output per input-1 frame after the three released ones.
        const auto out = g.sink->Samples();
        ASSERT_EQ(out.size(), 7u);
        for (size_t k = 0; k < out.size(); ++k)
            EXPECT_EQ(out[k].start, c1.frames[k + 3].start) << "output " << k;
    }
}

struct PauseCall {
    IBaseFilter* filter;
    HRESULT hr;
};

// Input 0's thread sits in the blocked sink with the receive lock; input 1 then sends a sample
// that carries a media type. Its thread waits for the receive lock alone, so the application's
// Pause on the filter returns at once.
TEST_F(DuoscopePairing, TypeCarriedBySampleDoesNotBlockPause)
{
    Clip c0 = Rgb32Clip(3, 40, 10), c1 = Rgb32Clip(3, 40, 90);
    c1.frames[1].changeType = true;
    c1.frames[1].type = VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32, 20 * kMs);
    DuoGraph g;
    g.Build(c0, c1, -1);
    ASSERT_EQ(g.graph.Run(), S_OK);
    g.src[1]->Allow(1);
    ASSERT_TRUE(g.src[1]->WaitDelivered(1, 5000));
    g.sink->BlockReceive(true);
    g.src[0]->Allow(1); // mixed: output 0 (frame 0 - frame 0) blocks in the sink
    ASSERT_TRUE(g.sink->WaitBlocked(5000));
    g.src[1]->Allow(1); // the typed sample: waits for the receive lock
    Sleep(200);
    EXPECT_EQ(g.src[1]->Delivered(), 1);
    PauseCall call{g.duo, E_FAIL};
    MustReturnWithin(2000, "Pause", [](void* p) {
        auto* c = static_cast<PauseCall*>(p);
        c->hr = c->filter->Pause();
    }, &call);
    EXPECT_EQ(call.hr, S_OK);
    g.sink->BlockReceive(false);
    EXPECT_TRUE(g.src[1]->WaitDelivered(2, 5000));
    EXPECT_EQ(g.src[1]->Results(), (std::vector<HRESULT>{S_OK, S_OK})) << "the type was taken over";
    ASSERT_EQ(g.graph.Stop(), S_OK);
    EXPECT_EQ(g.sink->SampleCount(), 2u);
}

// Input 0's thread is blocked in the sink (a paused renderer); its upstream alone seeks. The flush
// reaches the sink at once and the thread returns; the flush's end follows.
TEST_F(DuoscopePairing, FlushOfOneInputReleasesItsThreadDownstream)
{
    for (int flushed : {0, 1}) {
        SCOPED_TRACE(flushed);
        const Clip c0 = Rgb32Clip(3, 40, 10), c1 = Rgb32Clip(3, 40, 90);
        DuoGraph g;
        g.Build(c0, c1, flushed); // the flushed input leads: its thread is the one downstream
        ASSERT_EQ(g.graph.Run(), S_OK);
        g.sink->BlockReceive(true);
        g.src[1 - flushed]->Allow(1);
        ASSERT_TRUE(g.src[1 - flushed]->WaitDelivered(1, 5000));
        g.src[flushed]->Allow(1);
        ASSERT_TRUE(g.sink->WaitBlocked(5000));
        MustReturnWithin(2000, "BeginFlush of one input", [](void* p) {
            static_cast<ScriptedSource*>(p)->BeginFlush();
        }, g.src[flushed]);
        EXPECT_TRUE(g.src[flushed]->WaitDelivered(1, 2000));
        EXPECT_EQ(g.sink->beginFlushes(), 1);
        g.src[flushed]->EndFlush();
        EXPECT_EQ(g.sink->endFlushes(), 1);
        g.sink->BlockReceive(false);
        ASSERT_EQ(g.graph.Stop(), S_OK);
    }
}

// A seek while both upstreams stream: each restarts inside its own SetPositions, delivering
// before the other input has flushed. Through the graph (which asks the sink, which asks the
// filter's output pin, which asks the leading upstream first) and in the reverse order, every
// output after the seek is frame k of input 0 against frame k of input 1, none is lost, and none
// pairs a frame from before the seek with one after it.
TEST_F(DuoscopePairing, SeekPairsFrameKWithFrameKWhicheverUpstreamRestartsFirst)
{
    for (int sync : {0, 1}) {
        for (bool leaderFirst : {true, false}) {
            SCOPED_TRACE(std::string(leaderFirst ? "leading upstream restarts first" : "following upstream restarts first") +
                         ", synchronisation " + std::to_string(sync));
            const int lead = sync, follow = 1 - sync;
            const Clip clips[2] = {Rgb32Clip(40, 40, 10), Rgb32Clip(40, 40, 90)};
            DuoGraph g;
            g.Build(clips[0], clips[1], sync);
            ASSERT_EQ(g.graph.Run(), S_OK);
            g.src[follow]->Allow(8);
            ASSERT_TRUE(g.src[follow]->WaitDelivered(8, 5000));
            g.src[lead]->Allow(5); // the follower's held frame is frame 4, frames 5 to 7 queued
            ASSERT_TRUE(g.sink->WaitSamples(5, 5000));
            LONGLONG to = 20 * 40 * kMs; // frame 20, stamped 0 from then on
            if (leaderFirst) {
                IMediaSeeking* seeking = nullptr;
                ASSERT_EQ(g.graph.graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
                EXPECT_EQ(seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
                seeking->Release();
            } else {
                ASSERT_EQ(g.src[follow]->Seek(to), S_OK);
                ASSERT_EQ(g.src[lead]->Seek(to), S_OK);
            }
            EXPECT_EQ(g.graph.WaitForCompletion(10000), S_OK);
            ASSERT_EQ(g.graph.Stop(), S_OK);
            const auto out = g.sink->Samples();
            ASSERT_EQ(out.size(), 25u);
            for (size_t n = 0; n < out.size(); ++n) {
                const size_t k = n < 5 ? n : size_t(20 + out[n].start / (40 * kMs));
                ASSERT_LT(k, clips[0].frames.size()) << "output " << n;
                EXPECT_EQ(out[n].bytes, Difference(clips[0].frames[k].bytes, clips[1].frames[k].bytes))
                    << "output " << n << " (frame " << k << ")";
                if (n >= 5) {
                    EXPECT_EQ(out[n].start, REFERENCE_TIME(n - 5) * 40 * kMs) << "output " << n;
                }
            }
        }
    }
}

// The output connected, no input: Run tells downstream at once that nothing will come.
TEST_F(DuoscopePairing, RunWithoutInputsCompletes)
{
    const Clip c0 = Rgb32Clip(1, 40, 10);
    DuoGraph g;
    ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
    ASSERT_EQ(g.AddSource(0, c0), S_OK);
    ASSERT_EQ(g.ConnectOutput(&c0.type), S_OK);
    g.RemoveSource(0);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(g.graph.Run(), S_OK);
        EXPECT_EQ(g.graph.WaitForCompletion(3000), S_OK);
        EXPECT_EQ(g.sink->endOfStreams(), run);
        ASSERT_EQ(g.graph.Stop(), S_OK);
    }
}

} // namespace
} // namespace duotest
