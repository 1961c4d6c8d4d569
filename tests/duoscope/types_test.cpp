// Media type rules of the compare filter on real connections: which input pairs connect, what the
// output proposes and accepts, and the row order of a flipped output.
#include "tests/duoscope/duoscope_fixture.h"

#include <cstring>

namespace duotest {
namespace {

class DuoscopeTypes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

Clip OneFrame(const CMediaType& type)
{
    Clip clip{type, {}};
    ScriptFrame f;
    f.bytes.assign(FrameBytes(type), 1);
    f.stop = 40 * kMs;
    clip.frames.push_back(f);
    return clip;
}

Clip OneFrame(const GUID& subtype, LONG w, LONG h, WORD bits, REFERENCE_TIME atpf = 400000)
{
    return OneFrame(VideoType(subtype, w, h, bits, atpf));
}

CMediaType WithFormatLength(CMediaType type, ULONG length)
{
    std::vector<BYTE> block(length, 0);
    std::memcpy(block.data(), type.Format(), std::min(length, type.FormatLength()));
    type.SetFormat(block.data(), length);
    return type;
}

// A type the source offers and our input refuses; the type describes itself.
struct Refused {
    const char* name;
    CMediaType type;
};

TEST_F(DuoscopeTypes, UnsafeOrOddInputTypesAreRefused)
{
    CMediaType noBlock = VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32);
    noBlock.SetFormat(nullptr, 0);
    CMediaType info2 = VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32);
    info2.SetFormatType(&FORMAT_VideoInfo2);
    const Refused cases[] = {
        {"no format block", noBlock},
        {"block shorter than VIDEOINFOHEADER", WithFormatLength(VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), 80)},
        {"VIDEOINFOHEADER2 (not in the list)", info2},
        {"width 0", VideoType(MEDIASUBTYPE_RGB32, 0, 4, 32)},
        {"height 0", VideoType(MEDIASUBTYPE_RGB32, 8, 0, 32)},
        {"bytes overflow 31 bits", VideoType(MEDIASUBTYPE_RGB32, 0x10000, 0x8000, 32)},
        {"bit count not the subtype's", VideoType(MEDIASUBTYPE_RGB32, 8, 4, 24)},
        {"odd-width YUY2", VideoType(MEDIASUBTYPE_YUY2, 721, 4, 16)},
        {"subtype outside the list", VideoType(MEDIASUBTYPE_RGB565, 8, 4, 16)},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        DuoGraph g;
        ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
        const Clip clip{c.type, {}};
        EXPECT_TRUE(FAILED(g.AddSource(0, clip)));
        EXPECT_EQ(g.DuoPin(L"Input 0")->QueryAccept(&c.type), S_FALSE);
    }
}

struct PairCase {
    const char* name;
    CMediaType first, second;
    bool connects;
};

TEST_F(DuoscopeTypes, BothInputsMustAgreeOnSubtypeAndSize)
{
    const PairCase cases[] = {
        {"same", VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), true},
        {"other row order", VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), VideoType(MEDIASUBTYPE_RGB32, 8, -4, 32), true},
        {"subtype of the same family", VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), VideoType(MEDIASUBTYPE_ARGB32, 8, 4, 32), false},
        {"other family", VideoType(MEDIASUBTYPE_YUY2, 8, 4, 16), VideoType(MEDIASUBTYPE_UYVY, 8, 4, 16), false},
        {"width", VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), VideoType(MEDIASUBTYPE_RGB32, 10, 4, 32), false},
        {"height", VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), VideoType(MEDIASUBTYPE_RGB32, 8, 6, 32), false},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        DuoGraph g;
        ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
        ASSERT_EQ(g.AddSource(0, OneFrame(c.first)), S_OK);
        EXPECT_EQ(SUCCEEDED(g.AddSource(1, OneFrame(c.second))), c.connects);
    }
}

// The single type the output proposes, for both inputs connected with one type.
struct ProposalCase {
    const char* name;
    GUID subtype;
    LONG width, height;
    WORD bits;
    REFERENCE_TIME avgTimePerFrame;
    DWORD compression;
    REFERENCE_TIME proposedTimePerFrame;
    DWORD bitRate;
};

