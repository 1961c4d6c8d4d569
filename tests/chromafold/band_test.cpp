// Pictures of 8 megapixels and more, which the filter converts in bands on threads of its own: in
// Wine's graph every frame has the bytes of one thread, and stops, flushes and settings changes
// that meet a frame in bands end within seconds.
#include <gtest/gtest.h>

#include "chromafold_test_util.h"
#include "frame_source.h"
#include "graph_util.h"
#include "tests/support/push_source.h"

#include <dvdmedia.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

using namespace cftest;

namespace {

// In units of 100 ns: 40 ms a frame, 25 frames a second.
constexpr REFERENCE_TIME kFrameTime = 400000;

// The three colour masks (5 bits of red, 6 of green, 5 of blue) lie right behind the
// VIDEOINFOHEADER. The format block is asked for with 12 more bytes to hold them; without that the
// writes would run past its end.
CMediaType Rgb565Type(LONG width, LONG height)
{
    CMediaType mt = VideoType(MEDIASUBTYPE_RGB565, width, height, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) + 12);
    DWORD* masks = reinterpret_cast<DWORD*>(mt.Format() + sizeof(VIDEOINFOHEADER));
    masks[0] = 0xF800;
    masks[1] = 0x07E0;
    masks[2] = 0x001F;
    return mt;
}

// VIDEOINFOHEADER has no field for interlacing, hence the second form of the header.
// AMINTERLACE_1FieldPerSample is left out, so each sample carries both fields with their rows
// interleaved.
CMediaType InterlacedType(const GUID& subtype, LONG width, LONG height)
{
    CMediaType mt = VideoType(subtype, width, height, FORMAT_VideoInfo2);
    reinterpret_cast<VIDEOINFOHEADER2*>(mt.Format())->dwInterlaceFlags =
        AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First | AMINTERLACE_DisplayModeBobOrWeave;
    return mt;
}

// The threads a run may use: min(processors, 8).
int ExpectedThreads()
{
    const int processors = CBandWorkers::UsableProcessors();
    return processors < 8 ? processors : 8;
}

// The last two members also go into the reference conversion: invert as its opposite, fieldRows as
// it is. fieldRows is set for the interlaced input.
struct BigCase {
    const char* what;
    CMediaType input;
    const GUID* output;
    bool invert;
    bool fieldRows;
};

