// The AVX2 rows: the bodies of rgb_yuv_rows_simd.h over 256-bit vectors, 8 pixels of 32-bit lanes.
// Built with AVX2 enabled and only called when the processor has it.
#include "converter/rgb_yuv_rows.h"

#include <immintrin.h>

// Every helper inlined into the row bodies, so that the vectors stay in registers.
#define NZ_SIMD_INLINE inline __attribute__((always_inline))
#define NZ_MM(op) _mm256_##op
#define NZ_MM_SI(op) _mm256_##op##_si256

namespace nz::rgbyuv {
namespace {

using Vec = __m256i;
constexpr int kPx = 8;
constexpr bool kRGB24Natural = false;

NZ_SIMD_INLINE Vec Set32x2(std::int32_t even, std::int32_t odd)
{
    return _mm256_set_epi32(odd, even, odd, even, odd, even, odd, even);
}
NZ_SIMD_INLINE void SimdDone() { _mm256_zeroupper(); }
NZ_SIMD_INLINE Vec SwapPairs32(Vec a) { return _mm256_shuffle_epi32(a, 0xB1); }

// (G, G of the pair's other pixel) words of B, G, R, x lanes.
constexpr bool kGreenBytes = true;
NZ_SIMD_INLINE Vec GreenWords(Vec x)
{
    const Vec pairs = _mm256_setr_epi8(1, -1, 5, -1, 5, -1, 1, -1, 9, -1, 13, -1, 13, -1, 9, -1,
                                       1, -1, 5, -1, 5, -1, 1, -1, 9, -1, 13, -1, 13, -1, 9, -1);
    return _mm256_shuffle_epi8(x, pairs);
}
NZ_SIMD_INLINE __m128i Load128(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// 16 RGB24 pixels (48 bytes, read exactly) as the (B, R) and green words of pixels [0-3 | 8-11]
// and [4-7 | 12-15]. The last 16-byte load starts 4 bytes before pixel 12, so its shuffles skip
// them.
NZ_SIMD_INLINE void LoadRGB24Words(const std::uint8_t* p, Vec& br0, Vec& g0, Vec& br1, Vec& g1)
{
#define NZ_BR(s) s, -1, s + 2, -1, s + 3, -1, s + 5, -1, s + 6, -1, s + 8, -1, s + 9, -1, s + 11, -1
#define NZ_GG(s) s + 1, -1, s + 4, -1, s + 4, -1, s + 1, -1, s + 7, -1, s + 10, -1, s + 10, -1, s + 7, -1
    const Vec lo = _mm256_set_m128i(Load128(p + 24), Load128(p));
    const Vec hi = _mm256_set_m128i(Load128(p + 32), Load128(p + 12));
    br0 = _mm256_shuffle_epi8(lo, _mm256_setr_epi8(NZ_BR(0), NZ_BR(0)));
    g0 = _mm256_shuffle_epi8(lo, _mm256_setr_epi8(NZ_GG(0), NZ_GG(0)));
    br1 = _mm256_shuffle_epi8(hi, _mm256_setr_epi8(NZ_BR(0), NZ_BR(4)));
    g1 = _mm256_shuffle_epi8(hi, _mm256_setr_epi8(NZ_GG(0), NZ_GG(4)));
#undef NZ_GG
#undef NZ_BR
}

// What the in-lane packs of a step leave: natural order, the 4-byte groups [0 2 4 6 | 1 3 5 7];
// the other order, the 8-byte groups [0 2 | 1 3].
NZ_SIMD_INLINE Vec Groups4Linear(Vec v)
{
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}
NZ_SIMD_INLINE Vec Groups8Linear(Vec v) { return _mm256_permute4x64_epi64(v, 0xD8); }

template <bool kNatural>
NZ_SIMD_INLINE Vec Linear(Vec v)
{
    return kNatural ? Groups4Linear(v) : Groups8Linear(v);
}

template <bool kNatural>
NZ_SIMD_INLINE void StoreFixed(std::uint8_t* p, Vec v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), Linear<kNatural>(v));
}

// Interleaving the lanes of Y and U V bytes that share their order; in natural order each half
// then holds the 8-byte groups [0 2 | 1 3].
template <bool kNatural>
NZ_SIMD_INLINE void StoreYUYV(std::uint8_t* p, Vec y, Vec uv)
{
    const Vec lo = _mm256_unpacklo_epi8(y, uv), hi = _mm256_unpackhi_epi8(y, uv);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), kNatural ? Groups8Linear(lo) : lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), kNatural ? Groups8Linear(hi) : hi);
}

// U, V, U, V ... bytes of 16 blocks to 16 U and 16 V bytes: in memory order, then each lane's U
// bytes before its V bytes, then the U halves of both lanes before the V halves.
template <bool kNatural>
NZ_SIMD_INLINE void StoreUV(std::uint8_t* u, std::uint8_t* v, Vec uv)
{
    const Vec split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,
                                       0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const Vec planes = Groups8Linear(_mm256_shuffle_epi8(Linear<kNatural>(uv), split));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(planes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(planes, 1));
}

} // namespace
} // namespace nz::rgbyuv

#define NZ_SIMD_TAIL C
#define NZ_SIMD_SUFFIX AVX2
#include "converter/rgb_yuv_rows_simd.h"
