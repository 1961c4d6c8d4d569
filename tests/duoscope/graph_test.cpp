// The compare filter streaming in a real filter graph: frame pairing in every mode, pass-through,
// merged stream events, ends of stream of different lengths, stop with blocked upstream threads,
// untimed and short samples. Delivery order is scripted, so every pairing is exact.
#include "tests/duoscope/duoscope_fixture.h"

#include "compare/microsecond_clock.h"

#include <atomic>

namespace duotest {
namespace {

class DuoscopeGraph : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

// Checks output k against input 0 frame first[k] minus input 1 frame second[k] (-1: the all-zero
// picture held before any frame was taken).
void ExpectOutputs(const std::vector<RecordedSample>& out, const Clip& c0, const Clip& c1,
                   const std::vector<int>& first, const std::vector<int>& second)
{
    ASSERT_EQ(out.size(), first.size());
    const std::vector<BYTE> zero(FrameBytes(c0.type), 0);
    for (size_t k = 0; k < out.size(); ++k) {
        const auto& a = first[k] < 0 ? zero : c0.frames[size_t(first[k])].bytes;
        const auto& b = second[k] < 0 ? zero : c1.frames[size_t(second[k])].bytes;
        EXPECT_EQ(out[k].bytes, Difference(a, b)) << "output " << k;
        EXPECT_TRUE(out[k].syncPoint) << "output " << k;
    }
}

struct MatchCase {
    const char* name;
    int leadFrames, leadMs;
    int followFrames, followMs;
    bool followQueued;           // the following input delivers all its frames first
    bool identical;              // both inputs carry the same pictures
    std::vector<int> followUsed; // following frame paired with each leading frame; -1: none yet
};

// Synchronisation 0 and 1: the leading input's frames each produce one output, matched with the
// queued frame of the other input that covers the leading frame's start.
TEST_F(DuoscopeGraph, LeadingInputFramesAreMatchedByTime)
{
    const MatchCase cases[] = {
        {"25 against 50 fps", 4, 40, 8, 20, true, false, {0, 2, 4, 6}},
        {"25 against 12.5 fps", 4, 40, 2, 80, true, false, {0, 0, 1, 1}},
        {"nothing queued yet", 3, 40, 3, 40, false, false, {-1, -1, -1}},
        {"identical clips", 4, 40, 4, 40, true, true, {0, 1, 2, 3}},
    };
    for (int sync = 0; sync <= 1; ++sync) {
        for (const MatchCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sync ? ", input 1 leads" : ", input 0 leads"));
            const int lead = sync, follow = 1 - sync;
            Clip clips[2];
            clips[lead] = Rgb32Clip(c.leadFrames, c.leadMs, 10);
            clips[follow] = Rgb32Clip(c.followFrames, c.followMs, c.identical ? 10 : 50);
            DuoGraph g;
            g.Build(clips[0], clips[1], sync);
            ASSERT_EQ(g.graph.Run(), S_OK);
            if (c.followQueued) {
                g.src[follow]->AllowAll();
                ASSERT_TRUE(g.src[follow]->WaitDone(5000));
            }
            g.src[lead]->AllowAll();
            ASSERT_TRUE(g.sink->WaitSamples(size_t(c.leadFrames), 5000));
            if (c.followQueued) {
                EXPECT_EQ(g.graph.WaitForCompletion(5000), S_OK);
            }
            ASSERT_EQ(g.graph.Stop(), S_OK);

            const auto out = g.sink->Samples();
            std::vector<int> leading;
            for (int k = 0; k < c.leadFrames; ++k)
                leading.push_back(k);
            if (sync == 0)
                ExpectOutputs(out, clips[0], clips[1], leading, c.followUsed);
            else
                ExpectOutputs(out, clips[0], clips[1], c.followUsed, leading);
            for (size_t k = 0; k < out.size(); ++k) {
                // Output times are those of the leading frame it answers.
                const ScriptFrame& stamp = clips[lead].frames[k];
                EXPECT_EQ(out[k].timeResult, S_OK);
                EXPECT_EQ(out[k].start, stamp.start) << "output " << k;
                EXPECT_EQ(out[k].stop, stamp.stop) << "output " << k;
            }
            if (c.identical) {
                for (const RecordedSample& s : out)
                    EXPECT_TRUE(AllBytes(s.bytes, 128));
            }
            EXPECT_EQ(g.sink->endOfStreams(), c.followQueued ? 1 : 0);
        }
    }
}

