// Media type rules of the compare filter on real connections: which input pairs connect, what the
// output proposes and accepts, and the row order of a flipped output.
#include "tests/duoscope/duoscope_fixture.h"
#include "tests/support/com_ptr.h"
#include "tests/support/recording_sink.h"

#include <dvdmedia.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace duotest {
namespace {

// Every test runs in the multithreaded apartment and leaves it in TearDown. The graphs are locals
// of the test bodies, so their destructors have run before COM is left.
class DuoscopeTypes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

// A clip of one 40 ms frame whose bytes all have the value 1. It suits tests that only connect
// pins, where the picture's content plays no part; tests that compare pictures use MakeClip
// instead. The buffer is sized by FrameBytes, so the type must describe a picture whose size can
// be computed.
Clip OneFrame(const CMediaType& type)
{
    Clip clip{type, {}};
    ScriptFrame f;
    f.bytes.assign(FrameBytes(type), 1);
    f.stop = 40 * kMs;
    clip.frames.push_back(f);
    return clip;
}

// The default time per frame is in units of 100 ns: 400000 is 40 ms, or 25 frames per second,
// which matches the stop time of the single frame.
Clip OneFrame(const GUID& subtype, LONG w, LONG h, WORD bits, REFERENCE_TIME atpf = 400000)
{
    return OneFrame(VideoType(subtype, w, h, bits, atpf));
}

// Cuts the format block or extends it with zeros, leaving the rest of the type alone. The type is
// a by-value copy, so the caller's stays as it was. The old bytes are saved in a separate block
// first, because SetFormat replaces the memory they are read from. At length 80 the last 8 of the
// 88 bytes of a VIDEOINFOHEADER are lost.
CMediaType WithFormatLength(CMediaType type, ULONG length)
{
    std::vector<BYTE> block(length, 0);
    std::memcpy(block.data(), type.Format(), std::min(length, type.FormatLength()));
    type.SetFormat(block.data(), length);
    return type;
}

// The same picture in a VIDEOINFOHEADER2 stating aspect ratio, interlacing and control flags.
CMediaType AsInfo2(const CMediaType& info, DWORD aspectX = 16, DWORD aspectY = 9,
                   DWORD interlace = AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First,
                   DWORD control = AMCONTROL_USED | AMCONTROL_PAD_TO_16x9)
{
    VIDEOINFOHEADER2 vih2 = {};
    // The block is read as a VIDEOINFOHEADER without a check, so callers must pass a type that has
    // one. Passing a type that is already a VIDEOINFOHEADER2 would take the picture header from
    // the wrong offset, since bmiHeader lies at byte 48 in the one and at byte 72 in the other.
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(info.Format());
    vih2.rcSource = vih->rcSource;
    vih2.rcTarget = vih->rcTarget;
    vih2.dwBitRate = vih->dwBitRate;
    vih2.AvgTimePerFrame = vih->AvgTimePerFrame;
    vih2.dwPictAspectRatioX = aspectX;
    vih2.dwPictAspectRatioY = aspectY;
    vih2.dwInterlaceFlags = interlace;
    vih2.dwControlFlags = control;
    vih2.bmiHeader = vih->bmiHeader;
    // Starting from a copy keeps the subtype and the sample size; only the format type and the
    // block change. Both must change together, as a label that does not fit its block is one of
    // the refused cases below.
    CMediaType mt = info;
    mt.SetFormatType(&FORMAT_VideoInfo2);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&vih2), sizeof(vih2));
    return mt;
}

// A type the source offers and our input refuses; the type describes itself.
struct Refused {
    // Shown by SCOPED_TRACE, so a failure inside the loop tells which case it belongs to.
    const char* name;
    CMediaType type;
};

// Each type is tried on a fresh filter in two ways: a real connection from a source, which must
// fail with whatever error, and a direct QueryAccept, which must answer exactly S_FALSE. The two
// have to agree, because an upstream may ask either way before it sends frames.
TEST_F(DuoscopeTypes, UnsafeOrOddInputTypesAreRefused)
{
    CMediaType noBlock = VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32);
    noBlock.SetFormat(nullptr, 0);
    // Only the label is changed: the block still has the 88 bytes of a VIDEOINFOHEADER, while a
    // VIDEOINFOHEADER2 takes 112. Reading it by its label would run past its end.
    CMediaType info2 = VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32);
    info2.SetFormatType(&FORMAT_VideoInfo2);
    CMediaType dibSized = VideoType(nz::subtype::I420, 640, 359, 12);
    // 640 x 12 / 8 x 359 gives 344640 bytes. The planes need 640 x 359 + 2 x 320 x 180 = 344960,
    // so a buffer of the stated size is 320 bytes short. With an even height the two figures would
    // be equal and the case would prove nothing.
    dibSized.SetSampleSize(640 * 12 / 8 * 359); // less than its chroma planes of 320 x 180
    const Refused cases[] = {
        {"no format block", noBlock},
        {"block shorter than VIDEOINFOHEADER", WithFormatLength(VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), 80)},
        {"VIDEOINFOHEADER block labelled VIDEOINFOHEADER2", info2},
        {"VIDEOINFOHEADER2 of odd-width YUY2", AsInfo2(VideoType(MEDIASUBTYPE_YUY2, 721, 4, 16))},
        {"width 0", VideoType(MEDIASUBTYPE_RGB32, 0, 4, 32)},
        {"height 0", VideoType(MEDIASUBTYPE_RGB32, 8, 0, 32)},
        {"bytes overflow 31 bits", VideoType(MEDIASUBTYPE_RGB32, 0x10000, 0x8000, 32)},
        {"bit count not the subtype's", VideoType(MEDIASUBTYPE_RGB32, 8, 4, 24)},
        {"odd-width YUY2", VideoType(MEDIASUBTYPE_YUY2, 721, 4, 16)},
        {"subtype outside the list", VideoType(MEDIASUBTYPE_RGB565, 8, 4, 16)},
        {"4:2:0 samples of a fixed size that cannot hold the picture", dibSized},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        DuoGraph g;
        ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
        // No frames are needed, as the connection has to fail before any could be sent. Building
        // one would also mean sizing a buffer for types such as the one of 65536 x 32768 x 4
        // bytes, which is 8 GB.
        const Clip clip{c.type, {}};
        EXPECT_TRUE(FAILED(g.AddSource(0, clip)));
        EXPECT_EQ(g.DuoPin(L"Input 0")->QueryAccept(&c.type), S_FALSE);
    }
}

// Input 0 takes the first type unconditionally; connects tells whether input 1 may then take the
// second.
struct PairCase {
    const char* name;
    CMediaType first, second;
    bool connects;
};

