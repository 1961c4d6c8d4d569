/*
 * Forwards seeking and position calls to the pins upstream of a filter and merges their answers
 * into one. Each forwarded call names an interface and passes a lambda to Leading or Every, some
 * through a small helper; both have Collect fetch the pins from the callback and trade them for
 * interface pointers, which an Upstreams object releases when the call ends. No pin or interface
 * is kept between calls, so a changed connection shows in the next one. The IDispatch methods
 * answer locally, and the IUnknown methods go to the owner.
 */
#include "platform/seeking_passthrough.h"

#include <new>
#include <utility>

#include "platform/com_object.h"

namespace {

// One interface of each upstream pin, leading first, each with one reference.
template <class I>
struct Upstreams {
    std::vector<I*> list;
    Upstreams() = default;
    // A copy would release the same references a second time.
    Upstreams(const Upstreams&) = delete;
    Upstreams& operator=(const Upstreams&) = delete;
    // Runs on every way out of Leading and Every, so interfaces gathered before a later pin failed
    // are released too.
    ~Upstreams()
    {
        for (I* p : list)
            p->Release();
    }
};

// The interface iid of every upstream pin (only the leading one's when leadingOnly).
// VFW_E_NOT_CONNECTED without upstream pins; E_NOTIMPL when one of them lacks the interface.
template <class I>
HRESULT Collect(const CSeekingPassThrough::UpstreamPins& upstreamPins, REFIID iid, bool leadingOnly,
                Upstreams<I>* out)
{
    // Each entry carries a reference that the loop below gives back. The vector lives outside the
    // try block so that pins appended before an exception are released as well.
    std::vector<IPin*> pins;
    HRESULT hr = S_OK;
    try {
        upstreamPins(&pins);
        // Room is made before any interface is requested: a push_back that threw further down
        // would lose the reference just obtained.
        out->list.reserve(pins.size());
    } catch (const std::bad_alloc&) {
        // Turned into an HRESULT because an exception must not leave a COM method.
        hr = E_OUTOFMEMORY;
    }
    // No pins counts as a failure, which is what lets Leading use list[0] without looking at the
    // size.
    if (SUCCEEDED(hr) && pins.empty())
        hr = VFW_E_NOT_CONNECTED;
    // Goes through all pins even after a failure or with leadingOnly, since each must be released;
    // only the query is skipped.
    for (size_t i = 0; i < pins.size(); i++) {
        if (SUCCEEDED(hr) && (!leadingOnly || i == 0)) {
            I* p = nullptr;
            // Whatever code the query failed with, the caller sees E_NOTIMPL. A success that
            // yields a null pointer is treated the same way.
            if (FAILED(pins[i]->QueryInterface(iid, reinterpret_cast<void**>(&p))) || !p)
                hr = E_NOTIMPL;
            else
                out->list.push_back(p);  // reserved: cannot throw
        }
        // The interface holds a reference of its own, so the pin's can go now.
        pins[i]->Release();
    }
    return hr;
}

// The leading upstream's answer.
template <class I, class Call>
HRESULT Leading(const CSeekingPassThrough::UpstreamPins& upstreamPins, REFIID iid, Call call)
{
    Upstreams<I> upstreams;
    const HRESULT hr = Collect(upstreamPins, iid, true, &upstreams);
    if (FAILED(hr))
        return hr;
    // Entry 0 exists, because Collect succeeds only when there is a first pin and it had the
    // interface.
    return call(upstreams.list[0]);
}

// call(interface, index) on every upstream in order; the first failure ends it and is returned,
// else the leading upstream's answer.
template <class I, class Call>
HRESULT Every(const CSeekingPassThrough::UpstreamPins& upstreamPins, REFIID iid, Call call)
{
    Upstreams<I> upstreams;
    // Gathers all interfaces before the first call, so an upstream without the interface stops a
    // setter before any other upstream has been changed.
    HRESULT hr = Collect(upstreamPins, iid, false, &upstreams);
    if (FAILED(hr))
        return hr;
    HRESULT leading = S_OK;
    for (size_t i = 0; i < upstreams.list.size(); i++) {
        hr = call(upstreams.list[i], i);
        if (FAILED(hr))
            return hr;
        // Keeps the leading success code, which need not be S_OK. Answers of S_FALSE then S_OK
        // give S_FALSE; S_OK then S_FALSE give S_OK.
        if (i == 0)
            leading = hr;
    }
    return leading;
}

// One body for the put_ methods, with the setter passed as a member pointer. Value is deduced from
// the argument and from the setter, so both must have the same type; REFTIME is a double, as the
// rate is.
template <class Value>
HRESULT SetOnEvery(const CSeekingPassThrough::UpstreamPins& upstreamPins, Value value,
                   HRESULT (STDMETHODCALLTYPE IMediaPosition::*put)(Value))
{
    return Every<IMediaPosition>(upstreamPins, IID_IMediaPosition,
                                 [&](IMediaPosition* p, size_t) { return (p->*put)(value); });
}

// OATRUE only when every upstream answers OATRUE; else the first other answer.
HRESULT CanSeekOnEvery(const CSeekingPassThrough::UpstreamPins& upstreamPins, LONG* pCanSeek,
                       HRESULT (STDMETHODCALLTYPE IMediaPosition::*canSeek)(LONG*))
{
    // Checked here because upstreams write to a local variable and would not notice a null pointer
    // from the caller.
    CheckPointer(pCanSeek, E_POINTER);
    LONG all = OATRUE;
    const HRESULT hr = Every<IMediaPosition>(upstreamPins, IID_IMediaPosition, [&](IMediaPosition* p, size_t) {
        LONG can = OAFALSE;
        const HRESULT hrCan = (p->*canSeek)(&can);
        // The first answer other than OATRUE sticks: OATRUE, OAFALSE, OATRUE gives OAFALSE. The
        // remaining upstreams are still asked, so that a failure of theirs is reported.
        if (SUCCEEDED(hrCan) && all == OATRUE)
            all = can;
        return hrCan;
    });
    if (SUCCEEDED(hr))
        *pCanSeek = all;
    return hr;
}

} // namespace

