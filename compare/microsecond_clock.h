// Microsecond wall clock for the compare filter's rate limit, with a seam for tests.
#pragma once

#include <cstdint>

namespace nz {

// Microseconds since an arbitrary origin: performance counter x 1 000 000 / frequency (frequency
// queried once). Without a usable counter (query fails or frequency <= 1) the millisecond tick
// count x 1000 is returned instead.
std::uint64_t GetMicrosecondClock();

// Counter value converted to microseconds without overflowing 64 bits.
std::uint64_t CounterToMicroseconds(std::uint64_t count, std::uint64_t frequency);

// Test seam: every later GetMicrosecondClock() returns source() instead; nullptr restores the
// system clock. Returns the previous source.
using MicrosecondClockSource = std::uint64_t (*)();
MicrosecondClockSource SetMicrosecondClockSource(MicrosecondClockSource source);

} // namespace nz