// Input 1 is judged against the type input 0 already has. Subtype, width and the absolute height
// must match, while the sign of the height and the kind of format block may differ. Even RGB32
// against ARGB32 is refused, although both have 32 bits per pixel.
TEST_F(DuoscopeTypes, BothInputsMustAgreeOnSubtypeAndSize)
{
    const PairCase cases[] = {
        {"same", VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), true},
        {"other row order", VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), VideoType(MEDIASUBTYPE_RGB32, 8, -4, 32), true},
        {"subtype of the same family", VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), VideoType(MEDIASUBTYPE_ARGB32, 8, 4, 32), false},
        {"other family", VideoType(MEDIASUBTYPE_YUY2, 8, 4, 16), VideoType(MEDIASUBTYPE_UYVY, 8, 4, 16), false},
        {"width", VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), VideoType(MEDIASUBTYPE_RGB32, 10, 4, 32), false},
        {"height", VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), VideoType(MEDIASUBTYPE_RGB32, 8, 6, 32), false},
        {"input 0 VIDEOINFOHEADER2", AsInfo2(VideoType(MEDIASUBTYPE_YUY2, 8, 4, 16)), VideoType(MEDIASUBTYPE_YUY2, 8, 4, 16), true},
        {"input 1 VIDEOINFOHEADER2", VideoType(MEDIASUBTYPE_I420, 8, 4, 12), AsInfo2(VideoType(MEDIASUBTYPE_I420, 8, 4, 12)), true},
        {"both VIDEOINFOHEADER2", AsInfo2(VideoType(MEDIASUBTYPE_RGB24, 5, 3, 24)), AsInfo2(VideoType(MEDIASUBTYPE_RGB24, 5, -3, 24)), true},
        {"VIDEOINFOHEADER2 of another width", VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), AsInfo2(VideoType(MEDIASUBTYPE_RGB32, 10, 4, 32)), false},
        {"VIDEOINFOHEADER2 of another subtype", AsInfo2(VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32)), VideoType(MEDIASUBTYPE_ARGB32, 8, 4, 32), false},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        DuoGraph g;
        ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
        // Fatal, because a refusal here would let the cases that expect no connection pass for the
        // wrong reason.
        ASSERT_EQ(g.AddSource(0, OneFrame(c.first)), S_OK);
        EXPECT_EQ(SUCCEEDED(g.AddSource(1, OneFrame(c.second))), c.connects);
    }
}

// The single type the output proposes, for both inputs connected with one type.
struct ProposalCase {
    // The first group of fields describes the input, the last three what the output must state.
    // The bit rate is the frame size in bits times the frame rate: for YUY2 at 720 x 576 a frame
    // has 829440 bytes, or 6635520 bits, and 25 of them per second make 165888000.
    const char* name;
    GUID subtype;
    LONG width, height;
    WORD bits;
    REFERENCE_TIME avgTimePerFrame;
    DWORD compression;
    // Whole microseconds in units of 100 ns: an input of 333667 comes out as 333660. The bit rate
    // follows from this value, not from the input's: 98304 bits x 10000000 / 333660 gives 2946232
    // after truncation.
    REFERENCE_TIME proposedTimePerFrame;
    DWORD bitRate;
};

