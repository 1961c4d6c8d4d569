/*
 * Builds DirectShow test filters whose timing the test decides, and runs them in a real filter
 * graph. A source's worker thread starts when its output pin becomes active, copies scripted
 * frames into the connection's buffers and delivers them. In ScriptedSource each frame waits for a
 * permit, while TwinSource feeds two pins in turn from one thread. The sink copies what arrives
 * into a list under its own lock, can hold a Receive blocked, and reports EC_COMPLETE once it is
 * running. Stopping has a fixed order: tell the thread to end, decommit the allocator so that a
 * waiting GetBuffer returns, then join the thread. The graph wrapper ends the whole process when
 * Stop hangs, because a stuck streaming thread can't be recovered.
 */
#include "tests/duoscope/duoscope_test_filters.h"

#include "framework/media_types.h"
#include "tests/support/forwarding_sample.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace duotest {
namespace {
// Shared by ScriptedSource and TwinSource, so this identifier doesn't tell the two apart.
const CLSID kClsidScriptedSource = {0x5a1c0e01, 0x7d3b, 0x4c55, {0x9a, 0x10, 0x31, 0x0d, 0x2e, 0x44, 0x51, 0x01}};
const CLSID kClsidRecordingSink = {0x5a1c0e02, 0x7d3b, 0x4c55, {0x9a, 0x10, 0x31, 0x0d, 0x2e, 0x44, 0x51, 0x02}};
} // namespace

// ---- source --------------------------------------------------------------------------------

// IUnknown for a test object of one interface (I, with identifier *iid), one reference at birth.
template <class I, const IID* iid>
class OneInterface : public I {
public:
    virtual ~OneInterface() = default;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // Succeeds for IUnknown and the one interface I; for another identifier *ppv is nulled, so
        // the caller isn't left with a stale pointer.
        if (riid == IID_IUnknown || riid == *iid) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_ref); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count is kept in a local because m_ref is gone once the object has deleted
        // itself.
        const long left = --m_ref;
        if (left == 0)
            delete this;
        return ULONG(left);
    }

private:
    // Starts at 1: the creator owns that reference and gives it up with Release, not delete.
    std::atomic<long> m_ref{1};
};

// A sample that reports a smaller buffer than it has, everything else passed to the real one.
class ShortBufferSample : public nz::test::ForwardingSample {
public:
    ShortBufferSample(IMediaSample* inner, long size) : ForwardingSample(inner), m_size(size) {}
    STDMETHODIMP_(long) GetSize() override { return m_size; }

private:
    long m_size;
};

// An output pin that proposes and accepts exactly one type.
class OneTypeOutputPin : public CBaseOutputPin {
public:
    OneTypeOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, const CMediaType& mt)
        : CBaseOutputPin(L"test output", filter, lock, phr, name), m_type(mt) {}

    // Compares the whole type, not just the subtype, so a different size, bit depth or frame
    // duration in the format block is refused too.
    HRESULT CheckMediaType(const CMediaType* mt) override { return mt && *mt == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
    HRESULT GetMediaType(int position, CMediaType* mt) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *mt = m_type;
        return S_OK;
    }

private:
    // A reference, not a copy: the type belongs to the source filter, which has to outlive the
    // pin. Both sources delete their pins in their destructor body, while m_mt still exists.
    const CMediaType& m_type;
};

