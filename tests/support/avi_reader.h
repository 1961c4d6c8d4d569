// Reads the first video stream of an uncompressed AVI file back: its headers and its frames.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

namespace nz::test {

struct AviClip {
    DWORD microSecPerFrame = 0;  // avih
    DWORD totalFrames = 0;       // avih (first RIFF only)
    DWORD handler = 0;           // strh fccHandler
    DWORD scale = 0;             // strh: rate / scale frames per second
    DWORD rate = 0;
    DWORD length = 0;            // strh, in frames
    BITMAPINFOHEADER format{};   // strf
    std::vector<BYTE> formatExtra;  // strf bytes after the BITMAPINFOHEADER (masks, palette)
    std::vector<std::vector<BYTE>> frames;  // the stream's data chunks in file order, empty ones included

    // Frame duration from scale and rate, in 100 ns units (0 when rate is 0).
    LONGLONG FrameDuration() const;
};

// Walks the RIFF tree (also 'AVIX' extension RIFFs and 'rec ' lists), skipping chunks it does not
// know (JUNK, indexes, odml). Returns S_OK, the file error, or E_FAIL for a file that is not an AVI
// with a 'vids' stream or whose chunks run past the end.
HRESULT ReadAvi(const wchar_t* path, AviClip* clip);

}  // namespace nz::test
