// The SIMD bodies of the RGB to YUV rows, written once against a vector type. Included only by
// rgb_yuv_rows_sse2.cpp, rgb_yuv_rows_avx2.cpp and rgb_yuv_rows_avx512.cpp, which first define
// NZ_SIMD_SUFFIX, NZ_SIMD_TAIL (the suffix of the rows that finish a row: C or a narrower level),
// NZ_SIMD_INLINE, NZ_MM and NZ_MM_SI (the intrinsic names of their width) and, in an unnamed
// namespace of nz::rgbyuv: Vec, kPx (pixels of 32-bit lanes in a Vec), kRGB24Natural, Set32x2,
// SimdDone, SwapPairs32, kGreenBytes, GreenWords, LoadRGB24Words and the store functions.
// Everything here has internal linkage, so no code compiled for one instruction set can stand in
// for another's at link time.
//
// Arithmetic, exact in 32 bits: each pixel's 32-bit lane holds two 16-bit words, (B, R) in one
// Vec and green words in another (Green below: (G, x), (G, G of the pair's other pixel) or, for
// the 16-bit formats, (G, G << 7)), and pmaddwd adds their products with the weight pairs (wB, wR)
// and the green weights of the same lane. Weights that do not fit 16 bits are split (Mode below):
// for the 8-bit formats w = hi * 2^15 + lo with 0 <= lo < 2^15, and the sum is (sum of hi
// products) << 15 + (sum of lo products); for the 16-bit formats w = hi * 2^7 + lo, hi taken on
// the words shifted left by 7. Both are exact in wrapping 32-bit arithmetic whenever the sum itself
// fits. Luma and chroma choose between direct and split weights on their own.
// A chroma sample first adds the words of its 2 or 4 pixels (at most 4 x 255), leaves the sum in
// both lanes of the pixel pair (paired green words hold both pixels already), and takes U with the
// weights of the even lane and V with those of the odd one: the results come out as U, V, U, V.
// Luma and chroma narrow to 16 bits with signed saturation and then to bytes with unsigned
// saturation: exactly the clamp to 0..255.
//
// A step is 4 Vecs of pixels (16 pixels for SSE2, 32 for AVX2, 64 for AVX-512), decoded in two
// halves of two Vecs. Within a half the decoders put the pixels in the lanes either in memory order
// ("natural") or as the 16-bit unpacks leave them (AVX2: [0-3 | 8-11] and [4-7 | 12-15]); the
// store functions undo what the 128-bit lane packs do to each order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nz::rgbyuv {
namespace {

NZ_SIMD_INLINE Vec Load(const std::uint8_t* p) { return NZ_MM_SI(loadu)(reinterpret_cast<const Vec*>(p)); }
NZ_SIMD_INLINE Vec Zero() { return NZ_MM_SI(setzero)(); }
NZ_SIMD_INLINE Vec Set16(std::int16_t a) { return NZ_MM(set1_epi16)(a); }
NZ_SIMD_INLINE Vec Set32(std::int32_t a) { return NZ_MM(set1_epi32)(a); }
NZ_SIMD_INLINE Vec And(Vec a, Vec b) { return NZ_MM_SI(and)(a, b); }
NZ_SIMD_INLINE Vec Or(Vec a, Vec b) { return NZ_MM_SI(or)(a, b); }
NZ_SIMD_INLINE Vec Add16(Vec a, Vec b) { return NZ_MM(add_epi16)(a, b); }
NZ_SIMD_INLINE Vec Add32(Vec a, Vec b) { return NZ_MM(add_epi32)(a, b); }
NZ_SIMD_INLINE Vec Madd(Vec a, Vec b) { return NZ_MM(madd_epi16)(a, b); }
NZ_SIMD_INLINE Vec Packs32(Vec a, Vec b) { return NZ_MM(packs_epi32)(a, b); }
NZ_SIMD_INLINE Vec Packus16(Vec a, Vec b) { return NZ_MM(packus_epi16)(a, b); }
NZ_SIMD_INLINE Vec Avg16(Vec a, Vec b) { return NZ_MM(avg_epu16)(a, b); }
NZ_SIMD_INLINE Vec UnpackLo16(Vec a, Vec b) { return NZ_MM(unpacklo_epi16)(a, b); }
NZ_SIMD_INLINE Vec UnpackHi16(Vec a, Vec b) { return NZ_MM(unpackhi_epi16)(a, b); }
template <int n> NZ_SIMD_INLINE Vec Srai32(Vec a) { return NZ_MM(srai_epi32)(a, n); }
template <int n> NZ_SIMD_INLINE Vec Srli32(Vec a) { return NZ_MM(srli_epi32)(a, n); }
template <int n> NZ_SIMD_INLINE Vec Slli32(Vec a) { return NZ_MM(slli_epi32)(a, n); }
template <int n> NZ_SIMD_INLINE Vec Srli16(Vec a) { return NZ_MM(srli_epi16)(a, n); }
template <int n> NZ_SIMD_INLINE Vec Slli16(Vec a) { return NZ_MM(slli_epi16)(a, n); }

constexpr int kStepPx = 4 * kPx;
constexpr int kHalfPx = 2 * kPx;

constexpr std::int32_t PairOf(std::int32_t lo, std::int32_t hi)
{
    return std::int32_t(std::uint32_t(hi) << 16 | (std::uint32_t(lo) & 0xFFFFu));
}

constexpr bool Fits16(std::int32_t w) { return w >= -32768 && w <= 32767; }

// The words of one Vec of pixels: a (B, R), b (G, x). Named members, not arrays, so that they stay
// in registers.
struct Pairs {
    Vec a, b;
};

template <class Fn>
NZ_SIMD_INLINE Pairs Map(const Pairs& x, const Pairs& y, Fn f)
{
    return {f(x.a, y.a), f(x.b, y.b)};
}

// How a sum takes its weights: Direct, the (B, R) weights (and the 8-bit formats' green one) fit
// 16 bits; Split, the 8-bit formats' hi * 2^15 + lo halves; Scaled, the 16-bit formats'
// w = hi * 2^7 + lo (0 <= lo < 2^7), hi taken on the (B, R) words shifted left by 7. The 16-bit
// formats hold their green as the words (G, G << 7), weighted (lo, hi) in every mode: their
// components and sums of four stay below 2^8, so the shifted words stay below 2^15. Two cases of
// Direct luma spare the addition: DirectNoAdd, a table that adds 0 (the truncating RGB32 planar
// luma); DirectRound, one that adds 2^12 and has no negative weight, so that (S + 2^12) >> 13 =
// ((S >> 12) + 1) >> 1, the unsigned average of S >> 12 and 0 (a sum saturated to 2^15 - 1 still
// clamps to 255).
enum class Mode { Direct, DirectNoAdd, DirectRound, Split, Scaled };

template <Mode kMode>
struct DotWeights {
    Pairs w;
};
template <>
struct DotWeights<Mode::Split> {
    Pairs hi, lo;
};
template <>
struct DotWeights<Mode::Scaled> {
    Pairs lo;  // (B, R) low parts; (G, G << 7) weights
    Vec hiBR;  // (B, R) high parts
};

// The green words of a pixel's lane: Zero, (G, x) with x unused; Paired, (G, G of the other pixel
// of its pair), so that a chroma sum weighs both words and needs no pair sum of them; Scaled, the
// 16-bit formats' (G, G << 7).
enum class Green { Zero, Paired, Scaled };

// Weight pairs of lanes: (b, r) and the green pair, the even lanes from the first set and the odd
// ones from the second (the same for luma).

template <Mode kMode, Green kGreen, bool kChroma>
DotWeights<kMode> WeightsOf(std::int32_t b0, std::int32_t g0, std::int32_t r0, std::int32_t b1, std::int32_t g1,
                            std::int32_t r1)
{
    auto green = [](std::int32_t g) {
        if (kGreen == Green::Scaled)
            return PairOf(g & 0x7F, g >> 7);
        return kGreen == Green::Paired && kChroma ? PairOf(g, g) : PairOf(g, 0);
    };
    auto pairs = [&](std::int32_t b, std::int32_t g, std::int32_t r, std::int32_t b1, std::int32_t g1,
                     std::int32_t r1) {
        return Pairs{Set32x2(PairOf(b, r), PairOf(b1, r1)), Set32x2(green(g), green(g1))};
    };
    if constexpr (kMode == Mode::Split) {
        constexpr std::int32_t kLow = 0x7FFF;
        return {pairs(b0 >> 15, g0 >> 15, r0 >> 15, b1 >> 15, g1 >> 15, r1 >> 15),
                pairs(b0 & kLow, g0 & kLow, r0 & kLow, b1 & kLow, g1 & kLow, r1 & kLow)};
    } else if constexpr (kMode == Mode::Scaled) {
        return {Pairs{Set32x2(PairOf(b0 & 0x7F, r0 & 0x7F), PairOf(b1 & 0x7F, r1 & 0x7F)),
                      Set32x2(green(g0), green(g1))},
                Set32x2(PairOf(b0 >> 7, r0 >> 7), PairOf(b1 >> 7, r1 >> 7))};
    } else {
        return {pairs(b0, g0, r0, b1, g1, r1)};
    }
}

// The 32-bit sums of the products of each lane's words with the weights of that lane.
NZ_SIMD_INLINE Vec Dot(const Pairs& px, const Pairs& w)
{
    return Add32(Madd(px.a, w.a), Madd(px.b, w.b));
}
template <Mode kMode>
NZ_SIMD_INLINE Vec Dot(const Pairs& px, const DotWeights<kMode>& w)
{
    return Dot(px, w.w);
}
NZ_SIMD_INLINE Vec Dot(const Pairs& px, const DotWeights<Mode::Split>& w)
{
    return Add32(Slli32<15>(Dot(px, w.hi)), Dot(px, w.lo));
}
NZ_SIMD_INLINE Vec Dot(const Pairs& px, const DotWeights<Mode::Scaled>& w)
{
    return Add32(Dot(px, w.lo), Madd(Slli16<7>(px.a), w.hiBR));
}

// The table's weights and offsets as vectors, made once per row.
template <Mode kModeY, Mode kModeC, Green kGreen>
struct Weights {
    static constexpr bool kAddY = kModeY != Mode::DirectNoAdd && kModeY != Mode::DirectRound;
    static constexpr bool kRoundY = kModeY == Mode::DirectRound;
    DotWeights<kModeY> y;
    DotWeights<kModeC> c; // U weights in the even lanes, V in the odd ones
    Vec yAdd, cOffset;    // cOffset x 2^13, added before the shift