// IMediaSeeking of the scripted source's pin: media time only, SetPositions seeks (ScriptedSource::
// Seek); the rest reports the script's duration or is not implemented.
class ScriptSeeking : public IMediaSeeking {
public:
    // The object is a member of the pin and has no count of its own. All three IUnknown methods go
    // to the owner, so a reference taken on the seeking interface keeps the owner alive.
    ScriptSeeking(IUnknown* owner, ScriptedSource* source) : m_owner(owner), m_source(source) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_owner->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return m_owner->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_owner->Release(); }

    STDMETHODIMP GetCapabilities(DWORD* caps) override
    {
        *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD* caps) override
    {
        // Leaves in *caps the part of the request that is supported. Asking for CanSeekAbsolute
        // and CanGetCurrentPos leaves CanSeekAbsolute and gives S_FALSE; asking for
        // CanGetCurrentPos alone leaves 0 and gives E_FAIL.
        const DWORD have = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
        const DWORD asked = *caps;
        *caps &= have;
        return asked == *caps ? S_OK : *caps ? S_FALSE : E_FAIL;
    }
    STDMETHODIMP IsFormatSupported(const GUID* format) override
    {
        return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID* format) override
    {
        *format = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP GetTimeFormat(GUID* format) override { return QueryPreferredFormat(format); }
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override { return IsFormatSupported(format); }
    STDMETHODIMP SetTimeFormat(const GUID* format) override
    {
        return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
    }
    // The duration is the stop time of the last scripted frame, so it is right only for a script
    // in time order. An empty script lasts 0.
    STDMETHODIMP GetDuration(LONGLONG* duration) override
    {
        *duration = m_source->m_frames.empty() ? 0 : m_source->m_frames.back().stop;
        return S_OK;
    }
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override { return GetDuration(stop); }
    STDMETHODIMP GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD) override
    {
        // Calls without an absolute start position succeed and change nothing. The stop position
        // is ignored: a seek plays to the end of the script.
        if (!current || (currentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_AbsolutePositioning)
            return S_OK;
        return m_source->Seek(*current);
    }
    STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetRate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
    STDMETHODIMP GetRate(double* rate) override
    {
        *rate = 1.0;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override
    {
        *preroll = 0;
        return S_OK;
    }

private:
    IUnknown* m_owner;
    ScriptedSource* m_source;
};

// Ties the source's thread to the pin's streaming state: Active starts it once buffers can be
// taken, Inactive ends it before returning. All script data and events live in the ScriptedSource.
class ScriptedSourcePin : public OneTypeOutputPin {
public:
    ScriptedSourcePin(ScriptedSource* source, HRESULT* phr)
        : OneTypeOutputPin(source, &source->m_lock, phr, L"Out", source->m_mt), m_source(source),
          m_seeking(GetOwner(), source) {}
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(&m_seeking), ppv);
        return OneTypeOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override
    {
        // A buffer has to hold the longest scripted frame even where that exceeds the type's
        // sample size, and is never asked to be 0 bytes.
        long need = std::max(1L, long(m_source->m_mt.GetSampleSize()));
        for (const ScriptFrame& f : m_source->m_frames)
            need = std::max(need, long(f.bytes.size()));
        // With m_honourRequest false the downstream count is ignored, which lets a test force a
        // scarce allocator. If downstream asks for 3 and m_buffers is 1, the result is 1; with it
        // true, 3.
        props->cBuffers = m_source->m_honourRequest ? std::max(props->cBuffers, m_source->m_buffers) : m_source->m_buffers;
        props->cbBuffer = std::max(props->cbBuffer, need);
        if (props->cbAlign == 0)
            props->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual = {};
        HRESULT hr = allocator->SetProperties(props, &actual);
        if (FAILED(hr))
            return hr;
        // The allocator may grant something other than was asked. A buffer too small for the
        // longest frame fails the connection; the granted count isn't checked.
        return actual.cbBuffer >= need ? S_OK : E_FAIL;
    }
    HRESULT Active() override
    {
        // The base class commits the allocator, so it goes first: WriteEveryBuffer can't take a
        // buffer before that. The thread starts last, so it doesn't compete for buffers still
        // being filled.
        HRESULT hr = CBaseOutputPin::Active();
        if (SUCCEEDED(hr))
            WriteEveryBuffer();
        return FAILED(hr) ? hr : m_source->StartThread();
    }
    HRESULT Inactive() override
    {
        // The event comes first, so a thread waiting for a permit wakes and a delivery that is cut
        // short isn't followed by an end of stream. Joining before the decommit below could wait
        // for ever on a thread inside GetBuffer.
        SetEvent(m_source->m_stop);
        HRESULT hr = CBaseOutputPin::Inactive(); // decommit: a GetBuffer waiting in the thread returns
        m_source->StopThread();
        return hr;
    }

    IMemAllocator* Allocator() const { return m_pAllocator; }

private:
    // Frames sent as they are (benchmarks) go out in buffers written before streaming starts, so
    // none lies on pages never touched (which read faster than real pictures) and no delivery
    // pays for the first touch.
    void WriteEveryBuffer()
    {
        // One frame without bytes is enough: Stream sends such a frame without copying anything
        // into its buffer, so the buffer must already have contents.
        bool asTheyAre = false;
        for (const ScriptFrame& f : m_source->m_frames)
            asTheyAre = asTheyAre || f.bytes.empty();
        ALLOCATOR_PROPERTIES props = {};
        if (!asTheyAre || !m_pAllocator || FAILED(m_pAllocator->GetProperties(&props)))
            return;
        std::vector<IMediaSample*> samples;
        // The samples are kept until all are written. Releasing each at once could hand the same
        // buffer out again and leave others untouched. NOWAIT ends the loop instead of hanging if
        // fewer are free.
        for (long i = 0; i < props.cBuffers; ++i) {
            IMediaSample* sample = nullptr;
            if (FAILED(m_pAllocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT)) || !sample)
                break;
            BYTE* data = nullptr;
            // Buffer i is filled with i + 1, cut to a byte, so neighbouring buffers differ.
            if (SUCCEEDED(sample->GetPointer(&data)) && data)
                std::memset(data, int(i + 1), size_t(sample->GetSize()));
            samples.push_back(sample);
        }
        for (IMediaSample* sample : samples)
            sample->Release();
    }

    ScriptedSource* m_source;
    ScriptSeeking m_seeking;
};

