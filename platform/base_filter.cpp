/*
 * Drives a set of pins through the stopped, paused and running states and lets callers find and
 * enumerate them. The pins come from the derived class through GetPinCount and GetPin and are
 * fetched anew for each operation, so null entries are tolerated throughout. State changes, the
 * clock and graph membership are altered under m_pLock, which the derived class supplies. An
 * enumerator remembers the pin version it started with and refuses to continue once
 * IncrementPinVersion has changed it, so code that adds or removes pins must call that.
 */
#include "platform/base_filter.h"

#include <cwchar>
#include <new>

#include "platform/base_pin.h"

namespace {

// Returns null both for a null name and when memory runs out, so a caller that must tell them
// apart checks the name first, as JoinFilterGraph does. The length includes the terminator: a name
// of 3 characters needs 4 elements. The caller frees the copy with delete[].
WCHAR* CopyName(LPCWSTR name)
{
    if (!name)
        return nullptr;
    const size_t length = wcslen(name) + 1;
    WCHAR* copy = new (std::nothrow) WCHAR[length];
    if (copy)
        CopyMemory(copy, name, length * sizeof(WCHAR));
    return copy;
}

} // namespace

// ---- CBaseFilter ----

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk),
      m_State(State_Stopped),
      m_pClock(nullptr),
      m_clsid(clsid),
      m_pLock(pLock),
      m_pName(nullptr),
      m_pGraph(nullptr),
      m_pSink(nullptr),
      m_PinVersion(1)
{
}

// Leaves phr untouched, so the caller's initial value stands.
CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* /*phr*/)
    : CBaseFilter(pName, pUnk, pLock, clsid)
{
}

CBaseFilter::~CBaseFilter()
{
    delete[] m_pName;
    if (m_pClock) {
        m_pClock->Release();
        m_pClock = nullptr;
    }
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IBaseFilter))
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaFilter))
        return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (IsEqualIID(riid, IID_IPersist))
        return GetInterface(static_cast<IPersist*>(this), ppv);
    if (IsEqualIID(riid, IID_IAMovieSetup))
        return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID)
{
    CheckPointer(pClsID, E_POINTER);
    *pClsID = m_clsid;
    return S_OK;
}

// Transitions in this class are finished when Stop, Pause or Run returns, so there is nothing to
// wait for and the timeout is ignored.
STDMETHODIMP CBaseFilter::GetState(DWORD /*dwMSecs*/, FILTER_STATE* State)
{
    CheckPointer(State, E_POINTER);
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock)
{
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released. If both are the same object and
    // this filter holds its last reference, the reverse order would destroy it.
    if (pClock)
        pClock->AddRef();
    if (m_pClock)
        m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock)
{
    CheckPointer(pClock, E_POINTER);
    // The lock keeps SetSyncSource from releasing the clock between the copy and the AddRef.
    CAutoLock lock(m_pLock);
    *pClock = m_pClock;
    if (m_pClock)
        m_pClock->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop()
{
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    if (m_State != State_Stopped) {
        const int count = GetPinCount();
        for (int i = 0; i < count; i++) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hrPin = pin->Inactive();
                // Keeps the first failure but goes on: if pin 1 of 3 fails, pin 2 still gets
                // Inactive and the caller receives pin 1's error.
                if (FAILED(hrPin) && SUCCEEDED(hr))
                    hr = hrPin;
            }
        }
    }
    m_State = State_Stopped;
    return hr;
}

