// The plain span routine, the kernels' geometry (packed rows, planes, flip) and the variant choice.
#include "compare/pic_compare.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

using SpanRoutine = PicCompareBase::SpanRoutine;
using Spans = PicCompareBase::Spans;

// Every level without an AVX2 or SSE2 case gets the plain routine. Its null stream makes Walk skip
// both the streaming stores and PicStreamFence. AVX512 shares the AVX2 pair.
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
    // memcpy needs buffers that don't overlap, so Copy can't flip a picture in place.
    std::memcpy(out, first, std::size_t(count));
}

// Byte layout of one plane. inStride serves both inputs, and Walk ensures neither stride is below
// rowBytes, which the padding arithmetic in WalkPlanes relies on.
struct Plane {
    std::uint64_t rowBytes; // bytes compared per row
    std::uint64_t rows;
    std::uint64_t inStride; // bytes from one input row to the next
    std::uint64_t outStride;
    std::uint64_t rowsPerUnit; // 2 for 4:2:0 luma, whose row pairs are the units
};

// Rows [begin, end) of plane pl for units [unitBegin, unitEnd).
void UnitRows(const Plane& pl, std::uint64_t unitBegin, std::uint64_t unitEnd, std::size_t* begin, std::size_t* end)
{
    *begin = std::size_t(std::min(pl.rows, unitBegin * pl.rowsPerUnit));
    *end = std::size_t(std::min(pl.rows, unitEnd * pl.rowsPerUnit));
}

// Input row r of each plane goes to output row r (rows - 1 - r with flip) of the same plane, and
// is compared with row r (rows - 1 - r with reverse) of the second; only the rows of the units
// [unitBegin, unitEnd). A plane whose rows are unpadded, in order and alike in both is one span.
void WalkPlanes(PicCompareBase::SpanRoutine span, const Plane* planes, std::size_t count, const std::uint8_t* first,
                const std::uint8_t* second, std::uint8_t* out, bool flip, bool reverse, std::uint64_t unitBegin,
                std::uint64_t unitEnd)
{
    for (std::size_t p = 0; p < count; ++p) {
        const Plane& pl = planes[p];
        std::size_t begin = 0, end = 0;
        UnitRows(pl, unitBegin, unitEnd, &begin, &end);
        // Joining the rows lets vectors run across row ends: four 5-byte rows become one 20-byte
        // span, a 16-byte SSE2 step plus 4 tail bytes, where single rows would be too short for a
        // vector.
        if (!flip && !reverse && pl.inStride == pl.rowBytes && pl.outStride == pl.rowBytes) {
            const std::size_t at = begin * std::size_t(pl.rowBytes);
            span(first + at, second + at, out + at, pl.rowBytes * (end - begin));
        } else {
            const std::size_t rowBytes = std::size_t(pl.rowBytes), in = std::size_t(pl.inStride);
            const std::size_t outStride = std::size_t(pl.outStride), rows = std::size_t(pl.rows);
            // Units count rows of the first input. With flip, unit 0 of a 4-row packed picture
            // writes output row 3, and since the mirroring is one to one, disjoint bands still
            // write disjoint rows.
            for (std::size_t r = begin; r < end; ++r) {
                std::uint8_t* o = out + (flip ? rows - 1 - r : r) * outStride;
                span(first + r * in, second + (reverse ? rows - 1 - r : r) * in, o, rowBytes);
                if (outStride > rowBytes)
                    std::memset(o + rowBytes, 0, outStride - rowBytes);
            }
        }
        // Each pointer moves past the whole plane, not just the band, so the next plane starts in
        // the right place whichever units were asked for.
        first += pl.inStride * pl.rows;
        second += pl.inStride * pl.rows;
        out += pl.outStride * pl.rows;
    }
}

} // namespace

// Also finishes the SSE2 spans, so it is often called with a few bytes or none.
void PicDiffBytes(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, std::uint64_t count)
{
    if (!first || !second || !out)
        return;
    for (std::uint64_t i = 0; i < count; ++i)
        out[i] = PicDiffByte(first[i], second[i]);
}

std::int32_t PicCompareBase::Units() const
{
    if (width <= 0 || height <= 0)
        return 0;
    // Rounding up gives an odd last luma row its own unit: height 3 makes 2 units, luma rows 0-1
    // and row 2, and UnitRows clips the missing fourth row.
    return BitsPerPixel() == 12 ? (height + 1) / 2 : height;
}

