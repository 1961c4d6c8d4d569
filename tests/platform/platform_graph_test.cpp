// Our base-class layer in Wine's filter graph (CLSID_FilterGraph): type and allocator negotiation,
// the input pin's receive checks, state changes and pin activation, end of stream, flushing,
// stopping with blocked threads, enumerators, Wine's stock filters, and object lifetimes.
#include <gtest/gtest.h>


#include <cstring>
#include <string>
#include <vector>

#include "tests/support/forwarding_sample.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/pass_through_transform.h"
#include "tests/support/push_source.h"
#include "tests/support/recording_sink.h"

using namespace nz::test;

namespace {

// In units of 100 ns: 400000 units are 40 ms.
constexpr REFERENCE_TIME kFrame = 400000;  // 25 fps

// At the default size a frame is 16 * 16 * 4 = 1024 bytes, the figure that the length and buffer
// checks below rely on.
CMediaType Rgb32(LONG w = 16, LONG h = 16) { return MakeVideoType(MEDIASUBTYPE_RGB32, w, h, 32, kFrame); }
CMediaType Rgb24(LONG w = 16, LONG h = 16) { return MakeVideoType(MEDIASUBTYPE_RGB24, w, h, 24, kFrame); }
CMediaType Rgb565(LONG w = 16, LONG h = 16) { return MakeVideoType(MEDIASUBTYPE_RGB565, w, h, 16, kFrame); }

// Wraps a pointer that already carries a reference for the caller. Attach takes that reference
// over, so a matching AddRef must exist before the call or come right after it.
template <class T>
ComPtr<T> Own(T* p)
{
    return ComPtr<T>::Attach(p);
}

// Zero frames give a source that connects and changes state but delivers no sample, for the tests
// that call the sink's pin themselves.
PushSourceConfig SourceConfig(std::vector<CMediaType> types, int frames = 10)
{
    PushSourceConfig c;
    c.types = std::move(types);
    c.frameCount = frames;
    c.frameDuration = kFrame;
    return c;
}

// The byte expected at offset i of a frame. Frame 2 at offset 200 gives 62 + 200 = 262, which
// wraps to 6. The step of 31 makes neighbouring frames differ at every offset, so a repeated or
// swapped frame shows.
BYTE Pattern(int frame, long i) { return BYTE((frame * 31 + i) & 0xFF); }

// A committed CLSID_MemoryAllocator for samples made by the test itself.
struct TestAllocator {
    ComPtr<IMemAllocator> allocator;
    // Checks with EXPECT because the ASSERT macros return from the function, which a constructor
    // does not allow. Four buffers let a test hold several samples at once; the last one handed
    // out must come back before a further request can succeed.
    explicit TestAllocator(long size = 1024, long count = 4)
    {
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                         allocator.PutVoid()));
        // The fields are buffer count, buffer size, alignment and prefix, in that order.
        ALLOCATOR_PROPERTIES request{count, size, 1, 0}, actual{};
        EXPECT_EQ(S_OK, allocator->SetProperties(&request, &actual));
        // GetBuffer fails on an allocator that is not committed, so this comes before the first
        // Sample call.
        EXPECT_EQ(S_OK, allocator->Commit());
    }
    ~TestAllocator() { allocator->Decommit(); }
    ComPtr<IMediaSample> Sample()
    {
        ComPtr<IMediaSample> s;
        // With no flags the call waits for a free buffer, so holding all of them and asking again
        // on the same thread would hang the test.
        EXPECT_EQ(S_OK, allocator->GetBuffer(s.Put(), nullptr, nullptr, 0));
        return s;
    }
};

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(com.Result()));
        // Read before the graph or a filter is made. TearDown compares with this number and not
        // with zero, so objects alive from elsewhere do not count.
        baseline = LiveObjects();
        ASSERT_EQ(S_OK, CreateGraph(&graph));
    }
    void TearDown() override
    {
        // A test that failed halfway may leave the graph running; stopping it first ends the
        // streaming before the references go.
        if (graph)
            GraphStop(graph.Get());
        // The test body has returned by now and its local pointers are released, so these members
        // hold the last references of the test. All must go before the count is compared.
        graph.Reset();
        source.Reset();
        transform.Reset();
        sink.Reset();
        // Every object of our layer is gone with the graph: no reference leaked.
        EXPECT_EQ(baseline, LiveObjects());
    }

    // A failed ASSERT in this helper, as in the ones below, returns from the helper alone. The
    // test body goes on with the failure recorded.
    void AddSource(const PushSourceConfig& c)
    {
        source = Own(TestPushSource::Create(c));
        ASSERT_EQ(S_OK, AddFilter(graph.Get(), source.Get(), L"Source"));
    }
    void AddTransform(const PassThroughConfig& c = {})
    {
        transform = Own(TestPassThrough::Create(c));
        ASSERT_EQ(S_OK, AddFilter(graph.Get(), transform.Get(), L"PassThrough"));
    }
    void AddSink(const SinkConfig& c = {})
    {
        sink = Own(TestRecordingSink::Create(c));
        ASSERT_EQ(S_OK, AddFilter(graph.Get(), sink.Get(), L"Sink"));
    }
    // source -> [transform ->] sink
    void ConnectChain()
    {
        // The upstream link comes first because the transform's output offers no types until its
        // input is connected.
        if (transform) {
            ASSERT_EQ(S_OK, ConnectDirect(graph.Get(), source.Get(), transform.Get()));
            ASSERT_EQ(S_OK, ConnectDirect(graph.Get(), transform.Get(), sink.Get()));
        } else {
            ASSERT_EQ(S_OK, ConnectDirect(graph.Get(), source.Get(), sink.Get()));
        }
    }
    // Gives an empty CMediaType for an unconnected pin, so a comparison with a real type fails
    // instead of reading an unset structure.
    CMediaType ConnectionType(IPin* pin)
    {
        AM_MEDIA_TYPE mt{};
        CMediaType result;
        if (pin->ConnectionMediaType(&mt) == S_OK) {
            result.Set(mt);
            // The pin allocated the format block for the caller. The result has its own copy by
            // now, and the structure itself is on the stack, so just the block is freed.
            FreeMediaType(mt);
        }
        return result;
    }

    // Declared before the interface pointers, hence destroyed after them: COM stays initialised
    // until the last of them is released.
    ComInit com;
    LONG baseline = 0;
    ComPtr<IGraphBuilder> graph;
    ComPtr<TestPushSource> source;
    ComPtr<TestPassThrough> transform;
    ComPtr<TestRecordingSink> sink;
};

// ---- end to end ----

TEST_F(GraphTest, SamplesReachTheSinkWithExactTimesBytesAndFlags)
{
    AddSource(SourceConfig({Rgb32()}, 10));
    AddSink();
    ConnectChain();
    ASSERT_EQ(S_OK, RunToCompletion(graph.Get(), 10000));
    EXPECT_EQ(1, sink->EndOfStreamCount());
    EXPECT_EQ(1, sink->CompleteNotifications());
    auto samples = sink->Samples();
    ASSERT_EQ(10u, samples.size());
    for (int k = 0; k < 10; k++) {
        const auto& s = samples[size_t(k)];
        EXPECT_EQ(S_OK, s.timeResult) << k;
        EXPECT_EQ(k * kFrame, s.start) << k;
        // Each stop is the next start: frame 2 runs from 800000 to 1200000.
        EXPECT_EQ((k + 1) * kFrame, s.stop) << k;
        EXPECT_TRUE(s.syncPoint) << k;
        // Just the first sample after the start of streaming marks a break in the data.
        EXPECT_EQ(k == 0, s.discontinuity) << k;
        ASSERT_EQ(16 * 16 * 4, s.actualLength) << k;
        ASSERT_EQ(size_t(16 * 16 * 4), s.bytes.size()) << k;
        // The 1024 comparisons are folded into one flag, so a damaged frame gives one failure and
        // not hundreds.
        bool same = true;
        for (long i = 0; i < s.actualLength; i++)
            same = same && s.bytes[size_t(i)] == Pattern(k, i);
        EXPECT_TRUE(same) << k;
        const DWORD want = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT |
                           (k == 0 ? AM_SAMPLE_DATADISCONTINUITY : 0);
        // The mask adds the discontinuity and type change bits to the wanted ones, so the test
        // also fails when either is set without being expected. Other bits are ignored.
        EXPECT_EQ(want, s.sampleFlags & (want | AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TYPECHANGED)) << k;
    }
}

