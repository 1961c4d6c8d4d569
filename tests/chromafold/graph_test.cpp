// Chromafold in real graphs: frames from AVI files through Wine's File Source and AVI splitter,
// and from our own source for what the splitter cannot deliver, into a recording sink whose type
// forces the output; every frame is compared byte for byte with the converter kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "chromafold_test_util.h"

#include <dvdmedia.h>
#include <dxva.h>

#include "framework/media_subtypes.h"
#include "frame_source.h"
#include "graph_util.h"
#include "avi/avi_writer.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/recording_sink.h"

using namespace cftest;

namespace {

// Drives one filter instance through many small filter graphs and rebuilds each expected output
// from the same input pictures with ExpectedYuv, so a comparison needs no stored reference files.
// SourceGraph and ClipGraph do the wiring: the first pushes frames held in memory, the second
// plays an AVI written to the temporary directory. Tests connect the input before the output,
// because the filter's output types follow from its input type, then run the graph and read the
// samples back from the sink. Settings such as "colour" and "invert" live in the filter and
// outlast a graph, and the filter has to leave one graph before the next one takes it.
constexpr REFERENCE_TIME kFrameTime = 400000;

// The process id keeps two test processes running at once from sharing a file: process 1234 asking
// for clip.avi gets chromafold_1234_clip.avi. Within one process the same name gives the same
// path, so a file must be finished with before its name is used again.
std::wstring TempFile(const wchar_t* name)
{
    wchar_t dir[MAX_PATH] = {};
    // GetTempPathW ends the path with a backslash, so the file name is appended without a
    // separator.
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + L"chromafold_" + std::to_wstring(GetCurrentProcessId()) + L"_" + name;
}

// Googletest builds a new fixture for each test, so each test starts with a new filter at its
// default settings. Within a test the same filter passes from graph to graph and keeps the
// settings made so far.
class GraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test thread joins the multithreaded apartment, so interface pointers can be used
        // from it and from the streaming threads without marshalling. A failed assertion here
        // makes googletest skip the test body.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        m_Filter = NewChromafold();
        ASSERT_NE(m_Filter, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs even after a fatal failure in SetUp, so the pointer can still be null.
        // Graphs that are locals of the test body are gone by now. The filter must be released
        // before COM is shut down below.
        if (m_Filter)
            m_Filter->NonDelegatingRelease();
        CoUninitialize();
    }
    // Chromafold implements several COM interfaces, among them IPropertyBag, which tests reach by
    // a similar cast. The cast chooses the interface that the graph and FindPin take. No reference
    // is added, so the pointer is good only as long as the fixture holds the filter.
    IBaseFilter* Filter() const { return static_cast<IBaseFilter*>(m_Filter); }

    // The fixture's own reference, taken in SetUp and given back in TearDown. Graphs that add the
    // filter hold references of their own.
    Chromafold* m_Filter = nullptr;
};

// Compares a complete run: one output per input picture, in order, each a timed sync point. A run
// in which frames are dropped or the time restarts needs its own checks. The height keeps its
// sign, since a negative one tells ExpectedYuv that the source rows are stored top-down.
void ExpectFrames(const std::vector<Received>& got, const std::vector<std::vector<BYTE>>& frames,
                  const GUID& in, const GUID& out, LONG width, LONG height, bool upsideDown = false)
{
    // Guards the indexing below. Being an ASSERT in a helper, it leaves only this function, and
    // the calling test goes on.
    ASSERT_EQ(got.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        const std::vector<BYTE> expected = ExpectedYuv(in, out, width, height, frames[k], upsideDown);
        // FirstDifference gives -1 when the two buffers agree, and that is what each comparison in
        // these tests looks for.
        EXPECT_EQ(FirstDifference(expected, got[k].data.data(), got[k].data.size()), -1) << "frame " << k;
        EXPECT_TRUE(got[k].sync) << "frame " << k;
        EXPECT_TRUE(got[k].timed) << "frame " << k;
        // Times are in units of 100 ns, so 400000 is 40 ms. Frame 2 must run from 800000 to
        // 1200000, with its start equal to the stop of frame 1.
        EXPECT_EQ(got[k].start, REFERENCE_TIME(k) * kFrameTime) << "frame " << k;
        EXPECT_EQ(got[k].stop, REFERENCE_TIME(k + 1) * kFrameTime) << "frame " << k;
    }
}

// One row of the AVI test's table. The bit count selects the input subtype, 24 for RGB24 and
// otherwise RGB32. The output is a pointer to a GUID with static lifetime, so the row owns
// nothing.
struct AviCase {
    const char* what;
    WORD bitCount;
    LONG width, height;
    const GUID* output;
};

// Bottom-up AVIs as Wine's splitter delivers them: RGB24 and RGB32, and RGB24 rows with padding.
TEST_F(GraphTest, AviFramesConvertByteForByte)
{
    // DIB rows are padded to a multiple of 4 bytes. At 64 pixels an RGB24 row is 192 bytes and
    // needs no padding, while at 642 pixels it is 1926 bytes and is stored as 1928. A converter
    // that stepped by width x 3 would drift by 2 bytes a row there. RGB32 rows never need padding.
    const AviCase cases[] = {
        {"RGB24 to YUY2", 24, 64, 48, &MEDIASUBTYPE_YUY2},
        {"RGB24 to I420", 24, 64, 48, &MEDIASUBTYPE_I420},
        {"RGB32 to YV12", 32, 64, 48, &MEDIASUBTYPE_YV12},
        {"RGB32 to YUYV", 32, 64, 48, &nz::subtype::YUYV},
        {"RGB24 642 wide to YUY2", 24, 642, 6, &MEDIASUBTYPE_YUY2},
        {"RGB24 642 wide to IYUV", 24, 642, 6, &MEDIASUBTYPE_IYUV},
        {"RGB24 to NV12", 24, 64, 48, &MEDIASUBTYPE_NV12},
        {"RGB32 642 wide to NV12", 32, 642, 6, &MEDIASUBTYPE_NV12},
    };
    for (const AviCase& c : cases) {
        SCOPED_TRACE(c.what);
        const GUID& in = c.bitCount == 24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32;
        std::vector<std::vector<BYTE>> frames;
        // Each picture is made with a different last argument, so that a repeated or swapped frame
        // shows up as a byte difference and not only in the time stamps.
        for (unsigned k = 0; k < 3; ++k)
            frames.push_back(RandomFrame(in, c.width, c.height, k + 1));
        nz::avi::AviVideoFormat format;
        format.width = c.width;
        format.height = c.height;
        format.bitCount = c.bitCount;
        format.frameDuration = kFrameTime;
        // All cases share this one path. Each writes the file, plays it and deletes it before the
        // next begins.
        const std::wstring path = TempFile(L"clip.avi");
        ASSERT_EQ(nz::avi::WriteUncompressedAvi(path.c_str(), format, frames), S_OK);
        {
            // The inner scope ends the graph, its file source and the pin references before
            // DeleteFileW runs, because Windows does not delete a file while a reader that does
            // not share deletion has it open.
            Graph graph;
            ASSERT_TRUE(graph.get());
            Com<IPin> splitterOut;
            ASSERT_EQ(AddAviSource(graph.get(), path.c_str(), &splitterOut), S_OK);
            ASSERT_EQ(graph->AddFilter(Filter(), L"Chromafold"), S_OK);
            Com<IPin> filterIn(FindPin(Filter(), PINDIR_INPUT));
            ASSERT_EQ(graph->ConnectDirect(splitterOut.get(), filterIn.get(), nullptr), S_OK);
            // Declared after the graph whose pointer it receives, so it is destroyed before that
            // graph.
            RecordingSink sink(graph.get());
            Com<IPin> filterOut(FindPin(Filter(), PINDIR_OUTPUT));
            // The sink states the wanted type, so the subtype under test is connected and not
            // simply the first one the filter would propose.
            ASSERT_EQ(sink.Connect(filterOut.get(), VideoType(*c.output, c.width, c.height)), S_OK);
            EXPECT_EQ(graph.RunToCompletion(), EC_COMPLETE);
            ExpectFrames(sink.Samples(), frames, in, *c.output, c.width, c.height);
            // A filter can belong to one graph at a time. Removing it here disconnects its pins
            // and leaves it free for the next case.
            graph->RemoveFilter(Filter());
        }
        DeleteFileW(path.c_str());
    }
}

// Our source into Chromafold into the recording sink, the output type forced by the sink.
struct SourceGraph {
    // Only builds the objects and adds the two filters. Connecting is left to ConnectInput and
    // ConnectOutput, so that a test can check the result of each step or expect a refusal. With an
    // empty frame list the graph serves for tests of connection and type negotiation alone.
    SourceGraph(Chromafold* filter, const CMediaType& input, std::vector<SourceFrame> frames, bool loop = false)
        : m_Filter(static_cast<IBaseFilter*>(filter)), m_Sink(m_Graph.get())
    {
        m_Source = FrameSource::Create(input, std::move(frames), kFrameTime, loop);
        m_Graph->AddFilter(m_Source->Filter(), L"Source");
        m_Graph->AddFilter(m_Filter, L"Chromafold");
    }
    // The shared filter leaves the graph first, which frees it for the next SourceGraph. The
    // source is taken out before its creation reference is dropped, so it stays valid through both
    // calls. The sink and then the graph follow as members, in reverse order of declaration.
    ~SourceGraph()
    {
        m_Graph->RemoveFilter(m_Filter);
        m_Graph->RemoveFilter(m_Source->Filter());
        m_Source->NonDelegatingRelease();
    }
    HRESULT ConnectInput() { return m_Graph.Connect(m_Source->Filter(), m_Filter); }
    // Call this after ConnectInput, since the output types depend on the input. A refused type
    // leaves the output unconnected, so a test may call it again with another type.
    HRESULT ConnectOutput(const CMediaType& output)
    {
        Com<IPin> out(FindPin(m_Filter, PINDIR_OUTPUT));
        return m_Sink.Connect(out.get(), output);
    }