// The callback is kept for the life of the object and runs again on each forwarded call.
CSeekingPassThrough::CSeekingPassThrough(LPUNKNOWN pOwner, UpstreamPins upstreamPins)
    : m_pOwner(pOwner), m_upstreamPins(std::move(upstreamPins))
{
}

HRESULT CSeekingPassThrough::QueryInterfaceOf(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    // IMediaPosition derives from IDispatch, so one pointer serves both. The cast is needed
    // because the class has two interface bases, each with its own vtable, and the caller must get
    // the right one.
    if (IsEqualIID(riid, IID_IMediaPosition) || IsEqualIID(riid, IID_IDispatch))
        return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    return E_NOINTERFACE;
}

// Delegating all three methods gives clients one identity: from a seeking interface they can reach
// every interface of the owner, and a reference they hold keeps the owner alive.
STDMETHODIMP CSeekingPassThrough::QueryInterface(REFIID riid, void** ppv)
{
    return m_pOwner->QueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CSeekingPassThrough::AddRef()
{
    return m_pOwner->AddRef();
}

STDMETHODIMP_(ULONG) CSeekingPassThrough::Release()
{
    return m_pOwner->Release();
}

// ---- IMediaSeeking ----

STDMETHODIMP CSeekingPassThrough::GetCapabilities(DWORD* pCapabilities)
{
    CheckPointer(pCapabilities, E_POINTER);
    // All bits set is the neutral start for the AND. Upstreams that report 0x0F and 0x35 leave
    // 0x05.
    DWORD all = ~DWORD(0);
    const HRESULT hr = Every<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking, [&](IMediaSeeking* s, size_t) {
        DWORD capabilities = 0;
        const HRESULT hrCaps = s->GetCapabilities(&capabilities);
        all &= capabilities;
        return hrCaps;
    });
    if (SUCCEEDED(hr))
        *pCapabilities = all;
    return hr;
}

STDMETHODIMP CSeekingPassThrough::CheckCapabilities(DWORD* pCapabilities)
{
    CheckPointer(pCapabilities, E_POINTER);
    // Saved because every upstream gets the full question, not the set already narrowed by the
    // ones before it.
    const DWORD asked = *pCapabilities;
    DWORD shared = 0;
    HRESULT answer = S_OK;
    const HRESULT hr = Every<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking, [&](IMediaSeeking* s, size_t i) {
        DWORD capabilities = asked;
        const HRESULT hrCheck = s->CheckCapabilities(&capabilities);
        // E_FAIL is an answer here, meaning that none of the capabilities is present, so it is
        // merged below. Any other failure ends the loop through Every.
        if (FAILED(hrCheck) && hrCheck != E_FAIL)
            return hrCheck;
        if (i == 0) {
            // The leading answer as it is; the others can only narrow it.
            shared = capabilities;
            answer = hrCheck;
        } else {
            // With 0x7 asked and 0x7 from the leading upstream, a second one that answers 0x3
            // narrows the set to 0x3 and the result to S_FALSE. A third that answers E_FAIL brings
            // them to 0 and E_FAIL.
            const DWORD narrowed = hrCheck == E_FAIL ? 0 : shared & capabilities;
            if (narrowed != shared) {
                shared = narrowed;
                // The set can shrink and still equal what was asked, when the leading upstream
                // reported extra bits: asked 0x1, leading 0x3, this one 0x1 gives S_OK.
                answer = shared == asked ? S_OK : shared ? S_FALSE : E_FAIL;
            }
        }
        // Success even after E_FAIL, so that Every goes on to the next upstream; the real result
        // travels in answer.
        return S_OK;
    });
    // Returns before the write below, so the caller's mask stays as it was.
    if (FAILED(hr))
        return hr;
    *pCapabilities = shared;
    return answer;
}