ScriptedSource::ScriptedSource(const CMediaType& mt, std::vector<ScriptFrame> frames, long buffers, bool honourRequest)
    : CBaseFilter(L"scripted source", nullptr, &m_lock, kClsidScriptedSource),
      m_mt(mt),
      m_frames(std::move(frames)),
      m_buffers(buffers),
      m_honourRequest(honourRequest)
{
    HRESULT hr = S_OK;
    m_pin = new ScriptedSourcePin(this, &hr);
    // Auto-reset, so each wake-up uses up the signal. Several Allow calls may merge into one
    // signal without loss, because the permits themselves are counted in m_allowed.
    m_permitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // This and the next two events are manual-reset: they stay set for every later wait until the
    // code resets them.
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_delivering = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

ScriptedSource::~ScriptedSource()
{
    // The thread uses the pin and the events, so it has to be gone before they are.
    StopThread();
    delete m_pin;
    CloseHandle(m_permitEvent);
    CloseHandle(m_stop);
    CloseHandle(m_done);
    CloseHandle(m_delivering);
}

CBasePin* ScriptedSource::GetPin(int n) { return n == 0 ? m_pin : nullptr; }
IPin* ScriptedSource::Pin() { return m_pin; }

void ScriptedSource::Allow(long frames)
{
    // The count is raised before the signal, so the woken thread finds the permit. m_allowed is a
    // running total, which Stream compares with the number of frames it has used.
    m_allowed += frames;
    SetEvent(m_permitEvent);
}

HRESULT ScriptedSource::BeginFlush() { return m_pin->DeliverBeginFlush(); }

HRESULT ScriptedSource::EndFlush() { return m_pin->DeliverEndFlush(); }

HRESULT ScriptedSource::EndOfStream() { return m_pin->DeliverEndOfStream(); }

// Starts at the first frame that doesn't begin before the position: with frames at 0, 40, 80 and
// 120 ms, a seek to 100 ms gives frame 3. A position past the last start leaves no frames, and the
// run goes straight to its end of stream. When not stopped, the old thread is replaced by a new
// one inside this call.
HRESULT ScriptedSource::Seek(REFERENCE_TIME position)
{
    size_t first = 0;
    while (first < m_frames.size() && m_frames[first].start < position)
        ++first;
    if (m_State == State_Stopped) {
        // The next run starts there (the graph rewinds to 0 after Stop).
        m_firstFrame = first;
        m_position = position;
        // A seek to 0 counts as no seek, so the next run sends no new segment.
        m_seeked = position != 0;
        return S_OK;
    }
    // The thread is told to end first, so that a Receive the flush cuts short does not end the
    // stream; the flush then frees it from downstream (or from a buffer held there).
    SetEvent(m_stop);
    m_pin->DeliverBeginFlush();
    // Joined here and not through StopThread, which would also clear permits and position. The
    // join sits between the flush calls: downstream refuses data until the old thread is gone, so
    // no old frame can arrive after EndFlush.
    if (m_thread) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    m_pin->DeliverEndFlush();
    m_firstFrame = first;
    m_position = position;
    m_seeked = true;
    // 1048576 permits: after a seek during streaming the frames flow without further Allow calls.
    m_allowed = 1 << 20;
    // Reset before the new thread starts, so the wait below sees the new thread's signal and not
    // one left by the old.
    ResetEvent(m_delivering);
    const HRESULT hr = StartThread();
    // Returns once the first frame after the seek is about to be delivered, or after 5 s. It isn't
    // waited for when no frame is left, as nothing would set the event.
    if (SUCCEEDED(hr) && first < m_frames.size())
        WaitForSingleObject(m_delivering, 5000);
    return hr;
}

HRESULT ScriptedSource::StartThread()
{
    if (m_thread)
        return S_OK;
    // Must precede CreateThread: with m_stop still set from the last run, the new thread would
    // leave at its first wait and send no end of stream. m_permitEvent needs no reset, since a
    // stale signal merely makes the loop check the count again.
    ResetEvent(m_stop);
    ResetEvent(m_done);
    m_delivered = 0;
    {
        CAutoLock lock(&m_resultsLock);
        m_results.clear();
        m_deliveredBuffers.clear();
        // One entry per frame at most, so recording doesn't reallocate while streaming.
        m_deliveredBuffers.reserve(m_frames.size());
    }
    m_thread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
    return m_thread ? S_OK : E_FAIL;
}

void ScriptedSource::StopThread()
{
    // Without a thread nothing is cleared, so permits and a seek position given while stopped
    // survive until the next run.
    if (!m_thread)
        return;
    SetEvent(m_stop);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
    m_allowed = 0; // permits do not carry over into the next run
    // A seek position lasts for one run; the next starts at frame 0 unless it is set again.
    m_firstFrame = 0;
    m_position = 0;
    m_seeked = false;
}

DWORD WINAPI ScriptedSource::ThreadProc(void* self)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static_cast<ScriptedSource*>(self)->Stream();
    CoUninitialize();
    return 0;
}