    // The order of these members matters: the sink is constructed from the graph's pointer, so the
    // graph must come first. It is then also destroyed last.
    Graph m_Graph;
    // Borrowed from the fixture, which keeps the filter alive for longer than this object.
    IBaseFilter* m_Filter;
    // Holds the one reference that FrameSource::Create hands to its caller, released in the
    // destructor.
    FrameSource* m_Source = nullptr;
    RecordingSink m_Sink;
};

// Wraps each picture with the defaults of SourceFrame: whole length, sync point, no type change.
// Tests then alter single entries of the result to make a short, non-sync or type-changing sample.
std::vector<SourceFrame> Frames(const std::vector<std::vector<BYTE>>& pictures)
{
    std::vector<SourceFrame> frames;
    for (const auto& p : pictures)
        frames.push_back(SourceFrame{p});
    return frames;
}

// Each picture gets a number of its own, 100, 101 and so on, so frames within a run differ.
// Callers pass the signed height from the type, negative for top-down pictures.
std::vector<std::vector<BYTE>> RandomFrames(const GUID& subtype, LONG width, LONG height, unsigned count)
{
    std::vector<std::vector<BYTE>> frames;
    for (unsigned k = 0; k < count; ++k)
        frames.push_back(RandomFrame(subtype, width, height, 100 + k));
    return frames;
}

// RGB565 travels as BI_BITFIELDS with its three masks after the header.
CMediaType Rgb565Type(LONG width, LONG height)
{
    // The last argument asks for a format block 12 bytes longer than the structure, which is room
    // for three DWORD masks. BITMAPINFOHEADER is the last member of VIDEOINFOHEADER, so the masks
    // start right at sizeof(VIDEOINFOHEADER).
    CMediaType mt = VideoType(MEDIASUBTYPE_RGB565, width, height, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) + 12);
    DWORD* masks = reinterpret_cast<DWORD*>(mt.Format() + sizeof(VIDEOINFOHEADER));
    // Red takes bits 11 to 15, green bits 5 to 10 and blue bits 0 to 4.
    masks[0] = 0xF800;
    masks[1] = 0x07E0;
    masks[2] = 0x001F;
    return mt;
}

// The input type carries everything about the source picture, including its row order in the sign
// of biHeight. The test needs no separate size fields.
struct SourceCase {
    const char* what;
    CMediaType input;
    const GUID* output;
};

// What Wine's splitter cannot deliver: 16-bit RGB, and top-down pictures (also with padded rows).
TEST_F(GraphTest, OwnSourceFramesConvertByteForByte)
{
    // A 66-pixel RGB24 row is 198 bytes, stored as 200, so the top-down RGB24 cases combine
    // padding with the reversed row order. The case with height 7 goes to YUY2 because a packed
    // layout has chroma in every row. The 4:2:0 layouts share chroma between two rows and need an
    // even height.
    const SourceCase cases[] = {
        {"RGB555 to YUY2", VideoType(MEDIASUBTYPE_RGB555, 64, 48), &MEDIASUBTYPE_YUY2},
        {"RGB555 to I420", VideoType(MEDIASUBTYPE_RGB555, 64, 48, FORMAT_VideoInfo2), &MEDIASUBTYPE_I420},
        {"ARGB1555 to IYUV", VideoType(MEDIASUBTYPE_ARGB1555, 64, 48), &MEDIASUBTYPE_IYUV},
        {"RGB565 bitfields to YUY2", Rgb565Type(64, 48), &MEDIASUBTYPE_YUY2},
        {"RGB565 bitfields to I420", Rgb565Type(64, 48), &MEDIASUBTYPE_I420},
        {"top-down RGB32 to YUY2", VideoType(MEDIASUBTYPE_RGB32, 64, -48), &MEDIASUBTYPE_YUY2},
        {"top-down ARGB32 to YV12", VideoType(MEDIASUBTYPE_ARGB32, 64, -48, FORMAT_VideoInfo2), &MEDIASUBTYPE_YV12},
        {"top-down RGB24 to Planar420", VideoType(MEDIASUBTYPE_RGB24, 66, -8), &MEDIASUBTYPE_Planar420},
        {"top-down RGB24 to YUYV", VideoType(MEDIASUBTYPE_RGB24, 66, -8), &nz::subtype::YUYV},
        {"odd height RGB24 to YUY2", VideoType(MEDIASUBTYPE_RGB24, 66, 7), &MEDIASUBTYPE_YUY2},
        {"RGB555 to NV12", VideoType(MEDIASUBTYPE_RGB555, 64, 48), &MEDIASUBTYPE_NV12},
        {"RGB565 bitfields to NV12", Rgb565Type(64, 48), &MEDIASUBTYPE_NV12},
        {"top-down RGB32 to NV12", VideoType(MEDIASUBTYPE_RGB32, 64, -48), &MEDIASUBTYPE_NV12},
        {"top-down RGB24 to NV12", VideoType(MEDIASUBTYPE_RGB24, 66, -8, FORMAT_VideoInfo2), &MEDIASUBTYPE_NV12},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Points into the format block of c.input, so it is good only while that type is alive and
        // unchanged.
        const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(c.input);
        const auto pictures = RandomFrames(c.input.subtype, bih->biWidth, bih->biHeight, 3);
        SourceGraph g(m_Filter, c.input, Frames(pictures));
        ASSERT_EQ(g.ConnectInput(), S_OK);
        // The output type has a positive height even when the source is top-down. The sign stays
        // in the call to ExpectFrames, which has to know in which order the source rows lie.
        ASSERT_EQ(g.ConnectOutput(VideoType(*c.output, bih->biWidth, std::labs(bih->biHeight))), S_OK);
        EXPECT_EQ(g.m_Graph.RunToCompletion(), EC_COMPLETE);
        ExpectFrames(g.m_Sink.Samples(), pictures, c.input.subtype, *c.output, bih->biWidth, bih->biHeight);
    }
}

// The colour bits each "colour" gives a VIDEOINFOHEADER2, built with the toolchain's layout of
// DXVA_ExtendedFormat.
DWORD ExpectedColourFlags(int colour)
{
    // Setting 0 claims nothing, so the whole field is zero, without even the flag that says colour
    // information is present.
    if (colour == 0)
        return 0;
    // The four other settings are two independent choices: 1 is BT.601 limited, 2 is BT.709
    // limited, 3 is BT.601 full and 4 is BT.709 full. Setting 3 therefore gives nominal range 0 to
    // 255 with the BT.601 matrix.
    const bool bt709 = colour == 2 || colour == 4, full = colour >= 3;
    DXVA_ExtendedFormat f = {};
    // SampleFormat covers the low 8 bits of the structure, which is where dwControlFlags keeps its
    // AMCONTROL flags. The colour fields lie in the bits above them.
    f.SampleFormat = AMCONTROL_USED | AMCONTROL_COLORINFO_PRESENT;
    f.NominalRange = full ? DXVA_NominalRange_0_255 : DXVA_NominalRange_16_235;
    f.VideoTransferMatrix = bt709 ? DXVA_VideoTransferMatrix_BT709 : DXVA_VideoTransferMatrix_BT601;
    f.VideoPrimaries = bt709 ? DXVA_VideoPrimaries_BT709 : DXVA_VideoPrimaries_SMPTE170M;
    f.VideoTransferFunction = DXVA_VideoTransFunc_22_709;
    DWORD flags = 0;
    // Copying the bytes turns the bit fields into the DWORD a VIDEOINFOHEADER2 carries, without
    // reading the structure through a pointer of another type.
    std::memcpy(&flags, &f, sizeof(flags));
    return flags;
}

// A VIDEOINFOHEADER2 input stating a picture aspect ratio and interlace flags.
CMediaType Info2Type(const GUID& subtype, LONG width, LONG height, DWORD aspectX, DWORD aspectY, DWORD interlace)
{
    CMediaType mt = VideoType(subtype, width, height, FORMAT_VideoInfo2);
    auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(mt.Format());
    vih2->AvgTimePerFrame = kFrameTime;
    // The rectangle uses the absolute height. Only biHeight carries the row order, so for -576 the
    // rectangle is still 576 high.
    vih2->rcSource = {0, 0, width, std::labs(height)};
    vih2->dwPictAspectRatioX = aspectX;
    vih2->dwPictAspectRatioY = aspectY;
    vih2->dwInterlaceFlags = interlace;
    return mt;
}

// AMINTERLACE_1FieldPerSample is left out on purpose of the value: these flags describe samples
// that hold both fields, which is the case where 4:2:0 chroma has to be taken field by field.
constexpr DWORD kInterlaced = AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First | AMINTERLACE_DisplayModeBobOrWeave;

