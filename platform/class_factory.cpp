/*
 * Creates COM objects from one class-table entry and keeps the module's count of server locks.
 * CreateInstance runs the entry's creation function and then queries the new object for the
 * requested interface. The lock count is static, so all factories in the module share it.
 */
#include "platform/class_factory.h"

HINSTANCE g_hInst = nullptr;

volatile LONG CClassFactory::m_cLocked = 0;

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject(NAME("Class factory")), m_pTemplate(pTemplate), m_cRef(0)
{
}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory))
        return GetInterface(static_cast<IClassFactory*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef()
{
    return ULONG(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CClassFactory::Release()
{
    const LONG cRef = InterlockedDecrement(&m_cRef);
    if (cRef == 0)
        delete this;
    return ULONG(cRef);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv)
{
    CheckPointer(pv, E_POINTER);
    *pv = nullptr;
    // Our objects are their own controlling unknown: none can be aggregated.
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;

    HRESULT hr = S_OK;
    CUnknown* object = m_pTemplate->CreateInstance(nullptr, &hr);
    if (!object)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // An object that reports failure has no references yet, so it is deleted directly.
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    // Hold a reference around the query, so that a failed query deletes the object.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, pv);
    // After a successful query the caller's reference keeps the object alive; after a failed one
    // this takes the count from 1 to 0.
    object->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock)
{
    if (fLock)
        InterlockedIncrement(&m_cLocked);
    else
        InterlockedDecrement(&m_cLocked);
    return S_OK;
}