// Coming from running, only m_State changes and no pin is called; pins are activated only when
// leaving the stopped state.
STDMETHODIMP CBaseFilter::Pause()
{
    CAutoLock lock(m_pLock);
    if (m_State == State_Stopped) {
        const int count = GetPinCount();
        for (int i = 0; i < count; i++) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Active();
                if (FAILED(hr)) {
                    // The filter stays stopped: the pins made active before this one go back.
                    for (int j = 0; j < i; j++) {
                        CBasePin* active = GetPin(j);
                        if (active && active->IsConnected())
                            active->Inactive();
                    }
                    return hr;
                }
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

// Called while already running, it only replaces the start time, which shifts StreamTime; the pins
// are not run again. Pause takes m_pLock a second time on this thread, so the lock must be
// re-entrant.
STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(m_pLock);
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // Through the virtual Pause, so that a derived filter prepares its streaming first.
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_State != State_Running) {
        const int count = GetPinCount();
        for (int i = 0; i < count; i++) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Run(tStart);
                // m_State is not yet running at this point, so a later Run goes through all the
                // connected pins again.
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// Works in units of 100 nanoseconds: a clock at 65,000,000 with a start time of 50,000,000 gives
// 15,000,000, or 1.5 seconds. The result is negative while the clock has not reached the start
// time. On failure rtStream is left unchanged.
HRESULT CBaseFilter::StreamTime(CRefTime& rtStream)
{
    if (!m_pClock)
        return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    const HRESULT hr = m_pClock->GetTime(&now);
    if (FAILED(hr))
        return hr;
    rtStream = now - m_tStart.m_time;
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum)
{
    CheckPointer(ppEnum, E_POINTER);
    // A new enumerator has a count of zero, so the AddRef below gives the caller its one
    // reference. Assigning the output before the check leaves it null when memory runs out.
    CEnumPins* pEnum = new (std::nothrow) CEnumPins(this, nullptr);
    *ppEnum = pEnum;
    if (!pEnum)
        return E_OUTOFMEMORY;
    pEnum->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    CheckPointer(ppPin, E_POINTER);
    *ppPin = nullptr;
    CheckPointer(Id, E_POINTER);
    CAutoLock lock(m_pLock);
    const int count = GetPinCount();
    for (int i = 0; i < count; i++) {
        CBasePin* pin = GetPin(i);
        if (!pin)
            continue;
        LPWSTR pinId = nullptr;
        // QueryId hands over a string that must be freed with CoTaskMemFree, which happens before
        // the result is used so that both outcomes are covered. The comparison is exact, including
        // case, and a pin whose QueryId fails is passed over.
        if (SUCCEEDED(pin->QueryId(&pinId)) && pinId) {
            const bool match = wcscmp(pinId, Id) == 0;
            CoTaskMemFree(pinId);
            if (match) {
                *ppPin = pin;
                // GetPin adds no reference, so the one the caller will release is added here.
                pin->AddRef();
                return S_OK;
            }
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo)
{
    CheckPointer(pInfo, E_POINTER);
    pInfo->achName[0] = L'\0';
    if (m_pName) {
        const size_t max = sizeof(pInfo->achName) / sizeof(pInfo->achName[0]);
        // wcsncpy writes no terminator when it cuts a long name, hence the explicit one in the
        // last element. With the 128 elements of FILTER_INFO, at most 127 characters are returned.
        wcsncpy(pInfo->achName, m_pName, max - 1);
        pInfo->achName[max - 1] = L'\0';
    }
    pInfo->pGraph = m_pGraph;
    // The caller must release this graph pointer, even though the filter holds no reference of its
    // own.
    if (m_pGraph)
        m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName)
{
    CAutoLock lock(m_pLock);
    // The graph owns the filter: neither the graph nor its sink is referenced here.
    m_pGraph = pGraph;
    m_pSink = nullptr;
    if (pGraph) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
            m_pSink = sink;
            // Gives back the reference from QueryInterface at once and keeps the bare pointer. A
            // counted one would form a cycle, with graph and filter keeping each other alive.
            sink->Release();
        }
    }
    delete[] m_pName;
    m_pName = nullptr;
    if (pName) {
        m_pName = CopyName(pName);
        if (!m_pName)
            return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo)
{
    if (pVendorInfo)
        *pVendorInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2)
{
    // Read once into a local, so the null test and the call use the same pointer.
    IMediaEventSink* sink = m_pSink;
    if (!sink)
        return E_NOTIMPL;
    if (EventCode == EC_COMPLETE && EventParam2 == 0)
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt)
{
    if (!m_pGraph)
        return E_NOINTERFACE;
    IFilterGraph2* graph2 = nullptr;
    if (SUCCEEDED(m_pGraph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph2))) && graph2) {
        const HRESULT hr = graph2->ReconnectEx(pPin, pmt);
        graph2->Release();
        return hr;
    }
    // IFilterGraph::Reconnect cannot carry a media type, so a request for a specific type fails
    // here instead of reconnecting with some other one.
    if (pmt)
        return E_NOINTERFACE;
    return m_pGraph->Reconnect(pPin);
}

LONG CBaseFilter::GetPinVersion()
{
    return m_PinVersion;
}

void CBaseFilter::IncrementPinVersion()
{
    // Interlocked, so bumps from two threads at once both count. Enumerators only test for
    // inequality, so the size of the number does not matter.
    InterlockedIncrement(&m_PinVersion);
}

STDMETHODIMP CBaseFilter::Register()
{
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup)
        return S_FALSE;
    return AMovieSetupRegisterFilter2(setup, nullptr, TRUE);
}

