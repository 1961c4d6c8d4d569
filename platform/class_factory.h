// The COM in-process server of a filter DLL: the factory-template table that the DLL defines
// (g_Templates, g_cTemplates), the class factory over it, the registration setup records, and the
// DLL entry points the layer provides: DllMain, DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer and DllUnregisterServer. They come as one unit (platform/dll_entry.cpp): a DLL
// that links the layer gets all five and must not define any of them itself; its .def file exports
// the four COM ones. Programs (tests) that call them directly must define g_Templates.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "platform/com_object.h"

// Filter registration records. mingw-w64's strmif.h has REGPINTYPES and REGFILTERPINS but not the
// AMOVIESETUP names.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE, *PAMOVIESETUP_MEDIATYPE, *LPAMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN, *PAMOVIESETUP_PIN, *LPAMOVIESETUP_PIN;

typedef struct _AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
} AMOVIESETUP_FILTER, *PAMOVIESETUP_FILTER, *LPAMOVIESETUP_FILTER;

// Creates an object for the factory: (outer unknown, always NULL from CClassFactory; result) -> the
// new object or NULL.
typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the DLL loads and FALSE when it unloads (and for each process attach/detach).
typedef void(CALLBACK* LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

// One entry of the DLL's class table. An aggregate, so that the table is written as braces:
// { name, &clsid, creation function, init routine or NULL, setup data or NULL }.
class CFactoryTemplate {
public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
    CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Defined by every filter DLL.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The module's instance handle, set by DllMain.
extern HINSTANCE g_hInst;

// IClassFactory over one template entry. Counts itself as a live object; LockServer counts server
// locks, which keep DllCanUnloadNow at S_FALSE.
class CClassFactory : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // CLASS_E_NOAGGREGATION (and *pv NULL) whenever an outer unknown is given: the creation
    // functions always get NULL. E_OUTOFMEMORY when the creation function gives no object.
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

    // The module's server-lock count.
    static BOOL IsLocked() { return m_cLocked > 0; }
    static LONG LockCount() { return m_cLocked; }

private:
    const CFactoryTemplate* const m_pTemplate;
    volatile LONG m_cRef;
    static volatile LONG m_cLocked;
};

// Registers (TRUE) or unregisters (FALSE) every entry of g_Templates: CLSID\{clsid} with the name,
// InprocServer32 = this DLL's path with ThreadingModel "Both"; then each entry with setup data as a
// filter in CLSID_LegacyAmFilterCategory through IFilterMapper2 (else IFilterMapper), with the
// setup name and merit and no pins. A registration that fails on the way removes everything of the
// table (as unregistration does) and answers SELFREG_E_CLASS. Unregistration reverses
// registration, tolerating classes and filters that are not registered, and returns the first
// failure.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);

// Registers or unregisters one filter's setup data in CLSID_LegacyAmFilterCategory through pIFM2
// (NULL: a new CLSID_FilterMapper2), else through IFilterMapper. Name, merit and the setup's pins
// (our filters have none). S_FALSE for NULL setup data; a filter that is not registered is no error
// on unregistration.
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2, BOOL bRegister);

// The DLL entry points served by the layer (declared for the tests that call them directly).
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved);
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();
