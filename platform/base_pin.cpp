/*
 * Carries out pin connection from both ends and enumerates the media types a pin proposes. Connect
 * passes through AgreeMediaType, which picks an enumerator, and TryMediaTypes, which walks it, to
 * AttemptConnection, which calls the peer's ReceiveConnection and then CompleteConnect. Both sides
 * run their steps under m_pLock, while m_Connected and m_mt are changed under the narrower
 * m_csConnection so that they can be queried without the pin lock. A failed attempt runs
 * BreakConnect first and ForgetConnection after it, so the next candidate starts unconnected.
 * CEnumMediaTypes steps through GetMediaType by position and compares a version number to notice a
 * changed list.
 */
#include "platform/base_pin.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace {

// Check results that only say "no" become VFW_E_TYPE_NOT_ACCEPTED.
HRESULT TypeRefusal(HRESULT hr)
{
    // S_FALSE counts as SUCCEEDED, so a check that answers S_FALSE has to be turned into an error
    // here. Otherwise the caller would report a connection that was never made.
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
}

} // namespace

// ---- CBasePin ----

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* /*phr*/, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr),
      m_pName(nullptr),
      m_Connected(nullptr),
      m_dir(dir),
      m_pLock(pLock),
      m_bRunTimeError(false),
      m_bCanReconnectWhenActive(false),
      m_bTryMyTypesFirst(false),
      m_pFilter(pFilter),
      m_pQSink(nullptr),
      m_TypeVersion(1),
      m_tStart(0),
      m_tStop(MAX_TIME),
      m_dRate(1.0)
{
    // The length includes the terminator: L"In" takes 3 WCHARs, 6 bytes.
    if (pName) {
        const size_t length = wcslen(pName) + 1;
        m_pName = new (std::nothrow) WCHAR[length];
        if (m_pName)
            CopyMemory(m_pName, pName, length * sizeof(WCHAR));
    }
}