// As in the other calls through Leading, the caller's pointer is handed on unchanged, and the
// upstream decides what a null one or an unknown format returns.
STDMETHODIMP CSeekingPassThrough::IsFormatSupported(const GUID* pFormat)
{
    return Leading<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking,
                                  [&](IMediaSeeking* s) { return s->IsFormatSupported(pFormat); });
}

STDMETHODIMP CSeekingPassThrough::QueryPreferredFormat(GUID* pFormat)
{
    return Leading<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking,
                                  [&](IMediaSeeking* s) { return s->QueryPreferredFormat(pFormat); });
}

STDMETHODIMP CSeekingPassThrough::GetTimeFormat(GUID* pFormat)
{
    return Leading<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking,
                                  [&](IMediaSeeking* s) { return s->GetTimeFormat(pFormat); });
}

STDMETHODIMP CSeekingPassThrough::IsUsingTimeFormat(const GUID* pFormat)
{
    return Leading<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking,
                                  [&](IMediaSeeking* s) { return s->IsUsingTimeFormat(pFormat); });
}

// Goes to every upstream because SetPositions later sends the same numbers to all of them, and
// these name the same place only when the units agree.
STDMETHODIMP CSeekingPassThrough::SetTimeFormat(const GUID* pFormat)
{
    return Every<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking,
                                [&](IMediaSeeking* s, size_t) { return s->SetTimeFormat(pFormat); });
}

STDMETHODIMP CSeekingPassThrough::GetDuration(LONGLONG* pDuration)
{
    return Leading<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking,
                                  [&](IMediaSeeking* s) { return s->GetDuration(pDuration); });
}

STDMETHODIMP CSeekingPassThrough::GetStopPosition(LONGLONG* pStop)
{
    return Leading<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking,
                                  [&](IMediaSeeking* s) { return s->GetStopPosition(pStop); });
}

STDMETHODIMP CSeekingPassThrough::GetCurrentPosition(LONGLONG* pCurrent)
{
    return Leading<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking,
                                  [&](IMediaSeeking* s) { return s->GetCurrentPosition(pCurrent); });
}

STDMETHODIMP CSeekingPassThrough::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                    const GUID* pSourceFormat)
{
    return Leading<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking, [&](IMediaSeeking* s) {
        return s->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
    });
}

STDMETHODIMP CSeekingPassThrough::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                               DWORD dwStopFlags)
{
    // Each upstream gets the caller's values; only the leading one writes back into them.
    const LONGLONG current = pCurrent ? *pCurrent : 0;
    const LONGLONG stop = pStop ? *pStop : 0;
    return Every<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking, [&](IMediaSeeking* s, size_t i) {
        if (i == 0)
            return s->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
        // Fresh copies for each upstream, so that what one writes back does not reach the next. A
        // null pointer stays null, which keeps the call the same for all.
        LONGLONG currentCopy = current, stopCopy = stop;
        return s->SetPositions(pCurrent ? &currentCopy : nullptr, dwCurrentFlags, pStop ? &stopCopy : nullptr,
                               dwStopFlags);
    });
}

STDMETHODIMP CSeekingPassThrough::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop)
{
    return Leading<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking,
                                  [&](IMediaSeeking* s) { return s->GetPositions(pCurrent, pStop); });
}

STDMETHODIMP CSeekingPassThrough::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest)
{
    return Leading<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking,
                                  [&](IMediaSeeking* s) { return s->GetAvailable(pEarliest, pLatest); });
}

STDMETHODIMP CSeekingPassThrough::SetRate(double dRate)
{
    return Every<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking,
                                [&](IMediaSeeking* s, size_t) { return s->SetRate(dRate); });
}

STDMETHODIMP CSeekingPassThrough::GetRate(double* pdRate)
{
    return Leading<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking,
                                  [&](IMediaSeeking* s) { return s->GetRate(pdRate); });
}

STDMETHODIMP CSeekingPassThrough::GetPreroll(LONGLONG* pllPreroll)
{
    return Leading<IMediaSeeking>(m_upstreamPins, IID_IMediaSeeking,
                                  [&](IMediaSeeking* s) { return s->GetPreroll(pllPreroll); });
}

