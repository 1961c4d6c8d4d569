/*
 * Spreads one function over numbered bands, using sleeping worker threads and the caller. Run
 * stores the function, context and band count, opens a new generation in m_claim and wakes the
 * workers waiting in WorkerLoop. Caller and workers then go through the same RunBands, taking
 * bands by compare-exchange on m_claim, while m_done counts the bands that have returned. The lock
 * covers falling asleep and waking, not the taking of bands. Without a Start that made workers,
 * Run goes through the bands alone.
 */
#include "framework/band_workers.h"

namespace {

// Polls of a run's last bands before Run sleeps: about as long as a band of a big picture takes,
// so that a run whose bands finish together costs no wake of its caller.
constexpr int kFinishSpins = 4000;

std::uint32_t GenerationOf(std::uint64_t claim) { return std::uint32_t(claim >> 32); }

} // namespace

CBandWorkers::CBandWorkers()
{
    InitializeSRWLock(&m_lock);
    InitializeConditionVariable(&m_wake);
    InitializeConditionVariable(&m_finished);
}

int CBandWorkers::Start(int threads)
{
    Stop();
    // 8 threads give 7 workers and 100 give 63; for 1 or 0 the result is not positive and the loop
    // below makes none.
    const int wanted = threads - 1 < kMaxWorkers ? threads - 1 : kMaxWorkers;
    // An earlier Stop leaves this true, and new workers would then exit at once. No worker exists
    // yet, so neither field needs the lock, but both must be set before CreateThread.
    m_stopping = false;
    m_startGeneration = GenerationOf(m_claim.load(std::memory_order_relaxed));
    int count = 0;
    while (count < wanted) {
        HANDLE thread = CreateThread(nullptr, 0, &CBandWorkers::WorkerProc, this, 0, nullptr);
        if (!thread)
            break;
        m_workers[count++] = thread;
    }
    m_workerCount = count;
    return Threads();
}

void CBandWorkers::Stop()
{
    const int count = m_workerCount;
    if (count == 0)
        return;
    // Changed under the lock, so that no worker can test m_stopping, miss the change and then
    // sleep through the wake below.
    AcquireSRWLockExclusive(&m_lock);
    m_stopping = true;
    ReleaseSRWLockExclusive(&m_lock);
    WakeAllConditionVariable(&m_wake);
    for (int i = 0; i < count; ++i) {
        WaitForSingleObject(m_workers[i], INFINITE);
        CloseHandle(m_workers[i]);
        m_workers[i] = nullptr;
    }
    m_workerCount = 0;
}

void CBandWorkers::Run(BandFn fn, void* context, int bands)
{
    if (bands <= 0)
        return;
    if (m_workerCount.load(std::memory_order_relaxed) == 0 || bands == 1) {
        for (int b = 0; b < bands; ++b)
            fn(context, b, bands);
        return;
    }
    // Only this thread moves the generation on.
    const std::uint32_t last = GenerationOf(m_claim.load(std::memory_order_relaxed));
    // A late worker still in the last generation now reads a band number above any count, so it
    // takes nothing while the fields change.
    m_claim.exchange((std::uint64_t(last) << 32) | kClosed, std::memory_order_acq_rel);
    m_fn.store(fn, std::memory_order_relaxed);
    m_context.store(context, std::memory_order_relaxed);
    m_bands.store(bands, std::memory_order_relaxed);
    m_done.store(0, std::memory_order_relaxed);
    const std::uint32_t generation = last + 1;
    AcquireSRWLockExclusive(&m_lock);
    // The release store publishes the fields above to the acquire load in RunBands. Band 0 of
    // generation 6 is 0x0000000600000000.
    m_claim.store(std::uint64_t(generation) << 32, std::memory_order_release);
    ReleaseSRWLockExclusive(&m_lock);
    WakeAllConditionVariable(&m_wake);

    if (RunBands(generation))
        return;
    for (int spin = 0; spin < kFinishSpins; ++spin) {
        if (m_done.load(std::memory_order_acquire) == bands)
            return;
        YieldProcessor();
    }
    AcquireSRWLockExclusive(&m_lock);
    // The loop also absorbs a wake that arrives late from an earlier run, whose caller had already
    // returned from the spin.
    while (m_done.load(std::memory_order_acquire) != bands)
        SleepConditionVariableSRW(&m_finished, &m_lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&m_lock);
}

bool CBandWorkers::RunBands(std::uint32_t generation)
{
    std::uint64_t claim = m_claim.load(std::memory_order_acquire);
    for (;;) {
        if (GenerationOf(claim) != generation)
            return false;
        const BandFn fn = m_fn.load(std::memory_order_relaxed);
        void* const context = m_context.load(std::memory_order_relaxed);
        const int bands = m_bands.load(std::memory_order_relaxed);
        const std::uint32_t band = std::uint32_t(claim);
        if (band >= std::uint32_t(bands))
            return false;
        // The band is below an int count, so adding 1 never carries into the generation. On
        // failure claim holds the current value, and the loop checks generation and fields again.
        if (!m_claim.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        fn(context, int(band), bands);
        // fetch_add gives the count before the addition, so exactly one thread sees the total and
        // returns true.
        if (m_done.fetch_add(1, std::memory_order_acq_rel) + 1 == bands)
            return true;
        claim = m_claim.load(std::memory_order_acquire);
    }
}

DWORD WINAPI CBandWorkers::WorkerProc(void* param)
{
    static_cast<CBandWorkers*>(param)->WorkerLoop();
    return 0;
}

void CBandWorkers::WorkerLoop()
{
    // Not the current generation: a run may have begun before this thread got here.
    std::uint32_t seen = m_startGeneration;
    for (;;) {
        AcquireSRWLockShared(&m_lock);
        while (!m_stopping && GenerationOf(m_claim.load(std::memory_order_relaxed)) == seen)
            SleepConditionVariableSRW(&m_wake, &m_lock, INFINITE, CONDITION_VARIABLE_LOCKMODE_SHARED);
        const bool stopping = m_stopping;
        // A worker that slept through several runs jumps straight to the newest generation.
        seen = GenerationOf(m_claim.load(std::memory_order_relaxed));
        ReleaseSRWLockShared(&m_lock);
        if (stopping)
            return;
        if (RunBands(seen)) {
            // The last band: Run may be asleep, or about to be; the lock orders the two.
            AcquireSRWLockExclusive(&m_lock);
            ReleaseSRWLockExclusive(&m_lock);
            WakeAllConditionVariable(&m_finished);
        }
    }
}

int CBandWorkers::UsableProcessors()
{
    DWORD_PTR process = 0, system = 0;
    int count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process; process &= process - 1)
            ++count;
    if (count == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        count = int(info.dwNumberOfProcessors);
    }
    return count > 0 ? count : 1;
}

BandRange SplitBand(int units, int band, int bands)
{
    if (units <= 0 || bands <= 0 || band < 0 || band >= bands)
        return {0, 0};
    // Neighbouring bands compute their common edge alike, so no unit is lost or doubled. 10 units
    // in 4 bands give edges 0, 2, 5, 7, 10; with fewer units than bands some counts are 0. The
    // 64-bit product cannot overflow.
    const auto edge = [&](int b) { return int(std::int64_t(units) * b / bands); };
    const int first = edge(band);
    return {first, edge(band + 1) - first};
}