    explicit Weights(const Coefficients& k)
        : y(WeightsOf<kModeY, kGreen, false>(k.yB, k.yG, k.yR, k.yB, k.yG, k.yR)),
          c(WeightsOf<kModeC, kGreen, true>(k.uB, k.uG, k.uR, k.vB, k.vG, k.vR)), yAdd(Set32(k.yAdd)),
          cOffset(Set32(k.cOffset * 8192))
    {
    }
};

// (B, R) and green words of 32-bit B, G, R, x lanes (RGB32 as loaded, RGB24 once spread to 4
// bytes a pixel): GreenWords gives (G, x) or, where kGreenBytes, Paired words.
constexpr Green kGreen8 = kGreenBytes ? Green::Paired : Green::Zero;

NZ_SIMD_INLINE Pairs PairsOfBGRX(Vec x)
{
    return {And(x, Set32(0x00FF00FF)), GreenWords(x)};
}

// (B, R) and (G, G << 7) words of 16-bit B, G, R words: the low and high halves of the Vec's
// pixels.
NZ_SIMD_INLINE void PairsOfWords(Vec b, Vec g, Vec r, Pairs& lo, Pairs& hi)
{
    const Vec g7 = Slli16<7>(g);
    lo = {UnpackLo16(b, r), UnpackLo16(g, g7)};
    hi = {UnpackHi16(b, r), UnpackHi16(g, g7)};
}

// Source formats: bytes per pixel, lane order, and the two Vecs of words of a half step.
struct FmtRGB24 {
    static constexpr int kBytes = 3;
    static constexpr bool kNatural = kRGB24Natural, kWide = false;
    static constexpr Green kGreen = kGreen8;
    NZ_SIMD_INLINE static void Half(const std::uint8_t* p, Pairs& a, Pairs& b)
    {
        LoadRGB24Words(p, a.a, a.b, b.a, b.b);
    }
};

struct FmtRGB32 {
    static constexpr int kBytes = 4;
    static constexpr bool kNatural = true, kWide = false;
    static constexpr Green kGreen = kGreen8;
    NZ_SIMD_INLINE static void Half(const std::uint8_t* p, Pairs& a, Pairs& b)
    {
        a = PairsOfBGRX(Load(p));
        b = PairsOfBGRX(Load(p + 4 * kPx));
    }
};

struct FmtRGB555 {
    static constexpr int kBytes = 2;
    static constexpr bool kNatural = false, kWide = true;
    static constexpr Green kGreen = Green::Scaled;
    NZ_SIMD_INLINE static void Half(const std::uint8_t* p, Pairs& a, Pairs& b)
    {
        const Vec x = Load(p), five = Set16(31);
        PairsOfWords(And(x, five), And(Srli16<5>(x), five), And(Srli16<10>(x), five), a, b);
    }
};

struct FmtRGB565 {
    static constexpr int kBytes = 2;
    static constexpr bool kNatural = false, kWide = true;
    static constexpr Green kGreen = Green::Scaled;
    NZ_SIMD_INLINE static void Half(const std::uint8_t* p, Pairs& a, Pairs& b)
    {
        const Vec x = Load(p);
        PairsOfWords(And(x, Set16(31)), And(Srli16<5>(x), Set16(63)), Srli16<11>(x), a, b);
    }
};

// 32-bit luma of each pixel, shifted, not yet clamped (DirectRound: not yet rounded, see LumaWords).
template <class W>
NZ_SIMD_INLINE Vec Luma(const Pairs& px, const W& w)
{
    if constexpr (W::kAddY)
        return Srai32<13>(Add32(Dot(px, w.y), w.yAdd));
    else if constexpr (W::kRoundY)
        return Srai32<12>(Dot(px, w.y));
    else
        return Srai32<13>(Dot(px, w.y));
}

// The luma of two Vecs of pixels as 16-bit words, still to be clamped to 0..255.
template <class W>
NZ_SIMD_INLINE Vec LumaWords(Vec a, Vec b, const W&)
{
    if constexpr (W::kRoundY)
        return Avg16(Packs32(a, b), Zero());
    else
        return Packs32(a, b);
}

// The words of each pixel pair summed, in both lanes of the pair (Paired green words already
// hold both pixels).
template <Green kGreen>
NZ_SIMD_INLINE Pairs PairSums(const Pairs& px)
{
    auto sum = [](Vec v) { return Add16(v, SwapPairs32(v)); };
    return {sum(px.a), kGreen == Green::Paired ? px.b : sum(px.b)};
}

NZ_SIMD_INLINE Pairs RowSums(const Pairs& a, const Pairs& b)
{
    return Map(a, b, [](Vec x, Vec y) { return Add16(x, y); });
}

// Chroma bytes before the 0..255 clamp, for U (even lanes) and V (odd lanes) of summed pairs:
// ((S >> 13) + offset) >> log2 n = (S + offset x 2^13) >> (13 + log2 n). The clamp to 0..255 n
// before the division by n is the clamp to 0..255 after it.
template <int kLog2N, class W>
NZ_SIMD_INLINE Vec Chroma(const Pairs& sums, const W& w)
{
    return Srai32<13 + kLog2N>(Add32(Dot(sums, w.c), w.cOffset));
}

// Luma and chroma of a half step as 16-bit words, still to be clamped to 0..255.
struct PackedHalf {
    Vec y, c;
};
struct PlanarHalf {
    Vec y0, y1, c;
};

template <class F, class W>
NZ_SIMD_INLINE PackedHalf PackedHalfOf(const std::uint8_t* src, const W& w)
{
    Pairs a, b;
    F::Half(src, a, b);
    return {LumaWords(Luma(a, w), Luma(b, w), w),
            Packs32(Chroma<1>(PairSums<F::kGreen>(a), w), Chroma<1>(PairSums<F::kGreen>(b), w))};
}

template <class F, class W>
NZ_SIMD_INLINE PlanarHalf PlanarHalfOf(const std::uint8_t* src0, const std::uint8_t* src1, const W& w)
{
    Pairs a0, b0, a1, b1;
    F::Half(src0, a0, b0);
    F::Half(src1, a1, b1);
    // One Vec of both rows to its end before the next: fewer vectors live at once.
    const Vec ya0 = Luma(a0, w), ya1 = Luma(a1, w), ca = Chroma<2>(PairSums<F::kGreen>(RowSums(a0, a1)), w);
    const Vec yb0 = Luma(b0, w), yb1 = Luma(b1, w), cb = Chroma<2>(PairSums<F::kGreen>(RowSums(b0, b1)), w);
    return {LumaWords(ya0, yb0, w), LumaWords(ya1, yb1, w), Packs32(ca, cb)};
}

template <class F, Mode kModeY, Mode kModeC>
void PackedSteps(const std::uint8_t* src, std::uint8_t* dst, int steps, const Coefficients& k)
{
    const Weights<kModeY, kModeC, F::kGreen> w(k);
    for (int s = 0; s < steps; ++s, src += kStepPx * F::kBytes, dst += 2 * kStepPx) {
        const PackedHalf h0 = PackedHalfOf<F>(src, w), h1 = PackedHalfOf<F>(src + kHalfPx * F::kBytes, w);
        StoreYUYV<F::kNatural>(dst, Packus16(h0.y, h1.y), Packus16(h0.c, h1.c));
    }
}

// The cache lines of the bytes `prefetch` past p .. p + kBytes - 1, one prefetch every 64 bytes.
template <int kBytes>
NZ_SIMD_INLINE void Prefetch(const std::uint8_t* p, std::ptrdiff_t prefetch)
{
    // Integer arithmetic: the address may lie outside the row's buffer, which a prefetch tolerates.
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p) + std::uintptr_t(prefetch);
    for (int i = 0; i < kBytes; i += 64)
        _mm_prefetch(reinterpret_cast<const char*>(at + std::uintptr_t(i)), _MM_HINT_T0);
}

