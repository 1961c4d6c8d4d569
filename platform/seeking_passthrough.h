// CSeekingPassThrough: IMediaSeeking and IMediaPosition for an output pin (or a renderer) whose
// stream positions are those of its filter's sources. Every call is forwarded to the output pins
// connected to the filter's inputs, so that a graph can show a duration and seek through the filter.
//
// The upstream pins come from a callback, in order, the leading one first; their answers combine:
// - setters (SetTimeFormat, SetPositions, SetRate; put_CurrentPosition, put_StopTime,
//   put_PrerollTime, put_Rate) go to every upstream with the caller's values and succeed only when
//   all succeed; otherwise the first failure is returned (upstreams before it keep the new value).
//   SetPositions hands back the leading upstream's times when the flags ask for them.
// - GetCapabilities and CheckCapabilities answer what every upstream can do (the AND of their
//   capabilities); a failure of any is returned. CanSeekForward and CanSeekBackward likewise: OATRUE
//   only when every upstream answers OATRUE.
// - every other call is the leading upstream's answer.
// Times and formats pass through unchanged. An upstream pin that lacks the interface (IMediaSeeking,
// or IMediaPosition for its calls) makes the call answer E_NOTIMPL, as a stream that cannot seek,
// before any upstream is called; with no upstream connected every call answers
// VFW_E_NOT_CONNECTED. Either way out-parameters are left as the caller set them.
//
// No lock is taken or held while an upstream is called: a seek flushes the graph, and the flush
// comes back into the filter's input pins on this thread or on others.
//
// The object is a member of its owner: its IUnknown methods go to the owner's (controlling)
// IUnknown, and the owner's NonDelegatingQueryInterface hands it out through QueryInterfaceOf.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <functional>
#include <vector>

class CSeekingPassThrough : public IMediaSeeking, public IMediaPosition {
public:
    // Appends the output pins currently connected to the filter's inputs, the leading one first,
    // each with one reference added (the pass-through releases them). It must not wait for a lock
    // that a streaming thread or a state change may hold while it waits for this caller.
    using UpstreamPins = std::function<void(std::vector<IPin*>* pins)>;

    // pOwner: the controlling IUnknown of the object that exposes the interfaces (not referenced:
    // the pass-through lives inside it).
    CSeekingPassThrough(LPUNKNOWN pOwner, UpstreamPins upstreamPins);
    virtual ~CSeekingPassThrough() = default;
    CSeekingPassThrough(const CSeekingPassThrough&) = delete;
    CSeekingPassThrough& operator=(const CSeekingPassThrough&) = delete;

    // For the owner's NonDelegatingQueryInterface: IMediaSeeking, IMediaPosition and IDispatch (the
    // IMediaPosition part) with a reference added; E_NOINTERFACE (*ppv untouched) for any other IID.
    HRESULT QueryInterfaceOf(REFIID riid, void** ppv);

    // IUnknown: the owner's.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    // S_OK when every upstream has all the capabilities asked for, S_FALSE when they share some,
    // E_FAIL when they share none; *pCapabilities becomes the shared ones.
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

    // IDispatch: no type information; names are unknown and nothing can be invoked.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;  // 0
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;  // DISP_E_BADINDEX
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                               DISPID* rgDispId) override;  // DISP_E_UNKNOWNNAME, DISPID_UNKNOWN each
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                        UINT* puArgErr) override;  // DISP_E_MEMBERNOTFOUND

    // IMediaPosition, forwarded to the upstream pins' IMediaPosition.
    STDMETHODIMP get_Duration(REFTIME* plength) override;
    STDMETHODIMP put_CurrentPosition(REFTIME llTime) override;
    STDMETHODIMP get_CurrentPosition(REFTIME* pllTime) override;
    STDMETHODIMP get_StopTime(REFTIME* pllTime) override;
    STDMETHODIMP put_StopTime(REFTIME llTime) override;
    STDMETHODIMP get_PrerollTime(REFTIME* pllTime) override;
    STDMETHODIMP put_PrerollTime(REFTIME llTime) override;
    STDMETHODIMP put_Rate(double dRate) override;
    STDMETHODIMP get_Rate(double* pdRate) override;
    STDMETHODIMP CanSeekForward(LONG* pCanSeekForward) override;
    STDMETHODIMP CanSeekBackward(LONG* pCanSeekBackward) override;

private:
    const LPUNKNOWN m_pOwner;
    const UpstreamPins m_upstreamPins;
};
