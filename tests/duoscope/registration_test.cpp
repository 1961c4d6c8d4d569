// Self-registration of the built Duoscope DLL through regsvr32, the filter mapper's view of it,
// the identity answers of a filter made by the DLL's class factory, and the DLL's unload answer.
#include <windows.h>
#include <dshow.h>

#include <string>

#include <gtest/gtest.h>

namespace {

const wchar_t kDllPath[] = L"" DUOSCOPE_DLL;
const wchar_t kFilterName[] = L"Nerio Zemo Video Compare";
const wchar_t kFilterClsid[] = L"{598FB8F7-C4C5-47B8-8461-95962919A7D1}";
const CLSID kClsidDuoscope = {0x598fb8f7, 0xc4c5, 0x47b8, {0x84, 0x61, 0x95, 0x96, 0x29, 0x19, 0xa7, 0xd1}};
const CLSID kClsidPage = {0x07807c54, 0xca6e, 0x47ea, {0xbb, 0x29, 0x2e, 0xf1, 0xac, 0x33, 0xaf, 0x2b}};
constexpr DWORD kMerit = 0x00200000;

// regsvr32 of this process's bitness (a 32-bit process is redirected to the 32-bit one).
DWORD RunRegsvr32(const std::wstring& switches)
{
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(system) + L"\\regsvr32.exe\" " + switches + L" \"" + kDllPath + L"\"";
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

bool ReadString(const std::wstring& path, const wchar_t* value, std::wstring* out)
{
    wchar_t buffer[1024] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return false;
    *out = buffer;
    return true;
}

std::wstring NormalPath(std::wstring path)
{
    for (wchar_t& c : path)
        c = c == L'/' ? L'\\' : towupper(c);
    return path;
}

// Is the filter among those the mapper lists with at least minMerit?
bool MapperFinds(DWORD minMerit)
{
    IFilterMapper2* mapper = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper))))
        return false;
    IEnumMoniker* monikers = nullptr;
    bool found = false;
    if (SUCCEEDED(mapper->EnumMatchingFilters(&monikers, 0, FALSE, minMerit, FALSE, 0, nullptr, nullptr, nullptr,
                                              FALSE, FALSE, 0, nullptr, nullptr, nullptr)) && monikers) {
        IMoniker* moniker = nullptr;
        while (!found && monikers->Next(1, &moniker, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
                VARIANT name, clsid;
                VariantInit(&name);
                VariantInit(&clsid);
                if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) &&
                    SUCCEEDED(bag->Read(L"CLSID", &clsid, nullptr)) && name.vt == VT_BSTR && clsid.vt == VT_BSTR)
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

class DuoscopeDll : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(DuoscopeDll, Regsvr32RegistersServerAndFilterThenRemovesThem)
{
    ASSERT_EQ(RunRegsvr32(L"/s"), 0u);
    const std::wstring key = std::wstring(L"CLSID\\") + kFilterClsid;
    std::wstring path, model, name;
    ASSERT_TRUE(ReadString(key + L"\\InprocServer32", nullptr, &path));
    EXPECT_EQ(NormalPath(path), NormalPath(kDllPath));
    ASSERT_TRUE(ReadString(key + L"\\InprocServer32", L"ThreadingModel", &model));
    EXPECT_EQ(model, L"Both");
    ASSERT_TRUE(ReadString(key, nullptr, &name));
    EXPECT_EQ(name, kFilterName);
    EXPECT_TRUE(MapperFinds(kMerit));
    EXPECT_FALSE(MapperFinds(kMerit + 1));

    EXPECT_EQ(RunRegsvr32(L"/u /s"), 0u);
    HKEY handle = nullptr;
    EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle), ERROR_SUCCESS);
    EXPECT_FALSE(MapperFinds(kMerit));
}

TEST_F(DuoscopeDll, FactoryObjectAnswersIdentityAndDllUnloadsWhenItIsGone)
{
    HMODULE dll = LoadLibraryW(kDllPath);
    ASSERT_NE(dll, nullptr) << GetLastError();
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    auto canUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
    ASSERT_TRUE(getClassObject && canUnload);
    EXPECT_EQ(canUnload(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(kClsidDuoscope, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    factory->Release();
    EXPECT_EQ(canUnload(), S_FALSE);

    CLSID clsid = {};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kClsidDuoscope));
    EXPECT_EQ(filter->GetClassID(nullptr), E_POINTER);

    ISpecifyPropertyPages* pages = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)), S_OK);
    CAUUID list = {};
    EXPECT_EQ(pages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_TRUE(IsEqualCLSID(list.pElems[0], kClsidPage));
    CoTaskMemFree(list.pElems);
    EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
    pages->Release();

    IPersistStream* persist = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)), S_OK);
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kClsidDuoscope));
    persist->Release();

    // Pins: "Input 0", "Input 1", "Output 0", each holding its own reference past the filter's life.
    IPin* pin = nullptr;
    ASSERT_EQ(filter->FindPin(L"Input 1", &pin), S_OK);
    EXPECT_EQ(filter->Release(), 0u);
    PIN_DIRECTION direction = PINDIR_OUTPUT;
    EXPECT_EQ(pin->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_INPUT);
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(pin->Release(), 0u);
    EXPECT_EQ(canUnload(), S_OK);
    FreeLibrary(dll);
}

} // namespace