TEST_F(GraphTest, PassThroughCarriesTimesFlagsAndBytes)
{
    PushSourceConfig c = SourceConfig({Rgb32()}, 8);
    c.sendNewSegment = true;
    // A start other than zero shows that times are carried through and not counted anew: sample 0
    // must run from 2000000 to 2400000.
    c.startTime = 5 * kFrame;
    AddSource(c);
    AddTransform();
    AddSink();
    ConnectChain();
    ASSERT_EQ(S_OK, RunToCompletion(graph.Get(), 10000));
    auto samples = sink->Samples();
    ASSERT_EQ(8u, samples.size());
    for (int k = 0; k < 8; k++) {
        const auto& s = samples[size_t(k)];
        EXPECT_EQ(S_OK, s.timeResult);
        EXPECT_EQ((5 + k) * kFrame, s.start);
        EXPECT_EQ((6 + k) * kFrame, s.stop);
        EXPECT_TRUE(s.syncPoint);
        EXPECT_EQ(k == 0, s.discontinuity);
        ASSERT_EQ(size_t(16 * 16 * 4), s.bytes.size());
        EXPECT_EQ(Pattern(k, 0), s.bytes[0]);
        EXPECT_EQ(Pattern(k, 1000), s.bytes[1000]);
    }
    auto events = sink->Events();
    ASSERT_FALSE(events.empty());
    // The segment has to arrive ahead of the first sample, with the source's start time and a rate
    // of 1.0.
    EXPECT_EQ(StreamEventKind::NewSegment, events.front().kind);
    EXPECT_EQ(5 * kFrame, events.front().start);
    EXPECT_EQ(1.0, events.front().rate);
    EXPECT_EQ(StreamEventKind::EndOfStream, events.back().kind);
    // Pausing starts the streaming once; the change from paused to running must not start it
    // again.
    EXPECT_EQ(1, transform->startStreamingCalls);
}


// ---- type negotiation ----

TEST_F(GraphTest, SourceTypeIsUsedWhenTheReceiverProposesNone)
{
    // The sink proposes nothing here, so the source's own list decides and its first entry wins.
    AddSource(SourceConfig({Rgb32(), Rgb24()}));
    AddSink();
    ConnectChain();
    EXPECT_TRUE(ConnectionType(source->Pin()) == Rgb32());
    EXPECT_TRUE(ConnectionType(sink->Pin()) == Rgb32());
    ComPtr<IPin> peer;
    ASSERT_EQ(S_OK, source->Pin()->ConnectedTo(peer.Put()));
    // The sink's pin has more than one interface base, so it is cast to IPin to compare the same
    // base pointer.
    EXPECT_EQ(static_cast<IPin*>(sink->Pin()), peer.Get());
}

TEST_F(GraphTest, ReceiverTypesAreTriedFirst)
{
    AddSource(SourceConfig({Rgb32(), Rgb24()}));
    SinkConfig sc;
    sc.proposals = {Rgb565(), Rgb24()};  // the source refuses RGB565, takes RGB24
    AddSink(sc);
    ConnectChain();
    // RGB32 comes first in the source's list. Ending with RGB24 shows that the receiver's list was
    // tried to its end before the source's own.
    EXPECT_TRUE(ConnectionType(source->Pin()) == Rgb24());
    EXPECT_TRUE(ConnectionType(sink->Pin()) == Rgb24());
}

TEST_F(GraphTest, OurTypesFollowWhenNoneOfTheReceiversFits)
{
    AddSource(SourceConfig({Rgb32(), Rgb24()}));
    SinkConfig sc;
    // The source does not offer RGB565, which leaves the receiver's list without a match.
    sc.proposals = {Rgb565()};
    AddSink(sc);
    ConnectChain();
    EXPECT_TRUE(ConnectionType(sink->Pin()) == Rgb32());
}

TEST_F(GraphTest, CompleteTypeGivenIsTheOnlyCandidate)
{
    AddSource(SourceConfig({Rgb32(), Rgb24()}));
    SinkConfig sc;
    // Both sides would settle on RGB32 if left alone, so a connection with RGB24 can come from the
    // given type alone.
    sc.proposals = {Rgb32()};
    AddSink(sc);
    CMediaType want = Rgb24();
    ASSERT_EQ(S_OK, ConnectDirect(graph.Get(), source.Get(), sink.Get(), &want));
    EXPECT_TRUE(ConnectionType(sink->Pin()) == Rgb24());
    // The graph's Disconnect acts on one pin, so both ends need their own call before the next
    // attempt.
    ASSERT_EQ(S_OK, graph->Disconnect(source->Pin()));
    ASSERT_EQ(S_OK, graph->Disconnect(sink->Pin()));

    // A complete type the source refuses: no other type is tried, nothing stays connected.
    CMediaType refused = Rgb565();
    // RGB32 would suit both filters, so falling back to the pins' own types would make this call
    // succeed.
    const HRESULT hr = ConnectDirect(graph.Get(), source.Get(), sink.Get(), &refused);
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, hr);
    EXPECT_FALSE(source->Pin()->IsConnected());
    EXPECT_FALSE(sink->Pin()->IsConnected());
}

TEST_F(GraphTest, PartialTypeFiltersTheCandidates)
{
    AddSource(SourceConfig({Rgb32(), Rgb24()}));
    AddSink();
    CMediaType partial;
    partial.SetType(&MEDIATYPE_Video);
    partial.SetSubtype(&MEDIASUBTYPE_RGB24);  // format type GUID_NULL: partially specified
    // RGB32 stands first in the source's list but does not match the requested subtype, so the
    // search has to move on to RGB24.
    ASSERT_EQ(S_OK, ConnectDirect(graph.Get(), source.Get(), sink.Get(), &partial));
    EXPECT_TRUE(ConnectionType(sink->Pin()) == Rgb24());
}

TEST_F(GraphTest, NoAcceptableTypesLeavesBothPinsUnconnected)
{
    AddSource(SourceConfig({Rgb32()}));
    SinkConfig sc;
    // The sink takes RGB24 and nothing else while the source has RGB32 alone, so the two have no
    // type in common.
    sc.forceType = true;
    sc.forcedType = Rgb24();
    AddSink(sc);
    EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, ConnectDirect(graph.Get(), source.Get(), sink.Get()));
    EXPECT_FALSE(source->Pin()->IsConnected());
    EXPECT_FALSE(sink->Pin()->IsConnected());
    ComPtr<IPin> peer;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, source->Pin()->ConnectedTo(peer.Put()));
    EXPECT_FALSE(peer);
    AM_MEDIA_TYPE mt;
    // Filled with a pattern so that the checks below prove the pin cleared the structure itself. A
    // caller that frees the type after the error then meets a null format pointer and not garbage.
    std::memset(&mt, 0xCC, sizeof(mt));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, source->Pin()->ConnectionMediaType(&mt));
    EXPECT_TRUE(IsEqualGUID(mt.majortype, GUID_NULL));
    EXPECT_EQ(nullptr, mt.pbFormat);
}

TEST_F(GraphTest, QueryAcceptAnswersFromCheckMediaType)
{
    AddSource(SourceConfig({Rgb32()}));
    SinkConfig sc;
    sc.forceType = true;
    sc.forcedType = Rgb24();
    AddSink(sc);
    CMediaType a = Rgb32(), b = Rgb24();
    EXPECT_EQ(S_OK, source->Pin()->QueryAccept(&a));
    // A refused type is answered with S_FALSE, which passes a SUCCEEDED test; callers have to
    // compare with S_OK.
    EXPECT_EQ(S_FALSE, source->Pin()->QueryAccept(&b));
    EXPECT_EQ(S_OK, sink->Pin()->QueryAccept(&b));
    EXPECT_EQ(S_FALSE, sink->Pin()->QueryAccept(&a));
    EXPECT_EQ(E_POINTER, sink->Pin()->QueryAccept(nullptr));
}

TEST_F(GraphTest, ConnectRefusesConnectedPinsAndActiveFilters)
{
    AddSource(SourceConfig({Rgb32()}, 0));
    AddSink();
    ConnectChain();
    auto other = Own(TestRecordingSink::Create({}));
    ASSERT_EQ(S_OK, AddFilter(graph.Get(), other.Get(), L"Other"));
    CMediaType mt = Rgb32();
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, source->Pin()->Connect(other->Pin(), &mt));
    // Both directions are tried, because each pin has to guard its own connection: one as the side
    // that connects, the other as the side that receives.
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, sink->Pin()->ReceiveConnection(source->Pin(), &mt));

    // Pause may answer S_FALSE while the change is still under way, so success codes other than
    // S_OK are accepted.
    ASSERT_TRUE(SUCCEEDED(GraphPause(graph.Get())));
    EXPECT_EQ(VFW_E_NOT_STOPPED, source->Pin()->Disconnect());
    // A fresh source is needed because the first one is connected, which would be refused for that
    // reason before the state could matter.
    auto second = Own(TestPushSource::Create(SourceConfig({Rgb32()}, 0)));
    ASSERT_EQ(S_OK, AddFilter(graph.Get(), second.Get(), L"Second"));
    // The other sink is paused with the graph.
    EXPECT_EQ(VFW_E_NOT_STOPPED, other->Pin()->ReceiveConnection(second->Pin(), &mt));
    ASSERT_EQ(S_OK, GraphStop(graph.Get()));
    // The same two pins and the same type connect once the graph has stopped, so the refusal
    // before came from the state.
    EXPECT_EQ(S_OK, second->Pin()->Connect(other->Pin(), &mt));
    EXPECT_EQ(S_OK, graph->Disconnect(second->Pin()));
    EXPECT_EQ(S_OK, graph->Disconnect(other->Pin()));
    // Disconnecting a pin without a peer is not an error, but S_FALSE tells that nothing was done.
    EXPECT_EQ(S_FALSE, other->Pin()->Disconnect());
}

