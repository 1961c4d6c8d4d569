// CMultiIOBaseFilter and its pins in a real filter graph: the receive checks in front of the
// filter, output sample stamping, the output queue's life and threading, stream events, and
// object lifetimes.
#include <gtest/gtest.h>

#include "multiio_test_filter.h"
#include "tests/support/com_ptr.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/push_source.h"
#include "tests/support/recording_sink.h"

namespace {

using namespace nz::test;

// The frame size follows from the 32 bits per pixel that SourceConfig asks for: 64 * 16 * 4 = 4096
// bytes. The dimensions and the type have to change together.
constexpr LONG kWidth = 64;
constexpr LONG kHeight = 16;
constexpr long kFrameBytes = kWidth * kHeight * 4;

// Offers a single type, which Build also uses to connect the source. Tests that call the pins
// themselves set gated on the result, so that the source's own frames do not mix with theirs.
PushSourceConfig SourceConfig(int frames = 5)
{
    PushSourceConfig config;
    config.types = {MakeVideoType(MEDIASUBTYPE_RGB32, kWidth, kHeight, 32)};
    config.frameCount = frames;
    return config;
}

// The tests that count samples at the sink need this setting. The two-input test does without it
// because it looks only at what the filter received.
MultiIOTestConfig Delivering()
{
    MultiIOTestConfig config;
    config.deliver = true;
    return config;
}

// Samples of a private allocator, for calling the pins directly.
class SampleSource {
public:
    // COM must be initialised before this runs. A failure here is not reported directly: Get then
    // returns an empty pointer, which the tests assert on. The properties have to be set before
    // Commit, since a committed allocator refuses to change them.
    SampleSource()
    {
        if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                    m_allocator.PutVoid())))
            return;
        // Four buffers of one frame each, with no special alignment and no prefix. GetBuffer waits
        // while all of them are in use, so a test that holds four samples would hang on the fifth.
        ALLOCATOR_PROPERTIES request{4, kFrameBytes, 1, 0};
        ALLOCATOR_PROPERTIES actual{};
        m_allocator->SetProperties(&request, &actual);
        m_allocator->Commit();
    }
    ~SampleSource()
    {
        if (m_allocator)
            m_allocator->Decommit();
    }

    // A sample with no times, no flags and kFrameBytes of data.
    ComPtr<IMediaSample> Get()
    {
        IMediaSample* sample = nullptr;
        if (!m_allocator || FAILED(m_allocator->GetBuffer(&sample, nullptr, nullptr, 0)))
            return {};
        // Sets these properties explicitly so that a test starts from a known state, whatever the
        // recycled buffer was used for before. Actual data length is set too, because the output
        // sample's length is compared with it.
        sample->SetTime(nullptr, nullptr);
        sample->SetMediaTime(nullptr, nullptr);
        sample->SetSyncPoint(FALSE);
        sample->SetDiscontinuity(FALSE);
        sample->SetPreroll(FALSE);
        sample->SetMediaType(nullptr);
        sample->SetActualDataLength(kFrameBytes);
        // GetBuffer already added the caller's reference; Attach takes it over without adding
        // another.
        return ComPtr<IMediaSample>::Attach(sample);
    }

private:
    ComPtr<IMemAllocator> m_allocator;
};

// COM has no call to read a count, so this adds a reference and returns what Release reports. The
// value means something only while no other thread is using the object.
ULONG RefCount(IUnknown* unknown)
{
    unknown->AddRef();
    return unknown->Release();
}

