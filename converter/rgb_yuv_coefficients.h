// The coefficient tables of the RGB to YUV rows, in 13-bit fixed point: the converters' own
// matrix (the default) and BT.601 and BT.709 in limited and full range, for each source format and
// layout. Every row routine, plain or SIMD, takes its weights and offsets from one of these.
#pragma once

#include <cstdint>

namespace nz::rgbyuv {

// Components are used as extracted: 8 bits, or 5 bits (6 for RGB565 green) for the 16-bit
// formats, whose weights absorb the scale.
enum class RgbFormat { RGB24, RGB32, RGB555, RGB565 };

int BytesPerPixel(RgbFormat format);

// For each pixel, Y = clamp((yR R + yG G + yB B + yAdd) >> 13, 0, 255).
// For each chroma sample, from the component sums Rs, Gs, Bs over its n pixels (2 packed, 4
// planar): S = uR Rs + uG Gs + uB Bs (V alike), t = (S >> 13) + cOffset, and the byte is
// clamp(t, 0, 255 n) / n. Shifts are arithmetic (they round toward minus infinity).
// A table must keep every such sum within 32 bits for any input, with yAdd (luma) or with
// cOffset x 2^13 (chroma); ValidCoefficients checks it.
struct Coefficients {
    std::int32_t yR, yG, yB;
    std::int32_t uR, uG, uB;
    std::int32_t vR, vG, vB;
    std::int32_t yAdd;    // luma rounding and bias, added before the shift
    std::int32_t cOffset; // added to the shifted chroma sum
};

bool ValidCoefficients(const Coefficients& k, RgbFormat format, bool planar);

// The colour settings, numbered as Chromafold's "colour" parameter.
// - Default: the converters' own weights: BT.601 luma in full range, U = 0.492 (B - Y) and
//   V = 0.877 (R - Y) (16-bit sources move chroma 2 (packed) or 4 (planar) times as far), the
//   planar RGB32 luma truncated. Byte for byte what the converters have always written.
// - BT.601 or BT.709, limited range (Y 16..235, Cb and Cr 16..240) or full range (0..255): each
//   sample within 1 of the standard's real-valued formula on the source components widened to
//   0..1 (c / 31, c / 63 for the 16-bit formats), chroma of the mean of the sample's pixels.
enum class Colour : int { Default = 0, BT601Limited = 1, BT709Limited = 2, BT601Full = 3, BT709Full = 4 };

// True for the values of Colour (0 to 4).
bool IsColour(int value);

// The table of the format, layout and colour; an unknown colour gives the default table.
const Coefficients& CoefficientsFor(RgbFormat format, bool planar, Colour colour);
inline const Coefficients& DefaultCoefficients(RgbFormat format, bool planar)
{
    return CoefficientsFor(format, planar, Colour::Default);
}

} // namespace nz::rgbyuv
