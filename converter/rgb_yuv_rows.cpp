// The plain row routines (the reference of every SIMD body) and the choice of routine by format and
// instruction set.
#include "converter/rgb_yuv_rows.h"

#include <algorithm>

namespace nz::rgbyuv {
namespace {

// Turns RGB rows into YUV bytes with integer arithmetic only. A pixel reader per source format
// extracts the components, two row templates sum them over 2 or 4 pixels, and LumaOf and ChromaOf
// weigh, shift and clip the results. Macros stamp the templates out as one named function per
// format and layout, and a constant table lists these beside their SIMD counterparts for the
// lookups by format and level. The plain routines keep no state between calls, so bands with
// separate outputs can run at once.
struct Rgb {
    int r, g, b;
};

// Components as extracted; 5- and 6-bit values are not widened, the weights absorb the scale.
struct PixRGB24 {
    static constexpr int kBytes = 3, kMaxR = 255, kMaxG = 255, kMaxB = 255;
    // Bytes lie in memory as blue, green, red, hence the reversed indices.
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
        // Shifts bind tighter than the masks: 0x7C00 gives r = 31, g = 0, b = 0.
        return {int(w >> 10 & 31), int(w >> 5 & 31), int(w & 31)};
    }
};
struct PixRGB565 {  // rrrrr gggggg bbbbb, little-endian
    static constexpr int kBytes = 2, kMaxR = 31, kMaxG = 63, kMaxB = 31;
    static Rgb Read(const std::uint8_t* p)
    {
        const unsigned w = p[0] | unsigned(p[1]) << 8;
        // Red needs no mask, since w holds 16 bits and only 5 remain after the shift: 0xF800 gives
        // 31.
        return {int(w >> 11), int(w >> 5 & 63), int(w & 31)};
    }
};

// Arithmetic right shifts of negative sums: GCC sign-extends (and C++20 requires it).
static_assert((-8193 >> 13) == -2, "signed right shift must be arithmetic");

inline std::uint8_t LumaOf(const Coefficients& k, const Rgb& c)
{
    // The sum must fit a signed 32-bit int, which the coefficient tables are checked for. 8-bit
    // white with the default weights: 8192 * 255 + 4096, shifted, gives 255; in BT.601 limited
    // range 7036 * 255 + 135168 gives 235.
    const int y = (k.yR * c.r + k.yG * c.g + k.yB * c.b + k.yAdd) >> 13;
    // Clipping comes before the narrowing cast, which would otherwise wrap 256 to 0.
    return std::uint8_t(std::min(std::max(y, 0), 255));
}

// t = (s >> 13) + offset, stored as t / n clipped to 0..255 (n = 2 packed, 4 planar).
template <int kLog2N>
inline std::uint8_t ChromaOf(int s, int offset)
{
    constexpr int kTop = 255 << kLog2N;
    // s is a sum over n pixels, so t is still n times too large. Two black pixels give t = 257 and
    // the byte 128; two pure red 8-bit ones give V (5038 * 510 >> 13) + 257 = 570, clipped to 510,
    // hence 255.
    const int t = (s >> 13) + offset;
    // Clamped to 0..kTop, then kTop >> kLog2N = 255: the clips as selects, not branches.
    return std::uint8_t(std::min(std::max(t, 0), kTop) >> kLog2N);
}

template <class Px>
void PackedRow(const std::uint8_t* src, std::uint8_t* dst, int pairs, const Coefficients& k)
{
    // The count is of pixel pairs, not pixels; zero writes nothing.
    for (int j = 0; j < pairs; ++j, src += 2 * Px::kBytes, dst += 4) {
        const Rgb a = Px::Read(src);
        const Rgb b = Px::Read(src + Px::kBytes);
        const int rs = a.r + b.r, gs = a.g + b.g, bs = a.b + b.b;
        dst[0] = LumaOf(k, a);
        // Chroma is weighed from the sums, not from a rounded mean, so the halving happens once,
        // inside ChromaOf.
        dst[1] = ChromaOf<1>(k.uR * rs + k.uG * gs + k.uB * bs, k.cOffset);
        dst[2] = LumaOf(k, b);
        dst[3] = ChromaOf<1>(k.vR * rs + k.vG * gs + k.vB * bs, k.cOffset);
    }
}

// kStep 1: U and V planes; 2: interleaved U, V (u + 1 = v).
template <class Px, int kStep>
void PlanarRows(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k)
{
    // The luma pointers advance while u and v stay put and are indexed by j. The source rows are
    // independent pointers and need not be adjacent.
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
        // With kStep 2 and v = u + 1, pair 3 writes bytes 6 and 7 of the interleaved row.
        u[kStep * j] = ChromaOf<2>(k.uR * rs + k.uG * gs + k.uB * bs, k.cOffset);
        v[kStep * j] = ChromaOf<2>(k.vR * rs + k.vG * gs + k.vB * bs, k.cOffset);
    }
}