TEST_F(GraphTest, IntelligentConnectWorksThroughTheGraph)
{
    AddSource(SourceConfig({Rgb32()}, 5));
    AddSink();
    // Intelligent connection lets the graph put other filters in between. The sample count at the
    // end shows that the result streams, however it was built.
    ASSERT_EQ(S_OK, ConnectIntelligent(graph.Get(), source.Get(), sink.Get()));
    ASSERT_EQ(S_OK, RunToCompletion(graph.Get(), 10000));
    EXPECT_EQ(5, sink->SampleCount());
}

TEST_F(GraphTest, PinInformationAndIdentifiers)
{
    AddSource(SourceConfig({Rgb32()}));
    AddTransform();
    AddSink();
    PIN_INFO info{};
    ASSERT_EQ(S_OK, transform->InputPin()->QueryPinInfo(&info));
    EXPECT_STREQ(L"XForm In", info.achName);
    EXPECT_EQ(PINDIR_INPUT, info.dir);
    EXPECT_EQ(static_cast<IBaseFilter*>(transform.Get()), info.pFilter);
    // QueryPinInfo adds a reference to the filter for the caller. Without this release the live
    // count in TearDown would be off.
    info.pFilter->Release();
    EXPECT_EQ(L"XForm Out", PinName(transform->OutputPin()));
    LPWSTR id = nullptr;
    ASSERT_EQ(S_OK, transform->InputPin()->QueryId(&id));
    EXPECT_STREQ(L"In", id);
    // The pin allocates the identifier with the COM task allocator and the caller frees it; the
    // same holds for the one below.
    CoTaskMemFree(id);
    ASSERT_EQ(S_OK, transform->OutputPin()->QueryId(&id));
    EXPECT_STREQ(L"Out", id);
    CoTaskMemFree(id);
    PIN_DIRECTION dir;
    ASSERT_EQ(S_OK, transform->OutputPin()->QueryDirection(&dir));
    EXPECT_EQ(PINDIR_OUTPUT, dir);

    ComPtr<IPin> pin;
    EXPECT_EQ(S_OK, transform->FindPin(L"In", pin.Put()));
    EXPECT_EQ(static_cast<IPin*>(transform->InputPin()), pin.Get());
    EXPECT_EQ(S_OK, transform->FindPin(L"Out", pin.Put()));
    EXPECT_EQ(static_cast<IPin*>(transform->OutputPin()), pin.Get());
    // FindPin matches the identifier from QueryId, which is "In" here, and not the display name
    // "XForm In".
    EXPECT_EQ(VFW_E_NOT_FOUND, transform->FindPin(L"XForm In", pin.Put()));
    EXPECT_FALSE(pin);
    EXPECT_EQ(S_OK, source->FindPin(L"Output", pin.Put()));
    EXPECT_EQ(static_cast<IPin*>(source->Pin()), pin.Get());
    EXPECT_EQ(VFW_E_NOT_FOUND, source->FindPin(L"Input", pin.Put()));
    EXPECT_EQ(E_POINTER, source->FindPin(L"Output", nullptr));

    FILTER_INFO finfo{};
    ASSERT_EQ(S_OK, transform->QueryFilterInfo(&finfo));
    EXPECT_STREQ(L"PassThrough", finfo.achName);
    ASSERT_NE(nullptr, finfo.pGraph);
    // The filter holds the graph by another interface than the test does, and those pointers may
    // differ. The IUnknown pointers of one object do not.
    ComPtr<IUnknown> a, b;
    finfo.pGraph->QueryInterface(IID_IUnknown, a.PutVoid());
    graph->QueryInterface(IID_IUnknown, b.PutVoid());
    EXPECT_EQ(a.Get(), b.Get());
    // QueryFilterInfo hands out a reference to the graph, which would keep it alive past TearDown.
    finfo.pGraph->Release();
    CLSID clsid;
    ASSERT_EQ(S_OK, transform->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(kClsidTestPassThrough, clsid));
}

TEST_F(GraphTest, TransformOutputProposesOnlyWhileTheInputIsConnected)
{
    AddSource(SourceConfig({Rgb24()}));
    AddTransform();
    AddSink();
    // Collects what the output pin offers at the moment of the call, with a new enumerator each
    // time, so the lists before and after connecting can be compared.
    auto types = [&]() {
        std::vector<CMediaType> list;
        ComPtr<IEnumMediaTypes> e;
        EXPECT_EQ(S_OK, transform->OutputPin()->EnumMediaTypes(e.Put()));
        AM_MEDIA_TYPE* mt = nullptr;
        // A null fetched count is allowed when a single item is asked for.
        while (e->Next(1, &mt, nullptr) == S_OK) {
            list.emplace_back(*mt);
            // Frees the structure and its format block; the list keeps its own copy.
            DeleteMediaType(mt);
        }
        return list;
    };
    EXPECT_TRUE(types().empty());
    // An output cannot connect before the input.
    EXPECT_TRUE(FAILED(ConnectDirect(graph.Get(), transform.Get(), sink.Get())));
    ASSERT_EQ(S_OK, ConnectDirect(graph.Get(), source.Get(), transform.Get()));
    auto list = types();
    ASSERT_EQ(1u, list.size());
    // The one type offered is the type of the input connection, as a pass-through cannot convert.
    EXPECT_TRUE(list[0] == Rgb24());
    ASSERT_EQ(S_OK, ConnectDirect(graph.Get(), transform.Get(), sink.Get()));
    EXPECT_TRUE(ConnectionType(sink->Pin()) == Rgb24());
    // The input now also checks the transform against the connected output type.
    CMediaType other = Rgb32(), same = Rgb24();
    EXPECT_EQ(S_OK, transform->InputPin()->QueryAccept(&same));
    // While the output was unconnected the input had no such limit. Now RGB32 is refused, since
    // the output is bound to RGB24.
    EXPECT_EQ(S_FALSE, transform->InputPin()->QueryAccept(&other));
}

TEST_F(GraphTest, ANewInputConnectionKeepsAConnectedOutputThatItAllows)
{
    AddSource(SourceConfig({Rgb32(), Rgb24()}, 3));
    AddTransform();
    AddSink();
    ConnectChain();
    // This counter shows a reconnection: if the output were connected anew later on, it would rise
    // to two.
    EXPECT_EQ(1, sink->Pin()->completeConnectCalls);
    // Both ends of the upstream link are taken down while the downstream link stays, as the next
    // check confirms.
    ASSERT_EQ(S_OK, graph->Disconnect(source->Pin()));
    ASSERT_EQ(S_OK, graph->Disconnect(transform->InputPin()));
    EXPECT_TRUE(sink->Pin()->IsConnected());

    // A type the connected output cannot follow is refused at the input.
    CMediaType other = Rgb24();
    // The source could deliver RGB24, but the output is still connected with RGB32, so the input
    // has to say no.
    EXPECT_TRUE(FAILED(ConnectDirect(graph.Get(), source.Get(), transform.Get(), &other)));
    EXPECT_FALSE(transform->InputPin()->IsConnected());

    // A type it can follow: the output stays as it is.
    ASSERT_EQ(S_OK, ConnectDirect(graph.Get(), source.Get(), transform.Get()));
    EXPECT_EQ(1, sink->Pin()->completeConnectCalls);
    EXPECT_TRUE(sink->Pin()->IsConnected());
    EXPECT_TRUE(ConnectionType(sink->Pin()) == Rgb32());
    // Streaming through the kept connection shows that it still works and did not just stay marked
    // as connected.
    ASSERT_EQ(S_OK, RunToCompletion(graph.Get(), 10000));
    EXPECT_EQ(3, sink->SampleCount());
}

// ---- Wine's filters on either side of ours ----

