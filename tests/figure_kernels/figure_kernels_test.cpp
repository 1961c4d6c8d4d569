// The figure kernels: worked values, and the SSE2 routines held to the plain ones on random data
// at awkward lengths and unaligned starts.
#include "tools/figure_kernels.h"

#include "framework/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace nz::figures;

// Asked before each _SSE2 call below, because an instruction the CPU lacks would end the whole
// test program instead of failing one test.
bool HaveSse2() { return (CpuFeatures() & kCpuSSE2) != 0; }

// The standard fixes the sequence mt19937 gives for a seed, so a failing length can be run again
// on the same bytes.
std::vector<std::uint8_t> Random(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = std::uint8_t(rng());
    return v;
}

TEST(FigureKernels, SquaredDiffsKeepBytePositionsApart)
{
    // a - b = 10 at positions 0 mod 3, 3 at 1 mod 3, 0 at 2 mod 3, over 10 periods and a tail.
    const std::size_t n = 10 * kPeriod + 7;
    std::vector<std::uint8_t> a(n, 100), b(n, 100);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(i % 3 == 0 ? 90 : i % 3 == 1 ? 103 : 100);
    for (auto fn : {SquaredDiffs, SquaredDiffs_SSE2}) {
        if (fn == SquaredDiffs_SSE2 && !HaveSse2())
            continue;
        std::uint64_t sums[kPeriod] = {};
        fn(a.data(), b.data(), n, sums);
        for (std::size_t p = 0; p < kPeriod; ++p) {
            // The 7-byte tail gives positions 0 to 6 an eleventh byte: position 0 expects 11 * 100
            // = 1100, position 1 expects 11 * 9 = 99, position 7 only 10 * 9 = 90. Using p % 3 in
            // place of i % 3 relies on kPeriod being a multiple of 3.
            const std::uint64_t count = 10 + (p < 7 ? 1 : 0);
            EXPECT_EQ(sums[p], count * (p % 3 == 0 ? 100 : p % 3 == 1 ? 9 : 0)) << "position " << p;
        }
    }
}

TEST(FigureKernels, Sse2MatchesPlain)
{
    if (!HaveSse2())
        GTEST_SKIP() << "no SSE2";
    // Past 65535 steps of 48 bytes the SSE2 lanes are added up and start again.
    const std::size_t lengths[] = {0, 1, 15, 16, 17, 47, 48, 49, 95, 96, 97, 1283, 65535 * kPeriod + 50};
    // The last length leaves 50 bytes after the 65535 steps, so one more full step and a 2-byte
    // tail follow the restart.
    for (std::size_t n : lengths)
        for (std::size_t offset : {0, 1, 7}) {
            // 3n + 1 and 5n + 2 are never equal, so a and b come from different seeds at every
            // length.
            const auto a = Random(n + offset, unsigned(n) * 3 + 1), b = Random(n + offset, unsigned(n) * 5 + 2);
            std::uint64_t plain[kPeriod] = {}, simd[kPeriod] = {};
            SquaredDiffs(a.data() + offset, b.data() + offset, n, plain);
            SquaredDiffs_SSE2(a.data() + offset, b.data() + offset, n, simd);
            for (std::size_t p = 0; p < kPeriod; ++p)
                ASSERT_EQ(plain[p], simd[p]) << "length " << n << " offset " << offset << " position " << p;

            // Starting both sums at 5 makes a routine that adds to the caller's value disagree
            // with one that overwrites it.
            std::uint64_t plainSum = 5, simdSum = 5;
            int plainMax = 0, simdMax = 0;
            Deviation(a.data() + offset, n, &plainSum, &plainMax);
            Deviation_SSE2(a.data() + offset, n, &simdSum, &simdMax);
            ASSERT_EQ(plainSum, simdSum) << "length " << n;
            ASSERT_EQ(plainMax, simdMax) << "length " << n;
        }
    for (std::size_t blocks : {0, 1, 3, 4, 5, 8, 9, 33, 320}) {
        for (std::size_t offset : {0, 3}) {
            std::vector<std::vector<std::uint8_t>> rows;
            const std::uint8_t* a[4];
            const std::uint8_t* b[4];
            // Eight consecutive seeds, one for each row. The spare byte keeps the vector non-empty
            // when blocks and offset are both 0, so data() still points at storage.
            for (int r = 0; r < 8; ++r)
                rows.push_back(Random(4 * blocks + offset + 1, unsigned(blocks * 17 + r)));
            for (int r = 0; r < 4; ++r) {
                a[r] = rows[r].data() + offset;
                b[r] = rows[4 + r].data() + offset;
            }
            // One entry more than asked for, all preset to -1, and the loop below runs to k <=
            // blocks. A block that one routine skips, or an entry that it alone writes past the
            // end, therefore shows as a mismatch.
            std::vector<BlockSums> plain(blocks + 1, BlockSums{-1, -1, -1, -1}), simd = plain;
            SsimBlockSums(a, b, blocks, plain.data());
            SsimBlockSums_SSE2(a, b, blocks, simd.data());
            for (std::size_t k = 0; k <= blocks; ++k) {
                ASSERT_EQ(plain[k].a, simd[k].a) << "blocks " << blocks << " block " << k;
                ASSERT_EQ(plain[k].b, simd[k].b) << "blocks " << blocks << " block " << k;
                ASSERT_EQ(plain[k].squares, simd[k].squares) << "blocks " << blocks << " block " << k;
                ASSERT_EQ(plain[k].cross, simd[k].cross) << "blocks " << blocks << " block " << k;
            }
        }
    }
}

