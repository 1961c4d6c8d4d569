/*
 * Compares media types with lists of accepted types, reads and rebuilds their video format blocks,
 * and computes colour flags and bitmap sizes. GetBitmapInfoHeader is the gate to a block: it
 * checks pointer, format type and length, and the aspect ratio, field and conversion functions
 * read the block only after it has succeeded. SetVideoFormat is the one function here that changes
 * a media type. The size functions work in 64 bits and report failure when a result does not fit
 * in 32.
 */
#include "framework/media_types.h"

#include <dvdmedia.h>

#include <climits>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A null GUID in an entry is a wildcard, so an entry with three nulls accepts every media type.
bool Matches(const GUID* wanted, const GUID& actual) { return !wanted || nz::SameGuid(*wanted, actual); }

// Both blocks begin with the same 48 bytes (rectangles, bit rates, frame duration); the picture
// header follows at byte 48 or 72.
constexpr std::size_t kSharedPrefix = offsetof(VIDEOINFOHEADER, bmiHeader);
static_assert(offsetof(VIDEOINFOHEADER2, AvgTimePerFrame) == offsetof(VIDEOINFOHEADER, AvgTimePerFrame) &&
                  offsetof(VIDEOINFOHEADER2, dwInterlaceFlags) == kSharedPrefix,
              "VIDEOINFOHEADER and VIDEOINFOHEADER2 share their first 48 bytes");

std::size_t HeaderOffset(bool info2)
{
    return info2 ? offsetof(VIDEOINFOHEADER2, bmiHeader) : offsetof(VIDEOINFOHEADER, bmiHeader);
}

// Negating as unsigned keeps the lowest LONG defined: -2147483648 gives 2147483648.
std::uint32_t Magnitude(LONG v) { return v < 0 ? std::uint32_t(0) - std::uint32_t(v) : std::uint32_t(v); }

// Euclid's algorithm: 1920 and 1080 leave remainders 840, 240, 120, 0, so the result is 120. It is
// 0 only when both arguments are 0, which the caller rules out before dividing.
std::uint32_t Gcd(std::uint32_t a, std::uint32_t b)
{
    while (b) {
        const std::uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

} // namespace

bool MediaTypeEntryMatches(const MediaTypeEntry& entry, const AM_MEDIA_TYPE& mt)
{
    return Matches(entry.majortype, mt.majortype) && Matches(entry.subtype, mt.subtype) &&
           Matches(entry.formattype, mt.formattype);
}

bool MatchMediaTypeList(const MediaTypeEntry* entries, std::size_t count, const AM_MEDIA_TYPE& mt)
{
    if (!entries)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (MediaTypeEntryMatches(entries[i], mt))
            return true;
    }
    return false;
}

bool MatchMediaTypeList(const MediaTypeEntry* const* entries, std::size_t count, const AM_MEDIA_TYPE& mt)
{
    if (!entries)
        return false;
    // Null elements are skipped here, unlike in the overload above, where the entries lie in the
    // array itself.
    for (std::size_t i = 0; i < count; ++i) {
        if (entries[i] && MediaTypeEntryMatches(*entries[i], mt))
            return true;
    }
    return false;
}

bool MatchMediaTypeList(const std::vector<MediaTypeEntry>& entries, const AM_MEDIA_TYPE& mt)
{
    // An empty vector may give a null pointer; with a count of 0 the answer is false either way.
    return MatchMediaTypeList(entries.data(), entries.size(), mt);
}

bool MatchMediaTypeList(const std::vector<MediaTypeEntry*>& entries, const AM_MEDIA_TYPE& mt)
{
    return MatchMediaTypeList(entries.data(), entries.size(), mt);
}

bool MatchMediaTypeList(const std::vector<const MediaTypeEntry*>& entries, const AM_MEDIA_TYPE& mt)
{
    return MatchMediaTypeList(entries.data(), entries.size(), mt);
}

