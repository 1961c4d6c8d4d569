// PNG files through the Windows Imaging Component.
#pragma once

#include <windows.h>

#include <string>

namespace nzhost {

enum class PngPixels { Bgr24, Gray8 };

// Writes a width x height picture whose rows lie top-down, `stride` bytes apart, at pixels.
HRESULT WritePng(const std::wstring& path, UINT width, UINT height, PngPixels format, const BYTE* pixels, UINT stride);

}  // namespace nzhost