void ScriptedSource::Stream()
{
    bool stopped = false;
    long used = 0;
    if (m_seeked)
        m_pin->DeliverNewSegment(m_position, MAXLONGLONG, 1.0);
    for (size_t index = m_firstFrame; index < m_frames.size(); ++index) {
        const ScriptFrame& frame = m_frames[index];
        HANDLE waits[2] = {m_stop, m_permitEvent};
        // With 2 permits and 2 frames used the thread sleeps here; a third permit lets it on.
        // m_stop is first in the array, so it wins when both are signalled, and a failed wait also
        // counts as a stop.
        while (!stopped && m_allowed <= used)
            stopped = WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1;
        if (stopped)
            break;
        ++used;
        // A flush takes place on the streaming thread between two frames, after the permit for the
        // next one has been used.
        if (frame.flushBefore) {
            m_pin->DeliverBeginFlush();
            m_pin->DeliverEndFlush();
        }
        IMediaSample* sample = nullptr;
        // Blocks while downstream holds every buffer and fails once the allocator is decommitted.
        // The error is recorded as this frame's result, and no end of stream follows.
        HRESULT hr = m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            CAutoLock lock(&m_resultsLock);
            m_results.push_back(hr);
            stopped = true;
            break;
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // A frame longer than the buffer is cut to fit.
        long n = std::min(long(frame.bytes.size()), sample->GetSize());
        if (frame.bytes.empty()) {
            n = std::min(long(m_mt.GetSampleSize()), sample->GetSize()); // written at Active
        } else {
            std::memcpy(data, frame.bytes.data(), size_t(n));
        }
        sample->SetActualDataLength(n);
        // Sample times are relative to the segment start announced above: after a seek to 100 ms,
        // the frame at 120 ms is stamped 20 ms.
        REFERENCE_TIME start = frame.start - m_position, stop = frame.stop - m_position;
        // Samples are reused, so untimed frames must clear the old times with null pointers. The
        // same goes for the media type below.
        sample->SetTime(frame.timed ? &start : nullptr, frame.timed ? &stop : nullptr);
        sample->SetSyncPoint(TRUE);
        sample->SetMediaType(frame.changeType ? const_cast<CMediaType*>(&frame.type) : nullptr);
        // Done after the data length was set, so the sample can claim a buffer smaller than its
        // data. The release drops this function's reference to the inner sample; from here the
        // wrapper is the one delivered and released.
        if (frame.claimedSize > 0) {
            IMediaSample* lying = new ShortBufferSample(sample, frame.claimedSize);
            sample->Release();
            sample = lying;
        }
        // Set before Deliver, which may block downstream for as long as the test likes.
        SetEvent(m_delivering);
        hr = m_pin->Deliver(sample);
        sample->Release();
        {
            CAutoLock lock(&m_resultsLock);
            m_results.push_back(hr);
            // Kept as an address to compare buffers by. After the release above, the memory may
            // already hold another frame.
            m_deliveredBuffers.push_back(data);
        }
        // Raised after the result is stored, so a test that returns from WaitDelivered(n) finds at
        // least n results. Refused deliveries count too.
        ++m_delivered;
        if (hr != S_OK)
            break; // as a real source: S_FALSE or an error ends the stream
    }
    // A delivery that was refused still gets an end of stream here. The event is looked at again
    // because a stop may have come during the last Deliver, when `stopped` is still false.
    if (m_sendEndOfStream && !stopped && WaitForSingleObject(m_stop, 0) != WAIT_OBJECT_0)
        m_pin->DeliverEndOfStream();
    // Set however the loop ended, so WaitDone alone doesn't prove that all frames went out;
    // Results tells that.
    SetEvent(m_done);
}

bool ScriptedSource::WaitDelivered(int count, DWORD ms)
{
    const DWORD start = GetTickCount();
    while (m_delivered < count) {
        // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
        // 0x10 it gives 32 ms.
        if (GetTickCount() - start > ms)
            return false;
        Sleep(1);
    }
    return true;
}

bool ScriptedSource::WaitDone(DWORD ms) { return WaitForSingleObject(m_done, ms) == WAIT_OBJECT_0; }

bool ScriptedSource::AllBuffersFree() { return AllocatorBuffersFree(m_pin->Allocator()); }

std::vector<HRESULT> ScriptedSource::Results()
{
    CAutoLock lock(&m_resultsLock);
    return m_results;
}

std::vector<const BYTE*> ScriptedSource::DeliveredBuffers()
{
    CAutoLock lock(&m_resultsLock);
    return m_deliveredBuffers;
}

// ---- sink ----------------------------------------------------------------------------------