// Each subtype as a VIDEOINFOHEADER2 (the input's interlace flags and aspect ratio, else the
// picture's own; no colour claimed by "colour" 0), then as a VIDEOINFOHEADER, both of exactly the
// structure's size (an RGB565 input's masks are not carried into a YUV type).
TEST_F(GraphTest, ProposesEachSubtypeAsVideoInfoHeader2ThenVideoInfoHeader)
{
    // The aspect and interlace values are what the proposals must state. The second input is a
    // VIDEOINFOHEADER, which has no such fields, so 64 x 48 is expected to come out reduced to 4:3
    // and progressive.
    const struct Case {
        const char* what;
        CMediaType input;
        DWORD aspectX, aspectY, interlace;
    } cases[] = {
        {"VIDEOINFOHEADER2 RGB32 top-down", Info2Type(MEDIASUBTYPE_RGB32, 720, -576, 16, 9, kInterlaced), 16, 9,
         kInterlaced},
        {"VIDEOINFOHEADER RGB565 with masks", Rgb565Type(64, 48), 4, 3, 0},
    };
    // In the order the filter must offer them. The YUYV subtype carries the FOURCC of YUY2 in
    // biCompression, so those two rows differ in the subtype GUID alone.
    struct Proposal {
        const GUID* subtype;
        DWORD compression;
        WORD bitCount;
    } const proposals[] = {
        {&MEDIASUBTYPE_I420, nz::Fourcc("I420"), 12}, {&nz::subtype::YUYV, nz::Fourcc("YUY2"), 16},
        {&MEDIASUBTYPE_YUY2, nz::Fourcc("YUY2"), 16}, {&MEDIASUBTYPE_NV12, nz::Fourcc("NV12"), 12},
        {&MEDIASUBTYPE_YV12, nz::Fourcc("YV12"), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMediaType input = c.input;
        // VIDEOINFOHEADER and VIDEOINFOHEADER2 begin with the same members up to AvgTimePerFrame,
        // so this cast reaches the frame time in either block. The reads through "prefix" below
        // rely on the same layout.
        reinterpret_cast<VIDEOINFOHEADER*>(input.Format())->AvgTimePerFrame = kFrameTime;
        const BITMAPINFOHEADER in = *GetBitmapInfoHeader(input);
        const LONG w = in.biWidth, h = std::labs(in.biHeight);
        SourceGraph g(m_Filter, input, {});
        ASSERT_EQ(g.ConnectInput(), S_OK);
        // Five subtypes in two forms make ten indexes. Index 5, for instance, is proposals[2] in
        // its odd form: YUY2 as a VIDEOINFOHEADER.
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            const Proposal& p = proposals[i / 2];
            const bool info2 = i % 2 == 0;
            CMediaType mt;
            ASSERT_EQ(m_Filter->GetMediaType(i, &mt), S_OK);
            EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Video));
            EXPECT_TRUE(IsEqualGUID(mt.subtype, *p.subtype));
            ASSERT_TRUE(IsEqualGUID(mt.formattype, info2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo));
            ASSERT_EQ(mt.cbFormat, info2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER));
            const auto* prefix = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
            const BITMAPINFOHEADER& bih = *GetBitmapInfoHeader(mt);
            // For 720 x 576 this is 622080 bytes at 12 bits per pixel and 829440 at 16. The YUV
            // rows carry no padding.
            const DWORD size = DWORD(w * h * p.bitCount / 8);
            EXPECT_EQ(bih.biSize, sizeof(BITMAPINFOHEADER));
            EXPECT_EQ(bih.biWidth, w);
            EXPECT_EQ(bih.biHeight, h);
            EXPECT_EQ(bih.biCompression, p.compression);
            EXPECT_EQ(bih.biBitCount, p.bitCount);
            EXPECT_EQ(bih.biSizeImage, size);
            EXPECT_EQ(prefix->AvgTimePerFrame, kFrameTime);
            EXPECT_EQ(prefix->rcSource.right, reinterpret_cast<const VIDEOINFOHEADER*>(input.Format())->rcSource.right);
            EXPECT_TRUE(mt.bFixedSizeSamples);
            EXPECT_EQ(mt.lSampleSize, size);
            if (info2) {
                const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
                EXPECT_EQ(vih2->dwPictAspectRatioX, c.aspectX);
                EXPECT_EQ(vih2->dwPictAspectRatioY, c.aspectY);
                EXPECT_EQ(vih2->dwInterlaceFlags, c.interlace);
                EXPECT_EQ(vih2->dwControlFlags, 0u);
            }
            // Every proposal is one the filter accepts.
            EXPECT_EQ(m_Filter->CheckTransform(&input, &mt), S_OK);
        }
        CMediaType mt;
        // Index 10 is the first one past the end, and the filter must answer it with the success
        // code that means no more items, not with an error.
        EXPECT_EQ(m_Filter->GetMediaType(10, &mt), VFW_S_NO_MORE_ITEMS);
    }
}

// Every proposal is a type the filter accepts (an odd height gets the packed ones only), and an
// enumerator taken earlier learns of each change of the input and of "colour".
TEST_F(GraphTest, ProposalsFollowTheInputAndTheColourAndAreAllAccepted)
{
    // The pin and the enumerator are taken before any graph exists and kept for the whole test.
    // The filter's pin therefore has to outlive each SourceGraph below, with the enumerator
    // following its changes of version.
    Com<IPin> out(FindPin(Filter(), PINDIR_OUTPUT));
    Com<IEnumMediaTypes> early;
    ASSERT_EQ(out->EnumMediaTypes(&early), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    EXPECT_EQ(early->Next(1, &mt, &fetched), S_FALSE) << "nothing before the input connects";
    // The full round for a change of types: the old enumerator must first refuse, Reset brings it
    // up to date, and then it delivers again. It reads only the first proposal, which is a
    // VIDEOINFOHEADER2 for either height, and only that structure has dwControlFlags.
    const auto expectOutOfSyncThenFirst = [&](DWORD colourFlags) {
        EXPECT_EQ(early->Next(1, &mt, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
        ASSERT_EQ(early->Reset(), S_OK);
        ASSERT_EQ(early->Next(1, &mt, &fetched), S_OK);
        EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->dwControlFlags, colourFlags);
        // Next allocates the type it returns, so the structure and its format block both have to
        // be freed here.
        DeleteMediaType(mt);
    };

    // The subtypes expected for each height, once each and in order. Height 5 leaves only the
    // packed ones.
    struct Case {
        LONG height;
        std::vector<const GUID*> subtypes;
    } const cases[] = {
        {6, {&MEDIASUBTYPE_I420, &nz::subtype::YUYV, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_NV12, &MEDIASUBTYPE_YV12}},
        {5, {&nz::subtype::YUYV, &MEDIASUBTYPE_YUY2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB24, 16, c.height), {});
        ASSERT_EQ(g.ConnectInput(), S_OK);
        EXPECT_EQ(early->Next(1, &mt, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
        ASSERT_EQ(early->Reset(), S_OK);
        std::vector<const GUID*> subtypes;
        for (int i = 0; early->Next(1, &mt, &fetched) == S_OK; ++i) {
            // Maps the proposed GUID to the address of the known constant, so that plain pointer
            // comparison works below. An unknown subtype stays null and makes the comparison with
            // the expected list fail.
            const GUID* known = nullptr;
            for (const GUID* g : {&MEDIASUBTYPE_I420, &nz::subtype::YUYV, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_NV12,
                                  &MEDIASUBTYPE_YV12})
                if (IsEqualGUID(mt->subtype, *g))
                    known = g;
            // Even positions open a new subtype as VIDEOINFOHEADER2 and odd ones repeat it as
            // VIDEOINFOHEADER. Position 0 fills the list, so back() has an element to return at
            // position 1.
            if (i % 2 == 0)
                subtypes.push_back(known);
            else
                EXPECT_EQ(known, subtypes.back()) << "the same subtype in the other form";
            EXPECT_TRUE(IsEqualGUID(mt->formattype, i % 2 == 0 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo));
            EXPECT_EQ(out->QueryAccept(mt), S_OK);
            const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(*mt);
            // At height 6 an I420 proposal must state 16 x 6 x 12 / 8 = 144 bytes. At height 5 a
            // YUY2 one must state 160.
            EXPECT_EQ(bih->biSizeImage, DWORD(16 * c.height * bih->biBitCount / 8));
            DeleteMediaType(mt);
        }
        EXPECT_EQ(subtypes, c.subtypes);

        // A new "colour", through the settings or the property bag; the same value again (or a
        // refused one) changes nothing.
        ASSERT_EQ(m_Filter->SetParameter("colour", "4"), S_OK);
        expectOutOfSyncThenFirst(ExpectedColourFlags(4));
        VARIANT v;
        v.vt = VT_INT;
        v.intVal = 1;
        ASSERT_EQ(static_cast<IPropertyBag*>(m_Filter)->Write(L"colour", &v), S_OK);
        expectOutOfSyncThenFirst(ExpectedColourFlags(1));
        ASSERT_EQ(m_Filter->SetParameter("colour", "1"), S_OK);
        EXPECT_EQ(m_Filter->SetParameter("colour", "9"), E_FAIL);
        ASSERT_EQ(early->Reset(), S_OK);
        ASSERT_EQ(early->Skip(1), S_OK);
        // Besides being one more change to notice, this puts the setting back to 0, so the next
        // height starts from the same state.
        ASSERT_EQ(m_Filter->SetParameter("colour", "0"), S_OK);
        expectOutOfSyncThenFirst(0);
    }
    // The last SourceGraph was destroyed at the end of the loop body. Its destructor took the
    // filter out of the graph, and losing the input connection counts as a change of types too.
    EXPECT_EQ(early->Next(1, &mt, &fetched), VFW_E_ENUM_OUT_OF_SYNC) << "after the input disconnected";
}

// A 16:9 interlaced VIDEOINFOHEADER2 upstream into a sink that accepts only VIDEOINFOHEADER2, and
// into one that accepts only VIDEOINFOHEADER: both connect (to I420, the first subtype) and
// stream, and the VIDEOINFOHEADER2 connection states the aspect, the interlace flags and exactly
// the colour of each "colour".
TEST_F(GraphTest, ConnectsToASinkOfEitherFormatTypeKeepingAspectInterlaceAndColour)
{
    const LONG w = 64, h = 48;
    const CMediaType input = Info2Type(MEDIASUBTYPE_RGB24, w, h, 16, 9, kInterlaced);
    const auto pictures = RandomFrames(MEDIASUBTYPE_RGB24, w, h, 2);
    for (const GUID* format : {&FORMAT_VideoInfo2, &FORMAT_VideoInfo}) {
        const bool info2 = format == &FORMAT_VideoInfo2;
        for (int colour = 0; colour <= 4; ++colour) {
            SCOPED_TRACE(std::string(info2 ? "VIDEOINFOHEADER2" : "VIDEOINFOHEADER") + " sink, colour " +
                         std::to_string(colour));
            // Set before the pins connect, because the colour flags are part of the type the two
            // pins agree on.
            ASSERT_EQ(m_Filter->SetParameter("colour", std::to_string(colour).c_str()), S_OK);
            Graph graph;
            // Create returns a reference that belongs to this test. It is given back at the end of
            // the round, after the graph has let go of the source.
            FrameSource* source = FrameSource::Create(input, Frames(pictures), kFrameTime);
            nz::test::SinkConfig config;
            config.acceptFormat = *format;
            // Attach takes over the reference that Create returns, so the sink ends with the smart
            // pointer and needs no release by hand.
            auto sink = nz::test::ComPtr<nz::test::TestRecordingSink>::Attach(nz::test::TestRecordingSink::Create(config));
            ASSERT_EQ(graph->AddFilter(source->Filter(), L"Source"), S_OK);
            ASSERT_EQ(graph->AddFilter(Filter(), L"Chromafold"), S_OK);
            ASSERT_EQ(graph->AddFilter(sink.Get(), L"Sink"), S_OK);
            Com<IPin> sourceOut(FindPin(source->Filter(), PINDIR_OUTPUT));
            Com<IPin> in(FindPin(Filter(), PINDIR_INPUT)), out(FindPin(Filter(), PINDIR_OUTPUT));
            ASSERT_EQ(graph->ConnectDirect(sourceOut.get(), in.get(), nullptr), S_OK);
            // No type is passed, so the two pins have to find one from the filter's proposals. The
            // sink refuses the other format type, and the first proposal left is I420 in the form
            // it accepts.
            ASSERT_EQ(graph->ConnectDirect(out.get(), sink->Pin(), nullptr), S_OK);

            AM_MEDIA_TYPE mt = {};
            ASSERT_EQ(sink->Pin()->ConnectionMediaType(&mt), S_OK);
            EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_I420));
            EXPECT_TRUE(IsEqualGUID(mt.formattype, *format));
            if (info2) {
                EXPECT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER2));
                const auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
                EXPECT_EQ(vih2->dwPictAspectRatioX, 16u);
                EXPECT_EQ(vih2->dwPictAspectRatioY, 9u);
                EXPECT_EQ(vih2->dwInterlaceFlags, kInterlaced);
                EXPECT_EQ(vih2->dwControlFlags, ExpectedColourFlags(colour));
            } else {
                EXPECT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
            }
            // ConnectionMediaType fills a structure on the stack with an allocated format block.
            // FreeMediaType frees what the structure holds, whereas DeleteMediaType would also
            // free the structure itself.
            FreeMediaType(mt);

            EXPECT_EQ(graph.RunToCompletion(), EC_COMPLETE);
            const auto samples = sink->Samples();
            ASSERT_EQ(samples.size(), pictures.size());
            // The last argument of ExpectedYuv is true because the input holds both fields and the
            // output is I420, so the chroma must come from rows of one field. The colour number is
            // converted straight to the enumeration.
            for (size_t k = 0; k < samples.size(); ++k)
                EXPECT_EQ(FirstDifference(ExpectedYuv(MEDIASUBTYPE_RGB24, MEDIASUBTYPE_I420, w, h, pictures[k], false,
                                                      nz::rgbyuv::Colour(colour), true),
                                          samples[k].bytes.data(), samples[k].bytes.size()),
                          -1)
                    << "frame " << k;
            graph->RemoveFilter(sink.Get());
            graph->RemoveFilter(Filter());
            graph->RemoveFilter(source->Filter());
            source->NonDelegatingRelease();
        }
    }
    ASSERT_EQ(m_Filter->SetParameter("colour", "0"), S_OK);
}

