// The plain span routine, the kernels' geometry (packed rows, planes, flip) and the variant choice.
#include "compare/pic_compare.h"

#include <cstddef>
#include <new>

namespace {

using SpanRoutine = void (*)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint64_t);

SpanRoutine SpanFor(SimdLevel level)
{
    switch (level) {
    case SimdLevel::AVX2:
        return PicDiffBytes_AVX2;
    case SimdLevel::SSE2:
        return PicDiffBytes_SSE2;
    default:
        return PicDiffBytes;
    }
}

// Input row r of each plane goes to output row rows - 1 - r of the same plane.
void FlipPlanes(SpanRoutine span, const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                std::size_t rowBytes, std::size_t rows, std::size_t planes)
{
    for (std::size_t p = 0; p < planes; ++p) {
        std::uint8_t* row = out + (rows - 1) * rowBytes;
        for (std::size_t r = 0; r < rows; ++r) {
            span(first, second, row, rowBytes);
            first += rowBytes;
            second += rowBytes;
            row -= rowBytes;
        }
        out += rows * rowBytes;
    }
}

// Packed rows of stride bytes (or three planes of width bytes per row for planes444).
std::int32_t ComparePacked(const PicCompareBase& k, unsigned bytesPerPixel, SpanRoutine span,
                           const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, bool flip)
{
    if (!first || !second || !out)
        return 0;
    if (k.width <= 0 || k.height <= 0)
        return 1;
    const std::uint64_t rows = std::uint64_t(k.height);
    std::uint64_t rowBytes = std::uint64_t(k.width);
    std::uint64_t planes = 1;
    if (k.planes444 && bytesPerPixel == 3) {
        planes = 3;
    } else {
        rowBytes *= bytesPerPixel;
        if (k.stride < 0 || (k.stride > 0 && std::uint64_t(k.stride) < rowBytes))
            return 0;
        if (k.stride > 0)
            rowBytes = std::uint64_t(k.stride);
    }
    const std::uint64_t total = rowBytes * rows * planes;
    if (total > std::uint64_t(SIZE_MAX))
        return 0;
    if (!flip)
        span(first, second, out, total);
    else
        FlipPlanes(span, first, second, out, std::size_t(rowBytes), std::size_t(rows), std::size_t(planes));
    return 1;
}

} // namespace

void PicDiffBytes(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, std::uint64_t count)
{
    if (!first || !second || !out)
        return;
    for (std::uint64_t i = 0; i < count; ++i)
        out[i] = PicDiffByte(first[i], second[i]);
}

#define NZ_PACKED_COMPARE(Class, bytesPerPixel, span)                                                  \
    std::int32_t Class::Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, \
                                bool flip) const                                                       \
    {                                                                                                  \
        return ComparePacked(*this, bytesPerPixel, span, first, second, out, flip);                    \
    }

NZ_PACKED_COMPARE(PicCompareRGB24Impl, 3, PicDiffBytes)
NZ_PACKED_COMPARE(PicCompareRGB24_SSE2, 3, PicDiffBytes_SSE2)
NZ_PACKED_COMPARE(PicCompareRGB24_AVX2, 3, PicDiffBytes_AVX2)
NZ_PACKED_COMPARE(PicCompareRGB32Impl, 4, PicDiffBytes)
NZ_PACKED_COMPARE(PicCompareRGB32_SSE2, 4, PicDiffBytes_SSE2)
NZ_PACKED_COMPARE(PicCompareRGB32_AVX2, 4, PicDiffBytes_AVX2)
NZ_PACKED_COMPARE(PicCompareYUYV_Impl, 2, PicDiffBytes)
NZ_PACKED_COMPARE(PicCompareYUYV_SSE2, 2, PicDiffBytes_SSE2)
NZ_PACKED_COMPARE(PicCompareYUYV_AVX2, 2, PicDiffBytes_AVX2)

#undef NZ_PACKED_COMPARE

std::int32_t PicCompareI420Impl::Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                                         bool flip) const
{
    if (!first || !second || !out)
        return 0;
    if (width <= 0 || height <= 0)
        return 1;
    // Odd sizes follow the integer halving: a 5 x 3 picture has 15 luma and 2 x (2 x 1) chroma bytes.
    const std::uint64_t w = std::uint64_t(width), h = std::uint64_t(height);
    const std::uint64_t cw = w / 2, ch = h / 2;
    const std::uint64_t total = w * h + 2 * cw * ch;
    if (total > std::uint64_t(SIZE_MAX))
        return 0;
    const SpanRoutine span = SpanFor(KernelSimdLevel());
    if (!flip) {
        span(first, second, out, total);
        return 1;
    }
    FlipPlanes(span, first, second, out, std::size_t(w), std::size_t(h), 1);
    if (cw > 0 && ch > 0) {
        const std::size_t luma = std::size_t(w * h);
        FlipPlanes(span, first + luma, second + luma, out + luma, std::size_t(cw), std::size_t(ch), 2);
    }
    return 1;
}

PicCompareBase* CreatePicCompare(CompareFamily family)
{
    const SimdLevel level = KernelSimdLevel();
    switch (family) {
    case CompareFamily::Planar420:
        return new (std::nothrow) PicCompareI420Impl;
    case CompareFamily::Packed422:
        if (level == SimdLevel::AVX2)
            return new (std::nothrow) PicCompareYUYV_AVX2;
        if (level == SimdLevel::SSE2)
            return new (std::nothrow) PicCompareYUYV_SSE2;
        return new (std::nothrow) PicCompareYUYV_Impl;
    case CompareFamily::Bytes3:
        if (level == SimdLevel::AVX2)
            return new (std::nothrow) PicCompareRGB24_AVX2;
        if (level == SimdLevel::SSE2)
            return new (std::nothrow) PicCompareRGB24_SSE2;
        return new (std::nothrow) PicCompareRGB24Impl;
    case CompareFamily::Bytes4:
        if (level == SimdLevel::AVX2)
            return new (std::nothrow) PicCompareRGB32_AVX2;
        if (level == SimdLevel::SSE2)
            return new (std::nothrow) PicCompareRGB32_SSE2;
        return new (std::nothrow) PicCompareRGB32Impl;
    }
    return nullptr;
}