// A memory allocator that gives the next buffer handed out a media type, and buffers of at least
// a given size.
class TypeAttachingAllocator : public OneInterface<IMemAllocator, &IID_IMemAllocator> {
public:
    TypeAttachingAllocator(const CMediaType& type, long minBuffer) : m_type(type), m_minBuffer(minBuffer)
    {
        CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                         reinterpret_cast<void**>(&m_inner));
    }
    ~TypeAttachingAllocator() override
    {
        if (m_inner)
            m_inner->Release();
    }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override
    {
        // Works on a copy, so the caller's request isn't altered by the larger size.
        ALLOCATOR_PROPERTIES props = *request;
        props.cbBuffer = std::max(props.cbBuffer, m_minBuffer);
        return m_inner->SetProperties(&props, actual);
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override { return m_inner->GetProperties(props); }
    STDMETHODIMP Commit() override { return m_inner->Commit(); }
    STDMETHODIMP Decommit() override { return m_inner->Decommit(); }
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override
    {
        const HRESULT hr = m_inner->GetBuffer(sample, start, stop, flags);
        // The exchange gives the type to exactly one buffer, even if two threads ask at once. A
        // failed GetBuffer is tested first and leaves the type pending.
        if (SUCCEEDED(hr) && m_pending.exchange(false))
            (*sample)->SetMediaType(&m_type);
        return hr;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override { return m_inner->ReleaseBuffer(sample); }
    // While no buffer is being taken.
    void Rearm(const CMediaType& type)
    {
        // The type is written before the flag, since GetBuffer reads it as soon as it sees the
        // flag.
        m_type = type;
        m_pending = true;
    }

private:
    IMemAllocator* m_inner = nullptr;
    CMediaType m_type;
    long m_minBuffer;
    // Pending from the start, so the very first buffer carries the type.
    std::atomic<bool> m_pending{true};
};

// Thin input pin whose counters, events and records live in the RecordingSink. Receive runs on the
// upstream thread, so a blocked sink stalls that thread as a slow renderer would.
class RecordingSinkPin : public CBaseInputPin {
public:
    RecordingSinkPin(RecordingSink* sink, HRESULT* phr)
        : CBaseInputPin(L"recording input", sink, &sink->m_lock, phr, L"In"), m_sink(sink) {}

    HRESULT CheckMediaType(const CMediaType* mt) override
    {
        if (!mt || !IsEqualGUID(*mt->Type(), MEDIATYPE_Video))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(*mt);
        if (!bih)
            return VFW_E_TYPE_NOT_ACCEPTED;
        // The height is compared with its sign, so a top-down picture doesn't match a bottom-up
        // one of the same size.
        if (m_sink->m_hasAccept &&
            (!IsEqualGUID(*mt->Subtype(), m_sink->m_acceptSubtype) || bih->biWidth != m_sink->m_acceptWidth ||
             bih->biHeight != m_sink->m_acceptHeight))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    STDMETHODIMP Receive(IMediaSample* sample) override
    {
        // The value was above 0 only if another Receive was still running, so this counts calls
        // that broke the one-at-a-time rule for a pin.
        if (++m_sink->m_inReceive > 1)
            ++m_sink->m_overlappingReceives;
        HRESULT hr = CBaseInputPin::Receive(sample);
        // The sample is accepted first and then held. A flush or stop may have happened during the
        // wait, so the streaming state is checked again, and a flushed sample isn't recorded.
        if (hr == S_OK && m_sink->m_block) {
            SetEvent(m_sink->m_blocked);
            WaitForSingleObject(m_sink->m_unblock, INFINITE);
            hr = CheckStreaming();
        }
        hr = hr == S_OK ? m_sink->Record(sample) : hr;
        --m_sink->m_inReceive;
        return hr;
    }
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override
    {
        CAutoLock lock(m_pLock);
        // Offers the type-attaching allocator when a test has set one, otherwise the base class's
        // choice. The caller gets its own reference.
        if (!m_sink->m_attaching || !allocator)
            return CBaseInputPin::GetAllocator(allocator);
        *allocator = m_sink->m_attaching;
        (*allocator)->AddRef();
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override
    {
        m_sink->OnEndOfStream();
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override
    {
        ++m_sink->m_beginFlushes;
        // The base class marks the pin as flushing before the event is set. The other way round, a
        // freed Receive could pass CheckStreaming and record a sample that should be dropped.
        const HRESULT hr = CBaseInputPin::BeginFlush();
        SetEvent(m_sink->m_unblock); // a blocked Receive returns S_FALSE
        return hr;
    }
    STDMETHODIMP EndFlush() override
    {
        ++m_sink->m_endFlushes;
        return CBaseInputPin::EndFlush();
    }

    IMemAllocator* Allocator() const { return m_pAllocator; }

private:
    RecordingSink* m_sink;
};

RecordingSink::RecordingSink()
    : CBaseFilter(L"recording sink", nullptr, &m_lock, kClsidRecordingSink),
      m_seeking(GetOwner(), [this](std::vector<IPin*>* pins) {
          IPin* upstream = nullptr;
          if (SUCCEEDED(m_pin->ConnectedTo(&upstream)) && upstream)
              pins->push_back(upstream);
      })
{
    HRESULT hr = S_OK;
    m_pin = new RecordingSinkPin(this, &hr);
    m_eosEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Starts set, so nothing waits until BlockReceive(true) resets it.
    m_unblock = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    m_blocked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

RecordingSink::~RecordingSink()
{
    // Samples kept by m_hold go back before the pin lets go of its allocator.
    for (IMediaSample* s : m_held)
        s->Release();
    delete m_pin;
    if (m_attaching)
        m_attaching->Release();
    CloseHandle(m_eosEvent);
    CloseHandle(m_unblock);
    CloseHandle(m_blocked);
}

void RecordingSink::BlockReceive(bool block)
{
    m_block = block;
    if (block) {
        // Clears a signal from an earlier block, so WaitBlocked reports a Receive held by this
        // one.
        ResetEvent(m_blocked);
        ResetEvent(m_unblock);
    } else {
        SetEvent(m_unblock);
    }
}

bool RecordingSink::WaitBlocked(DWORD ms) { return WaitForSingleObject(m_blocked, ms) == WAIT_OBJECT_0; }

// The pin hands the allocator out when a connection asks for one, so this has to come before
// connecting. For a connection already made, AttachTypeAgain re-arms the allocator in use.
void RecordingSink::AttachTypeToNextBuffer(const CMediaType& type, long minBuffer)
{
    if (m_attaching)
        m_attaching->Release();
    m_attaching = new TypeAttachingAllocator(type, minBuffer);
}

void RecordingSink::AttachTypeAgain(const CMediaType& type)
{
    // Does nothing unless AttachTypeToNextBuffer has been called; that call stores the class this
    // cast relies on.
    if (m_attaching)
        static_cast<TypeAttachingAllocator*>(m_attaching)->Rearm(type);
}

STDMETHODIMP RecordingSink::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // The graph asks for this interface to learn which filters are renderers, whose EC_COMPLETE it
    // must collect.
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    if (SUCCEEDED(m_seeking.QueryInterfaceOf(riid, ppv)))
        return S_OK;
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP RecordingSink::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(&m_lock);
    HRESULT hr = CBaseFilter::Run(tStart);
    // The stream ended while the sink was paused. A renderer reports completion only when running,
    // so the event held back by OnEndOfStream is sent now, once.
    if (SUCCEEDED(hr) && m_completePending) {
        m_completePending = false;
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
    return hr;
}

STDMETHODIMP RecordingSink::Stop()
{
    // A blocked Receive is freed before the lock is taken and the filter stops; otherwise the
    // upstream thread would stay in it and the source could not join that thread.
    m_block = false;
    SetEvent(m_unblock);
    CAutoLock lock(&m_lock);
    m_completePending = false;
    // Readies the event for the next run, so WaitEndOfStream has to be called before Stop.
    ResetEvent(m_eosEvent);
    return CBaseFilter::Stop();
}

CBasePin* RecordingSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }
IPin* RecordingSink::Pin() { return m_pin; }

void RecordingSink::Accept(const GUID& subtype, LONG width, LONG height)
{
    m_hasAccept = true;
    m_acceptSubtype = subtype;
    m_acceptWidth = width;
    m_acceptHeight = height;
}

HRESULT RecordingSink::Record(IMediaSample* sample)
{
    RecordedSample r;
    BYTE* data = nullptr;
    if (SUCCEEDED(sample->GetPointer(&data)))
        r.buffer = data;
    if (data)
        r.bytes.assign(data, data + std::min(std::size_t(std::max(0L, sample->GetActualDataLength())), m_recordBytes));
    // A negative length counts as 0, and at most m_recordBytes bytes are copied, which keeps long
    // runs with big pictures cheap.
    r.timeResult = sample->GetTime(&r.start, &r.stop);
    r.syncPoint = sample->IsSyncPoint() == S_OK;
    r.arrivalMs = GetTickCount64();
    // Shows on which side of a flush the sample arrived: 0 before the first EndFlush, 1 after it.
    r.endFlushesBefore = m_endFlushes;
    CAutoLock lock(&m_recordLock);
    m_samples.push_back(std::move(r));
    if (m_hold) {
        // The extra reference keeps the buffer out of the allocator, so upstream can run short.
        // ClearRecord doesn't release it; the destructor does.
        sample->AddRef();
        m_held.push_back(sample);
    }
    return S_OK;
}

void RecordingSink::OnEndOfStream()
{
    ++m_endOfStreams;
    SetEvent(m_eosEvent);
    // Run checks m_completePending under the same lock, so the event is sent either here or there:
    // it can't be lost or sent twice in between.
    CAutoLock lock(&m_lock);
    if (m_State == State_Running)
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    else
        m_completePending = true;
}

std::vector<RecordedSample> RecordingSink::Samples()
{
    CAutoLock lock(&m_recordLock);
    return m_samples;
}

size_t RecordingSink::SampleCount()
{
    CAutoLock lock(&m_recordLock);
    return m_samples.size();
}

bool RecordingSink::WaitSamples(size_t count, DWORD ms)
{
    const DWORD start = GetTickCount();
    while (SampleCount() < count) {
        if (GetTickCount() - start > ms)
            return false;
        Sleep(1);
    }
    return true;
}

bool RecordingSink::WaitEndOfStream(DWORD ms) { return WaitForSingleObject(m_eosEvent, ms) == WAIT_OBJECT_0; }

void RecordingSink::ClearRecord()
{
    // Clears the recorded samples alone; the flush, overlap and end-of-stream counters go on.
    CAutoLock lock(&m_recordLock);
    m_samples.clear();
}

bool RecordingSink::AllBuffersFree() { return AllocatorBuffersFree(m_pin->Allocator()); }

// ---- two pins, one thread ------------------------------------------------------------------

class TwinSourcePin : public OneTypeOutputPin {
public:
    TwinSourcePin(TwinSource* source, const wchar_t* name, HRESULT* phr)
        : OneTypeOutputPin(source, &source->m_lock, phr, name, source->m_mt), m_source(source) {}
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override
    {
        // Raises each value to a minimum and keeps larger requests: at least 2 buffers, a whole
        // picture each, and an alignment of 1.
        props->cBuffers = std::max(props->cBuffers, 2L);
        props->cbBuffer = std::max(props->cbBuffer, long(m_source->m_mt.GetSampleSize()));
        props->cbAlign = std::max(props->cbAlign, 1L);
        ALLOCATOR_PROPERTIES actual = {};
        return allocator->SetProperties(props, &actual);
    }
    HRESULT Active() override
    {
        HRESULT hr = CBaseOutputPin::Active();
        // The base filter activates its pins in index order, so by pin 1 both allocators are
        // committed and one thread can serve both. Nothing streams unless pin 1 is connected.
        if (SUCCEEDED(hr) && this == m_source->m_pins[1] && !m_source->m_thread) {
            m_source->m_stopping = false;
            ResetEvent(m_source->m_done);
            m_source->m_thread = CreateThread(nullptr, 0, TwinSource::ThreadProc, m_source, 0, nullptr);
        }
        return hr;
    }
    HRESULT Inactive() override
    {
        // Set before the decommit, so a thread whose GetBuffer fails also sees that it should
        // stop. The join waits for pin 1, when both allocators are decommitted and neither can
        // hold the thread.
        m_source->m_stopping = true;
        HRESULT hr = CBaseOutputPin::Inactive();
        if (this == m_source->m_pins[1] && m_source->m_thread) {
            WaitForSingleObject(m_source->m_thread, INFINITE);
            CloseHandle(m_source->m_thread);
            m_source->m_thread = nullptr;
        }
        return hr;
    }

private:
    TwinSource* m_source;
};

TwinSource::TwinSource(const CMediaType& mt, std::vector<ScriptFrame> frames, int first)
    : CBaseFilter(L"twin source", nullptr, &m_lock, kClsidScriptedSource), m_mt(mt), m_frames(std::move(frames)),
      m_first(first)
{
    HRESULT hr = S_OK;
    m_pins[0] = new TwinSourcePin(this, L"Out0", &hr);
    m_pins[1] = new TwinSourcePin(this, L"Out1", &hr);
    m_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TwinSource::~TwinSource()
{
    delete m_pins[0];
    delete m_pins[1];
    CloseHandle(m_done);
}

CBasePin* TwinSource::GetPin(int n) { return n == 0 || n == 1 ? m_pins[n] : nullptr; }
IPin* TwinSource::Pin(int n) { return m_pins[n]; }

DWORD WINAPI TwinSource::ThreadProc(void* self)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static_cast<TwinSource*>(self)->Stream();
    CoUninitialize();
    return 0;
}

void TwinSource::Stream()
{
    for (TwinSourcePin* pin : m_pins)
        pin->DeliverNewSegment(0, MAXLONGLONG, 1.0);
    for (const ScriptFrame& frame : m_frames) {
        if (frame.flushBefore) {
            // Both pins are in the flush before either leaves it, unlike two separate flushes one
            // after the other.
            for (TwinSourcePin* pin : m_pins)
                pin->DeliverBeginFlush();
            for (TwinSourcePin* pin : m_pins)
                pin->DeliverEndFlush();
        }
        // m_first chooses the order: 1 gives pin 1, then pin 0. With a single thread, a Deliver
        // that blocks on the first pin keeps the frame from the second.
        for (int i : {m_first, 1 - m_first}) {
            IMediaSample* sample = nullptr;
            // Leaves the inner loop alone. After a stop the remaining frames fall through here
            // without delivering anything.
            if (m_stopping || FAILED(m_pins[i]->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)))
                break;
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            const long n = std::min(long(frame.bytes.size()), sample->GetSize());
            std::memcpy(data, frame.bytes.data(), size_t(n));
            sample->SetActualDataLength(n);
            REFERENCE_TIME start = frame.start, stop = frame.stop;
            sample->SetTime(&start, &stop);
            m_pins[i]->Deliver(sample);
            sample->Release();
        }
    }
    if (!m_stopping) {
        for (TwinSourcePin* pin : m_pins)
            pin->DeliverEndOfStream();
    }
    SetEvent(m_done);
}

// ---- helpers -------------------------------------------------------------------------------

namespace {
struct Call {
    void (*f)(void*);
    void* context;
};
DWORD WINAPI CallThread(void* arg)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    auto* call = static_cast<Call*>(arg);
    call->f(call->context);
    CoUninitialize();
    return 0;
}
} // namespace

void MustReturnWithin(DWORD ms, const char* what, void (*f)(void*), void* context)
{
    // Lives on this stack and is used by the other thread. That holds because the function returns
    // only after the thread has ended; on a timeout the process ends instead.
    Call call{f, context};
    HANDLE thread = CreateThread(nullptr, 0, CallThread, &call, 0, nullptr);
    if (WaitForSingleObject(thread, ms) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "FATAL: %s did not return within %lu ms\n", what, static_cast<unsigned long>(ms));
        std::fflush(stderr);
        // Ending the process with code 3 makes a deadlock show as a failed test and not as a run
        // that never finishes.
        TerminateProcess(GetCurrentProcess(), 3);
    }
    CloseHandle(thread);
}

// ---- helpers (allocators, types, graphs) ----------------------------------------------------

bool AllocatorBuffersFree(IMemAllocator* allocator)
{
    // Takes every buffer without waiting and compares the number with the allocator's count: with
    // 4 buffers and one still held elsewhere, 3 are obtained and the answer is false. A null
    // allocator also gives false. It leaves the allocator decommitted, so call it when nothing is
    // streaming.
    ALLOCATOR_PROPERTIES props = {};
    if (!allocator || FAILED(allocator->GetProperties(&props)) || FAILED(allocator->Commit()))
        return false;
    std::vector<IMediaSample*> samples;
    for (long i = 0; i < props.cBuffers; ++i) {
        IMediaSample* sample = nullptr;
        if (FAILED(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT)) || !sample)
            break;
        samples.push_back(sample);
    }
    const bool all = long(samples.size()) == props.cBuffers;
    for (IMediaSample* sample : samples)
        sample->Release();
    allocator->Decommit();
    return all;
}

