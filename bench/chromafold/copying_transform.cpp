/*
 * Copies each picture from the input sample to the output sample, with the output type held equal
 * to the input's. Connecting settles that type first: CheckInputType takes any video type,
 * GetMediaType offers the connected one downstream and CheckTransform holds the output to it.
 * DecideBufferSize then sizes the output buffers from it, and Transform copies each sample.
 */
#include "bench/chromafold/copying_transform.h"

#include <algorithm>
#include <cstring>

namespace {
// {3f6b2d8e-71c4-4e55-a0b9-5c1d2e7f8a93}
constexpr CLSID kClsidCopyingTransform = {0x3f6b2d8e, 0x71c4, 0x4e55, {0xa0, 0xb9, 0x5c, 0x1d, 0x2e, 0x7f, 0x8a, 0x93}};
} // namespace

CopyingTransform* CopyingTransform::Create()
{
    auto* filter = new CopyingTransform();
    filter->AddRef();
    return filter;
}

CopyingTransform::CopyingTransform() : CTransformFilter(nullptr, nullptr, kClsidCopyingTransform) {}

HRESULT CopyingTransform::Transform(IMediaSample* pIn, IMediaSample* pOut)
{
    // The same calls on both samples as the converter's transform makes.
    const long inSize = pIn->GetSize();
    const long outSize = pOut->GetSize();
    const long inLength = pIn->GetActualDataLength();
    BYTE* in = nullptr;
    BYTE* out = nullptr;
    HRESULT hr = pIn->GetPointer(&in);
    if (FAILED(hr))
        return hr;
    hr = pOut->GetPointer(&out);
    if (FAILED(hr))
        return hr;
    // The smallest bound keeps the copy inside both buffers: 6220800 bytes of data and an output
    // buffer of 6000000 give a copy, and a reported length, of 6000000.
    const long length = std::min(std::min(inLength, inSize), outSize);
    std::memcpy(out, in, size_t(length));
    pOut->SetActualDataLength(length);
    pOut->SetSyncPoint(TRUE);
    return S_OK;
}

HRESULT CopyingTransform::CheckInputType(const CMediaType* mtIn)
{
    return IsEqualGUID(mtIn->majortype, MEDIATYPE_Video) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CopyingTransform::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut)
{
    return *mtIn == *mtOut ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CopyingTransform::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties)
{
    pProperties->cBuffers = std::max<long>(pProperties->cBuffers, 1);
    // Input and output share one type, so an output buffer must hold the input's sample size; a
    // larger size already asked for stands.
    pProperties->cbBuffer = std::max<long>(pProperties->cbBuffer, long(m_pInput->CurrentMediaType().GetSampleSize()));
    pProperties->cbAlign = std::max<long>(pProperties->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual = {};
    const HRESULT hr = pAlloc->SetProperties(pProperties, &actual);
    if (FAILED(hr))
        return hr;
    // SetProperties may succeed with other values than those asked for, so the size granted
    // decides.
    return actual.cbBuffer < pProperties->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CopyingTransform::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pMediaType = m_pInput->CurrentMediaType();
    return S_OK;
}
