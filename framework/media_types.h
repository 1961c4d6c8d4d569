// Media type helpers shared by the filters: type-list matching and the picture header of a video
// format block with checked DIB sizes.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/media_subtypes.h"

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

// Bytes per DIB row: (bitCount * |width| + 31) / 32 * 4. False when it does not fit 32 bits.
bool DibStride(LONG width, WORD bitCount, std::uint32_t* stride);

// DIB stride * |biHeight|. False when it does not fit 32 bits.
bool DibImageSize(const BITMAPINFOHEADER& header, std::uint32_t* size);