// The result points into the block of mt, so it lasts only as long as that block; SetVideoFormat
// frees it. The block must hold the whole structure, 88 bytes for VIDEOINFOHEADER or 112 for
// VIDEOINFOHEADER2, and longer blocks are accepted.
const BITMAPINFOHEADER* GetBitmapInfoHeader(const AM_MEDIA_TYPE& mt)
{
    if (!mt.pbFormat)
        return nullptr;
    if (nz::SameGuid(mt.formattype, FORMAT_VideoInfo)) {
        if (mt.cbFormat < sizeof(VIDEOINFOHEADER))
            return nullptr;
        return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    }
    if (nz::SameGuid(mt.formattype, FORMAT_VideoInfo2)) {
        if (mt.cbFormat < sizeof(VIDEOINFOHEADER2))
            return nullptr;
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
    }
    return nullptr;
}

bool GetVideoInfo2Fields(const AM_MEDIA_TYPE& mt, VideoInfo2Fields* fields)
{
    *fields = VideoInfo2Fields{};
    if (!nz::SameGuid(mt.formattype, FORMAT_VideoInfo2) || !GetBitmapInfoHeader(mt))
        return false;
    const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    fields->interlaceFlags = vih2->dwInterlaceFlags;
    fields->copyProtectFlags = vih2->dwCopyProtectFlags;
    fields->aspectX = vih2->dwPictAspectRatioX;
    fields->aspectY = vih2->dwPictAspectRatioY;
    fields->controlFlags = vih2->dwControlFlags;
    return true;
}

bool HasInterleavedFields(const AM_MEDIA_TYPE& mt)
{
    VideoInfo2Fields fields;
    // The result can be ignored: for another format type the fields keep their initial values, and
    // the test below uses those.
    GetVideoInfo2Fields(mt, &fields);
    // True only when the interlaced bit is set and the one-field-per-sample bit is clear, that is,
    // when one sample carries both fields.
    return (fields.interlaceFlags & (AMINTERLACE_IsInterlaced | AMINTERLACE_1FieldPerSample)) ==
           AMINTERLACE_IsInterlaced;
}

bool PictureAspectRatio(const AM_MEDIA_TYPE& mt, DWORD* x, DWORD* y)
{
    *x = *y = 0;
    VideoInfo2Fields fields;
    // A ratio with a zero on either side counts as absent, and the picture size is used instead.
    if (GetVideoInfo2Fields(mt, &fields) && fields.aspectX != 0 && fields.aspectY != 0) {
        *x = fields.aspectX;
        *y = fields.aspectY;
        return true;
    }
    const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(mt);
    if (!bih)
        return false;
    const std::uint32_t w = Magnitude(bih->biWidth), h = Magnitude(bih->biHeight);
    if (w == 0 || h == 0)
        return false;
    // Pixels are taken as square here: 720 x 576 has divisor 144 and gives 5:4. The sign of a
    // top-down height is already gone.
    const std::uint32_t d = Gcd(w, h);
    *x = w / d;
    *y = h / d;
    return true;
}