// Both fields of an interlaced picture in each sample: 4:2:0 chroma comes from rows of one field,
// whatever the row order; one field per sample, or a progressive picture in either block, converts
// exactly as before, and packed output is the same either way.
TEST_F(GraphTest, InterlacedPicturesGet420ChromaFromEachFieldsRows)
{
    // A width of 18 makes RGB24 rows of 54 bytes, padded to 56. The height of 12 gives 6 rows to a
    // field, which can be paired.
    const LONG w = 18, h = 12;
    // "fieldRows" is the expected result and not a setting: it is true only where both fields
    // share a sample and the output is 4:2:0. "invert" is written to the filter before the run.
    const struct Case {
        const char* what;
        CMediaType input;
        const GUID* output;
        bool fieldRows;
        bool invert;
    } cases[] = {
        {"both fields, RGB24 to I420", Info2Type(MEDIASUBTYPE_RGB24, w, h, 0, 0, kInterlaced), &MEDIASUBTYPE_I420, true, true},
        {"both fields, RGB24 to NV12", Info2Type(MEDIASUBTYPE_RGB24, w, h, 0, 0, kInterlaced), &MEDIASUBTYPE_NV12, true, true},
        {"both fields, RGB24 to YV12", Info2Type(MEDIASUBTYPE_RGB24, w, h, 0, 0, kInterlaced), &MEDIASUBTYPE_YV12, true, true},
        {"both fields, top-down RGB32 to I420", Info2Type(MEDIASUBTYPE_RGB32, w, -h, 0, 0, AMINTERLACE_IsInterlaced),
         &MEDIASUBTYPE_I420, true, true},
        {"both fields, RGB565 to NV12, invert off", Info2Type(MEDIASUBTYPE_RGB565, w, h, 0, 0, kInterlaced),
         &MEDIASUBTYPE_NV12, true, false},
        {"both fields, RGB24 to YUY2", Info2Type(MEDIASUBTYPE_RGB24, w, h, 0, 0, kInterlaced), &MEDIASUBTYPE_YUY2, false, true},
        {"one field per sample", Info2Type(MEDIASUBTYPE_RGB24, w, h, 0, 0, AMINTERLACE_IsInterlaced | AMINTERLACE_1FieldPerSample),
         &MEDIASUBTYPE_I420, false, true},
        {"progressive VIDEOINFOHEADER2", Info2Type(MEDIASUBTYPE_RGB24, w, h, 0, 0, 0), &MEDIASUBTYPE_NV12, false, true},
        {"VIDEOINFOHEADER", VideoType(MEDIASUBTYPE_RGB24, w, h), &MEDIASUBTYPE_YV12, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written for each case, since the filter would otherwise keep the value of the case
        // before it.
        ASSERT_EQ(m_Filter->SetParameter("invert", c.invert ? "true" : "false"), S_OK);
        const LONG height = GetBitmapInfoHeader(c.input)->biHeight;
        const auto pictures = RandomFrames(c.input.subtype, w, height, 2);
        SourceGraph g(m_Filter, c.input, Frames(pictures));
        ASSERT_EQ(g.ConnectInput(), S_OK);
        ASSERT_EQ(g.ConnectOutput(VideoType(*c.output, w, h)), S_OK);
        EXPECT_EQ(g.m_Graph.RunToCompletion(), EC_COMPLETE);
        const auto got = g.m_Sink.Samples();
        ASSERT_EQ(got.size(), pictures.size());
        for (size_t k = 0; k < got.size(); ++k) {
            // With "invert" on, the picture comes out upright. The argument here is "upside down",
            // which is why the flag is negated.
            const auto expected = ExpectedYuv(c.input.subtype, *c.output, w, height, pictures[k], !c.invert,
                                              nz::rgbyuv::Colour::Default, c.fieldRows);
            EXPECT_EQ(FirstDifference(expected, got[k].data.data(), got[k].data.size()), -1) << "frame " << k;
            // Makes sure the comparison above means something. If the picture gave the same bytes
            // with ordinary row pairs, a filter that ignored the fields would pass as well.
            if (c.fieldRows) {
                EXPECT_NE(expected, ExpectedYuv(c.input.subtype, *c.output, w, height, pictures[k], !c.invert))
                    << "frame " << k << " would show no difference";
            }
        }
    }
    ASSERT_EQ(m_Filter->SetParameter("invert", "true"), S_OK);
}

// Rows of one field pair up only in a height that is a multiple of 4: other heights of an
// interlaced picture get no 4:2:0 proposal and refuse a 4:2:0 output.
TEST_F(GraphTest, InterlacedPicturesOfHeightsNotAMultipleOf4GetNo420)
{
    // Height 6 is even and would do for a progressive 4:2:0 picture. Interlaced, it has 3 rows to
    // a field, and the third has no partner.
    SourceGraph g(m_Filter, Info2Type(MEDIASUBTYPE_RGB24, 16, 6, 0, 0, kInterlaced), {});
    ASSERT_EQ(g.ConnectInput(), S_OK);
    std::vector<GUID> subtypes;
    CMediaType mt;
    // Ends at the first result other than S_OK, which includes the success code
    // VFW_S_NO_MORE_ITEMS. A loop on SUCCEEDED would not stop there.
    for (int i = 0; m_Filter->GetMediaType(i, &mt) == S_OK; ++i)
        subtypes.push_back(mt.subtype);
    // Two packed subtypes, each in two forms.
    EXPECT_EQ(subtypes.size(), 4u);
    for (const GUID& subtype : subtypes)
        EXPECT_TRUE(IsEqualGUID(subtype, nz::subtype::YUYV) || IsEqualGUID(subtype, MEDIASUBTYPE_YUY2));
    for (const GUID* output : {&MEDIASUBTYPE_I420, &MEDIASUBTYPE_NV12, &MEDIASUBTYPE_YV12})
        EXPECT_EQ(g.ConnectOutput(VideoType(*output, 16, 6)), VFW_E_TYPE_NOT_ACCEPTED);
    // The three refusals must leave the output free to connect, with the same input still in
    // place.
    EXPECT_EQ(g.ConnectOutput(VideoType(MEDIASUBTYPE_YUY2, 16, 6)), S_OK);
}

// The input connects anew while the output stays connected to a sink: the output keeps its
// connection and its YUY2 type, and the frames convert.
TEST_F(GraphTest, InputReconnectionKeepsTheOutputAndItsType)
{
    const LONG w = 16, h = 6;
    const CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, w, h);
    const auto pictures = RandomFrames(MEDIASUBTYPE_RGB24, w, h, 2);
    // The second sink would take another type as well, so with it the output keeps YUY2 only if
    // the filter holds on to the connection it has.
    for (bool onlyYuy2 : {true, false}) {
        SCOPED_TRACE(onlyYuy2 ? "a sink that accepts only YUY2" : "a sink that accepts any type");
        Graph graph;
        FrameSource* source = FrameSource::Create(VideoType(MEDIASUBTYPE_RGB24, w, h), Frames(pictures), kFrameTime);
        nz::test::SinkConfig config;
        config.forceType = onlyYuy2;
        config.forcedType = yuy2;
        auto sink = nz::test::ComPtr<nz::test::TestRecordingSink>::Attach(nz::test::TestRecordingSink::Create(config));
        ASSERT_EQ(graph->AddFilter(source->Filter(), L"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(Filter(), L"Chromafold"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.Get(), L"Sink"), S_OK);
        Com<IPin> sourceOut(FindPin(source->Filter(), PINDIR_OUTPUT));
        Com<IPin> in(FindPin(Filter(), PINDIR_INPUT)), out(FindPin(Filter(), PINDIR_OUTPUT));
        ASSERT_EQ(graph->ConnectDirect(sourceOut.get(), in.get(), nullptr), S_OK);
        // The type is passed explicitly. At this height I420 would be the first proposal, and the
        // sink that accepts any type would end up with that.
        ASSERT_EQ(graph->ConnectDirect(out.get(), sink->Pin(), &yuy2), S_OK);

        // Disconnect acts on the one pin it is given, so both ends of the link need a call before
        // they can be connected again.
        ASSERT_EQ(graph->Disconnect(sourceOut.get()), S_OK);
        ASSERT_EQ(graph->Disconnect(in.get()), S_OK);
        ASSERT_EQ(graph->ConnectDirect(sourceOut.get(), in.get(), nullptr), S_OK);
        Com<IPin> peer;
        EXPECT_EQ(out->ConnectedTo(&peer), S_OK);
        AM_MEDIA_TYPE mt = {};
        ASSERT_EQ(out->ConnectionMediaType(&mt), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_YUY2));
        FreeMediaType(mt);
        // The count is 1 from the first connection. A filter that reconnected its output to renew
        // the type would raise it to 2, even if the final type were the same.
        EXPECT_EQ(sink->Pin()->completeConnectCalls, 1) << "the output was not connected again";

        EXPECT_EQ(graph.RunToCompletion(), EC_COMPLETE);
        const auto samples = sink->Samples();
        ASSERT_EQ(samples.size(), pictures.size());
        for (size_t k = 0; k < samples.size(); ++k)
            EXPECT_EQ(FirstDifference(ExpectedYuv(MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YUY2, w, h, pictures[k]),
                                      samples[k].bytes.data(), samples[k].bytes.size()),
                      -1)
                << "frame " << k;
        graph->RemoveFilter(sink.Get());
        graph->RemoveFilter(Filter());
        graph->RemoveFilter(source->Filter());
        source->NonDelegatingRelease();
    }
}

// Each block has a graph of its own, so a refusal in one cannot affect the next. An odd width
// fails at the input, because every output layout shares chroma between two neighbouring pixels.
// An odd height passes the input, since packed layouts can carry it, and fails only when a planar
// output is asked for.
TEST_F(GraphTest, RefusesSizesAtConnection)
{
    {
        SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB24, 63, 48), {});
        EXPECT_TRUE(FAILED(g.ConnectInput())) << "odd width";
    }
    {
        SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB24, 720, 576), {});
        ASSERT_EQ(g.ConnectInput(), S_OK);
        EXPECT_TRUE(FAILED(g.ConnectOutput(VideoType(MEDIASUBTYPE_YUY2, 720, 480)))) << "other height";
    }
    {
        SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB24, 64, 47), {});
        ASSERT_EQ(g.ConnectInput(), S_OK);
        EXPECT_TRUE(FAILED(g.ConnectOutput(VideoType(MEDIASUBTYPE_I420, 64, 47)))) << "odd planar height";
    }
}