std::atomic<std::uint64_t> g_now{0};
std::uint64_t FakeClock() { return g_now; }

class FakeClockScope {
public:
    explicit FakeClockScope(std::uint64_t start)
    {
        g_now = start;
        nz::SetMicrosecondClockSource(FakeClock);
    }
    ~FakeClockScope() { nz::SetMicrosecondClockSource(nullptr); }
};

// Lets one more frame of input `index` go and waits until the filter has handled it.
void Step(DuoGraph& g, int index, int* delivered)
{
    g.src[index]->Allow(1);
    ASSERT_TRUE(g.src[index]->WaitDelivered(++delivered[index], 5000));
}

// Synchronisation 2 with untimed frames: every frame of either input may produce an output from
// the latest frame of each, but at most one per frame duration (40 ms) of the wall clock, none
// before the first duration after Run (or, while paused, after Pause); a filter that fell behind
// catches up one frame per arrival.
TEST_F(DuoscopeGraph, MixedModeUntimedIsPacedByTheWallClock)
{
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "paused");
        FakeClockScope clock(1000000);
        Clip c0 = Rgb32Clip(6, 40, 10), c1 = Rgb32Clip(6, 40, 50);
        for (Clip* c : {&c0, &c1})
            for (ScriptFrame& f : c->frames)
                f.timed = false;
        DuoGraph g;
        g.Build(c0, c1, 2);
        ASSERT_EQ(running ? g.graph.Run() : g.graph.Pause(), S_OK); // due: 1 000 000 + 40 000
        int delivered[2] = {0, 0};
        Step(g, 0, delivered);
        EXPECT_EQ(g.sink->SampleCount(), 0u);
        g_now = 1040000;
        Step(g, 1, delivered);
        EXPECT_EQ(g.sink->SampleCount(), 0u) << "exactly one duration after the start is not yet past it";
        g_now = 1040001;
        Step(g, 0, delivered); // out: 0[1] - 1[0]; next due 1 080 000
        Step(g, 1, delivered);
        EXPECT_EQ(g.sink->SampleCount(), 1u);
        g_now = 1200000; // behind by three durations
        Step(g, 0, delivered); // out: 0[2] - 1[1]
        Step(g, 1, delivered); // out: 0[2] - 1[2]
        Step(g, 0, delivered); // out: 0[3] - 1[2]
        Step(g, 1, delivered); // caught up: none
        ASSERT_EQ(g.graph.Stop(), S_OK);
        const auto out = g.sink->Samples();
        ExpectOutputs(out, c0, c1, {1, 2, 2, 3}, {0, 1, 2, 2});
        for (const RecordedSample& o : out)
            EXPECT_NE(o.timeResult, S_OK) << "an output is untimed as its trigger";
    }
}

// Synchronisation 2 with timed frames, the wall clock frozen: an output is due when its trigger
// starts at least one frame duration of input 0 after the last output's start (input 1 is stamped
// 5 ms after input 0, so its frames come due first), the first of the run always; at the end of
// the last input the latest pair is output, stamped with the frame that made it.
TEST_F(DuoscopeGraph, MixedModeTimedIsPacedByTheFramesOwnTimes)
{
    FakeClockScope clock(1000000);
    Clip c0 = Rgb32Clip(4, 40, 10), c1 = Rgb32Clip(3, 40, 50);
    for (ScriptFrame& f : c1.frames) {
        f.start += 5 * kMs;
        f.stop += 5 * kMs;
    }
    DuoGraph g;
    g.Build(c0, c1, 2);
    ASSERT_EQ(g.graph.Run(), S_OK);
    int delivered[2] = {0, 0};
    for (int k = 0; k < 3; ++k) {
        Step(g, 0, delivered); // 40 k: 35 ms after the last output
        Step(g, 1, delivered); // 40 k + 5: due
    }
    EXPECT_EQ(g.sink->SampleCount(), 3u);
    Step(g, 0, delivered); // 0[3] at 120: not due, but the latest pair at the end
    EXPECT_EQ(g.graph.WaitForCompletion(5000), S_OK);
    ASSERT_EQ(g.graph.Stop(), S_OK);
    const auto out = g.sink->Samples();
    ExpectOutputs(out, c0, c1, {0, 1, 2, 3}, {0, 1, 2, 2});
    const ScriptFrame* stampedBy[] = {&c1.frames[0], &c1.frames[1], &c1.frames[2], &c0.frames[3]};
    for (size_t k = 0; k < out.size() && k < 4; ++k) {
        EXPECT_EQ(out[k].start, stampedBy[k]->start) << "output " << k;
        EXPECT_EQ(out[k].stop, stampedBy[k]->stop) << "output " << k;
    }
}

