// Writes uncompressed video-only AVI files (one 'vids' stream of DIB frames) for graph tests.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

namespace nz::test {

struct AviVideoFormat {
    LONG width = 0;
    LONG height = 0;       // negative: top-down rows
    WORD bitCount = 24;    // 24 or 32 (BI_RGB), or 16
    DWORD masks[3] = {};   // 16 bits only: red, green, blue masks written as BI_BITFIELDS; all 0 = BI_RGB 5-5-5
    LONGLONG frameDuration = 400000;  // 100 ns units
};

// Bytes per DIB row: width * bitCount / 8 rounded up to a multiple of 4.
std::size_t DibStride(LONG width, WORD bitCount);
// Bytes of one frame: stride * |height|.
std::size_t DibImageSize(const AviVideoFormat& format);

// Writes the clip to path (replacing the file). Every frame holds exactly DibImageSize bytes, rows
// in the order the sign of height says. Stream times are frame k at k * frameDuration.
// Returns S_OK, E_INVALIDARG for a bad format or frame size, or the file error.
HRESULT WriteUncompressedAvi(const wchar_t* path, const AviVideoFormat& format,
                             const std::vector<std::vector<BYTE>>& frames);

}  // namespace nz::test
