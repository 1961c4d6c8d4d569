// The AVX-512 rows: the bodies of rgb_yuv_rows_simd.h over 512-bit vectors, 16 pixels of 32-bit
// lanes, the rest of a row to the AVX2 rows. Built with AVX-512 F, BW and VL enabled and only
// called when the processor has them.
#include "converter/rgb_yuv_rows.h"

// GCC 12's AVX-512 intrinsics start some results from an undefined vector, which
// -Wmaybe-uninitialized reports at every use once they are inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

// Every helper inlined into the row bodies, so that the vectors stay in registers.
#define NZ_SIMD_INLINE inline __attribute__((always_inline))
#define NZ_MM(op) _mm512_##op
#define NZ_MM_SI(op) _mm512_##op##_si512

namespace nz::rgbyuv {
namespace {

using Vec = __m512i;
constexpr int kPx = 16;
constexpr bool kRGB24Natural = true;

NZ_SIMD_INLINE Vec Set32x2(std::int32_t even, std::int32_t odd)
{
    return _mm512_set1_epi64(static_cast<long long>(std::uint64_t(std::uint32_t(odd)) << 32 | std::uint32_t(even)));
}
NZ_SIMD_INLINE void SimdDone() { _mm256_zeroupper(); }
NZ_SIMD_INLINE Vec SwapPairs32(Vec a) { return _mm512_rol_epi64(a, 32); }

// The same 16 bytes in every 128-bit lane.
NZ_SIMD_INLINE Vec EveryLane(__m128i v) { return _mm512_broadcast_i32x4(v); }
template <class T>
NZ_SIMD_INLINE Vec LoadTable(const T* p) { return _mm512_loadu_si512(p); }

// (G, G of the pair's other pixel) words of B, G, R, x lanes.
constexpr bool kGreenBytes = true;
NZ_SIMD_INLINE Vec GreenWords(Vec x)
{
    return _mm512_shuffle_epi8(x, EveryLane(_mm_setr_epi8(1, -1, 5, -1, 5, -1, 1, -1, 9, -1, 13, -1, 13, -1, 9, -1)));
}

// 32 RGB24 pixels (96 bytes, read exactly by two 64-byte loads) as the (B, R) and green words of
// pixels 0-15 and 16-31, in memory order: lane L of each takes the 12 bytes of its 4 pixels, which
// start at a dword (3L), by one dword permute, then the words by in-lane shuffles.
NZ_SIMD_INLINE void LoadRGB24Words(const std::uint8_t* p, Vec& br0, Vec& g0, Vec& br1, Vec& g1)
{
    alignas(64) static const std::int32_t kLo[16] = {0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12};
    // Bytes 32-95: pixel 16 at dword 4; the last lane's fourth dword is not used.
    alignas(64) static const std::int32_t kHi[16] = {4, 5, 6, 7, 7, 8, 9, 10, 10, 11, 12, 13, 13, 14, 15, 15};
    const Vec lo = _mm512_permutexvar_epi32(LoadTable(kLo), _mm512_loadu_si512(p));
    const Vec hi = _mm512_permutexvar_epi32(LoadTable(kHi), _mm512_loadu_si512(p + 32));
    const Vec br = EveryLane(_mm_setr_epi8(0, -1, 2, -1, 3, -1, 5, -1, 6, -1, 8, -1, 9, -1, 11, -1));
    const Vec gg = EveryLane(_mm_setr_epi8(1, -1, 4, -1, 4, -1, 1, -1, 7, -1, 10, -1, 10, -1, 7, -1));
    br0 = _mm512_shuffle_epi8(lo, br);
    g0 = _mm512_shuffle_epi8(lo, gg);
    br1 = _mm512_shuffle_epi8(hi, br);
    g1 = _mm512_shuffle_epi8(hi, gg);
}

// What the in-lane packs of a step leave: natural order, lane L holds the 4-byte groups L, L + 4,
// L + 8, L + 12; the other order, the 8-byte groups L and L + 4.
NZ_SIMD_INLINE Vec Groups4Linear(Vec v)
{
    return _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), v);
}
NZ_SIMD_INLINE Vec Groups8Linear(Vec v)
{
    return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), v);
}

template <bool kNatural>
NZ_SIMD_INLINE Vec Linear(Vec v)
{
    return kNatural ? Groups4Linear(v) : Groups8Linear(v);
}

template <bool kNatural>
NZ_SIMD_INLINE void StoreFixed(std::uint8_t* p, Vec v)
{
    _mm512_storeu_si512(p, Linear<kNatural>(v));
}

// Interleaving the lanes of Y and U V bytes that share their order; in natural order each half
// then holds the 8-byte groups [0 4 | 1 5 | 2 6 | 3 7] of its 64 bytes.
template <bool kNatural>
NZ_SIMD_INLINE void StoreYUYV(std::uint8_t* p, Vec y, Vec uv)
{
    const Vec lo = _mm512_unpacklo_epi8(y, uv), hi = _mm512_unpackhi_epi8(y, uv);
    _mm512_storeu_si512(p, kNatural ? Groups8Linear(lo) : lo);
    _mm512_storeu_si512(p + 64, kNatural ? Groups8Linear(hi) : hi);
}

// U, V, U, V ... bytes of 32 blocks to 32 U and 32 V bytes: each lane's U bytes before its V
// bytes, then the U words (natural order: two blocks each) or dwords (the other: four) of every
// lane in memory order before the V ones.
template <bool kNatural>
NZ_SIMD_INLINE void StoreUV(std::uint8_t* u, std::uint8_t* v, Vec uv)
{
    alignas(64) static const std::uint16_t kWords[32] = {0, 8, 16, 24, 1, 9, 17, 25, 2, 10, 18, 26, 3, 11, 19, 27,
                                                         4, 12, 20, 28, 5, 13, 21, 29, 6, 14, 22, 30, 7, 15, 23, 31};
    const Vec split = EveryLane(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    const Vec lanes = _mm512_shuffle_epi8(uv, split);
    const Vec planes =
        kNatural ? _mm512_permutexvar_epi16(LoadTable(kWords), lanes)
                 : _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u), _mm512_castsi512_si256(planes));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v), _mm512_extracti64x4_epi64(planes, 1));
}

} // namespace
} // namespace nz::rgbyuv

#define NZ_SIMD_SUFFIX AVX512
#define NZ_SIMD_TAIL AVX2
#include "converter/rgb_yuv_rows_simd.h"
