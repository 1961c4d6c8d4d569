// The converters' frame loops: row order, strides and plane placement around the row kernels of
// their source format, and the subtype pairs they answer for.
#include "converter/video_converter.h"

#include "converter/converter_subtypes.h"

#include <algorithm>
#include <new>

using nz::rgbyuv::Colour;
using nz::rgbyuv::RgbFormat;

// Precedence matters here: the > 0 test runs before the cast, so a negative stride can't turn into
// a huge size_t. An RGB24 row of 5 pixels packs to 15 bytes; a stride of 16 is used as given,
// while 12, 0 or -16 all fall back to 15.
std::size_t CVideoConverter::SourceStride() const
{
    const std::size_t packed = std::size_t(m_Width) * std::size_t(nz::rgbyuv::BytesPerPixel(m_Format));
    return m_SrcStride > 0 && std::size_t(m_SrcStride) >= packed ? std::size_t(m_SrcStride) : packed;
}

// The choice depends on m_Planar as well as format and colour, so packed and 4:2:0 converters of
// one format ask for their weights separately. Callers bind the reference once, before their row
// loop.
const nz::rgbyuv::Coefficients& CVideoConverter::Table() const
{
    return nz::rgbyuv::CoefficientsFor(m_Format, m_Planar, m_Colour);
}

// Returning false means there is nothing to convert, and *begin and *end may then be unset, so
// callers must test the result before using them. With a height of 10, first 8 and count 4 give
// [8, 10), and first -2 and count 4 give [0, 2).
bool CVideoConverter::BandRange(std::int32_t first, std::int32_t count, std::int32_t* begin, std::int32_t* end) const
{
    if (m_Width <= 0 || m_Height <= 0 || count <= 0 || first >= m_Height)
        return false;
    *begin = std::max<std::int32_t>(first, 0);
    *end = std::int32_t(std::min<std::int64_t>(std::int64_t(first) + count, m_Height));
    // A band that lies wholly above the frame ends here: first -4 and count 4 clip to begin 0 and
    // end 0.
    return *begin < *end;
}

bool CVideoConverter::AcceptsInput(const GUID* in) const
{
    switch (m_Format) {
    case RgbFormat::RGB24: return nz::conv::IsRGB24(in);
    case RgbFormat::RGB32: return nz::conv::IsRGB32(in);
    case RgbFormat::RGB555: return nz::conv::IsRGB555(in);
    case RgbFormat::RGB565: return nz::conv::IsRGB565(in);
    }
    // Reached only if m_Format holds a value outside the four enumerators.
    return false;
}

void RGBtoYUYVConverter::Convert(const std::uint8_t* source, std::uint8_t* destination)
{
    ConvertBand(source, destination, 0, m_Height);
}

void RGBtoYUYVConverter::ConvertBand(const std::uint8_t* source, std::uint8_t* destination, std::int32_t first,
                                     std::int32_t count)
{
    const bool flip = m_Flip;
    const nz::rgbyuv::Coefficients& k = Table();
    std::int32_t begin, end;
    if (!BandRange(first, count, &begin, &end))
        return;
    // The kernel is picked once per band, so a change of m_Simd during the loop has no effect on
    // it.
    const nz::rgbyuv::PackedRowFn row = nz::rgbyuv::PackedRow(m_Format, UsableSimdLevel(m_Simd));
    const std::size_t srcStride = SourceStride();
    // The stride counts every pixel of the width, but the kernel fills whole pairs only. At width
    // 5 rows lie 10 bytes apart and two pairs fill 8 of them.
    const std::size_t dstStride = 2 * std::size_t(m_Width);
    const int pairs = m_Width / 2;
    for (std::int32_t r = begin; r < end; ++r) {
        // Only the source index is mirrored: with a height of 4, output row 0 reads source row 3.
        // The output row stays r, so disjoint bands write disjoint rows.
        const std::int32_t srcRow = flip ? m_Height - 1 - r : r;
        row(source + std::size_t(srcRow) * srcStride, destination + std::size_t(r) * dstStride, pairs, k);
    }
}

bool RGBtoYUYVConverter::CanConvert(const GUID* in, const GUID* out) const
{
    return AcceptsInput(in) && nz::conv::IsPacked422(out);
}

