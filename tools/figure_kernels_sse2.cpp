// The figure kernels with SSE2, 48, 16 or 16 bytes (16 pixels for luma) per step; the tails go to the plain ones. Built
// with SSE2 enabled; nothing here may be an inline function shared with other files.
#include "tools/figure_kernels.h"

#include <emmintrin.h>

#include <algorithm>

namespace nz::figures {
namespace {

inline __m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

// [v0 + v1, v2 + v3, w0 + w1, w2 + w3] of 32-bit lanes.
inline __m128i PairSums(__m128i v, __m128i w)
{
    const __m128 even = _mm_shuffle_ps(_mm_castsi128_ps(v), _mm_castsi128_ps(w), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 odd = _mm_shuffle_ps(_mm_castsi128_ps(v), _mm_castsi128_ps(w), _MM_SHUFFLE(3, 1, 3, 1));
    return _mm_add_epi32(_mm_castps_si128(even), _mm_castps_si128(odd));
}

}  // namespace

void SquaredDiffs_SSE2(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, std::uint64_t sums[kPeriod])
{
    const __m128i zero = _mm_setzero_si128();
    // 32-bit lanes, one a byte position; 255^2 a step: at most 65535 steps before they are added up.
    constexpr std::size_t kStepsPerFlush = 65535;
    std::size_t i = 0;
    while (n - i >= kPeriod) {
        __m128i acc[12];
        for (__m128i& v : acc)
            v = zero;
        const std::size_t steps = std::min(kStepsPerFlush, (n - i) / kPeriod);
        for (std::size_t s = 0; s < steps; ++s, i += kPeriod) {
            for (int v = 0; v < 3; ++v) {
                const __m128i d = AbsDiff(Load(a + i + 16 * v), Load(b + i + 16 * v));
                const __m128i lo = _mm_unpacklo_epi8(d, zero), hi = _mm_unpackhi_epi8(d, zero);
                // 255^2 = 65025 fits 16 bits unsigned.
                const __m128i sqLo = _mm_mullo_epi16(lo, lo), sqHi = _mm_mullo_epi16(hi, hi);
                acc[4 * v + 0] = _mm_add_epi32(acc[4 * v + 0], _mm_unpacklo_epi16(sqLo, zero));
                acc[4 * v + 1] = _mm_add_epi32(acc[4 * v + 1], _mm_unpackhi_epi16(sqLo, zero));
                acc[4 * v + 2] = _mm_add_epi32(acc[4 * v + 2], _mm_unpacklo_epi16(sqHi, zero));
                acc[4 * v + 3] = _mm_add_epi32(acc[4 * v + 3], _mm_unpackhi_epi16(sqHi, zero));
            }
        }
        for (int q = 0; q < 12; ++q) {
            alignas(16) std::uint32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc[q]);
            for (int l = 0; l < 4; ++l)
                sums[4 * q + l] += lanes[l];
        }
    }
    SquaredDiffs(a + i, b + i, n - i, sums);
}

void SsimBlockSums_SSE2(const std::uint8_t* const a[4], const std::uint8_t* const b[4], std::size_t count,
                        BlockSums* out)
{
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        // Low halves: blocks k and k + 1; high halves: k + 2 and k + 3. Pixel sums of four rows fit
        // 16 bits (4 x 255 a lane); products and squares go to 32-bit pair sums.
        __m128i saLo = zero, saHi = zero, sbLo = zero, sbHi = zero;
        __m128i ssLo = zero, ssHi = zero, sabLo = zero, sabHi = zero;
        for (int r = 0; r < 4; ++r) {
            const __m128i pa = Load(a[r] + 4 * k), pb = Load(b[r] + 4 * k);
            const __m128i aLo = _mm_unpacklo_epi8(pa, zero), aHi = _mm_unpackhi_epi8(pa, zero);
            const __m128i bLo = _mm_unpacklo_epi8(pb, zero), bHi = _mm_unpackhi_epi8(pb, zero);
            saLo = _mm_add_epi16(saLo, aLo);
            saHi = _mm_add_epi16(saHi, aHi);
            sbLo = _mm_add_epi16(sbLo, bLo);
            sbHi = _mm_add_epi16(sbHi, bHi);
            ssLo = _mm_add_epi32(ssLo, _mm_add_epi32(_mm_madd_epi16(aLo, aLo), _mm_madd_epi16(bLo, bLo)));
            ssHi = _mm_add_epi32(ssHi, _mm_add_epi32(_mm_madd_epi16(aHi, aHi), _mm_madd_epi16(bHi, bHi)));
            sabLo = _mm_add_epi32(sabLo, _mm_madd_epi16(aLo, bLo));
            sabHi = _mm_add_epi32(sabHi, _mm_madd_epi16(aHi, bHi));
        }
        const __m128i s1 = PairSums(_mm_madd_epi16(saLo, ones), _mm_madd_epi16(saHi, ones));
        const __m128i s2 = PairSums(_mm_madd_epi16(sbLo, ones), _mm_madd_epi16(sbHi, ones));
        const __m128i ss = PairSums(ssLo, ssHi);
        const __m128i s12 = PairSums(sabLo, sabHi);
        // Transposed: one BlockSums of four lanes a block.
        const __m128i t0 = _mm_unpacklo_epi32(s1, s2), t1 = _mm_unpacklo_epi32(ss, s12);
        const __m128i t2 = _mm_unpackhi_epi32(s1, s2), t3 = _mm_unpackhi_epi32(ss, s12);
        __m128i* o = reinterpret_cast<__m128i*>(out + k);
        _mm_storeu_si128(o + 0, _mm_unpacklo_epi64(t0, t1));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi64(t0, t1));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi64(t2, t3));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi64(t2, t3));
    }
    if (k < count) {
        const std::uint8_t* const ta[4] = {a[0] + 4 * k, a[1] + 4 * k, a[2] + 4 * k, a[3] + 4 * k};
        const std::uint8_t* const tb[4] = {b[0] + 4 * k, b[1] + 4 * k, b[2] + 4 * k, b[3] + 4 * k};
        SsimBlockSums(ta, tb, count - k, out + k);
    }
}

