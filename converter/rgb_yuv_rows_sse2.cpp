// The SSE2 rows: the bodies of rgb_yuv_rows_simd.h over 128-bit vectors, 4 pixels of 32-bit lanes.
// Built with SSE2 enabled and only called when the processor has it.
#include "converter/rgb_yuv_rows.h"

#include <emmintrin.h>

// Every helper inlined into the row bodies, so that the vectors stay in registers.
#define NZ_SIMD_INLINE inline __attribute__((always_inline))
#define NZ_MM(op) _mm_##op
#define NZ_MM_SI(op) _mm_##op##_si128

namespace nz::rgbyuv {
namespace {

using Vec = __m128i;
constexpr int kPx = 4;
constexpr bool kRGB24Natural = true;

NZ_SIMD_INLINE Vec Set32x2(std::int32_t even, std::int32_t odd) { return _mm_set_epi32(odd, even, odd, even); }
NZ_SIMD_INLINE void SimdDone() {}
NZ_SIMD_INLINE Vec SwapPairs32(Vec a) { return _mm_shuffle_epi32(a, 0xB1); }

// (G, x) words of B, G, R, x lanes: no byte shuffle in SSE2.
constexpr bool kGreenBytes = false;
NZ_SIMD_INLINE Vec GreenWords(Vec x) { return _mm_srli_epi16(x, 8); }
NZ_SIMD_INLINE Vec Load128(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
NZ_SIMD_INLINE void Store128(std::uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The first 12 bytes of x, B G R of 4 pixels, as B G R 0 dwords: each 64-bit half takes two
// pixels (bytes 0-7 and 6-13) and moves its second pixel up one byte.
NZ_SIMD_INLINE Vec SpreadRGB24(Vec x)
{
    const Vec halves = _mm_unpacklo_epi64(x, _mm_srli_si128(x, 6));
    const Vec first = _mm_and_si128(halves, _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF));
    const Vec second = _mm_and_si128(_mm_slli_epi64(halves, 8), _mm_set_epi32(0xFFFFFF, 0, 0xFFFFFF, 0));
    return _mm_or_si128(first, second);
}

// 8 RGB24 pixels (24 bytes, read exactly) as the (B, R) and green words of pixels 0-3 and 4-7.
NZ_SIMD_INLINE void LoadRGB24Words(const std::uint8_t* p, Vec& br0, Vec& g0, Vec& br1, Vec& g1)
{
    const Vec a = SpreadRGB24(Load128(p)), b = SpreadRGB24(_mm_srli_si128(Load128(p + 8), 4));
    const Vec mask = _mm_set1_epi32(0x00FF00FF);
    br0 = _mm_and_si128(a, mask);
    g0 = GreenWords(a);
    br1 = _mm_and_si128(b, mask);
    g1 = GreenWords(b);
}

template <bool kNatural>
NZ_SIMD_INLINE void StoreFixed(std::uint8_t* p, Vec v)
{
    Store128(p, v);
}

template <bool kNatural>
NZ_SIMD_INLINE void StoreYUYV(std::uint8_t* p, Vec y, Vec uv)
{
    Store128(p, _mm_unpacklo_epi8(y, uv));
    Store128(p + 16, _mm_unpackhi_epi8(y, uv));
}

// U, V, U, V ... bytes of 8 blocks to 8 U and 8 V bytes.
template <bool kNatural>
NZ_SIMD_INLINE void StoreUV(std::uint8_t* u, std::uint8_t* v, Vec uv)
{
    const Vec planes = _mm_packus_epi16(_mm_and_si128(uv, _mm_set1_epi16(0xFF)), _mm_srli_epi16(uv, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), planes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_srli_si128(planes, 8));
}

} // namespace
} // namespace nz::rgbyuv

#define NZ_SIMD_TAIL C
#define NZ_SIMD_SUFFIX SSE2
#include "converter/rgb_yuv_rows_simd.h"
