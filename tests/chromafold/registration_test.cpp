// Self-registration of the built Chromafold DLL through regsvr32, the filter mapper's view of it,
// and the DLL's unload answer once every object is gone.
#include <windows.h>
#include <dshow.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

const wchar_t kDllPath[] = L"" CHROMAFOLD_DLL;
const wchar_t kFilterName[] = L"Nerio Zemo RGB to YUV Converter";
const wchar_t kFilterClsid[] = L"{D710F353-A342-4335-AA5F-4C9BE46F019A}";
const CLSID kClsidChromafold = {0xd710f353, 0xa342, 0x4335, {0xaa, 0x5f, 0x4c, 0x9b, 0xe4, 0x6f, 0x01, 0x9a}};

// Runs regsvr32 of this process's bitness; returns its exit code, or -1.
DWORD RunRegsvr32(const std::wstring& switches)
{
    std::wstring cmd = L"regsvr32.exe " + switches + L" \"" + kDllPath + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return DWORD(-1);
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

bool ReadString(HKEY root, const std::wstring& path, const wchar_t* value, std::wstring* out)
{
    wchar_t buffer[1024] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    if (RegGetValueW(root, path.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return false;
    *out = buffer;
    return true;
}

// Upper case with backslashes, for comparing paths.
std::wstring WindowsPath(std::wstring path)
{
    for (wchar_t& c : path)
        c = c == L'/' ? L'\\' : towupper(c);
    return path;
}

bool KeyExists(const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Merit-filtered enumeration through IFilterMapper2: is our filter among those of at least minMerit?
bool MapperFinds(DWORD minMerit)
{
    IFilterMapper2* mapper = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper))))
        return false;
    IEnumMoniker* monikers = nullptr;
    bool found = false;
    if (SUCCEEDED(mapper->EnumMatchingFilters(&monikers, 0, FALSE, minMerit, FALSE, 0, nullptr, nullptr,
                                              nullptr, FALSE, FALSE, 0, nullptr, nullptr, nullptr)) &&
        monikers) {
        IMoniker* moniker = nullptr;
        while (!found && monikers->Next(1, &moniker, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                                 reinterpret_cast<void**>(&bag)))) {
                VARIANT name, clsid;
                VariantInit(&name);
                VariantInit(&clsid);
                if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) &&
                    SUCCEEDED(bag->Read(L"CLSID", &clsid, nullptr)) && name.vt == VT_BSTR &&
                    clsid.vt == VT_BSTR)
                    found = wcscmp(name.bstrVal, kFilterName) == 0 && _wcsicmp(clsid.bstrVal, kFilterClsid) == 0;
                VariantClear(&name);
                VariantClear(&clsid);
                bag->Release();
            }
            moniker->Release();
        }
        monikers->Release();
    }
    mapper->Release();
    return found;
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override
    {
        RunRegsvr32(L"/u /s");
        CoUninitialize();
    }
};

// True when the built DLL's class factory serves the class.
bool DllServes(REFCLSID clsid)
{
    HMODULE dll = LoadLibraryW(kDllPath);
    if (!dll)
        return false;
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(dll, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    const bool served = getClassObject &&
                        getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK;
    if (factory)
        factory->Release();
    FreeLibrary(dll);
    return served;
}

TEST_F(Registration, Regsvr32WritesServerKeysAndFilterThenRemovesThem)
{
    // The filter, and the property page once the DLL serves it.
    const CLSID kClsidPage = {0x650bcc5f, 0x4424, 0x40aa, {0xba, 0x2a, 0x08, 0xbc, 0xa0, 0xf2, 0x04, 0xe1}};
    struct Server {
        const wchar_t* clsid;
        const wchar_t* name;
        bool required;
    } const servers[] = {
        {kFilterClsid, kFilterName, true},
        {L"{650BCC5F-4424-40AA-BA2A-08BCA0F204E1}", L"RGB2YUV Properties", DllServes(kClsidPage)},
    };
    ASSERT_TRUE(DllServes(kClsidChromafold));
    ASSERT_EQ(RunRegsvr32(L"/s"), 0u);

    for (const Server& s : servers) {
        if (!s.required)
            continue;
        SCOPED_TRACE(std::string(s.clsid, s.clsid + wcslen(s.clsid)));
        const std::wstring key = std::wstring(L"CLSID\\") + s.clsid;
        std::wstring path, model, name;
        ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr, &path));
        EXPECT_EQ(WindowsPath(path), WindowsPath(kDllPath)) << std::string(path.begin(), path.end());
        ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", &model));
        EXPECT_EQ(model, L"Both");
        ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, key, nullptr, &name));
        EXPECT_EQ(name, s.name);
    }
    EXPECT_TRUE(MapperFinds(MERIT_NORMAL));
    EXPECT_FALSE(MapperFinds(MERIT_NORMAL + 1));

    ASSERT_EQ(RunRegsvr32(L"/u /s"), 0u);
    for (const Server& s : servers)
        EXPECT_FALSE(KeyExists(std::wstring(L"CLSID\\") + s.clsid));
    EXPECT_FALSE(MapperFinds(MERIT_NORMAL));
}

// The DLL loaded straight from its file: objects and factory locks keep it in memory, and once the
// graph holding the filter is released it may unload.
TEST_F(Registration, DllCanUnloadNowOnceGraphIsReleased)
{
    HMODULE dll = LoadLibraryW(kDllPath);
    ASSERT_NE(dll, nullptr) << GetLastError();
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void (*)()>(GetProcAddress(dll, "DllGetClassObject")));
    auto canUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void (*)()>(GetProcAddress(dll, "DllCanUnloadNow")));
    ASSERT_TRUE(getClassObject && canUnload);
    EXPECT_EQ(canUnload(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(kClsidChromafold, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    factory->Release();
    EXPECT_EQ(canUnload(), S_FALSE);

    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    ASSERT_EQ(graph->AddFilter(filter, L"Chromafold"), S_OK);
    filter->Release();
    EXPECT_EQ(canUnload(), S_FALSE);
    graph->Release();
    EXPECT_EQ(canUnload(), S_FALSE); // the server lock still holds it

    ASSERT_EQ(getClassObject(kClsidChromafold, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(canUnload(), S_OK);
    FreeLibrary(dll);
}

TEST(VersionResource, NamesTheFilterAndVersion)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(kDllPath, &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(kDllPath, 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD(MAKELONG(7, 1)));
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), 47);
    for (const auto& [key, expected] : {std::pair<const wchar_t*, const wchar_t*>{L"FileVersion", L"1.7.47"},
                                        {L"FileDescription", kFilterName}}) {
        wchar_t* value = nullptr;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
        ASSERT_TRUE(VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length));
        EXPECT_STREQ(value, expected);
    }
}

} // namespace
