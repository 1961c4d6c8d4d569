// CTransformFilter: a one-input, one-output filter that makes one output sample from each input
// sample on the upstream thread. Its pins are "XForm In" and "XForm Out" (identifiers "In" and
// "Out"), created on first use; they count their references with the filter.
#pragma once

#include "platform/base_filter.h"
#include "platform/input_pin.h"
#include "platform/output_pin.h"
#include "platform/seeking_passthrough.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
    friend class CTransformFilter;

public:
    CTransformInputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);

    STDMETHODIMP QueryId(LPWSTR* Id) override;  // "In"

    // Everything below goes to the filter's operation of the same name (PINDIR_INPUT).
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // CheckInputType; with the output connected also CheckTransform against the output's type.
    HRESULT CheckMediaType(const CMediaType* mtIn) override;
    HRESULT SetMediaType(const CMediaType* mt) override;

    // The receive checks, then the filter's Receive.
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // Also VFW_E_NOT_CONNECTED while the output pin is not connected.
    HRESULT CheckStreaming() override;

    CMediaType& CurrentMediaType() { return m_mt; }

protected:
    CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
    friend class CTransformFilter;

public:
    CTransformOutputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);

    // IMediaSeeking, IMediaPosition and IDispatch: passed to the output pin upstream of the input.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP QueryId(LPWSTR* Id) override;  // "Out"

    // VFW_E_NOT_CONNECTED unless the input is connected; then the filter's CheckConnect and the
    // base check (IMemInputPin of the peer).
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // CheckTransform(input type, mtOut); VFW_E_TYPE_NOT_ACCEPTED while the input is not connected.
    HRESULT CheckMediaType(const CMediaType* mtOut) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    // The filter's proposals, only while the input is connected (else VFW_S_NO_MORE_ITEMS).
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

    // IQualityControl: the filter's AlterQuality, else passed upstream through the input pin.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    CMediaType& CurrentMediaType() { return m_mt; }

protected:
    CTransformFilter* m_pTransformFilter;
    CSeekingPassThrough m_Seeking;
};

class CTransformFilter : public CBaseFilter {
    friend class CTransformInputPin;
    friend class CTransformOutputPin;

public:
    CTransformFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid);
    // Deletes the pins.
    ~CTransformFilter() override;

    // CBaseFilter: two pins, created on first use (input first, then output).
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    // "In" and "Out".
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

    // Stop makes the input inactive first (releasing an upstream thread waiting for a buffer), then
    // under the receive lock the output inactive and StopStreaming. Pause from stopped calls
    // StartStreaming (a failure is returned, state stays) before the pins are made active; an
    // unconnected input makes Pause deliver end of stream downstream instead.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    // Overridable operations, in this order.
    // Fills pOut from pIn. S_FALSE: drop this sample without error. Default E_UNEXPECTED.
    virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
    virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
    virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;
    virtual HRESULT StartStreaming();  // S_OK
    virtual HRESULT StopStreaming();   // S_OK
    virtual HRESULT AlterQuality(Quality q);  // S_FALSE: not handled
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt);  // S_OK
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin);  // S_OK
    virtual HRESULT BreakConnect(PIN_DIRECTION dir);  // S_OK
    // Input: a connected output whose type the new input type no longer allows is reconnected
    // through the graph. S_OK otherwise.
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin);
    // Under m_csReceive (taken by the input pin): InitializeOutputSample, Transform, Deliver.
    virtual HRESULT Receive(IMediaSample* pSample);
    virtual HRESULT EndOfStream();  // downstream
    virtual HRESULT BeginFlush();   // downstream
    virtual HRESULT EndFlush();     // downstream
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);  // downstream
    // A buffer from the output allocator stamped with the input sample's times and flags (not its
    // type-changed flag, nor its media type). *ppOutSample is NULL on failure.
    virtual HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);

protected:
    BOOL m_bEOSDelivered;     // end of stream went downstream
    BOOL m_bSampleSkipped;    // a sample was dropped (S_FALSE from Transform)
    BOOL m_bQualityChanged;

    CCritSec m_csFilter;      // the filter lock
    CCritSec m_csReceive;     // held around each sample

    CTransformInputPin* m_pInput;    // owned, NULL until first use
    CTransformOutputPin* m_pOutput;  // owned, NULL until first use
};