TEST_F(GraphTest, OurSourceIntoWinesNullRenderer)
{
    AddSource(SourceConfig({Rgb32()}, 6));
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(S_OK, CreateFilter(kClsidNullRenderer, &renderer));
    ASSERT_EQ(S_OK, AddFilter(graph.Get(), renderer.Get(), L"Null Renderer"));
    ASSERT_EQ(S_OK, ConnectDirect(graph.Get(), source.Get(), renderer.Get()));
    ASSERT_EQ(S_OK, RunToCompletion(graph.Get(), 10000));
    // The renderer is not ours and records nothing, so the figures come from the source. Its
    // thread has to be done before they are read.
    EXPECT_TRUE(source->WaitDone(5000));
    EXPECT_EQ(6, source->SamplesDelivered());
    EXPECT_EQ(1, source->EndOfStreamsSent());
    for (HRESULT hr : source->DeliverResults())
        EXPECT_EQ(S_OK, hr);
}

TEST_F(GraphTest, WinesSampleGrabberBetweenOurSourceAndOurSink)
{
    // Wine's pins drive the second connection: its output pin connects to our input pin.
    AddSource(SourceConfig({Rgb32()}, 7));
    ComPtr<IBaseFilter> grabber;
    ASSERT_EQ(S_OK, CreateFilter(kClsidSampleGrabber, &grabber));
    ASSERT_EQ(S_OK, AddFilter(graph.Get(), grabber.Get(), L"Sample Grabber"));
    SinkConfig sc;
    sc.forceType = true;
    sc.forcedType = Rgb32();
    // The forced type narrows the sink to RGB32, so the grabber's output pin has to bring exactly
    // that type.
    AddSink(sc);
    CMediaType mt = Rgb32();
    // A complete type on both links leaves the grabber nothing to choose.
    ASSERT_EQ(S_OK, ConnectDirect(graph.Get(), source.Get(), grabber.Get(), &mt));
    ASSERT_EQ(S_OK, ConnectDirect(graph.Get(), grabber.Get(), sink.Get(), &mt));
    EXPECT_TRUE(ConnectionType(sink->Pin()) == Rgb32());
    ASSERT_EQ(S_OK, RunToCompletion(graph.Get(), 10000));
    auto samples = sink->Samples();
    ASSERT_EQ(7u, samples.size());
    for (int k = 0; k < 7; k++) {
        EXPECT_EQ(k * kFrame, samples[size_t(k)].start);
        EXPECT_EQ((k + 1) * kFrame, samples[size_t(k)].stop);
        // Length and content are checked on the far side of a foreign filter: 16 * 16 * 4 = 1024
        // bytes, then one byte within each frame.
        ASSERT_EQ(size_t(1024), samples[size_t(k)].bytes.size());
        EXPECT_EQ(Pattern(k, 77), samples[size_t(k)].bytes[77]);
    }
}

// ---- allocators ----

TEST_F(GraphTest, DownstreamAllocatorIsUsedFirst)
{
    PushSourceConfig c = SourceConfig({Rgb32()}, 3);
    c.bufferCount = 3;
    AddSource(c);
    AddSink();
    ConnectChain();
    EXPECT_TRUE(sink->Pin()->UsesOwnAllocator());
    EXPECT_FALSE(sink->Pin()->NotifiedReadOnly());
    ASSERT_NE(nullptr, source->Pin()->Allocator());
    // The allocator the source delivers from must be the one the sink was told about, or the sink
    // would count on the wrong buffers.
    EXPECT_EQ(source->Pin()->Allocator(), sink->Pin()->NotifiedAllocator());
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(S_OK, source->Pin()->Allocator()->GetProperties(&props));
    EXPECT_EQ(3, props.cBuffers);
    // The buffer size follows from the connection type: one RGB32 frame of 16 by 16.
    EXPECT_EQ(1024, props.cbBuffer);
    EXPECT_EQ(1, props.cbAlign);  // no requirements: alignment at least 1
    ASSERT_EQ(S_OK, RunToCompletion(graph.Get(), 10000));
    EXPECT_EQ(3, sink->SampleCount());
}

TEST_F(GraphTest, DownstreamRequirementsStartTheRequest)
{
    PushSourceConfig c = SourceConfig({Rgb32()}, 3);
    c.bufferCount = 1;
    AddSource(c);
    SinkConfig sc;
    sc.hasRequirements = true;
    // Five buffers of 4096 bytes, aligned to 16. Each figure is above what the source needs, one
    // buffer of 1024 bytes, so each must survive in the final properties.
    sc.requirements = {5, 4096, 16, 0};
    AddSink(sc);
    ConnectChain();
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(S_OK, source->Pin()->Allocator()->GetProperties(&props));
    EXPECT_EQ(5, props.cBuffers);
    EXPECT_EQ(4096, props.cbBuffer);
    EXPECT_EQ(16, props.cbAlign);
}

TEST_F(GraphTest, DownstreamAllocatorGrantingTooLittleIsReplacedByOurs)
{
    PushSourceConfig c = SourceConfig({Rgb32()}, 6);
    c.bufferCount = 3;
    AddSource(c);
    SinkConfig sc;
    // The sink's allocator grants one buffer where the source asks for three. The grant counts as
    // a failure even though the allocator itself raised none.
    sc.grantMaxBuffers = 1;
    AddSink(sc);
    ConnectChain();
    EXPECT_FALSE(sink->Pin()->UsesOwnAllocator());
    ASSERT_NE(nullptr, sink->Pin()->NotifiedAllocator());
    // The sink must be told about the replacement as well, not just the source.
    EXPECT_EQ(source->Pin()->Allocator(), sink->Pin()->NotifiedAllocator());
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(S_OK, source->Pin()->Allocator()->GetProperties(&props));
    EXPECT_EQ(3, props.cBuffers);
    ASSERT_EQ(S_OK, RunToCompletion(graph.Get(), 10000));
    EXPECT_EQ(6, sink->SampleCount());
}

TEST_F(GraphTest, SecondAllocatorFailureFailsTheConnection)
{
    PushSourceConfig c = SourceConfig({Rgb32()});
    // The refusal comes from the source's side and so hits its own allocator as well as the
    // sink's, which leaves none to connect with.
    c.refuseBuffers = true;
    AddSource(c);
    AddSink();
    EXPECT_TRUE(FAILED(ConnectDirect(graph.Get(), source.Get(), sink.Get())));
    EXPECT_FALSE(source->Pin()->IsConnected());
    EXPECT_FALSE(sink->Pin()->IsConnected());
    // A failed connection must not leave an allocator behind on the output pin.
    EXPECT_EQ(nullptr, source->Pin()->Allocator());
}

// ---- the input pin's receive checks ----

