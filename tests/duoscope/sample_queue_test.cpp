// Frame matching of the queue and the clock arithmetic, with scripted time stamps.
#include "compare/microsecond_clock.h"
#include "compare/sample_queue.h"

#include <gtest/gtest.h>

#include <dshow.h>

#include <vector>

namespace {

// Just enough of a media sample for the queue: times and a reference count.
class TimedSample : public IMediaSample {
public:
    // With timed false the two times are kept but GetTime does not report them.
    TimedSample(REFERENCE_TIME start, REFERENCE_TIME stop, bool timed = true)
        : m_start(start), m_stop(stop), m_timed(timed) {}
    // The 1 is the test's own reference, so a sample held once by the queue or by a taker shows 2.
    // Release never deletes, which lets samples live in a vector or on the stack and lets the
    // count be read after the queue is gone.
    LONG refs = 1;

    STDMETHODIMP QueryInterface(REFIID, void** ppv) override { *ppv = nullptr; return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--refs); }
    STDMETHODIMP GetPointer(BYTE**) override { return E_NOTIMPL; }
    STDMETHODIMP_(long) GetSize() override { return 0; }
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override
    {
        // An untimed sample fails here and leaves both output values unwritten, so the queue has
        // to go by the result code.
        if (!m_timed)
            return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = m_start;
        *stop = m_stop;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP_(long) GetActualDataLength() override { return 0; }
    STDMETHODIMP SetActualDataLength(long) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE**) override { return S_FALSE; }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

private:
    REFERENCE_TIME m_start, m_stop;
    bool m_timed;
};

// REFERENCE_TIME counts units of 100 ns, so 10000 of them make one millisecond.
constexpr REFERENCE_TIME kMs = 10000;

struct TakeCase {
    const char* name;
    std::vector<std::pair<int, int>> queued; // [start, stop) in ms
    int t;                                   // ms
    int taken;                               // index into queued, -1 for none
};

// A frame whose stop is at or before t is older than t. With frames 0-20, 20-40 and 40-60 ms and t
// = 40, the second one stops exactly at t, so the first two go back and index 2 is taken. If every
// frame is older, the newest is still returned; if none is, the first one is, even when it starts
// after t.
TEST(SampleQueueTest, TakeSampleAtChoosesTheFrameCoveringTAndDropsOlderOnes)
{
    const TakeCase cases[] = {
        {"empty", {}, 0, -1},
        {"first of 50 fps at 0", {{0, 20}, {20, 40}, {40, 60}}, 0, 0},
        {"stop equal to t is before t", {{0, 20}, {20, 40}, {40, 60}}, 40, 2},
        {"inside a frame", {{0, 20}, {20, 40}, {40, 60}}, 30, 1},
        {"half rate at 80", {{80, 160}, {160, 240}}, 80, 0},
        {"all older: the newest", {{0, 20}, {20, 40}}, 100, 1},
        {"only entry in the future", {{200, 240}}, 40, 0},
        {"gap: first frame after t", {{0, 20}, {60, 80}}, 40, 1},
    };
    for (const TakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TimedSample> samples;
        samples.reserve(c.queued.size());
        SampleQueue queue;
        for (auto [start, stop] : c.queued)
            samples.emplace_back(start * kMs, stop * kMs);
        // Pushing starts only once the vector is complete: the queue keeps addresses of its
        // elements, and a later emplace_back could move them.
        for (TimedSample& s : samples)
            queue.Push(&s);
        IMediaSample* got = queue.TakeSampleAt(c.t * kMs);
        EXPECT_EQ(got, c.taken < 0 ? nullptr : &samples[size_t(c.taken)]);
        // The caller owns the taken reference; the older frames went back, the newer stay queued.
        for (size_t i = 0; i < samples.size(); ++i) {
            // For the case t = 40 the counts are 1, 1, 2: two frames released by the queue, and
            // one whose reference passed from the queue to the caller without a change in the
            // count.
            const LONG expected = int(i) < c.taken ? 1 : 2;
            EXPECT_EQ(samples[i].refs, expected) << "sample " << i;
        }
        // Entries behind the taken one remain. Taking index 0 of three leaves 3 - 0 - 1 = 2,
        // taking index 2 leaves none.
        EXPECT_EQ(queue.Count(), c.taken < 0 ? 0 : samples.size() - size_t(c.taken) - 1);
        // Clear gives back only what is still queued; the taken sample stays at 2 because this
        // test never releases it.
        queue.Clear();
        for (TimedSample& s : samples)
            EXPECT_EQ(s.refs, &s == got ? 2 : 1);
    }
}

