#include "converter/video_converter.h"

std::size_t CVideoConverter::SourceStride(int bytesPerPixel) const
{
    const std::size_t packed = std::size_t(m_Width) * std::size_t(bytesPerPixel);
    return m_SrcStride > 0 && std::size_t(m_SrcStride) >= packed ? std::size_t(m_SrcStride) : packed;
}

void CVideoConverter::ConvertPackedFrame(const std::uint8_t* source, std::uint8_t* destination,
                                         int bytesPerPixel, PackedRowFn row, bool flip) const
{
    if (m_Width <= 0 || m_Height <= 0)
        return;
    const std::size_t srcStride = SourceStride(bytesPerPixel);
    const std::size_t dstStride = 2 * std::size_t(m_Width);
    const int pairs = m_Width / 2;
    for (std::int32_t r = 0; r < m_Height; ++r) {
        const std::int32_t srcRow = flip ? m_Height - 1 - r : r;
        row(source + std::size_t(srcRow) * srcStride, destination + std::size_t(r) * dstStride, pairs);
    }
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

void RGBtoYUV420Converter::ConvertPlanarFrame(const std::uint8_t* source, std::uint8_t* y,
                                              std::uint8_t* u, std::uint8_t* v, int bytesPerPixel,
                                              PlanarRowFn rows, bool flipped) const
{
    if (m_Width <= 0 || m_Height <= 0)
        return;
    const std::size_t srcStride = SourceStride(bytesPerPixel);
    const std::size_t yStride = std::size_t(m_Width);
    const std::size_t cStride = std::size_t(m_Width / 2);
    const int pairs = m_Width / 2;
    // With an odd height the last output row has no partner and stays as it was.
    for (std::int32_t k = 0; k < m_Height / 2; ++k) {
        const std::int32_t top = flipped ? m_Height - 1 - 2 * k : 2 * k;
        const std::int32_t bottom = flipped ? top - 1 : top + 1;
        std::uint8_t* y0 = y + std::size_t(2 * k) * yStride;
        rows(source + std::size_t(top) * srcStride, source + std::size_t(bottom) * srcStride, y0,
             y0 + yStride, u + std::size_t(k) * cStride, v + std::size_t(k) * cStride, pairs);
    }
}
