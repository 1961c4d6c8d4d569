// Row kernels of the RGB to YUV converters, plain C++ (the reference for any SIMD variant).
// A packed row turns `pairs` pixel pairs of one source row into `pairs` groups Y0 U Y1 V.
// A planar row pair turns `pairs` 2x2 blocks of two source rows (src0 feeds the upper output
// row y0, src1 the lower y1) into 2 * pairs luma bytes per row and `pairs` U and V bytes.
#pragma once

#include <cstdint>

namespace nz::rgbyuv {

void RGB24ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs);
void RGB32ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs);
void RGB555ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs);
void RGB565ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs);

void RGB24ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                         std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs);
void RGB32ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                         std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs);
void RGB555ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                          std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs);
void RGB565ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                          std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs);

} // namespace nz::rgbyuv