// A mode change while streaming compares only frames the inputs sent: the first output after
// 0 -> 1 or 0 -> -1 pairs input 0's next frame with input 1's, never a picture input 0 did not
// send (the held frame of the former leader is empty).
TEST_F(DuoscopeGraph, ModeChangeComparesOnlyFramesTheInputsSent)
{
    for (int to : {1, -1}) {
        SCOPED_TRACE(to);
        const Clip c0 = Rgb32Clip(3, 40, 10), c1 = Rgb32Clip(3, 40, 50);
        DuoGraph g;
        g.Build(c0, c1, 0);
        ASSERT_EQ(g.graph.Run(), S_OK);
        int delivered[2] = {0, 0};
        Step(g, 1, delivered);
        Step(g, 0, delivered); // out: 0[0] - 1[0]
        g.SetSync(to);
        g.src[1]->Allow(1); // leads and waits (1), or is held (-1)
        Sleep(50);
        EXPECT_EQ(g.sink->SampleCount(), 1u);
        Step(g, 0, delivered);
        ASSERT_TRUE(g.src[1]->WaitDelivered(2, 5000));
        ASSERT_TRUE(g.sink->WaitSamples(2, 5000));
        ASSERT_EQ(g.graph.Stop(), S_OK);
        ExpectOutputs(g.sink->Samples(), c0, c1, {0, 1}, {0, 1});
    }
}

// Synchronisation -1: mixed without a rate limit, one output per arriving frame once both inputs
// have sent one (never against the zero picture), even with a frozen clock.
TEST_F(DuoscopeGraph, MixedModeWithoutLimitComparesLatestFrames)
{
    FakeClockScope clock(5000000); // frozen: a rate limit would hold every frame back
    const Clip c0 = Rgb32Clip(3, 40, 10), c1 = Rgb32Clip(3, 40, 50);
    DuoGraph g;
    g.Build(c0, c1, -1);
    ASSERT_EQ(g.graph.Run(), S_OK);
    int delivered[2] = {0, 0};
    for (int k = 0; k < 3; ++k) {
        Step(g, 0, delivered);
        Step(g, 1, delivered);
    }
    EXPECT_EQ(g.graph.WaitForCompletion(5000), S_OK);
    ASSERT_EQ(g.graph.Stop(), S_OK);
    ExpectOutputs(g.sink->Samples(), c0, c1, {0, 1, 1, 2, 2}, {0, 0, 1, 1, 2});
}

// Connects two sources of 8 buffers in mixed mode, lets both run free, waits for the end, stops.
void RunFreeInMixedMode(DuoGraph& g, const Clip& c0, const Clip& c1)
{
    g.Build(c0, c1, -1, 8, 8);
    ASSERT_EQ(g.graph.Run(), S_OK);
    g.src[0]->AllowAll();
    g.src[1]->AllowAll();
    ASSERT_EQ(g.graph.WaitForCompletion(10000), S_OK);
    ASSERT_EQ(g.graph.Stop(), S_OK);
}

