// The pictures of an AVI video stream as its BITMAPINFOHEADER describes them: the DirectShow
// subtype, the bytes of one frame and the row order, or why the stream cannot be taken; and the
// header to store for a picture format. Covers every uncompressed layout the two filters accept.
#pragma once

#include "avi/avi_types.h"

#include <cstddef>
#include <string>

namespace nz::avi {

struct PictureFormat {
    GUID subtype{};         // MEDIASUBTYPE_* (RGB555 for 16-bit BI_RGB)
    std::wstring name;      // "RGB24", "'I420'"
    LONG width = 0;
    LONG height = 0;        // rows, always positive
    WORD bitCount = 0;
    DWORD compression = 0;  // as stored: BI_RGB, BI_BITFIELDS or the FourCC
    DWORD masks[3] = {};    // red, green, blue for BI_BITFIELDS
    bool rgb = false;
    bool topDown = false;   // RGB stored with a negative height
    std::size_t frameBytes = 0;
};

// Reads the stored header (and the bytes after it: the masks of BI_BITFIELDS). S_OK, or
// VFW_E_UNSUPPORTED_STREAM with *problem saying what the stream is ("'MJPG' video is
// compressed", "8-bit palette RGB video", ...).
HRESULT DescribeStoredVideo(const BITMAPINFOHEADER& header, const BYTE* extra, std::size_t extraBytes,
                            PictureFormat* format, std::wstring* problem);

// The picture format of a DirectShow subtype and picture header, as a file stores it: the FourCC
// of YUV subtypes, BI_BITFIELDS with masks for RGB565. VFW_E_TYPE_NOT_ACCEPTED for subtypes
// that are not an uncompressed layout of this list.
HRESULT FormatForSubtype(const GUID& subtype, const BITMAPINFOHEADER& header, PictureFormat* format);

// "'MJPG'" for a FourCC of printable characters, else "0x...".
std::wstring FourccText(DWORD fourcc);

}  // namespace nz::avi