TEST_F(GraphTest, ReceiveChecksInOrder)
{
    // The source sends nothing, not even an end of stream: the only one the sink sees is the
    // pin's own, after the refused type change.
    PushSourceConfig c = SourceConfig({Rgb32()}, 0);
    c.sendEndOfStream = false;
    AddSource(c);
    SinkConfig sc;
    sc.forceType = true;
    // With a forced type the sink refuses RGB24, which the type change further down depends on.
    sc.forcedType = Rgb32();
    AddSink(sc);
    ConnectChain();
    // The test plays the upstream filter with its own samples, on its own thread, so each answer
    // of Receive can be checked in turn. The allocator is declared before the sample and outlives
    // it.
    TestAllocator alloc;
    IMemInputPin* input = sink->Pin();

    // The filter is stopped at this point, so E_POINTER also shows that the null check comes
    // before the state check.
    EXPECT_EQ(E_POINTER, input->Receive(nullptr));
    auto sample = alloc.Sample();
    // Stopped.
    EXPECT_EQ(VFW_E_WRONG_STATE, input->Receive(sample.Get()));
    EXPECT_EQ(0, sink->SampleCount());

    ASSERT_TRUE(SUCCEEDED(GraphPause(graph.Get())));
    REFERENCE_TIME start = 7 * kFrame, stop = 8 * kFrame;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    sample->SetActualDataLength(100);
    EXPECT_EQ(S_OK, input->Receive(sample.Get()));
    EXPECT_EQ(1, sink->SampleCount());
    // The captured properties.
    const AM_SAMPLE2_PROPERTIES* props = sink->Pin()->SampleProps();
    EXPECT_EQ(start, props->tStart);
    EXPECT_EQ(stop, props->tStop);
    // The captured length is the 100 bytes set on the sample, not the 1024 of its buffer.
    EXPECT_EQ(100, props->lActual);
    EXPECT_TRUE(props->dwSampleFlags & AM_SAMPLE_TIMEVALID);
    EXPECT_TRUE(props->dwSampleFlags & AM_SAMPLE_STOPVALID);
    EXPECT_TRUE(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT);
    EXPECT_FALSE(props->dwSampleFlags & AM_SAMPLE_TYPECHANGED);

    // Flushing.
    EXPECT_EQ(S_OK, sink->Pin()->BeginFlush());
    // S_FALSE tells the upstream filter to stop sending without treating it as an error. The count
    // of two below shows that this sample was not recorded.
    EXPECT_EQ(S_FALSE, input->Receive(sample.Get()));
    EXPECT_EQ(S_OK, sink->Pin()->EndFlush());
    EXPECT_EQ(S_OK, input->Receive(sample.Get()));
    EXPECT_EQ(2, sink->SampleCount());

    // An accepted type change passes.
    CMediaType same = Rgb32();
    ASSERT_EQ(S_OK, sample->SetMediaType(&same));
    EXPECT_EQ(S_OK, input->Receive(sample.Get()));
    // The flag reports that a type is attached to the sample, even though it equals the connection
    // type.
    EXPECT_TRUE(sink->Pin()->SampleProps()->dwSampleFlags & AM_SAMPLE_TYPECHANGED);
    EXPECT_EQ(3, sink->SampleCount());

    // A refused type change: runtime error, own end of stream, EC_ERRORABORT.
    CMediaType refused = Rgb24();
    ASSERT_EQ(S_OK, sample->SetMediaType(&refused));
    // Two codes belong to this refusal: the caller gets VFW_E_INVALIDMEDIATYPE, while the event
    // sent to the graph carries VFW_E_TYPE_NOT_ACCEPTED.
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, input->Receive(sample.Get()));
    EXPECT_EQ(3, sink->SampleCount());
    EXPECT_EQ(1, sink->EndOfStreamCount());
    EXPECT_TRUE(sink->Pin()->IsRuntimeError());
    LONG_PTR param = 0;
    EXPECT_EQ(S_OK, WaitForEvent(graph.Get(), EC_ERRORABORT, 5000, &param));
    EXPECT_EQ(LONG_PTR(VFW_E_TYPE_NOT_ACCEPTED), param);
    // Earlier runtime error, for any sample.
    ASSERT_EQ(S_OK, sample->SetMediaType(nullptr));
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, input->Receive(sample.Get()));
    // Still the order: flushing is reported before the runtime error, stopped before both.
    EXPECT_EQ(S_OK, sink->Pin()->BeginFlush());
    EXPECT_EQ(S_FALSE, input->Receive(sample.Get()));
    EXPECT_EQ(S_OK, sink->Pin()->EndFlush());  // clears the runtime error
    EXPECT_FALSE(sink->Pin()->IsRuntimeError());
    EXPECT_EQ(S_OK, input->Receive(sample.Get()));

    // Sets the runtime error a second time, now to see it cleared by stopping instead of by a
    // flush.
    ASSERT_EQ(S_OK, sample->SetMediaType(&refused));
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, input->Receive(sample.Get()));
    ASSERT_EQ(S_OK, GraphStop(graph.Get()));
    EXPECT_FALSE(sink->Pin()->IsRuntimeError());  // Inactive clears it
    EXPECT_EQ(VFW_E_WRONG_STATE, input->Receive(sample.Get()));
}

TEST_F(GraphTest, ReceiveMultipleStopsAtTheFirstAnswerOtherThanOk)
{
    AddSource(SourceConfig({Rgb32()}, 0));
    AddSink();
    ConnectChain();
    TestAllocator alloc;
    auto a = alloc.Sample(), b = alloc.Sample(), c = alloc.Sample();
    IMediaSample* samples[3] = {a.Get(), b.Get(), c.Get()};
    // Starts at -1 so that the zero below proves the count is written on failure too.
    long processed = -1;
    EXPECT_EQ(VFW_E_WRONG_STATE, sink->Pin()->ReceiveMultiple(samples, 3, &processed));
    EXPECT_EQ(0, processed);
    ASSERT_TRUE(SUCCEEDED(GraphPause(graph.Get())));
    EXPECT_EQ(S_OK, sink->Pin()->ReceiveMultiple(samples, 3, &processed));
    EXPECT_EQ(3, processed);
    EXPECT_EQ(3, sink->SampleCount());
    sink->Config().receiveResult = S_FALSE;
    // The first sample reaches the sink, which raises its count to four, but the answer is not
    // S_OK. It is not counted as processed, and the other two are not offered.
    EXPECT_EQ(S_FALSE, sink->Pin()->ReceiveMultiple(samples, 3, &processed));
    EXPECT_EQ(0, processed);
    EXPECT_EQ(4, sink->SampleCount());
    sink->Config().receiveResult = S_OK;
}

TEST_F(GraphTest, ReceiveWithoutIMediaSample2BuildsThePropertiesFromTheGetters)
{

    AddSource(SourceConfig({Rgb32()}, 0));
    SinkConfig sc;
    sc.forceType = true;
    sc.forcedType = Rgb32();
    AddSink(sc);
    ConnectChain();
    ASSERT_TRUE(SUCCEEDED(GraphPause(graph.Get())));
    TestAllocator alloc;
    auto inner = alloc.Sample();
    // A sample that only exposes IMediaSample.
    ComPtr<IMediaSample> plain;
    *plain.Put() = new ForwardingSample(inner.Get());
    REFERENCE_TIME start = 3 * kFrame;
    // A start without a stop sets the valid flag for the time but not the one for the stop.
    plain->SetTime(&start, nullptr);  // start only
    plain->SetDiscontinuity(TRUE);
    plain->SetPreroll(TRUE);
    // This leaves out the splice point flag. The flags are compared as a whole below, so a stray
    // bit fails the test.
    plain->SetSyncPoint(FALSE);
    plain->SetActualDataLength(10);
    EXPECT_EQ(S_OK, sink->Pin()->Receive(plain.Get()));
    const AM_SAMPLE2_PROPERTIES* props = sink->Pin()->SampleProps();
    EXPECT_EQ(DWORD(sizeof(AM_SAMPLE2_PROPERTIES)), props->cbData);
    EXPECT_EQ(DWORD(AM_SAMPLE_TIMEVALID | AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_PREROLL), props->dwSampleFlags);
    EXPECT_EQ(start, props->tStart);
    EXPECT_EQ(10, props->lActual);
    // Size and data pointer must be those of the wrapped sample: the pin reads them through the
    // getters and does not copy the buffer.
    EXPECT_EQ(inner->GetSize(), props->cbBuffer);
    BYTE* data = nullptr;
    inner->GetPointer(&data);
    EXPECT_EQ(data, props->pbBuffer);

    CMediaType refused = Rgb24();
    plain->SetMediaType(&refused);
    // The type check works on this path too, although the type comes from a getter and not from
    // the sample's properties.
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, sink->Pin()->Receive(plain.Get()));
    EXPECT_TRUE(sink->Pin()->IsRuntimeError());
}

TEST_F(GraphTest, ReceiveCanBlockAsksTheDownstreamPins)
{
    AddSource(SourceConfig({Rgb32()}, 0));
    AddTransform();
    AddSink();
    // No connected output pin: may block.
    EXPECT_EQ(S_OK, transform->InputPin()->ReceiveCanBlock());
    ConnectChain();
    sink->Config().receiveCanBlock = S_FALSE;
    // The transform blocks just where its downstream pin does, so it passes on the sink's promise
    // not to block.
    EXPECT_EQ(S_FALSE, transform->InputPin()->ReceiveCanBlock());
    sink->Config().receiveCanBlock = S_OK;
    EXPECT_EQ(S_OK, transform->InputPin()->ReceiveCanBlock());
    sink->Config().receiveCanBlock = E_FAIL;  // anything but S_FALSE may block
    EXPECT_EQ(S_OK, transform->InputPin()->ReceiveCanBlock());
    // A filter without output pins.
    EXPECT_EQ(S_OK, sink->Pin()->CBaseInputPin::ReceiveCanBlock());
}

TEST_F(GraphTest, GetAllocatorCreatesOneOnFirstRequestAndKeepsIt)
{
    // The sink stays unconnected: its pin can hand out an allocator before any connection exists.
    AddSink();
    ComPtr<IMemAllocator> first, second;
    ASSERT_EQ(S_OK, sink->Pin()->CBaseInputPin::GetAllocator(first.Put()));
    ASSERT_EQ(S_OK, sink->Pin()->CBaseInputPin::GetAllocator(second.Put()));
    EXPECT_EQ(first.Get(), second.Get());
    ALLOCATOR_PROPERTIES props{};
    // Not implemented is the usual way to say that a pin has no requirements; the output side has
    // to go on with its own figures.
    EXPECT_EQ(E_NOTIMPL, sink->Pin()->CBaseInputPin::GetAllocatorRequirements(&props));
    EXPECT_EQ(E_POINTER, sink->Pin()->NotifyAllocator(nullptr, FALSE));
}

// ---- states and pin activation ----