// An allocator that grants at most a fixed buffer size.
class StingyAllocator : public IMemAllocator {
public:
    // Lives on the test's stack, so the reference counts are fixed numbers and nothing deletes the
    // object. SetProperties is the one method with real behaviour: it stores the request and
    // reports a buffer cut to the grant. The others give fixed answers.
    explicit StingyAllocator(long grant) : m_Grant(grant) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        // Hands out the pointer without counting, which fits the constant results of AddRef and
        // Release.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMemAllocator)) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override
    {
        // Kept as received, before the size is cut, so that the test can see what the filter asked
        // for.
        m_Requested = *request;
        *actual = *request;
        // A request for 1036800 bytes with a grant of 1000000 reports 1000000 and still returns
        // S_OK. The caller notices the shortage only by comparing the reported size.
        actual->cbBuffer = std::min(request->cbBuffer, m_Grant);
        return S_OK;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return S_OK; }
    STDMETHODIMP Decommit() override { return S_OK; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_FAIL; }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return S_OK; }

    long m_Grant;
    ALLOCATOR_PROPERTIES m_Requested = {};
};

// Connects a real input and output first, because the buffer size follows from the connected
// output type, then calls DecideBufferSize directly with allocators of known limits. One YUY2
// frame of 720 x 720 is 1036800 bytes.
TEST_F(GraphTest, DecideBufferSizeFailsWhenTheAllocatorGrantsLessThanAFrame)
{
    SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB24, 720, 720), {});
    ASSERT_EQ(g.ConnectInput(), S_OK);
    ASSERT_EQ(g.ConnectOutput(VideoType(MEDIASUBTYPE_YUY2, 720, 720)), S_OK);

    StingyAllocator stingy(1000000);
    ALLOCATOR_PROPERTIES request = {};
    EXPECT_EQ(m_Filter->DecideBufferSize(&stingy, &request), E_FAIL);
    // The request starts as all zeros, so the values checked here are what the filter filled in:
    // one whole frame, at least one buffer and an alignment of 1.
    EXPECT_EQ(stingy.m_Requested.cbBuffer, 1036800);
    EXPECT_EQ(stingy.m_Requested.cBuffers, 1);
    EXPECT_EQ(stingy.m_Requested.cbAlign, 1);

    // Grants exactly one frame, the smallest size that must be accepted.
    StingyAllocator enough(1036800);
    request = {};
    // Values that the other side has already asked for must survive: three buffers are not lowered
    // to one, and the prefix passes through.
    request.cBuffers = 3;
    request.cbPrefix = 16;
    EXPECT_EQ(m_Filter->DecideBufferSize(&enough, &request), S_OK);
    EXPECT_EQ(enough.m_Requested.cBuffers, 3);
    EXPECT_EQ(enough.m_Requested.cbPrefix, 16);
}

// Left half pure blue, right half pure red: U 239 on the left, V 255 on the right.
TEST_F(GraphTest, Yv12PutsVBeforeUAndI420TheOtherWayRound)
{
    const LONG w = 8, h = 4;
    // The vector starts zeroed and the loop sets only blue and red, so green stays 0. All rows are
    // alike, which makes the result independent of the row order.
    std::vector<BYTE> picture(DibRowBytes(MEDIASUBTYPE_RGB24, w) * h);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            BYTE* px = &picture[y * DibRowBytes(MEDIASUBTYPE_RGB24, w) + x * 3];
            px[0] = x < w / 2 ? 255 : 0; // B
            px[2] = x < w / 2 ? 0 : 255; // R
        }
    for (const GUID* output : {&MEDIASUBTYPE_YV12, &MEDIASUBTYPE_I420}) {
        const bool yv12 = output == &MEDIASUBTYPE_YV12;
        SCOPED_TRACE(yv12 ? "YV12" : "I420");
        SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB24, w, h), Frames({picture}));
        ASSERT_EQ(g.ConnectInput(), S_OK);
        ASSERT_EQ(g.ConnectOutput(VideoType(*output, w, h)), S_OK);
        EXPECT_EQ(g.m_Graph.RunToCompletion(), EC_COMPLETE);
        const auto got = g.m_Sink.Samples();
        ASSERT_EQ(got.size(), 1u);
        // 48 bytes: 32 of luma and two chroma planes of 8. The first chroma plane starts at offset
        // 32 and the second at 40.
        ASSERT_EQ(got[0].data.size(), size_t(w * h * 3 / 2));
        const BYTE* first = &got[0].data[w * h];               // V for YV12, U for I420
        const BYTE* second = &got[0].data[w * h + w * h / 4];  // U for YV12, V for I420
        const BYTE* u = yv12 ? second : first;
        const BYTE* v = yv12 ? first : second;
        // A chroma row has 4 samples. The checks read the first one for U and the last one for V,
        // well away from the border between the two colours in the middle.
        for (LONG row = 0; row < h / 2; ++row) {
            EXPECT_EQ(u[row * w / 2], 239);
            EXPECT_EQ(v[row * w / 2 + w / 2 - 1], 255);
        }
    }
}

