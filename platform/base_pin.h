// CBasePin: the connection agent common to input and output pins (media type negotiation,
// connection and disconnection, pin information, segment and error flags), and CEnumMediaTypes,
// the enumerator over a pin's GetMediaType proposals.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "platform/base_filter.h"
#include "platform/com_object.h"
#include "platform/critsec.h"
#include "platform/media_type.h"
#include "platform/reference_time.h"

// A pin belongs to its filter: by default its AddRef and Release go to the filter, so that the pin
// lives as long as the filter (derived pins may count on their own instead).
class CBasePin : public CUnknown, public IPin, public IQualityControl {
    friend class CEnumMediaTypes;

public:
    // pFilter owns the pin; pLock guards the connection state (usually the filter lock);
    // pName is copied. phr is not touched (a failure to copy the name leaves m_pName NULL).
    CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
             PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN

    // IPin, IQualityControl, IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Forwarded to the filter.
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin
    // Connect(receive pin, type): VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED (filter not stopped
    // and the pin cannot reconnect while active). A complete type is tried alone; otherwise the
    // receiver's enumerated types, then ours (ours first with m_bTryMyTypesFirst), each filtered
    // by a partial type. Each attempt: CheckConnect, CheckMediaType, SetMediaType, the peer's
    // ReceiveConnection, CompleteConnect; a failure after CheckConnect calls BreakConnect and
    // forgets the peer. No type at all: VFW_E_NO_ACCEPTABLE_TYPES.
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    // The receiving side: VFW_E_ALREADY_CONNECTED, VFW_E_NOT_STOPPED, then CheckConnect,
    // CheckMediaType (a failure: VFW_E_TYPE_NOT_ACCEPTED), SetMediaType, CompleteConnect.
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    // S_FALSE when not connected, VFW_E_NOT_STOPPED while active; else BreakConnect and S_OK.
    STDMETHODIMP Disconnect() override;
    // These two take only the pin's connection lock, never the pin lock, so that a streaming
    // thread may call them while a state change holds the filter lock and waits for that thread.
    STDMETHODIMP ConnectedTo(IPin** pPin) override;  // VFW_E_NOT_CONNECTED, *pPin NULL
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;  // VFW_E_NOT_CONNECTED, zeroed
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;  // the pin name, in task memory
    // S_OK when CheckMediaType answers S_OK, else S_FALSE (E_POINTER for NULL).
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    // E_NOTIMPL: every input feeds every output.
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    STDMETHODIMP EndOfStream() override;  // S_OK
    STDMETHODIMP BeginFlush() override = 0;
    STDMETHODIMP EndFlush() override = 0;
    // Records start, stop and rate.
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl: E_NOTIMPL unless a sink was set; SetSink keeps the sink without a reference.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* piqc) override;

    // State and connection, for the filter and derived pins.
    BOOL IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }  // no reference added
    BOOL IsStopped() const { return m_pFilter->m_State == State_Stopped; }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }
    LPWSTR Name() const { return m_pName; }
    // TRUE when the pin may be connected while the filter is not stopped.
    BOOL CanReconnectWhenActive() const { return m_bCanReconnectWhenActive; }
    void SetReconnectWhenActive(bool bCanReconnect) { m_bCanReconnectWhenActive = bCanReconnect; }
    // Bumps the media type version, so that type enumerators resynchronise.
    void IncrementTypeVersion();

    // Overridable operations, in this order.
    virtual LONG GetMediaTypeVersion();
    // Called by the filter on Pause from stopped (connected pins only), on Stop, and on Run.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive();  // clears the runtime-error flag
    virtual HRESULT Run(REFERENCE_TIME tStart);  // S_OK
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // Stores a copy as the connection type (E_OUTOFMEMORY when the copy fails), under the
    // connection lock.
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    // The peer's direction must differ from ours: VFW_E_INVALID_DIRECTION otherwise.
    virtual HRESULT CheckConnect(IPin* pPin);
    virtual HRESULT BreakConnect();  // S_OK
    virtual HRESULT CompleteConnect(IPin* pReceivePin);  // S_OK
    // The pin's own proposals at iPosition (0 first): S_OK, VFW_S_NO_MORE_ITEMS at the end,
    // E_INVALIDARG for a negative position. Default E_UNEXPECTED: no proposals.
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);

protected:
    // One connection attempt with a complete type (see Connect).
    HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
    // Each type of the enumerator that matches the partial type pmt (may be NULL), in order.
    HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
    // The type search of Connect.
    HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
    // Takes the peer (one reference) / drops the peer and the connection type, under the
    // connection lock.
    void SetConnected(IPin* pPeer);
    void ForgetConnection();

    WCHAR* m_pName;              // pin name and identifier (owned)
    IPin* m_Connected;           // the peer, one reference, or NULL
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;           // not owned
    bool m_bRunTimeError;        // a runtime error was reported; samples are refused
    bool m_bCanReconnectWhenActive;
    bool m_bTryMyTypesFirst;
    CBaseFilter* m_pFilter;      // the owning filter, no reference
    IQualityControl* m_pQSink;   // no reference
    LONG m_TypeVersion;
    CMediaType m_mt;             // the connection type
    // Guards m_Connected and m_mt where ConnectedTo and ConnectionMediaType read them; held only
    // while they are read or written, never while another lock is taken or a peer is called.
    CCritSec m_csConnection;
    CRefTime m_tStart;           // the last NewSegment
    CRefTime m_tStop;
    double m_dRate;
};

// IEnumMediaTypes over a pin's GetMediaType proposals. When the pin's media type version changes,
// Next and Skip answer VFW_E_ENUM_OUT_OF_SYNC until Reset.
class CEnumMediaTypes : public IEnumMediaTypes {
public:
    // pEnumMediaTypes: a clone source, or NULL. Holds the pin.
    CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes);
    virtual ~CEnumMediaTypes();
    CEnumMediaTypes(const CEnumMediaTypes&) = delete;
    CEnumMediaTypes& operator=(const CEnumMediaTypes&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // Each type fetched is a CreateMediaType copy: the caller frees it with DeleteMediaType.
    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cMediaTypes) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

private:
    BOOL AreWeOutOfSync() { return m_pPin->GetMediaTypeVersion() != m_Version; }

    CBaseObject m_object;  // counts the enumerator among the live objects
    volatile LONG m_cRef;
    int m_Position;
    CBasePin* m_pPin;  // one reference
    LONG m_Version;
};