void RGBtoYUV420Converter::Convert(const std::uint8_t* source, std::uint8_t* destination)
{
    // I420 plane order; offsets in unsigned 32-bit, the quarter rounded down.
    const std::uint32_t pixels = std::uint32_t(m_Width) * std::uint32_t(m_Height);
    // For 6 x 4 pixels U starts at 24 and V at 30. ConvertBand repeats this arithmetic, and the
    // two must stay equal or bands would land in other places than a whole frame.
    std::uint8_t* u = destination + pixels;
    std::uint8_t* v = u + pixels / 4;
    if (m_Flip)
        ConvertFlipped(source, destination, u, v);
    else
        ConvertUpright(source, destination, u, v);
}

// Goes straight to ConvertPlanesBand, which takes the row order from m_Flip itself, instead of
// choosing between ConvertFlipped and ConvertUpright.
void RGBtoYUV420Converter::ConvertBand(const std::uint8_t* source, std::uint8_t* destination, std::int32_t first,
                                       std::int32_t count)
{
    const std::uint32_t pixels = std::uint32_t(m_Width) * std::uint32_t(m_Height);
    std::uint8_t* u = destination + pixels;
    ConvertPlanesBand(source, destination, u, u + pixels / 4, first, count);
}

void RGBtoYUV420Converter::ConvertPlanes(const std::uint8_t* source, std::uint8_t* y,
                                         std::uint8_t* u, std::uint8_t* v)
{
    if (m_Flip)
        ConvertFlipped(source, y, u, v);
    else
        ConvertUpright(source, y, u, v);
}

bool RGBtoYUV420FormatConverter::CanConvert(const GUID* in, const GUID* out) const
{
    return AcceptsInput(in) && nz::conv::IsPlanar420(out);
}

// The row order is fixed by the call: m_Flip is not consulted, so a direct caller gets flipped
// rows whatever its value.
void RGBtoYUV420FormatConverter::ConvertFlipped(const std::uint8_t* source, std::uint8_t* y,
                                                std::uint8_t* u, std::uint8_t* v)
{
    ConvertRows(source, y, u, v, true, 0, m_Height);
}

void RGBtoYUV420FormatConverter::ConvertUpright(const std::uint8_t* source, std::uint8_t* y,
                                                std::uint8_t* u, std::uint8_t* v)
{
    ConvertRows(source, y, u, v, false, 0, m_Height);
}

void RGBtoYUV420FormatConverter::ConvertPlanesBand(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                                                   std::uint8_t* v, std::int32_t first, std::int32_t count)
{
    ConvertRows(source, y, u, v, m_Flip, first, count);
}

// The common end of the whole-frame and band paths of the planar converters. The row order comes
// in as a parameter because the callers have already settled it; reading m_Flip again here could
// contradict them.
void RGBtoYUV420FormatConverter::ConvertRows(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                                             std::uint8_t* v, bool flipped, std::int32_t first,
                                             std::int32_t count) const
{
    const bool fields = m_FieldRows;
    const nz::rgbyuv::Coefficients& k = Table();
    std::int32_t begin, end;
    if (!BandRange(first, count, &begin, &end))
        return;
    const nz::rgbyuv::PlanarRowFn rows = nz::rgbyuv::PlanarRows(m_Format, UsableSimdLevel(m_Simd));
    // Chroma rows are tightly packed at half the width rounded down, so width 5 gives a chroma
    // stride of 2.
    const std::size_t yStride = std::size_t(m_Width), cStride = std::size_t(m_Width / 2);
    const int pairs = m_Width / 2;
    // A non-empty range can still yield no pair: a progressive band holding only row 3 converts
    // nothing, since the pair of rows 2 and 3 belongs to the band with row 2. The top and bottom
    // pointers arrive already mirrored; o0, o1 and c are output indices, such as 5, 7 and 3 for a
    // field pair.
    ForEachRowPair(source, flipped, fields, begin, end,
                   [&](const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t o0, std::int32_t o1,
                       std::int32_t c, std::ptrdiff_t prefetch) {
                       rows(top, bottom, y + std::size_t(o0) * yStride, y + std::size_t(o1) * yStride,
                            u + std::size_t(c) * cStride, v + std::size_t(c) * cStride, pairs, k, prefetch);
                   });
}

void RGBtoNV12Converter::Convert(const std::uint8_t* source, std::uint8_t* destination)
{
    ConvertBand(source, destination, 0, m_Height);
}

void RGBtoNV12Converter::ConvertBand(const std::uint8_t* source, std::uint8_t* destination, std::int32_t first,
                                     std::int32_t count)
{
    // The product is formed in unsigned 32-bit before it is added to the pointer, as in the planar
    // class.
    ConvertPlanesBand(source, destination, destination + std::uint32_t(m_Width) * std::uint32_t(m_Height), first,
                      count);
}