// A sample shorter than one source frame is dropped without error; the stream goes on.
TEST_F(GraphTest, ShortSampleIsDroppedAndTheStreamGoesOn)
{
    const LONG w = 66, h = 8; // padded RGB24 rows: the frame is stride x height
    const auto pictures = RandomFrames(MEDIASUBTYPE_RGB24, w, h, 3);
    std::vector<SourceFrame> frames = Frames(pictures);
    // A row of 198 bytes is stored as 200, so the frame is 1600 bytes and this sample claims 1599.
    // One missing byte must be enough to drop it, although the buffer behind it is full.
    frames[1].length = long(pictures[1].size()) - 1;
    SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB24, w, h), frames);
    ASSERT_EQ(g.ConnectInput(), S_OK);
    ASSERT_EQ(g.ConnectOutput(VideoType(MEDIASUBTYPE_YUY2, w, h)), S_OK);
    EXPECT_EQ(g.m_Graph.RunToCompletion(), EC_COMPLETE);
    const auto got = g.m_Sink.Samples();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(FirstDifference(ExpectedYuv(MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YUY2, w, h, pictures[0]),
                              got[0].data.data(), got[0].data.size()),
              -1);
    EXPECT_EQ(FirstDifference(ExpectedYuv(MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YUY2, w, h, pictures[2]),
                              got[1].data.data(), got[1].data.size()),
              -1);
    // The second output comes from the third input and keeps that input's time, 800000. The gap
    // left by the dropped frame is not closed.
    EXPECT_EQ(got[1].start, 2 * kFrameTime);
}

// A source sample that is not a sync point still comes out as one, with its times and media times.
TEST_F(GraphTest, EveryDeliveredSampleIsASyncPointWithItsInputsTimes)
{
    const auto pictures = RandomFrames(MEDIASUBTYPE_RGB32, 16, 4, 2);
    std::vector<SourceFrame> frames = Frames(pictures);
    frames[1].sync = false;
    SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB32, 16, 4), frames);
    ASSERT_EQ(g.ConnectInput(), S_OK);
    ASSERT_EQ(g.ConnectOutput(VideoType(MEDIASUBTYPE_YUY2, 16, 4)), S_OK);
    EXPECT_EQ(g.m_Graph.RunToCompletion(), EC_COMPLETE);
    const auto got = g.m_Sink.Samples();
    // Requires a sync point for each frame, including the one that was sent without the flag.
    ExpectFrames(got, pictures, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_YUY2, 16, 4);
    for (size_t k = 0; k < got.size(); ++k) {
        // Media times count frames here: sample k must carry k to k + 1, as distinct from the
        // stream times checked above.
        EXPECT_TRUE(got[k].mediaTimed) << k;
        EXPECT_EQ(got[k].mediaStart, LONGLONG(k)) << k;
        EXPECT_EQ(got[k].mediaStop, LONGLONG(k + 1)) << k;
    }
}

// "colour" applies from the next frame, through SetParameter and the property bag alike, in every
// layout.
TEST_F(GraphTest, ColourChangesApplyFromTheNextFrame)
{
    using nz::rgbyuv::Colour;
    const LONG w = 18, h = 6;
    const auto pictures = RandomFrames(MEDIASUBTYPE_RGB24, w, h, 5);
    // The callback for frame k runs once that frame is already converted, so a change made in it
    // shows from frame k + 1. The change at 1 gives frames 2 and 3 the second colour, and the
    // change at 3 gives frame 4 the third.
    const Colour expected[] = {Colour::Default, Colour::Default, Colour::BT709Limited, Colour::BT709Limited,
                               Colour::BT601Full};
    for (const GUID* output : {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_I420, &MEDIASUBTYPE_NV12, &MEDIASUBTYPE_YV12}) {
        SCOPED_TRACE(output->Data1);
        // The run for the layout before this one left the setting at 3, so it has to go back to
        // the default before the next stream starts.
        ASSERT_EQ(m_Filter->SetParameter("colour", "0"), S_OK);
        SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB24, w, h), Frames(pictures));
        ASSERT_EQ(g.ConnectInput(), S_OK);
        ASSERT_EQ(g.ConnectOutput(VideoType(*output, w, h)), S_OK);
        // Called during delivery, while the graph is streaming. The property change is thus made
        // between two frames and not before or after the run.
        g.m_Sink.m_OnSample = [&](size_t k) {
            if (k == 1) {
                EXPECT_EQ(m_Filter->SetParameter("colour", "2"), S_OK);
                EXPECT_EQ(m_Filter->SetParameter("colour", "5"), E_FAIL); // refused, 2 stays
            } else if (k == 3) {
                VARIANT v;
                v.vt = VT_INT;
                v.intVal = 3;
                EXPECT_EQ(static_cast<IPropertyBag*>(m_Filter)->Write(L"colour", &v), S_OK);
            }
        };
        EXPECT_EQ(g.m_Graph.RunToCompletion(), EC_COMPLETE);
        g.m_Sink.m_OnSample = nullptr;
        const auto got = g.m_Sink.Samples();
        ASSERT_EQ(got.size(), pictures.size());
        for (size_t k = 0; k < got.size(); ++k) {
            const auto want = ExpectedYuv(MEDIASUBTYPE_RGB24, *output, w, h, pictures[k], false, expected[k]);
            EXPECT_EQ(FirstDifference(want, got[k].data.data(), got[k].data.size()), -1) << "frame " << k;
        }
        // The settings really changed the bytes.
        EXPECT_NE(FirstDifference(ExpectedYuv(MEDIASUBTYPE_RGB24, *output, w, h, pictures[4]), got[4].data.data(),
                                  got[4].data.size()),
                  -1);
    }
}

// "invert" through SetParameter applies from the next frame; through the property bag only once
// the pins reconnect.
TEST_F(GraphTest, InvertChangesApplyFromTheNextFrameOrTheNextConnection)
{
    const LONG w = 16, h = 6;
    const auto pictures = RandomFrames(MEDIASUBTYPE_RGB24, w, h, 4);
    // Frames from index "first" on are expected upside down. Passing 0 means all of them, and
    // passing the number of pictures means none.
    auto upsideDownFrom = [&](const std::vector<Received>& got, size_t first) {
        ASSERT_EQ(got.size(), pictures.size()) << "upside down from " << first;
        for (size_t k = 0; k < got.size(); ++k) {
            const auto expected = ExpectedYuv(MEDIASUBTYPE_RGB24, MEDIASUBTYPE_I420, w, h, pictures[k], k >= first);
            EXPECT_EQ(FirstDifference(expected, got[k].data.data(), got[k].data.size()), -1) << "frame " << k;
        }
    };
    {
        SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB24, w, h), Frames(pictures));
        ASSERT_EQ(g.ConnectInput(), S_OK);
        ASSERT_EQ(g.ConnectOutput(VideoType(MEDIASUBTYPE_I420, w, h)), S_OK);
        g.m_Sink.m_OnSample = [&](size_t k) {
            if (k == 1) {
                EXPECT_EQ(m_Filter->SetParameter("invert", "false"), S_OK);
            }
        };
        EXPECT_EQ(g.m_Graph.RunToCompletion(), EC_COMPLETE);
        SCOPED_TRACE("SetParameter");
        // Changed during frame 1, so frames 0 and 1 are upright and frames 2 and 3 are flipped.
        upsideDownFrom(g.m_Sink.Samples(), 2);
        g.m_Sink.m_OnSample = nullptr;
    }
    // Back to upright, so that the next block can tell whether the property bag alone flips
    // anything.
    ASSERT_EQ(m_Filter->SetParameter("invert", "true"), S_OK);
    {
        SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB24, w, h), Frames(pictures));
        ASSERT_EQ(g.ConnectInput(), S_OK);
        ASSERT_EQ(g.ConnectOutput(VideoType(MEDIASUBTYPE_I420, w, h)), S_OK);
        Com<IPropertyBag> bag;
        ASSERT_EQ(m_Filter->QueryInterface(IID_IPropertyBag, bag.out()), S_OK);
        g.m_Sink.m_OnSample = [&](size_t k) {
            if (k == 1) {
                VARIANT v;
                v.vt = VT_BOOL;
                v.boolVal = VARIANT_FALSE;
                EXPECT_EQ(bag->Write(L"orientation", &v), S_OK);
            }
        };
        EXPECT_EQ(g.m_Graph.RunToCompletion(), EC_COMPLETE);
        SCOPED_TRACE("property bag");
        // The picture count as the first index means no frame may be flipped, though the value was
        // written during frame 1.
        upsideDownFrom(g.m_Sink.Samples(), pictures.size());
        g.m_Sink.m_OnSample = nullptr;

    }
    {
        // Joining a new graph connects the pins anew.
        SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB24, w, h), Frames(pictures));
        // Nothing resets the orientation between the blocks: this one depends on the value written
        // through the property bag above, which takes effect with these connections.
        ASSERT_EQ(g.ConnectInput(), S_OK);
        ASSERT_EQ(g.ConnectOutput(VideoType(MEDIASUBTYPE_I420, w, h)), S_OK);
        EXPECT_EQ(g.m_Graph.RunToCompletion(), EC_COMPLETE);
        SCOPED_TRACE("reconnected");
        upsideDownFrom(g.m_Sink.Samples(), 0);
    }
}

