/*
 * Turns the transform filter's pin and sample callbacks into one call on plain buffers.
 * CheckInputType screens a proposed type, SetMediaType then stores the picture geometry for the
 * pin, and BreakConnect zeroes it for that pin alone. For each sample, Transform collects pointers
 * and sizes, calls ProcessData and marks the output only when that succeeds.
 */
#include "converter/custom_base_filter.h"

#include <cstdint>
#include <cstdlib>

#include "framework/settings_interface.h"
#include "framework/status_interface.h"

// m_InputTypes stays empty here, because a virtual call from this constructor could not reach the
// derived InitInputTypes.
CCustomBaseFilter::CCustomBaseFilter(REFCLSID clsid) : CTransformFilter(nullptr, nullptr, clsid) {}

CCustomBaseFilter::~CCustomBaseFilter() = default;

STDMETHODIMP CCustomBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // The cast selects the base subobject that belongs to the interface, whose address can differ
    // from that of the filter.
    if (IsEqualIID(riid, IID_ISettingsInterface))
        return GetInterface(static_cast<ISettingsInterface*>(this), ppv);
    if (IsEqualIID(riid, IID_IStatusInterface))
        return GetInterface(static_cast<IStatusInterface*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CCustomBaseFilter::CheckInputType(const CMediaType* mtIn)
{
    if (!mtIn)
        return E_POINTER;
    if (!MatchMediaTypeList(m_InputTypes.data(), m_InputTypes.size(), *mtIn))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const bool videoFormat = IsEqualGUID(mtIn->formattype, FORMAT_VideoInfo) ||
                             IsEqualGUID(mtIn->formattype, FORMAT_VideoInfo2);
    if (videoFormat && !GetBitmapInfoHeader(*mtIn))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CCustomBaseFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt)
{
    const BITMAPINFOHEADER* bih = pmt ? GetBitmapInfoHeader(*pmt) : nullptr;
    // Without a bitmap header the geometry recorded earlier stays as it was.
    if (!bih)
        return S_OK;
    if (direction == PINDIR_INPUT) {
        m_InWidth = bih->biWidth;
        m_InHeight = bih->biHeight;
    } else {
        // 32-bit product, as the pixel count is kept; connection checks keep it in range.
        const std::int64_t pixels = std::llabs(std::int64_t(bih->biWidth) * bih->biHeight);
        // A top-down height only makes the product negative: 640 x -480 is kept as 307200.
        m_OutPixels = LONG(std::uint32_t(pixels));
    }
    return S_OK;
}

HRESULT CCustomBaseFilter::BreakConnect(PIN_DIRECTION direction)
{
    if (direction == PINDIR_INPUT) {
        m_InWidth = 0;
        m_InHeight = 0;
    } else {
        m_OutPixels = 0;
    }
    return S_OK;
}

HRESULT CCustomBaseFilter::Transform(IMediaSample* pIn, IMediaSample* pOut)
{
    if (!pIn || !pOut)
        return E_POINTER;
    const long inSize = pIn->GetSize();
    const long outSize = pOut->GetSize();
    const long inLength = pIn->GetActualDataLength();
    long outLength = 0;

    BYTE* in = nullptr;
    HRESULT hr = pIn->GetPointer(&in);
    if (FAILED(hr))
        return hr;
    BYTE* out = nullptr;
    hr = pOut->GetPointer(&out);
    if (FAILED(hr))
        return hr;

    hr = ProcessData(in, inSize, inLength, out, outSize, &outLength);
    // S_FALSE passes this test too, so a dropped sample is also marked.
    if (SUCCEEDED(hr)) {
        pOut->SetActualDataLength(outLength);
        pOut->SetSyncPoint(TRUE);
    }
    return hr;
}
