// The plain row routines (the reference of every SIMD body), the default coefficient tables and the
// choice of routine by format and instruction set.
#include "converter/rgb_yuv_rows.h"

#include <algorithm>

namespace nz::rgbyuv {
namespace {

struct Rgb {
    int r, g, b;
};

// Components as extracted; 5- and 6-bit values are not widened, the weights absorb the scale.
struct PixRGB24 {
    static constexpr int kBytes = 3, kMaxR = 255, kMaxG = 255, kMaxB = 255;
    static Rgb Read(const std::uint8_t* p) { return {p[2], p[1], p[0]}; }
};
struct PixRGB32 {  // the fourth byte is ignored
    static constexpr int kBytes = 4, kMaxR = 255, kMaxG = 255, kMaxB = 255;
    static Rgb Read(const std::uint8_t* p) { return {p[2], p[1], p[0]}; }
};
struct PixRGB555 {  // x rrrrr ggggg bbbbb, little-endian; bit 15 is ignored
    static constexpr int kBytes = 2, kMaxR = 31, kMaxG = 31, kMaxB = 31;
    static Rgb Read(const std::uint8_t* p)
    {
        const unsigned w = p[0] | unsigned(p[1]) << 8;
        return {int(w >> 10 & 31), int(w >> 5 & 31), int(w & 31)};
    }
};
struct PixRGB565 {  // rrrrr gggggg bbbbb, little-endian
    static constexpr int kBytes = 2, kMaxR = 31, kMaxG = 63, kMaxB = 31;
    static Rgb Read(const std::uint8_t* p)
    {
        const unsigned w = p[0] | unsigned(p[1]) << 8;
        return {int(w >> 11), int(w >> 5 & 63), int(w & 31)};
    }
};

// Arithmetic right shifts of negative sums: GCC sign-extends (and C++20 requires it).
static_assert((-8193 >> 13) == -2, "signed right shift must be arithmetic");

inline std::uint8_t LumaOf(const Coefficients& k, const Rgb& c)
{
    const int y = (k.yR * c.r + k.yG * c.g + k.yB * c.b + k.yAdd) >> 13;
    return std::uint8_t(std::min(std::max(y, 0), 255));
}

// t = (s >> 13) + offset, stored as t / n clipped to 0..255 (n = 2 packed, 4 planar).
template <int kLog2N>
inline std::uint8_t ChromaOf(int s, int offset)
{
    constexpr int kTop = 255 << kLog2N;
    const int t = (s >> 13) + offset;
    // Clamped to 0..kTop, then kTop >> kLog2N = 255: the clips as selects, not branches.
    return std::uint8_t(std::min(std::max(t, 0), kTop) >> kLog2N);
}

// Y = yR R + yG G + yB B, U = uR R + uG G + uB B, V alike; all x 8192.
// 8-bit: Y 0.299 0.587 0.114 (sum 8192), U = 0.492 (B - Y) ~ 0.436 B - 0.289 G - 0.147 R,
// V = 0.877 (R - Y) ~ 0.615 R - 0.515 G - 0.100 B.
// 5-bit components carry 255/31 besides, 6-bit green 255/63 (the RGB555 green x 31/63), and the
// 16-bit chroma weights the number n of pixels summed: 58760 ~ 2 * 3572 * 255/31,
// 117521 ~ 4 * 3572 * 255/31. RGB565 packed uG is 19164 (38948 * 31/63 = 19164.9).
// Luma adds 4096 (0.5 x 8192: rounds to nearest), except the planar RGB32 luma, which truncates.
// Chroma adds 128.5 n: 257 packed, 514 planar.
constexpr Coefficients kDefault8Packed = {2449, 4809, 934, -1203, -2366, 3572, 5038, -4218, -818, 4096, 257};
constexpr Coefficients kDefault8Planar = {2449, 4809, 934, -1203, -2366, 3572, 5038, -4218, -818, 4096, 514};
constexpr Coefficients kDefault32Planar = {2449, 4809, 934, -1203, -2366, 3572, 5038, -4218, -818, 0, 514};
constexpr Coefficients kDefault555Packed = {20148, 39555, 7682, -19810, -38948, 58760, 82884, -69406, -13476, 4096, 257};
constexpr Coefficients kDefault555Planar = {20148, 39555, 7682, -39622, -77897, 117521, 165769, -138814, -26953, 4096, 514};
constexpr Coefficients kDefault565Packed = {20148, 19464, 7682, -19810, -19164, 58760, 82884, -34152, -13476, 4096, 257};
constexpr Coefficients kDefault565Planar = {20148, 19464, 7682, -39622, -38330, 117521, 165769, -68305, -26953, 4096, 514};

template <class Px>
constexpr long long Extreme(const Coefficients& k, long long n, bool luma, bool v)
{
    auto mag = [](std::int32_t w) { return w < 0 ? -(long long)w : (long long)w; };
    if (luma)
        return mag(k.yR) * Px::kMaxR + mag(k.yG) * Px::kMaxG + mag(k.yB) * Px::kMaxB + mag(k.yAdd);
    if (v)
        return n * (mag(k.vR) * Px::kMaxR + mag(k.vG) * Px::kMaxG + mag(k.vB) * Px::kMaxB);
    return n * (mag(k.uR) * Px::kMaxR + mag(k.uG) * Px::kMaxG + mag(k.uB) * Px::kMaxB);
}

template <class Px>
constexpr bool Valid(const Coefficients& k, bool planar)
{
    const long long n = planar ? 4 : 2, limit = 1LL << 31;
    // The SIMD rows add the chroma offset x 2^13 before the shift.
    const long long offset = 8192LL * (k.cOffset < 0 ? -(long long)k.cOffset : k.cOffset);
    return Extreme<Px>(k, n, true, false) < limit && Extreme<Px>(k, n, false, false) + offset < limit &&
           Extreme<Px>(k, n, false, true) + offset < limit;
}

static_assert(Valid<PixRGB24>(kDefault8Packed, false) && Valid<PixRGB24>(kDefault8Planar, true) &&
              Valid<PixRGB32>(kDefault32Planar, true) && Valid<PixRGB555>(kDefault555Packed, false) &&
              Valid<PixRGB555>(kDefault555Planar, true) && Valid<PixRGB565>(kDefault565Packed, false) &&
              Valid<PixRGB565>(kDefault565Planar, true),
              "a default table exceeds the 32-bit range");

template <class Px>
void PackedRow(const std::uint8_t* src, std::uint8_t* dst, int pairs, const Coefficients& k)
{
    for (int j = 0; j < pairs; ++j, src += 2 * Px::kBytes, dst += 4) {
        const Rgb a = Px::Read(src);
        const Rgb b = Px::Read(src + Px::kBytes);
        const int rs = a.r + b.r, gs = a.g + b.g, bs = a.b + b.b;
        dst[0] = LumaOf(k, a);
        dst[1] = ChromaOf<1>(k.uR * rs + k.uG * gs + k.uB * bs, k.cOffset);
        dst[2] = LumaOf(k, b);
        dst[3] = ChromaOf<1>(k.vR * rs + k.vG * gs + k.vB * bs, k.cOffset);
    }
}

template <class Px>
void PlanarRows(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k)
{
    for (int j = 0; j < pairs; ++j, src0 += 2 * Px::kBytes, src1 += 2 * Px::kBytes, y0 += 2, y1 += 2) {
        const Rgb a = Px::Read(src0);
        const Rgb b = Px::Read(src0 + Px::kBytes);
        const Rgb c = Px::Read(src1);
        const Rgb d = Px::Read(src1 + Px::kBytes);
        y0[0] = LumaOf(k, a);
        y0[1] = LumaOf(k, b);
        y1[0] = LumaOf(k, c);
        y1[1] = LumaOf(k, d);
        const int rs = a.r + b.r + c.r + d.r, gs = a.g + b.g + c.g + d.g, bs = a.b + b.b + c.b + d.b;
        u[j] = ChromaOf<2>(k.uR * rs + k.uG * gs + k.uB * bs, k.cOffset);
        v[j] = ChromaOf<2>(k.vR * rs + k.vG * gs + k.vB * bs, k.cOffset);
    }
}

struct FormatRows {
    PackedRowFn packed[3];
    PlanarRowFn planar[3];
};

// Indexed by RgbFormat, then SimdLevel.
const FormatRows kRows[] = {
    {{RGB24ToYUYVRow_C, RGB24ToYUYVRow_SSE2, RGB24ToYUYVRow_AVX2},
     {RGB24ToYUV420Rows_C, RGB24ToYUV420Rows_SSE2, RGB24ToYUV420Rows_AVX2}},
    {{RGB32ToYUYVRow_C, RGB32ToYUYVRow_SSE2, RGB32ToYUYVRow_AVX2},
     {RGB32ToYUV420Rows_C, RGB32ToYUV420Rows_SSE2, RGB32ToYUV420Rows_AVX2}},
    {{RGB555ToYUYVRow_C, RGB555ToYUYVRow_SSE2, RGB555ToYUYVRow_AVX2},
     {RGB555ToYUV420Rows_C, RGB555ToYUV420Rows_SSE2, RGB555ToYUV420Rows_AVX2}},
    {{RGB565ToYUYVRow_C, RGB565ToYUYVRow_SSE2, RGB565ToYUYVRow_AVX2},
     {RGB565ToYUV420Rows_C, RGB565ToYUV420Rows_SSE2, RGB565ToYUV420Rows_AVX2}},
};

} // namespace

int BytesPerPixel(RgbFormat format)
{
    switch (format) {
    case RgbFormat::RGB24: return PixRGB24::kBytes;
    case RgbFormat::RGB32: return PixRGB32::kBytes;
    case RgbFormat::RGB555: return PixRGB555::kBytes;
    case RgbFormat::RGB565: return PixRGB565::kBytes;
    }
    return 0;
}

bool ValidCoefficients(const Coefficients& k, RgbFormat format, bool planar)
{
    switch (format) {
    case RgbFormat::RGB24: return Valid<PixRGB24>(k, planar);
    case RgbFormat::RGB32: return Valid<PixRGB32>(k, planar);
    case RgbFormat::RGB555: return Valid<PixRGB555>(k, planar);
    case RgbFormat::RGB565: return Valid<PixRGB565>(k, planar);
    }
    return false;
}

const Coefficients& DefaultCoefficients(RgbFormat format, bool planar)
{
    switch (format) {
    case RgbFormat::RGB555: return planar ? kDefault555Planar : kDefault555Packed;
    case RgbFormat::RGB565: return planar ? kDefault565Planar : kDefault565Packed;
    case RgbFormat::RGB32: return planar ? kDefault32Planar : kDefault8Packed;
    default: return planar ? kDefault8Planar : kDefault8Packed;
    }
}

PackedRowFn PackedRow(RgbFormat format, SimdLevel level)
{
    return kRows[int(format)].packed[int(level)];
}

PlanarRowFn PlanarRows(RgbFormat format, SimdLevel level)
{
    return kRows[int(format)].planar[int(level)];
}

#define NZ_PLAIN_ROWS(Format)                                                                           \
    void Format##ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k) \
    {                                                                                                   \
        PackedRow<Pix##Format>(src, yuyv, pairs, k);                                                    \
    }                                                                                                   \
    void Format##ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,  \
                                std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,          \
                                const Coefficients& k)                                                  \
    {                                                                                                   \
        PlanarRows<Pix##Format>(src0, src1, y0, y1, u, v, pairs, k);                                    \
    }

NZ_PLAIN_ROWS(RGB24)
NZ_PLAIN_ROWS(RGB32)
NZ_PLAIN_ROWS(RGB555)
NZ_PLAIN_ROWS(RGB565)

#undef NZ_PLAIN_ROWS

} // namespace nz::rgbyuv