// The reference picture comes from ExpectedYuv, outside the filter. A seam between bands, a row
// done twice or a row left out shows as a first differing byte. The smallest picture here, 3840 x
// 2160, has 8294400 pixels.
TEST(ChromafoldBands, BigPicturesGiveTheBytesOfOneThread)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        // Sizes that split unevenly over the bands; an odd height for the packed output.
        const BigCase cases[] = {
            {"RGB24 3840x2160 to I420", VideoType(MEDIASUBTYPE_RGB24, 3840, 2160), &MEDIASUBTYPE_I420, true, false},
            {"top-down RGB32 3842x2162 to YV12", VideoType(MEDIASUBTYPE_RGB32, 3842, -2162), &MEDIASUBTYPE_YV12, true,
             false},
            {"RGB565 3840x2162 to NV12", Rgb565Type(3840, 2162), &MEDIASUBTYPE_NV12, true, false},
            {"RGB24 3842x2161 to YUY2, not inverted", VideoType(MEDIASUBTYPE_RGB24, 3842, 2161), &MEDIASUBTYPE_YUY2,
             false, false},
            {"interlaced RGB32 3840x2164 to I420", InterlacedType(MEDIASUBTYPE_RGB32, 3840, 2164), &MEDIASUBTYPE_I420,
             true, true},
        };
        for (const BigCase& c : cases) {
            SCOPED_TRACE(c.what);
            // The height keeps its sign: -2162 marks top-down rows, and both the random picture
            // and the reference need to know that. The output type below takes the absolute value.
            const BITMAPINFOHEADER bih = *GetBitmapInfoHeader(c.input);
            const LONG w = bih.biWidth, h = bih.biHeight;
            std::vector<std::vector<BYTE>> pictures;
            std::vector<SourceFrame> frames;
            // Two frames with different seeds, so that a second frame left with the bytes of the
            // first is noticed.
            for (unsigned k = 0; k < 2; ++k) {
                pictures.push_back(RandomFrame(c.input.subtype, w, h, 40 + k));
                frames.push_back(SourceFrame{pictures.back()});
            }
            Chromafold* filter = NewChromafold();
            ASSERT_NE(filter, nullptr);
            ASSERT_EQ(filter->SetParameter("invert", c.invert ? "true" : "false"), S_OK);
            IBaseFilter* base = static_cast<IBaseFilter*>(filter);
            FrameSource* source = FrameSource::Create(c.input, std::move(frames), kFrameTime);
            // Set from the sink's callback while the graph streams and read by the test
            // afterwards, hence atomic.
            std::atomic<int> threads{0};
            {
                Graph graph;
                RecordingSink sink(graph.get());
                // The count is taken while a sample is being delivered. After the run it would be
                // too late, as it is back to 1 once streaming has ended.
                sink.m_OnSample = [&](size_t) { threads = filter->BandThreads(); };
                ASSERT_EQ(graph->AddFilter(source->Filter(), L"Source"), S_OK);
                ASSERT_EQ(graph->AddFilter(base, L"Chromafold"), S_OK);
                ASSERT_EQ(graph.Connect(source->Filter(), base), S_OK);
                Com<IPin> out(FindPin(base, PINDIR_OUTPUT));
                ASSERT_EQ(sink.Connect(out.get(), VideoType(*c.output, w, std::labs(h))), S_OK);
                EXPECT_EQ(graph.RunToCompletion(30000), EC_COMPLETE);
                const std::vector<Received> got = sink.Samples();
                ASSERT_EQ(got.size(), pictures.size());
                for (size_t k = 0; k < got.size(); ++k) {
                    // The reference takes "upside down" where the filter takes "invert", and the
                    // two are opposites: with invert on, the expected picture is built with false.
                    const std::vector<BYTE> expected = ExpectedYuv(c.input.subtype, *c.output, w, h, pictures[k],
                                                                   !c.invert, nz::rgbyuv::Colour::Default, c.fieldRows);
                    EXPECT_EQ(FirstDifference(expected, got[k].data.data(), got[k].data.size()), -1) << "frame " << k;
                }
                EXPECT_EQ(threads.load(), ExpectedThreads());
                EXPECT_EQ(filter->BandThreads(), 1); // the workers end with streaming
                graph->RemoveFilter(base);
                graph->RemoveFilter(source->Filter());
            }
            // The graph and the sink went with the scope above. The test's own references are
            // given up after that, so neither object goes away while the graph can still use it.
            source->NonDelegatingRelease();
            filter->NonDelegatingRelease();
        }
    }
    CoUninitialize();
}

