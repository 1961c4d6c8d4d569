/*
 * Compares media types with wildcard entries, finds the bitmap header inside a format block, and
 * derives row and image sizes from such a header. The vector overloads hand over to the two
 * pointer-and-count loops, which stop at the first match. The size functions calculate in 64 bits
 * and write their output only on success.
 */
#include "framework/media_types.h"

#include <dvdmedia.h>

#include <cstddef>

namespace {

bool Matches(const GUID* wanted, const GUID& actual) { return !wanted || nz::SameGuid(*wanted, actual); }

} // namespace

bool MediaTypeEntryMatches(const MediaTypeEntry& entry, const AM_MEDIA_TYPE& mt)
{
    return Matches(entry.majortype, mt.majortype) && Matches(entry.subtype, mt.subtype) &&
           Matches(entry.formattype, mt.formattype);
}

bool MatchMediaTypeList(const MediaTypeEntry* entries, std::size_t count, const AM_MEDIA_TYPE& mt)
{
    // An empty vector's data() may be null, so this is an ordinary "no match" answer.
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
    for (std::size_t i = 0; i < count; ++i) {
        if (entries[i] && MediaTypeEntryMatches(*entries[i], mt))
            return true;
    }
    return false;
}

bool MatchMediaTypeList(const std::vector<MediaTypeEntry>& entries, const AM_MEDIA_TYPE& mt)
{
    return MatchMediaTypeList(entries.data(), entries.size(), mt);
}

bool MatchMediaTypeList(const std::vector<MediaTypeEntry*>& entries, const AM_MEDIA_TYPE& mt)
{
    // The element pointers gain const here, which selects the overload that skips null entries.
    return MatchMediaTypeList(entries.data(), entries.size(), mt);
}

bool MatchMediaTypeList(const std::vector<const MediaTypeEntry*>& entries, const AM_MEDIA_TYPE& mt)
{
    return MatchMediaTypeList(entries.data(), entries.size(), mt);
}

const BITMAPINFOHEADER* GetBitmapInfoHeader(const AM_MEDIA_TYPE& mt)
{
    if (!mt.pbFormat)
        return nullptr;
    // The result points into the type's own block, so it is valid only as long as that block.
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

bool DibStride(LONG width, WORD bitCount, std::uint32_t* stride)
{
    if (!stride)
        return false;
    // Widened before negation, because the most negative LONG has no positive counterpart in 32
    // bits.
    const std::uint64_t magnitude = width < 0 ? std::uint64_t(-std::int64_t(width)) : std::uint64_t(width);
    // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
    // 4 words, 16 bytes.
    const std::uint64_t bytes = (std::uint64_t(bitCount) * magnitude + 31) / 32 * 4;
    if (bytes > UINT32_MAX)
        return false;
    *stride = static_cast<std::uint32_t>(bytes);
    return true;
}

bool DibImageSize(const BITMAPINFOHEADER& header, std::uint32_t* size)
{
    std::uint32_t stride = 0;
    if (!size || !DibStride(header.biWidth, header.biBitCount, &stride))
        return false;
    const LONG height = header.biHeight;
    // A negative height marks a top-down picture and occupies the same space: 16-byte rows with
    // height -2 give 32 bytes.
    const std::uint64_t rows = height < 0 ? std::uint64_t(-std::int64_t(height)) : std::uint64_t(height);
    const std::uint64_t bytes = std::uint64_t(stride) * rows;
    if (bytes > UINT32_MAX)
        return false;
    *size = static_cast<std::uint32_t>(bytes);
    return true;
}

static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48, "VIDEOINFOHEADER layout");
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72, "VIDEOINFOHEADER2 layout");