TEST_F(DuoscopeTypes, OutputProposesInputTypeWithDerivedFields)
{
    const ProposalCase cases[] = {
        {"YUY2 720x576 at 25 fps", MEDIASUBTYPE_YUY2, 720, 576, 16, 400000, nz::Fourcc("YUY2"), 400000, 165888000},
        {"YUYV", nz::subtype::YUYV, 720, 576, 16, 400000, nz::Fourcc("YUY2"), 400000, 165888000},
        {"I420", nz::subtype::I420, 720, 576, 12, 400000, nz::Fourcc("I420"), 400000, 124416000},
        {"YV12", MEDIASUBTYPE_YV12, 720, 576, 12, 400000, nz::Fourcc("I420"), 400000, 124416000},
        {"IYUV", MEDIASUBTYPE_IYUV, 720, 576, 12, 400000, nz::Fourcc("I420"), 400000, 124416000},
        {"RGB32 at 29.97 fps", MEDIASUBTYPE_RGB32, 64, 48, 32, 333667, BI_RGB, 333660, 2946232},
        {"UYVY keeps no FOURCC", MEDIASUBTYPE_UYVY, 64, 48, 16, 400000, BI_RGB, 400000, 1228800},
        {"RGB24 with padded rows", MEDIASUBTYPE_RGB24, 6, 4, 24, 400000, BI_RGB, 400000, 16000},
        {"I420 with padded rows", nz::subtype::I420, 6, 4, 12, 400000, nz::Fourcc("I420"), 400000, 9600},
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
        EXPECT_EQ(types->Next(2, mt, &fetched), S_FALSE);
        types->Release();
        ASSERT_EQ(fetched, 1u);
        const CMediaType proposed(*mt[0]);
        DeleteMediaType(mt[0]);
        EXPECT_TRUE(IsEqualGUID(*proposed.Subtype(), c.subtype));
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(proposed.Format());
        ASSERT_NE(GetBitmapInfoHeader(proposed), nullptr);
        const std::uint32_t size = FrameBytes(proposed);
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

struct OutputCase {
    const char* name;
    GUID inputSubtype;
    WORD inputBits;
    bool secondInputOnly;
    CMediaType output;
    HRESULT accepted; // QueryAccept answer
};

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
        {"YV24 as RGB24", MEDIASUBTYPE_YV24, 24, false, VideoType(MEDIASUBTYPE_RGB24, 8, 4, 24), S_FALSE},
        {"AYUV as RGB32", MEDIASUBTYPE_AYUV, 32, false, VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), S_FALSE},
        {"RGB24 as RGB32", MEDIASUBTYPE_RGB24, 24, false, VideoType(MEDIASUBTYPE_RGB32, 8, 4, 32), S_FALSE},
        {"other width", MEDIASUBTYPE_RGB32, 32, false, VideoType(MEDIASUBTYPE_RGB32, 10, 4, 32), S_FALSE},
        {"other height", MEDIASUBTYPE_RGB32, 32, false, VideoType(MEDIASUBTYPE_RGB32, 8, 5, 32), S_FALSE},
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
        if (c.accepted == S_OK) {
            EXPECT_EQ(g.ConnectOutput(&c.output), S_OK);
        }
    }
}

// Rows of one picture in DIB layout (stride bytes each, padding included).
struct FlipCase {
    const char* name;
    GUID subtype;
    LONG width, height;
    WORD bits;
    LONG outputHeight;
};

