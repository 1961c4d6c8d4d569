// Row kernels of the RGB to YUV converters: a plain C++ routine per source format and layout (the
// reference) and SSE2, AVX2 and AVX-512 bodies that give exactly its bytes. Every routine takes its
// weights and offsets from a coefficient table, so any matrix runs through the same bodies.
// A packed row turns `pairs` pixel pairs of one source row into `pairs` groups Y0 U Y1 V.
// A planar row pair turns `pairs` 2x2 blocks of two source rows (src0 feeds the upper output
// row y0, src1 the lower y1) into 2 * pairs luma bytes per row and `pairs` U and V bytes, the
// NV12 one into `pairs` U, V byte pairs at uv. While they convert, the SIMD row pairs prefetch
// the bytes `prefetch` past the ones they read in each source row (0: none); the plain ones ignore
// it. Prefetching reads nothing a conversion sees, so any value gives the same bytes.
// The SIMD bodies convert whole blocks of 16 (SSE2), 32 (AVX2) or 64 (AVX-512) pixels and hand the
// rest of the row to the plain routine (AVX-512: to the AVX2 one); they read and write nothing
// outside the row's pixels and samples. A SIMD routine may only run when CpuFeatures() has its
// instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "converter/rgb_yuv_coefficients.h"
#include "framework/cpu_features.h"

namespace nz::rgbyuv {

using PackedRowFn = void (*)(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
using PlanarRowFn = void (*)(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                             std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                             const Coefficients& k, std::ptrdiff_t prefetch);

using NV12RowFn = void (*)(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                           std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                           std::ptrdiff_t prefetch);

// The routine of the format at `level`, which must be usable on this processor.
PackedRowFn PackedRow(RgbFormat format, SimdLevel level);
PlanarRowFn PlanarRows(RgbFormat format, SimdLevel level);
NV12RowFn NV12Rows(RgbFormat format, SimdLevel level);

void RGB24ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB32ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB555ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB565ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB24ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                         std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                         const Coefficients& k, std::ptrdiff_t prefetch);
void RGB32ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                         std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                         const Coefficients& k, std::ptrdiff_t prefetch);
void RGB555ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                          std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                          const Coefficients& k, std::ptrdiff_t prefetch);
void RGB565ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                          std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                          const Coefficients& k, std::ptrdiff_t prefetch);
void RGB24ToNV12Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                       std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                       std::ptrdiff_t prefetch);
void RGB32ToNV12Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                       std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                       std::ptrdiff_t prefetch);
void RGB555ToNV12Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                        std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                        std::ptrdiff_t prefetch);
void RGB565ToNV12Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                        std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                        std::ptrdiff_t prefetch);

void RGB24ToYUYVRow_SSE2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB32ToYUYVRow_SSE2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB555ToYUYVRow_SSE2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB565ToYUYVRow_SSE2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB24ToYUV420Rows_SSE2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                            std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                            const Coefficients& k, std::ptrdiff_t prefetch);
void RGB32ToYUV420Rows_SSE2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                            std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                            const Coefficients& k, std::ptrdiff_t prefetch);
void RGB555ToYUV420Rows_SSE2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                             std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                             const Coefficients& k, std::ptrdiff_t prefetch);
void RGB565ToYUV420Rows_SSE2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                             std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                             const Coefficients& k, std::ptrdiff_t prefetch);
void RGB24ToNV12Rows_SSE2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                          std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                          std::ptrdiff_t prefetch);
void RGB32ToNV12Rows_SSE2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                          std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                          std::ptrdiff_t prefetch);
void RGB555ToNV12Rows_SSE2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                           std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                           std::ptrdiff_t prefetch);
void RGB565ToNV12Rows_SSE2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                           std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                           std::ptrdiff_t prefetch);

void RGB24ToYUYVRow_AVX2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB32ToYUYVRow_AVX2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB555ToYUYVRow_AVX2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB565ToYUYVRow_AVX2(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB24ToYUV420Rows_AVX2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                            std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                            const Coefficients& k, std::ptrdiff_t prefetch);
void RGB32ToYUV420Rows_AVX2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                            std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                            const Coefficients& k, std::ptrdiff_t prefetch);
void RGB555ToYUV420Rows_AVX2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                             std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                             const Coefficients& k, std::ptrdiff_t prefetch);
void RGB565ToYUV420Rows_AVX2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                             std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                             const Coefficients& k, std::ptrdiff_t prefetch);
void RGB24ToNV12Rows_AVX2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                          std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                          std::ptrdiff_t prefetch);
void RGB32ToNV12Rows_AVX2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                          std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                          std::ptrdiff_t prefetch);
void RGB555ToNV12Rows_AVX2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                           std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                           std::ptrdiff_t prefetch);
void RGB565ToNV12Rows_AVX2(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                           std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                           std::ptrdiff_t prefetch);

void RGB24ToYUYVRow_AVX512(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB32ToYUYVRow_AVX512(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB555ToYUYVRow_AVX512(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB565ToYUYVRow_AVX512(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k);
void RGB24ToYUV420Rows_AVX512(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                              std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                              const Coefficients& k, std::ptrdiff_t prefetch);
void RGB32ToYUV420Rows_AVX512(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                              std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                              const Coefficients& k, std::ptrdiff_t prefetch);
void RGB555ToYUV420Rows_AVX512(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                               std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                               const Coefficients& k, std::ptrdiff_t prefetch);
void RGB565ToYUV420Rows_AVX512(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                               std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,
                               const Coefficients& k, std::ptrdiff_t prefetch);
void RGB24ToNV12Rows_AVX512(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                            std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                            std::ptrdiff_t prefetch);
void RGB32ToNV12Rows_AVX512(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                            std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                            std::ptrdiff_t prefetch);
void RGB555ToNV12Rows_AVX512(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                             std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                             std::ptrdiff_t prefetch);
void RGB565ToNV12Rows_AVX512(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                             std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,
                             std::ptrdiff_t prefetch);

} // namespace nz::rgbyuv