// Turns the public fields into a plane list, validates it, clips the unit range and only then
// writes, so a result of 0 means out is untouched.
std::int32_t PicCompareBase::Walk(SpanRoutine span, SpanRoutine stream, const std::uint8_t* first,
                                  const std::uint8_t* second, std::uint8_t* out, bool flip, bool reverse,
                                  std::int32_t unitBegin, std::int32_t unitEnd) const
{
    // Tested before the size, so a null pointer gives 0 even for an empty picture.
    if (!first || !second || !out)
        return 0;
    if (width <= 0 || height <= 0)
        return 1;
    // Widened before multiplying, because row and plane sizes can exceed 32 bits. The test above
    // has ruled out negative values.
    const std::uint64_t w = std::uint64_t(width), h = std::uint64_t(height);
    Plane planes[3];
    std::size_t count = 1;
    if (BitsPerPixel() == 12) {
        // Chroma covers odd sizes: a 5 x 3 picture has 15 luma and 2 x (3 x 2) chroma bytes.
        const std::uint64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Two luma rows per unit keep luma rows 2u and 2u + 1 in the same band as chroma row u.
        planes[0] = {w, h, w, w, 2};
        planes[1] = planes[2] = {cw, ch, cw, cw, 1};
        // A row of pairs is 2 x cw bytes, not w: width 5 gives 6.
        if (interleavedChroma)
            planes[1] = {2 * cw, ch, 2 * cw, 2 * cw, 1};
        count = interleavedChroma ? 2 : 3;
    } else if (planes444 && BitsPerPixel() == 24) {
        planes[0] = planes[1] = planes[2] = {w, h, w, w, 1};
        count = 3;
    } else {
        const std::uint64_t rowBytes = w * std::uint64_t(BitsPerPixel() / 8);
        if (stride < 0 || outStride < 0 || (stride > 0 && std::uint64_t(stride) < rowBytes))
            return 0;
        const std::uint64_t in = stride > 0 ? std::uint64_t(stride) : rowBytes;
        // Output rows inherit the input padding by default: 5 pixels of 3 bytes with stride 16
        // give 16-byte output rows, the last byte zeroed.
        const std::uint64_t o = outStride > 0 ? std::uint64_t(outStride) : in;
        if (o < rowBytes)
            return 0;
        planes[0] = {rowBytes, h, in, o, 1};
    }
    std::uint64_t total = 0, outBytes = 0;
    for (std::size_t p = 0; p < count; ++p) {
        // Taking the larger stride lets one sum bound the offsets into both the inputs and the
        // output.
        total += std::max(planes[p].inStride, planes[p].outStride) * planes[p].rows;
        outBytes += planes[p].outStride * planes[p].rows;
    }
    // WalkPlanes narrows offsets to size_t, which would cut them short on a 32-bit build if the
    // picture were larger than that.
    if (total > std::uint64_t(SIZE_MAX))
        return 0;
    // Bands of a picture stream as the whole picture does.
    const bool streaming = stream && outBytes >= kPicStreamingBytes;
    const std::int32_t units = Units();
    unitBegin = std::max<std::int32_t>(unitBegin, 0);
    unitEnd = std::min(unitEnd, units);
    // An empty band counts as success: with 5 units, [4, 9) becomes [4, 5), while [6, 9) has
    // nothing left and returns 1.
    if (unitBegin >= unitEnd)
        return 1;
    WalkPlanes(streaming ? stream : span, planes, count, first, second, out, flip, reverse, std::uint64_t(unitBegin),
               std::uint64_t(unitEnd));
    // Without the fence, another thread told that this band is finished could still read old bytes
    // from out.
    if (streaming)
        PicStreamFence();
    return 1;
}

// Reads the kernel's fields without changing them, so bands may run at once as long as the owner
// leaves those fields alone meanwhile.
std::int32_t PicCompareBase::CompareUnits(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                                          bool flip, std::int32_t begin, std::int32_t end) const
{
    const Spans spans = Routines();
    return Walk(spans.span, spans.stream, first, second, out, flip, reverseSecond, begin, end);
}

std::int32_t PicCompareBase::Copy(const std::uint8_t* in, std::uint8_t* out, bool flip) const
{
    // The input is passed twice because Walk rejects a null second.
    return Walk(CopyBytes, nullptr, in, in, out, flip, false, 0, Units());
}

// Defining Compare and Routines from the same pair keeps CompareUnits on the routines that Compare
// uses.
#define NZ_PACKED_COMPARE(Class, span, stream)                                                         \
    std::int32_t Class::Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, \
                                bool flip) const                                                       \
    {                                                                                                  \
        return Walk(span, stream, first, second, out, flip, reverseSecond, 0, Units());                \
    }                                                                                                  \
    PicCompareBase::Spans Class::Routines() const { return {span, stream}; }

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
    return Walk(spans.span, spans.stream, first, second, out, flip, reverseSecond, 0, Units());
}

// Must choose as Compare does above, or bands and whole pictures could use different routines.
PicCompareBase::Spans PicCompareI420Impl::Routines() const { return SpansFor(KernelSimdLevel()); }

// A packed kernel keeps the variant chosen here, even if KernelSimdLevel() later changes. The
// planar one asks again on each call.
PicCompareBase* CreatePicCompare(CompareFamily family)
{
    const SimdLevel level = KernelSimdLevel();
    switch (family) {
    case CompareFamily::Planar420:
        return new (std::nothrow) PicCompareI420Impl;
    case CompareFamily::Packed422:
        // Relies on SimdLevel being ordered, so that AVX512 also takes the AVX2 class.
        if (level >= SimdLevel::AVX2)
            return new (std::nothrow) PicCompareYUYV_AVX2;
        if (level == SimdLevel::SSE2)
            return new (std::nothrow) PicCompareYUYV_SSE2;
        return new (std::nothrow) PicCompareYUYV_Impl;
    // Also serves three full-size planes, once the owner sets planes444.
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
    // Reached only by a value outside the four enumerators, such as a cast integer.
    return nullptr;
}
