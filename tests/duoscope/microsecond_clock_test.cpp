// The microsecond clock of the wall-clock limit: counter arithmetic and the test seam.
#include "compare/microsecond_clock.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

TEST(MicrosecondClockTest, CounterConversionAndSeam)
{
    EXPECT_EQ(nz::CounterToMicroseconds(3, 1000), 3000u);
    EXPECT_EQ(nz::CounterToMicroseconds(10000001, 10000000), 1000000u);
    // 30 days at 10 MHz: count x 1e6 would overflow 64 bits.
    const std::uint64_t count = 30ull * 86400 * 10000000;
    EXPECT_EQ(nz::CounterToMicroseconds(count, 10000000), 30ull * 86400 * 1000000);

    const std::uint64_t a = nz::GetMicrosecondClock();
    Sleep(20);
    const std::uint64_t b = nz::GetMicrosecondClock();
    EXPECT_GE(b - a, 15000u);
    EXPECT_LT(b - a, 2000000u);

    auto fixed = []() -> std::uint64_t { return 123456789; };
    EXPECT_EQ(nz::SetMicrosecondClockSource(fixed), nullptr);
    EXPECT_EQ(nz::GetMicrosecondClock(), 123456789u);
    EXPECT_EQ(nz::SetMicrosecondClockSource(nullptr), +fixed);
    EXPECT_GE(nz::GetMicrosecondClock(), b);
}

} // namespace
