// PicDiffBytes with SSE2 and its streaming twin: the bodies of pic_diff_simd.h over 128-bit
// vectors, the last count mod 16 bytes (and the head before the first 16-byte boundary of out) to
// PicDiffBytes; and the fence for the streamed stores. Built with SSE2 enabled.
#include "compare/pic_compare.h"

#include <emmintrin.h>

#define NZ_MM(op) _mm_##op
#define NZ_MM_SI(op) _mm_##op##_si128

namespace {

using Vec = __m128i;
inline void Tail(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, std::uint64_t count)
{
    PicDiffBytes(first, second, out, count);
}
inline void SimdDone() {}

} // namespace

#include "compare/pic_diff_simd.h"

void PicDiffBytes_SSE2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, std::uint64_t count)
{
    Span(first, second, out, count);
}

void PicDiffBytesStream_SSE2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                             std::uint64_t count)
{
    SpanStream(first, second, out, count);
}

void PicStreamFence() { _mm_sfence(); }