CBasePin::~CBasePin()
{
    // Only the reference to the peer is given back here. BreakConnect is not run and the peer is
    // not called to disconnect.
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IPin))
        return GetInterface(static_cast<IPin*>(this), ppv);
    if (IsEqualIID(riid, IID_IQualityControl))
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef()
{
    // The count lives in the filter, so the pin's own m_cRef stays out of play and releasing a pin
    // pointer does not delete the pin by itself.
    return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease()
{
    return m_pFilter->Release();
}

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt)
{
    CheckPointer(pReceivePin, E_POINTER);
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    // The state is tested under the pin lock, which is then held through the whole type search.
    if (!IsStopped() && !m_bCanReconnectWhenActive)
        return VFW_E_NOT_STOPPED;

    if (!pmt)
        return AgreeMediaType(pReceivePin, nullptr);
    // The search works on CMediaType, so the caller's structure is copied first; a failed copy
    // ends the call before the peer is contacted.
    CMediaType type;
    if (FAILED(type.Set(*pmt)))
        return E_OUTOFMEMORY;
    return AgreeMediaType(pReceivePin, &type);
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt)
{
    // A complete type is the only candidate.
    if (pmt && !pmt->IsPartiallySpecified())
        return AttemptConnection(pReceivePin, pmt);

    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int pass = 0; pass < 2; pass++) {
        // With m_bTryMyTypesFirst false, pass 0 gives true != false, the peer's types, and pass 1
        // gives false != false, our own. With the flag true the two passes swap.
        const bool theirs = (pass == 0) != m_bTryMyTypesFirst;
        IEnumMediaTypes* pEnum = nullptr;
        const HRESULT hrEnum = theirs ? pReceivePin->EnumMediaTypes(&pEnum) : EnumMediaTypes(&pEnum);
        // A side that cannot enumerate is skipped, which leaves the other side's list a chance.
        if (FAILED(hrEnum) || !pEnum)
            continue;
        const HRESULT hr = TryMediaTypes(pReceivePin, pmt, pEnum);
        pEnum->Release();
        if (SUCCEEDED(hr))
            return S_OK;
        // Keep a telling reason (out of memory, no allocator, ...) over the plain refusals.
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED && hr != VFW_E_NO_ACCEPTABLE_TYPES)
            hrFailure = hr;
    }
    return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum)
{
    // Starts at the first type; for our own enumerator, Reset also takes over the current type
    // version.
    if (FAILED(pEnum->Reset()))
        return E_FAIL;
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* candidate = nullptr;
        ULONG fetched = 0;
        const HRESULT hrNext = pEnum->Next(1, &candidate, &fetched);
        // The end of the list and an enumeration error both stop the loop. The result is then the
        // last telling failure, or VFW_E_NO_ACCEPTABLE_TYPES.
        if (hrNext != S_OK || fetched != 1 || !candidate)
            break;
        // The candidate is copied and freed at once, so none of the exits below has to free it.
        CMediaType type;
        const HRESULT hrCopy = type.Set(*candidate);
        DeleteMediaType(candidate);
        if (FAILED(hrCopy))
            return E_OUTOFMEMORY;
        if (pmt && !type.MatchesPartial(pmt))
            continue;
        const HRESULT hr = AttemptConnection(pReceivePin, &type);
        if (SUCCEEDED(hr))
            return hr;
        // A telling failure is remembered but does not stop the search. If the first type fails
        // with VFW_E_NO_ALLOCATOR and the second is merely refused, VFW_E_NO_ALLOCATOR is
        // returned.
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED)
            hrFailure = hr;
    }
    return hrFailure;
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt)
{
    // The caller holds the pin lock.
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }

    // Only S_OK accepts the type; S_FALSE goes to TypeRefusal along with the errors.
    hr = CheckMediaType(pmt);
    if (hr == S_OK) {
        // The peer is recorded before SetMediaType and ReceiveConnection, so overrides and calls
        // back from the peer already find it through ConnectedTo.
        SetConnected(pReceivePin);
        hr = SetMediaType(pmt);
        if (SUCCEEDED(hr)) {
            hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(pReceivePin);
                if (SUCCEEDED(hr))
                    return hr;
                // The peer has accepted and holds its side of the connection, so it must be told
                // to drop it. If ReceiveConnection itself failed, this call is skipped.
                pReceivePin->Disconnect();
            }
        }
    } else {
        hr = TypeRefusal(hr);
    }

    // Undo whatever CheckConnect and the steps after it did.
    BreakConnect();
    // This follows BreakConnect so that an override can still reach the peer through m_Connected.
    // After a refused type there is no peer to release, and only m_mt is reset.
    ForgetConnection();
    return hr;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    CheckPointer(pConnector, E_POINTER);
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive)
        return VFW_E_NOT_STOPPED;

    // Mirrors AttemptConnection without calling the connector back to connect. From here on, each
    // failure runs BreakConnect, because CheckConnect may have acquired something in a derived
    // pin.
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }

    CMediaType type;
    if (FAILED(type.Set(*pmt))) {
        BreakConnect();
        return E_OUTOFMEMORY;
    }
    hr = CheckMediaType(&type);
    if (hr != S_OK) {
        BreakConnect();
        return TypeRefusal(hr);
    }

    // The peer is stored only once the type is accepted, so the earlier exits have no reference to
    // give back.
    SetConnected(pConnector);
    hr = SetMediaType(&type);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr))
            return S_OK;
    }
    BreakConnect();
    ForgetConnection();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect()
{
    CAutoLock lock(m_pLock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    if (!m_Connected)
        return S_FALSE;
    // Only this side is taken down; the peer needs its own Disconnect call.
    const HRESULT hr = BreakConnect();
    if (FAILED(hr))
        return hr;  // the connection stays
    ForgetConnection();
    return S_OK;
}

void CBasePin::SetConnected(IPin* pPeer)
{
    // The reference is taken before the lock, which keeps the call into the peer outside it. Any
    // earlier m_Connected is overwritten without a release, so the pin must be unconnected here.
    pPeer->AddRef();
    CAutoLock lock(&m_csConnection);
    m_Connected = pPeer;
}

void CBasePin::ForgetConnection()
{
    // The pointer is moved out under the lock and released after it, because the release may run
    // the peer's own code, even its destruction.
    IPin* peer = nullptr;
    {
        CAutoLock lock(&m_csConnection);
        peer = m_Connected;
        m_Connected = nullptr;
        m_mt.InitMediaType();
    }
    if (peer)
        peer->Release();
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin)
{
    CheckPointer(pPin, E_POINTER);
    // The reference is added while the lock is held. Otherwise ForgetConnection could drop the
    // pin's reference between the read and the AddRef.
    CAutoLock lock(&m_csConnection);
    *pPin = m_Connected;
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt)
{
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(&m_csConnection);
    if (!m_Connected) {
        std::memset(pmt, 0, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo)
{
    CheckPointer(pInfo, E_POINTER);
    // The filter pointer carries a reference that the caller must release.
    pInfo->pFilter = m_pFilter;
    if (m_pFilter)
        m_pFilter->AddRef();
    pInfo->achName[0] = L'\0';
    if (m_pName) {
        // achName holds 128 WCHARs, so at most 127 characters are kept. wcsncpy writes no
        // terminator when it truncates, hence the explicit one.
        const size_t max = sizeof(pInfo->achName) / sizeof(pInfo->achName[0]);
        wcsncpy(pInfo->achName, m_pName, max - 1);
        pInfo->achName[max - 1] = L'\0';
    }
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir)
{
    CheckPointer(pPinDir, E_POINTER);
    *pPinDir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id)
{
    // A null name yields an empty string rather than an error.
    return AMGetWideString(m_pName, Id);
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt)
{
    CheckPointer(pmt, E_POINTER);
    CMediaType type;
    if (FAILED(type.Set(*pmt)))
        return E_OUTOFMEMORY;
    const HRESULT hr = CheckMediaType(&type);
    return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum)
{
    CheckPointer(ppEnum, E_POINTER);
    // The enumerator starts with a count of zero and gets its first reference below. It holds the
    // pin in turn, and so by default the filter.
    CEnumMediaTypes* pEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    *ppEnum = pEnum;
    if (!pEnum)
        return E_OUTOFMEMORY;
    pEnum->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/)
{
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream()
{
    return S_OK;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    // Until the first call the segment is the one set at construction: 0 to MAX_TIME at rate 1.0.
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* pSender, Quality q)
{
    if (m_pQSink)
        return m_pQSink->Notify(pSender, q);
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc)
{
    CAutoLock lock(m_pLock);
    // No reference is held, so the sink must outlive its use here or be replaced by null first.
    m_pQSink = piqc;
    return S_OK;
}

void CBasePin::IncrementTypeVersion()
{
    // An enumerator made at version 1 no longer matches once this makes it 2; its next fetch fails
    // until it is reset.
    InterlockedIncrement(&m_TypeVersion);
}

LONG CBasePin::GetMediaTypeVersion()
{
    return m_TypeVersion;
}

HRESULT CBasePin::Inactive()
{
    m_bRunTimeError = false;
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/)
{
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt)
{
    CheckPointer(pmt, E_POINTER);
    // An override must call this version if ConnectionMediaType is to report the new type.
    CAutoLock lock(&m_csConnection);
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin)
{
    CheckPointer(pPin, E_POINTER);
    PIN_DIRECTION dir;
    const HRESULT hr = pPin->QueryDirection(&dir);
    if (FAILED(hr))
        return hr;
    // Two output pins, or two input pins, cannot be joined.
    if (dir == m_dir)
        return VFW_E_INVALID_DIRECTION;
    return S_OK;
}

HRESULT CBasePin::BreakConnect()
{
    // Overrides must tolerate a call with no peer set, since a failed CheckConnect or a refused
    // type also leads here.
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/)
{
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/)
{
    // Any answer but S_OK ends an enumeration, so this default makes the list empty.
    return E_UNEXPECTED;
}

// ---- CEnumMediaTypes ----

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : m_object(NAME("CEnumMediaTypes")), m_cRef(0), m_Position(0), m_pPin(pPin), m_Version(0)
{
    m_pPin->AddRef();
    // A clone continues from the source's position and version; a fresh enumerator starts at 0
    // with the pin's current version.
    if (pEnumMediaTypes) {
        m_Position = pEnumMediaTypes->m_Position;
        m_Version = pEnumMediaTypes->m_Version;
    } else {
        m_Version = m_pPin->GetMediaTypeVersion();
    }
}

CEnumMediaTypes::~CEnumMediaTypes()
{
    m_pPin->Release();
}

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IEnumMediaTypes) || IsEqualIID(riid, IID_IUnknown))
        return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef()
{
    return ULONG(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release()
{
    const LONG cRef = InterlockedDecrement(&m_cRef);
    if (cRef == 0)
        delete this;
    return ULONG(cRef);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched)
{
    CheckPointer(ppMediaTypes, E_POINTER);
    // The count may be omitted only for a request of at most one type, where the return code alone
    // tells the outcome.
    if (!pcFetched && cMediaTypes > 1)
        return E_POINTER;
    if (pcFetched)
        *pcFetched = 0;
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;

    ULONG fetched = 0;
    while (fetched < cMediaTypes) {
        CMediaType type;
        // Tested against S_OK because VFW_S_NO_MORE_ITEMS is itself a success code.
        if (m_pPin->GetMediaType(m_Position, &type) != S_OK)
            break;
        AM_MEDIA_TYPE* copy = CreateMediaType(&type);
        if (!copy) {
            // Copies already stored are still handed over, with S_FALSE, so that the caller can
            // free them. The position has not moved past the failed type, so a later call retries
            // it.
            if (fetched == 0)
                return E_OUTOFMEMORY;
            break;
        }
        m_Position++;
        ppMediaTypes[fetched++] = copy;
    }
    if (pcFetched)
        *pcFetched = fetched;
    // Asking for 5 with 2 left stores 2 and returns S_FALSE.
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes)
{
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    // With 3 types and the position at 1, Skip(4) advances to 3 and returns S_FALSE.
    while (cMediaTypes > 0) {
        CMediaType type;
        if (m_pPin->GetMediaType(m_Position, &type) != S_OK)
            return S_FALSE;
        m_Position++;
        cMediaTypes--;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset()
{
    // The version is refreshed together with the position, which brings an outdated enumerator
    // back into use.
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum)
{
    CheckPointer(ppEnum, E_POINTER);
    *ppEnum = nullptr;
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    CEnumMediaTypes* pEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    if (!pEnum)
        return E_OUTOFMEMORY;
    pEnum->AddRef();
    *ppEnum = pEnum;
    return S_OK;
}