// Mixed mode with both upstreams running free on their own threads, which then compare at the same
// time: the outputs still reach the sink one at a time, each input's in its frame order, and each
// is its trigger's frame against the other input's latest frame before it in the sink's order
// (the first: against the latest frame the other input had sent by then).
// Input 1 is stamped 1 unit after input 0, so an output's stamp tells its trigger.
TEST_F(DuoscopeGraph, FreeRunningMixedModeDeliversEveryOutputInOrder)
{
    FakeClockScope clock(5000000);
    const int frames = 150;
    const Clip c0 = MakeClip(MEDIASUBTYPE_RGB32, 160, 120, 32, frames, 40, 10);
    Clip c1 = MakeClip(MEDIASUBTYPE_RGB32, 160, 120, 32, frames, 40, 50);
    for (ScriptFrame& f : c1.frames) {
        f.start += 1;
        f.stop += 1;
    }
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        DuoGraph g;
        ASSERT_NO_FATAL_FAILURE(RunFreeInMixedMode(g, c0, c1));
        const std::vector<RecordedSample> out = g.sink->Samples();
        ASSERT_FALSE(out.empty());
        std::vector<int> first, second;
        int latest[2] = {-1, -1};
        {
            // The first output: frame 0 of its trigger against the other input's latest frame, the
            // frames before it made none (the trigger's input had sent nothing yet).
            const int trigger = int(out[0].start % 2);
            ASSERT_EQ(out[0].start / (40 * kMs), 0);
            latest[trigger] = 0;
            for (int m = 0; m < frames && latest[1 - trigger] < 0; ++m) {
                const auto& a = trigger == 0 ? c0.frames[0].bytes : c0.frames[size_t(m)].bytes;
                const auto& b = trigger == 0 ? c1.frames[size_t(m)].bytes : c1.frames[0].bytes;
                if (out[0].bytes == Difference(a, b))
                    latest[1 - trigger] = m;
            }
            ASSERT_GE(latest[1 - trigger], 0) << "the first output pairs no frame of each";
            first.push_back(latest[0]);
            second.push_back(latest[1]);
        }
        for (size_t n = 1; n < out.size(); ++n) {
            const int trigger = int(out[n].start % 2);
            const int k = int(out[n].start / (40 * kMs));
            ASSERT_EQ(latest[trigger] + 1, k) << "input " << trigger << " out of order";
            latest[trigger] = k;
            first.push_back(latest[0]);
            second.push_back(latest[1]);
        }
        EXPECT_EQ(latest[0], frames - 1);
        EXPECT_EQ(latest[1], frames - 1);
        ExpectOutputs(out, c0, c1, first, second);
        EXPECT_EQ(0, g.sink->overlappingReceives());
        EXPECT_TRUE(g.src[0]->AllBuffersFree());
        EXPECT_TRUE(g.src[1]->AllBuffersFree());
        EXPECT_TRUE(g.sink->AllBuffersFree());
    }
}