// kNV12: U, V interleaved at u (v unused), else U at u and V at v.
template <class F, Mode kModeY, Mode kModeC, bool kNV12>
void PlanarSteps(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                 std::uint8_t* u, std::uint8_t* v, int steps, const Coefficients& k, std::ptrdiff_t prefetch)
{
    const Weights<kModeY, kModeC, F::kGreen> w(k);
    constexpr int kHalfBytes = kHalfPx * F::kBytes;
    for (int s = 0; s < steps; ++s) {
        if (prefetch) {
            Prefetch<2 * kHalfBytes>(src0, prefetch);
            Prefetch<2 * kHalfBytes>(src1, prefetch);
        }
        const PlanarHalf h0 = PlanarHalfOf<F>(src0, src1, w);
        const PlanarHalf h1 = PlanarHalfOf<F>(src0 + kHalfBytes, src1 + kHalfBytes, w);
        StoreFixed<F::kNatural>(y0, Packus16(h0.y0, h1.y0));
        StoreFixed<F::kNatural>(y1, Packus16(h0.y1, h1.y1));
        if constexpr (kNV12) {
            StoreFixed<F::kNatural>(u, Packus16(h0.c, h1.c));
            u += kStepPx;
        } else {
            StoreUV<F::kNatural>(u, v, Packus16(h0.c, h1.c));
            u += kStepPx / 2;
            v += kStepPx / 2;
        }
        src0 += 2 * kHalfBytes;
        src1 += 2 * kHalfBytes;
        y0 += kStepPx;
        y1 += kStepPx;
    }
}