// The expected numbers include row padding. RGB24 of width 6 has 18 bytes of pixels in rows of 20,
// so 4 rows take 80 bytes and 25 frames per second take 16000 bits. For I420 at 641 x 359 the DIB
// size of 964 x 359 = 346076 exceeds the planes' 345679 and is used; for YV12 at 640 x 359 the
// planes' 344960 exceed the DIB size of 344640.
TEST_F(DuoscopeTypes, OutputProposesInputTypeWithDerivedFields)
{
    const ProposalCase cases[] = {
        {"YUY2 720x576 at 25 fps", MEDIASUBTYPE_YUY2, 720, 576, 16, 400000, nz::Fourcc("YUY2"), 400000, 165888000},
        {"YUYV", nz::subtype::YUYV, 720, 576, 16, 400000, nz::Fourcc("YUYV"), 400000, 165888000},
        {"I420", nz::subtype::I420, 720, 576, 12, 400000, nz::Fourcc("I420"), 400000, 124416000},
        {"YV12", MEDIASUBTYPE_YV12, 720, 576, 12, 400000, nz::Fourcc("YV12"), 400000, 124416000},
        {"IYUV", MEDIASUBTYPE_IYUV, 720, 576, 12, 400000, nz::Fourcc("IYUV"), 400000, 124416000},
        {"NV12", MEDIASUBTYPE_NV12, 720, 576, 12, 400000, nz::Fourcc("NV12"), 400000, 124416000},
        {"RGB32 at 29.97 fps", MEDIASUBTYPE_RGB32, 64, 48, 32, 333667, BI_RGB, 333660, 2946232},
        {"UYVY keeps its FOURCC", MEDIASUBTYPE_UYVY, 64, 48, 16, 400000, nz::Fourcc("UYVY"), 400000, 1228800},
        {"YVYU keeps its FOURCC", MEDIASUBTYPE_YVYU, 64, 48, 16, 400000, nz::Fourcc("YVYU"), 400000, 1228800},
        {"AYUV keeps its FOURCC", MEDIASUBTYPE_AYUV, 64, 48, 32, 400000, nz::Fourcc("AYUV"), 400000, 2457600},
        {"RGB24 with padded rows", MEDIASUBTYPE_RGB24, 6, 4, 24, 400000, BI_RGB, 400000, 16000},
        {"I420 with padded rows", nz::subtype::I420, 6, 4, 12, 400000, nz::Fourcc("I420"), 400000, 9600},
        // Odd 4:2:0: the DIB size, or the planes where they need more (chroma (w + 1) / 2 x (h + 1) / 2).
        {"I420 641 x 359", nz::subtype::I420, 641, 359, 12, 400000, nz::Fourcc("I420"), 400000, 69215200},
        {"YV12 640 x 359", MEDIASUBTYPE_YV12, 640, 359, 12, 400000, nz::Fourcc("YV12"), 400000, 68992000},
    };
    for (const ProposalCase& c : cases) {
        SCOPED_TRACE(c.name);
        DuoGraph g;
        ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
        ASSERT_EQ(g.AddSource(0, OneFrame(c.subtype, c.width, c.height, c.bits, c.avgTimePerFrame)), S_OK);
        ASSERT_EQ(g.AddSource(1, OneFrame(c.subtype, c.width, c.height, c.bits, c.avgTimePerFrame)), S_OK);
        IEnumMediaTypes* types = nullptr;
        ASSERT_EQ(g.DuoPin(L"Output 0")->EnumMediaTypes(&types), S_OK);
        AM_MEDIA_TYPE* mt[2] = {nullptr, nullptr};
        ULONG fetched = 0;
        // Two types are asked for although one is expected: S_FALSE with a count of 1 shows that
        // there is no second proposal, which asking for one type could not tell.
        EXPECT_EQ(types->Next(2, mt, &fetched), S_FALSE);
        types->Release();
        ASSERT_EQ(fetched, 1u);
        // The copy owns its own format block, so the enumerated type can be freed at once and the
        // checks below still read valid memory.
        const CMediaType proposed(*mt[0]);
        DeleteMediaType(mt[0]);
        EXPECT_TRUE(IsEqualGUID(*proposed.Subtype(), c.subtype));
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(proposed.Format());
        ASSERT_NE(GetBitmapInfoHeader(proposed), nullptr);
        // Computed from a type built in the test, not from the proposal, so that biSizeImage, the
        // sample size and the input's buffer size are all held against an independent figure.
        const std::uint32_t size = FrameBytes(VideoType(c.subtype, c.width, c.height, c.bits));
        EXPECT_EQ(vih->bmiHeader.biBitCount, c.bits);
        EXPECT_EQ(vih->bmiHeader.biCompression, c.compression);
        EXPECT_EQ(vih->bmiHeader.biSizeImage, size);
        EXPECT_EQ(vih->AvgTimePerFrame, c.proposedTimePerFrame);
        EXPECT_EQ(vih->dwBitRate, c.bitRate);
        EXPECT_EQ(vih->rcSource.right, c.width);
        EXPECT_EQ(vih->rcTarget.bottom, c.height);
        EXPECT_TRUE(proposed.IsFixedSize());
        EXPECT_EQ(proposed.GetSampleSize(), size);

        // Each input asks its upstream for enough buffers to queue frames ahead.
        IMemInputPin* input = nullptr;
        ASSERT_EQ(g.DuoPin(L"Input 1")->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
        ALLOCATOR_PROPERTIES props = {};
        EXPECT_EQ(input->GetAllocatorRequirements(&props), S_OK);
        EXPECT_GE(props.cBuffers, 8);
        EXPECT_EQ(props.cbBuffer, long(size));
        input->Release();
    }
}

// The proposed frame rate is the leading input's (input 0 in mixed mode), whichever input
// connected last.
TEST_F(DuoscopeTypes, OutputProposesTheLeadingInputsFrameRate)
{
    // Input 1 connects first with 200000 and input 0 last with 400000. In mode 1 the answer must
    // still be 200000, so neither the last connection nor a fixed choice of input 0 can pass; the
    // other three modes must give input 0's 400000.
    struct Case {
        int sync;
        REFERENCE_TIME proposed;
    } const cases[] = {{0, 400000}, {1, 200000}, {2, 400000}, {-1, 400000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sync);
        DuoGraph g;
        ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
        // The mode is set before either input connects, so the proposal has to be worked out from
        // the mode and both connections together.
        g.SetSync(c.sync);
        ASSERT_EQ(g.AddSource(1, OneFrame(MEDIASUBTYPE_RGB32, 8, 4, 32, 200000)), S_OK);
        ASSERT_EQ(g.AddSource(0, OneFrame(MEDIASUBTYPE_RGB32, 8, 4, 32, 400000)), S_OK);
        IEnumMediaTypes* types = nullptr;
        ASSERT_EQ(g.DuoPin(L"Output 0")->EnumMediaTypes(&types), S_OK);
        AM_MEDIA_TYPE* mt = nullptr;
        // A null count pointer is allowed by IEnumMediaTypes::Next only when a single type is
        // asked for.
        ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
        types->Release();
        EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame, c.proposed);
        DeleteMediaType(mt);
    }
}

