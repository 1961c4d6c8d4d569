/*
 * Exercises the media type helpers with GoogleTest: comparing subtype GUIDs, matching a type
 * against lists of entries, locating the bitmap header in a format block, DIB size arithmetic, and
 * rewriting or reading the two video format blocks. TypeOf builds a bare type without a format
 * block, while MaskedRgb32 builds one whose block is filled in and followed by colour masks. The
 * tests share no mutable state, so their order does not matter. Tables hold the cases, and the
 * trace or message beside a check tells which row failed.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>
#include <dxva.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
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
    // EXPECT rather than ASSERT, so one wrong constant does not hide the rows after it.
    for (const auto& c : cases)
        EXPECT_TRUE(nz::SameGuid(c.ours, c.theirs)) << c.label;

    // Here ours holds a MEDIASUBTYPE_ name and is checked against a GUID spelled out as text, so
    // agreement between two headers is not enough to pass. In the last three rows the first group
    // is the label's four characters packed low byte first: I420 is 49 34 32 30 in memory, which
    // reads as 30323449.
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
        // Must be an ASSERT: if the text did not parse, the comparison below would look at a GUID
        // with no meaningful value.
        ASSERT_EQ(S_OK, CLSIDFromString(c.text, &parsed)) << c.label;
        EXPECT_TRUE(nz::SameGuid(c.ours, parsed)) << c.label;
    }
}

// Fields not named here stay zero, so cbFormat is 0 and pbFormat is null. The result owns no
// memory; a test that needs a format block points pbFormat at its own buffer and has nothing to
// free.
AM_MEDIA_TYPE TypeOf(const GUID& major, const GUID& sub, const GUID& format)
{
    AM_MEDIA_TYPE mt = {};
    mt.majortype = major;
    mt.subtype = sub;
    mt.formattype = format;
    return mt;
}

// An entry holds three pointers, and a null one accepts whatever the type has in that place. The
// pointers that are set must all agree: the ninth row has the right major type and subtype and
// still fails on the format alone.
TEST(MediaTypeEntry, NullFieldsMatchAnything)
{
    const AM_MEDIA_TYPE mt = TypeOf(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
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
    // The index in the message counts from 0, so case 9 is the row with major type and subtype
    // swapped.
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_EQ(cases[i].matches, MediaTypeEntryMatches(cases[i].entry, mt)) << "case " << i;
}

// A list matches as soon as one entry does. For rgb24, entry a fails on its subtype and b agrees
// in all three fields; for yuy2 both fail on the subtype. The same answers are expected from a
// vector of records, vectors of pointers, and a pointer with a count.
TEST(MediaTypeEntry, ListsOfRecordsAndOfPointers)
{
    const AM_MEDIA_TYPE rgb24 = TypeOf(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo2);
    const AM_MEDIA_TYPE yuy2 = TypeOf(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo);
    MediaTypeEntry a{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32, nullptr};
    MediaTypeEntry b{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo2};

    const std::vector<MediaTypeEntry> records{a, b};
    // The null in the middle must be stepped over: it may neither be dereferenced nor end the
    // search, because the entry that matches rgb24 comes after it.
    std::vector<MediaTypeEntry*> pointers{&a, nullptr, &b};
    const std::vector<const MediaTypeEntry*> constPointers{&a, &b};
    EXPECT_TRUE(MatchMediaTypeList(records, rgb24));
    EXPECT_FALSE(MatchMediaTypeList(records, yuy2));
    EXPECT_TRUE(MatchMediaTypeList(pointers, rgb24));
    EXPECT_FALSE(MatchMediaTypeList(pointers, yuy2));
    EXPECT_TRUE(MatchMediaTypeList(constPointers, rgb24));
    EXPECT_TRUE(MatchMediaTypeList(records.data(), records.size(), rgb24));
    EXPECT_FALSE(MatchMediaTypeList(records.data(), 1, rgb24)); // count is honoured

    // With no entry there is nothing to match, so an empty list rejects the type. It does not act
    // like the entry of three nulls below, which accepts everything.
    EXPECT_FALSE(MatchMediaTypeList(std::vector<MediaTypeEntry>{}, rgb24));
    EXPECT_FALSE(MatchMediaTypeList(std::vector<MediaTypeEntry*>{}, rgb24));
    // The null pointer wins over the count of 3, so no record may be read.
    EXPECT_FALSE(MatchMediaTypeList(static_cast<const MediaTypeEntry*>(nullptr), 3, rgb24));

    const std::vector<MediaTypeEntry> any{{nullptr, nullptr, nullptr}};
    EXPECT_TRUE(MatchMediaTypeList(any, yuy2));
}

TEST(BitmapInfoHeader, FoundInBothVideoFormatsOnly)
{
    // Sized for the larger header plus eight bytes, so one buffer serves both formats and the case
    // with trailing data. Only cbFormat, pbFormat and formattype change between the checks.
    BYTE block[sizeof(VIDEOINFOHEADER2) + 8] = {};
    AM_MEDIA_TYPE mt = TypeOf(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
    mt.pbFormat = block;

    mt.cbFormat = sizeof(VIDEOINFOHEADER);
    // The 48 bytes in front are two RECTs of 16 each, two DWORDs and the 8-byte frame time.
    // VIDEOINFOHEADER2 puts six more DWORDs before its bitmap header, which gives the 72 used
    // further down.
    EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(block + 48), GetBitmapInfoHeader(mt));
    mt.cbFormat = sizeof(VIDEOINFOHEADER) - 1;
    EXPECT_EQ(nullptr, GetBitmapInfoHeader(mt));

    mt.formattype = FORMAT_VideoInfo2;
    // A block longer than its header is accepted, since masks or a palette may follow; a block one
    // byte too short is not.
    mt.cbFormat = sizeof(VIDEOINFOHEADER2) + 8;
    EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(block + 72), GetBitmapInfoHeader(mt));
    mt.cbFormat = sizeof(VIDEOINFOHEADER2) - 1; // long enough for a VIDEOINFOHEADER, not for this
    EXPECT_EQ(nullptr, GetBitmapInfoHeader(mt));

    // The stated length is ample here, so the null pointer has to be checked separately from
    // cbFormat, and for both formats.
    mt.cbFormat = sizeof(block);
    mt.pbFormat = nullptr;
    EXPECT_EQ(nullptr, GetBitmapInfoHeader(mt));
    mt.formattype = FORMAT_VideoInfo;
    EXPECT_EQ(nullptr, GetBitmapInfoHeader(mt));

    mt.pbFormat = block;
    // The block is present and long enough, so the format type alone must cause the refusal.
    for (const GUID* other : {&FORMAT_WaveFormatEx, &FORMAT_MPEGVideo, &GUID_NULL}) {
        mt.formattype = *other;
        EXPECT_EQ(nullptr, GetBitmapInfoHeader(mt));
    }
}

// The stride is the row's bits rounded up to a multiple of 32 and given in bytes, using the width
// without its sign. For 5 pixels of 24 bits that is 120 bits, rounded to 128, or 16 bytes. Results
// must fit 32 bits: 1073741823 pixels of 32 bits give 4294967292, and one pixel more fails.
// LONG_MAX at 16 bits is 4294967294 bytes before rounding and overflows only through the rounding.
TEST(DibSizes, StrideValuesAndOverflow)
{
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
        // Preset so that a failing call can be shown to leave the output alone.
        std::uint32_t stride = 12345;
        EXPECT_EQ(c.ok, DibStride(c.width, c.bits, &stride)) << c.width << "x" << c.bits;
        EXPECT_EQ(c.ok ? c.stride : 12345u, stride) << c.width << "x" << c.bits;
    }
}

// The size is the stride times the height without its sign, so a top-down picture is as large as a
// bottom-up one: 640 pixels of 24 bits give 1920 bytes, times 480 is 921600. Both steps can
// overflow. At 65536 pixels of 32 bits the stride is 262144, which fits with 16383 rows and
// reaches 2 to the 32nd with 16384; in the last row the stride itself does not fit.
TEST(DibSizes, ImageSizeAndOverflow)
{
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

// An RGB32 type with BI_BITFIELDS masks after the header, in either block.
CMediaType MaskedRgb32(const GUID& formatType)
{
    const bool info2 = IsEqualGUID(formatType, FORMAT_VideoInfo2);
    const size_t header = info2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
    // The last twelve bytes are the three masks, making the block 100 bytes for VIDEOINFOHEADER
    // and 124 for VIDEOINFOHEADER2.
    std::vector<BYTE> block(header + 12, 0);
    // Valid for both formats, because the two structures begin with the same 48 bytes.
    auto* prefix = reinterpret_cast<VIDEOINFOHEADER*>(block.data());
    prefix->rcSource = {1, 2, 63, 46};
    prefix->rcTarget = {0, 0, 64, 48};
    prefix->dwBitRate = 1234;
    prefix->dwBitErrorRate = 5;
    prefix->AvgTimePerFrame = 333667;
    // The bitmap header is the last member of both structures, so stepping back its size from the
    // end of the header finds it at 48 or 72. The negative height marks a top-down picture.
    auto* bih = reinterpret_cast<BITMAPINFOHEADER*>(block.data() + header - sizeof(BITMAPINFOHEADER));
    *bih = {sizeof(BITMAPINFOHEADER), 64, -48, 1, 32, BI_BITFIELDS, 64 * 48 * 4, 0, 0, 0, 0};
    const DWORD masks[3] = {0xFF0000, 0xFF00, 0xFF};
    std::memcpy(block.data() + header, masks, sizeof(masks));
    if (info2) {
        auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(block.data());
        vih2->dwInterlaceFlags = AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First;
        vih2->dwCopyProtectFlags = 1; // restrict duplication
        vih2->dwPictAspectRatioX = 16;
        vih2->dwPictAspectRatioY = 9;
        vih2->dwControlFlags = AMCONTROL_PAD_TO_16x9;
    }
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB32);
    mt.SetFormatType(&formatType);
    mt.SetFormat(block.data(), ULONG(block.size()));
    return mt;
}

// Either block rewritten as either keeps what both have (and the masks when asked), and carries
// the VIDEOINFOHEADER2 fields given.
TEST(VideoFormat, EitherBlockRewrittenAsEither)
{
    // These values differ from the ones MaskedRgb32 puts in a VIDEOINFOHEADER2, so the checks can
    // tell fields taken from the argument from fields left over from the source.
    VideoInfo2Fields fields;
    fields.interlaceFlags = AMINTERLACE_IsInterlaced;
    fields.aspectX = 4;
    fields.aspectY = 3;
    fields.controlFlags = AMCONTROL_USED;
    for (const GUID* from : {&FORMAT_VideoInfo, &FORMAT_VideoInfo2}) {
        for (const GUID* to : {&FORMAT_VideoInfo, &FORMAT_VideoInfo2}) {
            for (bool keep : {true, false}) {
                const bool toInfo2 = to == &FORMAT_VideoInfo2;
                // The digits are source, target and keep: 101 means from VIDEOINFOHEADER2 to
                // VIDEOINFOHEADER with the masks kept.
                SCOPED_TRACE(std::to_string(from == &FORMAT_VideoInfo2) + std::to_string(toInfo2) + std::to_string(keep));
                const CMediaType original = MaskedRgb32(*from);
                CMediaType mt = original;
                ASSERT_TRUE(SetVideoFormat(&mt, *to, fields, keep));
                EXPECT_TRUE(IsEqualGUID(mt.formattype, *to));
                const size_t header = toInfo2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
                ASSERT_EQ(mt.cbFormat, header + (keep ? 12 : 0));
                EXPECT_EQ(std::memcmp(mt.pbFormat, original.pbFormat, 48), 0);
                // GetBitmapInfoHeader finds the header at its own offset on each side, so the
                // comparison holds even when the conversion moves it between 48 and 72.
                EXPECT_EQ(std::memcmp(GetBitmapInfoHeader(mt), GetBitmapInfoHeader(original), sizeof(BITMAPINFOHEADER)), 0);
                if (keep) {
                    // Counted back from the end of the source, where the masks lie whichever
                    // header comes first.
                    EXPECT_EQ(std::memcmp(mt.pbFormat + header, original.pbFormat + original.cbFormat - 12, 12), 0);
                }
                VideoInfo2Fields got;
                EXPECT_EQ(GetVideoInfo2Fields(mt, &got), toInfo2);
                EXPECT_EQ(got.interlaceFlags, toInfo2 ? fields.interlaceFlags : 0u);
                // Zero even when the source block carried 1, because the rewritten block takes
                // these fields from the argument and that leaves copyProtectFlags unset.
                EXPECT_EQ(got.copyProtectFlags, 0u);
                EXPECT_EQ(got.aspectX, toInfo2 ? 4u : 0u);
                EXPECT_EQ(got.aspectY, toInfo2 ? 3u : 0u);
                EXPECT_EQ(got.controlFlags, toInfo2 ? DWORD(AMCONTROL_USED) : 0u);
            }
        }
    }
    // Only the stated length shrinks; the memory stays as allocated, so the length can be put back
    // below. A refused rewrite must leave the format type as it was.
    CMediaType shortBlock = MaskedRgb32(FORMAT_VideoInfo2);
    shortBlock.cbFormat = sizeof(VIDEOINFOHEADER2) - 1;
    EXPECT_FALSE(SetVideoFormat(&shortBlock, FORMAT_VideoInfo, fields, true));
    EXPECT_TRUE(IsEqualGUID(shortBlock.formattype, FORMAT_VideoInfo2));
    shortBlock.cbFormat = sizeof(VIDEOINFOHEADER2) + 12;
    // The block is whole again, so this refusal comes from the target format.
    EXPECT_FALSE(SetVideoFormat(&shortBlock, FORMAT_MPEGVideo, fields, true));
}

TEST(VideoFormat, FieldsAspectAndInterlace)
{
    const CMediaType info2 = MaskedRgb32(FORMAT_VideoInfo2);
    VideoInfo2Fields fields;
    ASSERT_TRUE(GetVideoInfo2Fields(info2, &fields));
    EXPECT_EQ(fields.interlaceFlags, DWORD(AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First));
    EXPECT_EQ(fields.copyProtectFlags, 1u);
    EXPECT_EQ(fields.controlFlags, DWORD(AMCONTROL_PAD_TO_16x9));

    // A stated ratio is returned as it stands, 32:18 included, but needs both halves; otherwise
    // the picture's size is reduced, 64 by 48 to 4:3, ignoring the negative height. Fields count
    // as interleaved when the interlaced flag is set without the one-field-per-sample flag.
    struct {
        const char* what;
        const GUID* format;
        DWORD aspectX, aspectY; // stated in a VIDEOINFOHEADER2
        DWORD interlace;
        DWORD x, y;             // expected ratio
        bool interleaved;
    } const cases[] = {
        {"VIDEOINFOHEADER: the picture's own, reduced", &FORMAT_VideoInfo, 0, 0, 0, 4, 3, false},
        {"stated 16:9", &FORMAT_VideoInfo2, 16, 9, AMINTERLACE_IsInterlaced, 16, 9, true},
        {"stated unreduced", &FORMAT_VideoInfo2, 32, 18, 0, 32, 18, false},
        {"half stated", &FORMAT_VideoInfo2, 16, 0, 0, 4, 3, false},
        {"one field per sample", &FORMAT_VideoInfo2, 0, 0, AMINTERLACE_IsInterlaced | AMINTERLACE_1FieldPerSample, 4, 3,
         false},
        {"field order alone", &FORMAT_VideoInfo2, 0, 0, AMINTERLACE_Field1First, 4, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMediaType mt = MaskedRgb32(*c.format);
        // In a VIDEOINFOHEADER these offsets fall inside the bitmap header, so writing them there
        // would destroy the picture size the test relies on.
        if (c.format == &FORMAT_VideoInfo2) {
            auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat);
            vih2->dwPictAspectRatioX = c.aspectX;
            vih2->dwPictAspectRatioY = c.aspectY;
            vih2->dwInterlaceFlags = c.interlace;
        }
        DWORD x = 0, y = 0;
        EXPECT_TRUE(PictureAspectRatio(mt, &x, &y));
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(HasInterleavedFields(mt), c.interleaved);
    }
    // Without a width there is no ratio. The outputs start at 1 to prove that failure sets them to
    // zero, unlike the DIB size functions, which leave theirs alone.
    CMediaType empty = MaskedRgb32(FORMAT_VideoInfo);
    reinterpret_cast<VIDEOINFOHEADER*>(empty.pbFormat)->bmiHeader.biWidth = 0;
    DWORD x = 1, y = 1;
    EXPECT_FALSE(PictureAspectRatio(empty, &x, &y));
    EXPECT_EQ(x + y, 0u);
}

// The colour bits against the toolchain's own layout of DXVA_ExtendedFormat.
TEST(VideoFormat, ColourControlFlagsHoldTheExtendedFormat)
{
    ExtendedColour colour;
    colour.nominalRange = DXVA_NominalRange_16_235;
    colour.transferMatrix = DXVA_VideoTransferMatrix_BT601;
    colour.primaries = DXVA_VideoPrimaries_SMPTE170M;
    colour.transferFunction = DXVA_VideoTransFunc_22_709;
    const DWORD flags = ColourControlFlags(colour);
    // The low byte holds the AMCONTROL flags. It overlaps the SampleFormat bits of
    // DXVA_ExtendedFormat, which is why that member is not compared below.
    EXPECT_EQ(flags & 0xFF, DWORD(AMCONTROL_USED | AMCONTROL_COLORINFO_PRESENT));
    DXVA_ExtendedFormat format;
    static_assert(sizeof(format) == sizeof(flags), "32 bits");
    // Copied rather than cast, so the bit fields are read from a real DXVA_ExtendedFormat object.
    std::memcpy(&format, &flags, sizeof(flags));
    // Subsampling and lighting were not given above, so their bits must be zero; a neighbouring
    // value shifted by a wrong amount would be likely to spill into them.
    EXPECT_EQ(format.VideoChromaSubsampling, 0u);
    EXPECT_EQ(format.NominalRange, DXVA_NominalRange_16_235);
    EXPECT_EQ(format.VideoTransferMatrix, DXVA_VideoTransferMatrix_BT601);
    EXPECT_EQ(format.VideoLighting, DXVA_VideoLighting_Unknown);
    EXPECT_EQ(format.VideoPrimaries, DXVA_VideoPrimaries_SMPTE170M);
    EXPECT_EQ(format.VideoTransferFunction, DXVA_VideoTransFunc_22_709);
}

} // namespace