// The mode of a weight triple (b, g, r), or false when the 16-bit formats' words cannot take it
// (a weight of 2^22 or more; no table the converters carry comes near).
template <class F>
bool ModeOf(std::int32_t b, std::int32_t g, std::int32_t r, Mode& mode)
{
    if constexpr (F::kWide) {
        if (!(Fits16(b >> 7) && Fits16(g >> 7) && Fits16(r >> 7)))
            return false;
        mode = Fits16(b) && Fits16(r) ? Mode::Direct : Mode::Scaled;
    } else {
        mode = Fits16(b) && Fits16(g) && Fits16(r) ? Mode::Direct : Mode::Split;
    }
    return true;
}

// The body for the table's modes of luma and chroma weights; false (nothing done) when there is
// none.
template <class F, template <class, Mode, Mode> class Body, class... Args>
NZ_SIMD_INLINE bool WithWeights(const Coefficients& k, Args... args)
{
    Mode y, u, v;
    if (!ModeOf<F>(k.yB, k.yG, k.yR, y) || !ModeOf<F>(k.uB, k.uG, k.uR, u) || !ModeOf<F>(k.vB, k.vG, k.vR, v))
        return false;
    constexpr Mode kOther = F::kWide ? Mode::Scaled : Mode::Split;
    const bool directY = y == Mode::Direct, directC = u == Mode::Direct && v == Mode::Direct;
    const bool round = directY && k.yAdd == 4096 && k.yR >= 0 && k.yG >= 0 && k.yB >= 0;
    if (directY && directC && k.yAdd == 0)
        Body<F, Mode::DirectNoAdd, Mode::Direct>::Run(args..., k);
    else if (round && directC)
        Body<F, Mode::DirectRound, Mode::Direct>::Run(args..., k);
    else if (round)
        Body<F, Mode::DirectRound, kOther>::Run(args..., k);
    else if (directY && directC)
        Body<F, Mode::Direct, Mode::Direct>::Run(args..., k);
    else if (directY)
        Body<F, Mode::Direct, kOther>::Run(args..., k);
    else if (directC)
        Body<F, kOther, Mode::Direct>::Run(args..., k);
    else
        Body<F, kOther, kOther>::Run(args..., k);
    return true;
}