TEST(FigureKernels, DeviationFrom128)
{
    struct Case {
        std::uint8_t value;
        int deviation;
    } const cases[] = {{128, 0}, {0, 128}, {255, 127}, {100, 28}, {129, 1}};
    for (const Case& c : cases)
        for (auto fn : {Deviation, Deviation_SSE2}) {
            if (fn == Deviation_SSE2 && !HaveSse2())
                continue;
            // 37 bytes fill two 16-byte registers and leave a tail of 5. For value 0 the sum is 37
            // * 128 = 4736, and the maximum of 128 is one more than a signed byte can hold.
            const std::vector<std::uint8_t> d(37, c.value);
            std::uint64_t sum = 0;
            int max = 0;
            fn(d.data(), d.size(), &sum, &max);
            EXPECT_EQ(sum, 37u * unsigned(c.deviation)) << int(c.value);
            EXPECT_EQ(max, c.deviation) << int(c.value);
        }
}

TEST(FigureKernels, Bt601Luma)
{
    // B, G, R (and X): 0.114, 0.587 and 0.299 of each, rounded.
    const std::uint8_t pixels[] = {0, 0, 0, 9, 255, 255, 255, 9, 0, 0, 255, 9, 0, 255, 0, 9, 255, 0, 0, 9, 10, 20, 30, 9};
    // Pure green gives 255 * 0.587 = 149.685, so 150; the mixed pixel gives 1.14 + 11.74 + 8.97 =
    // 21.85, so 22. Truncating would yield 149 and 21.
    const std::uint8_t want[] = {0, 255, 76, 150, 29, 22};
    for (std::size_t bytes : {3, 4}) {
        std::vector<std::uint8_t> in;
        // The source step stays 4 for both layouts, so 3-byte pixels just lose the filler 9 and
        // the expected luma is the same.
        for (std::size_t p = 0; p < 6; ++p)
            in.insert(in.end(), pixels + 4 * p, pixels + 4 * p + bytes);
        for (auto fn : {Bt601LumaRow, Bt601LumaRow_SSE2}) {
            if (fn == Bt601LumaRow_SSE2 && !HaveSse2())
                continue;
            // Three times over, so the SSE2 body (16 pixels a step) sees them too.
            std::vector<std::uint8_t> row;
            for (int copy = 0; copy < 3; ++copy)
                row.insert(row.end(), in.begin(), in.end());
            std::uint8_t luma[18] = {};
            fn(row.data(), bytes, 18, luma);
            for (std::size_t p = 0; p < 18; ++p)
                EXPECT_EQ(luma[p], want[p % 6]) << bytes << "-byte pixel " << p;
        }
    }
}