// The output proposes input 0's type: a VIDEOINFOHEADER2 as it is (aspect ratio, interlace and
// control flags), then as a VIDEOINFOHEADER; a VIDEOINFOHEADER only as that. A downstream that
// takes only one of the forms connects to it, and the pictures compare byte for byte as between
// two VIDEOINFOHEADER inputs.
TEST_F(DuoscopeTypes, OutputFollowsInput0sFormatAndEitherFormConnects)
{
    const Clip info0 = MakeClip(MEDIASUBTYPE_RGB32, 8, 4, 32, 3, 40, 10);
    const Clip info1 = MakeClip(MEDIASUBTYPE_RGB32, 8, 4, 32, 3, 40, 77);
    const struct Case {
        const char* what;
        bool info2First, info2Second;
        // The only format type the sink takes; GUID_NULL leaves the choice to the order of the
        // output's proposals, so the first one must win.
        const GUID* sinkFormat; // GUID_NULL: any
        const GUID* connected;  // null: refused
    } cases[] = {
        {"VIDEOINFOHEADER2 and VIDEOINFOHEADER into either form", true, false, &GUID_NULL, &FORMAT_VideoInfo2},
        {"VIDEOINFOHEADER2 and VIDEOINFOHEADER into VIDEOINFOHEADER2 only", true, false, &FORMAT_VideoInfo2, &FORMAT_VideoInfo2},
        {"VIDEOINFOHEADER2 and VIDEOINFOHEADER into VIDEOINFOHEADER only", true, false, &FORMAT_VideoInfo, &FORMAT_VideoInfo},
        {"both VIDEOINFOHEADER2 into VIDEOINFOHEADER only", true, true, &FORMAT_VideoInfo, &FORMAT_VideoInfo},
        {"VIDEOINFOHEADER and VIDEOINFOHEADER2 into either form", false, true, &GUID_NULL, &FORMAT_VideoInfo},
        {"VIDEOINFOHEADER and VIDEOINFOHEADER2 into VIDEOINFOHEADER2 only", false, true, &FORMAT_VideoInfo2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies, because the type may be rewritten for this case while info0 and info1 must stay
        // plain VIDEOINFOHEADER for the next.
        Clip c0 = info0, c1 = info1;
        if (c.info2First)
            c0.type = AsInfo2(c0.type);
        // Input 1 gets 4:3 and no flags where input 0 has 16:9 with interlace and control flags.
        // If the proposal were built from input 1, the comparison of the extra fields below would
        // notice.
        if (c.info2Second)
            c1.type = AsInfo2(c1.type, 4, 3, 0, 0);
        DuoGraph g;
        ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
        ASSERT_EQ(g.AddSource(0, c0), S_OK);
        ASSERT_EQ(g.AddSource(1, c1), S_OK);

        std::vector<CMediaType> proposals;
        IEnumMediaTypes* types = nullptr;
        ASSERT_EQ(g.DuoPin(L"Output 0")->EnumMediaTypes(&types), S_OK);
        AM_MEDIA_TYPE* mt = nullptr;
        // Each type returned belongs to the caller: the vector keeps a copy and the original is
        // freed before the next one is fetched.
        while (types->Next(1, &mt, nullptr) == S_OK) {
            proposals.emplace_back(*mt);
            DeleteMediaType(mt);
        }
        types->Release();
        ASSERT_EQ(proposals.size(), c.info2First ? 2u : 1u);
        EXPECT_TRUE(IsEqualGUID(proposals[0].formattype, c.info2First ? FORMAT_VideoInfo2 : FORMAT_VideoInfo));
        // Both headers share their first 48 bytes: two rectangles, two rates and the time per
        // frame. In a VIDEOINFOHEADER2 the next 24 bytes, up to bmiHeader at 72, hold its
        // additional fields. Just these are compared with input 0's block, because the bit rate
        // before them and the image size after them are derived and may differ from the input.
        if (c.info2First) {
            // Input 0's own block with the output's derived fields, and the same without its extra fields.
            EXPECT_EQ(std::memcmp(proposals[0].Format() + 48, c0.type.Format() + 48, offsetof(VIDEOINFOHEADER2, bmiHeader) - 48), 0);
            EXPECT_TRUE(IsEqualGUID(proposals[1].formattype, FORMAT_VideoInfo));
            ASSERT_EQ(proposals[1].FormatLength(), sizeof(VIDEOINFOHEADER));
            EXPECT_EQ(std::memcmp(proposals[1].Format(), proposals[0].Format(), 48), 0);
            // The picture headers lie at different offsets in the two blocks, so they are found
            // through GetBitmapInfoHeader and compared apart from the first 48 bytes.
            EXPECT_EQ(std::memcmp(GetBitmapInfoHeader(proposals[1]), GetBitmapInfoHeader(proposals[0]), sizeof(BITMAPINFOHEADER)), 0);
        }

        nz::test::SinkConfig config;
        config.acceptFormat = *c.sinkFormat;
        auto sink = nz::test::ComPtr<nz::test::TestRecordingSink>::Attach(nz::test::TestRecordingSink::Create(config));
        ASSERT_EQ(g.graph.Add(sink.Get(), L"one-form sink"), S_OK);
        const HRESULT connected = g.graph.Connect(g.DuoPin(L"Output 0"), sink->Pin());
        // A refused connection ends the case here; there is nothing to run without the sink.
        if (!c.connected) {
            EXPECT_TRUE(FAILED(connected));
            continue;
        }
        ASSERT_EQ(connected, S_OK);
        AM_MEDIA_TYPE type = {};
        ASSERT_EQ(sink->Pin()->ConnectionMediaType(&type), S_OK);
        EXPECT_TRUE(IsEqualGUID(type.formattype, *c.connected));
        // FreeMediaType releases the format block but not the structure, which is a local here.
        // DeleteMediaType, used for the enumerated types above, frees the structure as well and
        // must not be used on it.
        FreeMediaType(type);
        ASSERT_TRUE(g.RunSecondThenFirst());
        ASSERT_TRUE(sink->WaitForSamples(3, 5000));
        ASSERT_EQ(g.graph.Stop(), S_OK);
        const auto out = sink->Samples();
        ASSERT_EQ(out.size(), 3u);
        for (size_t k = 0; k < out.size(); ++k)
            EXPECT_EQ(out[k].bytes, Difference(c0.frames[k].bytes, c1.frames[k].bytes)) << "frame " << k;
        g.graph.graph->RemoveFilter(sink.Get());
    }
}

// The inputs are 8 x 4 of the given subtype; output is the type then offered to the output pin.
struct OutputCase {
    const char* name;
    GUID inputSubtype;
    WORD inputBits;
    // Leaves input 0 unconnected, so the output has to take its rules from input 1.
    bool secondInputOnly;
    CMediaType output;
    HRESULT accepted; // QueryAccept answer
};

// A new label is accepted if the bytes mean the same arrangement, and the rows may be turned over.
// The size in pixels and the bit count must hold: a height of -4 passes for an input of 4, but 5
// does not, and RGB32 that states 24 bits is refused.
TEST_F(DuoscopeTypes, OutputMayRelabelWithinItsByteOrderOnly)
{
    const OutputCase cases[] = {
        {"YV12 as I420", MEDIASUBTYPE_YV12, 12, false, VideoType(nz::subtype::I420, 8, 4, 12), S_OK},
        {"I420 as Planar420", nz::subtype::I420, 12, false, VideoType(MEDIASUBTYPE_Planar420, 8, 4, 12), S_OK},
        {"YUY2 as YUYV", MEDIASUBTYPE_YUY2, 16, false, VideoType(nz::subtype::YUYV, 8, 4, 16), S_OK},
        {"UYVY as HDYC", MEDIASUBTYPE_UYVY, 16, false, VideoType(MEDIASUBTYPE_HDYC, 8, 4, 16), S_OK},
        {"YVYU on input 1 only", MEDIASUBTYPE_YVYU, 16, true, VideoType(MEDIASUBTYPE_YVYU, 8, 4, 16), S_OK},
        {"ARGB32 as RGB32", MEDIASUBTYPE_ARGB32, 32, false, VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), S_OK},
        {"RGB24 upside down", MEDIASUBTYPE_RGB24, 24, false, VideoType(MEDIASUBTYPE_RGB24, 8, -4, 24), S_OK},
        {"YUY2 as UYVY", MEDIASUBTYPE_YUY2, 16, false, VideoType(MEDIASUBTYPE_UYVY, 8, 4, 16), S_FALSE},
        {"NV12 as I420", MEDIASUBTYPE_NV12, 12, false, VideoType(nz::subtype::I420, 8, 4, 12), S_FALSE},
        {"I420 as NV12", nz::subtype::I420, 12, false, VideoType(MEDIASUBTYPE_NV12, 8, 4, 12), S_FALSE},
        {"YV24 as RGB24", MEDIASUBTYPE_YV24, 24, false, VideoType(MEDIASUBTYPE_RGB24, 8, 4, 24), S_FALSE},
        {"AYUV as RGB32", MEDIASUBTYPE_AYUV, 32, false, VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), S_FALSE},
        {"RGB24 as RGB32", MEDIASUBTYPE_RGB24, 24, false, VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), S_FALSE},
        {"other width", MEDIASUBTYPE_RGB32, 32, false, VideoType(MEDIASUBTYPE_RGB32, 10, 4, 32), S_FALSE},
        {"other height", MEDIASUBTYPE_RGB32, 32, false, VideoType(MEDIASUBTYPE_RGB32, 8, 5, 32), S_FALSE},
        {"RGB32 with 24 bits per pixel", MEDIASUBTYPE_RGB32, 32, false, VideoType(MEDIASUBTYPE_RGB32, 8, 4, 24), S_FALSE},
        {"YUY2 with 32 bits per pixel", MEDIASUBTYPE_YUY2, 16, false, VideoType(MEDIASUBTYPE_YUY2, 8, 4, 32), S_FALSE},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WORD bits = c.inputBits;
        DuoGraph g;
        ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
        if (!c.secondInputOnly) {
            ASSERT_EQ(g.AddSource(0, OneFrame(c.inputSubtype, 8, 4, bits)), S_OK);
        }
        ASSERT_EQ(g.AddSource(1, OneFrame(c.inputSubtype, 8, 4, bits)), S_OK);
        EXPECT_EQ(g.DuoPin(L"Output 0")->QueryAccept(&c.output), c.accepted);
        // The answer to QueryAccept must match what a real connection does, so a type that was
        // accepted must connect and a refused one must not.
        EXPECT_EQ(SUCCEEDED(g.ConnectOutput(&c.output)), c.accepted == S_OK);
    }
}

