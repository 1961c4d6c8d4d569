// Worker threads that split one piece of work into bands (for example horizontal bands of a
// picture) and run them at once: the threads are made once, between runs they sleep, and a run
// costs one wake and one wait, with no allocation. Knows nothing of pictures or filters.
//
// A run hands out the bands 0 .. bands - 1 one at a time to whichever of its threads is free,
// the calling thread among them, and returns when every band has finished. Each band runs exactly
// once. A worker that wakes late finds the bands taken and sleeps again: a run never waits for a
// thread that has nothing left to do. Start, Stop and Run are for one owner thread at a time (a
// filter calls them under its receive lock); band functions must not call back into the object.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

class CBandWorkers {
public:
    // Runs band `band` of `bands`; called on any of the run's threads, never twice for one band.
    using BandFn = void (*)(void* context, int band, int bands);

    CBandWorkers();
    ~CBandWorkers() { Stop(); }
    CBandWorkers(const CBandWorkers&) = delete;
    CBandWorkers& operator=(const CBandWorkers&) = delete;

    // Makes threads - 1 workers (the caller of Run is the last thread), after ending any from an
    // earlier Start. Returns the threads a run will use: fewer when the system refuses a thread,
    // 1 (no workers) when threads <= 1.
    int Start(int threads);
    // Ends and joins the workers; Run then runs every band on the calling thread.
    void Stop();
    // The workers and the caller; may be asked from any thread.
    int Threads() const { return m_workerCount.load(std::memory_order_relaxed) + 1; }

    // Runs fn(context, b, bands) for every b in [0, bands) and returns when all have returned.
    void Run(BandFn fn, void* context, int bands);

    // The processors this process may run on (at least 1).
    static int UsableProcessors();

private:
    static constexpr int kMaxWorkers = 63;

    static DWORD WINAPI WorkerProc(void* param);
    void WorkerLoop();
    // Takes bands of generation `generation` until none is left or a newer run has begun.
    // Returns whether this thread finished the run's last band.
    bool RunBands(std::uint32_t generation);

    HANDLE m_workers[kMaxWorkers] = {};
    std::atomic<int> m_workerCount{0}; // written by Start and Stop only

    // The run: its generation (upper 32 bits) and the next band to hand out (lower 32 bits). A
    // thread takes band b of generation g only by moving this from (g, b) to (g, b + 1), after it
    // has read the run's fields. Run closes the last generation (g, kClosed) before it rewrites
    // them, so a thread that read the fields of another run than the one it claims from fails.
    static constexpr std::uint32_t kClosed = 0xFFFFFFFFu;
    std::atomic<std::uint64_t> m_claim{0};
    std::uint32_t m_startGeneration = 0; // the generation when the workers were made
    std::atomic<BandFn> m_fn{nullptr};
    std::atomic<void*> m_context{nullptr};
    std::atomic<int> m_bands{0};
    std::atomic<int> m_done{0};  // bands of the current run that have returned

    SRWLOCK m_lock;              // orders the sleeps with the changes below
    CONDITION_VARIABLE m_wake;   // workers, held shared: a new generation, or m_stopping
    CONDITION_VARIABLE m_finished; // Run: m_done reached the run's bands
    bool m_stopping = false;
};

// Band `band` of `bands` over `units` equal units (rows, row pairs, ...): a contiguous range, the
// bands in order covering [0, units) once, their sizes differing by at most one unit.
struct BandRange {
    int first;
    int count;
};
BandRange SplitBand(int units, int band, int bands);