TEST(FigureKernels, Bt601LumaSse2MatchesPlain)
{
    if (!HaveSse2())
        GTEST_SKIP() << "no SSE2";
    // Rows that end exactly at their buffer's end, so a read past the last pixel shows under ASan;
    // every value of each channel beside extreme others comes up in 4096 random pixels.
    for (std::size_t bytes : {3, 4})
        for (std::size_t n : {0, 1, 15, 16, 17, 21, 22, 31, 32, 33, 47, 1280, 4096})
            for (std::size_t offset : {0, 1, 5}) {
                // The offset pads only the front. At 3 bytes a pixel, 21 pixels take 63 bytes and
                // 22 take 66, either side of four 16-byte registers.
                const auto in = Random(n * bytes + offset, unsigned(n * 7 + bytes + offset));
                // The extra 0xA5 byte is compared too, so a write past the last pixel by just one
                // of the routines breaks the equality.
                std::vector<std::uint8_t> plain(n + 1, 0xA5), simd(n + 1, 0xA5);
                Bt601LumaRow(in.data() + offset, bytes, n, plain.data());
                Bt601LumaRow_SSE2(in.data() + offset, bytes, n, simd.data());
                ASSERT_EQ(plain, simd) << bytes << "-byte pixels, " << n << " of them, offset " << offset;
            }
    // Black, white, pure green (the most negative sum) and magenta (the largest besides white).
    const std::uint8_t extremes[] = {0, 0, 0, 255, 255, 255, 0, 255, 0, 255, 0, 255};
    std::vector<std::uint8_t> in;
    for (int k = 0; k < 40; ++k)
        in.insert(in.end(), extremes + 3 * (k % 4), extremes + 3 * (k % 4) + 3);
    std::uint8_t plain[40], simd[40];
    Bt601LumaRow(in.data(), 3, 40, plain);
    Bt601LumaRow_SSE2(in.data(), 3, 40, simd);
    for (int k = 0; k < 40; ++k)
        EXPECT_EQ(plain[k], simd[k]) << "pixel " << k;
}

TEST(FigureKernels, SsimOfEqualAndOfDifferentWindows)
{
    // Equal pictures give 1 in every window, flat or not; a flat picture against its negative
    // gives almost nothing.
    const auto rows = Random(4 * 8, 11);
    // Four rows of 8 bytes hold two 4 by 4 blocks side by side; the same sums serve as upper and
    // lower for the single window.
    const std::uint8_t* a[4] = {&rows[0], &rows[8], &rows[16], &rows[24]};
    BlockSums upper[2], lower[2];
    SsimBlockSums(a, a, 2, upper);
    SsimBlockSums(a, a, 2, lower);
    EXPECT_DOUBLE_EQ(SsimWindows(upper, lower, 1), 1.0);
    // With one mean at 0 and no variance, the usual SSIM formula is left with only its small
    // stabilising constants on top, so the score is tiny but not exactly 0.
    const std::vector<std::uint8_t> black(8, 0), white(8, 255);
    const std::uint8_t* k[4] = {black.data(), black.data(), black.data(), black.data()};
    const std::uint8_t* w[4] = {white.data(), white.data(), white.data(), white.data()};
    SsimBlockSums(k, w, 2, upper);
    SsimBlockSums(k, w, 2, lower);
    EXPECT_LT(SsimWindows(upper, lower, 1), 0.001);
}

}  // namespace
