// Media type helpers shared by the filters: type-list matching, the two video format blocks
// (VIDEOINFOHEADER and VIDEOINFOHEADER2) read and written alike, and checked DIB sizes.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/media_subtypes.h"
#include "platform/media_type.h"

// Three GUIDs of a media type; a null pointer matches any value.
struct MediaTypeEntry {
    const GUID* majortype;
    const GUID* subtype;
    const GUID* formattype;
};

// True when every non-null GUID of the entry equals the type's GUID of the same role.
bool MediaTypeEntryMatches(const MediaTypeEntry& entry, const AM_MEDIA_TYPE& mt);

// True when any entry of the list matches; an empty list matches nothing. Null entry pointers
// are skipped.
bool MatchMediaTypeList(const MediaTypeEntry* entries, std::size_t count, const AM_MEDIA_TYPE& mt);
bool MatchMediaTypeList(const MediaTypeEntry* const* entries, std::size_t count, const AM_MEDIA_TYPE& mt);
bool MatchMediaTypeList(const std::vector<MediaTypeEntry>& entries, const AM_MEDIA_TYPE& mt);
bool MatchMediaTypeList(const std::vector<MediaTypeEntry*>& entries, const AM_MEDIA_TYPE& mt);
bool MatchMediaTypeList(const std::vector<const MediaTypeEntry*>& entries, const AM_MEDIA_TYPE& mt);

// The bmiHeader inside the format block: FORMAT_VideoInfo (VIDEOINFOHEADER, byte 48) or
// FORMAT_VideoInfo2 (VIDEOINFOHEADER2, byte 72). Null for other format types, a null block, or a
// block shorter than the whole structure.
const BITMAPINFOHEADER* GetBitmapInfoHeader(const AM_MEDIA_TYPE& mt);

// What a VIDEOINFOHEADER2 has beyond a VIDEOINFOHEADER.
struct VideoInfo2Fields {
    DWORD interlaceFlags = 0;   // AMINTERLACE_*
    DWORD copyProtectFlags = 0; // 1: restrict duplication
    DWORD aspectX = 0;          // picture aspect ratio, 0:0 when not stated
    DWORD aspectY = 0;
    DWORD controlFlags = 0;     // AMCONTROL_*, with the colour bits below
};

// The fields of a FORMAT_VideoInfo2 type with a whole block; all zero (and false) for any other.
bool GetVideoInfo2Fields(const AM_MEDIA_TYPE& mt, VideoInfo2Fields* fields);

// Interlaced with both fields in each sample: AMINTERLACE_IsInterlaced without
// AMINTERLACE_1FieldPerSample. Only a VIDEOINFOHEADER2 can say so.
bool HasInterleavedFields(const AM_MEDIA_TYPE& mt);

// The picture aspect ratio a type states (VIDEOINFOHEADER2, both terms non-zero), else the
// picture's own |width| : |height|, reduced. False (0:0) without a picture header or of size 0.
bool PictureAspectRatio(const AM_MEDIA_TYPE& mt, DWORD* x, DWORD* y);

// Rewrites the format block of a type with a whole VIDEOINFOHEADER or VIDEOINFOHEADER2 block as
// formatType (FORMAT_VideoInfo or FORMAT_VideoInfo2): rectangles, bit rates, frame duration and
// picture header are kept, and with keepTrailing the bytes after the header (colour masks, a
// palette); a VIDEOINFOHEADER2 gets `fields`, a VIDEOINFOHEADER has none. False, the type unchanged,
// for another format type, a short block, or no memory.
bool SetVideoFormat(CMediaType* mt, const GUID& formatType, const VideoInfo2Fields& fields, bool keepTrailing);

// Extended colour information, as VIDEOINFOHEADER2 carries it in dwControlFlags: with
// AMCONTROL_COLORINFO_PRESENT set, bits 8 to 31 hold the fields of DXVA_ExtendedFormat (chroma
// siting 8-11, nominal range 12-14, transfer matrix 15-17, lighting 18-21, primaries 22-26,
// transfer function 27-31). Values are the DXVA_* enumerations; 0 is unknown.
struct ExtendedColour {
    unsigned nominalRange = 0;     // DXVA_NominalRange_*
    unsigned transferMatrix = 0;   // DXVA_VideoTransferMatrix_*
    unsigned primaries = 0;        // DXVA_VideoPrimaries_*
    unsigned transferFunction = 0; // DXVA_VideoTransFunc_*
};

// AMCONTROL_USED | AMCONTROL_COLORINFO_PRESENT with the colour in the upper bits (chroma siting
// and lighting unknown).
DWORD ColourControlFlags(const ExtendedColour& colour);

// Bytes per DIB row: (bitCount * |width| + 31) / 32 * 4. False when it does not fit 32 bits.
bool DibStride(LONG width, WORD bitCount, std::uint32_t* stride);

// DIB stride * |biHeight|. False when it does not fit 32 bits.
bool DibImageSize(const BITMAPINFOHEADER& header, std::uint32_t* size);
