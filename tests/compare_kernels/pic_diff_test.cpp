// The span routines: the byte rule over every byte pair, and every SIMD routine (and its streaming
// twin) against the plain one at every short length and a few long ones, at unaligned starts.
#include "compare_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace cmpk;

using SpanRoutine = void (*)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint64_t);

// A span routine with the name used in failure messages. The arguments of fn are first, second,
// output and byte count.
struct Routine {
    const char* name;
    SpanRoutine fn;
};

// The plain routine needs no feature bit, so the list is not empty on any processor. The others
// are added only when their bit is set, since calling them without it could stop the test with an
// illegal instruction.
std::vector<Routine> AvailableRoutines()
{
    std::vector<Routine> routines{{"plain", PicDiffBytes}};
    if (CpuFeatures() & kCpuSSE2) {
        routines.push_back({"SSE2", PicDiffBytes_SSE2});
        routines.push_back({"SSE2 stream", PicDiffBytesStream_SSE2});
    }
    if (CpuFeatures() & kCpuAVX2) {
        routines.push_back({"AVX2", PicDiffBytes_AVX2});
        routines.push_back({"AVX2 stream", PicDiffBytesStream_AVX2});
    }
    return routines;
}

TEST(PicDiffBytes, WorkedValues)
{
    struct Case {
        int a, b, out;
    } const cases[] = {
        {0, 0, 128},   {77, 77, 128}, {255, 255, 128}, {200, 100, 228}, {100, 200, 28}, {255, 0, 255},
        {0, 255, 0},   {127, 0, 255}, {227, 100, 255}, {128, 0, 255},   {126, 0, 254},  {226, 100, 254},
        {0, 127, 1},   {100, 227, 1}, {0, 128, 0},     {100, 228, 0},   {1, 0, 129},    {0, 1, 127},
    };
    for (const Routine& r : AvailableRoutines())
        for (const Case& c : cases) {
            // A 37-byte span runs the value through the vector steps and the byte tail.
            std::vector<std::uint8_t> a(37, std::uint8_t(c.a)), b(37, std::uint8_t(c.b)), out(37, 0);
            r.fn(a.data(), b.data(), out.data(), out.size());
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(c.out, out[i]) << r.name << " " << c.a << " - " << c.b << " at " << i;
            // The single-byte helper must follow the same rule as the spans, so it is checked on
            // the same pairs.
            ASSERT_EQ(c.out, PicDiffByte(std::uint8_t(c.a), std::uint8_t(c.b)));
        }
}

TEST(PicDiffBytes, EveryBytePair)
{
    // 256 * 256 entries, with the high byte of the index in a and the low byte in b. Index 0x1234
    // pairs 18 with 52: -34, so 94 is expected.
    std::vector<std::uint8_t> a(65536), b(65536);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = std::uint8_t(i >> 8);
        b[i] = std::uint8_t(i);
    }
    for (const Routine& r : AvailableRoutines()) {
        std::vector<std::uint8_t> out(a.size(), 0);
        r.fn(a.data(), b.data(), out.data(), out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(Expected(a[i], b[i]), out[i]) << r.name << " " << int(a[i]) << " - " << int(b[i]);
    }
}

TEST(PicDiffBytes, SimdMatchesPlainAtEveryLengthAndAlignment)
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 64; ++n)
        lengths.push_back(n);
    // Lengths just below, at and above 128, then longer ones that are mostly not multiples of a
    // vector width, so long runs also end in a tail.
    for (std::size_t n : {127u, 128u, 129u, 1000u, 4099u, 65537u})
        lengths.push_back(n);
    // Distances past a 64-byte boundary for each buffer. The first entry has all three aligned;
    // the others misalign them by differing amounts, so aligning one pointer does not align the
    // rest.
    struct Offsets {
        std::size_t first, second, out;
    } const offsets[] = {{0, 0, 0}, {1, 2, 3}, {3, 1, 0}, {15, 7, 9}, {31, 0, 17}};
    std::mt19937 rng(1234);
    for (const Routine& r : AvailableRoutines())
        for (std::size_t n : lengths)
            for (const Offsets& o : offsets) {
                // Each buffer is exactly n bytes long, so a vector step running over the tail
                // lands in the canaries.
                GuardedBuffer a(n, o.first), b(n, o.second), out(n, o.out);
                FillRandom(a.data(), n, rng);
                FillRandom(b.data(), n, rng);
                // The extra element keeps data() pointing at real storage when n is 0, as an empty
                // vector may return null.
                std::vector<std::uint8_t> want(n + 1);
                PicDiffBytes(a.data(), b.data(), want.data(), n);
                r.fn(a.data(), b.data(), out.data(), n);
                ASSERT_TRUE(n == 0 || std::memcmp(want.data(), out.data(), n) == 0)
                    << r.name << " length " << n << " offsets " << o.first << "," << o.second << "," << o.out;
                ASSERT_TRUE(out.GuardsIntact() && a.GuardsIntact() && b.GuardsIntact()) << r.name << " length " << n;
            }
}

TEST(PicDiffBytes, NullPointerOrZeroCountWritesNothing)
{
    std::uint8_t a[20] = {1, 2, 3}, b[20] = {4, 5, 6};
    for (const Routine& r : AvailableRoutines()) {
        std::uint8_t out[20];
        // A routine that wrongly ran would write 125 (1 - 4 + 128) or 128, so the 0x5A fill (90)
        // cannot be mistaken for a result.
        std::memset(out, 0x5A, sizeof out);
        r.fn(nullptr, b, out, sizeof out);
        r.fn(a, nullptr, out, sizeof out);
        r.fn(a, b, out, 0);
        // With a null output there is nothing to inspect; the call just has to return without a
        // fault.
        r.fn(a, b, nullptr, sizeof out);
        for (std::uint8_t v : out)
            ASSERT_EQ(0x5A, v) << r.name;
    }
}

} // namespace