TEST_F(GraphTest, PauseRunStopActivateTheConnectedPins)
{
    PushSourceConfig c = SourceConfig({Rgb32()}, 4);
    // The gate holds the source back until frames are allowed, so the states can be checked before
    // data flows or the stream ends.
    c.gated = true;
    AddSource(c);
    AddTransform();
    AddSink();
    // A filter in the same graph without a connection: it changes state with the others, but its
    // pin must see none of the calls.
    auto lonely = Own(TestRecordingSink::Create({}));
    ASSERT_EQ(S_OK, AddFilter(graph.Get(), lonely.Get(), L"Unconnected"));
    ConnectChain();

    FILTER_STATE state;
    ASSERT_EQ(S_OK, sink->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
    ASSERT_TRUE(SUCCEEDED(GraphPause(graph.Get())));
    EXPECT_EQ(1, source->Pin()->activeCalls);
    EXPECT_EQ(1, sink->Pin()->activeCalls);
    EXPECT_EQ(0, lonely->Pin()->activeCalls);
    EXPECT_EQ(1, transform->startStreamingCalls);
    ASSERT_EQ(S_OK, sink->GetState(0, &state));
    EXPECT_EQ(State_Paused, state);
    ASSERT_EQ(S_OK, transform->GetState(0, &state));
    EXPECT_EQ(State_Paused, state);

    ASSERT_TRUE(SUCCEEDED(GraphRun(graph.Get())));
    // Activation belongs to the step from stopped to paused. Going on to running calls Run on the
    // pins but must not activate them again.
    EXPECT_EQ(1, source->Pin()->activeCalls);  // not again
    EXPECT_EQ(1, source->Pin()->runCalls);
    EXPECT_EQ(1, sink->Pin()->runCalls);
    EXPECT_EQ(0, lonely->Pin()->runCalls);
    ASSERT_EQ(S_OK, sink->GetState(0, &state));
    EXPECT_EQ(State_Running, state);
    source->Allow(4);
    EXPECT_TRUE(sink->WaitForEndOfStream(5000));
    // The graph's EC_COMPLETE of this run comes after the sink's end of stream: taken here, so the
    // second run's wait cannot return it.
    std::vector<long> others;
    EXPECT_EQ(S_OK, WaitForEvent(graph.Get(), EC_COMPLETE, 5000, nullptr, &others));

    ASSERT_EQ(S_OK, GraphStop(graph.Get()));
    EXPECT_EQ(1, source->Pin()->inactiveCalls);
    EXPECT_EQ(1, sink->Pin()->inactiveCalls);
    EXPECT_EQ(0, lonely->Pin()->inactiveCalls);
    // Stopping ends the streaming once and so balances the single start.
    EXPECT_EQ(1, transform->stopStreamingCalls);
    ASSERT_EQ(S_OK, transform->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);

    // Run from stopped pauses first.
    sink->ClearRecording();
    ASSERT_TRUE(SUCCEEDED(GraphRun(graph.Get())));
    // The graph is run directly from stopped, yet the pins are activated and the transform starts
    // streaming: the pause in between cannot be skipped.
    EXPECT_EQ(2, source->Pin()->activeCalls);
    EXPECT_EQ(2, sink->Pin()->activeCalls);
    EXPECT_EQ(2, source->Pin()->runCalls);
    EXPECT_EQ(2, transform->startStreamingCalls);
    // The first run used up its four frames, so the gate has to be opened again.
    source->Allow(4);
    others.clear();
    EXPECT_EQ(S_OK, WaitForEvent(graph.Get(), EC_COMPLETE, 5000, nullptr, &others))
        << sink->CompleteNotifications() << " " << others.size() << " " << sink->EndOfStreamCount();
    EXPECT_EQ(4, sink->SampleCount());
}

TEST_F(GraphTest, FailingStartStreamingFailsThePause)
{
    AddSource(SourceConfig({Rgb32()}, 1));
    PassThroughConfig pc;
    // Makes the filter's own start step fail, after the connections were made without trouble.
    pc.startStreamingResult = E_OUTOFMEMORY;
    AddTransform(pc);
    AddSink();
    ConnectChain();
    EXPECT_TRUE(FAILED(GraphPause(graph.Get())));
    FILTER_STATE state;
    ASSERT_EQ(S_OK, transform->GetState(0, &state));
    // The filter must not claim to be paused when its start failed.
    EXPECT_EQ(State_Stopped, state);
    // The conditional gives 0 for a connected pin, so this checks that a failed pause leaves the
    // connection in place.
    EXPECT_EQ(0, transform->InputPin()->IsConnected() ? 0 : 1);
}

TEST_F(GraphTest, StreamTimeFollowsTheClock)
{
    AddSource(SourceConfig({Rgb32()}, 0));
    AddSink();
    ConnectChain();
    CRefTime t;
    // The graph sets a clock when it runs.
    ASSERT_TRUE(SUCCEEDED(GraphRun(graph.Get())));
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(S_OK, sink->GetSyncSource(clock.Put()));
    ASSERT_TRUE(clock);
    ASSERT_EQ(S_OK, sink->StreamTime(t));
    // Stream time is the clock's time less the start time of the run, and that start may lie
    // slightly ahead, which makes the value negative. Ten seconds either way leaves room for a
    // slow machine but catches an absolute clock time.
    EXPECT_GT(t.m_time, REFERENCE_TIME(-10 * UNITS));
    EXPECT_LT(t.m_time, REFERENCE_TIME(10 * UNITS));
    ASSERT_EQ(S_OK, GraphStop(graph.Get()));
    // Taking the clock away after the stop brings up the error for a filter without one.
    ASSERT_EQ(S_OK, sink->SetSyncSource(nullptr));
    EXPECT_EQ(VFW_E_NO_CLOCK, sink->StreamTime(t));
}

// ---- end of stream, flushing, stopping ----

TEST_F(GraphTest, EndOfStreamThroughTheTransformReachesTheGraph)
{
    AddSource(SourceConfig({Rgb32()}, 3));
    AddTransform();
    AddSink();
    ConnectChain();
    // This returns when the graph reports completion, so the end of stream must have passed from
    // the source through the transform to the sink, and the sink must have notified the graph.
    ASSERT_EQ(S_OK, RunToCompletion(graph.Get(), 10000));
    EXPECT_EQ(1, sink->EndOfStreamCount());
    EXPECT_EQ(1, sink->CompleteNotifications());
    EXPECT_EQ(3, sink->SampleCount());
}

TEST_F(GraphTest, FlushDuringStreaming)
{
    PushSourceConfig c = SourceConfig({Rgb32()}, 8);
    // The gate puts the flush at a known frame: 0 to 2 before it, 3 and 4 during it, 5 to 7 after
    // it.
    c.gated = true;
    AddSource(c);
    AddTransform();
    AddSink();
    ConnectChain();
    ASSERT_TRUE(SUCCEEDED(GraphRun(graph.Get())));
    source->Allow(3);
    ASSERT_TRUE(sink->WaitForSamples(3, 5000));

    ASSERT_EQ(S_OK, source->BeginFlushDownstream());
    source->Allow(2);  // refused while flushing, without error
    // The delivered count includes refused frames, so five means that frames 3 and 4 were tried.
    // Ending the flush earlier could let them through.
    ASSERT_TRUE(WaitUntil([&] { return source->SamplesDelivered() == 5; }, 5000));
    ASSERT_EQ(S_OK, source->EndFlushDownstream());
    source->Allow(3);
    ASSERT_EQ(S_OK, WaitForEvent(graph.Get(), EC_COMPLETE, 5000));

    auto results = source->DeliverResults();
    // All eight deliveries are on record: the source went on after S_FALSE, as nothing had failed.
    ASSERT_EQ(8u, results.size());
    EXPECT_EQ(S_FALSE, results[3]);
    EXPECT_EQ(S_FALSE, results[4]);
    EXPECT_EQ(S_OK, results[5]);
    auto samples = sink->Samples();
    // Three frames before the flush and three after it. Entry 3 is frame 5, which starts at
    // 2000000: times are not moved up to fill the gap.
    ASSERT_EQ(6u, samples.size());
    EXPECT_EQ(5 * kFrame, samples[3].start);
    std::vector<StreamEventKind> kinds;
    for (auto& ev : sink->Events())
        kinds.push_back(ev.kind);
    using K = StreamEventKind;
    // The flush has to reach the sink in line with the data, between the third and the fourth
    // sample, and the end of stream comes once, at the close.
    std::vector<K> want = {K::Sample, K::Sample, K::Sample, K::BeginFlush, K::EndFlush,
                           K::Sample, K::Sample, K::Sample, K::EndOfStream};
    EXPECT_EQ(want, kinds);
}

namespace {
// Fits the plain function and pointer that CallWithTimeout takes. The stopping tests go through it
// so that a deadlock ends as a failed assertion and does not hang the whole run.
HRESULT StopGraph(void* graph) { return GraphStop(static_cast<IGraphBuilder*>(graph)); }
}  // namespace

TEST_F(GraphTest, StopWhileTheUpstreamThreadWaitsForABuffer)
{
    // One buffer, held by the sink: the source thread waits in GetBuffer.
    PushSourceConfig c = SourceConfig({Rgb32()}, 10);
    c.bufferCount = 1;
    AddSource(c);
    SinkConfig sc;
    // The sink keeps its sample, so the single buffer does not return to the allocator.
    sc.holdSamples = true;
    AddSink(sc);
    ConnectChain();
    ASSERT_TRUE(SUCCEEDED(GraphRun(graph.Get())));
    // Two requests and one received sample mean that frame 0 was delivered and the source has
    // asked for the buffer of frame 1.
    ASSERT_TRUE(WaitUntil([&] { return source->BuffersRequested() == 2 && sink->SampleCount() == 1; }, 5000));
    // The request is counted even while it waits for a buffer. The pause gives the thread time to
    // get into the wait, and the check after it shows that it did not get out.
    Sleep(100);
    EXPECT_EQ(1, source->SamplesDelivered());
    HRESULT hr = E_FAIL;
    ASSERT_TRUE(CallWithTimeout(StopGraph, graph.Get(), 10000, &hr)) << "Stop hung";
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(source->WaitDone(1000));
    // Stopping wakes the waiting GetBuffer with an error. The source's thread depends on that to
    // end, as no buffer comes free.
    EXPECT_TRUE(FAILED(source->LastBufferResult()));
}

TEST_F(GraphTest, StopWhileTheTransformWaitsForAnOutputBuffer)
{
    // The streaming thread waits inside the transform's Receive, under its receive lock.
    PushSourceConfig c = SourceConfig({Rgb32()}, 10);
    // The source has a buffer to spare here, so it is not the one that waits. The transform has a
    // single output buffer, which the sink keeps after frame 0, and it gets stuck on frame 1.
    c.bufferCount = 2;
    AddSource(c);
    PassThroughConfig pc;
    pc.bufferCount = 1;
    AddTransform(pc);
    SinkConfig sc;
    sc.holdSamples = true;
    AddSink(sc);
    ConnectChain();
    ASSERT_TRUE(SUCCEEDED(GraphRun(graph.Get())));
    ASSERT_TRUE(WaitUntil([&] { return source->BuffersRequested() == 2 && sink->SampleCount() == 1; }, 5000));
    Sleep(100);
    HRESULT hr = E_FAIL;
    // Stop has to end the wait for the buffer before it needs the receive lock; the other way
    // round, both threads would wait for each other.
    ASSERT_TRUE(CallWithTimeout(StopGraph, graph.Get(), 10000, &hr)) << "Stop hung";
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(source->WaitDone(1000));
}

TEST_F(GraphTest, StopWhileTheSinkBlocksInReceive)
{
    AddSource(SourceConfig({Rgb32()}, 10));
    AddTransform();
    AddSink();
    sink->SetBlocking(true);
    ConnectChain();
    ASSERT_TRUE(SUCCEEDED(GraphRun(graph.Get())));
    // The source's thread is now inside the sink's Receive, called from within the transform's, so
    // Stop meets two filters that are both busy.
    ASSERT_TRUE(sink->WaitForBlockedReceive(5000));
    HRESULT hr = E_FAIL;
    ASSERT_TRUE(CallWithTimeout(StopGraph, graph.Get(), 10000, &hr)) << "Stop hung";
    EXPECT_EQ(S_OK, hr);
    EXPECT_TRUE(source->WaitDone(1000));
}

TEST_F(GraphTest, TransformDropsOnSFalseAndStopsOnFailure)
{
    AddSource(SourceConfig({Rgb32()}, 6));
    PassThroughConfig pc;
    pc.dropEvery = 2;  // samples 0, 2, 4 dropped
    AddTransform(pc);
    AddSink();
    ConnectChain();
    ASSERT_EQ(S_OK, RunToCompletion(graph.Get(), 10000));
    auto samples = sink->Samples();
    ASSERT_EQ(3u, samples.size());
    EXPECT_EQ(1 * kFrame, samples[0].start);
    EXPECT_EQ(3 * kFrame, samples[1].start);
    // A dropped sample counts as success for the source; otherwise it would stop sending at the
    // first one.
    for (HRESULT hr : source->DeliverResults())
        EXPECT_EQ(S_OK, hr);
    ASSERT_EQ(S_OK, GraphStop(graph.Get()));

    // A failure goes back upstream, nothing is delivered for that sample.
    transform->Config().dropEvery = 0;
    // The transform goes on counting across runs: the first run used numbers 0 to 5, so 6 + 2 = 8
    // is the third sample of the second.
    transform->Config().failAt = 6 + 2;  // the third sample of the second run
    transform->Config().failHr = E_INVALIDARG;
    sink->ClearRecording();
    ASSERT_TRUE(SUCCEEDED(GraphRun(graph.Get())));
    ASSERT_TRUE(source->WaitDone(5000));
    auto results = source->DeliverResults();
    // The source's results also span both runs: six from the first, then two good ones and the
    // failure, which makes nine with the failure at index 8.
    ASSERT_EQ(9u, results.size());
    EXPECT_EQ(E_INVALIDARG, results[8]);
    EXPECT_EQ(2, sink->SampleCount());
    // After a failed delivery the source ends without an end of stream, so the sink sees two
    // samples and then nothing.
    EXPECT_EQ(0, sink->EndOfStreamCount());
}

TEST_F(GraphTest, TypeChangeOnTheTransformInputIsCheckedAndNotCarriedOver)
{
    PushSourceConfig c = SourceConfig({Rgb32()}, 4);
    c.typeChangeFrame = 1;
    // Equal to the connection type, so the transform accepts it. The attached type must still not
    // show up on the output sample, which would announce a change to the sink.
    c.typeChange = Rgb32();
    AddSource(c);
    AddTransform();
    AddSink();
    ConnectChain();
    ASSERT_EQ(S_OK, RunToCompletion(graph.Get(), 10000));
    auto samples = sink->Samples();
    ASSERT_EQ(4u, samples.size());
    for (auto& s : samples) {
        EXPECT_FALSE(s.hasType);
        EXPECT_FALSE(s.sampleFlags & AM_SAMPLE_TYPECHANGED);
    }
}

TEST_F(GraphTest, RefusedTypeChangeAbortsTheStream)
{
    PushSourceConfig c = SourceConfig({Rgb32()}, 4);
    c.typeChangeFrame = 2;
    c.typeChange = Rgb24();  // the pass-through input keeps its connection type
    AddSource(c);
    AddTransform();
    AddSink();
    ConnectChain();
    ASSERT_TRUE(SUCCEEDED(GraphRun(graph.Get())));
    LONG_PTR param = 0;
    EXPECT_EQ(S_OK, WaitForEvent(graph.Get(), EC_ERRORABORT, 5000, &param));
    EXPECT_EQ(LONG_PTR(VFW_E_TYPE_NOT_ACCEPTED), param);
    ASSERT_TRUE(source->WaitDone(5000));
    auto results = source->DeliverResults();
    // Frames 0 and 1 pass and frame 2 is refused. The source stops there, so frame 3 has no
    // result.
    ASSERT_EQ(3u, results.size());
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, results[2]);
    EXPECT_EQ(2, sink->SampleCount());
    // The transform's own end of stream went downstream.
    EXPECT_EQ(1, sink->EndOfStreamCount());
}

