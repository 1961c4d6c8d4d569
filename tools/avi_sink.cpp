#include "tools/avi_sink.h"

#include "tools/host_common.h"

#include <dvdmedia.h>

#include <climits>
#include <cmath>
#include <new>

namespace nzhost {
namespace {

// {7c2e9f40-1d3b-4a6e-b5c8-0e9d4f3a2b17}
const CLSID kAviSinkClsid = {0x7c2e9f40, 0x1d3b, 0x4a6e, {0xb5, 0xc8, 0x0e, 0x9d, 0x4f, 0x3a, 0x2b, 0x17}};

// Finds the bitmap header inside either video format block, checking the block's size before the
// cast. Null for other format types or a missing or short block. The result points into mt and
// lives no longer than its format block.
const BITMAPINFOHEADER* Header(const AM_MEDIA_TYPE& mt)
{
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat)
        return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2) && mt.pbFormat)
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
    return nullptr;
}

// Row order counts too: pictures of the same size but opposite orientation would land upside down
// in a file whose header is already written.
bool SameFormat(const nz::avi::PictureFormat& a, const nz::avi::PictureFormat& b)
{
    return IsEqualGUID(a.subtype, b.subtype) && a.width == b.width && a.height == b.height && a.topDown == b.topDown &&
           a.frameBytes == b.frameBytes;
}

}  // namespace

class AviSinkPin : public CBaseInputPin {
public:
    AviSinkPin(AviSink* filter, HRESULT* phr)
        : CBaseInputPin(NAME("AviSinkPin"), filter, &filter->m_csFilter, phr, L"In"), m_sink(filter)
    {
    }

    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        const BITMAPINFOHEADER* h = Header(*pmt);
        nz::avi::PictureFormat format;
        if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Video) || !h || FAILED(nz::avi::FormatForSubtype(*pmt->Subtype(), *h, &format)))
            return VFW_E_TYPE_NOT_ACCEPTED;
        // Once the file has its header, only the same pictures.
        if (m_sink->m_writer && m_sink->m_writer->Started() && !SameFormat(format, m_sink->m_format))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT SetMediaType(const CMediaType* pmt) override
    {
        HRESULT hr = CBaseInputPin::SetMediaType(pmt);
        if (FAILED(hr))
            return hr;
        const BITMAPINFOHEADER* h = Header(*pmt);
        return h ? nz::avi::FormatForSubtype(*pmt->Subtype(), *h, &m_sink->m_format) : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override
    {
        if (!props)
            return E_POINTER;
        *props = ALLOCATOR_PROPERTIES{};
        props->cBuffers = m_sink->m_options.queue + 1;  // the queue and the one being filled
        props->cbBuffer = long(m_sink->m_format.frameBytes);
        props->cbAlign = 1;
        return S_OK;
    }
    HRESULT Active() override
    {
        ResetEvent(m_sink->m_ended);
        m_sink->m_streamError = S_OK;
        nz::avi::AviWriter* writer = m_sink->m_writer;
        if (writer && !writer->Started()) {
            const HRESULT hr = writer->Start(m_sink->m_format, m_sink->m_options.scale, m_sink->m_options.rate);
            if (FAILED(hr))
                return m_sink->Fail(hr, L"cannot write the file header");
        }
        m_sink->StartStages();
        return S_OK;
    }
    HRESULT Inactive() override
    {
        m_sink->StopStages();
        return CBaseInputPin::Inactive();
    }
    STDMETHODIMP Receive(IMediaSample* sample) override
    {
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK)
            return hr;
        if (FAILED(hr = m_sink->m_streamError))
            return hr;
        sample->AddRef();
        const ArrivalHandler& handler = m_sink->m_options.handler;
        m_sink->Queue(std::make_shared<AviSink::Picture>(sample, handler ? handler(sample) : PictureHandler()));
        return S_OK;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
    STDMETHODIMP EndOfStream() override
    {
        const HRESULT hr = CheckStreaming();
        if (hr != S_OK)
            return hr;
        m_sink->Queue(nullptr);
        return S_OK;
    }

private:
    AviSink* m_sink;
};

AviSink* AviSink::Create(nz::avi::AviWriter* writer, AviSinkOptions options)
{
    auto* sink = new (std::nothrow) AviSink(writer, std::move(options));
    if (!sink)
        return nullptr;
    sink->AddRef();
    if (!sink->m_pin || !sink->m_ended) {
        sink->Release();
        return nullptr;
    }
    return sink;
}

AviSink::AviSink(nz::avi::AviWriter* writer, AviSinkOptions options)
    : CBaseFilter(NAME("AviSink"), nullptr, &m_csFilter, kAviSinkClsid),
      m_writer(writer),
      m_options([&] {
          options.queue = std::max(options.queue, 1L);
          options.scale = options.scale ? options.scale : 1;
          options.rate = options.rate ? options.rate : 25;
          return std::move(options);
      }()),
      m_pin(nullptr),
      m_ended(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    HRESULT hr = S_OK;
    m_pin = new (std::nothrow) AviSinkPin(this, &hr);
}

