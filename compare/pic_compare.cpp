// The plain span routine, the kernels' geometry (packed rows, planes, flip) and the variant choice.
#include "compare/pic_compare.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

using SpanRoutine = PicCompareBase::SpanRoutine;

// The span routine of a level and its streaming twin (none for plain).
struct Spans {
    SpanRoutine span;
    SpanRoutine stream;
};

Spans SpansFor(SimdLevel level)
{
    switch (level) {
    case SimdLevel::AVX512:
    case SimdLevel::AVX2:
        return {PicDiffBytes_AVX2, PicDiffBytesStream_AVX2};
    case SimdLevel::SSE2:
        return {PicDiffBytes_SSE2, PicDiffBytesStream_SSE2};
    default:
        return {PicDiffBytes, nullptr};
    }
}

// Copies count bytes of first; second is not read.
void CopyBytes(const std::uint8_t* first, const std::uint8_t*, std::uint8_t* out, std::uint64_t count)
{
    std::memcpy(out, first, std::size_t(count));
}

struct Plane {
    std::uint64_t rowBytes; // bytes compared per row
    std::uint64_t rows;
    std::uint64_t inStride; // bytes from one input row to the next
    std::uint64_t outStride;
};

// Input row r of each plane goes to output row r (rows - 1 - r with flip) of the same plane, and
// is compared with row r (rows - 1 - r with reverse) of the second. A plane whose rows are
// unpadded, in order and alike in both is one span.
void WalkPlanes(PicCompareBase::SpanRoutine span, const Plane* planes, std::size_t count, const std::uint8_t* first,
                const std::uint8_t* second, std::uint8_t* out, bool flip, bool reverse)
{
    for (std::size_t p = 0; p < count; ++p) {
        const Plane& pl = planes[p];
        if (!flip && !reverse && pl.inStride == pl.rowBytes && pl.outStride == pl.rowBytes) {
            span(first, second, out, pl.rowBytes * pl.rows);
        } else {
            const std::size_t rowBytes = std::size_t(pl.rowBytes), in = std::size_t(pl.inStride);
            const std::size_t outStride = std::size_t(pl.outStride), rows = std::size_t(pl.rows);
            for (std::size_t r = 0; r < rows; ++r) {
                std::uint8_t* o = out + (flip ? rows - 1 - r : r) * outStride;
                span(first + r * in, second + (reverse ? rows - 1 - r : r) * in, o, rowBytes);
                if (outStride > rowBytes)
                    std::memset(o + rowBytes, 0, outStride - rowBytes);
            }
        }
        first += pl.inStride * pl.rows;
        second += pl.inStride * pl.rows;
        out += pl.outStride * pl.rows;
    }
}

} // namespace

void PicDiffBytes(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, std::uint64_t count)
{
    if (!first || !second || !out)
        return;
    for (std::uint64_t i = 0; i < count; ++i)
        out[i] = PicDiffByte(first[i], second[i]);
}

std::int32_t PicCompareBase::Walk(SpanRoutine span, SpanRoutine stream, const std::uint8_t* first,
                                  const std::uint8_t* second, std::uint8_t* out, bool flip, bool reverse) const
{
    if (!first || !second || !out)
        return 0;
    if (width <= 0 || height <= 0)
        return 1;
    const std::uint64_t w = std::uint64_t(width), h = std::uint64_t(height);
    Plane planes[3];
    std::size_t count = 1;
    if (BitsPerPixel() == 12) {
        // Chroma covers odd sizes: a 5 x 3 picture has 15 luma and 2 x (3 x 2) chroma bytes.
        const std::uint64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        planes[0] = {w, h, w, w};
        planes[1] = planes[2] = {cw, ch, cw, cw};
        if (interleavedChroma)
            planes[1] = {2 * cw, ch, 2 * cw, 2 * cw};
        count = interleavedChroma ? 2 : 3;
    } else if (planes444 && BitsPerPixel() == 24) {
        planes[0] = planes[1] = planes[2] = {w, h, w, w};
        count = 3;
    } else {
        const std::uint64_t rowBytes = w * std::uint64_t(BitsPerPixel() / 8);
        if (stride < 0 || outStride < 0 || (stride > 0 && std::uint64_t(stride) < rowBytes))
            return 0;
        const std::uint64_t in = stride > 0 ? std::uint64_t(stride) : rowBytes;
        const std::uint64_t o = outStride > 0 ? std::uint64_t(outStride) : in;
        if (o < rowBytes)
            return 0;
        planes[0] = {rowBytes, h, in, o};
    }
    std::uint64_t total = 0, outBytes = 0;
    for (std::size_t p = 0; p < count; ++p) {
        total += std::max(planes[p].inStride, planes[p].outStride) * planes[p].rows;
        outBytes += planes[p].outStride * planes[p].rows;
    }
    if (total > std::uint64_t(SIZE_MAX))
        return 0;
    const bool streaming = stream && outBytes >= kPicStreamingBytes;
    WalkPlanes(streaming ? stream : span, planes, count, first, second, out, flip, reverse);
    if (streaming)
        PicStreamFence();
    return 1;
}

