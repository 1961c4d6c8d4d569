// PNG files: an image, and the stretched picture of a difference frame.
#pragma once

#include "avi/avi_format.h"
#include "tools/report_images.h"

#include <windows.h>

#include <string>

namespace nzhost {

HRESULT WritePng(const std::wstring& path, const Image& image);

// Writes a difference frame (f.frameBytes bytes in format f) as a PNG with its deviation from 128
// stretched so that the largest deviation in the picture becomes 127:
// out = 128 + (byte - 128) x gain. RGB pictures stay RGB; YUV pictures give their luma plane.
// *kind, *maxDeviation and *gain say what was done.
HRESULT WriteDifferencePng(const std::wstring& path, const nz::avi::PictureFormat& f, const BYTE* frame,
                           std::wstring* kind, int* maxDeviation, double* gain);

}  // namespace nzhost