void Deviation_SSE2(const std::uint8_t* d, std::size_t n, std::uint64_t* sum, int* max)
{
    const __m128i mid = _mm_set1_epi8(char(0x80));
    __m128i sad = _mm_setzero_si128(), top = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = Load(d + i);
        sad = _mm_add_epi64(sad, _mm_sad_epu8(v, mid));  // |d - 128| summed per half
        top = _mm_max_epu8(top, AbsDiff(v, mid));
    }
    alignas(16) std::uint64_t halves[2];
    alignas(16) std::uint8_t tops[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(halves), sad);
    _mm_store_si128(reinterpret_cast<__m128i*>(tops), top);
    *sum += halves[0] + halves[1];
    for (std::uint8_t t : tops)
        *max = std::max(*max, int(t));
    Deviation(d + i, n - i, sum, max);
}

namespace {

// Four pixels of 3 bytes (the first 12 of v) spread to 4 bytes each, the fourth byte zero.
inline __m128i Spread3To4(__m128i v)
{
    const __m128i low3 = _mm_set_epi32(0, 0, 0, 0x00FFFFFF);
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(v, low3), _mm_and_si128(_mm_slli_si128(v, 1), _mm_slli_si128(low3, 4))),
                        _mm_or_si128(_mm_and_si128(_mm_slli_si128(v, 2), _mm_slli_si128(low3, 8)),
                                     _mm_and_si128(_mm_slli_si128(v, 3), _mm_slli_si128(low3, 12))));
}

// Luma of four 4-byte pixels (B, G, R, X) in 32-bit lanes. 38470 G = 65536 G - 27066 G, so the
// plain rounding sum shifted by 16 is G + ((7471 B - 27066 G + 19595 R + 32768) >> 16), exactly,
// with every weight a signed 16-bit pmaddwd factor.
inline __m128i Luma4(__m128i bgrx)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_set_epi16(0, 19595, -27066, 7471, 0, 19595, -27066, 7471);
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(bgrx, zero), weights);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(bgrx, zero), weights);
    const __m128i sum = _mm_add_epi32(PairSums(lo, hi), _mm_set1_epi32(32768));
    const __m128i green = _mm_and_si128(_mm_srli_epi32(bgrx, 8), _mm_set1_epi32(0xFF));
    return _mm_add_epi32(green, _mm_srai_epi32(sum, 16));
}

}  // namespace

void Bt601LumaRow_SSE2(const std::uint8_t* bgr, std::size_t pixelBytes, std::size_t n, std::uint8_t* luma)
{
    std::size_t x = 0;
    // 16 pixels a step; a 3-byte step reads 4 bytes past its last pixel, so it stops while 16
    // bytes remain readable.
    for (; x + 16 <= n && (pixelBytes == 4 || (x + 16) * 3 + 4 <= n * 3); x += 16) {
        const std::uint8_t* p = bgr + x * pixelBytes;
        __m128i q[4];
        for (int j = 0; j < 4; ++j)
            q[j] = pixelBytes == 4 ? Load(p + 16 * j) : Spread3To4(Load(p + 12 * j));
        const __m128i first = _mm_packs_epi32(Luma4(q[0]), Luma4(q[1]));
        const __m128i second = _mm_packs_epi32(Luma4(q[2]), Luma4(q[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + x), _mm_packus_epi16(first, second));
    }
    Bt601LumaRow(bgr + x * pixelBytes, pixelBytes, n - x, luma + x);
}

}  // namespace nz::figures