// Push source -> test filter -> recording sink in CLSID_FilterGraph, without a clock.
class MultiIOGraph : public ::testing::Test {
protected:
    // An ASSERT that fails in here leaves only Build, not the test that called it. Each caller
    // therefore has to check HasFatalFailure before it uses the members.
    void Build(const MultiIOTestConfig& filterConfig = Delivering(), const SinkConfig& sinkConfig = SinkConfig(),
               const PushSourceConfig& sourceConfig = SourceConfig())
    {
        ASSERT_EQ(CreateGraph(&m_graph), S_OK);
        m_source = ComPtr<TestPushSource>::Attach(TestPushSource::Create(sourceConfig));
        m_filter = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(filterConfig));
        m_sink = ComPtr<TestRecordingSink>::Attach(TestRecordingSink::Create(sinkConfig));
        ASSERT_EQ(AddFilter(m_graph.Get(), m_source.Get(), L"source"), S_OK);
        ASSERT_EQ(AddFilter(m_graph.Get(), m_filter.Get(), L"multiio"), S_OK);
        ASSERT_EQ(AddFilter(m_graph.Get(), m_sink.Get(), L"sink"), S_OK);
        // The source has to be connected first: the filter's output takes its proposals from a
        // connected input, and the second connection below names no type. The source configuration
        // needs at least one entry in types.
        ASSERT_EQ(ConnectDirect(m_graph.Get(), m_source.Get(), m_filter.Get(), &sourceConfig.types[0]), S_OK);
        ASSERT_EQ(ConnectDirect(m_graph.Get(), m_filter.Get(), m_sink.Get()), S_OK);
        ComPtr<IMediaFilter> mediaFilter = m_graph.As<IMediaFilter>(IID_IMediaFilter);
        ASSERT_TRUE(mediaFilter);
        // Left alone, the graph would choose a clock by itself when it runs. A null clock tells
        // the filters not to wait for presentation times, so the runs finish quickly.
        ASSERT_EQ(mediaFilter->SetSyncSource(nullptr), S_OK);
    }

    // Stops the streaming threads before the members are released. The graph is null when Build
    // failed early or when the test has already reset it.
    void TearDown() override
    {
        if (m_graph)
            GraphStop(m_graph.Get());
    }

    CMultiIOInputPin* Input() { return m_filter->GetInputPin(0); }
    CMultiIOOutputPin* Output() { return m_filter->GetOutputPin(0); }

    // Declared first and so destroyed last: COM has to stay initialised until the pointers below
    // have released their objects.
    ComInit m_com;
    ComPtr<IGraphBuilder> m_graph;
    ComPtr<TestPushSource> m_source;
    ComPtr<MultiIOTestFilter> m_filter;
    ComPtr<TestRecordingSink> m_sink;
};

TEST_F(MultiIOGraph, SamplesFlowThroughTheQueueWithTheirTimes)
{
    Build();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(RunToCompletion(m_graph.Get(), 10000), S_OK);

    EXPECT_EQ(m_filter->Received().size(), 5u);
    const std::vector<RecordedSample> samples = m_sink->Samples();
    ASSERT_EQ(samples.size(), 5u);
    for (size_t k = 0; k < samples.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(samples[k].timeResult, S_OK);
        // Times are in units of 100 ns, so a frame lasts 400000 units or 40 ms; frame 2 runs from
        // 800000 to 1200000.
        EXPECT_EQ(samples[k].start, REFERENCE_TIME(k) * 400000);
        EXPECT_EQ(samples[k].stop, REFERENCE_TIME(k + 1) * 400000);
        EXPECT_TRUE(samples[k].syncPoint);
        EXPECT_EQ(samples[k].discontinuity, k == 0);
        ASSERT_EQ(samples[k].bytes.size(), size_t(kFrameBytes));
        // The content depends on the frame number: byte 100 of frame 2 is 2 * 31 + 100 = 162. A
        // repeated or swapped frame would be noticed even if its times were right.
        EXPECT_EQ(samples[k].bytes[100], BYTE((k * 31 + 100) & 0xFF));
    }
    EXPECT_EQ(m_filter->EndOfStreamCount(0), 1);
    EXPECT_EQ(m_sink->EndOfStreamCount(), 1);
}

TEST_F(MultiIOGraph, QueueLivesFromPauseToStop)
{
    PushSourceConfig gated = SourceConfig();
    gated.gated = true;
    Build(Delivering(), SinkConfig(), gated);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(Output()->GetOutputQueue(), nullptr);
    // Before the first pause there is nothing to deliver to.
    EXPECT_EQ(Output()->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(Output()->DeliverNewSegment(0, 10, 1.0), S_OK);
    EXPECT_EQ(m_sink->EndOfStreamCount(), 0);
    EXPECT_TRUE(m_sink->Events().empty());

    // The second round shows that a pause after a stop creates a new queue.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Pausing can return S_FALSE while the change of state is still under way, so any success
        // code is accepted.
        ASSERT_TRUE(SUCCEEDED(GraphPause(m_graph.Get())));
        EXPECT_NE(Output()->GetOutputQueue(), nullptr);
        ASSERT_EQ(GraphStop(m_graph.Get()), S_OK);
        EXPECT_EQ(Output()->GetOutputQueue(), nullptr);
    }
}