// A type attached to a sample applies from that sample on: a change of row order flips the
// source rows read, and a change of RGB depth reads the new pixel layout.
TEST_F(GraphTest, TypeChangeInTheStreamAppliesFromItsSample)
{
    const LONG w = 16, h = 6;
    {
        SCOPED_TRACE("bottom-up to top-down");
        const auto pictures = RandomFrames(MEDIASUBTYPE_RGB32, w, h, 3);
        auto frames = Frames(pictures);
        frames[1].changeType = true;
        // Same size and depth, with only the sign of the height changed, so the sample is as long
        // as before and the row order is the one thing that differs.
        frames[1].type = VideoType(MEDIASUBTYPE_RGB32, w, -h);
        SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB32, w, h), std::move(frames));
        ASSERT_EQ(g.ConnectInput(), S_OK);
        ASSERT_EQ(g.ConnectOutput(VideoType(MEDIASUBTYPE_YUY2, w, h)), S_OK);
        EXPECT_EQ(g.m_Graph.RunToCompletion(), EC_COMPLETE);
        const auto got = g.m_Sink.Samples();
        ASSERT_EQ(got.size(), pictures.size());
        for (size_t k = 0; k < got.size(); ++k) {
            // Only frame 1 carries a type. Frame 2 has none and must still be read top-down,
            // because the change lasts until another one comes.
            const auto expected = ExpectedYuv(MEDIASUBTYPE_RGB32, MEDIASUBTYPE_YUY2, w, k == 0 ? h : -h, pictures[k]);
            EXPECT_EQ(FirstDifference(expected, got[k].data.data(), got[k].data.size()), -1) << "frame " << k;
        }
    }
    {
        SCOPED_TRACE("RGB32 to RGB24");
        auto first = RandomFrame(MEDIASUBTYPE_RGB32, w, h, 7);
        auto second = RandomFrame(MEDIASUBTYPE_RGB24, w, h, 8);
        // The RGB32 frame is 384 bytes and the RGB24 one 288. Measured against the old type, the
        // second would count as short and be dropped, so the new type has to be in force before
        // the length is checked.
        std::vector<SourceFrame> frames{SourceFrame{first}, SourceFrame{second}};
        frames[1].changeType = true;
        frames[1].type = VideoType(MEDIASUBTYPE_RGB24, w, h);
        SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB32, w, h), std::move(frames));
        ASSERT_EQ(g.ConnectInput(), S_OK);
        ASSERT_EQ(g.ConnectOutput(VideoType(MEDIASUBTYPE_I420, w, h)), S_OK);
        EXPECT_EQ(g.m_Graph.RunToCompletion(), EC_COMPLETE);
        const auto got = g.m_Sink.Samples();
        ASSERT_EQ(got.size(), 2u);
        const auto expected0 = ExpectedYuv(MEDIASUBTYPE_RGB32, MEDIASUBTYPE_I420, w, h, first);
        const auto expected1 = ExpectedYuv(MEDIASUBTYPE_RGB24, MEDIASUBTYPE_I420, w, h, second);
        EXPECT_EQ(FirstDifference(expected0, got[0].data.data(), got[0].data.size()), -1);
        EXPECT_EQ(FirstDifference(expected1, got[1].data.data(), got[1].data.size()), -1);
    }
}

// A bare sample over a buffer of the test's own, recording what the filter sets on it.
class BufferSample : public IMediaSample {
public:
    // Buffer size and valid length are given separately, so a test can offer a large buffer with
    // little data in it. Like the allocator above, the object lives on the stack with fixed
    // reference counts.
    BufferSample(long size, long length) : m_Buffer(size_t(size)), m_Length(length) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample) ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE** p) override
    {
        *p = m_Buffer.data();
        return S_OK;
    }
    STDMETHODIMP_(long) GetSize() override { return long(m_Buffer.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
    STDMETHODIMP IsSyncPoint() override { return m_Sync ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL sync) override
    {
        m_Sync = sync != FALSE;
        return S_OK;
    }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(long) GetActualDataLength() override { return m_Length; }
    STDMETHODIMP SetActualDataLength(long length) override
    {
        m_Length = length;
        return S_OK;
    }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override
    {
        *type = nullptr;
        return S_FALSE;
    }
    // Accepted and ignored, like the other setters without a field behind them. The filter sees a
    // plain sample without times, media times or an attached type.
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

    std::vector<BYTE> m_Buffer;
    long m_Length;
    // Starts false, so finding it true shows that the filter called SetSyncPoint.
    bool m_Sync = false;
};

// One frame of 16 x 4 RGB32 is 256 bytes in and 128 bytes of YUY2 out.
TEST_F(GraphTest, TransformChecksBothBuffersAgainstOneFrame)
{
    SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB32, 16, 4), {});
    ASSERT_EQ(g.ConnectInput(), S_OK);
    ASSERT_EQ(g.ConnectOutput(VideoType(MEDIASUBTYPE_YUY2, 16, 4)), S_OK);

    // The third sample has room for two frames but only 255 valid bytes. It must be treated like
    // the second, which shows that the data length counts and not the buffer size.
    BufferSample whole(256, 256), part(256, 255), bigPart(512, 255);
    // One byte less than the 128 a YUY2 frame needs. The call must fail and leave the sync flag
    // and the length as they were.
    BufferSample smallOut(127, 0);
    EXPECT_EQ(m_Filter->Transform(&whole, &smallOut), E_INVALIDARG);
    EXPECT_FALSE(smallOut.m_Sync);
    EXPECT_EQ(smallOut.m_Length, 0);

    for (BufferSample* in : {&part, &bigPart}) {
        BufferSample out(128, 0);
        EXPECT_EQ(m_Filter->Transform(in, &out), S_FALSE) << "short input is dropped";
    }

    // A buffer larger than needed is fine, but the length set on it must be the 128 bytes of the
    // frame and not the 200 of the buffer.
    BufferSample out(200, 0);
    EXPECT_EQ(m_Filter->Transform(&whole, &out), S_OK);
    EXPECT_TRUE(out.m_Sync);
    EXPECT_EQ(out.m_Length, 128);
}

// ---- seeking through the filter ----

// Ten RGB24 frames in an AVI file, played through Wine's File Source and AVI splitter into the
// filter; the test connects the output.
struct ClipGraph {
    static constexpr LONG kWidth = 32, kHeight = 16;
    static constexpr int kFrames = 10;

    // "ready" carries the first failure: each step runs only if those before it succeeded, so a
    // test needs a single check of it before using the graph. The pins are looked up in either
    // case.
    explicit ClipGraph(IBaseFilter* filter)
        : file{TempFile(L"seek.avi")}, pictures(RandomFrames(MEDIASUBTYPE_RGB24, kWidth, kHeight, kFrames)),
          filter(filter)
    {
        nz::avi::AviVideoFormat format;
        format.width = kWidth;
        format.height = kHeight;
        format.bitCount = 24;
        format.frameDuration = kFrameTime;
        ready = nz::avi::WriteUncompressedAvi(file.path.c_str(), format, pictures);
        if (SUCCEEDED(ready))
            ready = AddAviSource(graph.get(), file.path.c_str(), &splitterOut);
        if (SUCCEEDED(ready))
            ready = graph->AddFilter(filter, L"Chromafold");
        Com<IPin> filterIn(FindPin(filter, PINDIR_INPUT));
        *&filterOut = FindPin(filter, PINDIR_OUTPUT);
        if (SUCCEEDED(ready))
            ready = graph->ConnectDirect(splitterOut.get(), filterIn.get(), nullptr);
    }
    // Runs before the members are destroyed, so the fixture's filter is out of the graph while the
    // graph still exists.
    ~ClipGraph() { graph->RemoveFilter(filter); }
    // The YUY2 frame the filter makes of picture k.
    std::vector<BYTE> Expected(size_t k) const
    {
        return ExpectedYuv(MEDIASUBTYPE_RGB24, MEDIASUBTYPE_YUY2, kWidth, kHeight, pictures[k]);
    }
    IMediaSeeking* GraphSeeking()
    {
        // Queried on first use and then kept. The result is null if the query fails, which is why
        // tests assert it before they seek.
        if (!graphSeeking)
            graph->QueryInterface(IID_IMediaSeeking, graphSeeking.out());
        return graphSeeking.get();
    }

    // Members are destroyed in reverse order, so being declared first makes this one go last,
    // after the graph and its file source.
    struct TempPath {
        std::wstring path;
        ~TempPath() { DeleteFileW(path.c_str()); }
    } file;  // deleted once the graph has let go of it
    std::vector<std::vector<BYTE>> pictures;
    IBaseFilter* filter;
    Graph graph;
    Com<IPin> splitterOut, filterOut;
    Com<IMediaSeeking> graphSeeking;
    HRESULT ready;
};