bool RGBtoNV12Converter::CanConvert(const GUID* in, const GUID* out) const
{
    return AcceptsInput(in) && nz::conv::IsNV12(out);
}

void RGBtoNV12Converter::ConvertPlanes(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* uv)
{
    ConvertPlanesBand(source, y, uv, 0, m_Height);
}

void RGBtoNV12Converter::ConvertPlanesBand(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* uv,
                                           std::int32_t first, std::int32_t count)
{
    // Both settings are copied before the loop, so every pair of the band follows the same row
    // order and pairing.
    const bool flip = m_Flip, fields = m_FieldRows;
    const nz::rgbyuv::Coefficients& k = Table();
    std::int32_t begin, end;
    if (!BandRange(first, count, &begin, &end))
        return;
    const nz::rgbyuv::NV12RowFn rows = nz::rgbyuv::NV12Rows(m_Format, UsableSimdLevel(m_Simd));
    // The chroma stride is rounded down to whole U, V pairs: at width 5 it is 4 bytes, not 5.
    const std::size_t yStride = std::size_t(m_Width), cStride = 2 * std::size_t(m_Width / 2);
    const int pairs = m_Width / 2;
    ForEachRowPair(source, flip, fields, begin, end,
                   [&](const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t o0, std::int32_t o1,
                       std::int32_t c, std::ptrdiff_t prefetch) {
                       rows(top, bottom, y + std::size_t(o0) * yStride, y + std::size_t(o1) * yStride,
                            uv + std::size_t(c) * cStride, pairs, k, prefetch);
                   });
}

namespace {

// Writes *format only when it returns true. ARGB1555 is tested here in addition to IsRGB555,
// whereas AcceptsInput asks IsRGB555 alone.
bool InputFormat(const GUID* in, RgbFormat* format)
{
    if (nz::conv::IsRGB24(in))
        *format = RgbFormat::RGB24;
    else if (nz::conv::IsRGB32(in))
        *format = RgbFormat::RGB32;
    else if (nz::conv::IsRGB555(in) || nz::conv::Is(in, nz::subtype::ARGB1555))
        *format = RgbFormat::RGB555;
    else if (nz::conv::IsRGB565(in))
        *format = RgbFormat::RGB565;
    else
        return false;
    return true;
}

// One switch serves all three output layouts. The template arguments must be given in the order
// RGB24, RGB32, RGB555, RGB565: swapped classes would still compile, but the converter would read
// pixels in the wrong format. A failed allocation gives null rather than an exception.
template <class Rgb24, class Rgb32, class Rgb555, class Rgb565>
CVideoConverter* MakeFor(RgbFormat format, std::int32_t w, std::int32_t h)
{
    switch (format) {
    case RgbFormat::RGB24: return new (std::nothrow) Rgb24(w, h);
    case RgbFormat::RGB32: return new (std::nothrow) Rgb32(w, h);
    case RgbFormat::RGB555: return new (std::nothrow) Rgb555(w, h);
    case RgbFormat::RGB565: return new (std::nothrow) Rgb565(w, h);
    }
    return nullptr;
}

} // namespace

CVideoConverter* CreateVideoConverter(const GUID* in, const GUID* out, std::int32_t width, std::int32_t height,
                                      Colour colour)
{
    RgbFormat format;
    // InputFormat must come first: format has no value until it succeeds, and a failure returns
    // before anything reads it.
    if (!InputFormat(in, &format) || !nz::rgbyuv::IsColour(int(colour)))
        return nullptr;
    // Stays null when the output subtype matches no branch below.
    CVideoConverter* c = nullptr;
    if (nz::conv::IsPacked422(out))
        c = MakeFor<ConvRGB24toYUYV_FixP, ConvRGB32toYUYV_FixP, ConvRGB555toYUYV_FixP, ConvRGB565toYUYV_FixP>(
            format, width, height);
    else if (nz::conv::IsPlanar420(out) || nz::conv::Is(out, nz::subtype::IYUV))
        c = MakeFor<ConvRGB24toYUV420FixP, ConvRGB32toYUV420FixP, ConvRGB555toYUV420FixP, ConvRGB565toYUV420FixP>(
            format, width, height);
    else if (nz::conv::IsNV12(out))
        c = MakeFor<ConvRGB24toNV12FixP, ConvRGB32toNV12FixP, ConvRGB555toNV12FixP, ConvRGB565toNV12FixP>(
            format, width, height);
    // Covers both an unmatched output and a failed allocation. The colour is set afterwards
    // because the constructors take only the dimensions.
    if (c)
        c->m_Colour = colour;
    return c;
}
