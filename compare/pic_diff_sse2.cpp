// PicDiffBytes with SSE2, 64 then 16 bytes per step; the last count mod 16 bytes go to PicDiffBytes.
// The Stream variant stores from the first 16-byte boundary of out on with non-temporal stores.
// Built with SSE2 enabled; nothing here may be an inline function shared with other files.
#include "compare/pic_compare.h"

#include <emmintrin.h>

namespace {

// Bytes XOR 0x80 read as signed are a - 128 and b - 128; their saturating difference is
// clamp(a - b, -128, 127), and XOR 0x80 adds the 128 back: clamp(a - b + 128, 0, 255).
inline __m128i Diff16(const std::uint8_t* first, const std::uint8_t* second, __m128i bias)
{
    const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)), bias);
    const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), bias);
    return _mm_xor_si128(_mm_subs_epi8(a, b), bias);
}

template <bool kStream> inline void Store16(std::uint8_t* out, __m128i v)
{
    if (kStream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), v); // out is 16-byte aligned
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
}

// The vector steps; returns the bytes left (fewer than 16).
template <bool kStream>
std::uint64_t Diff(const std::uint8_t*& first, const std::uint8_t*& second, std::uint8_t*& out, std::uint64_t count)
{
    const __m128i bias = _mm_set1_epi8(char(0x80));
    for (; count >= 64; count -= 64, first += 64, second += 64, out += 64) {
        const __m128i d0 = Diff16(first, second, bias);
        const __m128i d1 = Diff16(first + 16, second + 16, bias);
        const __m128i d2 = Diff16(first + 32, second + 32, bias);
        const __m128i d3 = Diff16(first + 48, second + 48, bias);
        Store16<kStream>(out, d0);
        Store16<kStream>(out + 16, d1);
        Store16<kStream>(out + 32, d2);
        Store16<kStream>(out + 48, d3);
    }
    for (; count >= 16; count -= 16, first += 16, second += 16, out += 16)
        Store16<kStream>(out, Diff16(first, second, bias));
    return count;
}

} // namespace

void PicDiffBytes_SSE2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, std::uint64_t count)
{
    if (!first || !second || !out)
        return;
    count = Diff<false>(first, second, out, count);
    PicDiffBytes(first, second, out, count);
}

void PicDiffBytesStream_SSE2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                             std::uint64_t count)
{
    if (!first || !second || !out)
        return;
    const std::uint64_t head = (16 - reinterpret_cast<std::uintptr_t>(out) % 16) % 16;
    if (count >= head + 16) {
        PicDiffBytes(first, second, out, head);
        first += head;
        second += head;
        out += head;
        count = Diff<true>(first, second, out, count - head);
    }
    PicDiffBytes(first, second, out, count);
}

void PicStreamFence() { _mm_sfence(); }
