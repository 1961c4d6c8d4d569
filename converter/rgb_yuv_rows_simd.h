// The SIMD bodies of the RGB to YUV rows, written once against a vector type. Included only by
// rgb_yuv_rows_sse2.cpp and rgb_yuv_rows_avx2.cpp, which first define, in an unnamed namespace of
// nz::rgbyuv: Vec, kPx (pixels of 32-bit lanes in a Vec), the operations used below, and
// NZ_SIMD_SUFFIX. Everything here has internal linkage, so no code compiled for one instruction set
// can stand in for the other's at link time.
//
// Arithmetic, exact in 32 bits: each pixel's 32-bit lane holds two 16-bit words (a "pair") and
// pmaddwd adds the two products with the weights of the same lane.
// - Narrow tables (all nine weights fit 16 bits): pairs (B, R) and (G, x), weights (wB, wR), (wG, 0).
// - Wide tables: the pair (c, c << kShift) of each component, weights (w mod 2^kShift,
//   w >> kShift); exact while w >> kShift fits 16 bits, that is below 2^(15 + kShift).
// A chroma sample first adds the pairs of its 2 or 4 pixels (16-bit words, no overflow: kShift is
// chosen for it), leaves the sum in both lanes of the pixel pair, and takes U with the weights of
// the even lane and V with those of the odd one: the results come out as U, V, U, V.
// Luma and chroma sums narrow to 16 bits with signed saturation, which keeps every clamp exact:
// the clamp bounds (0..255, 0..255 n) lie inside the 16-bit range.
//
// A step is 4 Vecs of pixels (16 pixels for SSE2, 32 for AVX2), decoded in two halves of two Vecs.
// Within a half the decoders put the pixels in the lanes either in memory order ("natural") or,
// for AVX2, as [0-3 | 8-11] and [4-7 | 12-15]; the store functions undo what the 128-bit lane
// packs do to each order.
#pragma once

#include <cstdint>

namespace nz::rgbyuv {
namespace {

constexpr int kStepPx = 4 * kPx;
constexpr int kHalfPx = 2 * kPx;

constexpr std::int32_t PairOf(std::int32_t lo, std::int32_t hi)
{
    return std::int32_t(std::uint32_t(hi) << 16 | (std::uint32_t(lo) & 0xFFFFu));
}

constexpr bool Fits16(std::int32_t w) { return w >= -32768 && w <= 32767; }

bool NarrowTable(const Coefficients& k)
{
    return Fits16(k.yR) && Fits16(k.yG) && Fits16(k.yB) && Fits16(k.uR) && Fits16(k.uG) && Fits16(k.uB) &&
           Fits16(k.vR) && Fits16(k.vG) && Fits16(k.vB);
}

template <int kShift>
bool WideTable(const Coefficients& k)
{
    const std::int32_t w[] = {k.yR, k.yG, k.yB, k.uR, k.uG, k.uB, k.vR, k.vG, k.vB};
    for (std::int32_t x : w)
        if (!Fits16(x >> kShift))
            return false;
    return true;
}

// The pairs of one Vec of pixels, or their weights: narrow a (B, R), b (G, x); wide a B, b G, c R.
// Named members, not arrays, so that they stay in registers.
template <bool kWide>
struct Pairs {
    Vec a, b;
};
template <>
struct Pairs<true> {
    Vec a, b, c;
};

template <bool kWide, class Fn>
Pairs<kWide> Map(const Pairs<kWide>& x, const Pairs<kWide>& y, Fn f)
{
    if constexpr (kWide)
        return {f(x.a, y.a), f(x.b, y.b), f(x.c, y.c)};
    else
        return {f(x.a, y.a), f(x.b, y.b)};
}

// The 32-bit sums of the products of each lane's words with the weights of that lane.
template <bool kWide>
Vec Dot(const Pairs<kWide>& px, const Pairs<kWide>& w)
{
    const Vec s = Add32(Madd(px.a, w.a), Madd(px.b, w.b));
    if constexpr (kWide)
        return Add32(s, Madd(px.c, w.c));
    else
        return s;
}

// The table's weight pairs and offsets as vectors, made once per row.
template <bool kWide, int kShift>
struct Weights {
    Pairs<kWide> y, c; // c: U weights in the even lanes, V in the odd ones
    Vec yAdd, cOffset;

