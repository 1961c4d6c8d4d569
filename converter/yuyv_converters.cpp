// The packed 4:2:2 converters: one source row per output row.
#include "converter/converter_subtypes.h"
#include "converter/rgb_yuv_rows.h"
#include "converter/video_converter.h"

using namespace nz::rgbyuv;

// There is no separate flipped and upright method as in the planar classes: m_Flip goes straight
// into the call. The 3 is the bytes per B G R pixel and must fit the row function.
void ConvRGB24toYUYV_FixP::Convert(const std::uint8_t* source, std::uint8_t* destination)
{
    ConvertPackedFrame(source, destination, 3, RGB24ToYUYVRow_C, m_Flip);
}
bool ConvRGB24toYUYV_FixP::CanConvert(const GUID* in, const GUID* out) const
{
    return nz::conv::IsRGB24(in) && nz::conv::IsPacked422(out);
}

// The 4 includes the X byte of each pixel.
void ConvRGB32toYUYV_FixP::Convert(const std::uint8_t* source, std::uint8_t* destination)
{
    ConvertPackedFrame(source, destination, 4, RGB32ToYUYVRow_C, m_Flip);
}
bool ConvRGB32toYUYV_FixP::CanConvert(const GUID* in, const GUID* out) const
{
    return nz::conv::IsRGB32(in) && nz::conv::IsPacked422(out);
}

void ConvRGB555toYUYV_FixP::Convert(const std::uint8_t* source, std::uint8_t* destination)
{
    ConvertPackedFrame(source, destination, 2, RGB555ToYUYVRow_C, m_Flip);
}
bool ConvRGB555toYUYV_FixP::CanConvert(const GUID* in, const GUID* out) const
{
    return nz::conv::IsRGB555(in) && nz::conv::IsPacked422(out);
}

// Same 2-byte pixel as RGB555, but green has six bits here instead of five, so the row function
// must be the RGB565 one.
void ConvRGB565toYUYV_FixP::Convert(const std::uint8_t* source, std::uint8_t* destination)
{
    ConvertPackedFrame(source, destination, 2, RGB565ToYUYVRow_C, m_Flip);
}
bool ConvRGB565toYUYV_FixP::CanConvert(const GUID* in, const GUID* out) const
{
    return nz::conv::IsRGB565(in) && nz::conv::IsPacked422(out);
}