// Each failure returns before mt is touched, so the caller keeps its old format. The fields are
// used only for a VideoInfo2 target and replace those in the block even when it already had that
// type; a caller that wants to keep them must read them first.
bool SetVideoFormat(CMediaType* mt, const GUID& formatType, const VideoInfo2Fields& fields, bool keepTrailing)
{
    const bool toInfo2 = nz::SameGuid(formatType, FORMAT_VideoInfo2);
    if (!mt || !GetBitmapInfoHeader(*mt) || (!toInfo2 && !nz::SameGuid(formatType, FORMAT_VideoInfo)))
        return false;
    // Both offsets mark the end of the picture header. Going from VideoInfo to VideoInfo2 with
    // 1024 bytes of trailing data gives from 88, to 112 and a new cbFormat of 1136.
    const std::size_t from = HeaderOffset(nz::SameGuid(mt->formattype, FORMAT_VideoInfo2)) + sizeof(BITMAPINFOHEADER);
    const std::size_t to = HeaderOffset(toInfo2) + sizeof(BITMAPINFOHEADER);
    const std::size_t trailing = keepTrailing ? mt->cbFormat - from : 0; // GetBitmapInfoHeader: cbFormat >= from
    // cbFormat is a ULONG, so a larger total would be cut off when stored.
    if (trailing > ULONG_MAX - to)
        return false;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(to + trailing));
    if (!block)
        return false;
    // In a VideoInfo2 block bytes 48 to 71 are covered by neither header copy; the reserved one of
    // those fields is not set below and stays zero.
    std::memset(block, 0, to);
    std::memcpy(block, mt->pbFormat, kSharedPrefix);
    std::memcpy(block + to - sizeof(BITMAPINFOHEADER), mt->pbFormat + from - sizeof(BITMAPINFOHEADER),
                sizeof(BITMAPINFOHEADER));
    if (trailing)
        std::memcpy(block + to, mt->pbFormat + from, trailing);
    if (toInfo2) {
        auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(block);
        vih2->dwInterlaceFlags = fields.interlaceFlags;
        vih2->dwCopyProtectFlags = fields.copyProtectFlags;
        vih2->dwPictAspectRatioX = fields.aspectX;
        vih2->dwPictAspectRatioY = fields.aspectY;
        vih2->dwControlFlags = fields.controlFlags;
    }
    // The old block is the source of the copies above, so it can be freed only now.
    CoTaskMemFree(mt->pbFormat);
    mt->pbFormat = block;
    mt->cbFormat = ULONG(to + trailing);
    mt->formattype = formatType;
    return true;
}

// Each value is masked to the width of its bit field, so an oversized one loses its upper bits
// instead of spilling into the next field. A transferMatrix of 1 sets 0x8000; bits 8 to 11 and 18
// to 21 stay zero.
DWORD ColourControlFlags(const ExtendedColour& colour)
{
    return AMCONTROL_USED | AMCONTROL_COLORINFO_PRESENT | (DWORD(colour.nominalRange & 0x7) << 12) |
           (DWORD(colour.transferMatrix & 0x7) << 15) | (DWORD(colour.primaries & 0x1F) << 22) |
           (DWORD(colour.transferFunction & 0x1F) << 27);
}

bool DibStride(LONG width, WORD bitCount, std::uint32_t* stride)
{
    if (!stride)
        return false;
    const std::uint64_t magnitude = width < 0 ? std::uint64_t(-std::int64_t(width)) : std::uint64_t(width);
    // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which take 4
    // words or 16 bytes.
    const std::uint64_t bytes = (std::uint64_t(bitCount) * magnitude + 31) / 32 * 4;
    if (bytes > UINT32_MAX)
        return false;
    *stride = static_cast<std::uint32_t>(bytes);
    return true;
}

// Computes the size from width, height and bit count alone, without reading biSizeImage or
// biCompression. 1920 x -1080 at 32 bits gives 7680 * 1080 = 8294400. On failure *size is left as
// it was.
bool DibImageSize(const BITMAPINFOHEADER& header, std::uint32_t* size)
{
    std::uint32_t stride = 0;
    if (!size || !DibStride(header.biWidth, header.biBitCount, &stride))
        return false;
    const LONG height = header.biHeight;
    const std::uint64_t rows = height < 0 ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
    const std::uint64_t bytes = std::uint64_t(stride) * rows;
    if (bytes > UINT32_MAX)
        return false;
    *size = static_cast<std::uint32_t>(bytes);
    return true;
}

// These pin the byte offsets that the comments above rely on; a packing setting that moved the
// header would stop the build.
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48, "VIDEOINFOHEADER layout");
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72, "VIDEOINFOHEADER2 layout");
