/*
 * Connects an output pin to a downstream input pin, settles which allocator the two share, and
 * passes samples and events along. CheckConnect stores the downstream IMemInputPin, which
 * CompleteConnect then needs to negotiate the allocator. Active commits that allocator before
 * buffers are drawn from it, and Inactive decommits it. BreakConnect gives up both references, and
 * the destructor drops whatever is still held.
 */
#include "platform/output_pin.h"

#include "platform/mem_allocator.h"

#include <cstring>

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT), m_pAllocator(nullptr), m_pInputPin(nullptr)
{
}

CBaseOutputPin::~CBaseOutputPin()
{
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin)
{
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr))
        return hr;
    IMemInputPin* memInput = nullptr;
    hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memInput));
    if (FAILED(hr) || !memInput)
        return E_NOINTERFACE;
    // QueryInterface added a reference that the member now keeps, so a repeated check must first
    // drop the one from the earlier check. A failed query returns above and leaves the old pointer
    // in place.
    if (m_pInputPin)
        m_pInputPin->Release();
    m_pInputPin = memInput;
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/)
{
    // Passing the member's address lets DecideAllocator release an allocator left from before; if
    // both attempts fail, the member ends up NULL.
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect()
{
    if (m_pAllocator) {
        const HRESULT hr = m_pAllocator->Decommit();
        if (FAILED(hr))
            return hr;
        // With CMemAllocator, samples still out hold their own references, so the allocator
        // outlives this Release until the last one is back.
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::Active()
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive()
{
    // Cleared before the allocator check, so the flag is reset even when VFW_E_NO_ALLOCATOR is
    // returned.
    m_bRunTimeError = false;
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

STDMETHODIMP CBaseOutputPin::EndOfStream()
{
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::BeginFlush()
{
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::EndFlush()
{
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc)
{
    CheckPointer(pPin, E_POINTER);
    CheckPointer(ppAlloc, E_POINTER);
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }

    ALLOCATOR_PROPERTIES request;
    std::memset(&request, 0, sizeof(request));
    // A failed call may have written some of the fields, so they are zeroed again.
    if (FAILED(pPin->GetAllocatorRequirements(&request)))
        std::memset(&request, 0, sizeof(request));
    // Zero is not a power of two, and CMemAllocator would refuse it: a pin that states no
    // requirements gives cbAlign 0, which becomes 1 here.
    if (request.cbAlign < 1)
        request.cbAlign = 1;

    // The downstream pin's allocator first.
    ALLOCATOR_PROPERTIES props = request;
    HRESULT hr = pPin->GetAllocator(ppAlloc);
    if (SUCCEEDED(hr) && *ppAlloc) {
        // Works on a copy, since DecideBufferSize may change it; the second attempt starts again
        // from the untouched request.
        hr = DecideBufferSize(*ppAlloc, &props);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }

    // Then one of our own.
    props = request;
    hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr) && *ppAlloc) {
        hr = DecideBufferSize(*ppAlloc, &props);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    // An InitAllocator override may report success yet leave the pointer NULL; E_FAIL keeps that
    // from passing as a connection with an allocator.
    return FAILED(hr) ? hr : E_FAIL;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags)
{
    CheckPointer(ppSample, E_POINTER);
    *ppSample = nullptr;
    if (!m_pAllocator)
        return E_NOINTERFACE;
    // With CMemAllocator this can block while every buffer is out; the decommit in Inactive or
    // BreakConnect ends the wait.
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample)
{
    if (!m_pInputPin)
        return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc)
{
    CheckPointer(ppAlloc, E_POINTER);
    *ppAlloc = nullptr;
    return CMemAllocator::Create(ppAlloc);
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    // Events go through the connected IPin, while samples go through its IMemInputPin, so each
    // path checks its own pointer.
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(tStart, tStop, dRate);
}
