// Self-registration of a small filter DLL built on our layer (NzPlatformTestFilter.dll): regsvr32
// and regsvr32 /u, the COM server keys, the filter mapper's view, and the DLL's class objects and
// unload answer. Runs in the registry view of this process's bitness.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/test_filter_dll.h"
#include "tests/support/graph_helpers.h"

using namespace nz::test;

namespace {

std::wstring Widen(const char* s)
{
    std::wstring w;
    while (*s)
        w.push_back(wchar_t(*s++));
    return w;
}

// The DLL path as Windows programs see it, with backslashes.
std::wstring DllPath()
{
    std::wstring path = Widen(NZ_TEST_FILTER_DLL);
    for (auto& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

std::wstring Lower(std::wstring s)
{
    for (auto& c : s)
        c = wchar_t(towlower(c));
    return s;
}

std::wstring GuidString(REFGUID guid)
{
    wchar_t text[64];
    StringFromGUID2(guid, text, 64);
    return text;
}

// regsvr32.exe with the given switches; its exit code, or -1 when it could not run.
long RunRegsvr32(const std::wstring& switches)
{
    std::wstring command = L"regsvr32.exe " + switches + L" \"" + DllPath() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = DWORD(-1);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return long(code);
}

bool ReadString(HKEY root, const std::wstring& key, const wchar_t* value, std::wstring* out)
{
    wchar_t buffer[1024];
    DWORD bytes = sizeof(buffer);
    if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
        return false;
    *out = buffer;
    return true;
}

bool KeyExists(HKEY root, const std::wstring& key)
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

// Whether IFilterMapper2::EnumMatchingFilters with at least this merit lists the filter; its
// friendly name goes to *name.
bool MapperFinds(REFCLSID clsid, DWORD merit, std::wstring* name = nullptr)
{
    ComPtr<IFilterMapper2> mapper;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                mapper.PutVoid())))
        return false;
    ComPtr<IEnumMoniker> e;
    if (mapper->EnumMatchingFilters(e.Put(), 0, FALSE, merit, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0,
                                    nullptr, nullptr, nullptr) != S_OK ||
        !e)
        return false;
    IMoniker* moniker = nullptr;
    bool found = false;
    while (!found && e->Next(1, &moniker, nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) {
            VARIANT v;
            VariantInit(&v);
            if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR) {
                CLSID c;
                if (SUCCEEDED(CLSIDFromString(v.bstrVal, &c)) && IsEqualCLSID(c, clsid)) {
                    found = true;
                    VARIANT n;
                    VariantInit(&n);
                    if (name && SUCCEEDED(bag->Read(L"FriendlyName", &n, nullptr)) && n.vt == VT_BSTR)
                        *name = n.bstrVal;
                    VariantClear(&n);
                }
            }
            VariantClear(&v);
        }
        moniker->Release();
    }
    return found;
}

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(com.Result()));
        RunRegsvr32(L"/s /u");  // start from a clean registry
    }
    void TearDown() override { RunRegsvr32(L"/s /u"); }

    ComInit com;
};

