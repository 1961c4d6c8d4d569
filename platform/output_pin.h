// CBaseOutputPin: an output pin that negotiates an allocator with the downstream IMemInputPin,
// commits it while active, gets buffers from it and delivers samples and stream events downstream.
#pragma once

#include "platform/base_pin.h"

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseOutputPin() override;

    // CBasePin
    // Takes the downstream pin's IMemInputPin (E_NOINTERFACE without one) after the direction check.
    HRESULT CheckConnect(IPin* pPin) override;
    // DecideAllocator with the downstream IMemInputPin, keeping the allocator.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // Decommits and releases the allocator (a decommit failure is returned and both are kept),
    // then releases the IMemInputPin.
    HRESULT BreakConnect() override;
    HRESULT Active() override;    // commits the allocator (VFW_E_NO_ALLOCATOR without one)
    HRESULT Inactive() override;  // decommits the allocator, clears the runtime-error flag

    // IPin: these belong to input pins, E_UNEXPECTED.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // Overridable operations, in this order.
    // Request = the downstream GetAllocatorRequirements or zeros, alignment at least 1. The
    // downstream allocator first (DecideBufferSize, then NotifyAllocator(read-only FALSE)); on any
    // failure a new InitAllocator allocator with the same two steps; the second failure is returned.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
    // Sets the allocator's properties (IMemAllocator::SetProperties) from the request.
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
    // The allocator's GetBuffer; E_NOINTERFACE without an allocator.
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags);
    // The downstream IMemInputPin::Receive; VFW_E_NOT_CONNECTED without one.
    virtual HRESULT Deliver(IMediaSample* pSample);
    // A new CMemAllocator (mem_allocator.h).
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
    // The stream events on the connected pin; VFW_E_NOT_CONNECTED without one.
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

protected:
    IMemAllocator* m_pAllocator;  // one reference, or NULL
    IMemInputPin* m_pInputPin;    // the downstream pin's, one reference, or NULL
};
