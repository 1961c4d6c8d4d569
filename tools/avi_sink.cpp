#include "tools/avi_sink.h"

#include <dvdmedia.h>

#include <new>

namespace nzhost {
namespace {

// {7c2e9f40-1d3b-4a6e-b5c8-0e9d4f3a2b17}
const CLSID kAviSinkClsid = {0x7c2e9f40, 0x1d3b, 0x4a6e, {0xb5, 0xc8, 0x0e, 0x9d, 0x4f, 0x3a, 0x2b, 0x17}};

const BITMAPINFOHEADER* Header(const AM_MEDIA_TYPE& mt)
{
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat)
        return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2) && mt.pbFormat)
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
    return nullptr;
}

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
        if (m_sink->m_writer->Started() && !SameFormat(format, m_sink->m_format))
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
    HRESULT Active() override
    {
        ResetEvent(m_sink->m_ended);
        nz::avi::AviWriter* writer = m_sink->m_writer;
        if (writer->Started())
            return S_OK;
        const HRESULT hr = writer->Start(m_sink->m_format, m_sink->m_scale, m_sink->m_rate);
        return FAILED(hr) ? m_sink->Fail(hr, L"cannot write the file header") : S_OK;
    }
    STDMETHODIMP Receive(IMediaSample* sample) override
    {
        CAutoLock lock(&m_sink->m_csReceive);
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK)
            return hr;
        const long frame = m_sink->m_written.load();
        BYTE* data = nullptr;
        if (FAILED(hr = sample->GetPointer(&data)) || !data)
            return Refuse(FAILED(hr) ? hr : E_POINTER, L"picture " + std::to_wstring(frame) + L" has no data");
        const long length = std::min(sample->GetActualDataLength(), sample->GetSize());
        const std::size_t bytes = m_sink->m_format.frameBytes;
        if (length < 0 || std::size_t(length) < bytes)
            return Refuse(VFW_E_BUFFER_UNDERFLOW, L"picture " + std::to_wstring(frame) + L" holds " +
                                                      std::to_wstring(length) + L" bytes of " + std::to_wstring(bytes));
        if (FAILED(hr = m_sink->m_writer->WriteFrame(data, DWORD(bytes))))
            return Refuse(hr, L"cannot write frame " + std::to_wstring(frame));
        ++m_sink->m_written;
        if (m_sink->m_handler && FAILED(hr = m_sink->m_handler(sample, data)))
            return Refuse(hr, L"cannot take frame " + std::to_wstring(frame));
        return S_OK;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
    STDMETHODIMP EndOfStream() override
    {
        CAutoLock lock(&m_sink->m_csReceive);
        const HRESULT hr = CheckStreaming();
        if (hr != S_OK)
            return hr;
        SetEvent(m_sink->m_ended);
        m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
        return S_OK;
    }

private:
    HRESULT Refuse(HRESULT hr, std::wstring what)
    {
        m_bRunTimeError = true;  // later samples are refused by the receive checks
        return m_sink->Fail(hr, std::move(what));
    }

    AviSink* m_sink;
};

AviSink* AviSink::Create(nz::avi::AviWriter* writer, DWORD scale, DWORD rate, PictureHandler handler)
{
    auto* sink = new (std::nothrow) AviSink(writer, scale, rate, std::move(handler));
    if (!sink)
        return nullptr;
    sink->AddRef();
    if (!sink->m_pin || !sink->m_ended) {
        sink->Release();
        return nullptr;
    }
    return sink;
}

AviSink::AviSink(nz::avi::AviWriter* writer, DWORD scale, DWORD rate, PictureHandler handler)
    : CBaseFilter(NAME("AviSink"), nullptr, &m_csFilter, kAviSinkClsid),
      m_writer(writer),
      m_scale(scale),
      m_rate(rate),
      m_handler(std::move(handler)),
      m_pin(nullptr),
      m_ended(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    HRESULT hr = S_OK;
    m_pin = new (std::nothrow) AviSinkPin(this, &hr);
}

AviSink::~AviSink()
{
    delete m_pin;
    if (m_ended)
        CloseHandle(m_ended);
}

CBasePin* AviSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

IPin* AviSink::InputPin() { return m_pin; }

HRESULT AviSink::Fail(HRESULT hr, std::wstring what)
{
    {
        CAutoLock lock(&m_csError);
        if (SUCCEEDED(m_error)) {
            m_error = hr;
            m_errorWhat = std::move(what);
        }
    }
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
}

HRESULT AviSink::Error(std::wstring* what) const
{
    CAutoLock lock(&m_csError);
    if (what)
        *what = m_errorWhat;
    return m_error;
}

}  // namespace nzhost
