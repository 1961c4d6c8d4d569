#include "tools/avi_source.h"

#include "tools/host_common.h"
#include "tools/work_queue.h"

#include <cstring>
#include <new>

namespace nzhost {
namespace {

// {3b0d6a1e-52c4-4f0a-9d7e-8c1f2a4b6d90}
const CLSID kAviSourceClsid = {0x3b0d6a1e, 0x52c4, 0x4f0a, {0x9d, 0x7e, 0x8c, 0x1f, 0x2a, 0x4b, 0x6d, 0x90}};

void BuildType(const nz::avi::AviReader& reader, const nz::avi::PictureFormat& f, CMediaType* mt)
{
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&f.subtype);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetSampleSize(ULONG(f.frameBytes));
    mt->SetTemporalCompression(FALSE);
    // With BI_BITFIELDS the colour masks follow the header directly, so the format block is
    // enlarged to hold them.
    const bool masks = f.compression == BI_BITFIELDS;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(
        mt->AllocFormatBuffer(ULONG(sizeof(VIDEOINFOHEADER) + (masks ? sizeof f.masks : 0))));
    if (!vih)
        return;
    vih->AvgTimePerFrame = reader.FrameDuration();
    // The test keeps the division from a zero divisor. A frame of 614400 bytes lasting 400000
    // units of 100 ns gives 614400 x 8 x 25 = 122880000 bits per second; larger results are capped
    // at what a DWORD holds.
    if (vih->AvgTimePerFrame > 0)
        vih->dwBitRate = DWORD(std::min<ULONGLONG>(ULONGLONG(f.frameBytes) * 8 * 10000000 / ULONGLONG(vih->AvgTimePerFrame),
                                                   0xFFFFFFFF));
    BITMAPINFOHEADER& h = vih->bmiHeader;
    h.biSize = sizeof h;
    h.biWidth = f.width;
    h.biHeight = f.topDown ? -f.height : f.height;
    h.biPlanes = 1;
    h.biBitCount = f.bitCount;
    h.biCompression = f.compression;
    h.biSizeImage = DWORD(f.frameBytes);
    if (masks)
        std::memcpy(vih + 1, f.masks, sizeof f.masks);
}

}  // namespace