// ---- enumerators ----

// The end of stream a transform sends for a refused type, and the one Pause sends for an
// unconnected input, go downstream with the filter lock free: meanwhile the downstream filter may
// have another thread ask the transform something that takes that lock.
TEST_F(GraphTest, TransformEndsTheStreamWithTheFilterLockFree)
{
    // Stays pending if the callback does not run, so a missing call cannot pass for a good answer.
    HRESULT asked = E_PENDING;
    SinkConfig sc;
    sc.onEndOfStream = [&] {
        // IMediaFilter::GetSyncSource takes the filter lock.
        auto getSyncSource = [](void* filter) {
            ComPtr<IReferenceClock> clock;
            return static_cast<IBaseFilter*>(filter)->GetSyncSource(clock.Put());
        };
        // The question is asked through CallWithTimeout because a critical section lets its owner
        // in again: asked directly from this thread, a held lock would not show. A call still
        // blocked after one second is recorded as E_ABORT.
        if (!CallWithTimeout(getSyncSource, static_cast<IBaseFilter*>(transform.Get()), 1000, &asked))
            asked = E_ABORT;
    };
    PushSourceConfig c = SourceConfig({Rgb32()}, 3);
    c.typeChangeFrame = 1;
    c.typeChange = Rgb24();  // refused: the pass-through keeps its connection type
    // The source sends no end of stream, so the one waited for below must be the transform's own.
    c.sendEndOfStream = false;
    AddSource(c);
    AddTransform();
    AddSink(sc);
    ConnectChain();
    ASSERT_TRUE(SUCCEEDED(GraphRun(graph.Get())));
    ASSERT_TRUE(sink->WaitForEndOfStream(5000));
    EXPECT_EQ(S_OK, asked) << "at the end of stream for a refused type";
    ASSERT_TRUE(SUCCEEDED(GraphStop(graph.Get())));

    // Set back so that the answer below belongs to the second end of stream.
    asked = E_PENDING;
    ASSERT_EQ(S_OK, graph->Disconnect(source->Pin()));
    ASSERT_EQ(S_OK, graph->Disconnect(transform->InputPin()));
    // The filter is paused directly, not through the graph. Its output is still connected, so the
    // sink is told that no data will come.
    EXPECT_EQ(S_OK, transform->Pause());
    // The recording was not cleared: one from the refused type and one from this Pause.
    EXPECT_EQ(2, sink->EndOfStreamCount());
    EXPECT_EQ(S_OK, asked) << "at the end of stream of a Pause without input";
    EXPECT_EQ(S_OK, transform->Stop());
}

