/*
 * Copies each sample's bytes unchanged into a downstream buffer, with drops, a failure and a start
 * result that the configuration can script. The output type is held equal to the input type, so
 * negotiation leans on the connected input pin: its current type is the one proposal, and its
 * allocator or type gives the buffer size. Transform numbers its calls with the same public
 * counter that tests read, and that number picks the samples to drop or fail.
 */
#include "tests/support/pass_through_transform.h"

#include <cstring>
#include <new>

namespace nz::test {

TestPassThrough* TestPassThrough::Create(const PassThroughConfig& config)
{
    auto* filter = new (std::nothrow) TestPassThrough(config);
    if (filter)
        filter->AddRef();
    return filter;
}

TestPassThrough::TestPassThrough(const PassThroughConfig& config)
    : CTransformFilter(NAME("TestPassThrough"), nullptr, kClsidTestPassThrough), m_config(config)
{
}

HRESULT TestPassThrough::CheckInputType(const CMediaType* mtIn)
{
    if (!IsEqualGUID(m_config.acceptMajor, GUID_NULL) && !IsEqualGUID(m_config.acceptMajor, mtIn->majortype))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT TestPassThrough::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut)
{
    return *mtIn == *mtOut ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestPassThrough::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop)
{
    // As large as the upstream buffers.
    long size = 0;
    ALLOCATOR_PROPERTIES upstream{};
    if (m_pInput->PeekAllocator() && SUCCEEDED(m_pInput->PeekAllocator()->GetProperties(&upstream)))
        size = upstream.cbBuffer;
    // Fallback when upstream has no allocator yet or reports no size. If the type gives no sample
    // size either, negotiation fails below.
    if (size <= 0)
        size = long(m_pInput->CurrentMediaType().GetSampleSize());
    if (size <= 0)
        return E_FAIL;
    if (pprop->cBuffers < m_config.bufferCount)
        pprop->cBuffers = m_config.bufferCount;
    if (pprop->cbBuffer < size)
        pprop->cbBuffer = size;
    if (pprop->cbAlign < 1)
        pprop->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAllocator->SetProperties(pprop, &actual);
    if (FAILED(hr))
        return hr;
    // SetProperties can succeed and still grant less than was asked. With smaller buffers,
    // Transform would fail on full-length samples.
    if (actual.cbBuffer < size || actual.cBuffers < m_config.bufferCount)
        return E_FAIL;
    return S_OK;
}

HRESULT TestPassThrough::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    return pMediaType->Set(m_pInput->CurrentMediaType());
}

HRESULT TestPassThrough::Transform(IMediaSample* pIn, IMediaSample* pOut)
{
    // The index runs on across stop and start, as nothing here resets the counter. With dropEvery
    // = 3, samples 0, 3 and 6 are dropped. failAt is tested first, so it wins when both match.
    const LONG index = InterlockedIncrement(&transformCalls) - 1;
    if (m_config.failAt >= 0 && index == m_config.failAt)
        return m_config.failHr;
    if (m_config.dropEvery > 0 && index % m_config.dropEvery == 0)
        return S_FALSE;
    BYTE* in = nullptr;
    BYTE* out = nullptr;
    HRESULT hr = pIn->GetPointer(&in);
    if (FAILED(hr))
        return hr;
    hr = pOut->GetPointer(&out);
    if (FAILED(hr))
        return hr;
    long length = pIn->GetActualDataLength();
    if (length > pOut->GetSize())
        return E_FAIL;
    std::memcpy(out, in, size_t(length));
    pOut->SetActualDataLength(length);
    return S_OK;
}

HRESULT TestPassThrough::StartStreaming()
{
    InterlockedIncrement(&startStreamingCalls);
    return m_config.startStreamingResult;
}

HRESULT TestPassThrough::StopStreaming()
{
    InterlockedIncrement(&stopStreamingCalls);
    return S_OK;
}

}  // namespace nz::test
