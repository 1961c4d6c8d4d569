#include "compare/microsecond_clock.h"

#include <windows.h>

#include <atomic>

namespace nz {
namespace {

std::atomic<MicrosecondClockSource> g_source{nullptr};

// 0 until queried; a failed query or a useless frequency is remembered as 1.
std::atomic<std::uint64_t> g_frequency{0};

std::uint64_t SystemMicroseconds()
{
    std::uint64_t frequency = g_frequency.load(std::memory_order_relaxed);
    if (frequency == 0) {
        LARGE_INTEGER f;
        frequency = (QueryPerformanceFrequency(&f) && f.QuadPart > 1) ? std::uint64_t(f.QuadPart) : 1;
        g_frequency.store(frequency, std::memory_order_relaxed);
    }
    LARGE_INTEGER count;
    if (frequency <= 1 || !QueryPerformanceCounter(&count))
        return std::uint64_t(GetTickCount64()) * 1000;
    return CounterToMicroseconds(std::uint64_t(count.QuadPart), frequency);
}

} // namespace

std::uint64_t CounterToMicroseconds(std::uint64_t count, std::uint64_t frequency)
{
    if (frequency == 0)
        return 0;
    // Split so that count x 1 000 000 cannot overflow after a few days of uptime.
    return count / frequency * 1000000 + count % frequency * 1000000 / frequency;
}

std::uint64_t GetMicrosecondClock()
{
    MicrosecondClockSource source = g_source.load(std::memory_order_acquire);
    return source ? source() : SystemMicroseconds();
}

MicrosecondClockSource SetMicrosecondClockSource(MicrosecondClockSource source)
{
    return g_source.exchange(source, std::memory_order_acq_rel);
}

} // namespace nz