std::int32_t PicCompareBase::Copy(const std::uint8_t* in, std::uint8_t* out, bool flip) const
{
    return Walk(CopyBytes, nullptr, in, in, out, flip, false);
}

#define NZ_PACKED_COMPARE(Class, span, stream)                                                         \
    std::int32_t Class::Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, \
                                bool flip) const                                                       \
    {                                                                                                  \
        return Walk(span, stream, first, second, out, flip, reverseSecond);                            \
    }

NZ_PACKED_COMPARE(PicCompareRGB24Impl, PicDiffBytes, nullptr)
NZ_PACKED_COMPARE(PicCompareRGB24_SSE2, PicDiffBytes_SSE2, PicDiffBytesStream_SSE2)
NZ_PACKED_COMPARE(PicCompareRGB24_AVX2, PicDiffBytes_AVX2, PicDiffBytesStream_AVX2)
NZ_PACKED_COMPARE(PicCompareRGB32Impl, PicDiffBytes, nullptr)
NZ_PACKED_COMPARE(PicCompareRGB32_SSE2, PicDiffBytes_SSE2, PicDiffBytesStream_SSE2)
NZ_PACKED_COMPARE(PicCompareRGB32_AVX2, PicDiffBytes_AVX2, PicDiffBytesStream_AVX2)
NZ_PACKED_COMPARE(PicCompareYUYV_Impl, PicDiffBytes, nullptr)
NZ_PACKED_COMPARE(PicCompareYUYV_SSE2, PicDiffBytes_SSE2, PicDiffBytesStream_SSE2)
NZ_PACKED_COMPARE(PicCompareYUYV_AVX2, PicDiffBytes_AVX2, PicDiffBytesStream_AVX2)

#undef NZ_PACKED_COMPARE

std::int32_t PicCompareI420Impl::Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                                         bool flip) const
{
    const Spans spans = SpansFor(KernelSimdLevel());
    return Walk(spans.span, spans.stream, first, second, out, flip, reverseSecond);
}

PicCompareBase* CreatePicCompare(CompareFamily family)
{
    const SimdLevel level = KernelSimdLevel();
    switch (family) {
    case CompareFamily::Planar420:
        return new (std::nothrow) PicCompareI420Impl;
    case CompareFamily::Packed422:
        if (level >= SimdLevel::AVX2)
            return new (std::nothrow) PicCompareYUYV_AVX2;
        if (level == SimdLevel::SSE2)
            return new (std::nothrow) PicCompareYUYV_SSE2;
        return new (std::nothrow) PicCompareYUYV_Impl;
    case CompareFamily::Bytes3:
        if (level >= SimdLevel::AVX2)
            return new (std::nothrow) PicCompareRGB24_AVX2;
        if (level == SimdLevel::SSE2)
            return new (std::nothrow) PicCompareRGB24_SSE2;
        return new (std::nothrow) PicCompareRGB24Impl;
    case CompareFamily::Bytes4:
        if (level >= SimdLevel::AVX2)
            return new (std::nothrow) PicCompareRGB32_AVX2;
        if (level == SimdLevel::SSE2)
            return new (std::nothrow) PicCompareRGB32_SSE2;
        return new (std::nothrow) PicCompareRGB32Impl;
    }
    return nullptr;
}