// The same while input 1 flushes (a restart of its own) before every 5th frame: a flush leaves no
// held frame of either input, so no output after the flush shows a frame from before it, and an
// output still being compared across the flush is dropped, never delivered after it (pictures of
// 640 x 480, so that compares outlast a flush; only the first bytes are recorded: byte 0 of input
// 0's frame k and byte 1 of input 1's are 64 + k, so output bytes 0 and 1 name the pair).
TEST_F(DuoscopeGraph, FreeRunningMixedModeDeliversNothingStaleAfterAFlush)
{
    FakeClockScope clock(5000000);
    const int frames = 60;
    Clip c0 = MakeClip(MEDIASUBTYPE_RGB32, 640, 480, 32, frames, 40, 10);
    Clip c1 = MakeClip(MEDIASUBTYPE_RGB32, 640, 480, 32, frames, 40, 50);
    for (int k = 0; k < frames; ++k) {
        ScriptFrame& f0 = c0.frames[size_t(k)];
        ScriptFrame& f1 = c1.frames[size_t(k)];
        f0.bytes[0] = BYTE(64 + k);
        f0.bytes[1] = 128;
        f1.bytes[0] = 128;
        f1.bytes[1] = BYTE(64 + k);
        f1.start += 1;
        f1.stop += 1;
        f1.flushBefore = k > 0 && k % 5 == 0;
    }
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        DuoGraph g;
        g.sink->RecordBytes(true, 2);
        ASSERT_NO_FATAL_FAILURE(RunFreeInMixedMode(g, c0, c1));
        EXPECT_EQ(g.sink->endFlushes(), (frames - 1) / 5);
        int latest[2] = {-1, -1};
        for (const RecordedSample& o : g.sink->Samples()) {
            ASSERT_EQ(o.bytes.size(), 2u);
            const int pair[2] = {int(o.bytes[0]) - 64, 192 - int(o.bytes[1])};
            const int trigger = int(o.start % 2);
            EXPECT_EQ(pair[trigger], int(o.start / (40 * kMs))) << "an output shows its trigger's frame";
            for (int i : {0, 1}) {
                EXPECT_GE(pair[i], latest[i]) << "input " << i << " went back";
                latest[i] = pair[i];
            }
            // Input 1's frames of the time since the last flush, 5 f to 5 f + 4.
            EXPECT_EQ(pair[1] / 5, o.endFlushesBefore) << "input 1's frame " << pair[1] << " after flush "
                                                       << o.endFlushesBefore;
        }
        EXPECT_TRUE(g.src[0]->AllBuffersFree());
        EXPECT_TRUE(g.src[1]->AllBuffersFree());
        EXPECT_TRUE(g.sink->AllBuffersFree());
    }
}

// With input 1 disconnected, input 0's samples reach the sink unchanged, and so does its end of
// stream; with the output unconnected every sample is refused with S_FALSE.
TEST_F(DuoscopeGraph, PassThroughAndUnconnectedOutput)
{
    const Clip c0 = Rgb32Clip(3, 40, 10), c1 = Rgb32Clip(3, 40, 50);
    {
        DuoGraph g;
        g.Build(c0, c1, 0);
        ASSERT_EQ(g.graph.graph->Disconnect(g.src[1]->Pin()), S_OK);
        ASSERT_EQ(g.graph.graph->Disconnect(g.DuoPin(L"Input 1")), S_OK);
        ASSERT_EQ(g.graph.Run(), S_OK);
        g.src[0]->AllowAll();
        EXPECT_EQ(g.graph.WaitForCompletion(5000), S_OK);
        ASSERT_EQ(g.graph.Stop(), S_OK);
        const auto out = g.sink->Samples();
        ASSERT_EQ(out.size(), 3u);
        for (size_t k = 0; k < out.size(); ++k) {
            EXPECT_EQ(out[k].bytes, c0.frames[k].bytes);
            EXPECT_EQ(out[k].start, c0.frames[k].start);
            EXPECT_EQ(out[k].stop, c0.frames[k].stop);
        }
    }
    {
        DuoGraph g;
        ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
        ASSERT_EQ(g.AddSource(0, c0), S_OK);
        ASSERT_EQ(g.AddSource(1, c1), S_OK);
        EXPECT_EQ(g.duo->Pause(), S_FALSE);
        ASSERT_EQ(g.duo->Stop(), S_OK);
        ASSERT_TRUE(SUCCEEDED(g.graph.Run()));
        g.src[0]->AllowAll();
        g.src[1]->AllowAll();
        ASSERT_TRUE(g.src[0]->WaitDone(5000));
        ASSERT_TRUE(g.src[1]->WaitDone(5000));
        EXPECT_EQ(g.src[0]->Results(), std::vector<HRESULT>{S_FALSE});
        EXPECT_EQ(g.src[1]->Results(), std::vector<HRESULT>{S_FALSE});
    }
}

struct FlushCase {
    const char* name;
    std::vector<int> order; // input i begins its flush; ~i (negative) ends it
    int downstreamPairs;
};