struct RowOrderCase {
    const char* name;
    GUID subtype;
    LONG width;
    WORD bits;
    // The sign gives the row order: for RGB a positive height is bottom-up and a negative one
    // top-down. The size of the picture is the absolute value.
    LONG height0, height1; // height1 0: input 1 not connected (pass-through)
    LONG outputHeight;
};

// The output shows input 0's display order whatever the row orders: an output of the other row
// order is written upside down (RGB24 rows cut at the DIB stride, so an odd width comes out
// unsheared; YV24's three planes and I420's each reversed, at odd sizes too), an input 1 of the
// other row order is
// read bottom-up, a passed-through input is copied with its rows flipped, and the padding at the
// end of RGB24 rows is zero.
TEST_F(DuoscopeTypes, OutputFollowsInput0sDisplayOrder)
{
    const RowOrderCase cases[] = {
        {"RGB24 width 5 flipped", MEDIASUBTYPE_RGB24, 5, 24, 3, 3, -3},
        {"RGB24 width 5 upright", MEDIASUBTYPE_RGB24, 5, 24, 3, 3, 3},
        {"top-down inputs to bottom-up output", MEDIASUBTYPE_RGB24, 5, 24, -3, -3, 3},
        {"top-down inputs and output", MEDIASUBTYPE_RGB24, 5, 24, -3, -3, -3},
        {"input 1 top-down", MEDIASUBTYPE_RGB24, 5, 24, 3, -3, 3},
        {"input 1 top-down, output top-down", MEDIASUBTYPE_RGB32, 4, 32, 3, -3, -3},
        {"input 0 top-down", MEDIASUBTYPE_RGB32, 4, 32, -3, 3, 3},
        {"YV24 flipped", MEDIASUBTYPE_YV24, 8, 24, 4, 4, -4},
        {"YUY2 flipped", MEDIASUBTYPE_YUY2, 6, 16, 3, 3, -3},
        {"I420 flipped", nz::subtype::I420, 8, 12, 4, 4, -4},
        {"NV12 flipped", MEDIASUBTYPE_NV12, 8, 12, 4, 4, -4},
        {"NV12 with input 1 top-down", MEDIASUBTYPE_NV12, 6, 12, 4, -4, 4},
        // 4:2:0 of odd sizes: chroma planes of (w + 1) / 2 x (h + 1) / 2, every byte compared.
        {"I420 7 x 5 flipped", nz::subtype::I420, 7, 12, 5, 5, -5},
        {"NV12 7 x 5 with input 1 top-down", MEDIASUBTYPE_NV12, 7, 12, 5, -5, 5},
        {"YV12 640 x 359 (more than its DIB size) flipped", MEDIASUBTYPE_YV12, 640, 12, 359, 359, -359},
        {"I420 641 x 360", nz::subtype::I420, 641, 12, 360, 360, 360},
        {"NV12 641 x 359 flipped", MEDIASUBTYPE_NV12, 641, 12, 359, 359, -359},
        {"pass-through flipped", MEDIASUBTYPE_RGB24, 5, 24, 3, 0, -3},
        {"pass-through upright", MEDIASUBTYPE_RGB24, 5, 24, 3, 0, 3},
        {"pass-through of a top-down input", MEDIASUBTYPE_RGB32, 4, 32, -3, 0, 3},
    };
    for (const RowOrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Clip c0 = MakeClip(c.subtype, c.width, c.height0, c.bits, 1, 40, 10);
        // Without an input 1 the clip is never connected; it borrows input 0's height merely
        // because a picture of height 0 cannot be made.
        Clip c1 = MakeClip(c.subtype, c.width, c.height1 ? c.height1 : c.height0, c.bits, 1, 40, 77);
        const CMediaType output = VideoType(c.subtype, c.width, c.outputHeight, c.bits);
        DuoGraph g;
        g.sink->Accept(c.subtype, c.width, c.outputHeight);
        ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
        ASSERT_EQ(g.AddSource(0, c0), S_OK);
        if (c.height1) {
            ASSERT_EQ(g.AddSource(1, c1), S_OK);
        }
        ASSERT_EQ(g.ConnectOutput(&output), S_OK);
        ASSERT_EQ(g.graph.Run(), S_OK);
        // Input 1 delivers everything first, so its frame is already there when input 0's arrives
        // and the one output must be the difference of the two.
        if (c.height1) {
            g.src[1]->AllowAll();
            ASSERT_TRUE(g.src[1]->WaitDone(5000));
        }
        g.src[0]->AllowAll();
        ASSERT_TRUE(g.sink->WaitSamples(1, 5000));
        ASSERT_EQ(g.graph.Stop(), S_OK);
        const std::vector<BYTE>& a = c0.frames[0].bytes;
        const std::vector<BYTE>& b = c1.frames[0].bytes;
        const std::vector<BYTE> got = g.sink->Samples().at(0).bytes;
        ASSERT_EQ(got.size(), a.size());
        // Both flags are relative to input 0. With heights 3, -3 and -3 both are true: row 0 of
        // input 0 is compared with stored row 2 of input 1, and the result is expected in row 2 of
        // the output.
        const bool flip = (c.height0 < 0) != (c.outputHeight < 0);
        const bool reverse = c.height1 && (c.height0 < 0) != (c.height1 < 0);
        // The layout of one plane: rowBytes is the part of a row that holds picture data, step the
        // distance from one row to the next. They differ only for padded rows, such as 15 and 16
        // bytes for RGB24 of width 5.
        struct Plane { size_t offset, rowBytes, step, rows; };
        std::vector<Plane> planes;
        const size_t w = size_t(c.width), h = size_t(std::labs(c.height0));
        std::uint32_t stride = 0;
        DibStride(c.width, c.bits, &stride);
        // Rounded up, so an odd size keeps its last chroma column and row. I420 at 7 x 5 has a
        // luma plane of 35 bytes and two chroma planes of 4 x 3 at offsets 35 and 47; NV12 has one
        // plane of 8 x 3 at 35 instead, with both chroma values interleaved.
        const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        if (IsEqualGUID(c.subtype, MEDIASUBTYPE_YV24))
            planes = {{0, w, w, h}, {w * h, w, w, h}, {2 * w * h, w, w, h}};
        else if (IsEqualGUID(c.subtype, MEDIASUBTYPE_NV12))
            planes = {{0, w, w, h}, {w * h, 2 * cw, 2 * cw, ch}};
        else if (c.bits == 12)
            planes = {{0, w, w, h}, {w * h, cw, cw, ch}, {w * h + cw * ch, cw, cw, ch}};
        else
            planes = {{0, w * c.bits / 8, stride, h}};
        // Each plane is turned over within itself. Reversing the whole buffer instead would put
        // chroma rows where luma belongs, so the row index is mirrored against the plane's own row
        // count.
        for (const Plane& p : planes) {
            for (size_t r = 0; r < p.rows; ++r) {
                const std::vector<BYTE> rowA(a.begin() + long(p.offset + r * p.step), a.begin() + long(p.offset + r * p.step + p.rowBytes));
                // rb picks the row of input 1 that shows the same picture line as row r of input
                // 0; out is where that line must land in the output.
                const size_t rb = reverse ? p.rows - 1 - r : r;
                const std::vector<BYTE> rowB(b.begin() + long(p.offset + rb * p.step), b.begin() + long(p.offset + rb * p.step + p.rowBytes));
                const size_t out = p.offset + (flip ? p.rows - 1 - r : r) * p.step;
                const std::vector<BYTE> want = c.height1 ? Difference(rowA, rowB) : rowA;
                EXPECT_EQ(std::vector<BYTE>(got.begin() + long(out), got.begin() + long(out + p.rowBytes)), want)
                    << "row " << r << " of plane at " << p.offset;
                // Checked for formats of a single plane with both inputs connected; a
                // passed-through picture is compared in its pixels only. For RGB24 of width 5 this
                // is the one byte at index 15 of each row.
                if (planes.size() == 1 && c.height1) {
                    for (size_t i = p.rowBytes; i < p.step; ++i)
                        EXPECT_EQ(got[out + i], 0) << "padding of row " << r;
                }
            }
        }
    }
}