template <class F, Mode kModeY, Mode kModeC>
struct PackedBody {
    static void Run(const std::uint8_t* src, std::uint8_t* dst, int steps, const Coefficients& k)
    {
        PackedSteps<F, kModeY, kModeC>(src, dst, steps, k);
    }
};

template <class F, Mode kModeY, Mode kModeC>
struct PlanarBody {
    static void Run(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                    std::uint8_t* u, std::uint8_t* v, int steps, std::ptrdiff_t prefetch, const Coefficients& k)
    {
        PlanarSteps<F, kModeY, kModeC, false>(src0, src1, y0, y1, u, v, steps, k, prefetch);
    }
};

template <class F, Mode kModeY, Mode kModeC>
struct NV12Body {
    static void Run(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                    std::uint8_t* uv, int steps, std::ptrdiff_t prefetch, const Coefficients& k)
    {
        PlanarSteps<F, kModeY, kModeC, true>(src0, src1, y0, y1, uv, nullptr, steps, k, prefetch);
    }
};

// Whole steps in SIMD, the rest of the row in `tail` (the plain routine or a narrower level's).
template <class F>
void PackedRowSimd(const std::uint8_t* src, std::uint8_t* dst, int pairs, const Coefficients& k, PackedRowFn tail)
{
    int steps = pairs / (kStepPx / 2);
    if (steps > 0) {
        if (!WithWeights<F, PackedBody>(k, src, dst, steps))
            steps = 0;
        SimdDone();
    }
    const int done = steps * (kStepPx / 2);
    tail(src + 2 * done * F::kBytes, dst + 4 * done, pairs - done, k);
}