STDMETHODIMP CBaseFilter::Unregister()
{
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup)
        return S_FALSE;
    return AMovieSetupRegisterFilter2(setup, nullptr, FALSE);
}

// ---- CEnumPins ----

CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins)
    : m_object(NAME("CEnumPins")), m_cRef(0), m_Position(0), m_PinCount(0), m_pFilter(pFilter), m_Version(0)
{
    // Keeps the filter alive as long as the enumerator, which calls GetPin on it at every step.
    m_pFilter->AddRef();
    if (pEnumPins) {
        // The clone takes the source's version rather than the current one, so both fall out of
        // step at the same pin change.
        m_Position = pEnumPins->m_Position;
        m_PinCount = pEnumPins->m_PinCount;
        m_Version = pEnumPins->m_Version;
    } else {
        m_Version = m_pFilter->GetPinVersion();
        m_PinCount = m_pFilter->GetPinCount();
    }
}

CEnumPins::~CEnumPins()
{
    m_pFilter->Release();
}

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IEnumPins) || IsEqualIID(riid, IID_IUnknown))
        return GetInterface(static_cast<IEnumPins*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef()
{
    return ULONG(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CEnumPins::Release()
{
    const LONG cRef = InterlockedDecrement(&m_cRef);
    if (cRef == 0)
        delete this;
    // Uses the local copy, because the members are gone after the delete.
    return ULONG(cRef);
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched)
{
    CheckPointer(ppPins, E_POINTER);
    // A caller asking for several pins must be able to learn how many arrived; for a single pin
    // the return code says enough.
    if (!pcFetched && cPins > 1)
        return E_POINTER;
    if (pcFetched)
        *pcFetched = 0;
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;

    ULONG fetched = 0;
    while (fetched < cPins && m_Position < m_PinCount) {
        // The position advances before the null test, so a gap uses up a position but no output
        // slot. With 3 positions, position 1 empty and 3 pins requested, two are returned with
        // S_FALSE and the enumerator is at its end.
        CBasePin* pin = m_pFilter->GetPin(m_Position++);
        if (!pin)
            continue;  // a gap in the derived filter's pin set
        ppPins[fetched] = pin;
        // Each returned pin carries a reference that the caller must release.
        pin->AddRef();
        fetched++;
    }
    if (pcFetched)
        *pcFetched = fetched;
    return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins)
{
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    // Counts positions, not pins, so a gap counts as one skipped. At position 3 of 5, Skip(2)
    // reaches the end with S_OK, while Skip(3) stops at 5 with S_FALSE. The comparison comes
    // before the cast to int, so a huge request cannot overflow the position.
    const ULONG left = ULONG(m_PinCount - m_Position);
    if (cPins > left) {
        m_Position = m_PinCount;
        return S_FALSE;
    }
    m_Position += int(cPins);
    return S_OK;
}

// Restarts from the first pin with a fresh version and count, and works when the enumerator is out
// of step, unlike Next, Skip and Clone.
STDMETHODIMP CEnumPins::Reset()
{
    m_Version = m_pFilter->GetPinVersion();
    m_PinCount = m_pFilter->GetPinCount();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum)
{
    CheckPointer(ppEnum, E_POINTER);
    *ppEnum = nullptr;
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    CEnumPins* pEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
    if (!pEnum)
        return E_OUTOFMEMORY;
    pEnum->AddRef();
    *ppEnum = pEnum;
    return S_OK;
}
