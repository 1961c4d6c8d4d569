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
constexpr int kLongFrames = 300;
constexpr LONG kWidth = 16, kHeight = 8;

// Frame k of file i: a pattern of its own, with k in bytes 2i and 2i + 1 (6 bits each, + 64) and
// 128 in the other file's two, so that bytes 0 to 3 of a difference name both frames.
std::vector<BYTE> MarkedFrame(int file, int k)
{
    std::vector<BYTE> bytes = Pattern(size_t(kWidth * kHeight * 4), 20 + k + 1000 * file);
    bytes[size_t(2 * file)] = BYTE(64 + (k & 63));
    bytes[size_t(2 * file + 1)] = BYTE(64 + (k >> 6));
    bytes[size_t(2 - 2 * file)] = 128;
    bytes[size_t(3 - 2 * file)] = 128;
    return bytes;
}

// The frames of file 0 and file 1 a difference was made from.
std::pair<int, int> PairOf(const std::vector<BYTE>& out)
{
    if (out.size() < 4)
        return {-1, -1};
    return {(out[0] - 64) + 64 * (out[1] - 64), (192 - out[2]) + 64 * (192 - out[3])};
}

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
            // wrong one shows; the long files are the short ones and more.
            s_frames[i].clear();
            for (int k = 0; k < kLongFrames; ++k)
                s_frames[i].push_back(MarkedFrame(i, k));
            const std::vector<std::vector<BYTE>> short_(s_frames[i].begin(), s_frames[i].begin() + kFrames);
            const std::wstring base = std::wstring(dir) + L"duoscope_avi_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                      std::to_wstring(i);
            s_paths[i] = base + L".avi";
            s_longPaths[i] = base + L"_long.avi";
            ASSERT_EQ(nz::avi::WriteUncompressedAvi(s_paths[i].c_str(), format, short_), S_OK);
            ASSERT_EQ(nz::avi::WriteUncompressedAvi(s_longPaths[i].c_str(), format, s_frames[i]), S_OK);
        }
    }
    static void TearDownTestSuite()
    {
        for (int i = 0; i < 2; ++i) {
            DeleteFileW(s_paths[i].c_str());
            DeleteFileW(s_longPaths[i].c_str());
        }
    }
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }

    // File Source -> AVI splitter -> Duoscope input `index`.
    static void AddFile(DuoGraph& g, int index, bool longFile = false)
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
        EXPECT_EQ(file->Load((longFile ? s_longPaths : s_paths)[index].c_str(), nullptr), S_OK);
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
    static std::wstring s_longPaths[2];
    static std::vector<std::vector<BYTE>> s_frames[2];
};

std::wstring DuoscopeAvi::s_paths[2];
std::wstring DuoscopeAvi::s_longPaths[2];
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

// Mixed mode on two 25 fps files, with and without a clock: the outputs follow the files' own
// times, at most one per 40 ms of content (the latest pair at the end of stream may repeat the
// last time), each the difference of a frame of each file, neither going back; a 300-frame pair
// gives between 270 and 300 of them.
TEST_F(DuoscopeAvi, MixedModeGivesAnOutputPerFrameTime)
{
    for (bool longFiles : {false, true}) {
        for (bool withClock : {false, true}) {
            SCOPED_TRACE(std::string(longFiles ? "300 frames" : "10 frames") + (withClock ? ", with clock" : ", no clock"));
            const int frames = longFiles ? kLongFrames : kFrames;
            DuoGraph g(withClock);
            ASSERT_EQ(g.graph.Add(g.duo, L"Duoscope"), S_OK);
            AddFile(g, 0, longFiles);
            AddFile(g, 1, longFiles);
            ASSERT_EQ(g.ConnectOutput(), S_OK);
            g.SetSync(2);
            for (int run = 0; run < (longFiles ? 4 : 10); ++run) {
                g.sink->ClearRecord();
                g.graph.DrainEvents();
                ASSERT_EQ(g.graph.Run(), S_OK);
                EXPECT_EQ(g.graph.WaitForCompletion(30000), S_OK) << "run " << run;
                ASSERT_EQ(g.graph.Stop(), S_OK);
                const auto out = g.sink->Samples();
                ASSERT_GE(out.size(), 1u) << "run " << run;
                int paced = 0, exact = 0;
                std::pair<int, int> last{-1, -1};
                for (size_t k = 0; k < out.size(); ++k) {
                    const std::pair<int, int> pair = PairOf(out[k].bytes);
                    ASSERT_TRUE(pair.first >= 0 && pair.first < frames && pair.second >= 0 && pair.second < frames)
                        << "run " << run << ", output " << k << " is no difference of two frames";
                    EXPECT_EQ(out[k].bytes, Difference(s_frames[0][size_t(pair.first)], s_frames[1][size_t(pair.second)]))
                        << "run " << run << ", output " << k;
                    EXPECT_TRUE(pair.first >= last.first && pair.second >= last.second)
                        << "run " << run << ", output " << k << " goes back";
                    if (k > 0 && out[k].start < out[k - 1].start + 400000) {
                        EXPECT_EQ(k + 1, out.size()) << "run " << run << ": two outputs within 40 ms at output " << k;
                        EXPECT_EQ(pair, std::make_pair(frames - 1, frames - 1)) << "run " << run << ": the latest pair";
                    } else {
                        ++paced;
                    }
                    exact += pair.first == pair.second;
                    last = pair;
                }
                EXPECT_LE(paced, frames) << "run " << run;
                if (longFiles) {
                    EXPECT_GE(paced, 270) << "run " << run;
                }
                std::printf("[ figures  ] %d frames, %s, run %d: %zu outputs, %d of them k - k\n", frames,
                            withClock ? "with clock" : "no clock", run, out.size(), exact);
                if (::testing::Test::HasFailure())
                    return;
            }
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
