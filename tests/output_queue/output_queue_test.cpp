// COutputQueue against a scripted downstream pin, with real samples from the memory allocator.
#include "platform/output_queue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr DWORD kWait = 5000;  // bound of every wait in these tests, ms
// Size of the allocator's pool. A test takes at most seven samples, so Sample never has to wait
// for one to come back.
constexpr long kBuffers = 8;

// Reads the count from what Release returns after a matching AddRef, which leaves it unchanged.
// The value means something only while no other thread is adding or releasing references.
ULONG RefCount(IUnknown* p)
{
    p->AddRef();
    return p->Release();
}

enum class Op { Receive, EndOfStream, BeginFlush, EndFlush, NewSegment };

// One recorded call on the fake pin. The sample pointer carries no reference and serves for
// comparison; start, stop and rate are 0 except for NewSegment.
struct Call {
    Op op;
    IMediaSample* sample;
    DWORD thread;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    double rate;
    HRESULT comProbe;  // CoInitializeEx on the calling thread: S_FALSE when COM was initialised
};

// Downstream input pin: records every call with its thread, answers as configured, and can block
// one Receive until its BeginFlush or Unblock.
class FakePin : public IPin, public IMemInputPin {
public:
    // Answer of ReceiveCanBlock, by which a queue in automatic mode decides whether to use a
    // worker.
    HRESULT canBlock = S_OK;
    // False makes QueryInterface refuse IMemInputPin, for the construction failure test.
    bool exposeMemInputPin = true;
    std::vector<HRESULT> receiveResults;  // answer of the n-th Receive; S_OK beyond the list
    int blockAt = -1;                     // index of the Receive that blocks
    DWORD unblockDelayMs = 0;             // how long the blocked Receive takes to return once released