TEST_F(RegistrationTest, Regsvr32RegistersAndUnregistersEveryClassAndTheFilter)
{
    const std::wstring filterKey = L"CLSID\\" + GuidString(kClsidPlatformTestFilter);
    const std::wstring objectKey = L"CLSID\\" + GuidString(kClsidPlatformTestObject);
    const std::wstring instanceKey =
        L"CLSID\\" + GuidString(CLSID_LegacyAmFilterCategory) + L"\\Instance\\" + GuidString(kClsidPlatformTestFilter);
    ASSERT_FALSE(KeyExists(HKEY_CLASSES_ROOT, filterKey));
    ASSERT_FALSE(MapperFinds(kClsidPlatformTestFilter, kPlatformTestFilterMerit));

    ASSERT_EQ(0, RunRegsvr32(L"/s"));

    struct Entry {
        std::wstring key;
        const wchar_t* name;
    } entries[] = {{filterKey, kPlatformTestFilterName}, {objectKey, kPlatformTestObjectName}};
    for (const auto& entry : entries) {
        std::wstring value;
        ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, entry.key, nullptr, &value)) << entry.key.c_str();
        EXPECT_EQ(std::wstring(entry.name), value);
        ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, entry.key + L"\\InprocServer32", nullptr, &value));
        EXPECT_EQ(Lower(DllPath()), Lower(value));
        ASSERT_TRUE(ReadString(HKEY_CLASSES_ROOT, entry.key + L"\\InprocServer32", L"ThreadingModel", &value));
        EXPECT_EQ(L"Both", value);
    }

    // The filter, in the legacy filter category, with its merit; the second class is no filter.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, instanceKey));
    std::wstring friendly;
    EXPECT_TRUE(MapperFinds(kClsidPlatformTestFilter, kPlatformTestFilterMerit, &friendly));
    EXPECT_EQ(std::wstring(kPlatformTestFilterName), friendly);
    EXPECT_FALSE(MapperFinds(kClsidPlatformTestFilter, kPlatformTestFilterMerit + 1));
    EXPECT_FALSE(MapperFinds(kClsidPlatformTestObject, 0));

    // COM creates it from the registration.
    {
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(S_OK, CoCreateInstance(kClsidPlatformTestFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         filter.PutVoid()));
        ComPtr<IPin> pin;
        EXPECT_EQ(S_OK, filter->FindPin(L"In", pin.Put()));
        EXPECT_EQ(L"XForm In", PinName(pin.Get()));
    }

    ASSERT_EQ(0, RunRegsvr32(L"/s /u"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, filterKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, objectKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, instanceKey));
    EXPECT_FALSE(MapperFinds(kClsidPlatformTestFilter, kPlatformTestFilterMerit));
    ComPtr<IBaseFilter> none;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(kClsidPlatformTestFilter, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IBaseFilter, none.PutVoid()));

    // Unregistering what is not registered is tolerated.
    EXPECT_EQ(0, RunRegsvr32(L"/s /u"));
}

// The DLL loaded by hand, its exports called directly.
class LoadedDll : public ::testing::Test {
protected:
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();

    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(com.Result()));
        module = LoadLibraryW(DllPath().c_str());
        ASSERT_NE(nullptr, module) << GetLastError();
        getClassObject = reinterpret_cast<GetClassObjectFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
        canUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
        ASSERT_NE(nullptr, getClassObject);
        ASSERT_NE(nullptr, canUnload);
    }
    void TearDown() override
    {
        if (module)
            FreeLibrary(module);
    }

    ComInit com;
    HMODULE module = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadFn canUnload = nullptr;
};

TEST_F(LoadedDll, DllCanUnloadNowFollowsObjectsAndLocks)
{
    EXPECT_EQ(S_OK, canUnload());
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, getClassObject(kClsidPlatformTestFilter, IID_IClassFactory, factory.PutVoid()));
    EXPECT_EQ(S_FALSE, canUnload());  // the factory itself is alive

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()));
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, filter->EnumPins(pins.Put()));
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    factory.Reset();
    EXPECT_EQ(S_FALSE, canUnload());
    filter.Reset();
    EXPECT_EQ(S_FALSE, canUnload());  // the enumerator holds the filter
    pins.Reset();
    EXPECT_EQ(S_FALSE, canUnload());  // the server lock

    ASSERT_EQ(S_OK, getClassObject(kClsidPlatformTestFilter, IID_IUnknown, factory.PutVoid()));
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    factory.Reset();
    EXPECT_EQ(S_OK, canUnload());  // after the last release
}

TEST_F(LoadedDll, ClassObjectsAndTheirErrors)
{
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(CLSID_FilterGraph, IID_IClassFactory, factory.PutVoid()));
    EXPECT_EQ(E_NOINTERFACE, getClassObject(kClsidPlatformTestFilter, IID_IPin, factory.PutVoid()));
    EXPECT_EQ(E_POINTER, getClassObject(kClsidPlatformTestFilter, IID_IClassFactory, nullptr));

    ASSERT_EQ(S_OK, getClassObject(kClsidPlatformTestObject, IID_IClassFactory, factory.PutVoid()));
    ComPtr<IUnknown> object;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, object.PutVoid()));
    ComPtr<IBaseFilter> notAFilter;
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IBaseFilter, notAFilter.PutVoid()));
    EXPECT_FALSE(notAFilter);
    // Aggregation hands out the inner object's own IUnknown only.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(object.Get(), IID_IBaseFilter, notAFilter.PutVoid()));
    object.Reset();
    factory.Reset();
    EXPECT_EQ(S_OK, canUnload());
}

}  // namespace
