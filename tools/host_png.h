// PNG files through the Windows Imaging Component, and the stretched picture of a difference
// frame.
#pragma once

#include "avi/avi_format.h"
#include "tools/picture_figures.h"

#include <windows.h>

#include <string>

namespace nzhost {

enum class PngPixels { Bgr24, Gray8 };

// Writes a width x height picture whose rows lie top-down, `stride` bytes apart, at pixels.
HRESULT WritePng(const std::wstring& path, UINT width, UINT height, PngPixels format, const BYTE* pixels, UINT stride);

// Writes a difference frame (f.frameBytes bytes in format f) as a PNG with its deviation from 128
// stretched so that the largest deviation in the picture becomes 127:
// out = 128 + (byte - 128) x gain. RGB pictures stay RGB; YUV pictures give their luma plane.
// *kind, *maxDeviation and *gain say what was done.
HRESULT WriteDifferencePng(const std::wstring& path, const nz::figures::PictureFigures& figures,
                           const nz::avi::PictureFormat& f, const BYTE* frame, std::wstring* kind, int* maxDeviation,
                           double* gain);

}  // namespace nzhost
