// COM plumbing of the filter layer: the module-wide count of live objects, the non-delegating
// IUnknown with its reference count, and the helpers that hand out interface pointers.
#pragma once

#include <windows.h>
#include <dshow.h>

#ifndef CheckPointer
// Returns ret from the calling function when p is null.
#define CheckPointer(p, ret) \
    do {                     \
        if ((p) == nullptr)  \
            return (ret);    \
    } while (0)
#endif

#ifndef NAME
#define NAME(x) TEXT(x)
#endif

// Reference-time units: 100 ns.
#ifndef UNITS
#define UNITS 10000000
#endif
#ifndef MILLISECONDS
#define MILLISECONDS 10000
#endif

// The IUnknown of an object seen from its owner: never forwarded to an outer unknown.
// Its slots have the layout of IUnknown, so an object that is its own owner can hand out
// this interface where an IUnknown is expected.
struct INonDelegatingUnknown {
    virtual STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, LPVOID* ppv) = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingAddRef() = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Every object of the layer counts itself in the module-wide count of live objects, which
// DllCanUnloadNow consults and the tests read.
class CBaseObject {
public:
    explicit CBaseObject(LPCTSTR pName);
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    virtual ~CBaseObject();

    // Number of CBaseObject instances alive in this module.
    static LONG ObjectsActive() { return m_cObjects; }

protected:
    LPCTSTR m_pName;  // debugging name, not copied

private:
    static volatile LONG m_cObjects;
};

// Reference-counted COM object. With a null outer unknown the object is its own owner; the
// interfaces it exposes forward QueryInterface/AddRef/Release to GetOwner() (DECLARE_IUNKNOWN).
// The object deletes itself when its count reaches zero.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk);
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);  // phr is not touched
    ~CUnknown() override = default;

    // IUnknown itself; everything else E_NOINTERFACE. E_POINTER for a null ppv.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, LPVOID* ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    // Deletes the object when the count reaches zero (the count is set to 1 during the delete,
    // so that a destructor that hands out and takes back references does not recurse).
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // The controlling unknown: the outer unknown, or this object's non-delegating IUnknown.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }

protected:
    volatile LONG m_cRef;

private:
    const LPUNKNOWN m_pUnknown;
};

// Stores pUnk in *ppv with one reference added. E_POINTER for a null ppv, else S_OK.
STDAPI GetInterface(LPUNKNOWN pUnk, void** ppv);

// A copy of psz in task memory (CoTaskMemFree) in *ppszReturn. E_POINTER, E_OUTOFMEMORY.
STDAPI AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn);

// Declares QueryInterface, AddRef and Release of a class's interfaces as forwarding to its owner.
#define DECLARE_IUNKNOWN                                                                        \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) { return GetOwner()->QueryInterface(riid, ppv); } \
    STDMETHODIMP_(ULONG) AddRef() { return GetOwner()->AddRef(); }                              \
    STDMETHODIMP_(ULONG) Release() { return GetOwner()->Release(); }
