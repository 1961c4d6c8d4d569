// Helpers for tests of a self-registering filter DLL: regsvr32 runs, the COM server keys and the
// filter mapper's view as this process sees them (its bitness's registry view), and the DLL's
// class-object exports loaded by hand.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace nz::test {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::wstring GuidString(REFGUID guid);
// Backslashes and upper case, for comparing paths read from the registry.
std::wstring NormalPath(std::wstring path);

// Runs "regsvr32.exe /s [/u] dllPath" from the system directory (the regsvr32 of this process's
// bitness) and waits up to a minute: its exit code, or DWORD(-1) when it did not run or finish.
DWORD RunRegsvr32(const std::wstring& dllPath, bool unregister);

// Whether HKEY_CLASSES_ROOT\subkey exists.
bool ClassesKeyExists(const std::wstring& subkey);

// HKEY_CLASSES_ROOT\CLSID\{clsid}: whether the key exists, its default value, and its
// InprocServer32 key's default value and ThreadingModel; a value that is missing (or no string)
// stays empty.
struct ServerKeys {
    bool present = false;
    std::optional<std::wstring> name, path, threadingModel;
};
ServerKeys ReadServerKeys(REFCLSID clsid);

// Whether IFilterMapper2::EnumMatchingFilters with at least minMerit lists a filter of this CLSID
// and, unless name is null, this friendly name. *friendlyName (when given) receives the listed
// filter's friendly name.
bool MapperFindsFilter(REFCLSID clsid, const wchar_t* name, DWORD minMerit, std::wstring* friendlyName = nullptr);

// A COM server DLL loaded by path, with its DllGetClassObject and DllCanUnloadNow exports (null
// when missing); freed on destruction.
class ServerDll {
public:
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

    explicit ServerDll(const std::wstring& path);
    ~ServerDll();
    ServerDll(const ServerDll&) = delete;
    ServerDll& operator=(const ServerDll&) = delete;

    HMODULE module = nullptr;
    DWORD loadError = 0;  // GetLastError of a failed LoadLibrary
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadNowFn canUnloadNow = nullptr;
};

// Whether the DLL, loaded for the call, hands out an IClassFactory for the class.
bool DllServesClass(const std::wstring& dllPath, REFCLSID clsid);

}  // namespace nz::test
