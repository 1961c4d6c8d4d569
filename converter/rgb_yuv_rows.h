// Row kernels of the RGB to YUV converters: a plain C++ routine per source format and layout (the
// reference) and SSE2 and AVX2 bodies that give exactly its bytes. Every routine takes its weights
// and offsets from a coefficient table, so any matrix runs through the same bodies.
// A packed row turns `pairs` pixel pairs of one source row into `pairs` groups Y0 U Y1 V.
// A planar row pair turns `pairs` 2x2 blocks of two source rows (src0 feeds the upper output
// row y0, src1 the lower y1) into 2 * pairs luma bytes per row and `pairs` U and V bytes.
// The SIMD bodies convert whole blocks of 16 (SSE2) or 32 (AVX2) pixels and hand the rest of the
// row to the plain routine; they read and write nothing outside the row's pixels and samples.
// An _AVX2 or _SSE2 routine may only run when CpuFeatures() has the instruction set.
#pragma once

#include <cstdint>

#include "framework/cpu_features.h"

namespace nz::rgbyuv {

// Components are used as extracted: 8 bits, or 5 bits (6 for RGB565 green) for the 16-bit
// formats, whose weights absorb the scale.
enum class RgbFormat { RGB24, RGB32, RGB555, RGB565 };

int BytesPerPixel(RgbFormat format);

// 13-bit fixed point. For each pixel, Y = clamp((yR R + yG G + yB B + yAdd) >> 13, 0, 255).
// For each chroma sample, from the component sums Rs, Gs, Bs over its n pixels (2 packed, 4
// planar): S = uR Rs + uG Gs + uB Bs (V alike), t = (S >> 13) + cOffset, and the byte is
// clamp(t, 0, 255 n) / n. Shifts are arithmetic (they round toward minus infinity).
// A table must keep every such sum within 32 bits for any input, with yAdd (luma) or with
// cOffset x 2^13 (chroma); ValidCoefficients checks it.
struct Coefficients {
    std::int32_t yR, yG, yB;
    std::int32_t uR, uG, uB;
    std::int32_t vR, vG, vB;
    std::int32_t yAdd;    // luma rounding and bias, added before the shift
    std::int32_t cOffset; // added to the shifted chroma sum
};

bool ValidCoefficients(const Coefficients& k, RgbFormat format, bool planar);

// The converters' own weights (BT.601 luma, full range; U = 0.492 (B - Y), V = 0.877 (R - Y)).
const Coefficients& DefaultCoefficients(RgbFormat format, bool planar);

using PackedRowFn = void (*)(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
using PlanarRowFn = void (*)(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                             std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                             const Coefficients& k);

// The routine of the format at `level`, which must be usable on this processor.
PackedRowFn PackedRow(RgbFormat format, SimdLevel level);
PlanarRowFn PlanarRows(RgbFormat format, SimdLevel level);

void RGB24ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB32ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB555ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB565ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB24ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                          std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k);
void RGB32ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                          std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k);
void RGB555ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                           std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k);
void RGB565ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                           std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k);

void RGB24ToYUYVRow_SSE2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB32ToYUYVRow_SSE2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB555ToYUYVRow_SSE2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB565ToYUYVRow_SSE2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB24ToYUV420Rows_SSE2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                          std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k);
void RGB32ToYUV420Rows_SSE2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                          std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k);
void RGB555ToYUV420Rows_SSE2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                           std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k);
void RGB565ToYUV420Rows_SSE2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                           std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k);

void RGB24ToYUYVRow_AVX2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB32ToYUYVRow_AVX2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB555ToYUYVRow_AVX2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB565ToYUYVRow_AVX2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB24ToYUV420Rows_AVX2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                          std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k);
void RGB32ToYUV420Rows_AVX2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                          std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k);
void RGB555ToYUV420Rows_AVX2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                           std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k);
void RGB565ToYUV420Rows_AVX2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                           std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k);

} // namespace nz::rgbyuv