template <class F>
void PlanarRowsSimd(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                    std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k, std::ptrdiff_t prefetch,
                    PlanarRowFn tail)
{
    int steps = pairs / (kStepPx / 2);
    if (steps > 0) {
        if (!WithWeights<F, PlanarBody>(k, src0, src1, y0, y1, u, v, steps, prefetch))
            steps = 0;
        SimdDone();
    }
    const int done = steps * (kStepPx / 2);
    const int bytes = 2 * done * F::kBytes;
    tail(src0 + bytes, src1 + bytes, y0 + 2 * done, y1 + 2 * done, u + done, v + done, pairs - done, k, prefetch);
}

template <class F>
void NV12RowsSimd(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                  std::uint8_t* uv, int pairs, const Coefficients& k, std::ptrdiff_t prefetch, NV12RowFn tail)
{
    int steps = pairs / (kStepPx / 2);
    if (steps > 0) {
        if (!WithWeights<F, NV12Body>(k, src0, src1, y0, y1, uv, steps, prefetch))
            steps = 0;
        SimdDone();
    }
    const int done = steps * (kStepPx / 2);
    const int bytes = 2 * done * F::kBytes;
    tail(src0 + bytes, src1 + bytes, y0 + 2 * done, y1 + 2 * done, uv + 2 * done, pairs - done, k, prefetch);
}

} // namespace