CMediaType VideoType(const GUID& subtype, LONG width, LONG height, WORD bitCount, REFERENCE_TIME avgTimePerFrame)
{
    VIDEOINFOHEADER vih = {};
    vih.AvgTimePerFrame = avgTimePerFrame;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = bitCount;
    const bool rgb = IsEqualGUID(subtype, MEDIASUBTYPE_RGB24) || IsEqualGUID(subtype, MEDIASUBTYPE_RGB32) ||
                     IsEqualGUID(subtype, MEDIASUBTYPE_ARGB32);
    // For a FOURCC subtype the first field of the GUID is the code itself, which is what
    // biCompression expects.
    vih.bmiHeader.biCompression = rgb ? BI_RGB : subtype.Data1;
    std::uint32_t size = 0;
    DibImageSize(vih.bmiHeader, &size);
    if (bitCount == 12) {
        // 4:2:0: never less than its planes, whose chroma covers odd sizes.
        const std::uint32_t w = std::uint32_t(width), h = std::uint32_t(height < 0 ? -height : height);
        // For 5 x 3 this is 15 + 2 * 3 * 2 = 27 bytes, where 12 bits a pixel would give 22.5. The
        // height is made positive first, as a negative one only marks a top-down picture.
        size = std::max(size, w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2));
    }
    vih.bmiHeader.biSizeImage = size;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih));
    mt.SetSampleSize(size);
    return mt;
}

