// The planar 4:2:0 converters: one source row pair per output row pair.
#include "converter/converter_subtypes.h"
#include "converter/rgb_yuv_rows.h"
#include "converter/video_converter.h"

using namespace nz::rgbyuv;

// Both tests must hold: a matching input with an output that IsPlanar420 rejects gives false.
bool ConvRGB24toYUV420FixP::CanConvert(const GUID* in, const GUID* out) const
{
    return nz::conv::IsRGB24(in) && nz::conv::IsPlanar420(out);
}
// The 3 is the size of a B G R pixel in bytes and has to agree with the RGB24 row function beside
// it; the final true selects the flipped order.
void ConvRGB24toYUV420FixP::ConvertFlipped(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v)
{
    ConvertPlanarFrame(source, y, u, v, 3, RGB24ToYUV420Rows_C, true);
}
// Differs from the flipped call only in the last argument. m_Flip is not consulted, since choosing
// between the two is up to the caller.
void ConvRGB24toYUV420FixP::ConvertUpright(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v)
{
    ConvertPlanarFrame(source, y, u, v, 3, RGB24ToYUV420Rows_C, false);
}

bool ConvRGB32toYUV420FixP::CanConvert(const GUID* in, const GUID* out) const
{
    return nz::conv::IsRGB32(in) && nz::conv::IsPlanar420(out);
}
// Four bytes per pixel, because the unused X byte still takes up room in the source row.
void ConvRGB32toYUV420FixP::ConvertFlipped(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v)
{
    ConvertPlanarFrame(source, y, u, v, 4, RGB32ToYUV420Rows_C, true);
}
void ConvRGB32toYUV420FixP::ConvertUpright(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v)
{
    ConvertPlanarFrame(source, y, u, v, 4, RGB32ToYUV420Rows_C, false);
}

bool ConvRGB555toYUV420FixP::CanConvert(const GUID* in, const GUID* out) const
{
    return nz::conv::IsRGB555(in) && nz::conv::IsPlanar420(out);
}
// A pixel is one 16-bit word, hence 2.
void ConvRGB555toYUV420FixP::ConvertFlipped(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v)
{
    ConvertPlanarFrame(source, y, u, v, 2, RGB555ToYUV420Rows_C, true);
}
void ConvRGB555toYUV420FixP::ConvertUpright(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v)
{
    ConvertPlanarFrame(source, y, u, v, 2, RGB555ToYUV420Rows_C, false);
}

bool ConvRGB565toYUV420FixP::CanConvert(const GUID* in, const GUID* out) const
{
    return nz::conv::IsRGB565(in) && nz::conv::IsPlanar420(out);
}
// The pixel size equals that of RGB555, so the row function is all that distinguishes the formats
// in this call; exchanging them would misplace the green and red bits.
void ConvRGB565toYUV420FixP::ConvertFlipped(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v)
{
    ConvertPlanarFrame(source, y, u, v, 2, RGB565ToYUV420Rows_C, true);
}
void ConvRGB565toYUV420FixP::ConvertUpright(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v)
{
    ConvertPlanarFrame(source, y, u, v, 2, RGB565ToYUV420Rows_C, false);
}
