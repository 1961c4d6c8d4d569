// The band workers: every band once per run on any thread count, bands really concurrent, workers
// that start, stop and start again without a lost wake, and the band split.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <vector>

#include "framework/band_workers.h"

namespace {

struct Tally {
    std::vector<std::atomic<int>> runs;
    std::atomic<int> wrongCount{0};
    explicit Tally(int bands) : runs(size_t(bands)) {}
};

void CountBand(void* context, int band, int bands)
{
    auto* tally = static_cast<Tally*>(context);
    if (bands != int(tally->runs.size()))
        ++tally->wrongCount;
    ++tally->runs[size_t(band)];
}

TEST(BandWorkers, EveryBandOncePerRun)
{
    struct Case {
        int threads, bands;
    } const cases[] = {{1, 1}, {1, 5}, {2, 1}, {2, 2}, {3, 2}, {4, 3}, {4, 32}, {8, 8}, {8, 100}};
    for (const Case& c : cases) {
        CBandWorkers workers;
        const int threads = workers.Start(c.threads);
        EXPECT_GE(threads, 1);
        EXPECT_LE(threads, c.threads < 1 ? 1 : c.threads);
        constexpr int kRuns = 300;
        Tally tally(c.bands);
        for (int r = 0; r < kRuns; ++r)
            workers.Run(&CountBand, &tally, c.bands);
        EXPECT_EQ(0, tally.wrongCount.load()) << c.threads << " threads, " << c.bands << " bands";
        for (int b = 0; b < c.bands; ++b)
            EXPECT_EQ(kRuns, tally.runs[size_t(b)].load()) << c.threads << " threads, band " << b << " of " << c.bands;
    }
}

// Runs back to back, each with other bands and another context: a worker still busy with one run, or
// waking late, must never run a band of the next with the last one's fields.
TEST(BandWorkers, RunsThatFollowEachOtherStayApart)
{
    for (int threads : {2, 4, 8}) {
        CBandWorkers workers;
        workers.Start(threads);
        for (int r = 0; r < 2000; ++r) {
            const int bands = 1 + (r * 7) % 23;
            Tally tally(bands);
            workers.Run(&CountBand, &tally, bands);
            ASSERT_EQ(0, tally.wrongCount.load()) << threads << " threads, run " << r;
            for (int b = 0; b < bands; ++b)
                ASSERT_EQ(1, tally.runs[size_t(b)].load()) << threads << " threads, run " << r << ", band " << b;
        }
    }
}

// Each band waits until all of them have begun: only a run with a thread for each can finish.
struct Rendezvous {
    std::atomic<int> arrived{0};
    int expected = 0;
    std::atomic<int> timedOut{0};
};

void MeetBand(void* context, int, int)
{
    auto* r = static_cast<Rendezvous*>(context);
    r->arrived.fetch_add(1);
    const DWORD start = GetTickCount();
    while (r->arrived.load() < r->expected) {
        if (GetTickCount() - start > 10000) {
            ++r->timedOut;
            return;
        }
        Sleep(0);
    }
}

TEST(BandWorkers, BandsRunAtOnce)
{
    CBandWorkers workers;
    ASSERT_EQ(4, workers.Start(4));
    for (int round = 0; round < 3; ++round) {
        Rendezvous r;
        r.expected = 4;
        workers.Run(&MeetBand, &r, 4);
        EXPECT_EQ(4, r.arrived.load());
        EXPECT_EQ(0, r.timedOut.load()) << "round " << round;
    }
}

void RecordThread(void* context, int band, int)
{
    static_cast<DWORD*>(context)[band] = GetCurrentThreadId();
}

TEST(BandWorkers, RestartsAndRunsOnTheCallerWithoutWorkers)
{
    CBandWorkers workers;
    DWORD ids[6] = {};
    workers.Run(&RecordThread, ids, 6); // never started
    for (DWORD id : ids)
        EXPECT_EQ(GetCurrentThreadId(), id);

    // A run straight after Start, before the new workers have had a chance to wait.
    for (int cycle = 0; cycle < 200; ++cycle) {
        ASSERT_EQ(3, workers.Start(3));
        Tally tally(7);
        workers.Run(&CountBand, &tally, 7);
        for (int b = 0; b < 7; ++b)
            ASSERT_EQ(1, tally.runs[size_t(b)].load()) << "cycle " << cycle;
        if (cycle % 2)
            workers.Stop();
    }
    workers.Stop();
    EXPECT_EQ(1, workers.Threads());
    workers.Run(&RecordThread, ids, 6);
    for (DWORD id : ids)
        EXPECT_EQ(GetCurrentThreadId(), id);
    EXPECT_EQ(1, workers.Start(1));
    EXPECT_EQ(1, workers.Start(0));
    EXPECT_GE(CBandWorkers::UsableProcessors(), 1);
}

TEST(BandWorkers, SplitCoversTheUnitsInOrder)
{
    for (int units : {0, 1, 7, 540, 1080, 2161}) {
        for (int bands : {1, 3, 8, 16}) {
            int next = 0, smallest = units, largest = 0;
            for (int b = 0; b < bands; ++b) {
                const BandRange r = SplitBand(units, b, bands);
                EXPECT_EQ(next, r.first) << units << " units, band " << b << " of " << bands;
                next = r.first + r.count;
                smallest = r.count < smallest ? r.count : smallest;
                largest = r.count > largest ? r.count : largest;
            }
            EXPECT_EQ(units, next) << units << " units, " << bands << " bands";
            EXPECT_LE(largest - smallest, 1) << units << " units, " << bands << " bands";
        }
    }
    EXPECT_EQ(0, SplitBand(10, 3, 3).count);
    EXPECT_EQ(0, SplitBand(10, -1, 3).count);
}

} // namespace
