// CBaseFilter: IBaseFilter over a set of pins that the derived class supplies through GetPinCount
// and GetPin; states and transitions, clock and stream time, graph membership and events, pin
// enumeration with a version that enumerators resynchronise on. And that enumerator, CEnumPins.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "platform/class_factory.h"
#include "platform/com_object.h"
#include "platform/critsec.h"
#include "platform/reference_time.h"

class CBasePin;
class CEnumPins;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
    friend class CBasePin;

public:
    // pLock is the filter lock (not owned); clsid is what GetClassID reports.
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
    // Releases the clock; the graph is not referenced.
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN

    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup, IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // IMediaFilter
    // Stop: every connected pin's Inactive (the first failure is returned; the state is stopped in
    // any case). Pause: from stopped, every connected pin's Active; at the first failure the pins
    // made active before it get Inactive, the state stays stopped and the failure is returned.
    // Run: pauses first when stopped, records tStart, every connected pin's Run.
    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    // Current clock time minus the run start time. VFW_E_NO_CLOCK without a clock.
    virtual HRESULT StreamTime(CRefTime& rtStream);

    BOOL IsActive()
    {
        CAutoLock cObjectLock(m_pLock);
        return m_State != State_Stopped;
    }
    BOOL IsStopped() { return m_State == State_Stopped; }

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    // By pin identifier (QueryId); VFW_E_NOT_FOUND (with *ppPin NULL) when no pin has it.
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    // Keeps the graph without a reference, and its IMediaEventSink (also without a reference, as
    // the graph owns the filter); pName is copied. A null graph leaves the graph.
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    // E_NOTIMPL.
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // Passes an event to the graph's event sink: EC_COMPLETE with a zero second parameter gets the
    // filter's IBaseFilter there. E_NOTIMPL outside a graph (no sink).
    HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
    IFilterGraph* GetFilterGraph() { return m_pGraph; }

    // Reconnects a pin through IFilterGraph2::ReconnectEx (or IFilterGraph::Reconnect without a type).
    HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

    // Pin set version, for enumerators; bump it when pins come or go.
    virtual LONG GetPinVersion();
    void IncrementPinVersion();

    // The pins: n from 0 to GetPinCount() - 1; no reference is added.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    // IAMovieSetup: registers (unregisters) the filter from GetSetupData through IFilterMapper2,
    // else IFilterMapper; S_FALSE and nothing done when GetSetupData is NULL.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;
    // NULL by default: the registration uses the factory template's setup data.
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

protected:
    FILTER_STATE m_State;       // current state
    IReferenceClock* m_pClock;  // one reference, or NULL
    CRefTime m_tStart;          // the Run start time
    CLSID m_clsid;
    CCritSec* m_pLock;          // the filter lock, not owned

    WCHAR* m_pName;             // the name given by JoinFilterGraph (owned), or NULL
    IFilterGraph* m_pGraph;     // no reference
    IMediaEventSink* m_pSink;   // no reference
    volatile LONG m_PinVersion;
};

// IEnumPins over a CBaseFilter's pins. When the filter's pin version changes, Next and Skip
// answer VFW_E_ENUM_OUT_OF_SYNC until Reset, which takes the new set.
class CEnumPins : public IEnumPins {
public:
    // pEnumPins: a clone source (position and version are copied), or NULL. Holds the filter.
    CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins);
    virtual ~CEnumPins();
    CEnumPins(const CEnumPins&) = delete;
    CEnumPins& operator=(const CEnumPins&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    BOOL AreWeOutOfSync() { return m_pFilter->GetPinVersion() != m_Version; }

    CBaseObject m_object;  // counts the enumerator among the live objects
    volatile LONG m_cRef;
    int m_Position;
    int m_PinCount;
    CBaseFilter* m_pFilter;  // one reference
    LONG m_Version;
};