// Pictures of 8 megapixels and more are compared in bands on several threads: every output byte
// is the one-thread kernel's, with the output flipped, input 1's rows reversed, an odd 4:2:0
// height, in a lead mode and in mixed mode (two threads comparing at once).
TEST_F(DuoscopeTypes, BigPicturesComparedInBandsAsOnOneThread)
{
    // Both cases lie just above the limit of 8 megapixels: 3840 x 2161 is 8298240 pixels and 3840
    // x 2160 is 8294400. The odd height also gives 1081 chroma rows, so bands cannot split the
    // picture evenly.
    struct BigCase {
        const char* name;
        GUID subtype;
        CompareFamily family;
        WORD bits;
        LONG height0, height1, outputHeight;
        int sync;
    } const cases[] = {
        {"I420 3840 x 2161, output flipped", nz::subtype::I420, CompareFamily::Planar420, 12, 2161, 2161, -2161, 0},
        {"YUY2 3840 x 2160, input 1 top-down, mixed", MEDIASUBTYPE_YUY2, CompareFamily::Packed422, 16, 2160, -2160, 2160, -1},
    };
    for (const BigCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LONG width = 3840;
        const Clip c0 = MakeClip(c.subtype, width, c.height0, c.bits, 3, 40, 10);
        const Clip c1 = MakeClip(c.subtype, width, c.height1, c.bits, 3, 40, 77);
        const CMediaType output = VideoType(c.subtype, width, c.outputHeight, c.bits);
        DuoGraph g;
        g.sink->Accept(c.subtype, width, c.outputHeight);
        ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
        ASSERT_EQ(g.AddSource(0, c0, 2, false), S_OK);
        ASSERT_EQ(g.AddSource(1, c1, 2, false), S_OK);
        ASSERT_EQ(g.ConnectOutput(&output), S_OK);
        g.SetSync(c.sync);
        ASSERT_EQ(g.graph.Run(), S_OK);
        // The pairs each output shows: frame k with k in mode 0; in mixed mode the frames let go
        // one by one after both first frames.
        std::vector<std::pair<size_t, size_t>> pairs;
        if (c.sync == 0) {
            g.src[1]->AllowAll();
            g.src[0]->AllowAll();
            pairs = {{0, 0}, {1, 1}, {2, 2}};
        } else {
            // The two first frames together make one output. Then one frame is let go at a time
            // and its output awaited, which fixes the order: input 1 gives 0 with 1, input 0 gives
            // 1 with 1 and then 2 with 1.
            g.src[0]->Allow(1);
            g.src[1]->Allow(1);
            size_t outputs = 1;
            ASSERT_TRUE(g.sink->WaitSamples(outputs, 5000));
            for (int input : {1, 0, 0}) {
                g.src[input]->Allow(1);
                ASSERT_TRUE(g.sink->WaitSamples(++outputs, 5000));
            }
            // Input 1's last frame lets its stream end, without which the graph would not
            // complete. It may add an output that pairs does not list, hence the check for at
            // least as many outputs further down.
            g.src[1]->Allow(1);
            pairs = {{0, 0}, {0, 1}, {1, 1}, {2, 1}};
        }
        EXPECT_EQ(g.graph.WaitForCompletion(10000), S_OK);
        ASSERT_EQ(g.graph.Stop(), S_OK);
        // The reference is the same kernel called directly on this thread for the whole picture,
        // so any difference comes from splitting into bands or from the filter's own geometry.
        std::unique_ptr<PicCompareBase> kernel(CreatePicCompare(c.family));
        kernel->width = width;
        kernel->height = std::labs(c.height0);
        std::uint32_t stride = 0;
        DibStride(width, c.bits, &stride);
        // The planar family is given no stride, while the packed one gets the DIB stride of its
        // rows.
        kernel->stride = c.family == CompareFamily::Planar420 ? 0 : std::int32_t(stride);
        // The same rule as in the row order test: input 1 is reversed if its sign differs from
        // input 0's, and the output is flipped if its sign does.
        kernel->reverseSecond = (c.height0 < 0) != (c.height1 < 0);
        const bool flip = (c.height0 < 0) != (c.outputHeight < 0);
        const auto out = g.sink->Samples();
        ASSERT_GE(out.size(), pairs.size());
        for (size_t k = 0; k < pairs.size(); ++k) {
            // Starts as zeros, so a byte the kernel does not write is expected to be zero in the
            // filter's output too.
            std::vector<BYTE> want(out[k].bytes.size(), 0);
            kernel->Compare(c0.frames[pairs[k].first].bytes.data(), c1.frames[pairs[k].second].bytes.data(),
                            want.data(), flip);
            EXPECT_TRUE(out[k].bytes == want) << "output " << k;
        }
    }
}