// A flush goes downstream with the first input that begins flushing and ends after the last one
// ended: overlapping flushes of both inputs are one downstream flush, flushes one after the other
// two, a flush of one input alone one. End of stream follows once both inputs ended, and a stop
// and a new run re-arm all of it.
TEST_F(DuoscopeGraph, FlushesGoDownstreamFromTheFirstToTheLastInput)
{
    const FlushCase cases[] = {
        {"overlapping", {0, 1, ~0, ~1}, 1},
        {"nested", {1, 0, ~0, ~1}, 1},
        {"one after the other", {0, ~0, 1, ~1}, 2},
        {"input 1 alone", {1, ~1}, 1},
    };
    for (int sync : {0, 2}) {
        for (const FlushCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", synchronisation " + std::to_string(sync));
            const Clip c0 = Rgb32Clip(6, 40, 10), c1 = Rgb32Clip(6, 40, 50);
            DuoGraph g;
            g.Build(c0, c1, sync);
            for (int run = 1; run <= 2; ++run) {
                SCOPED_TRACE(run);
                ASSERT_EQ(g.graph.Run(), S_OK);
                g.src[1]->Allow(3);
                ASSERT_TRUE(g.src[1]->WaitDelivered(3, 5000));
                g.src[0]->Allow(3);
                ASSERT_TRUE(g.src[0]->WaitDelivered(3, 5000));
                for (int step : c.order) {
                    if (step >= 0)
                        g.src[step]->BeginFlush();
                    else
                        g.src[~step]->EndFlush();
                }
                EXPECT_EQ(g.sink->beginFlushes(), run * c.downstreamPairs);
                EXPECT_EQ(g.sink->endFlushes(), run * c.downstreamPairs);
                g.src[1]->AllowAll();
                g.src[0]->AllowAll();
                EXPECT_EQ(g.graph.WaitForCompletion(5000), S_OK);
                EXPECT_EQ(g.sink->endOfStreams(), run);
                ASSERT_EQ(g.graph.Stop(), S_OK);
            }
        }
    }
}

// Held frames are references to the inputs' samples, or copies where the upstream has a single
// buffer: with 1, 2 and 8 upstream buffers every mode gives byte-exact outputs and completes, and
// after Stop every buffer is back in its allocator. Lead modes run free; mixed modes alternate the
// inputs.
TEST_F(DuoscopeGraph, HeldSamplesNeverStarveTheUpstreamNorLeak)
{
    for (long buffers : {1L, 2L, 8L}) {
        for (int sync : {0, 1, -1, 2}) {
            SCOPED_TRACE(std::to_string(buffers) + " buffers, synchronisation " + std::to_string(sync));
            const int frames = 10;
            const Clip c0 = Rgb32Clip(frames, 40, 10), c1 = Rgb32Clip(frames, 40, 50);
            DuoGraph g;
            g.Build(c0, c1, sync, buffers, buffers, false);
            ASSERT_EQ(g.graph.Run(), S_OK);
            std::vector<int> first, second;
            if (sync == 0 || sync == 1) {
                g.src[1 - sync]->AllowAll();
                g.src[sync]->AllowAll();
                for (int k = 0; k < frames; ++k) {
                    first.push_back(k);
                    second.push_back(k);
                }
            } else {
                // Both inputs stamped alike: -1 answers every frame from the second on; 2 the
                // first frame of each time, and at the end the latest pair.
                int delivered[2] = {0, 0};
                for (int k = 0; k < frames; ++k) {
                    for (int i : {0, 1}) {
                        Step(g, i, delivered);
                        if ((k == 0 && i == 0) || (sync == 2 && k > 0 && i == 1))
                            continue;
                        first.push_back(k);
                        second.push_back(i == 0 ? k - 1 : k);
                    }
                }
                if (sync == 2) {
                    first.push_back(frames - 1);
                    second.push_back(frames - 1);
                }
            }
            EXPECT_EQ(g.graph.WaitForCompletion(5000), S_OK);
            ASSERT_EQ(g.graph.Stop(), S_OK);
            ExpectOutputs(g.sink->Samples(), c0, c1, first, second);
            EXPECT_TRUE(g.src[0]->AllBuffersFree());
            EXPECT_TRUE(g.src[1]->AllBuffersFree());
            EXPECT_TRUE(g.sink->AllBuffersFree());
        }
    }
}

struct LengthCase {
    const char* name;
    int sync;
    int frames0, frames1;
    long buffers; // of both sources
    bool honour;  // the sources grant the buffers the filter asks for
};

