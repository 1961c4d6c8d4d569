/*
 * Implements a source filter that plays a fixed list of frames into a graph from a thread of its
 * own. The single output pin offers exactly one media type, sizes the buffers for the largest
 * frame, and starts the thread when it becomes active. The thread reads the list and the settings
 * held by the filter, so it must have ended before they are destroyed. Stopping sets a flag,
 * decommits the allocator and joins the thread, in that order.
 */
#include "frame_source.h"

#include <algorithm>
#include <cstring>

namespace cftest {

class FrameSource::Pin : public CBaseOutputPin {
public:
    explicit Pin(FrameSource* source, HRESULT* phr)
        : CBaseOutputPin(TEXT("frame source pin"), source, &source->m_Lock, phr, L"Out"), m_pSource(source)
    {
    }
    // Destroying a std::thread that is still joinable would terminate the process.
    ~Pin() override { StopThread(); }

    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        return pmt && *pmt == m_pSource->m_Type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override
    {
        if (iPosition < 0)
            return E_INVALIDARG;
        if (iPosition > 0)
            return VFW_S_NO_MORE_ITEMS;
        *pmt = m_pSource->m_Type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override
    {
        // Starting at 1 avoids asking for a zero-size buffer when there are no frames or only
        // empty ones.
        long size = 1;
        for (const SourceFrame& f : m_pSource->m_Frames)
            size = std::max(size, long(f.data.size()));
        request->cbBuffer = size;
        request->cBuffers = std::max(request->cBuffers, 2L);
        ALLOCATOR_PROPERTIES actual = {};
        HRESULT hr = pAlloc->SetProperties(request, &actual);
        return FAILED(hr) ? hr : (actual.cbBuffer < size ? E_FAIL : S_OK);
    }
    HRESULT Active() override
    {
        // Commits the allocator, which has to happen before the thread asks for its first buffer.
        HRESULT hr = CBaseOutputPin::Active();
        if (FAILED(hr))
            return hr;
        // Inactive leaves the flag set, so a restart has to clear it before the new thread looks
        // at it.
        m_Stop = false;
        m_Thread = std::thread([this] { Push(); });
        return S_OK;
    }
    HRESULT Inactive() override
    {
        m_Stop = true;
        // Decommitting releases a thread waiting for a buffer.
        HRESULT hr = CBaseOutputPin::Inactive();
        // Joining before the decommit could wait forever on a thread blocked in GetDeliveryBuffer.
        StopThread();
        return hr;
    }

private:
    // May run twice, from Inactive and then from the destructor; joinable makes the second call
    // harmless.
    void StopThread()
    {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
    }
    void Push()
    {
        const std::vector<SourceFrame>& frames = m_pSource->m_Frames;
        for (long k = 0; !m_Stop; ++k) {
            // An empty list ends here even when looping, which also keeps the modulo below from
            // dividing by zero.
            if (frames.empty() || (!m_pSource->m_Loop && size_t(k) >= frames.size()))
                break;
            const SourceFrame& f = frames[size_t(k) % frames.size()];
            IMediaSample* sample = nullptr;
            if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample)
                return;
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            std::memcpy(data, f.data.data(), std::min<size_t>(f.data.size(), size_t(sample->GetSize())));
            // A non-negative length is reported as it stands, so a frame can claim a size other
            // than that of its data.
            sample->SetActualDataLength(f.length < 0 ? long(f.data.size()) : f.length);
            // k keeps counting across loops, so times never jump back. With 3 frames, k = 7 sends
            // frame 1 with a start of 7 durations.
            REFERENCE_TIME start = k * m_pSource->m_Duration, stop = start + m_pSource->m_Duration;
            sample->SetTime(&start, &stop);
            LONGLONG mediaStart = k, mediaStop = k + 1;
            sample->SetMediaTime(&mediaStart, &mediaStop);
            sample->SetSyncPoint(f.sync ? TRUE : FALSE);
            sample->SetMediaType(f.changeType ? const_cast<CMediaType*>(&f.type) : nullptr);
            HRESULT hr = Deliver(sample);
            sample->Release();
            // S_FALSE from downstream ends the thread as well, without an end of stream, and the
            // sample isn't counted.
            if (hr != S_OK)
                return;
            ++m_pSource->m_Delivered;
        }
        // End of stream once the graph runs: Wine's renderer drops the EC_COMPLETE of an end of
        // stream that reaches it between releasing its paused Receive and taking the running
        // state, which a source that delivers while paused hits when its last frame is quick.
        // Stop holds the filter lock while it joins this thread, so the state is read without it.
        while (!m_Stop && static_cast<volatile FILTER_STATE&>(m_pSource->m_State) != State_Running)
            Sleep(1);
        if (!m_Stop)
            DeliverEndOfStream();
    }

    FrameSource* m_pSource;
    // Atomic because the stopping thread writes it while Push reads it.
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

FrameSource* FrameSource::Create(const CMediaType& type, std::vector<SourceFrame> frames, REFERENCE_TIME duration,
                                 bool loop)
{
    auto* source = new FrameSource(type, std::move(frames), duration, loop);
    // Raises the initial count of 0 to 1, the caller's reference.
    source->NonDelegatingAddRef();
    return source;
}

FrameSource::FrameSource(const CMediaType& type, std::vector<SourceFrame> frames, REFERENCE_TIME duration, bool loop)
    : CBaseFilter(TEXT("frame source"), nullptr, &m_Lock, GUID_NULL), m_pPin(nullptr), m_Type(type),
      m_Frames(std::move(frames)), m_Duration(duration), m_Loop(loop)
{
    HRESULT hr = S_OK;
    m_pPin = new Pin(this, &hr);
}

// ~Pin joins the thread while the frames it reads still exist, as members are destroyed after this
// body.
FrameSource::~FrameSource() { delete m_pPin; }

CBasePin* FrameSource::GetPin(int n) { return n == 0 ? m_pPin : nullptr; }

} // namespace cftest