// An output of the other row order is written upside down: RGB24 rows are cut at the DIB stride
// (so an odd width comes out unsheared), YV24's three planes are reversed each; without a flip
// the whole buffer, padding included, is compared.
TEST_F(DuoscopeTypes, FlippedOutputReversesRowsAtTheDibStride)
{
    const FlipCase cases[] = {
        {"RGB24 width 5 flipped", MEDIASUBTYPE_RGB24, 5, 3, 24, -3},
        {"RGB24 width 5 upright", MEDIASUBTYPE_RGB24, 5, 3, 24, 3},
        {"top-down inputs to bottom-up output", MEDIASUBTYPE_RGB24, 5, -3, 24, 3},
        {"top-down inputs and output", MEDIASUBTYPE_RGB24, 5, -3, 24, -3},
        {"YV24 flipped", MEDIASUBTYPE_YV24, 8, 4, 24, -4},
        {"YUY2 flipped", MEDIASUBTYPE_YUY2, 6, 3, 16, -3},
        {"I420 flipped", nz::subtype::I420, 8, 4, 12, -4},
    };
    for (const FlipCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Clip c0 = MakeClip(c.subtype, c.width, c.height, c.bits, 1, 40, 10);
        const Clip c1 = MakeClip(c.subtype, c.width, c.height, c.bits, 1, 40, 77);
        const CMediaType output = VideoType(c.subtype, c.width, c.outputHeight, c.bits);
        DuoGraph g;
        g.sink->Accept(c.subtype, c.width, c.outputHeight);
        ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
        ASSERT_EQ(g.AddSource(0, c0), S_OK);
        ASSERT_EQ(g.AddSource(1, c1), S_OK);
        ASSERT_EQ(g.ConnectOutput(&output), S_OK);
        ASSERT_EQ(g.graph.Run(), S_OK);
        g.src[1]->AllowAll();
        ASSERT_TRUE(g.src[1]->WaitDone(5000));
        g.src[0]->AllowAll();
        ASSERT_TRUE(g.sink->WaitSamples(1, 5000));
        ASSERT_EQ(g.graph.Stop(), S_OK);
        const std::vector<BYTE> diff = Difference(c0.frames[0].bytes, c1.frames[0].bytes);
        const std::vector<BYTE> got = g.sink->Samples().at(0).bytes;
        ASSERT_EQ(got.size(), diff.size());
        const bool flip = (c.height < 0) != (c.outputHeight < 0);
        const size_t w = size_t(c.width), h = size_t(std::labs(c.height));
        if (!flip) {
            EXPECT_EQ(got, diff);
            continue;
        }
        struct Plane { size_t offset, rowBytes, step, rows; };
        Plane planes[3] = {};
        size_t planeCount = 3;
        std::uint32_t stride = 0;
        DibStride(c.width, c.bits, &stride);
        if (IsEqualGUID(c.subtype, MEDIASUBTYPE_YV24)) {
            planes[0] = {0, w, w, h};
            planes[1] = {w * h, w, w, h};
            planes[2] = {2 * w * h, w, w, h};
        } else if (c.bits == 12) {
            planes[0] = {0, w, w, h};
            planes[1] = {w * h, w / 2, w / 2, h / 2};
            planes[2] = {w * h * 5 / 4, w / 2, w / 2, h / 2};
        } else {
            planes[0] = {0, w * c.bits / 8, stride, h};
            planeCount = 1;
        }
        for (size_t i = 0; i < planeCount; ++i) {
            const Plane& p = planes[i];
            for (size_t r = 0; r < p.rows; ++r) {
                const size_t in = p.offset + r * p.step, out = p.offset + (p.rows - 1 - r) * p.step;
                EXPECT_EQ(std::memcmp(&got[out], &diff[in], p.rowBytes), 0) << "row " << r << " of plane at " << p.offset;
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
    const Step steps[] = {{nz::subtype::I420, 12, 8, 4}, {MEDIASUBTYPE_YUY2, 16, 6, 2}, {MEDIASUBTYPE_RGB24, 24, 5, 3}};
    DuoGraph g;
    ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.bits);
        const Clip c0 = MakeClip(step.subtype, step.width, step.height, step.bits, 1, 40, 10);
        const Clip c1 = MakeClip(step.subtype, step.width, step.height, step.bits, 1, 40, 77);
        ASSERT_EQ(g.AddSource(0, c0), S_OK);
        ASSERT_EQ(g.AddSource(1, c1), S_OK);
        ASSERT_EQ(g.ConnectOutput(), S_OK);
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
        std::vector<BYTE> got = g.sink->Samples()[0].bytes;
        got.resize(expected.size());
        EXPECT_EQ(got, expected);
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
    const CMediaType huge = VideoType(MEDIASUBTYPE_RGB32, 16384, 32767, 32);
    const Clip clip{huge, {}};
    EXPECT_EQ(g.AddSource(0, clip), E_OUTOFMEMORY);
    IPin* peer = nullptr;
    EXPECT_EQ(g.DuoPin(L"Input 0")->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}
#endif

} // namespace
} // namespace duotest