TEST_F(MultiIOGraph, WorkerThreadOnlyWhenDownstreamMayBlock)
{
    // The sink's answer to ReceiveCanBlock decides: S_OK gives the queue a worker thread, while
    // S_FALSE and an error both make it deliver on the caller's thread.
    const struct {
        HRESULT canBlock;
        bool thread;
    } cases[] = {{S_OK, true}, {S_FALSE, false}, {E_FAIL, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ReceiveCanBlock " << std::hex << c.canBlock);
        SinkConfig sink;
        sink.receiveCanBlock = c.canBlock;
        Build(Delivering(), sink);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(RunToCompletion(m_graph.Get(), 10000), S_OK);
        // This has to be checked before the graph is stopped, because stopping destroys the queue.
        ASSERT_NE(Output()->GetOutputQueue(), nullptr);
        EXPECT_EQ(bool(Output()->GetOutputQueue()->UsesThread()), c.thread);
        EXPECT_EQ(m_sink->SampleCount(), 5);
        EXPECT_EQ(m_sink->EndOfStreamCount(), 1);
        ASSERT_EQ(GraphStop(m_graph.Get()), S_OK);
        // Releases the old graph, and with it the graph's references to its filters, before the
        // next Build creates a new one.
        m_graph.Reset();
    }
}

TEST_F(MultiIOGraph, ReceiveReachesTheFilterOnlyWhenTheChecksPass)
{
    // The exact counts below hold only while the source sends nothing itself, so it is gated and
    // the test's own calls are the only input.
    PushSourceConfig gated = SourceConfig();
    gated.gated = true;
    Build(Delivering(), SinkConfig(), gated);
    if (HasFatalFailure())
        return;
    SampleSource samples;
    ComPtr<IMediaSample> sample = samples.Get();
    ASSERT_TRUE(sample);
    // Number of samples the filter should have received so far; it goes up only with the calls
    // that are accepted.
    size_t expected = 0;

    EXPECT_EQ(Input()->Receive(sample.Get()), VFW_E_WRONG_STATE);
    EXPECT_EQ(m_filter->Received().size(), expected);

    ASSERT_TRUE(SUCCEEDED(GraphPause(m_graph.Get())));
    EXPECT_EQ(Input()->Receive(nullptr), E_POINTER);
    EXPECT_EQ(Input()->Receive(sample.Get()), S_OK);
    // This has to be an ASSERT: calling back() on an empty vector would be undefined behaviour.
    ASSERT_EQ(m_filter->Received().size(), ++expected);
    EXPECT_EQ(m_filter->Received().back().sample, sample.Get());
    EXPECT_EQ(m_filter->Received().back().input, 0);

    // Flushing: refused with S_FALSE, both flush events reach the filter.
    EXPECT_EQ(Input()->BeginFlush(), S_OK);
    EXPECT_EQ(m_filter->BeginFlushCount(0), 1);
    EXPECT_EQ(Input()->Receive(sample.Get()), S_FALSE);
    EXPECT_EQ(m_filter->Received().size(), expected);
    EXPECT_EQ(Input()->EndFlush(), S_OK);
    EXPECT_EQ(m_filter->EndFlushCount(0), 1);
    EXPECT_EQ(Input()->Receive(sample.Get()), S_OK);
    EXPECT_EQ(m_filter->Received().size(), ++expected);

    // A type change the filter rejects: end of stream, then runtime errors until the next flush.
    CMediaType audio;
    audio.SetType(&MEDIATYPE_Audio);
    audio.SetSubtype(&MEDIASUBTYPE_PCM);
    ComPtr<IMediaSample> changed = samples.Get();
    ASSERT_EQ(changed->SetMediaType(&audio), S_OK);
    EXPECT_EQ(Input()->Receive(changed.Get()), VFW_E_INVALIDMEDIATYPE);
    // The filter is told that the stream has ended even though nobody called EndOfStream; the pin
    // does so itself when it refuses the type.
    EXPECT_EQ(m_filter->EndOfStreamCount(0), 1);
    EXPECT_EQ(Input()->Receive(sample.Get()), VFW_E_RUNTIME_ERROR);
    EXPECT_EQ(m_filter->Received().size(), expected);
    Input()->BeginFlush();
    Input()->EndFlush();
    EXPECT_EQ(Input()->Receive(sample.Get()), S_OK);
    EXPECT_EQ(m_filter->Received().size(), ++expected);

    // Segments are recorded on the pin and passed to the filter.
    EXPECT_EQ(Input()->NewSegment(1000, 9000, 2.0), S_OK);
    EXPECT_EQ(m_filter->NewSegmentCount(0), 1);
    EXPECT_EQ(Input()->CurrentStartTime(), 1000);
    EXPECT_EQ(Input()->CurrentStopTime(), 9000);
    EXPECT_EQ(Input()->CurrentRate(), 2.0);

    // Every Receive, refused or not, ends with ReceiveDone on its thread with the lock left.
    EXPECT_EQ(m_filter->ReceiveDoneCount(0), 8);
    EXPECT_FALSE(m_filter->ReceiveDoneHadTheLockHeld());

    // End of stream has no state check: it reaches the filter of a stopped graph too.
    ASSERT_EQ(GraphStop(m_graph.Get()), S_OK);
    // The count is not zero here, since the rejected type already caused one end of stream, so the
    // next call is measured against the current value.
    const int eos = m_filter->EndOfStreamCount(0);
    EXPECT_EQ(Input()->EndOfStream(), S_OK);
    EXPECT_EQ(m_filter->EndOfStreamCount(0), eos + 1);
}

TEST_F(MultiIOGraph, OutputSamplesCarryTheInputsTimesAndFlags)
{
    PushSourceConfig gated = SourceConfig();
    gated.gated = true;
    Build(Delivering(), SinkConfig(), gated);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(SUCCEEDED(GraphPause(m_graph.Get())));
    SampleSource samples;
    // Equal to the connection's type, so the input accepts the change and the last case tests just
    // whether the mark is passed on.
    const CMediaType sameType = SourceConfig().types[0];

    // Times and flags take both values across the cases, so neither a constant nor a value left
    // from the sample before can pass.
    const struct {
        bool times, sync, discontinuity, preroll, typeChange;
    } cases[] = {
        {true, true, false, false, false},
        {true, false, true, true, false},
        {false, true, false, false, false},
        {false, false, true, false, false},
        {true, true, false, false, true},  // a type change is not passed on
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(k);
        ComPtr<IMediaSample> sample = samples.Get();
        ASSERT_TRUE(sample);
        // Each sample gets its own times, 1000 to 1333 for the first and 5000 to 5333 for the
        // fifth. Stale times from an earlier sample would therefore differ.
        REFERENCE_TIME start = 1000 * (k + 1);
        REFERENCE_TIME stop = start + 333;
        if (c.times)
            sample->SetTime(&start, &stop);
        sample->SetSyncPoint(c.sync);
        sample->SetDiscontinuity(c.discontinuity);
        sample->SetPreroll(c.preroll);
        if (c.typeChange) {
            // SetMediaType takes a pointer to non-const but only copies the type, so casting the
            // const away changes nothing in sameType.
            ASSERT_EQ(sample->SetMediaType(const_cast<CMediaType*>(&sameType)), S_OK);
        }

        ASSERT_EQ(Input()->Receive(sample.Get()), S_OK);
        EXPECT_EQ(m_filter->LastInitializeResult(), S_OK);
        // Checked straight after Receive without waiting, which needs a queue that delivers on the
        // calling thread. A sink that may block would bring in a worker thread, and this line
        // would become a race.
        ASSERT_EQ(m_sink->SampleCount(), k + 1);
        const RecordedSample out = m_sink->Samples().back();
        if (c.times) {
            EXPECT_EQ(out.timeResult, S_OK);
            EXPECT_EQ(out.start, start);
            EXPECT_EQ(out.stop, stop);
        } else {
            EXPECT_EQ(out.timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
        }
        EXPECT_EQ(out.syncPoint, c.sync);
        EXPECT_EQ(out.discontinuity, c.discontinuity);
        EXPECT_EQ(out.preroll, c.preroll);
        EXPECT_FALSE(out.hasType);
        EXPECT_EQ(out.sampleFlags & AM_SAMPLE_TYPECHANGED, 0u);
        EXPECT_EQ(out.actualLength, kFrameBytes);
        ++k;
    }
}

TEST_F(MultiIOGraph, StopWaitsForADeliveryInProgress)
{
    // Deliveries and stream events reach the output pin without a filter lock; the queue they are
    // in must outlive them, so the stop that destroys it waits until they left.
    PushSourceConfig gated = SourceConfig();
    gated.gated = true;
    Build(Delivering(), SinkConfig(), gated);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(SUCCEEDED(GraphPause(m_graph.Get())));
    SampleSource samples;
    ComPtr<IMediaSample> sample = samples.Get();
    ASSERT_TRUE(sample);
    m_sink->SetBlocking(true);

    // Shared by the two threads. It lives on the test's stack, so both threads have to finish
    // before the test returns. Each thread writes just its own result, which is read after the
    // waits; E_PENDING marks a call that has not returned yet.
    struct Context {
        CMultiIOOutputPin* pin;
        IMediaSample* sample;
        MultiIOTestFilter* filter;
        HRESULT deliverResult;
        HRESULT stopResult;

        static DWORD WINAPI Deliver(LPVOID p)
        {
            Context* c = static_cast<Context*>(p);
            c->deliverResult = c->pin->Deliver(c->sample);
            return 0;
        }
        static DWORD WINAPI Stop(LPVOID p)
        {
            Context* c = static_cast<Context*>(p);
            // Stops the filter alone. Stopping the graph would reach the sink as well, and the
            // test needs the sink to stay blocked until Unblock.
            c->stopResult = c->filter->Stop();
            return 0;
        }
    } context{Output(), sample.Get(), m_filter.Get(), E_PENDING, E_PENDING};
    HANDLE delivering = CreateThread(nullptr, 0, &Context::Deliver, &context, 0, nullptr);
    ASSERT_NE(delivering, nullptr);
    // The delivery must be inside the sink before the stop begins. Otherwise Stop could get there
    // first, find no delivery to wait for and finish at once.
    ASSERT_TRUE(m_sink->WaitForBlockedReceive(5000));
    HANDLE stopping = CreateThread(nullptr, 0, &Context::Stop, &context, 0, nullptr);
    ASSERT_NE(stopping, nullptr);

    // Here the timeout is the expected result: after 200 ms Stop is still waiting for the
    // delivery.
    EXPECT_EQ(WaitForSingleObject(stopping, 200), DWORD(WAIT_TIMEOUT));
    m_sink->Unblock();
    // Once the sink lets go, the delivery returns and Stop can destroy the queue. The 5 second
    // limits make a deadlock fail the test instead of hanging it.
    EXPECT_EQ(WaitForSingleObject(stopping, 5000), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(delivering, 5000), DWORD(WAIT_OBJECT_0));
    CloseHandle(stopping);
    CloseHandle(delivering);
    EXPECT_EQ(context.deliverResult, S_OK);
    EXPECT_EQ(context.stopResult, S_OK);
    EXPECT_EQ(Output()->GetOutputQueue(), nullptr);
    m_sink->SetBlocking(false);
}

TEST_F(MultiIOGraph, DeliverWhileStoppedDropsTheSample)
{
    Build();
    if (HasFatalFailure())
        return;
    SampleSource samples;
    ComPtr<IMediaSample> sample = samples.Get();
    ASSERT_TRUE(sample);
    // Compared again after the calls: an equal count shows that the dropped sample was neither
    // kept nor released once too often.
    const ULONG refs = RefCount(sample.Get());
    EXPECT_EQ(Output()->Deliver(sample.Get()), S_OK);
    EXPECT_EQ(Output()->Deliver(nullptr), E_POINTER);
    EXPECT_EQ(RefCount(sample.Get()), refs);
    EXPECT_EQ(m_sink->SampleCount(), 0);
}

TEST_F(MultiIOGraph, InputsAskUpstreamThroughTheFilter)
{
    ALLOCATOR_PROPERTIES props{};
    {
        auto filter = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(MultiIOTestConfig()));
        // A filter that sets no buffer count has no requirements, which an input pin reports as
        // E_NOTIMPL.
        EXPECT_EQ(filter->GetInputPin(0)->GetAllocatorRequirements(&props), E_NOTIMPL);
    }
    MultiIOTestConfig config = Delivering();
    // Has to be set before Build, since the buffers are agreed on while the pins connect.
    config.inputBuffers = 8;
    Build(config);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(Input()->GetAllocatorRequirements(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 8);
    ASSERT_NE(m_source->Pin()->Allocator(), nullptr);
    ASSERT_EQ(m_source->Pin()->Allocator()->GetProperties(&props), S_OK);
    // An allocator may provide more buffers than requested, so 8 is the lower limit and not the
    // exact value.
    EXPECT_GE(props.cBuffers, 8);
}

TEST(MultiIOTwoInputs, SamplesOfEachInputArriveWithTheirIndex)
{
    // Declared first so that COM is shut down only after the graph and the filters have been
    // released.
    ComInit com;
    MultiIOTestConfig config;
    config.inputs = 2;
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateGraph(&graph), S_OK);
    // The sources send different numbers of frames, 3 and 4, so swapped input indexes would show
    // in the counts.
    auto first = ComPtr<TestPushSource>::Attach(TestPushSource::Create(SourceConfig(3)));
    auto second = ComPtr<TestPushSource>::Attach(TestPushSource::Create(SourceConfig(4)));
    auto filter = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(config));
    ASSERT_EQ(AddFilter(graph.Get(), first.Get(), L"first"), S_OK);
    ASSERT_EQ(AddFilter(graph.Get(), second.Get(), L"second"), S_OK);
    ASSERT_EQ(AddFilter(graph.Get(), filter.Get(), L"multiio"), S_OK);
    const CMediaType mt = SourceConfig().types[0];
    ASSERT_EQ(ConnectDirect(graph.Get(), first.Get(), filter.Get(), &mt, 0, 0), S_OK);
    ASSERT_EQ(ConnectDirect(graph.Get(), second.Get(), filter.Get(), &mt, 0, 1), S_OK);
    ComPtr<IMediaFilter> mediaFilter = graph.As<IMediaFilter>(IID_IMediaFilter);
    ASSERT_EQ(mediaFilter->SetSyncSource(nullptr), S_OK);

    ASSERT_TRUE(SUCCEEDED(GraphRun(graph.Get())));
    // No renderer is connected that could report completion to the graph, so the test polls the
    // filter instead. End of stream comes after the last sample of its input, so by then both
    // inputs have received everything.
    EXPECT_TRUE(WaitUntil([&] { return filter->EndOfStreamCount(0) == 1 && filter->EndOfStreamCount(1) == 1; },
                          10000));
    // Stopping first ensures that no streaming thread adds samples while they are being counted.
    ASSERT_EQ(GraphStop(graph.Get()), S_OK);
    int counts[2] = {0, 0};
    for (const ReceivedSample& s : filter->Received())
        ++counts[s.input];
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], 4);
}

