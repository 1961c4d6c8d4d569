// PicDiffBytes with AVX2 and its streaming twin: the bodies of pic_diff_simd.h over 256-bit
// vectors, the last count mod 32 bytes (and the head before the first 32-byte boundary of out) to
// PicDiffBytes_SSE2. Built with AVX2 enabled and only called when the processor has it.
#include "compare/pic_compare.h"

#include <immintrin.h>

#define NZ_MM(op) _mm256_##op
#define NZ_MM_SI(op) _mm256_##op##_si256

namespace {

using Vec = __m256i;
inline void Tail(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, std::uint64_t count)
{
    PicDiffBytes_SSE2(first, second, out, count);
}
inline void SimdDone() { _mm256_zeroupper(); }

} // namespace

#include "compare/pic_diff_simd.h"

void PicDiffBytes_AVX2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, std::uint64_t count)
{
    Span(first, second, out, count);
}

void PicDiffBytesStream_AVX2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                             std::uint64_t count)
{
    SpanStream(first, second, out, count);
}
