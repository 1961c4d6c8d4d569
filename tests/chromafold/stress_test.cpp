// Settings changes and reconnections racing with streaming: no crash, no torn frame, no leak.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "chromafold_test_util.h"
#include "frame_source.h"
#include "graph_util.h"

using namespace cftest;

namespace {

// Undoes the link on the first input and first output pin of a filter. IGraphBuilder::Disconnect
// breaks only the end it is given, so both peer and pin are passed. ConnectedTo fails on an
// unconnected pin, which is then skipped. The graph must be stopped first.
void DisconnectAll(IGraphBuilder* graph, IBaseFilter* filter)
{
    for (PIN_DIRECTION d : {PINDIR_INPUT, PINDIR_OUTPUT}) {
        Com<IPin> pin(FindPin(filter, d));
        Com<IPin> peer;
        if (pin && SUCCEEDED(pin->ConnectedTo(&peer))) {
            graph->Disconnect(peer.get());
            graph->Disconnect(pin.get());
        }
    }
}

TEST(ChromafoldStress, ToggleInvertAndReconnectWhileFramesStream)
{
    // Joining the multithreaded apartment lets the two worker threads below use the interfaces
    // directly, though neither initialises COM itself.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        const LONG w = 64, h = 48;
        const GUID* outputs[] = {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_I420};
        std::vector<std::vector<BYTE>> pictures;
        std::vector<SourceFrame> frames;
        for (unsigned k = 0; k < 3; ++k) {
            pictures.push_back(RandomFrame(MEDIASUBTYPE_RGB32, w, h, 7 + k));
            frames.push_back(SourceFrame{pictures.back()});
        }
        // Every frame that comes out is one of these: no other type, no mixed row order.
        std::vector<std::vector<BYTE>> allowed;
        // 2 output types x 3 pictures x 2 row orders give 12 allowed frames. The list is complete
        // before streaming starts and is only read afterwards, so the callback needs no lock.
        for (const GUID* out : outputs)
            for (const auto& p : pictures)
                for (bool upsideDown : {false, true})
                    allowed.push_back(ExpectedYuv(MEDIASUBTYPE_RGB32, *out, w, h, p, upsideDown));

        Chromafold* filter = NewChromafold();
        ASSERT_NE(filter, nullptr);
        IBaseFilter* base = static_cast<IBaseFilter*>(filter);
        Graph graph;
        FrameSource* source = FrameSource::Create(VideoType(MEDIASUBTYPE_RGB32, w, h), frames, 400000, true);
        // Declared after graph so that it is destroyed first, while the graph still exists.
        RecordingSink sink(graph.get());
        std::atomic<long> good{0}, bad{0};
        sink.m_Record = false;
        sink.m_OnCheck = [&](const BYTE* data, long length) {
            // The size is compared first, which keeps memcmp within the delivered data and tells
            // the types apart: 64 x 48 is 6144 bytes in YUY2 but 4608 in I420.
            for (const auto& a : allowed)
                if (size_t(length) == a.size() && std::memcmp(a.data(), data, a.size()) == 0) {
                    ++good;
                    return;
                }
            ++bad;
        };
        ASSERT_EQ(graph->AddFilter(source->Filter(), L"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(base, L"Chromafold"), S_OK);
        ASSERT_EQ(graph.Connect(source->Filter(), base), S_OK);
        Com<IPin> out(FindPin(base, PINDIR_OUTPUT));
        ASSERT_EQ(sink.Connect(out.get(), VideoType(MEDIASUBTYPE_YUY2, w, h)), S_OK);

        std::atomic<bool> done{false};
        std::atomic<long> toggles{0}, reconnections{0}, failures{0};
        // Flips the setting without pause, so changes land while the graph is running, stopped,
        // disconnected or being reconnected; each call must still return S_OK.
        std::thread toggler([&] {
            for (bool invert = false; !done; invert = !invert) {
                if (filter->SetParameter("invert", invert ? "true" : "false") != S_OK)
                    ++failures;
                ++toggles;
            }
        });
        std::thread reconnector([&] {
            for (int i = 1; !done; ++i) {
                if (FAILED(graph.Control()->Run()))
                    ++failures;
                Sleep(15);
                // Pins cannot be disconnected while their filters run, so the stop comes first.
                graph.Control()->Stop();
                DisconnectAll(graph.get(), base);
                DisconnectAll(graph.get(), sink.Grabber());
                // The input is linked before the output. Pass 1 picks I420, pass 2 YUY2 and so on,
                // so each pass changes the type set before it.
                if (graph.Connect(source->Filter(), base) != S_OK ||
                    sink.Connect(out.get(), VideoType(*outputs[i % 2], w, h)) != S_OK)
                    ++failures;
                ++reconnections;
            }
        });
        Sleep(3000);
        done = true;
        // Both threads use locals of this block by reference and must end before teardown.
        toggler.join();
        reconnector.join();
        graph.Control()->Stop();

        EXPECT_EQ(failures, 0);
        EXPECT_EQ(bad, 0);
        // These minimums keep the test from passing idly: with no frames at all, bad would be 0
        // too. At 15 ms or more a pass, 3000 ms allows roughly 200 reconnections at most.
        EXPECT_GT(good, 50);
        EXPECT_GT(reconnections, 10);
        EXPECT_GT(toggles, 1000);
        printf("%ld frames, %ld reconnections, %ld toggles\n", long(good), long(reconnections), long(toggles));

        // The graph gives up its references first, then the test its own. The closing brace
        // destroys the pin holder, sink and graph before COM is closed and the counts are read.
        graph->RemoveFilter(base);
        graph->RemoveFilter(source->Filter());
        source->NonDelegatingRelease();
        filter->NonDelegatingRelease();
    }
    CoUninitialize();
    // Every filter, pin and enumerator of this module is gone, and no server lock is left.
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    EXPECT_EQ(CClassFactory::LockCount(), 0);
}

} // namespace