TEST(SampleQueueTest, UntimedSamplesLeaveTheNewestAndDestructionReleasesAll)
{
    TimedSample a(0, 0, false), b(0, 0, false), c(0, 0, false);
    {
        SampleQueue queue;
        // A null push must not disturb the takes that follow.
        queue.Push(nullptr);
        queue.Push(&a);
        queue.Push(&b);
        queue.Push(&c);
        // None of the three has a time, so at 40 ms none counts as covering t: the newest is
        // returned and the queue's references to a and b are given back.
        EXPECT_EQ(queue.TakeSampleAt(40 * kMs), &c);
        EXPECT_EQ(a.refs, 1);
        EXPECT_EQ(b.refs, 1);
        // Returns the reference that the take passed to the caller.
        c.Release();
        queue.Push(&a);
        queue.Push(&b);
        // At t = 0 an untimed frame counts as starting at t.
        EXPECT_EQ(queue.TakeSampleAt(0), &a);
        a.Release();
    }
    // b was still queued when the scope closed, so only the queue's destructor can have brought
    // its count back to 1.
    EXPECT_EQ(b.refs, 1);
}

// The ring keeps its order while it wraps around and while it grows past its room.
TEST(SampleQueueTest, OrderHoldsAcrossWrapAroundAndGrowth)
{
    // Frame k covers 10k to 10k + 10 ms, so asking for the start of frame k must return exactly
    // that frame.
    std::vector<TimedSample> samples;
    for (int k = 0; k < 40; ++k)
        samples.emplace_back(k * 10 * kMs, (k + 1) * 10 * kMs);
    SampleQueue queue;
    // Little room on purpose. Each round adds one entry net, so the rounds peak at 3, 4 and 5
    // entries, and the third goes past the reserved 4 after four entries have already left at the
    // front.
    ASSERT_TRUE(queue.Reserve(4));
    int next = 0, taken = 0;
    // Three in, two out, over and over: the ring wraps, then grows while holding entries.
    while (next + 3 <= int(samples.size())) {
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(queue.Push(&samples[size_t(next++)]));
        for (int i = 0; i < 2; ++i) {
            IMediaSample* got = queue.TakeSampleAt(taken * 10 * kMs);
            ASSERT_EQ(got, &samples[size_t(taken)]) << "take " << taken;
            got->Release();
            ++taken;
        }
    }
    // The loop runs 13 times: 39 pushed, 26 taken, 13 left. Sample 39 is never pushed.
    EXPECT_EQ(queue.Count(), size_t(next - taken));
    queue.Clear();
    for (const TimedSample& s : samples)
        EXPECT_EQ(s.refs, 1);
}

TEST(MicrosecondClockTest, CounterConversionAndSeam)
{
    EXPECT_EQ(nz::CounterToMicroseconds(3, 1000), 3000u);
    // 10000001 ticks at 10 MHz are 1000000.1 microseconds; the fraction is cut off.
    EXPECT_EQ(nz::CounterToMicroseconds(10000001, 10000000), 1000000u);
    // 30 days at 10 MHz: count x 1e6 would overflow 64 bits.
    const std::uint64_t count = 30ull * 86400 * 10000000;
    // The count is 2.592e13, and times 1e6 that is 2.592e19, above the 64-bit limit of about
    // 1.845e19. The conversion must reach 2.592e12 without forming that product.
    EXPECT_EQ(nz::CounterToMicroseconds(count, 10000000), 30ull * 86400 * 1000000);

    const std::uint64_t a = nz::GetMicrosecondClock();
    Sleep(20);
    const std::uint64_t b = nz::GetMicrosecondClock();
    // The lower bound is below the 20 ms slept because Sleep may end a little early by the system
    // tick; the upper one leaves room for a busy machine.
    EXPECT_GE(b - a, 15000u);
    EXPECT_LT(b - a, 2000000u);

    auto fixed = []() -> std::uint64_t { return 123456789; };
    // The setter returns the source it replaces, and null stands for the built-in clock.
    EXPECT_EQ(nz::SetMicrosecondClockSource(fixed), nullptr);
    EXPECT_EQ(nz::GetMicrosecondClock(), 123456789u);
    // The unary plus turns the lambda into a plain function pointer that can be compared. Passing
    // null also puts the built-in clock back, without which later tests in this process would read
    // the fixed value.
    EXPECT_EQ(nz::SetMicrosecondClockSource(nullptr), +fixed);
    EXPECT_GE(nz::GetMicrosecondClock(), b);
}

} // namespace