// The first picture has 3998 x 2000 = 7996000 pixels, 4000 short of 8 million, so its size alone
// must keep it on one thread. The second is large enough for bands and is kept from them by the
// limit.
TEST(ChromafoldBands, SmallPicturesAndALimitOfOneStayOnTheStreamingThread)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        // Just below 8 megapixels, and a big picture held to one thread.
        const struct {
            LONG w, h;
            int limit;
        } cases[] = {{3998, 2000, 0}, {3840, 2160, 1}};
        for (const auto& c : cases) {
            std::vector<std::vector<BYTE>> pictures{RandomFrame(MEDIASUBTYPE_RGB24, c.w, c.h, 9)};
            Chromafold* filter = NewChromafold();
            ASSERT_NE(filter, nullptr);
            // The limit is set before the graph runs, so it already holds when streaming starts.
            filter->SetBandThreadLimit(c.limit);
            IBaseFilter* base = static_cast<IBaseFilter*>(filter);
            FrameSource* source =
                FrameSource::Create(VideoType(MEDIASUBTYPE_RGB24, c.w, c.h), {SourceFrame{pictures[0]}}, kFrameTime);
            std::atomic<int> threads{0};
            {
                Graph graph;
                RecordingSink sink(graph.get());
                sink.m_OnSample = [&](size_t) { threads = filter->BandThreads(); };
                ASSERT_EQ(graph->AddFilter(source->Filter(), L"Source"), S_OK);
                ASSERT_EQ(graph->AddFilter(base, L"Chromafold"), S_OK);
                ASSERT_EQ(graph.Connect(source->Filter(), base), S_OK);
                Com<IPin> out(FindPin(base, PINDIR_OUTPUT));
                ASSERT_EQ(sink.Connect(out.get(), VideoType(MEDIASUBTYPE_I420, c.w, c.h)), S_OK);
                EXPECT_EQ(graph.RunToCompletion(30000), EC_COMPLETE);
                const std::vector<Received> got = sink.Samples();
                ASSERT_EQ(got.size(), 1u);
                // "invert" is left unset here, so the filter's default row order is compared with
                // the default arguments of ExpectedYuv; a change to one needs the same change in
                // the other.
                const std::vector<BYTE> expected = ExpectedYuv(MEDIASUBTYPE_RGB24, MEDIASUBTYPE_I420, c.w, c.h, pictures[0]);
                EXPECT_EQ(FirstDifference(expected, got[0].data.data(), got[0].data.size()), -1);
                // The bytes are the same however many threads did the work, so this count is the
                // real check of the test.
                EXPECT_EQ(threads.load(), 1) << c.w << "x" << c.h;
                graph->RemoveFilter(base);
                graph->RemoveFilter(source->Filter());
            }
            source->NonDelegatingRelease();
            filter->NonDelegatingRelease();
        }
    }
    CoUninitialize();
}