// Wine's graph asks its renderer, which asks our output pin, which asks the splitter.
TEST_F(GraphTest, GraphDurationAndStartPositionPassThroughTheFilter)
{
    ClipGraph g(Filter());
    ASSERT_EQ(g.ready, S_OK);
    // Declared after g, and therefore destroyed before the graph it was given.
    RecordingSink sink(g.graph.get());
    ASSERT_EQ(sink.Connect(g.filterOut.get(), VideoType(MEDIASUBTYPE_YUY2, g.kWidth, g.kHeight)), S_OK);

    Com<IMediaSeeking> splitterSeeking, pinSeeking;
    ASSERT_EQ(g.splitterOut->QueryInterface(IID_IMediaSeeking, splitterSeeking.out()), S_OK);
    ASSERT_EQ(g.filterOut->QueryInterface(IID_IMediaSeeking, pinSeeking.out()), S_OK);
    ASSERT_TRUE(g.GraphSeeking());
    LONGLONG splitterDuration = 0, pinDuration = 0, graphDuration = 0;
    ASSERT_EQ(splitterSeeking->GetDuration(&splitterDuration), S_OK);
    // Ten frames of 400000 make 4000000, or 0.4 seconds.
    EXPECT_EQ(splitterDuration, g.kFrames * kFrameTime);
    EXPECT_EQ(pinSeeking->GetDuration(&pinDuration), S_OK);
    EXPECT_EQ(pinDuration, splitterDuration);
    EXPECT_EQ(g.GraphSeeking()->GetDuration(&graphDuration), S_OK);
    EXPECT_EQ(graphDuration, splitterDuration);
    DWORD splitterCaps = 0, graphCaps = 0;
    ASSERT_EQ(splitterSeeking->GetCapabilities(&splitterCaps), S_OK);
    EXPECT_EQ(g.GraphSeeking()->GetCapabilities(&graphCaps), S_OK);
    EXPECT_EQ(graphCaps, splitterCaps);

    // 200 ms in: frames 5 onwards, each exactly once.
    LONGLONG start = 5 * kFrameTime;
    // Seeks while the graph is still stopped, and sets no stop position, so the clip plays from
    // the new start to its end.
    ASSERT_EQ(g.GraphSeeking()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_EQ(g.graph.RunToCompletion(), EC_COMPLETE);
    const auto got = sink.Samples();
    ASSERT_EQ(got.size(), size_t(g.kFrames - 5));
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(FirstDifference(g.Expected(5 + k), got[k].data.data(), got[k].data.size()), -1) << "output " << k;
        // The first output is picture 5 but its time is 0, because sample times count from the
        // start of the segment.
        EXPECT_EQ(got[k].start, REFERENCE_TIME(k) * kFrameTime) << "output " << k;  // from the new segment
    }
}

// A seek while frames stream: the flush reaches the sink, then a new segment at the position,
// then the frames from there on.
TEST_F(GraphTest, SeekWhileRunningFlushesAndRestartsAtThePosition)
{
    ClipGraph g(Filter());
    ASSERT_EQ(g.ready, S_OK);
    nz::test::SinkConfig config;
    config.seeking = true;
    auto sink = nz::test::ComPtr<nz::test::TestRecordingSink>::Attach(nz::test::TestRecordingSink::Create(config));
    ASSERT_EQ(g.graph->AddFilter(sink.Get(), L"Sink"), S_OK);
    // Passed to the connection so that the output is YUY2, the layout that Expected computes.
    const CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, g.kWidth, g.kHeight);
    ASSERT_EQ(g.graph->ConnectDirect(g.filterOut.get(), sink->Pin(), &yuy2), S_OK);

    // The first frame holds the streaming thread in the sink until the seek's flush.
    sink->SetBlocking(true);
    ASSERT_TRUE(SUCCEEDED(g.graph.Control()->Run()));
    // Waits until a frame is really held in the sink. Without this the seek could come before the
    // first sample, and the order of events checked below would vary.
    ASSERT_TRUE(sink->WaitForBlockedReceive(5000));
    ASSERT_TRUE(g.GraphSeeking());
    LONGLONG start = 5 * kFrameTime;
    ASSERT_EQ(g.GraphSeeking()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_EQ(nz::test::WaitForEvent(g.graph.get(), EC_COMPLETE, 5000), S_OK);
    g.graph.Control()->Stop();

    // In letters: Sample, End of stream, Begin flush, end Flush, New segment.
    const auto events = sink->Events();
    const auto samples = sink->Samples();
    std::string order;
    // Each event kind is used as an index into the letters, so the string depends on the order of
    // the enumeration's values.
    for (const auto& e : events)
        order += "SEBFN"[int(e.kind)];
    // Spelled out: segment, one frame, flush begins and ends, a new segment, five frames and the
    // end of the stream. No frame may appear between the two flush events or after the end.
    ASSERT_EQ(order, "NSBFN" + std::string(g.kFrames - 5, 'S') + "E");
    // Index 4 is the second N in that string, the segment opened by the seek.
    EXPECT_EQ(events[4].start, start);
    EXPECT_EQ(FirstDifference(g.Expected(0), samples[0].bytes.data(), samples[0].bytes.size()), -1);
    for (size_t k = 1; k < samples.size(); ++k) {
        // Sample 0 is picture 0 from before the flush. Sample 1 is picture 5, so sample k is
        // picture 4 + k, with times that start again at 0.
        EXPECT_EQ(FirstDifference(g.Expected(4 + k), samples[k].bytes.data(), samples[k].bytes.size()), -1)
            << "after the seek " << k - 1;
        EXPECT_EQ(samples[k].start, REFERENCE_TIME(k - 1) * kFrameTime) << "after the seek " << k - 1;
    }
    g.graph->RemoveFilter(sink.Get());
}

// A streaming-thread callback calls into the filter while the application stops the graph: Stop
// holds the filter lock and waits for the streaming thread, so the call must not need that lock.
TEST_F(GraphTest, CallsFromAStreamingCallbackLetStopReturn)
{
    // Each entry is a call that an application might make from a streaming callback. Its result
    // may be a failure. What the test requires is that the call returns at all.
    struct Call {
        const char* what;
        std::function<HRESULT(Chromafold*, IPin* output)> call;
    } const calls[] = {
        {"ISettingsInterface::SetParameter of \"invert\"",
         [](Chromafold* filter, IPin*) { return filter->SetParameter("invert", "false"); }},
        {"IPropertyBag::Write of \"orientation\"",
         [](Chromafold* filter, IPin*) {
             VARIANT v;
             v.vt = VT_BOOL;
             v.boolVal = VARIANT_TRUE;
             return static_cast<IPropertyBag*>(filter)->Write(L"orientation", &v);
         }},
        // As Wine's renderers do at end of stream.
        {"IMediaSeeking::GetStopPosition of the output pin",
         [](Chromafold*, IPin* output) {
             Com<IMediaSeeking> seeking;
             HRESULT hr = output->QueryInterface(IID_IMediaSeeking, seeking.out());
             LONGLONG stop = 0;
             return SUCCEEDED(hr) ? seeking->GetStopPosition(&stop) : hr;
         }},
        {"IPin::ConnectionMediaType and ConnectedTo of the output pin",
         [](Chromafold*, IPin* output) {
             // Zeroed first, so that freeing it is harmless if the call fails and fills nothing
             // in.
             AM_MEDIA_TYPE mt = {};
             HRESULT hr = output->ConnectionMediaType(&mt);
             FreeMediaType(mt);
             Com<IPin> peer;
             return SUCCEEDED(hr) ? output->ConnectedTo(&peer) : hr;
         }},
    };
    const LONG w = 16, h = 6;
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        // The source loops, so the stream does not end by itself and is still running when Stop is
        // called.
        SourceGraph g(m_Filter, VideoType(MEDIASUBTYPE_RGB24, w, h), Frames(RandomFrames(MEDIASUBTYPE_RGB24, w, h, 2)),
                      true);
        ASSERT_EQ(g.ConnectInput(), S_OK);
        ASSERT_EQ(g.ConnectOutput(VideoType(MEDIASUBTYPE_YUY2, w, h)), S_OK);
        Com<IPin> output(FindPin(m_Filter, PINDIR_OUTPUT));
        // TRUE makes it a manual-reset event: once set it stays set, so it does not matter whether
        // the wait begins before or after the callback.
        CAMEvent inCallback(TRUE);
        // A marker that none of the calls is expected to return. It still stands at the end if the
        // call did not finish.
        HRESULT callResult = E_PENDING;
        g.m_Sink.m_OnSample = [&](size_t k) {
            if (k != 1)
                return;
            inCallback.Set();
            // The pause gives the test thread time to get into Stop and take the lock before the
            // call is made. Calling at once would often finish first and prove nothing.
            Sleep(200);  // the application's Stop now waits for this thread
            callResult = c.call(m_Filter, output.get());
        };
        ASSERT_TRUE(SUCCEEDED(g.m_Graph.Control()->Run()));
        ASSERT_TRUE(inCallback.Wait(5000));
        HRESULT stopResult = E_FAIL;
        // Stop runs under a limit of one second, well above the 200 ms pause, so a deadlock shows
        // as a failed test and not as a run that never ends.
        ASSERT_TRUE(nz::test::CallWithTimeout(
            [](void* control) { return static_cast<IMediaControl*>(control)->Stop(); }, g.m_Graph.Control(), 1000,
            &stopResult))
            << "Stop hung";
        EXPECT_EQ(stopResult, S_OK);
        // Read only after Stop has returned. Stop waits for the streaming thread, so the callback
        // has written its result by then.
        EXPECT_NE(callResult, E_PENDING);
        // The callback refers to locals declared after g, which are destroyed before it, so it is
        // removed while they still exist.
        g.m_Sink.m_OnSample = nullptr;
    }
}

} // namespace