    FakePin()
    {
        // Manual reset: once set, these two stay set. An Unblock that comes before the wait is
        // therefore not lost, and a later wait on m_unblock would pass at once.
        m_entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_unblock = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Auto reset: each successful wait uses up one end of stream, so a test that sends two can
        // wait for each in turn.
        m_eos = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    virtual ~FakePin()
    {
        CloseHandle(m_entered);
        CloseHandle(m_unblock);
        CloseHandle(m_eos);
    }

    bool WaitEntered() { return WaitForSingleObject(m_entered, kWait) == WAIT_OBJECT_0; }
    bool WaitEndOfStream() { return WaitForSingleObject(m_eos, kWait) == WAIT_OBJECT_0; }
    void Unblock() { SetEvent(m_unblock); }
    // Returns a copy taken under the lock, so a test can walk it while a worker is still
    // recording.
    std::vector<Call> Calls()
    {
        CAutoLock lock(&m_lock);
        return m_calls;
    }
    bool EndFlushDuringReceive()
    {
        CAutoLock lock(&m_lock);
        return m_endFlushDuringReceive;
    }
    ULONG Refs() const { return static_cast<ULONG>(m_refs); }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // IUnknown is reached through both base interfaces, so one path has to be picked; using
        // IPin each time keeps the object's COM identity stable.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin))
            *ppv = static_cast<IPin*>(this);
        else if (IsEqualIID(riid, IID_IMemInputPin) && exposeMemInputPin)
            *ppv = static_cast<IMemInputPin*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The count is kept in a local because m_refs is gone after the delete.
        LONG n = InterlockedDecrement(&m_refs);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

    // IPin: only the stream events are used by the queue.
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
    STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override
    {
        *dir = PINDIR_INPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override
    {
        // Recorded before the event is set, so a test woken by WaitEndOfStream finds this call in
        // Calls.
        Record(Op::EndOfStream, nullptr);
        SetEvent(m_eos);
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override
    {
        {
            // The flag is set before m_unblock, so that the Receive released below sees it and
            // returns S_FALSE.
            CAutoLock lock(&m_lock);
            m_flushing = true;
        }
        Record(Op::BeginFlush, nullptr);
        SetEvent(m_unblock);
        return S_OK;
    }
    STDMETHODIMP EndFlush() override
    {
        // Record takes this lock again, which works because CCritSec is re-entrant.
        CAutoLock lock(&m_lock);
        m_flushing = false;
        // A Receive still in progress here means the queue did not wait for it before passing
        // EndFlush on.
        if (m_inReceive) m_endFlushDuringReceive = true;
        Record(Op::EndFlush, nullptr);
        return S_OK;
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        Record(Op::NewSegment, nullptr, start, stop, rate);
        return S_OK;
    }

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* sample) override
    {
        int index;
        {
            // The index is fixed on entry, so blockAt and receiveResults refer to the order in
            // which calls arrived.
            CAutoLock lock(&m_lock);
            index = m_receives++;
            ++m_inReceive;
        }
        Record(Op::Receive, sample);
        if (index == blockAt) {
            SetEvent(m_entered);
            // m_lock must not be held here, because BeginFlush needs it before it can set the
            // event. The wait has no timeout of its own; if nothing releases it, the fixture's
            // watchdog ends the process.
            WaitForSingleObject(m_unblock, INFINITE);
            Sleep(unblockDelayMs);
        }
        CAutoLock lock(&m_lock);
        --m_inReceive;
        // Flushing overrides the configured answer. Otherwise, with receiveResults {S_OK, E_FAIL},
        // call 1 returns E_FAIL and call 2 returns S_OK.
        if (m_flushing) return S_FALSE;
        return index < static_cast<int>(receiveResults.size()) ? receiveResults[index] : S_OK;
    }
    STDMETHODIMP ReceiveMultiple(IMediaSample**, long, long*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveCanBlock() override { return canBlock; }

private:
    void Record(Op op, IMediaSample* sample, REFERENCE_TIME start = 0, REFERENCE_TIME stop = 0, double rate = 0)
    {
        // S_OK here would mean that this call was the first to initialise COM on the thread.
        HRESULT probe = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // S_FALSE also counts as success and must be balanced, or each recorded call would leave
        // one more initialisation on the thread.
        if (SUCCEEDED(probe)) CoUninitialize();
        CAutoLock lock(&m_lock);
        m_calls.push_back(Call{op, sample, GetCurrentThreadId(), start, stop, rate, probe});
    }

    // The creator's reference, given back in TearDown.
    LONG m_refs = 1;
    CCritSec m_lock;
    std::vector<Call> m_calls;
    int m_receives = 0;
    int m_inReceive = 0;
    bool m_flushing = false;
    bool m_endFlushDuringReceive = false;
    HANDLE m_entered;
    HANDLE m_unblock;
    HANDLE m_eos;
};

// Runs a function on a thread of its own.
class Worker {
public:
    // Moves the callable to the heap and keeps two plain functions that still know its type, one
    // to run it and one to delete it, so Worker itself need not be a template.
    template <class F>
    explicit Worker(F f) : m_f(new F(std::move(f)))
    {
        m_run = [](void* p) { (*static_cast<F*>(p))(); };
        m_del = [](void* p) { delete static_cast<F*>(p); };
        // Started last, since the new thread may read m_run and m_f at once. It holds the address
        // of this object, which must stay where it is.
        m_thread = CreateThread(nullptr, 0, Proc, this, 0, nullptr);
    }
    ~Worker()
    {
        // The thread uses m_f, so it is waited for before the callable is deleted.
        Join();
        CloseHandle(m_thread);
        m_del(m_f);
    }
    // Can be called more than once, because the handle of an ended thread stays signalled. False
    // means that kWait ran out.
    bool Join() { return WaitForSingleObject(m_thread, kWait) == WAIT_OBJECT_0; }

private:
    static DWORD WINAPI Proc(LPVOID p)
    {
        auto* self = static_cast<Worker*>(p);
        self->m_run(self->m_f);
        return 0;
    }
    void* m_f;
    void (*m_run)(void*);
    void (*m_del)(void*);
    HANDLE m_thread;
};

// Gives each test a committed allocator and a fake pin, and checks in TearDown that the queue
// returned every reference. A test must therefore have destroyed its queue by the time its body
// ends.
class OutputQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The watchdog starts before anything else, so it also covers the rest of the setup.
        m_watchdogStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_watchdog = CreateThread(nullptr, 0, Watchdog, m_watchdogStop, 0, nullptr);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                         reinterpret_cast<void**>(&m_alloc)));
        // Eight buffers of 64 bytes, alignment 1 and no prefix. The tests compare sample pointers
        // and never look at the contents.
        ALLOCATOR_PROPERTIES want{kBuffers, 64, 1, 0}, got{};
        ASSERT_EQ(S_OK, m_alloc->SetProperties(&want, &got));
        // GetBuffer fails until the allocator is committed.
        ASSERT_EQ(S_OK, m_alloc->Commit());
        m_pin = new FakePin;
    }

    void TearDown() override
    {
        for (IMediaSample* s : m_samples) {
            // The one reference left is the one Sample kept for the test. A higher count means the
            // queue still holds the sample, a lower one that it released too often.
            EXPECT_EQ(1u, RefCount(s)) << "the queue kept or over-released a sample";
            s->Release();
        }
        m_samples.clear();
        if (m_alloc) {
            // Every buffer is back: all of them can be had without waiting.
            std::vector<IMediaSample*> all;
            // The buffers are collected first and released afterwards; releasing each at once
            // could hand out the same buffer eight times and hide a missing one.
            for (long i = 0; i < kBuffers; ++i) {
                IMediaSample* s = nullptr;
                EXPECT_EQ(S_OK, m_alloc->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT)) << "buffer " << i;
                if (s) all.push_back(s);
            }
            for (IMediaSample* s : all) s->Release();
            m_alloc->Decommit();
            m_alloc->Release();
        }
        if (m_pin) {
            // Only the fixture's own reference may remain once the queue is gone.
            EXPECT_EQ(1u, m_pin->Refs()) << "the queue kept a reference to the pin";
            m_pin->Release();
        }
        // Comes after the allocator and the pin have been released, as COM must outlive the
        // objects created through it.
        CoUninitialize();
        // Stopped last, so that a hang during cleanup is caught too.
        SetEvent(m_watchdogStop);
        WaitForSingleObject(m_watchdog, INFINITE);
        CloseHandle(m_watchdog);
        CloseHandle(m_watchdogStop);
    }

    // A sample the test keeps one reference to; the returned pointer carries one more for the queue.
    IMediaSample* Sample()
    {
        IMediaSample* s = nullptr;
        // With AM_GBF_NOWAIT an exhausted pool shows up as a failed check instead of a hang.
        EXPECT_EQ(S_OK, m_alloc->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT));
        if (!s) return nullptr;
        // The count is now 2. The queue gives back one when it has delivered or dropped the
        // sample, and TearDown the other.
        s->AddRef();
        m_samples.push_back(s);
        return s;
    }

    static DWORD WINAPI Watchdog(LPVOID stop)
    {
        // 20000 ms is four times kWait, so a single wait that times out still fails as an ordinary
        // check first.
        if (WaitForSingleObject(static_cast<HANDLE>(stop), 20000) == WAIT_TIMEOUT) {
            fprintf(stderr, "output_queue_test: a test hung, aborting\n");
            // TerminateProcess skips the normal exit handling, so the message is flushed
            // beforehand.
            fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        return 0;
    }

    IMemAllocator* m_alloc = nullptr;
    FakePin* m_pin = nullptr;
    std::vector<IMediaSample*> m_samples;
    HANDLE m_watchdog = NULL;
    HANDLE m_watchdogStop = NULL;
};