// ---- IDispatch ----

STDMETHODIMP CSeekingPassThrough::GetTypeInfoCount(UINT* pctinfo)
{
    CheckPointer(pctinfo, E_POINTER);
    *pctinfo = 0;
    return S_OK;
}

// With a type information count of 0 every index is out of range. The pointer is nulled although
// the call fails, so the caller is not left with a stale one.
STDMETHODIMP CSeekingPassThrough::GetTypeInfo(UINT /*iTInfo*/, LCID /*lcid*/, ITypeInfo** ppTInfo)
{
    CheckPointer(ppTInfo, E_POINTER);
    *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
}

STDMETHODIMP CSeekingPassThrough::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID /*lcid*/,
                                                DISPID* rgDispId)
{
    // IDispatch reserves this parameter, and it must be IID_NULL.
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    // The arrays are needed only when there are names; with cNames 0 null pointers pass, and the
    // answer is still DISP_E_UNKNOWNNAME.
    if (cNames > 0 && (!rgszNames || !rgDispId))
        return E_POINTER;
    for (UINT i = 0; i < cNames; i++)
        rgDispId[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP CSeekingPassThrough::Invoke(DISPID /*dispIdMember*/, REFIID riid, LCID /*lcid*/, WORD /*wFlags*/,
                                         DISPPARAMS* /*pDispParams*/, VARIANT* /*pVarResult*/,
                                         EXCEPINFO* /*pExcepInfo*/, UINT* /*puArgErr*/)
{
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    // GetIDsOfNames gives out no valid id, so no id passed here can name a member.
    return DISP_E_MEMBERNOTFOUND;
}

// ---- IMediaPosition ----

STDMETHODIMP CSeekingPassThrough::get_Duration(REFTIME* plength)
{
    return Leading<IMediaPosition>(m_upstreamPins, IID_IMediaPosition,
                                   [&](IMediaPosition* p) { return p->get_Duration(plength); });
}

// REFTIME counts seconds as a double, unlike the 64-bit positions of SetPositions, and passes
// through without conversion.
STDMETHODIMP CSeekingPassThrough::put_CurrentPosition(REFTIME llTime)
{
    return SetOnEvery(m_upstreamPins, llTime, &IMediaPosition::put_CurrentPosition);
}

STDMETHODIMP CSeekingPassThrough::get_CurrentPosition(REFTIME* pllTime)
{
    return Leading<IMediaPosition>(m_upstreamPins, IID_IMediaPosition,
                                   [&](IMediaPosition* p) { return p->get_CurrentPosition(pllTime); });
}

STDMETHODIMP CSeekingPassThrough::get_StopTime(REFTIME* pllTime)
{
    return Leading<IMediaPosition>(m_upstreamPins, IID_IMediaPosition,
                                   [&](IMediaPosition* p) { return p->get_StopTime(pllTime); });
}

STDMETHODIMP CSeekingPassThrough::put_StopTime(REFTIME llTime)
{
    return SetOnEvery(m_upstreamPins, llTime, &IMediaPosition::put_StopTime);
}

STDMETHODIMP CSeekingPassThrough::get_PrerollTime(REFTIME* pllTime)
{
    return Leading<IMediaPosition>(m_upstreamPins, IID_IMediaPosition,
                                   [&](IMediaPosition* p) { return p->get_PrerollTime(pllTime); });
}

STDMETHODIMP CSeekingPassThrough::put_PrerollTime(REFTIME llTime)
{
    return SetOnEvery(m_upstreamPins, llTime, &IMediaPosition::put_PrerollTime);
}

STDMETHODIMP CSeekingPassThrough::put_Rate(double dRate)
{
    return SetOnEvery(m_upstreamPins, dRate, &IMediaPosition::put_Rate);
}

STDMETHODIMP CSeekingPassThrough::get_Rate(double* pdRate)
{
    return Leading<IMediaPosition>(m_upstreamPins, IID_IMediaPosition,
                                   [&](IMediaPosition* p) { return p->get_Rate(pdRate); });
}

STDMETHODIMP CSeekingPassThrough::CanSeekForward(LONG* pCanSeekForward)
{
    return CanSeekOnEvery(m_upstreamPins, pCanSeekForward, &IMediaPosition::CanSeekForward);
}

STDMETHODIMP CSeekingPassThrough::CanSeekBackward(LONG* pCanSeekBackward)
{
    return CanSeekOnEvery(m_upstreamPins, pCanSeekBackward, &IMediaPosition::CanSeekBackward);
}
