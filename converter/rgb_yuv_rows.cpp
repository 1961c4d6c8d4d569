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

// Y = wR R + wG G + wB B; U = uB B - uG G - uR R; V = vR R - vG G - vB B; all x 8192.
// 8-bit: Y 0.299 0.587 0.114 (sum 8192), U = 0.492 (B - Y), V = 0.877 (R - Y).
// 5-bit components carry 255/31 besides, 6-bit green 255/63 (the RGB555 green x 31/63), and the
// 16-bit chroma weights the number n of pixels summed: 58760 ~ 2 * 3572 * 255/31,
// 117521 ~ 4 * 3572 * 255/31. RGB565 packed uG is 19164 (38948 * 31/63 = 19164.9).
struct Weights {
    int wR, wG, wB, uB, uG, uR, vR, vG, vB;
};
constexpr Weights kW8 = {2449, 4809, 934, 3572, 2366, 1203, 5038, 4218, 818};
constexpr Weights kW555Packed = {20148, 39555, 7682, 58760, 38948, 19810, 82884, 69406, 13476};
constexpr Weights kW555Planar = {20148, 39555, 7682, 117521, 77897, 39622, 165769, 138814, 26953};
constexpr Weights kW565Packed = {20148, 19464, 7682, 58760, 19164, 19810, 82884, 34152, 13476};
constexpr Weights kW565Planar = {20148, 19464, 7682, 117521, 38330, 39622, 165769, 68305, 26953};

constexpr int kRound = 4096;  // 0.5 x 8192: luma rounds to nearest
constexpr int kTruncate = 0;  // the planar RGB32 luma

// Chroma sums stay below 2^25 in magnitude (checked per kernel below), so adding 2^25, a multiple
// of 8192, makes them non-negative: the shift then floors without shifting a negative value.
constexpr int kChromaBias = 1 << 25;

template <class Px, const Weights& W, int kLog2N>
constexpr bool SumsFitInt32()
{
    constexpr long long n = 1LL << kLog2N;
    constexpr long long y = 1LL * W.wR * Px::kMaxR + 1LL * W.wG * Px::kMaxG + 1LL * W.wB * Px::kMaxB + kRound;
    constexpr long long uPos = n * W.uB * Px::kMaxB, uNeg = n * (1LL * W.uG * Px::kMaxG + 1LL * W.uR * Px::kMaxR);
    constexpr long long vPos = n * W.vR * Px::kMaxR, vNeg = n * (1LL * W.vG * Px::kMaxG + 1LL * W.vB * Px::kMaxB);
    return y < (1LL << 31) && uPos < kChromaBias && uNeg < kChromaBias && vPos < kChromaBias &&
           vNeg < kChromaBias;
}

template <const Weights& W, int kAdd>
inline std::uint8_t Luma(const Rgb& c)
{
    const int y = (W.wR * c.r + W.wG * c.g + W.wB * c.b + kAdd) >> 13;
    return std::uint8_t(std::min(y, 255));
}

// t = floor(s / 8192) + 128.5 n, stored as t / n clipped to 0..255 (n = 2 packed, 4 planar).
template <int kLog2N>
inline std::uint8_t Chroma(int s)
{
    constexpr int kOffset = 257 << (kLog2N - 1);
    constexpr int kTop = 255 << kLog2N;
    const int t = ((s + kChromaBias) >> 13) - (kChromaBias >> 13) + kOffset;
    // Clamped to 0..kTop, then kTop >> kLog2N = 255: the clips as selects, not branches.
    return std::uint8_t(std::min(std::max(t, 0), kTop) >> kLog2N);
}

template <class Px, const Weights& W>
void PackedRow(const std::uint8_t* src, std::uint8_t* dst, int pairs)
{
    static_assert(SumsFitInt32<Px, W, 1>(), "packed sums exceed the 32-bit range");
    for (int j = 0; j < pairs; ++j, src += 2 * Px::kBytes, dst += 4) {
        const Rgb a = Px::Read(src);
        const Rgb b = Px::Read(src + Px::kBytes);
        const int rs = a.r + b.r, gs = a.g + b.g, bs = a.b + b.b;
        dst[0] = Luma<W, kRound>(a);
        dst[1] = Chroma<1>(W.uB * bs - W.uG * gs - W.uR * rs);
        dst[2] = Luma<W, kRound>(b);
        dst[3] = Chroma<1>(W.vR * rs - W.vG * gs - W.vB * bs);
    }
}

template <class Px, const Weights& W, int kLumaAdd>
void PlanarRows(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs)
{
    static_assert(SumsFitInt32<Px, W, 2>(), "planar sums exceed the 32-bit range");
    for (int j = 0; j < pairs; ++j, src0 += 2 * Px::kBytes, src1 += 2 * Px::kBytes, y0 += 2, y1 += 2) {
        const Rgb a = Px::Read(src0);
        const Rgb b = Px::Read(src0 + Px::kBytes);
        const Rgb c = Px::Read(src1);
        const Rgb d = Px::Read(src1 + Px::kBytes);
        y0[0] = Luma<W, kLumaAdd>(a);
        y0[1] = Luma<W, kLumaAdd>(b);
        y1[0] = Luma<W, kLumaAdd>(c);
        y1[1] = Luma<W, kLumaAdd>(d);
        const int rs = a.r + b.r + c.r + d.r, gs = a.g + b.g + c.g + d.g, bs = a.b + b.b + c.b + d.b;
        u[j] = Chroma<2>(W.uB * bs - W.uG * gs - W.uR * rs);
        v[j] = Chroma<2>(W.vR * rs - W.vG * gs - W.vB * bs);
    }
}

} // namespace

void RGB24ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs)
{
    PackedRow<PixRGB24, kW8>(src, yuyv, pairs);
}
void RGB32ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs)
{
    PackedRow<PixRGB32, kW8>(src, yuyv, pairs);
}
void RGB555ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs)
{
    PackedRow<PixRGB555, kW555Packed>(src, yuyv, pairs);
}
void RGB565ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs)
{
    PackedRow<PixRGB565, kW565Packed>(src, yuyv, pairs);
}

void RGB24ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                         std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs)
{
    PlanarRows<PixRGB24, kW8, kRound>(src0, src1, y0, y1, u, v, pairs);
}
void RGB32ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                         std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs)
{
    PlanarRows<PixRGB32, kW8, kTruncate>(src0, src1, y0, y1, u, v, pairs);
}
void RGB555ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                          std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs)
{
    PlanarRows<PixRGB555, kW555Planar, kRound>(src0, src1, y0, y1, u, v, pairs);
}
void RGB565ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,
                          std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs)
{
    PlanarRows<PixRGB565, kW565Planar, kRound>(src0, src1, y0, y1, u, v, pairs);
}

} // namespace nz::rgbyuv