AviSink::~AviSink()
{
    // The stages go first, since their threads use the filter's members and signal m_ended.
    StopStages();
    delete m_pin;
    if (m_ended)
        CloseHandle(m_ended);
}

CBasePin* AviSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

IPin* AviSink::InputPin() { return m_pin; }

AviSink::Picture::~Picture()
{
    done = nullptr;  // its references go before the sample's
    sample->Release();
}

void AviSink::StartStages()
{
    m_ends = 0;
    m_writing.Start([this](const Job& job) { Write(job); });
    if (m_options.handler)
        m_handling.Start([this](const Job& job) { Handle(job); });
}

// Pictures still queued are dropped: the graph stops before the stream ended.
void AviSink::StopStages()
{
    m_writing.Stop();
    m_handling.Stop();
}

void AviSink::Queue(Job job)
{
    if (m_options.handler)
        m_handling.Push(job);
    m_writing.Push(std::move(job));
}

void AviSink::StageEnded()
{
    if (++m_ends == (m_options.handler ? 2 : 1)) {
        SetEvent(m_ended);
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
}

bool AviSink::DropUntil(long frame)
{
    for (; m_nextFrame < frame; ++m_nextFrame) {
        const HRESULT hr = m_writer ? m_writer->WriteDroppedFrame() : S_OK;
        if (FAILED(hr)) {
            Fail(hr, L"cannot write dropped frame " + std::to_wstring(m_nextFrame));
            return false;
        }
        ++m_dropped;
    }
    return true;
}

void AviSink::Write(const Job& job)
{
    if (FAILED(m_streamError))
        return;
    if (!job) {
        if (DropUntil(m_options.frames))
            StageEnded();
        return;
    }
    const long picture = m_written.load();
    BYTE* data = nullptr;
    HRESULT hr = job->sample->GetPointer(&data);
    if (FAILED(hr) || !data) {
        Fail(FAILED(hr) ? hr : E_POINTER, L"picture " + std::to_wstring(picture) + L" has no data");
        return;
    }
    const long length = std::min(job->sample->GetActualDataLength(), job->sample->GetSize());
    const std::size_t bytes = m_format.frameBytes;
    if (length < 0 || std::size_t(length) < bytes) {
        Fail(VFW_E_BUFFER_UNDERFLOW, L"picture " + std::to_wstring(picture) + L" holds " + std::to_wstring(length) +
                                         L" bytes of " + std::to_wstring(bytes));
        return;
    }
    REFERENCE_TIME start = 0, stop = 0;
    bool replace = false;
    if (SUCCEEDED(job->sample->GetTime(&start, &stop))) {
        const double frame = double(start - m_options.origin) * m_options.rate / (double(m_options.scale) * 1e7);
        const LONGLONG slot = std::min(std::llround(frame), LONGLONG(LONG_MAX));
        if (frame > m_nextFrame && !DropUntil(long(slot)))
            return;
        // A later picture for a frame time already written (mixed modes make one for each input's
        // frame) takes that frame's place: the clip keeps the leading clip's timing. An older one
        // than that is not written.
        if (m_written.load() > 0 && slot < m_nextFrame) {
            if (slot < m_nextFrame - 1)
                return;
            replace = true;
        }
    }
    const double began = Seconds();
    if (replace) {
        hr = m_writer ? m_writer->ReplaceLastFrame(data, DWORD(bytes)) : S_OK;
        m_writeSeconds = m_writeSeconds.load() + (Seconds() - began);
        if (FAILED(hr))
            Fail(hr, L"cannot write frame " + std::to_wstring(m_nextFrame - 1));
        else
            ++m_replaced;
        return;
    }
    hr = m_writer ? m_writer->WriteFrame(data, DWORD(bytes)) : S_OK;
    m_writeSeconds = m_writeSeconds.load() + (Seconds() - began);
    if (FAILED(hr)) {
        Fail(hr, L"cannot write frame " + std::to_wstring(m_nextFrame));
        return;
    }
    ++m_nextFrame;
    ++m_written;
}

void AviSink::Handle(const Job& job)
{
    if (!job) {
        StageEnded();
        return;
    }
    BYTE* data = nullptr;
    const long length = std::min(job->sample->GetActualDataLength(), job->sample->GetSize());
    // A null data pointer or a short picture is passed over silently here, since Write checks the
    // same sample and reports it.
    if (FAILED(m_streamError) || !job->done || FAILED(job->sample->GetPointer(&data)) || !data || length < 0 ||
        std::size_t(length) < m_format.frameBytes)
        return;  // the writing stage reports a short picture
    const HRESULT hr = job->done(data);
    if (FAILED(hr))
        Fail(hr, L"cannot take the figures of a frame");
}

HRESULT AviSink::Fail(HRESULT hr, const std::wstring& what)
{
    if (m_options.failures)
        m_options.failures->Report(hr, m_options.name.empty() ? what : m_options.name + L": " + what);
    m_streamError = hr;
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
}

}  // namespace nzhost
