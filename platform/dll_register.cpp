// Self-registration of the DLL's g_Templates table: the COM server keys, then the filters.
#include "platform/class_factory.h"

#include <cwchar>

namespace {

HRESULT FromWin32(LONG error)
{
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(DWORD(error));
}

HRESULT SetStringValue(HKEY key, LPCWSTR name, LPCWSTR value)
{
    const DWORD bytes = DWORD((wcslen(value) + 1) * sizeof(WCHAR));
    return FromWin32(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes));
}

// CLSID\{clsid} = name; CLSID\{clsid}\InprocServer32 = path, ThreadingModel = Both.
HRESULT RegisterServer(const CLSID& clsid, LPCWSTR name, LPCWSTR path)
{
    WCHAR guid[64];
    if (!StringFromGUID2(clsid, guid, 64))
        return E_FAIL;
    WCHAR keyName[128];
    swprintf(keyName, 128, L"CLSID\\%ls", guid);

    HKEY key = nullptr;
    HRESULT hr = FromWin32(RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key, nullptr));
    if (FAILED(hr))
        return hr;
    hr = SetStringValue(key, nullptr, name ? name : L"");
    HKEY server = nullptr;
    if (SUCCEEDED(hr))
        hr = FromWin32(RegCreateKeyExW(key, L"InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                       nullptr, &server, nullptr));
    if (SUCCEEDED(hr)) {
        hr = SetStringValue(server, nullptr, path);
        if (SUCCEEDED(hr))
            hr = SetStringValue(server, L"ThreadingModel", L"Both");
        RegCloseKey(server);
    }
    RegCloseKey(key);
    return hr;
}

// Removes CLSID\{clsid} with everything below it; a key that is not there is fine.
HRESULT UnregisterServer(const CLSID& clsid)
{
    WCHAR guid[64];
    if (!StringFromGUID2(clsid, guid, 64))
        return E_FAIL;
    WCHAR keyName[128];
    swprintf(keyName, 128, L"CLSID\\%ls", guid);
    const LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyName);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return S_OK;
    return FromWin32(error);
}

// The filters of every template with setup data, through one mapper (IFilterMapper without
// IFilterMapper2). Registration stops at the first failure; unregistration goes on and returns the
// first failure.
HRESULT RegisterFilters(BOOL bRegister)
{
    // COM is normally initialised by the caller (regsvr32); balance our own.
    const HRESULT hrInit = CoInitialize(nullptr);
    const bool uninitialize = SUCCEEDED(hrInit);
    IFilterMapper2* mapper2 = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper2))))
        mapper2 = nullptr;  // AMovieSetupRegisterFilter2 falls back to IFilterMapper
    HRESULT hr = S_OK;
    for (int i = 0; i < g_cTemplates; i++) {
        const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
        if (!setup)
            continue;
        const HRESULT hrFilter = AMovieSetupRegisterFilter2(setup, mapper2, bRegister);
        if (FAILED(hrFilter) && SUCCEEDED(hr))
            hr = hrFilter;
        if (FAILED(hr) && bRegister)
            break;
    }
    if (mapper2)
        mapper2->Release();
    if (uninitialize)
        CoUninitialize();
    return hr;
}

// Removes the filters, then the COM servers, of every template; the first failure is returned.
HRESULT UnregisterAll()
{
    HRESULT hr = RegisterFilters(FALSE);
    for (int i = 0; i < g_cTemplates; i++) {
        if (!g_Templates[i].m_ClsID)
            continue;
        const HRESULT hrServer = UnregisterServer(*g_Templates[i].m_ClsID);
        if (FAILED(hrServer) && SUCCEEDED(hr))
            hr = hrServer;
    }
    return hr;
}

} // namespace

STDAPI AMovieDllRegisterServer2(BOOL bRegister)
{
    if (!bRegister)
        return UnregisterAll();

    WCHAR path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(g_hInst, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);

    // The COM servers first, so that the mapper may look at them, then the filters. A failure on
    // the way removes whatever was written: a half-registered DLL is not left behind.
    HRESULT hr = S_OK;
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); i++) {
        if (g_Templates[i].m_ClsID)
            hr = RegisterServer(*g_Templates[i].m_ClsID, g_Templates[i].m_Name, path);
    }
    if (SUCCEEDED(hr))
        hr = RegisterFilters(TRUE);
    if (SUCCEEDED(hr))
        return S_OK;
    UnregisterAll();
    return SELFREG_E_CLASS;
}
