// The converters' frame loops: row order, strides and plane placement around the row kernels of
// their source format, and the subtype pairs they answer for.
#include "converter/video_converter.h"

#include "converter/converter_subtypes.h"

using nz::rgbyuv::RgbFormat;

CVideoConverter::CVideoConverter(std::int32_t width, std::int32_t height, RgbFormat format, bool planar)
    : m_Width(width), m_Height(height), m_Format(format),
      m_Coefficients(&nz::rgbyuv::DefaultCoefficients(format, planar))
{
}

std::size_t CVideoConverter::SourceStride() const
{
    const std::size_t packed = std::size_t(m_Width) * std::size_t(nz::rgbyuv::BytesPerPixel(m_Format));
    return m_SrcStride > 0 && std::size_t(m_SrcStride) >= packed ? std::size_t(m_SrcStride) : packed;
}

bool CVideoConverter::AcceptsInput(const GUID* in) const
{
    switch (m_Format) {
    case RgbFormat::RGB24: return nz::conv::IsRGB24(in);
    case RgbFormat::RGB32: return nz::conv::IsRGB32(in);
    case RgbFormat::RGB555: return nz::conv::IsRGB555(in);
    case RgbFormat::RGB565: return nz::conv::IsRGB565(in);
    }
    return false;
}

void RGBtoYUYVConverter::Convert(const std::uint8_t* source, std::uint8_t* destination)
{
    const bool flip = m_Flip;
    if (m_Width <= 0 || m_Height <= 0)
        return;
    const nz::rgbyuv::PackedRowFn row = nz::rgbyuv::PackedRow(m_Format, UsableSimdLevel(m_Simd));
    const std::size_t srcStride = SourceStride();
    const std::size_t dstStride = 2 * std::size_t(m_Width);
    const int pairs = m_Width / 2;
    for (std::int32_t r = 0; r < m_Height; ++r) {
        const std::int32_t srcRow = flip ? m_Height - 1 - r : r;
        row(source + std::size_t(srcRow) * srcStride, destination + std::size_t(r) * dstStride, pairs,
            *m_Coefficients);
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
    std::uint8_t* u = destination + pixels;
    std::uint8_t* v = u + pixels / 4;
    if (m_Flip)
        ConvertFlipped(source, destination, u, v);
    else
        ConvertUpright(source, destination, u, v);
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

void RGBtoYUV420FormatConverter::ConvertFlipped(const std::uint8_t* source, std::uint8_t* y,
                                                std::uint8_t* u, std::uint8_t* v)
{
    ConvertRows(source, y, u, v, true);
}

void RGBtoYUV420FormatConverter::ConvertUpright(const std::uint8_t* source, std::uint8_t* y,
                                                std::uint8_t* u, std::uint8_t* v)
{
    ConvertRows(source, y, u, v, false);
}

void RGBtoYUV420FormatConverter::ConvertRows(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                                             std::uint8_t* v, bool flipped) const
{
    if (m_Width <= 0 || m_Height <= 0)
        return;
    const nz::rgbyuv::PlanarRowFn rows = nz::rgbyuv::PlanarRows(m_Format, UsableSimdLevel(m_Simd));
    const std::size_t srcStride = SourceStride();
    const std::size_t yStride = std::size_t(m_Width);
    const std::size_t cStride = std::size_t(m_Width / 2);
    const int pairs = m_Width / 2;
    // With an odd height the last output row has no partner and stays as it was.
    for (std::int32_t k = 0; k < m_Height / 2; ++k) {
        const std::int32_t top = flipped ? m_Height - 1 - 2 * k : 2 * k;
        const std::int32_t bottom = flipped ? top - 1 : top + 1;
        std::uint8_t* y0 = y + std::size_t(2 * k) * yStride;
        rows(source + std::size_t(top) * srcStride, source + std::size_t(bottom) * srcStride, y0,
             y0 + yStride, u + std::size_t(k) * cStride, v + std::size_t(k) * cStride, pairs, *m_Coefficients);
    }
}
