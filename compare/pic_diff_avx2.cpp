// PicDiffBytes with AVX2, 128 then 32 bytes per step; the last count mod 32 bytes go to
// PicDiffBytes_SSE2; the Stream variant stores from the first 32-byte boundary of out on with
// non-temporal stores. Built with AVX2 enabled and only called when the processor has it; nothing
// here may be an inline function shared with other files.
#include "compare/pic_compare.h"

#include <immintrin.h>

namespace {

// As Diff16 of the SSE2 routine: (a ^ 0x80) -sat (b ^ 0x80), then ^ 0x80.
inline __m256i Diff32(const std::uint8_t* first, const std::uint8_t* second, __m256i bias)
{
    const __m256i a = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first)), bias);
    const __m256i b = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(second)), bias);
    return _mm256_xor_si256(_mm256_subs_epi8(a, b), bias);
}

template <bool kStream> inline void Store32(std::uint8_t* out, __m256i v)
{
    if (kStream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out), v); // out is 32-byte aligned
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}

// The vector steps; returns the bytes left (fewer than 32).
template <bool kStream>
std::uint64_t Diff(const std::uint8_t*& first, const std::uint8_t*& second, std::uint8_t*& out, std::uint64_t count)
{
    const __m256i bias = _mm256_set1_epi8(char(0x80));
    for (; count >= 128; count -= 128, first += 128, second += 128, out += 128) {
        const __m256i d0 = Diff32(first, second, bias);
        const __m256i d1 = Diff32(first + 32, second + 32, bias);
        const __m256i d2 = Diff32(first + 64, second + 64, bias);
        const __m256i d3 = Diff32(first + 96, second + 96, bias);
        Store32<kStream>(out, d0);
        Store32<kStream>(out + 32, d1);
        Store32<kStream>(out + 64, d2);
        Store32<kStream>(out + 96, d3);
    }
    for (; count >= 32; count -= 32, first += 32, second += 32, out += 32)
        Store32<kStream>(out, Diff32(first, second, bias));
    return count;
}

} // namespace

void PicDiffBytes_AVX2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, std::uint64_t count)
{
    if (!first || !second || !out)
        return;
    if (count >= 32) {
        count = Diff<false>(first, second, out, count);
        _mm256_zeroupper();
    }
    PicDiffBytes_SSE2(first, second, out, count);
}

void PicDiffBytesStream_AVX2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                             std::uint64_t count)
{
    if (!first || !second || !out)
        return;
    const std::uint64_t head = (32 - reinterpret_cast<std::uintptr_t>(out) % 32) % 32;
    if (count >= head + 32) {
        PicDiffBytes_SSE2(first, second, out, head);
        first += head;
        second += head;
        out += head;
        count = Diff<true>(first, second, out, count - head);
        _mm256_zeroupper();
    }
    PicDiffBytes_SSE2(first, second, out, count);
}
