// Self-registration of a small filter DLL built on our layer (NzPlatformTestFilter.dll): regsvr32
// and regsvr32 /u, the COM server keys, the filter mapper's view, and the DLL's class objects and
// unload answer. Runs in the registry view of this process's bitness.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/platform/test_filter_dll.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/registration_helpers.h"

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

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(com.Result()));
        RunRegsvr32(DllPath(), true);  // start from a clean registry
    }
    void TearDown() override { RunRegsvr32(DllPath(), true); }

    ComInit com;
};

TEST_F(RegistrationTest, Regsvr32RegistersAndUnregistersEveryClassAndTheFilter)
{
    const std::wstring instanceKey = L"CLSID\\" + GuidString(CLSID_LegacyAmFilterCategory) + L"\\Instance\\" +
                                     GuidString(kClsidPlatformTestFilter);
    ASSERT_FALSE(ReadServerKeys(kClsidPlatformTestFilter).present);
    ASSERT_FALSE(MapperFindsFilter(kClsidPlatformTestFilter, nullptr, kPlatformTestFilterMerit));

    ASSERT_EQ(0u, RunRegsvr32(DllPath(), false));

    struct Entry {
        CLSID clsid;
        const wchar_t* name;
    } entries[] = {{kClsidPlatformTestFilter, kPlatformTestFilterName},
                   {kClsidPlatformTestObject, kPlatformTestObjectName}};
    for (const auto& entry : entries) {
        const ServerKeys keys = ReadServerKeys(entry.clsid);
        ASSERT_TRUE(keys.name) << GuidString(entry.clsid).c_str();
        EXPECT_EQ(std::wstring(entry.name), *keys.name);
        ASSERT_TRUE(keys.path);
        EXPECT_EQ(NormalPath(DllPath()), NormalPath(*keys.path));
        ASSERT_TRUE(keys.threadingModel);
        EXPECT_EQ(L"Both", *keys.threadingModel);
    }

    // The filter, in the legacy filter category, with its merit; the second class is no filter.
    EXPECT_TRUE(ClassesKeyExists(instanceKey));
    std::wstring friendly;
    EXPECT_TRUE(MapperFindsFilter(kClsidPlatformTestFilter, nullptr, kPlatformTestFilterMerit, &friendly));
    EXPECT_EQ(std::wstring(kPlatformTestFilterName), friendly);
    EXPECT_FALSE(MapperFindsFilter(kClsidPlatformTestFilter, nullptr, kPlatformTestFilterMerit + 1));
    EXPECT_FALSE(MapperFindsFilter(kClsidPlatformTestObject, nullptr, 0));

    // COM creates it from the registration.
    {
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(S_OK, CoCreateInstance(kClsidPlatformTestFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         filter.PutVoid()));
        ComPtr<IPin> pin;
        EXPECT_EQ(S_OK, filter->FindPin(L"In", pin.Put()));
        EXPECT_EQ(L"XForm In", PinName(pin.Get()));
    }

    ASSERT_EQ(0u, RunRegsvr32(DllPath(), true));
    EXPECT_FALSE(ReadServerKeys(kClsidPlatformTestFilter).present);
    EXPECT_FALSE(ReadServerKeys(kClsidPlatformTestObject).present);
    EXPECT_FALSE(ClassesKeyExists(instanceKey));
    EXPECT_FALSE(MapperFindsFilter(kClsidPlatformTestFilter, nullptr, kPlatformTestFilterMerit));
    ComPtr<IBaseFilter> none;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(kClsidPlatformTestFilter, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IBaseFilter, none.PutVoid()));

    // Unregistering what is not registered is tolerated.
    EXPECT_EQ(0u, RunRegsvr32(DllPath(), true));
}

// The DLL loaded by hand, its exports called directly.
class LoadedDll : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(com.Result()));
        dll.emplace(DllPath());
        ASSERT_NE(nullptr, dll->module) << dll->loadError;
        getClassObject = dll->getClassObject;
        canUnload = dll->canUnloadNow;
        ASSERT_NE(nullptr, getClassObject);
        ASSERT_NE(nullptr, canUnload);
    }
    void TearDown() override { dll.reset(); }

    ComInit com;
    std::optional<ServerDll> dll;
    ServerDll::GetClassObjectFn getClassObject = nullptr;
    ServerDll::CanUnloadNowFn canUnload = nullptr;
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