    explicit Weights(const Coefficients& k) : y(Luma(k)), c(Chroma(k)), yAdd(Set32(k.yAdd)), cOffset(Set32(k.cOffset)) {}

private:
    static constexpr std::int32_t Split(std::int32_t w) { return PairOf(w & ((1 << kShift) - 1), w >> kShift); }
    static Pairs<kWide> Luma(const Coefficients& k)
    {
        if constexpr (kWide)
            return {Set32(Split(k.yB)), Set32(Split(k.yG)), Set32(Split(k.yR))};
        else
            return {Set32(PairOf(k.yB, k.yR)), Set32(PairOf(k.yG, 0))};
    }
    static Pairs<kWide> Chroma(const Coefficients& k)
    {
        if constexpr (kWide)
            return {Set32x2(Split(k.uB), Split(k.vB)), Set32x2(Split(k.uG), Split(k.vG)),
                    Set32x2(Split(k.uR), Split(k.vR))};
        else
            return {Set32x2(PairOf(k.uB, k.uR), PairOf(k.vB, k.vR)), Set32x2(PairOf(k.uG, 0), PairOf(k.vG, 0))};
    }
};

// Pairs of 32-bit B, G, R, x lanes (RGB32 as loaded, RGB24 once spread to 4 bytes a pixel).
template <bool kWide, int kShift>
Pairs<kWide> PairsOfBGRX(Vec x)
{
    if constexpr (kWide) {
        const Vec byte = Set32(0xFF);
        auto pair = [](Vec c) { return Or(c, Slli32<16 + kShift>(c)); };
        return {pair(And(x, byte)), pair(And(Srli32<8>(x), byte)), pair(And(Srli32<16>(x), byte))};
    } else {
        return {And(x, Set32(0x00FF00FF)), Srli16<8>(x)};
    }
}

// Pairs of 16-bit B, G, R words: the low and high halves of the Vec's pixels.
template <bool kWide, int kShift>
void PairsOfWords(Vec b, Vec g, Vec r, Pairs<kWide>& lo, Pairs<kWide>& hi)
{
    if constexpr (kWide) {
        const Vec bs = Slli16<kShift>(b), gs = Slli16<kShift>(g), rs = Slli16<kShift>(r);
        lo = {UnpackLo16(b, bs), UnpackLo16(g, gs), UnpackLo16(r, rs)};
        hi = {UnpackHi16(b, bs), UnpackHi16(g, gs), UnpackHi16(r, rs)};
    } else {
        lo = {UnpackLo16(b, r), UnpackLo16(g, Zero())};
        hi = {UnpackHi16(b, r), UnpackHi16(g, Zero())};
    }
}

// Source formats: bytes per pixel, the split of wide weights (sums of 4 components times
// 2^kShift stay below 2^15), lane order, and the two Vecs of pairs of a half step.
struct FmtRGB24 {
    static constexpr int kBytes = 3, kShift = 5;
    static constexpr bool kNatural = kRGB24Natural;
    template <bool kWide>
    static void Half(const std::uint8_t* p, Pairs<kWide>& a, Pairs<kWide>& b)
    {
        Vec x, y;
        LoadRGB24Half(p, x, y);
        a = PairsOfBGRX<kWide, kShift>(x);
        b = PairsOfBGRX<kWide, kShift>(y);
    }
};

struct FmtRGB32 {
    static constexpr int kBytes = 4, kShift = 5;
    static constexpr bool kNatural = true;
    template <bool kWide>
    static void Half(const std::uint8_t* p, Pairs<kWide>& a, Pairs<kWide>& b)
    {
        a = PairsOfBGRX<kWide, kShift>(Load(p));
        b = PairsOfBGRX<kWide, kShift>(Load(p + 4 * kPx));
    }
};

struct FmtRGB555 {
    static constexpr int kBytes = 2, kShift = 7;
    static constexpr bool kNatural = false;
    template <bool kWide>
    static void Half(const std::uint8_t* p, Pairs<kWide>& a, Pairs<kWide>& b)
    {
        const Vec x = Load(p), five = Set16(31);
        PairsOfWords<kWide, kShift>(And(x, five), And(Srli16<5>(x), five), And(Srli16<10>(x), five), a, b);
    }
};

struct FmtRGB565 {
    static constexpr int kBytes = 2, kShift = 7;
    static constexpr bool kNatural = false;
    template <bool kWide>
    static void Half(const std::uint8_t* p, Pairs<kWide>& a, Pairs<kWide>& b)
    {
        const Vec x = Load(p);
        PairsOfWords<kWide, kShift>(And(x, Set16(31)), And(Srli16<5>(x), Set16(63)), Srli16<11>(x), a, b);
    }
};

// 32-bit luma of each pixel, shifted, not yet clamped.
template <bool kWide, int kShift>
Vec Luma(const Pairs<kWide>& px, const Weights<kWide, kShift>& w)
{
    return Srai32<13>(Add32(Dot(px, w.y), w.yAdd));
}

// The pairs of each pixel pair summed, in both lanes of the pair.
template <bool kWide>
Pairs<kWide> PairSums(const Pairs<kWide>& px)
{
    return Map(px, px, [](Vec v, Vec) { return Add16(v, SwapPairs32(v)); });
}

template <bool kWide>
Pairs<kWide> RowSums(const Pairs<kWide>& a, const Pairs<kWide>& b)
{
    return Map(a, b, [](Vec x, Vec y) { return Add16(x, y); });
}

// t = (S >> 13) + offset for U (even lanes) and V (odd lanes) of summed pairs.
template <bool kWide, int kShift>
Vec Chroma(const Pairs<kWide>& sums, const Weights<kWide, kShift>& w)
{
    return Add32(Srai32<13>(Dot(sums, w.c)), w.cOffset);
}

// clamp(t, 0, 255 n) / n of 16-bit t.
template <int kLog2N>
Vec ChromaBytesOf(Vec t)
{
    return Srli16<kLog2N>(Min16(Max16(t, Zero()), Set16(255 << kLog2N)));
}

// Luma and chroma of a half step as 16-bit words: clamped chroma, luma still to be packed.
struct PackedHalf {
    Vec y, c;
};
struct PlanarHalf {
    Vec y0, y1, c;
};

template <class F, bool kWide, int kShift>
PackedHalf PackedHalfOf(const std::uint8_t* src, const Weights<kWide, kShift>& w)
{
    Pairs<kWide> a, b;
    F::Half(src, a, b);
    return {Packs32(Luma(a, w), Luma(b, w)), ChromaBytesOf<1>(Packs32(Chroma(PairSums(a), w), Chroma(PairSums(b), w)))};
}

template <class F, bool kWide, int kShift>
PlanarHalf PlanarHalfOf(const std::uint8_t* src0, const std::uint8_t* src1, const Weights<kWide, kShift>& w)
{
    Pairs<kWide> a0, b0, a1, b1;
    F::Half(src0, a0, b0);
    F::Half(src1, a1, b1);
    const Vec c = Packs32(Chroma(PairSums(RowSums(a0, a1)), w), Chroma(PairSums(RowSums(b0, b1)), w));
    return {Packs32(Luma(a0, w), Luma(b0, w)), Packs32(Luma(a1, w), Luma(b1, w)), ChromaBytesOf<2>(c)};
}

template <class F, bool kWide>
void PackedSteps(const std::uint8_t* src, std::uint8_t* dst, int steps, const Coefficients& k)
{
    const Weights<kWide, F::kShift> w(k);
    for (int s = 0; s < steps; ++s, src += kStepPx * F::kBytes, dst += 2 * kStepPx) {
        const PackedHalf h0 = PackedHalfOf<F>(src, w), h1 = PackedHalfOf<F>(src + kHalfPx * F::kBytes, w);
        StoreYUYV<F::kNatural>(dst, Packus16(h0.y, h1.y), Packus16(h0.c, h1.c));
    }
}

template <class F, bool kWide>
void PlanarSteps(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                 std::uint8_t* u, std::uint8_t* v, int steps, const Coefficients& k)
{
    const Weights<kWide, F::kShift> w(k);
    constexpr int kHalfBytes = kHalfPx * F::kBytes;
    for (int s = 0; s < steps; ++s) {
        const PlanarHalf h0 = PlanarHalfOf<F>(src0, src1, w);
        const PlanarHalf h1 = PlanarHalfOf<F>(src0 + kHalfBytes, src1 + kHalfBytes, w);
        StoreFixed<F::kNatural>(y0, Packus16(h0.y0, h1.y0));
        StoreFixed<F::kNatural>(y1, Packus16(h0.y1, h1.y1));
        StoreUV<F::kNatural>(u, v, Packus16(h0.c, h1.c));
        src0 += 2 * kHalfBytes;
        src1 += 2 * kHalfBytes;
        y0 += kStepPx;
        y1 += kStepPx;
        u += kStepPx / 2;
        v += kStepPx / 2;
    }
}

// Whole steps in SIMD when the table allows, the rest of the row (or all of it) in the plain routine.
template <class F>
void PackedRowSimd(const std::uint8_t* src, std::uint8_t* dst, int pairs, const Coefficients& k, PackedRowFn plain)
{
    int steps = pairs / (kStepPx / 2);
    if (steps > 0 && NarrowTable(k))
        PackedSteps<F, false>(src, dst, steps, k);
    else if (steps > 0 && WideTable<F::kShift>(k))
        PackedSteps<F, true>(src, dst, steps, k);
    else
        steps = 0;
    SimdDone();
    const int done = steps * (kStepPx / 2);
    plain(src + 2 * done * F::kBytes, dst + 4 * done, pairs - done, k);
}

template <class F>
void PlanarRowsSimd(const std::uint8_t* src0, const std::uint8_t* src1, std::uint8_t* y0, std::uint8_t* y1,
                    std::uint8_t* u, std::uint8_t* v, int pairs, const Coefficients& k, PlanarRowFn plain)
{
    int steps = pairs / (kStepPx / 2);
    if (steps > 0 && NarrowTable(k))
        PlanarSteps<F, false>(src0, src1, y0, y1, u, v, steps, k);
    else if (steps > 0 && WideTable<F::kShift>(k))
        PlanarSteps<F, true>(src0, src1, y0, y1, u, v, steps, k);
    else
        steps = 0;
    SimdDone();
    const int done = steps * (kStepPx / 2);
    const int bytes = 2 * done * F::kBytes;
    plain(src0 + bytes, src1 + bytes, y0 + 2 * done, y1 + 2 * done, u + done, v + done, pairs - done, k);
}

} // namespace

#define NZ_SIMD_NAME2(name, suffix) name##_##suffix
#define NZ_SIMD_NAME(name, suffix) NZ_SIMD_NAME2(name, suffix)
#define NZ_SIMD_ROWS(Format)                                                                            \
    void NZ_SIMD_NAME(Format##ToYUYVRow, NZ_SIMD_SUFFIX)(const std::uint8_t* src, std::uint8_t* yuyv,    \
                                                         int pairs, const Coefficients& k)             \
    {                                                                                                   \
        PackedRowSimd<Fmt##Format>(src, yuyv, pairs, k, Format##ToYUYVRow_C);                           \
    }                                                                                                   \
    void NZ_SIMD_NAME(Format##ToYUV420Rows, NZ_SIMD_SUFFIX)(const std::uint8_t* src0,                   \
                                                            const std::uint8_t* src1, std::uint8_t* y0, \
                                                            std::uint8_t* y1, std::uint8_t* u,          \
                                                            std::uint8_t* v, int pairs,                 \
                                                            const Coefficients& k)                      \
    {                                                                                                   \
        PlanarRowsSimd<Fmt##Format>(src0, src1, y0, y1, u, v, pairs, k, Format##ToYUV420Rows_C);        \
    }

NZ_SIMD_ROWS(RGB24)
NZ_SIMD_ROWS(RGB32)
NZ_SIMD_ROWS(RGB555)
NZ_SIMD_ROWS(RGB565)

#undef NZ_SIMD_ROWS
#undef NZ_SIMD_NAME
#undef NZ_SIMD_NAME2

} // namespace nz::rgbyuv