TestGraph::TestGraph(bool withClock)
{
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    if (!graph)
        return;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    IReferenceClock* clock = nullptr;
    if (withClock)
        CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, reinterpret_cast<void**>(&clock));
    IMediaFilter* mf = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf)))) {
        // Called with null too: without an explicit choice the graph would pick a clock itself.
        // With none, renderers have no time to wait for and the run goes as fast as data flows.
        mf->SetSyncSource(clock);
        mf->Release();
    }
    if (clock)
        clock->Release();
}

TestGraph::~TestGraph()
{
    // Stopped before the last references go, so no streaming thread runs while the filters are
    // being released.
    if (control)
        Stop();
    if (events)
        events->Release();
    if (control)
        control->Release();
    if (graph)
        graph->Release();
}

HRESULT TestGraph::Add(IBaseFilter* filter, const wchar_t* name) { return graph->AddFilter(filter, name); }

// Connects the two pins directly: the graph may not put a converter between them, so a type
// mismatch shows as an error.
HRESULT TestGraph::Connect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) { return graph->ConnectDirect(out, in, mt); }

HRESULT TestGraph::Run()
{
    // Removes events of earlier runs, on which WaitForCompletion relies: it takes the first
    // EC_COMPLETE it finds.
    DrainEvents();
    return control->Run();
}