// Inputs of different lengths, and an upstream with a single buffer, never hang the graph: once
// the leading input ended, the other input's samples are released at once.
TEST_F(DuoscopeGraph, InputsOfDifferentLengthsComplete)
{
    const LengthCase cases[] = {
        {"leader shorter", 0, 3, 30, 2, true},
        {"follower shorter", 0, 30, 3, 2, true},
        {"input 1 leads, shorter", 1, 30, 3, 2, true},
        {"input 1 leads, longer", 1, 3, 30, 2, true},
        {"one upstream buffer", 0, 10, 20, 1, false},
        {"one upstream buffer, input 1 leads", 1, 20, 10, 1, false},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Clip c0 = Rgb32Clip(c.frames0, 40, 10), c1 = Rgb32Clip(c.frames1, 20, 50);
        DuoGraph g;
        g.Build(c0, c1, c.sync, c.buffers, c.buffers, c.honour);
        ASSERT_EQ(g.graph.Run(), S_OK);
        g.src[0]->AllowAll();
        g.src[1]->AllowAll();
        EXPECT_EQ(g.graph.WaitForCompletion(10000), S_OK);
        EXPECT_EQ(g.sink->SampleCount(), size_t(c.sync == 0 ? c.frames0 : c.frames1));
        EXPECT_EQ(g.sink->endOfStreams(), 1);
        ASSERT_EQ(g.graph.Stop(), S_OK);
    }
}

// The sink keeps every output sample, so the filter's two output buffers are never returned: in
// mode 0 input 0's thread waits for one inside the filter while input 1's waits for its own
// buffers; in mixed mode one thread waits for a buffer outside the receive lock and the other for
// its turn to ask. Stop must still return, and afterwards no buffer and no object is left behind.
TEST_F(DuoscopeGraph, StopWhileBothUpstreamThreadsWaitAndNothingLeaks)
{
    const LONG objectsBefore = CUnknown::ObjectsActive();
    for (int sync : {0, -1}) {
        SCOPED_TRACE("synchronisation " + std::to_string(sync));
        const Clip c0 = Rgb32Clip(10, 40, 10), c1 = Rgb32Clip(10, 40, 50);
        DuoGraph g;
        g.sink->HoldSamples(true);
        g.Build(c0, c1, sync, 2, 2, false);
        ASSERT_EQ(g.graph.Run(), S_OK);
        // One frame of each first: in mixed mode a frame makes no output until the other input has
        // sent one, so an input let go alone could run to its end.
        g.src[1]->Allow(1);
        ASSERT_TRUE(g.src[1]->WaitDelivered(1, 5000));
        g.src[0]->Allow(1);
        ASSERT_TRUE(g.src[0]->WaitDelivered(1, 5000));
        g.src[1]->AllowAll();
        g.src[0]->AllowAll();
        ASSERT_TRUE(g.sink->WaitSamples(2, 5000));
        Sleep(100);
        EXPECT_FALSE(g.src[0]->WaitDone(0));
        EXPECT_FALSE(g.src[1]->WaitDone(0));
        EXPECT_EQ(g.graph.Stop(), S_OK);
        EXPECT_EQ(g.sink->SampleCount(), 2u);
    }
    {
        // A complete run: afterwards every upstream and output buffer is free again.
        const Clip c0 = Rgb32Clip(6, 40, 10), c1 = Rgb32Clip(12, 20, 50);
        DuoGraph g;
        g.Build(c0, c1, 0, 4, 4, true);
        ASSERT_EQ(g.graph.Run(), S_OK);
        g.src[1]->AllowAll();
        g.src[0]->AllowAll();
        EXPECT_EQ(g.graph.WaitForCompletion(5000), S_OK);
        ASSERT_EQ(g.graph.Stop(), S_OK);
        EXPECT_TRUE(g.src[0]->AllBuffersFree());
        EXPECT_TRUE(g.src[1]->AllBuffersFree());
        EXPECT_TRUE(g.sink->AllBuffersFree());
    }
    EXPECT_EQ(CUnknown::ObjectsActive(), objectsBefore);
}

