/*
 * Provides object counting, reference counting and interface hand-out for COM classes. A CUnknown
 * starts with a count of zero, so its creator must take a reference before releasing any.
 * GetInterface adds one for each pointer it hands out.
 */
#include "platform/com_object.h"

volatile LONG CBaseObject::m_cObjects = 0;

CBaseObject::CBaseObject(LPCTSTR pName) : m_pName(pName)
{
    InterlockedIncrement(&m_cObjects);
}

CBaseObject::~CBaseObject()
{
    // Base destructors run last, so an object still counts as live while its derived parts are
    // being destroyed.
    InterlockedDecrement(&m_cObjects);
}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName),
      m_cRef(0),
      // Without an outer unknown the object is its own owner: its non-delegating IUnknown has
      // the slot layout of IUnknown.
      m_pUnknown(pUnk ? pUnk : reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this)))
{
}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* /*phr*/) : CUnknown(pName, pUnk) {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, LPVOID* ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IUnknown))
        return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this)), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef()
{
    return ULONG(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease()
{
    const LONG lRef = InterlockedDecrement(&m_cRef);
    if (lRef == 0) {
        // Guard against a destructor that takes and gives back a reference.
        m_cRef = 1;
        // The object is gone after this, so the result is a constant rather than a read of m_cRef.
        delete this;
        return 0;
    }
    return ULONG(lRef);
}

STDAPI GetInterface(LPUNKNOWN pUnk, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    *ppv = pUnk;
    // The AddRef goes through the interface itself, so a delegating object counts on its owner.
    pUnk->AddRef();
    return S_OK;
}

STDAPI AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn)
{
    CheckPointer(ppszReturn, E_POINTER);
    *ppszReturn = nullptr;
    // A null source becomes an empty string, so the allocation holds just the terminator.
    if (!psz)
        psz = L"";
    const size_t bytes = (wcslen(psz) + 1) * sizeof(WCHAR);
    *ppszReturn = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*ppszReturn)
        return E_OUTOFMEMORY;
    CopyMemory(*ppszReturn, psz, bytes);
    return S_OK;
}
