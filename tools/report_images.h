// Pictures of a clip as a person looks at them: display-order images in colour (YUV through a
// colour standard's matrix) or grey, the difference picture with its deviation from 128
// stretched to full contrast, thumbnails at most 640 pixels wide, and PNG in memory or as a
// data URI.
#pragma once

#include "avi/avi_format.h"

#include <windows.h>

#include <string>
#include <vector>

namespace nzhost {

// Top-down rows, packed: B, G, R bytes a pixel, or one grey byte.
struct Image {
    UINT width = 0, height = 0;
    bool grey = false;
    std::vector<BYTE> pixels;

    UINT Channels() const { return grey ? 1 : 3; }
    UINT Stride() const { return width * Channels(); }
};

// YUV samples to RGB: Y' and the chroma C' from the samples (limited range: Y 16..235 and
// C 16..240 widened to 0..255; else C - 128), R = Y' + rFromV V', B = Y' + bFromU U',
// G = (Y' - kr R - kb B) / (1 - kr - kb).
struct YuvMatrix {
    double kr, kb;
    bool limited;
    double rFromV, bFromU;
};
inline constexpr YuvMatrix kBt601{0.299, 0.114, true, 1.402, 1.772};
inline constexpr YuvMatrix kBt709{0.2126, 0.0722, true, 1.5748, 1.8556};
inline constexpr YuvMatrix kBt601Full{0.299, 0.114, false, 1.402, 1.772};
inline constexpr YuvMatrix kBt709Full{0.2126, 0.0722, false, 1.5748, 1.8556};
// The converter's own weights: BT.601 luma in full range, U = 0.492 (B - Y), V = 0.877 (R - Y).
inline constexpr YuvMatrix kAnalogYuv{0.299, 0.114, false, 1 / 0.877, 1 / 0.492};

// The picture (format.frameBytes bytes, stored as format says) in colour. Any layout of
// avi_format; YUV through yuv.
Image DisplayImage(const nz::avi::PictureFormat& format, const BYTE* picture, const YuvMatrix& yuv = kBt601);

// What a difference picture shows: the RGB bytes of an RGB picture, the luma plane of a YUV one.
Image DifferenceImage(const nz::avi::PictureFormat& format, const BYTE* picture);

// Stretches the deviation from 128 so that the largest one becomes 127:
// out = 128 + (byte - 128) x gain. *maxDeviation and *gain say what was done (gain 1 when the
// image is all 128).
void StretchDeviation(Image* image, int* maxDeviation, double* gain);

// At most maxWidth pixels wide, by a whole factor; each pixel the mean of its block or, with
// keepExtremes, the sample of its block farthest from 128 (a small difference stays visible).
Image Thumbnail(const Image& image, UINT maxWidth, bool keepExtremes);

// The image as a PNG file's bytes, through the Windows Imaging Component.
HRESULT EncodePng(const Image& image, std::string* png);
// "data:image/png;base64,...".
std::string DataUri(const std::string& png);

}  // namespace nzhost
