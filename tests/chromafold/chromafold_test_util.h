// Shared pieces of the Chromafold tests: the filter object, media types, frames of known pixels,
// and the output the converter kernels give for them.
#pragma once

#include "converter/rgb_yuv_coefficients.h"

#include <cstdint>
#include <vector>

#include "converter/chromafold.h"

namespace cftest {

// A new filter with one reference (the caller's).
Chromafold* NewChromafold();

// A video type with a VIDEOINFOHEADER or VIDEOINFOHEADER2 block of formatLength bytes (default:
// the structure's size; 0 leaves the block out).
CMediaType VideoType(const GUID& subtype, LONG width, LONG height, const GUID& formatType = FORMAT_VideoInfo,
                     long formatLength = -1);

WORD BitsPerPixel(const GUID& rgbSubtype);
// DIB row stride of an RGB subtype.
std::size_t DibRowBytes(const GUID& rgbSubtype, LONG width);
// Bytes of one YUV frame.
std::size_t YuvFrameBytes(const GUID& yuvSubtype, LONG width, LONG height);

// A source frame of pseudo-random pixels, rows padded to DWORDs with junk bytes.
std::vector<BYTE> RandomFrame(const GUID& rgbSubtype, LONG width, LONG height, unsigned seed);

// The plain converter rows' output for the frame: its picture rows repacked top to bottom (bottom to
// top when upsideDown) and converted with neither flip nor stride at the given colour setting; YV12
// gets V before U. With fieldRows (both fields of an interlaced picture) 4:2:0 chroma is that of
// the picture with the rows of each group of four in the order 0, 2, 1, 3: progressive chroma of
// rows of one field.
std::vector<BYTE> ExpectedYuv(const GUID& rgbSubtype, const GUID& yuvSubtype, LONG width, LONG height,
                              const std::vector<BYTE>& frame, bool upsideDown = false,
                              nz::rgbyuv::Colour colour = nz::rgbyuv::Colour::Default, bool fieldRows = false);

// Index of the first differing byte, or -1.
long FirstDifference(const std::vector<BYTE>& a, const BYTE* b, std::size_t bLength);

} // namespace cftest
