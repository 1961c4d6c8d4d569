// The SIMD bodies of the span routines, written once against a vector type. Included only by
// pic_diff_sse2.cpp and pic_diff_avx2.cpp, which first define NZ_MM and NZ_MM_SI (the intrinsic
// names of their width) and, in an unnamed namespace: Vec, Tail (the routine for the bytes left
// over) and SimdDone (run after the vector steps). Everything here has internal linkage, so no
// code compiled for one instruction set can stand in for the other's at link time.
#pragma once

#include <cstdint>

namespace {

constexpr std::uint64_t kVecBytes = sizeof(Vec);

// Bytes XOR 0x80 read as signed are a - 128 and b - 128; their saturating difference is
// clamp(a - b, -128, 127), and XOR 0x80 adds the 128 back: clamp(a - b + 128, 0, 255).
inline Vec Diff(const std::uint8_t* first, const std::uint8_t* second, Vec bias)
{
    const Vec a = NZ_MM_SI(xor)(NZ_MM_SI(loadu)(reinterpret_cast<const Vec*>(first)), bias);
    const Vec b = NZ_MM_SI(xor)(NZ_MM_SI(loadu)(reinterpret_cast<const Vec*>(second)), bias);
    return NZ_MM_SI(xor)(NZ_MM(subs_epi8)(a, b), bias);
}

template <bool kStream> inline void Store(std::uint8_t* out, Vec v)
{
    if (kStream)
        NZ_MM_SI(stream)(reinterpret_cast<Vec*>(out), v); // out is aligned to kVecBytes
    else
        NZ_MM_SI(storeu)(reinterpret_cast<Vec*>(out), v);
}

// Four vectors, then one, per step; returns the bytes left (fewer than kVecBytes).
template <bool kStream>
std::uint64_t Steps(const std::uint8_t*& first, const std::uint8_t*& second, std::uint8_t*& out, std::uint64_t count)
{
    const Vec bias = NZ_MM(set1_epi8)(char(0x80));
    for (; count >= 4 * kVecBytes;
         count -= 4 * kVecBytes, first += 4 * kVecBytes, second += 4 * kVecBytes, out += 4 * kVecBytes) {
        const Vec d0 = Diff(first, second, bias);
        const Vec d1 = Diff(first + kVecBytes, second + kVecBytes, bias);
        const Vec d2 = Diff(first + 2 * kVecBytes, second + 2 * kVecBytes, bias);
        const Vec d3 = Diff(first + 3 * kVecBytes, second + 3 * kVecBytes, bias);
        Store<kStream>(out, d0);
        Store<kStream>(out + kVecBytes, d1);
        Store<kStream>(out + 2 * kVecBytes, d2);
        Store<kStream>(out + 3 * kVecBytes, d3);
    }
    for (; count >= kVecBytes; count -= kVecBytes, first += kVecBytes, second += kVecBytes, out += kVecBytes)
        Store<kStream>(out, Diff(first, second, bias));
    return count;
}

// The span routine: the vector steps, then Tail for the rest.
void Span(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, std::uint64_t count)
{
    if (!first || !second || !out)
        return;
    if (count >= kVecBytes) {
        count = Steps<false>(first, second, out, count);
        SimdDone();
    }
    Tail(first, second, out, count);
}

// Its streaming twin: Tail up to out's first kVecBytes boundary, then non-temporal stores.
void SpanStream(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, std::uint64_t count)
{
    if (!first || !second || !out)
        return;
    const std::uint64_t head = (kVecBytes - reinterpret_cast<std::uintptr_t>(out) % kVecBytes) % kVecBytes;
    if (count >= head + kVecBytes) {
        Tail(first, second, out, head);
        first += head;
        second += head;
        out += head;
        count = Steps<true>(first, second, out, count - head);
        SimdDone();
    }
    Tail(first, second, out, count);
}

} // namespace