// A source streams 4K frames as fast as the graph takes them while the test stops and runs the
// graph again at random moments, flushes it from the source's side and flips "invert": every stop
// ends within seconds, and every frame that comes out is whole (one of the expected pictures, in
// one row order).
TEST(ChromafoldBands, StopsFlushesAndSettingsMeetingBandedFrames)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        const LONG w = 3840, h = 2160;
        const std::vector<BYTE> pictures[2] = {RandomFrame(MEDIASUBTYPE_RGB32, w, h, 5),
                                               RandomFrame(MEDIASUBTYPE_RGB32, w, h, 6)};
        // Two pictures in two row orders give four valid outputs of 3840 x 2160 x 3/2 = 12441600
        // bytes each. A frame whose bands come from different pictures, or were converted under
        // different settings, matches none of them.
        std::vector<std::vector<BYTE>> allowed;
        for (const auto& p : pictures)
            for (bool upsideDown : {false, true})
                allowed.push_back(ExpectedYuv(MEDIASUBTYPE_RGB32, MEDIASUBTYPE_I420, w, h, p, upsideDown));

        nz::test::PushSourceConfig config;
        config.types = {VideoType(MEDIASUBTYPE_RGB32, w, h)};
        // Far more frames than the rounds can use up, so each run ends by Stop and not by the end
        // of the stream.
        config.frameCount = 1000000;
        config.bufferCount = 2;
        // Addresses of the buffers already filled, compared but not read through. They go stale
        // when a new run brings new buffers, so frame 0 clears the list.
        std::vector<const BYTE*> seen;
        // An input frame is 33177600 bytes, and copying one for each sample would slow the source
        // down. A buffer is filled at first sight, the first with picture 0 and the second with
        // picture 1, and then sent again as it is. This relies on nobody downstream writing into
        // it.
        config.fill = [&](int frame, BYTE* data, long length) {
            // The source's thread only: each buffer gets a picture once in a run and keeps it (a
            // new run has new buffers).
            if (frame == 0)
                seen.clear();
            for (const BYTE* s : seen)
                if (s == data)
                    return;
            std::memcpy(data, pictures[seen.size() % 2].data(), std::min<size_t>(size_t(length), pictures[0].size()));
            seen.push_back(data);
        };
        nz::test::TestPushSource* source = nz::test::TestPushSource::Create(config);
        Chromafold* filter = NewChromafold();
        ASSERT_NE(filter, nullptr);
        IBaseFilter* base = static_cast<IBaseFilter*>(filter);
        std::atomic<long> good{0}, bad{0};
        {
            Graph graph;
            RecordingSink sink(graph.get());
            // Frames are checked as they arrive instead of being kept: at 12 MB each, a run of no
            // fixed length would fill the memory.
            sink.m_Record = false;
            sink.m_OnCheck = [&](const BYTE* data, long length) {
                for (const auto& a : allowed) {
                    // The size is compared first, so memcmp does not read past a sample shorter
                    // than the reference.
                    if (size_t(length) == a.size() && std::memcmp(a.data(), data, a.size()) == 0) {
                        ++good;
                        return;
                    }
                }
                ++bad;
            };
            ASSERT_EQ(graph->AddFilter(static_cast<IBaseFilter*>(source), L"Source"), S_OK);
            ASSERT_EQ(graph->AddFilter(base, L"Chromafold"), S_OK);
            ASSERT_EQ(graph.Connect(static_cast<IBaseFilter*>(source), base), S_OK);
            Com<IPin> out(FindPin(base, PINDIR_OUTPUT));
            ASSERT_EQ(sink.Connect(out.get(), VideoType(MEDIASUBTYPE_I420, w, h)), S_OK);

            std::atomic<bool> done{false};
            // Flips the setting about once a millisecond, so changes arrive while a frame is being
            // converted. From here to the join the checks are EXPECT and not ASSERT: an early
            // return would destroy a thread that can still be joined, and that ends the whole
            // process.
            std::thread toggler([&] {
                for (bool invert = false; !done; invert = !invert) {
                    filter->SetParameter("invert", invert ? "true" : "false");
                    Sleep(1);
                }
            });
            DWORD slowestStop = 0;
            for (int round = 0; round < 12; ++round) {
                // The counter runs on over all rounds, so each round waits for five good frames
                // beyond where it began. The wait gives up after about 20 seconds, so a graph that
                // hangs fails the test instead of blocking it.
                const long before = good;
                EXPECT_TRUE(SUCCEEDED(graph.Control()->Run())) << "round " << round;
                for (DWORD waited = 0; good < before + 5 && waited < 20000; waited += 5)
                    Sleep(5);
                EXPECT_GE(good, before + 5) << "round " << round << ": too few frames";
                EXPECT_EQ(filter->BandThreads(), ExpectedThreads());
                // Odd rounds flush from this thread while the source is streaming, so the stop
                // that follows meets a graph just flushed. Even rounds stop without a flush.
                if (round % 2) {
                    EXPECT_EQ(source->Flush(), S_OK) << "round " << round;
                }
                // The pause runs through 0, 3, 6, 2, 5, 1, 4 ms and starts over, so the stops fall
                // at different points of a frame's conversion.
                Sleep(DWORD(round * 3 % 7));
                const DWORD start = GetTickCount();
                EXPECT_EQ(graph.Control()->Stop(), S_OK) << "round " << round;
                // The subtraction is unsigned and stays right if the tick count wraps during the
                // stop.
                slowestStop = std::max(slowestStop, GetTickCount() - start);
                // Stop may return only when the workers have ended; a count above 1 would mean
                // that some outlive streaming.
                EXPECT_EQ(filter->BandThreads(), 1) << "round " << round;
            }
            // The toggler uses the filter and this scope's flag by reference, so it has to end
            // before either goes away.
            done = true;
            toggler.join();
            EXPECT_LT(slowestStop, 5000u);
            std::printf("%ld frames, slowest stop %lu ms\n", long(good), static_cast<unsigned long>(slowestStop));
            graph->RemoveFilter(base);
            graph->RemoveFilter(static_cast<IBaseFilter*>(source));
        }
        // Read once the graph is gone, when no callback can add to it any more.
        EXPECT_EQ(bad, 0);
        source->Release();
        filter->NonDelegatingRelease();
    }
    CoUninitialize();
    // The base classes count their live objects for the whole process, so this has to come after
    // the graph, sink, source and filter are released. A sample or pin still held after one of the
    // stops would keep the count above zero, and so would an object left by an earlier test.
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

} // namespace
