// PicDiffBytes with AVX2, 128 then 32 bytes per step; the last count mod 32 bytes go to
// PicDiffBytes_SSE2. Built with AVX2 enabled and only called when the processor has it; nothing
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

} // namespace

void PicDiffBytes_AVX2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, std::uint64_t count)
{
    if (!first || !second || !out)
        return;
    if (count >= 32) {
        const __m256i bias = _mm256_set1_epi8(char(0x80));
        for (; count >= 128; count -= 128, first += 128, second += 128, out += 128) {
            const __m256i d0 = Diff32(first, second, bias);
            const __m256i d1 = Diff32(first + 32, second + 32, bias);
            const __m256i d2 = Diff32(first + 64, second + 64, bias);
            const __m256i d3 = Diff32(first + 96, second + 96, bias);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), d0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), d1);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), d2);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 96), d3);
        }
        for (; count >= 32; count -= 32, first += 32, second += 32, out += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), Diff32(first, second, bias));
        _mm256_zeroupper();
    }
    PicDiffBytes_SSE2(first, second, out, count);
}