#define NZ_SIMD_NAME2(name, suffix) name##_##suffix
#define NZ_SIMD_NAME(name, suffix) NZ_SIMD_NAME2(name, suffix)
#define NZ_SIMD_ROWS(Format)                                                                            \
    void NZ_SIMD_NAME(Format##ToYUYVRow, NZ_SIMD_SUFFIX)(const std::uint8_t* src, std::uint8_t* yuyv,    \
                                                         int pairs, const Coefficients& k)             \
    {                                                                                                   \
        PackedRowSimd<Fmt##Format>(src, yuyv, pairs, k, NZ_SIMD_NAME(Format##ToYUYVRow, NZ_SIMD_TAIL)); \
    }                                                                                                   \
    void NZ_SIMD_NAME(Format##ToYUV420Rows, NZ_SIMD_SUFFIX)(const std::uint8_t* src0,                   \
                                                            const std::uint8_t* src1, std::uint8_t* y0, \
                                                            std::uint8_t* y1, std::uint8_t* u,          \
                                                            std::uint8_t* v, int pairs,                 \
                                                            const Coefficients& k,                      \
                                                            std::ptrdiff_t prefetch)                    \
    {                                                                                                   \
        PlanarRowsSimd<Fmt##Format>(src0, src1, y0, y1, u, v, pairs, k, prefetch,                       \
                                    NZ_SIMD_NAME(Format##ToYUV420Rows, NZ_SIMD_TAIL));                  \
    }                                                                                                   \
    void NZ_SIMD_NAME(Format##ToNV12Rows, NZ_SIMD_SUFFIX)(const std::uint8_t* src0,                     \
                                                          const std::uint8_t* src1, std::uint8_t* y0,   \
                                                          std::uint8_t* y1, std::uint8_t* uv,           \
                                                          int pairs, const Coefficients& k,             \
                                                          std::ptrdiff_t prefetch)                      \
    {                                                                                                   \
        NV12RowsSimd<Fmt##Format>(src0, src1, y0, y1, uv, pairs, k, prefetch,                           \
                                  NZ_SIMD_NAME(Format##ToNV12Rows, NZ_SIMD_TAIL));                      \
    }

NZ_SIMD_ROWS(RGB24)
NZ_SIMD_ROWS(RGB32)
NZ_SIMD_ROWS(RGB555)
NZ_SIMD_ROWS(RGB565)

#undef NZ_SIMD_ROWS
#undef NZ_SIMD_NAME
#undef NZ_SIMD_NAME2
#undef NZ_SIMD_TAIL
#undef NZ_SIMD_SUFFIX

} // namespace nz::rgbyuv