void TestGraph::DrainEvents()
{
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // A timeout of 0 ends the loop at the first empty read. Each event's parameters have to be
    // freed, as some carry allocated strings or references.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK)
        events->FreeEventParams(code, p1, p2);
}
HRESULT TestGraph::Pause() { return control->Pause(); }

namespace {
struct StopCall {
    IMediaControl* control;
    HRESULT hr;
};
DWORD WINAPI StopThread(void* arg)
{
    auto* call = static_cast<StopCall*>(arg);
    call->hr = call->control->Stop();
    return 0;
}
} // namespace

HRESULT TestGraph::Stop()
{
    // Stop runs on a thread of its own so that a deadlock between it and a streaming thread can be
    // timed out. As above, `call` stays valid because a timeout ends the process.
    StopCall call{control, E_FAIL};
    HANDLE thread = CreateThread(nullptr, 0, StopThread, &call, 0, nullptr);
    if (WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "FATAL: graph Stop did not return within 10 s\n");
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    CloseHandle(thread);
    return call.hr;
}

HRESULT TestGraph::WaitForCompletion(DWORD ms)
{
    // The graph's own WaitForCompletion may answer at once with an earlier run's completion, so
    // wait for this run's EC_COMPLETE in the event queue (emptied by Run).
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= ms)
            return E_ABORT;
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Waits just for the time left: with 10000 ms allowed and 3000 gone, 7000. Events other
        // than EC_COMPLETE are freed and skipped without restarting the clock.
        if (events->GetEvent(&code, &p1, &p2, long(ms - elapsed)) != S_OK) {
            Sleep(1); // Wine may answer at once while the graph is still starting
            continue;
        }
        events->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE)
            return S_OK;
    }
}

} // namespace duotest