struct AttachedCase {
    const char* name;
    GUID subtype;
    WORD bits;
    CMediaType attached;
    bool taken;
    // The stride of the attached type, rounded up to 4 bytes: 16 pixels of RGB32 give 64, 9 pixels
    // of RGB24 give 27 and so 28. It is 0 where the type is refused, as no output is examined
    // then.
    LONG rowBytes; // of the output rows once taken
    bool flipped;
};

// A type that downstream attaches to an output buffer (a renderer changing row order or stride)
// is checked; taken over, it holds for that frame and every later one (rows written at the new
// stride, padding zero); refused, the frame fails and the stream ends.
TEST_F(DuoscopeTypes, TypeAttachedToAnOutputBufferIsCheckedAndKept)
{
    // Only the stride and the row order may change. Narrower rows cannot hold the 8 pixels, and
    // the wider I420 is refused although wider packed formats are taken.
    const AttachedCase cases[] = {
        {"rows turned top-down", MEDIASUBTYPE_RGB32, 32, VideoType(MEDIASUBTYPE_RGB32, 8, -4, 32), true, 32, true},
        {"rows widened to 16 pixels", MEDIASUBTYPE_RGB32, 32, VideoType(MEDIASUBTYPE_RGB32, 16, 4, 32), true, 64, false},
        {"RGB24 widened and top-down", MEDIASUBTYPE_RGB24, 24, VideoType(MEDIASUBTYPE_RGB24, 9, -4, 24), true, 28, true},
        {"YUY2 widened", MEDIASUBTYPE_YUY2, 16, VideoType(MEDIASUBTYPE_YUY2, 12, 4, 16), true, 24, false},
        {"rows narrowed", MEDIASUBTYPE_RGB32, 32, VideoType(MEDIASUBTYPE_RGB32, 6, 4, 32), false, 0, false},
        {"I420 widened", nz::subtype::I420, 12, VideoType(nz::subtype::I420, 16, 4, 12), false, 0, false},
        {"another byte order", MEDIASUBTYPE_YUY2, 16, VideoType(MEDIASUBTYPE_UYVY, 8, 4, 16), false, 0, false},
        {"another bit count", MEDIASUBTYPE_RGB32, 32, VideoType(MEDIASUBTYPE_RGB32, 8, 4, 24), false, 0, false},
    };
    for (const AttachedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Clip c0 = MakeClip(c.subtype, 8, 4, c.bits, 2, 40, 10);
        const Clip c1 = MakeClip(c.subtype, 8, 4, c.bits, 2, 40, 77);
        DuoGraph g;
        // Set before the graph is built, so the type comes with the buffer of the very first
        // output.
        g.sink->AttachTypeToNextBuffer(c.attached, 4096);
        g.Build(c0, c1, 0);
        ASSERT_TRUE(g.RunSecondThenFirst());
        ASSERT_EQ(g.graph.Stop(), S_OK);
        const auto out = g.sink->Samples();
        if (!c.taken) {
            // One result for two frames: the first Receive on the leading input fails with this
            // code and the second frame is never sent. The sink must have received nothing.
            EXPECT_EQ(g.src[0]->Results(), std::vector<HRESULT>{VFW_E_TYPE_NOT_ACCEPTED});
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 2u);
        std::uint32_t stride = 0;
        DibStride(8, c.bits, &stride);
        // Bytes of picture data in a row of 8 pixels: 32 for RGB32, 24 for RGB24 and 16 for YUY2.
        // No padding is needed at this width, so the compared clips have the same number as their
        // stride.
        const size_t pixels = 8 * c.bits / 8;
        for (size_t k = 0; k < 2; ++k) {
            const std::vector<BYTE> diff = Difference(c0.frames[k].bytes, c1.frames[k].bytes);
            // The size is checked for both frames although the type was attached once, which shows
            // that the second still uses the new stride.
            ASSERT_EQ(out[k].bytes.size(), size_t(c.rowBytes) * 4) << "frame " << k;
            for (size_t r = 0; r < 4; ++r) {
                // For RGB24 widened and top-down, row 0 of the difference is expected at 3 x 28 =
                // 84: 24 bytes of pixels up to 107, then 4 bytes of zero padding.
                const size_t at = (c.flipped ? 3 - r : r) * size_t(c.rowBytes);
                EXPECT_TRUE(std::equal(diff.begin() + long(r * stride), diff.begin() + long(r * stride + pixels),
                                       out[k].bytes.begin() + long(at)))
                    << "frame " << k << " row " << r;
                EXPECT_TRUE(std::all_of(out[k].bytes.begin() + long(at + pixels), out[k].bytes.begin() + long(at) + c.rowBytes,
                                        [](BYTE b) { return b == 0; }))
                    << "padding of frame " << k << " row " << r;
            }
        }
    }
}

