// Row kernels behind nzhost's picture figures: squared differences by byte position (the PSNR of
// every plane of packed and planar layouts), the 4x4 block sums of SSIM, the deviation of a
// difference picture from 128 and the BT.601 luma of RGB rows (SSIM of RGB clips). Plain and SSE2
// variants of each; FigureKernels() picks once. No Windows dependency.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nz::figures {

// Byte positions kept apart by SquaredDiffs: a multiple of 2, 3 and 4 (pixel steps) and of 16.
constexpr std::size_t kPeriod = 48;

// sums[i % kPeriod] += (a[i] - b[i])^2 for i < n. A row that starts at position 0 keeps the
// samples of one channel of a packed layout at the positions of equal remainder by the pixel step.
void SquaredDiffs(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, std::uint64_t sums[kPeriod]);
void SquaredDiffs_SSE2(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, std::uint64_t sums[kPeriod]);

// The sums of one 4x4 block of two pictures.
struct BlockSums {
    std::int32_t a;        // sum of a
    std::int32_t b;        // sum of b
    std::int32_t squares;  // sum of a^2 + b^2
    std::int32_t cross;    // sum of a * b
};

// out[k] for the blocks k < count over the four rows a[0..3] and b[0..3], columns 4k to 4k + 3.
void SsimBlockSums(const std::uint8_t* const a[4], const std::uint8_t* const b[4], std::size_t count, BlockSums* out);
void SsimBlockSums_SSE2(const std::uint8_t* const a[4], const std::uint8_t* const b[4], std::size_t count,
                        BlockSums* out);

// The SSIM of the windows k < count of 8x8 pixels (2x2 blocks: k and k + 1 of two block rows),
// summed.
double SsimWindows(const BlockSums* upper, const BlockSums* lower, std::size_t count);

// *sum += sum of |d[i] - 128|, *max = max(*max, |d[i] - 128|), for i < n.
void Deviation(const std::uint8_t* d, std::size_t n, std::uint64_t* sum, int* max);
void Deviation_SSE2(const std::uint8_t* d, std::size_t n, std::uint64_t* sum, int* max);

// BT.601 luma of n pixels of 3 or 4 bytes (B, G, R, and X), in 16-bit fixed point.
void Bt601LumaRow(const std::uint8_t* bgr, std::size_t pixelBytes, std::size_t n, std::uint8_t* luma);
void Bt601LumaRow_SSE2(const std::uint8_t* bgr, std::size_t pixelBytes, std::size_t n, std::uint8_t* luma);

struct Kernels {
    decltype(&SquaredDiffs) squaredDiffs;
    decltype(&SsimBlockSums) ssimBlockSums;
    decltype(&Deviation) deviation;
    decltype(&Bt601LumaRow) bt601LumaRow;
};
// The fastest variants the processor runs, chosen at the first call.
const Kernels& FigureKernels();

}  // namespace nz::figures
