/*
 * Copies one input's picture into a fresh output buffer and delivers it downstream within the same
 * Receive call. While the graph is being connected, GetMediaType offers the type of a connected
 * input and DecideBufferSize takes the buffer size from the output's connection, so an input has
 * to be connected before the output can be offered a type. m_endOfStreams links streaming to the
 * state changes: EndOfStream counts in it, and Pause clears it when a new run starts.
 */
#include "bench/duoscope/copy_transform.h"

#include <algorithm>
#include <cstring>

namespace {
// {5b1c8e0f-93a4-4f0a-9d57-2f7f0c3a1e62}
constexpr CLSID kClsidCopyTransform = {0x5b1c8e0f, 0x93a4, 0x4f0a, {0x9d, 0x57, 0x2f, 0x7f, 0x0c, 0x3a, 0x1e, 0x62}};
} // namespace

CopyTransform* CopyTransform::Create(int mode)
{
    CopyTransform* filter = new CopyTransform(mode);
    filter->AddRef();
    return filter;
}

CopyTransform::CopyTransform(int mode) : CMultiIOBaseFilter(kClsidCopyTransform), m_mode(mode) { InitializePins(); }

void CopyTransform::InitInputMediaTypes() { m_inputTypes.push_back(new MediaTypeEntry{&MEDIATYPE_Video, nullptr, nullptr}); }

void CopyTransform::InitOutputMediaTypes() { m_outputTypes.push_back(new MediaTypeEntry{&MEDIATYPE_Video, nullptr, nullptr}); }

HRESULT CopyTransform::Receive(IMediaSample* sample, int inputIndex)
{
    if ((m_mode == 0 || m_mode == 1) && inputIndex != m_mode)
        return S_OK; // the other input's sample goes back to its allocator
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &out, inputIndex, 0);
    if (FAILED(hr)) {
        // A failed call may still have set out, and that reference has to be given back.
        if (out)
            out->Release();
        return hr;
    }
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    sample->GetPointer(&src);
    out->GetPointer(&dst);
    // The copy must fit both buffers: 3000 valid bytes in a 4096 byte sample and an output buffer
    // of 2048 copy 2048.
    const long length = std::min(std::min(sample->GetActualDataLength(), sample->GetSize()), out->GetSize());
    std::memcpy(dst, src, size_t(length));
    out->SetActualDataLength(length);
    out->SetSyncPoint(TRUE);
    IMemInputPin* downstream = nullptr;
    // Stays the result when there is no peer or it has no IMemInputPin.
    hr = VFW_E_NOT_CONNECTED;
    if (IPin* peer = GetOutputPin(0)->GetConnected()) {
        if (SUCCEEDED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&downstream)))) {
            hr = downstream->Receive(out);
            downstream->Release();
        }
    }
    out->Release();
    return hr;
}

HRESULT CopyTransform::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, int outputIndex)
{
    AM_MEDIA_TYPE connected = {};
    long size = 0;
    if (SUCCEEDED(GetOutputPin(outputIndex)->ConnectionMediaType(&connected))) {
        size = long(connected.lSampleSize);
        FreeMediaType(connected);
    }
    // The request is only ever raised: all zeros with a sample size of 8294400 become 1 buffer,
    // 8294400 bytes and alignment 1.
    request->cBuffers = std::max<long>(request->cBuffers, 1);
    request->cbBuffer = std::max<long>(request->cbBuffer, size);
    request->cbAlign = std::max<long>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CopyTransform::GetMediaType(int position, CMediaType* mt, int /*outputIndex*/)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    AM_MEDIA_TYPE connected = {};
    // Input 0 decides when connected, otherwise input 1; with neither connected the call fails and
    // its error is returned.
    HRESULT hr = GetInputPin(GetInputPin(0)->IsConnected() ? 0 : 1)->ConnectionMediaType(&connected);
    if (FAILED(hr))
        return hr;
    *mt = connected;
    FreeMediaType(connected);
    return S_OK;
}

HRESULT CopyTransform::GetInputAllocatorRequirements(int /*inputIndex*/, ALLOCATOR_PROPERTIES* props)
{
    *props = ALLOCATOR_PROPERTIES{8, 0, 1, 0}; // as many as the compare filter asks for
    return S_OK;
}

HRESULT CopyTransform::EndOfStream(int /*inputIndex*/)
{
    // Atomic because the inputs may end on different threads; exactly one call sees 2, whichever
    // input ends last.
    if (InterlockedIncrement(&m_endOfStreams) == 2)
        GetOutputPin(0)->DeliverEndOfStream();
    return S_OK;
}

STDMETHODIMP CopyTransform::Pause()
{
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped)
        m_endOfStreams = 0;
    return CMultiIOBaseFilter::Pause();
}

STDMETHODIMP CopyTransform::Stop()
{
    CAutoLock filterLock(&m_csFilter);
    if (m_State == State_Stopped)
        return S_OK;
    // The inputs go inactive before the receive lock is taken, as a streaming thread could be
    // blocked while holding it and Stop would then wait forever.
    for (int i = 0; i < GetInputPinCount(); ++i) {
        if (GetInputPin(i)->IsConnected())
            GetInputPin(i)->Inactive();
    }
    CAutoLock receiveLock(&m_csReceive);
    return CMultiIOBaseFilter::Stop();
}