// Mixed mode, frame by frame, with outputs compared under the receive lock (input 1's frames copied:
// its upstream has one buffer) and outside it (both frames held by reference): the first output
// takes a wider stride from its buffer, a later one top-down rows, which hold for it and the next.
TEST_F(DuoscopeTypes, TypeAttachedInMixedModeHoldsFromItsFrameOn)
{
    for (long buffers1 : {1L, 8L}) {
        SCOPED_TRACE(buffers1 == 1 ? "compared under the lock" : "compared outside the lock");
        const Clip c0 = MakeClip(MEDIASUBTYPE_RGB32, 8, 4, 32, 2, 40, 10);
        const Clip c1 = MakeClip(MEDIASUBTYPE_RGB32, 8, 4, 32, 2, 40, 77);
        DuoGraph g;
        g.sink->AttachTypeToNextBuffer(VideoType(MEDIASUBTYPE_RGB32, 16, 4, 32), 4096);
        g.Build(c0, c1, -1, 8, buffers1, false);
        ASSERT_EQ(g.graph.Run(), S_OK);
        int delivered[2] = {0, 0};
        // Lets one frame go and waits until its Receive has returned, so the two inputs never race
        // and each output has a known pair. The counter is raised before the wait, as
        // WaitDelivered takes the total so far. An ASSERT in a lambda leaves only the lambda, not
        // the test.
        const auto step = [&](int index) {
            g.src[index]->Allow(1);
            ASSERT_TRUE(g.src[index]->WaitDelivered(++delivered[index], 5000));
        };
        step(1);
        step(0); // 0[0] - 1[0]
        // The first output must be in the sink before another type is attached, or that type could
        // end up on the first output instead of the second.
        ASSERT_TRUE(g.sink->WaitSamples(1, 5000));
        g.sink->AttachTypeAgain(VideoType(MEDIASUBTYPE_RGB32, 16, -4, 32));
        step(1); // 0[0] - 1[1]
        step(0); // 0[1] - 1[1]
        ASSERT_TRUE(g.sink->WaitSamples(3, 5000));
        ASSERT_EQ(g.graph.Stop(), S_OK);
        const auto out = g.sink->Samples();
        ASSERT_EQ(out.size(), 3u);
        // The references point into c0 and c1, which outlive the table. The flags follow the
        // attached types: the first output is upright, the second takes the top-down type, and the
        // third keeps it without being given one.
        const struct {
            const std::vector<BYTE>& first;
            const std::vector<BYTE>& second;
            bool flipped;
        } expected[] = {{c0.frames[0].bytes, c1.frames[0].bytes, false},
                        {c0.frames[0].bytes, c1.frames[1].bytes, true},
                        {c0.frames[1].bytes, c1.frames[1].bytes, true}};
        for (size_t k = 0; k < 3; ++k) {
            const std::vector<BYTE> diff = Difference(expected[k].first, expected[k].second);
            // 16 pixels of RGB32 make rows of 64 bytes in all three outputs. The picture fills the
            // first 32 and the rest must be zero; top-down, row 0 is found at 3 x 64 = 192.
            ASSERT_EQ(out[k].bytes.size(), 64u * 4) << "output " << k;
            for (size_t r = 0; r < 4; ++r) {
                const size_t at = (expected[k].flipped ? 3 - r : r) * 64;
                EXPECT_TRUE(std::equal(diff.begin() + long(r * 32), diff.begin() + long(r * 32 + 32),
                                       out[k].bytes.begin() + long(at)))
                    << "output " << k << " row " << r;
                EXPECT_TRUE(std::all_of(out[k].bytes.begin() + long(at + 32), out[k].bytes.begin() + long(at + 64),
                                        [](BYTE b) { return b == 0; }))
                    << "padding of output " << k << " row " << r;
            }
        }
    }
}

// One filter reconnected with a new family each time (both inputs gone in between) compares with
// that family's kernel and geometry.
TEST_F(DuoscopeTypes, KernelFollowsTheFamilyOfEachNewConnection)
{
    struct Step {
        GUID subtype;
        WORD bits;
        LONG width, height;
    };
    // Neighbouring steps differ in family, bit count and size, so a kernel, a stride or a buffer
    // kept from the step before would give wrong bytes or a wrong length.
    const Step steps[] = {{nz::subtype::I420, 12, 8, 4}, {MEDIASUBTYPE_YUY2, 16, 6, 2}, {MEDIASUBTYPE_RGB24, 24, 5, 3}};
    // One graph for all steps, unlike the other tests: reusing the same filter is what is being
    // tested.
    DuoGraph g;
    ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.bits);
        const Clip c0 = MakeClip(step.subtype, step.width, step.height, step.bits, 1, 40, 10);
        const Clip c1 = MakeClip(step.subtype, step.width, step.height, step.bits, 1, 40, 77);
        ASSERT_EQ(g.AddSource(0, c0), S_OK);
        ASSERT_EQ(g.AddSource(1, c1), S_OK);
        ASSERT_EQ(g.ConnectOutput(), S_OK);
        // The sink stays the same as well, so its record is emptied to let the count of 1 below
        // stand for this step alone.
        g.sink->ClearRecord();
        ASSERT_EQ(g.graph.Run(), S_OK);
        g.src[1]->AllowAll();
        ASSERT_TRUE(g.src[1]->WaitDone(5000));
        g.src[0]->AllowAll();
        EXPECT_EQ(g.graph.WaitForCompletion(5000), S_OK);
        ASSERT_EQ(g.graph.Stop(), S_OK);
        ASSERT_EQ(g.sink->SampleCount(), 1u);
        std::vector<BYTE> expected = Difference(c0.frames[0].bytes, c1.frames[0].bytes);
        if (step.bits == 12) // the planar kernel covers the three planes, not the DIB padding
            expected.resize(size_t(step.width * step.height * 3 / 2));
        else
            ZeroRowPadding(&expected, step.width, step.bits);
        std::vector<BYTE> got = g.sink->Samples()[0].bytes;
        // Cut to the length that is compared, so trailing bytes beyond the three planes do not
        // count. For I420 at 8 x 4 both figures are 48 and nothing is cut.
        got.resize(expected.size());
        EXPECT_EQ(got, expected);
        // The graph's Disconnect breaks one side of a connection, so it is called for both pins.
        // Output and inputs must all be free before the next step: an input still connected would
        // hold the other to its old subtype and size, and the new sources would be refused.
        ASSERT_EQ(g.graph.graph->Disconnect(g.sink->Pin()), S_OK);
        ASSERT_EQ(g.graph.graph->Disconnect(g.DuoPin(L"Output 0")), S_OK);
        g.RemoveSource(0);
        g.RemoveSource(1);
    }
}

#if !defined(_WIN64)
// A frame buffer that cannot be had fails the connection (2 GB less a little does not fit a 32-bit
// process next to everything else).
TEST_F(DuoscopeTypes, FrameBufferThatCannotBeAllocatedFailsTheConnection)
{
    DuoGraph g;
    ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
    // 16384 x 4 x 32767 is 2147418112 bytes, 65536 less than 2 GB. The size still fits 31 bits, so
    // the type passes the size rule and the failure has to come from the allocation.
    const CMediaType huge = VideoType(MEDIASUBTYPE_RGB32, 16384, 32767, 32);
    // No frame is made here, since OneFrame would have to allocate the same amount in the test
    // itself.
    const Clip clip{huge, {}};
    EXPECT_EQ(g.AddSource(0, clip), E_OUTOFMEMORY);
    // The failure must also leave the pin unconnected, not half connected without a buffer.
    IPin* peer = nullptr;
    EXPECT_EQ(g.DuoPin(L"Input 0")->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}
#endif

} // namespace
} // namespace duotest
