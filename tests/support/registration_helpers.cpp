/*
 * Drives and inspects the registration of an in-process COM server. RunRegsvr32 changes the
 * registry, ReadServerKeys and MapperFindsFilter read back what is registered, and DllServesClass
 * goes past the registry by loading the DLL and asking its class-object export. The functions
 * share no state, and the lookups report a failure as false or an empty optional rather than as an
 * error code.
 */
#include "tests/support/registration_helpers.h"

#include <dshow.h>

#include "tests/support/com_ptr.h"

namespace nz::test {

std::wstring GuidString(REFGUID guid)
{
    wchar_t text[64] = {};
    // The braced form takes 38 characters and a terminator, so it fits the 64 and the call cannot
    // fail for lack of room.
    StringFromGUID2(guid, text, 64);
    return text;
}

std::wstring NormalPath(std::wstring path)
{
    for (wchar_t& c : path)
        c = c == L'/' ? L'\\' : wchar_t(towupper(c));
    return path;
}

DWORD RunRegsvr32(const std::wstring& dllPath, bool unregister)
{
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(system) + L"\\regsvr32.exe\" /s " + (unregister ? L"/u " : L"") + L"\"" +
                       dllPath + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write to the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return DWORD(-1);
    DWORD code = DWORD(-1);
    // After a timeout the exit code is not read, since a running process would give STILL_ACTIVE
    // (259); code then keeps DWORD(-1), the same answer as for a failed start.
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

bool ClassesKeyExists(const std::wstring& subkey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

namespace {

std::optional<std::wstring> ReadString(const std::wstring& subkey, const wchar_t* value)
{
    wchar_t buffer[1024] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    // A null value name reads the key's default value. A value that is absent, of another type or
    // too long for the buffer counts as missing.
    if (RegGetValueW(HKEY_CLASSES_ROOT, subkey.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

std::optional<std::wstring> ReadBstr(IPropertyBag* bag, const wchar_t* property)
{
    VARIANT v;
    VariantInit(&v);
    std::optional<std::wstring> text;
    if (SUCCEEDED(bag->Read(property, &v, nullptr)) && v.vt == VT_BSTR)
        text = v.bstrVal;
    // VariantClear frees the BSTR, so the text has to be copied out before it.
    VariantClear(&v);
    return text;
}

}  // namespace

ServerKeys ReadServerKeys(REFCLSID clsid)
{
    const std::wstring key = L"CLSID\\" + GuidString(clsid);
    ServerKeys keys;
    keys.present = ClassesKeyExists(key);
    keys.name = ReadString(key, nullptr);
    keys.path = ReadString(key + L"\\InprocServer32", nullptr);
    keys.threadingModel = ReadString(key + L"\\InprocServer32", L"ThreadingModel");
    return keys;
}

bool MapperFindsFilter(REFCLSID clsid, const wchar_t* name, DWORD minMerit, std::wstring* friendlyName)
{
    ComPtr<IFilterMapper2> mapper;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                mapper.PutVoid())))
        return false;
    ComPtr<IEnumMoniker> monikers;
    // With no media types or pin categories given, merit alone limits the list.
    if (FAILED(mapper->EnumMatchingFilters(monikers.Put(), 0, FALSE, minMerit, FALSE, 0, nullptr, nullptr, nullptr,
                                           FALSE, FALSE, 0, nullptr, nullptr, nullptr)) ||
        !monikers)
        return false;
    IMoniker* raw = nullptr;
    while (monikers->Next(1, &raw, nullptr) == S_OK) {
        ComPtr<IMoniker> moniker = ComPtr<IMoniker>::Attach(raw);
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())) || !bag)
            continue;
        const std::optional<std::wstring> text = ReadBstr(bag.Get(), L"CLSID");
        CLSID listed;
        if (!text || FAILED(CLSIDFromString(text->c_str(), &listed)) || !IsEqualCLSID(listed, clsid))
            continue;
        const std::optional<std::wstring> listedName = ReadBstr(bag.Get(), L"FriendlyName");
        // A CLSID can be listed under more than one name, so a wrong name moves on to the next
        // moniker instead of ending the search.
        if (name && (!listedName || *listedName != name))
            continue;
        if (friendlyName && listedName)
            *friendlyName = *listedName;
        return true;
    }
    return false;
}

ServerDll::ServerDll(const std::wstring& path)
{
    module = LoadLibraryW(path.c_str());
    if (!module) {
        loadError = GetLastError();
        return;
    }
    getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    canUnloadNow =
        reinterpret_cast<CanUnloadNowFn>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
}

ServerDll::~ServerDll()
{
    if (module)
        FreeLibrary(module);
}

bool DllServesClass(const std::wstring& dllPath, REFCLSID clsid)
{
    ServerDll dll(dllPath);
    if (!dll.getClassObject)
        return false;
    // Declared after dll, so the factory is released before FreeLibrary unloads the code behind
    // it.
    ComPtr<IClassFactory> factory;
    return dll.getClassObject(clsid, IID_IClassFactory, factory.PutVoid()) == S_OK;
}

}  // namespace nz::test
