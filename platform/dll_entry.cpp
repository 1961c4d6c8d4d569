// The five entry points of a filter DLL over its g_Templates table: DllMain, DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer and DllUnregisterServer.
//
// They live in one object file on purpose. The DLL start-up code references DllMain, which pulls
// this object out of the static library, and with it the four exports the DLL's .def file names
// (on i686 the .def names alone do not pull an archive member: the symbols are decorated). A
// program that is not a DLL never references DllMain and so never needs g_Templates.
#include "platform/class_factory.h"

#include <new>

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/)
{
    switch (dwReason) {
    case DLL_PROCESS_ATTACH:
        g_hInst = hInstance;
        DisableThreadLibraryCalls(hInstance);
        for (int i = 0; i < g_cTemplates; i++) {
            if (g_Templates[i].m_lpfnInit)
                g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
        }
        break;
    case DLL_PROCESS_DETACH:
        for (int i = 0; i < g_cTemplates; i++) {
            if (g_Templates[i].m_lpfnInit)
                g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
        }
        break;
    default:
        break;
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv)
{
    CheckPointer(pv, E_POINTER);
    *pv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    for (int i = 0; i < g_cTemplates; i++) {
        const CFactoryTemplate* entry = &g_Templates[i];
        if (!entry->m_ClsID || !entry->IsClassID(rClsID) || !entry->m_lpfnNew)
            continue;
        CClassFactory* factory = new (std::nothrow) CClassFactory(entry);
        if (!factory)
            return E_OUTOFMEMORY;
        factory->AddRef();
        *pv = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow()
{
    // Live objects include class factories still held by a client.
    if (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() != 0)
        return S_FALSE;
    return S_OK;
}

STDAPI DllRegisterServer()
{
    return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer()
{
    return AMovieDllRegisterServer2(FALSE);
}
