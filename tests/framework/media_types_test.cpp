/*
 * Checks the media type helpers against the DirectShow headers and against tables of worked
 * values. Subtype constants are compared with the toolchain's GUIDs, entries and lists are matched
 * against types built by TypeOf, bitmap headers are looked up in a local format block, and stride
 * and image size are driven up to the 32-bit limit. The tests share no state.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "framework/media_types.h"

namespace {

TEST(MediaSubtypes, EqualTheToolchainsAndTheirPublishedValues)
{
    struct {
        const char* label;
        const GUID& ours;
        const GUID& theirs;
    } cases[] = {
        {"RGB24", nz::subtype::RGB24, MEDIASUBTYPE_RGB24},    {"RGB32", nz::subtype::RGB32, MEDIASUBTYPE_RGB32},
        {"RGB555", nz::subtype::RGB555, MEDIASUBTYPE_RGB555}, {"RGB565", nz::subtype::RGB565, MEDIASUBTYPE_RGB565},
        {"ARGB32", nz::subtype::ARGB32, MEDIASUBTYPE_ARGB32}, {"ARGB1555", nz::subtype::ARGB1555, MEDIASUBTYPE_ARGB1555},
        {"AYUV", nz::subtype::AYUV, MEDIASUBTYPE_AYUV},       {"YUY2", nz::subtype::YUY2, MEDIASUBTYPE_YUY2},
        {"YUYV", nz::subtype::YUYV, MEDIASUBTYPE_YUYV},       {"YVYU", nz::subtype::YVYU, MEDIASUBTYPE_YVYU},
        {"UYVY", nz::subtype::UYVY, MEDIASUBTYPE_UYVY},       {"IYUV", nz::subtype::IYUV, MEDIASUBTYPE_IYUV},
        {"YV12", nz::subtype::YV12, MEDIASUBTYPE_YV12},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(nz::SameGuid(c.ours, c.theirs)) << c.label;

    // In this table `ours` is the toolchain's own constant, so the rows check its headers against
    // the textual GUIDs and do not involve nz::subtype.
    struct {
        const char* label;
        const GUID& ours;
        const wchar_t* text;
    } published[] = {
        {"Planar420", MEDIASUBTYPE_Planar420, L"{c528b79f-f025-4eb7-92b0-46ce8167e9f8}"},
        {"ARGB1555", MEDIASUBTYPE_ARGB1555, L"{297c55af-e209-4cb3-b757-c76d6b9c88a8}"},
        {"I420", MEDIASUBTYPE_I420, L"{30323449-0000-0010-8000-00AA00389B71}"},
        {"YV24", MEDIASUBTYPE_YV24, L"{34325659-0000-0010-8000-00AA00389B71}"},
        {"HDYC", MEDIASUBTYPE_HDYC, L"{43594448-0000-0010-8000-00AA00389B71}"},
    };
    for (const auto& c : published) {
        GUID parsed;
        ASSERT_EQ(S_OK, CLSIDFromString(c.text, &parsed)) << c.label;
        EXPECT_TRUE(nz::SameGuid(c.ours, parsed)) << c.label;
    }
}

// Fields other than the three GUIDs stay zero, so there is no format block until a test attaches
// one. Such a block remains the test's own memory and is not freed through the media type.
AM_MEDIA_TYPE TypeOf(const GUID& major, const GUID& sub, const GUID& format)
{
    AM_MEDIA_TYPE mt = {};
    mt.majortype = major;
    mt.subtype = sub;
    mt.formattype = format;
    return mt;
}

TEST(MediaTypeEntry, NullFieldsMatchAnything)
{
    const AM_MEDIA_TYPE mt = TypeOf(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
    // A null field is a wildcard, and the fields that are set must all agree: video, RGB24 and
    // FORMAT_VideoInfo2 fails on the format alone.
    struct {
        MediaTypeEntry entry;
        bool matches;
    } cases[] = {
        {{nullptr, nullptr, nullptr}, true},
        {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo}, true},
        {{&MEDIATYPE_Video, nullptr, nullptr}, true},
        {{nullptr, &MEDIASUBTYPE_RGB24, nullptr}, true},
        {{nullptr, nullptr, &FORMAT_VideoInfo}, true},
        {{&MEDIATYPE_Audio, nullptr, nullptr}, false},
        {{nullptr, &MEDIASUBTYPE_RGB32, nullptr}, false},
        {{nullptr, nullptr, &FORMAT_VideoInfo2}, false},
        {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo2}, false},
        {{&MEDIASUBTYPE_RGB24, &MEDIATYPE_Video, &FORMAT_VideoInfo}, false}, // roles are not mixed
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(cases[i].matches, MediaTypeEntryMatches(cases[i].entry, mt)) << "case " << i;
}

TEST(MediaTypeEntry, ListsOfRecordsAndOfPointers)
{
    const AM_MEDIA_TYPE rgb24 = TypeOf(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo2);
    const AM_MEDIA_TYPE yuy2 = TypeOf(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo);
    MediaTypeEntry a{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32, nullptr};
    // For rgb24 only `b` matches, since `a` asks for RGB32. A list holding both therefore succeeds
    // only if the search goes past its first entry.
    MediaTypeEntry b{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo2};

    const std::vector<MediaTypeEntry> records{a, b};
    // The null pointer sits before the only match, so it has to be skipped; ending the scan there
    // would lose `b`.
    std::vector<MediaTypeEntry*> pointers{&a, nullptr, &b};
    const std::vector<const MediaTypeEntry*> constPointers{&a, &b};
    EXPECT_TRUE(MatchMediaTypeList(records, rgb24));
    EXPECT_FALSE(MatchMediaTypeList(records, yuy2));
    EXPECT_TRUE(MatchMediaTypeList(pointers, rgb24));
    EXPECT_FALSE(MatchMediaTypeList(pointers, yuy2));
    EXPECT_TRUE(MatchMediaTypeList(constPointers, rgb24));
    EXPECT_TRUE(MatchMediaTypeList(records.data(), records.size(), rgb24));
    EXPECT_FALSE(MatchMediaTypeList(records.data(), 1, rgb24)); // count is honoured

    EXPECT_FALSE(MatchMediaTypeList(std::vector<MediaTypeEntry>{}, rgb24));
    EXPECT_FALSE(MatchMediaTypeList(std::vector<MediaTypeEntry*>{}, rgb24));
    // A null array with a count of 3 must give false without being read.
    EXPECT_FALSE(MatchMediaTypeList(static_cast<const MediaTypeEntry*>(nullptr), 3, rgb24));

    // One entry made of wildcards accepts any type, whereas the empty lists above accept none.
    const std::vector<MediaTypeEntry> any{{nullptr, nullptr, nullptr}};
    EXPECT_TRUE(MatchMediaTypeList(any, yuy2));
}

TEST(BitmapInfoHeader, FoundInBothVideoFormatsOnly)
{
    BYTE block[sizeof(VIDEOINFOHEADER2) + 8] = {};
    AM_MEDIA_TYPE mt = TypeOf(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
    mt.pbFormat = block;

    mt.cbFormat = sizeof(VIDEOINFOHEADER);
    // 48 is the offset of bmiHeader in VIDEOINFOHEADER: two RECTs (32 bytes), two DWORDs (8) and
    // one REFERENCE_TIME (8). VIDEOINFOHEADER2 puts six more DWORDs before it, which gives the 72
    // used below.
    EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(block + 48), GetBitmapInfoHeader(mt));
    // One byte less than the structure is enough to refuse the block, because the header at its
    // end would be cut.
    mt.cbFormat = sizeof(VIDEOINFOHEADER) - 1;
    EXPECT_EQ(nullptr, GetBitmapInfoHeader(mt));

    mt.formattype = FORMAT_VideoInfo2;
    mt.cbFormat = sizeof(VIDEOINFOHEADER2) + 8;
    EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(block + 72), GetBitmapInfoHeader(mt));
    mt.cbFormat = sizeof(VIDEOINFOHEADER2) - 1; // long enough for a VIDEOINFOHEADER, not for this
    EXPECT_EQ(nullptr, GetBitmapInfoHeader(mt));

    mt.cbFormat = sizeof(block);
    mt.pbFormat = nullptr;
    EXPECT_EQ(nullptr, GetBitmapInfoHeader(mt));
    mt.formattype = FORMAT_VideoInfo;
    EXPECT_EQ(nullptr, GetBitmapInfoHeader(mt));

    mt.pbFormat = block;
    // The block and its size are valid here, so the format type alone causes the refusal.
    for (const GUID* other : {&FORMAT_WaveFormatEx, &FORMAT_MPEGVideo, &GUID_NULL}) {
        mt.formattype = *other;
        EXPECT_EQ(nullptr, GetBitmapInfoHeader(mt));
    }
}

TEST(DibSizes, StrideValuesAndOverflow)
{
    // The stride is |width| * bits rounded up to a multiple of 32 bits, in bytes: 5 pixels of 24
    // bits are 120 bits, rounded to 128, so 16 bytes. The product needs more than 32 bits on the
    // way: LONG_MAX at 16 bits rounds up to 4294967296 bytes, one more than fits, and fails.
    struct {
        LONG width;
        WORD bits;
        bool ok;
        std::uint32_t stride;
    } cases[] = {
        {1, 24, true, 4},          {3, 24, true, 12},         {5, 24, true, 16},     {-5, 24, true, 16},
        {640, 24, true, 1920},     {1, 32, true, 4},          {7, 32, true, 28},     {7, 16, true, 16},
        {2, 16, true, 4},          {1, 12, true, 4},          {640, 12, true, 960},  {0, 24, true, 0},
        {LONG_MAX, 1, true, 268435456}, {LONG_MAX, 15, true, 4026531840u}, {LONG_MIN, 1, true, 268435456},
        {1073741823, 32, true, 4294967292u}, {1073741824, 32, false, 0}, {LONG_MAX, 16, false, 0},
        {LONG_MAX, 24, false, 0},  {LONG_MAX, 32, false, 0},  {LONG_MIN, 32, false, 0},  {LONG_MIN, 16, false, 0},
    };
    for (const auto& c : cases) {
        // 12345 marks the output, which must be left untouched when the call fails.
        std::uint32_t stride = 12345;
        EXPECT_EQ(c.ok, DibStride(c.width, c.bits, &stride)) << c.width << "x" << c.bits;
        EXPECT_EQ(c.ok ? c.stride : 12345u, stride) << c.width << "x" << c.bits;
    }
}

TEST(DibSizes, ImageSizeAndOverflow)
{
    // The size is stride * |height|, so a negative height gives the same result as a positive one.
    // With 65536 pixels of 32 bits the stride is 262144; 16383 rows give 4294705152, while 16384
    // rows give exactly 2^32 and fail. A zero dimension succeeds with size 0.
    struct {
        LONG width, height;
        WORD bits;
        bool ok;
        std::uint32_t size;
    } cases[] = {
        {640, 480, 24, true, 921600},     {640, -480, 24, true, 921600},   {3, 2, 24, true, 24},
        {0, 480, 24, true, 0},            {640, 0, 32, true, 0},           {65536, 16383, 32, true, 4294705152u},
        {65536, 16384, 32, false, 0},     {65536, -16384, 32, false, 0},   {1, LONG_MIN, 32, false, 0},
        {LONG_MAX, 2, 24, false, 0},
    };
    for (const auto& c : cases) {
        BITMAPINFOHEADER bih = {};
        bih.biSize = sizeof(bih);
        bih.biWidth = c.width;
        bih.biHeight = c.height;
        bih.biBitCount = c.bits;
        std::uint32_t size = 12345;
        EXPECT_EQ(c.ok, DibImageSize(bih, &size)) << c.width << "x" << c.height << "x" << c.bits;
        EXPECT_EQ(c.ok ? c.size : 12345u, size) << c.width << "x" << c.height;
    }
}

} // namespace