TEST_F(OutputQueueTest, ConstructionFailures)
{
    // Preset to success, so an error seen afterwards must have come from the constructor. The
    // inner scopes also run the destructor on a queue whose construction failed.
    HRESULT hr = S_OK;
    { COutputQueue q(nullptr, &hr); }
    EXPECT_EQ(E_POINTER, hr);

    m_pin->exposeMemInputPin = false;
    hr = S_OK;
    { COutputQueue q(m_pin, &hr); }
    EXPECT_EQ(E_NOINTERFACE, hr);
}

// With bAuto TRUE the pin's canBlock answer decides about the worker and bQueue is ignored; with
// bAuto FALSE bQueue alone decides.
struct ModeCase {
    const char* name;
    HRESULT canBlock;
    BOOL bAuto;
    BOOL bQueue;
    bool expectThread;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class DeliveryModeTest : public OutputQueueTest, public ::testing::WithParamInterface<ModeCase> {};

// Samples and events arrive in order, on a worker thread only when one is wanted.
TEST_P(DeliveryModeTest, OrderAndThread)
{
    const ModeCase& c = GetParam();
    m_pin->canBlock = c.canBlock;
    HRESULT hr = S_OK;
    auto* q = new COutputQueue(m_pin, &hr, c.bAuto, c.bQueue);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(c.expectThread, q->UsesThread() != FALSE);

    IMediaSample* s[5];
    for (auto& p : s) p = Sample();
    q->NewSegment(0, 1000, 1.0);
    EXPECT_EQ(S_OK, q->Receive(s[0]));
    EXPECT_EQ(S_OK, q->Receive(s[1]));
    // Starts at -1 so that the 2 expected below can only have been written by the queue.
    long processed = -1;
    EXPECT_EQ(S_OK, q->ReceiveMultiple(&s[2], 2, &processed));
    EXPECT_EQ(2, processed);
    q->NewSegment(10, 20, 2.0);
    EXPECT_EQ(S_OK, q->Receive(s[4]));
    q->EOS();
    ASSERT_TRUE(m_pin->WaitEndOfStream());
    // After the delete no worker can add calls, so the record read below is final.
    delete q;

    // The two samples given to ReceiveMultiple are expected as two single Receive calls, which
    // makes eight calls in total.
    struct Expected {
        Op op;
        IMediaSample* sample;
    } expected[] = {{Op::NewSegment, nullptr}, {Op::Receive, s[0]}, {Op::Receive, s[1]},    {Op::Receive, s[2]},
                    {Op::Receive, s[3]},      {Op::NewSegment, nullptr}, {Op::Receive, s[4]}, {Op::EndOfStream, nullptr}};
    std::vector<Call> calls = m_pin->Calls();
    ASSERT_EQ(std::size(expected), calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(expected[i].op, calls[i].op) << "call " << i;
        EXPECT_EQ(expected[i].sample, calls[i].sample) << "call " << i;
        // All calls share one thread, so a new segment or end of stream cannot overtake a sample.
        EXPECT_EQ(calls[0].thread, calls[i].thread) << "call " << i;
        EXPECT_EQ(S_FALSE, calls[i].comProbe) << "COM not initialised on the delivering thread, call " << i;
    }
    EXPECT_EQ(1000, calls[0].stop);
    // Index 5 is the second NewSegment, placed between s[3] and s[4] just as it was given.
    EXPECT_EQ(10, calls[5].start);
    EXPECT_EQ(20, calls[5].stop);
    EXPECT_EQ(2.0, calls[5].rate);
    if (c.expectThread)
        EXPECT_NE(GetCurrentThreadId(), calls[0].thread);
    else
        EXPECT_EQ(GetCurrentThreadId(), calls[0].thread);
}

// In automatic mode only S_OK from ReceiveCanBlock leads to a worker; S_FALSE and the error E_FAIL
// both give direct delivery.
INSTANTIATE_TEST_SUITE_P(, DeliveryModeTest,
                         ::testing::Values(ModeCase{"CanBlock", S_OK, TRUE, TRUE, true},
                                           ModeCase{"AutoIgnoresQueueFlag", S_OK, TRUE, FALSE, true},
                                           ModeCase{"CannotBlock", S_FALSE, TRUE, TRUE, false},
                                           ModeCase{"CanBlockFails", E_FAIL, TRUE, TRUE, false},
                                           ModeCase{"ForcedQueue", S_FALSE, FALSE, TRUE, true},
                                           ModeCase{"ForcedDirect", S_OK, FALSE, FALSE, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// canBlock selects worker or direct delivery, and failure is what the second Receive answers.
// S_FALSE is included because it stops the stream just as an error does.
struct StickyCase {
    const char* name;
    HRESULT canBlock;
    HRESULT failure;
};

void PrintTo(const StickyCase& c, std::ostream* os) { *os << c.name; }

class StickyResultTest : public OutputQueueTest, public ::testing::WithParamInterface<StickyCase> {};

// The first answer other than S_OK is returned and further samples are dropped until EndFlush. With
// a worker, the samples queued behind the failing one are dropped by the worker.
TEST_P(StickyResultTest, DiscardsUntilEndFlush)
{
    const StickyCase& c = GetParam();
    m_pin->canBlock = c.canBlock;
    // Call 0 succeeds and call 1 fails. Call 2 lies beyond the list and gets S_OK, which is what
    // s[5] meets after the flush.
    m_pin->receiveResults = {S_OK, c.failure};
    m_pin->blockAt = c.canBlock == S_OK ? 1 : -1;  // a worker is held on the failing sample
    HRESULT hr = S_OK;
    COutputQueue q(m_pin, &hr);
    ASSERT_EQ(S_OK, hr);
    const bool threaded = q.UsesThread() != FALSE;

    IMediaSample* s[6];
    for (auto& p : s) p = Sample();
    EXPECT_EQ(S_OK, q.Receive(s[0]));
    if (threaded) {
        // Queuing succeeds since the worker has no answer yet. Waiting until it is inside the pin
        // ensures that s[2] and s[3] are queued behind the failing sample.
        EXPECT_EQ(S_OK, q.Receive(s[1]));
        ASSERT_TRUE(m_pin->WaitEntered());
        EXPECT_EQ(S_OK, q.Receive(s[2]));
        EXPECT_EQ(S_OK, q.Receive(s[3]));
        m_pin->Unblock();
    } else {
        // Delivered directly, the answer comes back at once; the next two samples get the same
        // result without reaching the pin.
        EXPECT_EQ(c.failure, q.Receive(s[1]));
        EXPECT_EQ(c.failure, q.Receive(s[2]));
        EXPECT_EQ(c.failure, q.Receive(s[3]));
    }
    // End of stream is still delivered after a failure. Its arrival also shows that the worker is
    // past s[3], so the failure is known when s[4] is offered.
    q.EOS();
    ASSERT_TRUE(m_pin->WaitEndOfStream());
    EXPECT_EQ(c.failure, q.Receive(s[4]));
    for (int i = 2; i < 5; ++i) EXPECT_EQ(1u, RefCount(s[i])) << "dropped sample " << i << " not released";

    // The flush clears the stored result, so the next sample is delivered again.
    q.BeginFlush();
    q.EndFlush();
    EXPECT_EQ(S_OK, q.Receive(s[5]));
    q.EOS();
    ASSERT_TRUE(m_pin->WaitEndOfStream());

    std::vector<Call> calls = m_pin->Calls();
    std::vector<Op> ops;
    for (const Call& call : calls) ops.push_back(call.op);
    // Six samples were given but only three Receive calls are expected: s[0], s[1] and, after the
    // flush, s[5].
    const std::vector<Op> expected = {Op::Receive,  Op::Receive, Op::EndOfStream, Op::BeginFlush,
                                      Op::EndFlush, Op::Receive, Op::EndOfStream};
    EXPECT_EQ(expected, ops);
    ASSERT_EQ(expected.size(), calls.size());
    EXPECT_EQ(s[1], calls[1].sample);
    EXPECT_EQ(s[5], calls[5].sample);
}

INSTANTIATE_TEST_SUITE_P(, StickyResultTest,
                         ::testing::Values(StickyCase{"ThreadFailure", S_OK, E_FAIL},
                                           StickyCase{"ThreadFalse", S_OK, S_FALSE},
                                           StickyCase{"DirectFailure", S_FALSE, E_FAIL},
                                           StickyCase{"DirectFalse", S_FALSE, S_FALSE}),
                         [](const auto& info) { return std::string(info.param.name); });

class FlushModeTest : public OutputQueueTest, public ::testing::WithParamInterface<HRESULT> {};

// An end of stream and a new segment given between BeginFlush and EndFlush are passed on, in
// order, after the downstream EndFlush; a sample given then is discarded.
TEST_P(FlushModeTest, EventsGivenWhileFlushingFollowTheEndFlush)
{
    // The parameter is the ReceiveCanBlock answer itself: S_OK runs the test with a worker,
    // S_FALSE without.
    m_pin->canBlock = GetParam();
    HRESULT hr = S_OK;
    COutputQueue q(m_pin, &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(GetParam() == S_OK, q.UsesThread() != FALSE);

    IMediaSample* s = Sample();
    q.BeginFlush();
    q.NewSegment(5, 10, 1.0);
    // S_FALSE tells the caller that the sample was refused; TearDown checks that its reference was
    // still released.
    EXPECT_EQ(S_FALSE, q.Receive(s));
    q.EOS();
    q.EndFlush();
    ASSERT_TRUE(m_pin->WaitEndOfStream());

    std::vector<Op> ops;
    for (const Call& call : m_pin->Calls()) ops.push_back(call.op);
    // No Receive appears, and both events come after EndFlush although they were given before it.
    const std::vector<Op> expected = {Op::BeginFlush, Op::EndFlush, Op::NewSegment, Op::EndOfStream};
    EXPECT_EQ(expected, ops);
    ASSERT_EQ(expected.size(), m_pin->Calls().size());
    EXPECT_EQ(5, m_pin->Calls()[2].start);
}

INSTANTIATE_TEST_SUITE_P(, FlushModeTest, ::testing::Values(S_OK, S_FALSE),
                         [](const auto& info) { return std::string(info.param == S_OK ? "Worker" : "Direct"); });

// A worker blocked in the downstream Receive: BeginFlush drops what is queued (EOS too) and the
// downstream BeginFlush releases the worker; EndFlush returns once it is done.
TEST_F(OutputQueueTest, FlushWhileWorkerBlocked)
{
    m_pin->blockAt = 0;
    // Keeps the released Receive running for another 50 ms. An EndFlush that did not wait for it
    // would reach the pin in that time and set m_endFlushDuringReceive.
    m_pin->unblockDelayMs = 50;
    HRESULT hr = S_OK;
    COutputQueue q(m_pin, &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(q.UsesThread());

    IMediaSample* s[7];
    for (auto& p : s) p = Sample();
    // The worker takes s[0] and blocks in the pin, while s[1] to s[4] and the end of stream stay
    // queued.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(S_OK, q.Receive(s[i]));
    q.EOS();
    ASSERT_TRUE(m_pin->WaitEntered());
    EXPECT_FALSE(q.IsIdle());

    q.BeginFlush();
    // s[0] is left out because the worker may still hold it; it is checked after EndFlush.
    for (int i = 1; i < 5; ++i) EXPECT_EQ(1u, RefCount(s[i])) << "queued sample " << i << " not discarded";
    EXPECT_EQ(S_FALSE, q.Receive(s[5])) << "samples are refused while flushing";
    EXPECT_EQ(1u, RefCount(s[5]));
    q.EndFlush();
    EXPECT_TRUE(q.IsIdle());
    EXPECT_FALSE(m_pin->EndFlushDuringReceive());
    EXPECT_EQ(1u, RefCount(s[0]));

    // The S_FALSE that the flushed Receive returned must not stick, or this sample would be
    // refused.
    EXPECT_EQ(S_OK, q.Receive(s[6]));
    q.EOS();
    ASSERT_TRUE(m_pin->WaitEndOfStream());

    std::vector<Call> calls = m_pin->Calls();
    // Neither the four dropped samples, the refused s[5] nor the first end of stream leaves a
    // call.
    ASSERT_EQ(5u, calls.size());
    EXPECT_EQ(Op::Receive, calls[0].op);
    EXPECT_EQ(s[0], calls[0].sample);
    EXPECT_EQ(Op::BeginFlush, calls[1].op);
    EXPECT_EQ(GetCurrentThreadId(), calls[1].thread) << "BeginFlush must not wait for the worker";
    EXPECT_EQ(Op::EndFlush, calls[2].op);
    EXPECT_EQ(Op::Receive, calls[3].op);
    EXPECT_EQ(s[6], calls[3].sample);
    EXPECT_EQ(Op::EndOfStream, calls[4].op);
}

// Without a worker the streaming thread itself is blocked; EndFlush waits for its call to return and
// clears the S_FALSE it brought back.
TEST_F(OutputQueueTest, FlushWhileDirectReceiveBlocked)
{
    m_pin->canBlock = S_FALSE;
    m_pin->blockAt = 0;
    m_pin->unblockDelayMs = 50;
    HRESULT hr = S_OK;
    COutputQueue q(m_pin, &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_FALSE(q.UsesThread());

    IMediaSample* s0 = Sample();
    IMediaSample* s1 = Sample();
    // A value the queue is not expected to return, so the S_FALSE checked below must come from the
    // Receive call.
    HRESULT streamResult = E_PENDING;
    {
        // The blocking call needs a thread of its own, because the test thread has to issue the
        // flush. The scope ends with a join, so streamResult is read only after the thread has
        // written it.
        Worker streaming([&] { streamResult = q.Receive(s0); });
        ASSERT_TRUE(m_pin->WaitEntered());
        EXPECT_FALSE(q.IsIdle());
        q.BeginFlush();
        q.EndFlush();
        EXPECT_FALSE(m_pin->EndFlushDuringReceive());
        EXPECT_TRUE(q.IsIdle());
        EXPECT_TRUE(streaming.Join());
    }
    EXPECT_EQ(S_FALSE, streamResult);
    EXPECT_EQ(S_OK, q.Receive(s1));
    // The four calls are Receive of s0, BeginFlush, EndFlush and Receive of s1.
    ASSERT_EQ(4u, m_pin->Calls().size());
    EXPECT_EQ(s1, m_pin->Calls()[3].sample);
}

// Destroying the queue while the worker is blocked releases the queued samples undelivered and
// joins the worker once the downstream call returns.
TEST_F(OutputQueueTest, DestructionJoinsWorkerAndReleasesQueued)
{
    m_pin->blockAt = 0;
    HRESULT hr = S_OK;
    auto* q = new COutputQueue(m_pin, &hr);
    ASSERT_EQ(S_OK, hr);

    IMediaSample* s[5];
    for (auto& p : s) p = Sample();
    for (auto* p : s) EXPECT_EQ(S_OK, q->Receive(p));
    q->EOS();
    ASSERT_TRUE(m_pin->WaitEntered());
    // The first recorded call ran on the worker, which gives its id for the check after
    // destruction.
    const DWORD workerId = m_pin->Calls()[0].thread;

    // The destructor cannot return before Unblock is called, so it runs on another thread.
    Worker destroyer([q] { delete q; });
    // The destructor drops the queued samples before it waits for the worker.
    DWORD start = GetTickCount();
    while (RefCount(s[4]) != 1 && GetTickCount() - start < kWait) Sleep(1);
    // s[0] is excluded, as it is still inside the blocked downstream call.
    for (int i = 1; i < 5; ++i) EXPECT_EQ(1u, RefCount(s[i])) << "queued sample " << i;
    m_pin->Unblock();
    ASSERT_TRUE(destroyer.Join());

    // A null handle is accepted, since the id of an ended thread may no longer open. If it does
    // open, a wait of 0 ms succeeds only when the thread has finished.
    HANDLE worker = OpenThread(SYNCHRONIZE, FALSE, workerId);
    if (worker) {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker, 0)) << "worker thread still running";
        CloseHandle(worker);
    }
    // The single call is Receive of s[0]; the other four samples and the end of stream were
    // dropped.
    ASSERT_EQ(1u, m_pin->Calls().size()) << "nothing is delivered after destruction began";
}

}  // namespace
