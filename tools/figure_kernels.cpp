/*
 * Computes the raw sums behind picture comparison figures: squared differences, SSIM, distance
 * from mid-grey and luma. SsimBlockSums reduces two pictures to 4x4 block sums, and SsimWindows
 * combines two neighbouring rows of them into window scores. SquaredDiffs and Deviation add to the
 * caller's totals, which must be set before the first row. FigureKernels picks the SSE2 or the
 * plain set of the four pixel loops.
 */
#include "tools/figure_kernels.h"

#include "framework/cpu_features.h"

#include <algorithm>

namespace nz::figures {

void SquaredDiffs(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, std::uint64_t sums[kPeriod])
{
    for (std::size_t base = 0; base < n; base += kPeriod) {
        // The last group may be shorter when n is not a multiple of kPeriod. sums[j] collects the
        // bytes at offset j of each group, keeping interleaved positions apart.
        const std::size_t m = std::min(kPeriod, n - base);
        for (std::size_t j = 0; j < m; ++j) {
            const int d = int(a[base + j]) - int(b[base + j]);
            sums[j] += std::uint64_t(d * d);
        }
    }
}

void SsimBlockSums(const std::uint8_t* const a[4], const std::uint8_t* const b[4], std::size_t count, BlockSums* out)
{
    // Block k covers columns 4k to 4k + 3, so each of the four rows needs 4 x count bytes.
    for (std::size_t k = 0; k < count; ++k) {
        BlockSums s{0, 0, 0, 0};
        for (int r = 0; r < 4; ++r)
            for (std::size_t x = 4 * k; x < 4 * k + 4; ++x) {
                const int p = a[r][x], q = b[r][x];
                s.a += p;
                s.b += q;
                s.squares += p * p + q * q;
                s.cross += p * q;
            }
        out[k] = s;
    }
}

// SSIM = (2 ma mb + C1)(2 cov + C2) / ((ma^2 + mb^2 + C1)(va + vb + C2)) with C1 = (0.01 x 255)^2,
// C2 = (0.03 x 255)^2, in sums over the window's 64 pixels: c1 = 6.5025 x 64 = 416,
// c2 = 58.5225 x 64 x 63 = 235963 (variances with 63 degrees of freedom). Every product fits 31 bits:
// 64 x squares <= 64 x 64 x 2 x 255^2 = 532684800.
double SsimWindows(const BlockSums* upper, const BlockSums* lower, std::size_t count)
{
    constexpr int c1 = 416, c2 = 235963;
    double total = 0;
    // A window is 2 x 2 blocks, and neighbouring windows share two of them. Because k + 1 is read,
    // both rows must hold count + 1 blocks.
    for (std::size_t k = 0; k < count; ++k) {
        const int s1 = upper[k].a + upper[k + 1].a + lower[k].a + lower[k + 1].a;
        const int s2 = upper[k].b + upper[k + 1].b + lower[k].b + lower[k + 1].b;
        const int ss = upper[k].squares + upper[k + 1].squares + lower[k].squares + lower[k + 1].squares;
        const int s12 = upper[k].cross + upper[k + 1].cross + lower[k].cross + lower[k + 1].cross;
        // Scaled by 64 to stay in integers. For two flat pictures of value 100, s1 = s2 = 6400 and
        // ss = 1280000, so 81920000 - 40960000 - 40960000 = 0; the covariance is 0 too and the
        // window scores exactly 1.
        const int variances = ss * 64 - s1 * s1 - s2 * s2;
        const int covariance = s12 * 64 - s1 * s2;
        // The factors become double before they are multiplied, as their product would overflow an
        // int.
        total += double(2 * s1 * s2 + c1) * double(2 * covariance + c2) /
                 (double(s1 * s1 + s2 * s2 + c1) * double(variances + c2));
    }
    // The sum of the scores, not their mean; 0 for no windows.
    return total;
}

void Deviation(const std::uint8_t* d, std::size_t n, std::uint64_t* sum, int* max)
{
    std::uint64_t s = 0;
    // Starts from the caller's maximum, so it carries over from row to row.
    int m = *max;
    for (std::size_t i = 0; i < n; ++i) {
        // Distance from 128: a byte of 0 gives 128 and 255 gives 127.
        const int v = d[i] >= 128 ? d[i] - 128 : 128 - d[i];
        s += unsigned(v);
        m = std::max(m, v);
    }
    *sum += s;
    *max = m;
}

// 0.114 x 65536 = 7471, 0.587 x 65536 = 38470, 0.299 x 65536 = 19595 (the three sum to 65536).
void Bt601LumaRow(const std::uint8_t* bgr, std::size_t pixelBytes, std::size_t n, std::uint8_t* luma)
{
    // Adding 32768 rounds to nearest. White gives 255 x 65536 + 32768, which shifts down to 255,
    // so no clamping is needed.
    for (std::size_t x = 0; x < n; ++x, bgr += pixelBytes)
        luma[x] = std::uint8_t((7471u * bgr[0] + 38470u * bgr[1] + 19595u * bgr[2] + 32768u) >> 16);
}

const Kernels& FigureKernels()
{
    // Chosen once, on the first call; the language makes this initialisation happen once even with
    // several threads. Both lists must keep the member order of Kernels.
    static const Kernels kernels = (CpuFeatures() & kCpuSSE2)
                                       ? Kernels{SquaredDiffs_SSE2, SsimBlockSums_SSE2, Deviation_SSE2, Bt601LumaRow_SSE2}
                                       : Kernels{SquaredDiffs, SsimBlockSums, Deviation, Bt601LumaRow};
    return kernels;
}

}  // namespace nz::figures
