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

// YUV samples to RGB: luma weights of red and blue; full range (0..255) or 16..235 / 16..240.
struct YuvMatrix {
    double kr, kb;
    bool fullRange;
};
inline constexpr YuvMatrix kBt601{0.299, 0.114, false};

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