struct OddSampleCase {
    const char* name;
    bool untimed[2];
    int shortFrame[2]; // index of a frame cut to half its size, -1 for none
    std::vector<int> first, second;
    int smallBuffer[2] = {-1, -1}; // index of a frame whose buffer claims half the frame's size
};

// Input 0 leads; input 1's frames are all queued first. An untimed leading input keeps start 0
// and so keeps the first frame it took; an untimed following input gives the newest queued frame.
// A short leading frame is dropped; a short following frame is not taken over; so is a frame
// whose actual length exceeds its buffer (never read past the buffer).
TEST_F(DuoscopeGraph, UntimedAndShortSamples)
{
    const OddSampleCase cases[] = {
        {"untimed leading input", {true, false}, {-1, -1}, {0, 1, 2}, {0, 0, 0}},
        {"untimed following input", {false, true}, {-1, -1}, {0, 1, 2}, {0, 3, 3}},
        {"short leading frame", {false, false}, {1, -1}, {0, 2}, {0, 2}},
        {"short following frame", {false, false}, {-1, 1}, {0, 1, 2}, {0, 0, 2}},
        {"leading frame longer than its buffer", {false, false}, {-1, -1}, {0, 2}, {0, 2}, {1, -1}},
        {"following frame longer than its buffer", {false, false}, {-1, -1}, {0, 1, 2}, {0, 0, 2}, {-1, 1}},
    };
    for (const OddSampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Clip clips[2] = {Rgb32Clip(3, 40, 10), Rgb32Clip(4, 40, 50)};
        for (int i = 0; i < 2; ++i) {
            for (ScriptFrame& f : clips[i].frames)
                f.timed = !c.untimed[i];
            if (c.shortFrame[i] >= 0)
                clips[i].frames[size_t(c.shortFrame[i])].bytes.resize(FrameBytes(clips[i].type) / 2);
            if (c.smallBuffer[i] >= 0)
                clips[i].frames[size_t(c.smallBuffer[i])].claimedSize = long(FrameBytes(clips[i].type) / 2);
        }
        DuoGraph g;
        g.Build(clips[0], clips[1], 0);
        ASSERT_EQ(g.graph.Run(), S_OK);
        g.src[1]->AllowAll();
        ASSERT_TRUE(g.src[1]->WaitDone(5000));
        g.src[0]->AllowAll();
        EXPECT_EQ(g.graph.WaitForCompletion(5000), S_OK);
        ASSERT_EQ(g.graph.Stop(), S_OK);
        ExpectOutputs(g.sink->Samples(), clips[0], clips[1], c.first, c.second);
    }
}

// A type attached to a sample is taken over when it keeps the picture the output was made for;
// another picture size ends that input's stream with an error instead of being read as the old one.
TEST_F(DuoscopeGraph, TypeChangeInTheStream)
{
    for (bool sameSize : {true, false}) {
        SCOPED_TRACE(sameSize ? "other frame duration" : "other picture size");
        Clip clips[2] = {Rgb32Clip(3, 40, 10), Rgb32Clip(3, 40, 50)};
        ScriptFrame& changed = clips[0].frames[1];
        changed.changeType = true;
        changed.type = sameSize ? VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32, 20 * kMs)
                                : VideoType(MEDIASUBTYPE_RGB32, 4, 8, 32, 40 * kMs);
        DuoGraph g;
        g.Build(clips[0], clips[1], 0);
        ASSERT_TRUE(g.RunSecondThenFirst());
        ASSERT_EQ(g.graph.Stop(), S_OK);
        const std::vector<HRESULT> results = g.src[0]->Results();
        if (sameSize) {
            EXPECT_EQ(results, std::vector<HRESULT>(3, S_OK));
            ExpectOutputs(g.sink->Samples(), clips[0], clips[1], {0, 1, 2}, {0, 1, 2});
        } else {
            EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, VFW_E_INVALIDMEDIATYPE}));
            ExpectOutputs(g.sink->Samples(), clips[0], clips[1], {0}, {0});
        }
    }
}

} // namespace
} // namespace duotest