TEST_F(GraphTest, MediaTypeEnumeratorResynchronisesOnTheTypeVersion)
{
    AddSource(SourceConfig({Rgb32(), Rgb24()}));
    ComPtr<IEnumMediaTypes> e;
    ASSERT_EQ(S_OK, source->Pin()->EnumMediaTypes(e.Put()));
    AM_MEDIA_TYPE* types[3] = {};
    ULONG fetched = 0;
    ASSERT_EQ(S_OK, e->Next(1, types, &fetched));
    EXPECT_EQ(1u, fetched);
    EXPECT_TRUE(CMediaType(*types[0]) == Rgb32());
    DeleteMediaType(types[0]);
    // Stands for a pin whose list of types has changed. The enumerator compares versions and has
    // to refuse to go on from an outdated position.
    source->Pin()->IncrementTypeVersion();
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Next(1, types, &fetched));
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Skip(1));
    ComPtr<IEnumMediaTypes> clone;
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Clone(clone.Put()));
    // Reset takes over the new version and goes back to the start, which makes the enumerator
    // usable again.
    ASSERT_EQ(S_OK, e->Reset());
    // Three are asked for and two exist: the call fills two entries and answers S_FALSE, so the
    // caller has to go by the fetched count and free that many.
    ASSERT_EQ(S_FALSE, e->Next(3, types, &fetched));
    ASSERT_EQ(2u, fetched);
    EXPECT_TRUE(CMediaType(*types[1]) == Rgb24());
    DeleteMediaType(types[0]);
    DeleteMediaType(types[1]);
    ASSERT_EQ(S_OK, e->Reset());
    EXPECT_EQ(S_OK, e->Skip(1));
    ASSERT_EQ(S_OK, e->Clone(clone.Put()));
    // The clone takes over the position as well. After skipping one type, its first is RGB24.
    ASSERT_EQ(S_OK, clone->Next(1, types, nullptr));
    EXPECT_TRUE(CMediaType(*types[0]) == Rgb24());
    DeleteMediaType(types[0]);
    // One type is left after the first skip, so skipping two runs past the end.
    EXPECT_EQ(S_FALSE, e->Skip(2));
    // With more than one item asked for, the caller could not tell how many it got, so a null
    // count is refused.
    EXPECT_EQ(E_POINTER, e->Next(2, types, nullptr));
}

// A filter whose pin set changes, for the pin enumerator.
class DynamicPinFilter : public CBaseFilter {
public:
    class Pin : public CBaseInputPin {
    public:
        Pin(DynamicPinFilter* f, LPCWSTR name, HRESULT* phr)
            : CBaseInputPin(NAME("DynamicPin"), f, &f->m_lock, phr, name)
        {
        }
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    };

    // The base class receives the address of the lock before the lock is constructed, so its
    // constructor must do no more than store it. AddPin runs in the body, when the lock and the
    // list exist.
    DynamicPinFilter() : CBaseFilter(NAME("DynamicPinFilter"), nullptr, &m_lock, GUID_NULL) { AddPin(); }
    ~DynamicPinFilter() override
    {
        // The filter owns its pins through plain pointers, so they last until it is destroyed.
        for (auto* p : m_pins)
            delete p;
    }
    DECLARE_IUNKNOWN
    int GetPinCount() override { return int(m_pins.size()); }
    // An index outside the list gives null, which covers an enumerator that asks past the last
    // pin.
    CBasePin* GetPin(int n) override { return n >= 0 && n < GetPinCount() ? m_pins[size_t(n)] : nullptr; }
    void AddPin()
    {
        HRESULT hr = S_OK;
        // The number is the pin's index, since the name is made before the pin is added: the first
        // is "Pin 0".
        std::wstring name = L"Pin " + std::to_wstring(m_pins.size());
        m_pins.push_back(new Pin(this, name.c_str(), &hr));
        // Enumerators learn of the new pin through this version alone. Without the step an open
        // one would go on with an outdated count.
        IncrementPinVersion();
    }

    CCritSec m_lock;
    std::vector<Pin*> m_pins;
};

TEST_F(GraphTest, PinEnumeratorResynchronisesOnThePinVersion)
{
    auto filter = Own(new DynamicPinFilter());
    // A newly made object starts without a reference, and Own adds none, so this supplies the one
    // that the pointer will release.
    filter->AddRef();
    ASSERT_EQ(S_OK, AddFilter(graph.Get(), filter.Get(), L"Dynamic"));
    // The pin added in the constructor has already raised the version, so the later check counts
    // from here.
    const LONG version = filter->GetPinVersion();
    ComPtr<IEnumPins> e;
    ASSERT_EQ(S_OK, filter->EnumPins(e.Put()));
    IPin* pins[4] = {};
    ULONG fetched = 0;
    ASSERT_EQ(S_OK, e->Next(1, pins, &fetched));
    EXPECT_EQ(static_cast<IPin*>(filter->m_pins[0]), pins[0]);
    pins[0]->Release();
    // The single pin has been handed out. The end of the list gives S_FALSE and a count of zero,
    // not an error.
    EXPECT_EQ(S_FALSE, e->Next(1, pins, &fetched));
    EXPECT_EQ(0u, fetched);

    filter->AddPin();
    filter->AddPin();
    EXPECT_EQ(version + 2, filter->GetPinVersion());
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Next(1, pins, &fetched));
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Skip(1));
    ComPtr<IEnumPins> clone;
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Clone(clone.Put()));
    ASSERT_EQ(S_OK, e->Reset());
    // Four are asked for and three exist, so the call answers S_FALSE but still hands out three
    // references, which the loop gives back.
    ASSERT_EQ(S_FALSE, e->Next(4, pins, &fetched));
    ASSERT_EQ(3u, fetched);
    for (ULONG i = 0; i < fetched; i++) {
        EXPECT_EQ(static_cast<IPin*>(filter->m_pins[i]), pins[i]);
        pins[i]->Release();
    }
    ASSERT_EQ(S_OK, e->Reset());
    ASSERT_EQ(S_OK, e->Skip(2));
    ASSERT_EQ(S_OK, e->Clone(clone.Put()));
    ASSERT_EQ(S_OK, clone->Next(1, pins, nullptr));
    // Skipping two leaves the position at index 2, and the clone starts from there.
    EXPECT_EQ(L"Pin 2", PinName(pins[0]));
    pins[0]->Release();
    EXPECT_EQ(S_FALSE, e->Skip(5));
    // The graph still finds every pin.
    EXPECT_EQ(3u, EnumeratePins(filter.Get()).size());
}

// ---- lifetimes ----

TEST_F(GraphTest, AFullGraphLifeLeavesNoObjectBehind)
{
    {
        AddSource(SourceConfig({Rgb32()}, 5));
        AddTransform();
        AddSink();
        ConnectChain();
        // Makes sure that the counter sees these objects at all; without this, the equality at the
        // end could hold for a counter that does not move.
        EXPECT_GT(LiveObjects(), baseline);
        ASSERT_EQ(S_OK, RunToCompletion(graph.Get(), 10000));
        ASSERT_EQ(S_OK, GraphStop(graph.Get()));
        // Enumerators handed out and given back.
        EXPECT_EQ(2u, EnumeratePins(transform.Get()).size());
    }
    // The test drops its own references first, which leaves the graph as the sole owner of the
    // filters.
    source.Reset();
    transform.Reset();
    sink.Reset();
    EXPECT_GT(LiveObjects(), baseline);  // the graph still holds the filters
    // Releasing the graph has to release the filters too. TearDown then finds a null pointer and
    // skips the stop.
    graph.Reset();
    EXPECT_EQ(baseline, LiveObjects());
}

}  // namespace
