// Real files: two small uncompressed AVIs through the stock File Source and AVI splitter into the
// two inputs. Every run must reach EC_COMPLETE with frames paired by time, with and without a
// reference clock, in every mode; the graph shows the files' duration and seeks through the filter.
#include "tests/duoscope/duoscope_fixture.h"
#include "avi/avi_writer.h"

#include <cstdio>
#include <string>

namespace duotest {
namespace {

constexpr int kRuns = 50;
constexpr int kFrames = 10;
constexpr LONG kWidth = 16, kHeight = 8;

IPin* FindPinByDirection(IBaseFilter* filter, PIN_DIRECTION wanted)
{
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin* pin = nullptr;
    IPin* found = nullptr;
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found; // one reference
}

class DuoscopeAvi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wchar_t dir[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, dir);
        nz::avi::AviVideoFormat format;
        format.width = kWidth;
        format.height = kHeight;
        format.bitCount = 32;
        format.frameDuration = 400000;
        for (int i = 0; i < 2; ++i) {
            // Every frame of either file differs from every other, so a frame paired with the
            // wrong one shows.
            s_frames[i].clear();
            for (int k = 0; k < kFrames; ++k)
                s_frames[i].push_back(Pattern(size_t(kWidth * kHeight * 4), 20 + k + 100 * i));
            s_paths[i] = std::wstring(dir) + L"duoscope_avi_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                         std::to_wstring(i) + L".avi";
            ASSERT_EQ(nz::avi::WriteUncompressedAvi(s_paths[i].c_str(), format, s_frames[i]), S_OK);
        }
    }
    static void TearDownTestSuite()
    {
        for (const std::wstring& path : s_paths)
            DeleteFileW(path.c_str());
    }
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }

    // File Source -> AVI splitter -> Duoscope input `index`.
    static void AddFile(DuoGraph& g, int index)
    {
        IBaseFilter* reader = nullptr;
        IBaseFilter* splitter = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&reader)), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&splitter)), S_OK);
        ASSERT_EQ(g.graph.Add(reader, index ? L"file 1" : L"file 0"), S_OK);
        ASSERT_EQ(g.graph.Add(splitter, index ? L"splitter 1" : L"splitter 0"), S_OK);
        IFileSourceFilter* file = nullptr;
        ASSERT_EQ(reader->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file)), S_OK);
        EXPECT_EQ(file->Load(s_paths[index].c_str(), nullptr), S_OK);
        file->Release();
        IPin* readerOut = FindPinByDirection(reader, PINDIR_OUTPUT);
        IPin* splitterIn = FindPinByDirection(splitter, PINDIR_INPUT);
        ASSERT_TRUE(readerOut && splitterIn);
        EXPECT_EQ(g.graph.Connect(readerOut, splitterIn), S_OK);
        IPin* splitterOut = FindPinByDirection(splitter, PINDIR_OUTPUT);
        ASSERT_NE(splitterOut, nullptr);
        EXPECT_EQ(g.graph.Connect(splitterOut, g.DuoPin(index ? L"Input 1" : L"Input 0")), S_OK);
        readerOut->Release();
        splitterIn->Release();
        splitterOut->Release();
        reader->Release();
        splitter->Release();
    }

    static std::wstring s_paths[2];
    static std::vector<std::vector<BYTE>> s_frames[2];
};

std::wstring DuoscopeAvi::s_paths[2];
std::vector<std::vector<BYTE>> DuoscopeAvi::s_frames[2];

// Each stream on its own splitter thread, the two racing freely: in modes 0 and 1 every output
// k is frame k of file 0 minus frame k of file 1, stamped with the leading frame's times, in
// every one of many runs; mixed mode completes every run.
TEST_F(DuoscopeAvi, EveryRunPairsFramesOfTheSameTimeAndCompletes)
{
    for (bool withClock : {false, true}) {
        for (int sync : {0, 1, 2}) {
            SCOPED_TRACE(std::string(withClock ? "with clock" : "no clock") + ", synchronisation " + std::to_string(sync));
            DuoGraph g(withClock);
            ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
            AddFile(g, 0);
            AddFile(g, 1);
            ASSERT_EQ(g.ConnectOutput(), S_OK);
            g.SetSync(sync);
            int completed = 0, frames = 0, exact = 0;
            for (int run = 0; run < kRuns; ++run) {
                g.sink->ClearRecord();
                ASSERT_EQ(g.graph.Run(), S_OK);
                const HRESULT hr = g.graph.WaitForCompletion(10000);
                EXPECT_EQ(hr, S_OK) << "run " << run;
                completed += hr == S_OK;
                ASSERT_EQ(g.graph.Stop(), S_OK);
                const auto out = g.sink->Samples();
                frames += int(out.size());
                for (size_t k = 0; k < out.size() && k < size_t(kFrames); ++k) {
                    const bool same = out[k].bytes == Difference(s_frames[0][k], s_frames[1][k]);
                    exact += same;
                    if (sync == 2)
                        continue;
                    EXPECT_TRUE(same) << "run " << run << ", output " << k;
                    EXPECT_EQ(out[k].start, REFERENCE_TIME(k) * 400000) << "run " << run << ", output " << k;
                    EXPECT_EQ(out[k].stop, REFERENCE_TIME(k + 1) * 400000) << "run " << run << ", output " << k;
                }
                if (hr != S_OK || ::testing::Test::HasFailure())
                    break;
            }
            EXPECT_EQ(completed, kRuns);
            if (sync != 2) {
                EXPECT_EQ(frames, kRuns * kFrames) << "one output per leading frame";
            }
            std::printf("[ figures  ] %s, synchronisation %d: %d/%d runs complete, %d output frames, %d of them k - k\n",
                        withClock ? "with clock" : "no clock", sync, completed, kRuns, frames, exact);
        }
    }
}

// Wine's graph asks the sink, which asks our output pin, which asks both splitters: the duration is
// the files', and a start position of 200 ms set before Run gives exactly frames 5 onwards.
TEST_F(DuoscopeAvi, GraphSeeksThroughTheFilter)
{
    for (int sync : {0, 1}) {
        SCOPED_TRACE(sync);
        DuoGraph g;
        ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
        AddFile(g, 0);
        AddFile(g, 1);
        ASSERT_EQ(g.ConnectOutput(), S_OK);
        g.SetSync(sync);
        IMediaSeeking* seeking = nullptr;
        ASSERT_EQ(g.graph.graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
        IPin* splitterOut = nullptr;
        ASSERT_EQ(g.DuoPin(L"Input 0")->ConnectedTo(&splitterOut), S_OK);
        IMediaSeeking* splitter = nullptr;
        ASSERT_EQ(splitterOut->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&splitter)), S_OK);
        splitterOut->Release();
        LONGLONG duration = 0, splitterDuration = 0;
        EXPECT_EQ(splitter->GetDuration(&splitterDuration), S_OK);
        EXPECT_EQ(splitterDuration, kFrames * 400000LL);
        EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, splitterDuration);
        splitter->Release();

        LONGLONG start = 5 * 400000LL;
        EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
        seeking->Release();
        ASSERT_EQ(g.graph.Run(), S_OK);
        EXPECT_EQ(g.graph.WaitForCompletion(10000), S_OK);
        ASSERT_EQ(g.graph.Stop(), S_OK);
        const auto out = g.sink->Samples();
        ASSERT_EQ(out.size(), size_t(kFrames - 5));
        for (size_t k = 0; k < out.size(); ++k)
            EXPECT_EQ(out[k].bytes, Difference(s_frames[0][5 + k], s_frames[1][5 + k])) << "output " << k;
    }
}

} // namespace
} // namespace duotest