TEST(MultiIOLifetime, GraphLeavesNoObjectsBehind)
{
    ComInit com;
    // Taken before anything is created. The objects live in the inner block, so they are all
    // released before the count is read again; members of a fixture would still be alive at that
    // point.
    const LONG objects = LiveObjects();
    {
        ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(CreateGraph(&graph), S_OK);
        const PushSourceConfig sourceConfig = SourceConfig();
        SinkConfig sinkConfig;
        sinkConfig.receiveCanBlock = S_OK;  // with a worker thread
        auto source = ComPtr<TestPushSource>::Attach(TestPushSource::Create(sourceConfig));
        auto filter = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(Delivering()));
        auto sink = ComPtr<TestRecordingSink>::Attach(TestRecordingSink::Create(sinkConfig));
        ASSERT_EQ(AddFilter(graph.Get(), source.Get(), L"source"), S_OK);
        ASSERT_EQ(AddFilter(graph.Get(), filter.Get(), L"multiio"), S_OK);
        ASSERT_EQ(AddFilter(graph.Get(), sink.Get(), L"sink"), S_OK);
        ASSERT_EQ(ConnectDirect(graph.Get(), source.Get(), filter.Get(), &sourceConfig.types[0]), S_OK);
        ASSERT_EQ(ConnectDirect(graph.Get(), filter.Get(), sink.Get()), S_OK);
        ComPtr<IMediaFilter> mediaFilter = graph.As<IMediaFilter>(IID_IMediaFilter);
        ASSERT_EQ(mediaFilter->SetSyncSource(nullptr), S_OK);
        ASSERT_EQ(RunToCompletion(graph.Get(), 10000), S_OK);
        // There is no fixture to stop the graph here, so the test has to end the streaming and
        // worker threads before the pointers go.
        ASSERT_EQ(GraphStop(graph.Get()), S_OK);
        EXPECT_EQ(sink->SampleCount(), 5);
    }
    EXPECT_EQ(LiveObjects(), objects);
}

} // namespace