class AviSourcePin : public CBaseOutputPin {
public:
    AviSourcePin(AviSource* filter, HRESULT* phr)
        : CBaseOutputPin(NAME("AviSourcePin"), filter, &filter->m_csFilter, phr, L"Output"), m_source(filter)
    {
        m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~AviSourcePin() override
    {
        // The reading thread ends first because it pushes into the delivery queue. The event is
        // closed last, since a delivery may still be waiting on it.
        StopThread();
        m_delivery.Stop();
        CloseHandle(m_hStop);
    }

    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        return *pmt == m_source->m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override
    {
        if (iPosition < 0)
            return E_INVALIDARG;
        if (iPosition > 0)
            return VFW_S_NO_MORE_ITEMS;
        return pMediaType->Set(m_source->m_type);
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override
    {
        const long size = long(m_source->m_format.frameBytes);
        request->cBuffers = std::max(request->cBuffers, 1L) + m_source->m_options.extraBuffers;
        request->cbBuffer = std::max(request->cbBuffer, size);
        request->cbAlign = std::max(request->cbAlign, 1L);
        const long wanted = request->cBuffers;
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = pAlloc->SetProperties(request, &actual);
        if (FAILED(hr))
            return hr;
        return actual.cbBuffer < size || actual.cBuffers < wanted ? E_FAIL : S_OK;
    }
    HRESULT Active() override
    {
        HRESULT hr = CBaseOutputPin::Active();
        if (FAILED(hr) || m_hThread)
            return hr;
        ResetEvent(m_hStop);
        m_stopping = false;
        m_refused = false;
        m_delivery.Start([this](const Outgoing& out) { DeliverOne(out); });
        m_hThread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
        return m_hThread ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    }
    HRESULT Inactive() override
    {
        m_stopping = true;
        SetEvent(m_hStop);
        if (DeliveryOrder* order = m_source->m_options.order)
            order->Cancel();
        // Decommitting releases the reading thread from a GetBuffer wait.
        const HRESULT hr = CBaseOutputPin::Inactive();
        StopThread();
        m_delivery.Stop();
        return hr;
    }

private:
    // A read frame on its way to the delivery thread, or the end of the stream.
    struct Outgoing {
        Com<IMediaSample> sample;
        std::size_t frame = 0;
        REFERENCE_TIME start = 0;  // of the sample, or the time the stream ends
        REFERENCE_TIME next = 0;   // of what follows it on this input (DeliveryOrder::kEnded: nothing)
        bool end = false;          // end of stream after the frames before it
    };

    static DWORD WINAPI ThreadProc(LPVOID param)
    {
        auto* pin = static_cast<AviSourcePin*>(param);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        pin->Stream();
        CoUninitialize();
        return 0;
    }
    void StopThread()
    {
        if (!m_hThread)
            return;
        m_stopping = true;
        SetEvent(m_hStop);
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    // This thread reads frames into samples as buffers come free; the delivery queue's thread
    // hands them downstream, so reading the next frame overlaps delivering this one.
    void Stream()
    {
        const nz::avi::AviReader& reader = *m_source->m_reader;
        const AviSource::Timeline& timeline = m_source->m_timeline;
        bool first = true;
        for (std::size_t k = timeline.NextPicture(0); k < timeline.pictures && !m_stopping && !m_refused;
             k = timeline.NextPicture(k + 1)) {
            REFERENCE_TIME start = reader.FrameTime(k), stop = timeline.Stop(k);
            Outgoing out;
            HRESULT hr = GetDeliveryBuffer(out.sample.Put(), nullptr, nullptr, 0);
            if (FAILED(hr) || !out.sample) {
                if (!m_stopping)
                    m_source->Fail(FAILED(hr) ? hr : E_POINTER, L"cannot get a buffer for frame " + std::to_wstring(k), true);
                return;
            }
            BYTE* data = nullptr;
            hr = out.sample->GetPointer(&data);
            const double began = Seconds();
            if (SUCCEEDED(hr))
                hr = reader.ReadFrame(k, data, std::size_t(std::max(0L, out.sample->GetSize())));
            m_source->m_readSeconds = m_source->m_readSeconds.load() + (Seconds() - began);
            if (FAILED(hr)) {
                if (!m_stopping)
                    m_source->Fail(hr, L"cannot read frame " + std::to_wstring(k), false);
                return;  // no end of stream: the run failed
            }
            out.sample->SetActualDataLength(long(reader.Frame(k).size));
            out.sample->SetTime(&start, &stop);
            out.sample->SetSyncPoint(TRUE);
            out.sample->SetDiscontinuity(first ? TRUE : FALSE);
            out.sample->SetPreroll(FALSE);
            out.frame = k;
            out.start = start;
            const std::size_t next = timeline.NextPicture(k + 1);
            out.next = next < timeline.pictures ? reader.FrameTime(next) : timeline.end;
            first = false;
            m_delivery.Push(std::move(out));
        }
        if (!m_stopping) {
            Outgoing end;
            end.start = timeline.end;
            end.next = DeliveryOrder::kEnded;
            end.end = true;
            m_delivery.Push(std::move(end));
        }
    }
    void DeliverOne(const Outgoing& out)
    {
        const AviSourceOptions& options = m_source->m_options;
        if (m_stopping || (options.order && !options.order->Wait(options.input, out.start)))
            return;
        if (out.end) {
            DeliverEndOfStream();
        } else if (!m_refused) {
            if (options.delivering)
                options.delivering(out.sample.Get(), out.frame);
            const HRESULT hr = Deliver(out.sample.Get());
            ++m_source->m_delivered;
            if (hr != S_OK) {
                if (FAILED(hr) && !m_stopping)
                    m_source->Fail(hr, L"frame " + std::to_wstring(out.frame) + L" was refused downstream", true);
                m_refused = true;  // S_FALSE: downstream wants no more
            }
        }
        if (options.order)
            options.order->Done(options.input, out.next);
    }

    AviSource* m_source;
    HANDLE m_hThread = nullptr;
    HANDLE m_hStop = nullptr;  // manual reset
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_refused{false};  // downstream refused a frame: no more
    WorkQueue<Outgoing> m_delivery;
};

AviSource* AviSource::Create(const nz::avi::AviReader* reader, const nz::avi::PictureFormat& format,
                             AviSourceOptions options)
{
    auto* source = new (std::nothrow) AviSource(reader, format, std::move(options));
    if (!source)
        return nullptr;
    // The count starts at zero, so the reference is taken before the checks; Release then destroys
    // a source that lacks its pin.
    source->AddRef();
    if (!source->m_pin || !source->m_type.IsValid()) {
        source->Release();
        return nullptr;
    }
    return source;
}

AviSource::AviSource(const nz::avi::AviReader* reader, const nz::avi::PictureFormat& format, AviSourceOptions options)
    : CBaseFilter(NAME("AviSource"), nullptr, &m_csFilter, kAviSourceClsid),
      m_reader(reader),
      m_format(format),
      m_options(std::move(options)),
      m_pin(nullptr)
{
    m_timeline.reader = reader;
    m_timeline.pictures = reader->FrameCount();
    m_timeline.end = reader->FrameTime(reader->FrameCount());
    if (m_options.stopTime >= 0) {
        while (m_timeline.pictures > 0 && reader->FrameTime(m_timeline.pictures - 1) >= m_options.stopTime)
            --m_timeline.pictures;
        m_timeline.end = std::min(m_timeline.end, m_options.stopTime);
    }
    if (m_options.order) {
        const std::size_t first = m_timeline.NextPicture(0);
        m_options.order->Expect(m_options.input, first < m_timeline.pictures ? reader->FrameTime(first) : m_timeline.end);
    }
    BuildType(*reader, format, &m_type);
    HRESULT hr = S_OK;
    m_pin = new (std::nothrow) AviSourcePin(this, &hr);
}

// Deleting the pin ends both threads while the options, the format and the counters they use still
// exist. The reader has to stay open until then.
AviSource::~AviSource() { delete m_pin; }

CBasePin* AviSource::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

IPin* AviSource::OutputPin() { return m_pin; }

std::size_t AviSource::Timeline::NextPicture(std::size_t k) const
{
    while (k < pictures && reader->Frame(k).size == 0)
        ++k;
    return k;
}

REFERENCE_TIME AviSource::Timeline::Stop(std::size_t k) const
{
    const std::size_t next = NextPicture(k + 1);
    return std::max(reader->FrameTime(k + 1), next < pictures ? reader->FrameTime(next) : end);
}

void AviSource::Fail(HRESULT hr, const std::wstring& what, bool consequence)
{
    if (m_options.failures)
        m_options.failures->Report(hr, m_options.name.empty() ? what : m_options.name + L": " + what, consequence);
    NotifyEvent(EC_ERRORABORT, hr, 0);
}

}  // namespace nzhost