struct FormatRows {
    PackedRowFn packed[kSimdLevels];
    PlanarRowFn planar[kSimdLevels];
    NV12RowFn nv12[kSimdLevels];
};

// Indexed by RgbFormat, then SimdLevel.
#define NZ_FORMAT_ROWS(Format)                                                                          \
    {{Format##ToYUYVRow_C, Format##ToYUYVRow_SSE2, Format##ToYUYVRow_AVX2, Format##ToYUYVRow_AVX512},   \
     {Format##ToYUV420Rows_C, Format##ToYUV420Rows_SSE2, Format##ToYUV420Rows_AVX2,                     \
      Format##ToYUV420Rows_AVX512},                                                                     \
     {Format##ToNV12Rows_C, Format##ToNV12Rows_SSE2, Format##ToNV12Rows_AVX2, Format##ToNV12Rows_AVX512}}
// The entries must stay in the order of RgbFormat's enumerators, because the lookups index by the
// enum's value.
const FormatRows kRows[] = {NZ_FORMAT_ROWS(RGB24), NZ_FORMAT_ROWS(RGB32), NZ_FORMAT_ROWS(RGB555),
                            NZ_FORMAT_ROWS(RGB565)};
#undef NZ_FORMAT_ROWS

} // namespace

// Neither index is checked, here or in the two lookups below: both must be valid enumerators. The
// two-parameter signature sets this overload apart from the row template of the same name.
PackedRowFn PackedRow(RgbFormat format, SimdLevel level)
{
    return kRows[int(format)].packed[int(level)];
}

PlanarRowFn PlanarRows(RgbFormat format, SimdLevel level)
{
    return kRows[int(format)].planar[int(level)];
}

NV12RowFn NV12Rows(RgbFormat format, SimdLevel level)
{
    return kRows[int(format)].nv12[int(level)];
}

// The unnamed last parameter is ignored here; it keeps the signature equal to the function pointer
// type that the table shares with the SIMD versions.
#define NZ_PLAIN_ROWS(Format)                                                                           \
    void Format##ToYUYVRow_C(const std::uint8_t* src, std::uint8_t* yuyv, int pairs, const Coefficients& k) \
    {                                                                                                   \
        PackedRow<Pix##Format>(src, yuyv, pairs, k);                                                    \
    }                                                                                                   \
    void Format##ToYUV420Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,  \
                                std::uint8_t* y1, std::uint8_t* u, std::uint8_t* v, int pairs,          \
                                const Coefficients& k, std::ptrdiff_t)                                  \
    {                                                                                                   \
        PlanarRows<Pix##Format, 1>(src0, src1, y0, y1, u, v, pairs, k);                                 \
    }                                                                                                   \
    void Format##ToNV12Rows_C(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0,    \
                              std::uint8_t* y1, std::uint8_t* uv, int pairs, const Coefficients& k,     \
                              std::ptrdiff_t)                                                           \
    {                                                                                                   \
        PlanarRows<Pix##Format, 2>(src0, src1, y0, y1, uv, uv + 1, pairs, k);                           \
    }

// Each name must have a matching Pix reader above, as the macro pastes the two together.
NZ_PLAIN_ROWS(RGB24)
NZ_PLAIN_ROWS(RGB32)
NZ_PLAIN_ROWS(RGB555)
NZ_PLAIN_ROWS(RGB565)

#undef NZ_PLAIN_ROWS

} // namespace nz::rgbyuv
