// The SSE2 rows: the bodies of rgb_yuv_rows_simd.h over 128-bit vectors, 4 pixels of 32-bit lanes.
// Built with SSE2 enabled and only called when the processor has it.
#include "converter/rgb_yuv_rows.h"

#include <emmintrin.h>

namespace nz::rgbyuv {
namespace {

using Vec = __m128i;
constexpr int kPx = 4;
constexpr bool kRGB24Natural = true;

inline Vec Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(std::uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline Vec Zero() { return _mm_setzero_si128(); }
inline Vec Set16(std::int16_t a) { return _mm_set1_epi16(a); }
inline Vec Set32(std::int32_t a) { return _mm_set1_epi32(a); }
inline Vec Set32x2(std::int32_t even, std::int32_t odd) { return _mm_set_epi32(odd, even, odd, even); }
inline Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
inline Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
inline Vec Add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
inline Vec Add32(Vec a, Vec b) { return _mm_add_epi32(a, b); }
inline Vec Madd(Vec a, Vec b) { return _mm_madd_epi16(a, b); }
inline Vec Max16(Vec a, Vec b) { return _mm_max_epi16(a, b); }
inline Vec Min16(Vec a, Vec b) { return _mm_min_epi16(a, b); }
inline Vec Packs32(Vec a, Vec b) { return _mm_packs_epi32(a, b); }
inline Vec Packus16(Vec a, Vec b) { return _mm_packus_epi16(a, b); }
inline Vec UnpackLo16(Vec a, Vec b) { return _mm_unpacklo_epi16(a, b); }
inline Vec UnpackHi16(Vec a, Vec b) { return _mm_unpackhi_epi16(a, b); }
inline Vec SwapPairs32(Vec a) { return _mm_shuffle_epi32(a, 0xB1); }
template <int n> Vec Srai32(Vec a) { return _mm_srai_epi32(a, n); }
template <int n> Vec Srli32(Vec a) { return _mm_srli_epi32(a, n); }
template <int n> Vec Slli32(Vec a) { return _mm_slli_epi32(a, n); }
template <int n> Vec Srli16(Vec a) { return _mm_srli_epi16(a, n); }
template <int n> Vec Slli16(Vec a) { return _mm_slli_epi16(a, n); }
inline void SimdDone() {}

// The first 12 bytes of x, B G R of 4 pixels, as B G R 0 dwords: each 64-bit half takes two
// pixels (bytes 0-7 and 6-13) and moves its second pixel up one byte.
inline Vec SpreadRGB24(Vec x)
{
    const Vec halves = _mm_unpacklo_epi64(x, _mm_srli_si128(x, 6));
    const Vec first = And(halves, _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF));
    const Vec second = And(_mm_slli_epi64(halves, 8), _mm_set_epi32(0xFFFFFF, 0, 0xFFFFFF, 0));
    return Or(first, second);
}

// 8 RGB24 pixels (24 bytes, read exactly) as pixels 0-3 and 4-7.
inline void LoadRGB24Half(const std::uint8_t* p, Vec& a, Vec& b)
{
    a = SpreadRGB24(Load(p));
    b = SpreadRGB24(_mm_srli_si128(Load(p + 8), 4));
}

template <bool kNatural>
void StoreFixed(std::uint8_t* p, Vec v)
{
    Store(p, v);
}

template <bool kNatural>
void StoreYUYV(std::uint8_t* p, Vec y, Vec uv)
{
    Store(p, _mm_unpacklo_epi8(y, uv));
    Store(p + 16, _mm_unpackhi_epi8(y, uv));
}

// U, V, U, V ... bytes of 8 blocks to 8 U and 8 V bytes.
template <bool kNatural>
void StoreUV(std::uint8_t* u, std::uint8_t* v, Vec uv)
{
    const Vec planes = Packus16(And(uv, Set16(0xFF)), Srli16<8>(uv));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), planes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_srli_si128(planes, 8));
}

} // namespace
} // namespace nz::rgbyuv

#define NZ_SIMD_SUFFIX SSE2
#include "converter/rgb_yuv_rows_simd.h"
