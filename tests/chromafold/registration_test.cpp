// Self-registration of the built Chromafold DLL through regsvr32, the filter mapper's view of it,
// the DLL's unload answer once every object is gone, and the persistence of a filter it makes.
#include <windows.h>
#include <dshow.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/persistence_checks.h"
#include "tests/support/registration_helpers.h"

using namespace nz::test;

namespace {

// The empty wide literal in front joins with the narrow string the macro expands to, so the whole
// path becomes a wide literal. The macro therefore has to be a quoted string.
const wchar_t kDllPath[] = L"" CHROMAFOLD_DLL;
const wchar_t kFilterName[] = L"Nerio Zemo RGB to YUV Converter";
const CLSID kClsidChromafold = {0xd710f353, 0xa342, 0x4335, {0xaa, 0x5f, 0x4c, 0x9b, 0xe4, 0x6f, 0x01, 0x9a}};

class Registration : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    // Runs even when an ASSERT ends the test body early, so a half-finished registration does not
    // reach the next test. The exit code is ignored because the DLL may already be unregistered by
    // then.
    void TearDown() override
    {
        RunRegsvr32(kDllPath, true);
        CoUninitialize();
    }
};

TEST_F(Registration, Regsvr32WritesServerKeysAndFilterThenRemovesThem)
{
    // The filter, and the property page once the DLL serves it.
    const CLSID kClsidPage = {0x650bcc5f, 0x4424, 0x40aa, {0xba, 0x2a, 0x08, 0xbc, 0xa0, 0xf2, 0x04, 0xe1}};
    struct Server {
        CLSID clsid;
        const wchar_t* name;
        bool required;
    } const servers[] = {
        {kClsidChromafold, kFilterName, true},
        {kClsidPage, L"RGB2YUV Properties", DllServesClass(kDllPath, kClsidPage)},
    };
    // The filter's row is marked required without asking the DLL, so this check comes first. The
    // page's row takes its flag from the DLL itself.
    ASSERT_TRUE(DllServesClass(kDllPath, kClsidChromafold));
    ASSERT_EQ(RunRegsvr32(kDllPath, false), 0u);

    for (const Server& s : servers) {
        // A class the DLL does not serve is skipped here only. The loop after unregistering covers
        // both rows, since neither may have keys by then.
        if (!s.required)
            continue;
        const std::wstring clsid = GuidString(s.clsid);
        // Narrowing character by character loses nothing, as a GUID string is plain ASCII.
        SCOPED_TRACE(std::string(clsid.begin(), clsid.end()));
        const ServerKeys keys = ReadServerKeys(s.clsid);
        // The values are optional, so each is asserted before it is dereferenced.
        ASSERT_TRUE(keys.path);
        EXPECT_EQ(NormalPath(*keys.path), NormalPath(kDllPath)) << std::string(keys.path->begin(), keys.path->end());
        ASSERT_TRUE(keys.threadingModel);
        EXPECT_EQ(*keys.threadingModel, L"Both");
        ASSERT_TRUE(keys.name);
        EXPECT_EQ(*keys.name, s.name);
    }
    // These two queries pin the merit exactly: the filter is found when MERIT_NORMAL is asked for
    // and no longer found one above it.
    EXPECT_TRUE(MapperFindsFilter(kClsidChromafold, kFilterName, MERIT_NORMAL));
    EXPECT_FALSE(MapperFindsFilter(kClsidChromafold, kFilterName, MERIT_NORMAL + 1));

    ASSERT_EQ(RunRegsvr32(kDllPath, true), 0u);
    for (const Server& s : servers)
        EXPECT_FALSE(ReadServerKeys(s.clsid).present);
    // The mapper's entry is separate from the class's server keys, so its removal needs a check of
    // its own.
    EXPECT_FALSE(MapperFindsFilter(kClsidChromafold, kFilterName, MERIT_NORMAL));
}

// The DLL loaded straight from its file: objects and factory locks keep it in memory, and once the
// graph holding the filter is released it may unload.
TEST_F(Registration, DllCanUnloadNowOnceGraphIsReleased)
{
    ServerDll dll(kDllPath);
    ASSERT_NE(dll.module, nullptr) << dll.loadError;
    const auto getClassObject = dll.getClassObject;
    const auto canUnload = dll.canUnloadNow;
    ASSERT_TRUE(getClassObject && canUnload);
    // Baseline before any object exists; without it the later S_FALSE answers would prove little.
    EXPECT_EQ(canUnload(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(kClsidChromafold, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // The lock is taken before the factory is released, to show that it outlives the factory
    // object it was made through.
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
    // The graph took its own reference in AddFilter, so from here it alone keeps the filter alive.
    filter->Release();
    EXPECT_EQ(canUnload(), S_FALSE);
    graph->Release();
    EXPECT_EQ(canUnload(), S_FALSE); // the server lock still holds it

    // A fresh factory drops the lock, which works only if the lock count belongs to the DLL and
    // not to one factory object.
    ASSERT_EQ(getClassObject(kClsidChromafold, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(canUnload(), S_OK);
}

// IsDirty through both persistence interfaces, and Loads that fail with "invert" first and a
// refused "colour" after it: neither setting changes.
TEST_F(Registration, SettingsPersistWithTruthfulIsDirtyAndAtomicLoads)
{
    ServerDll dll(kDllPath);
    ASSERT_NE(dll.module, nullptr) << dll.loadError;
    IClassFactory* factory = nullptr;
    ASSERT_EQ(dll.getClassObject(kClsidChromafold, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IUnknown* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&filter)), S_OK);
    factory->Release();
    PersistenceCase c;
    // Both settings differ between the two states, so a Load that applied only one of them would
    // show.
    c.first = {{"invert", "false"}, {"colour", "3"}};
    c.second = {{"invert", "true"}, {"colour", "1"}};
    c.badImage = {0x00, 0x05, 0x00, 0x00, 0x00};
    c.badImageResult = E_INVALIDARG;
    c.badProperty = L"colour";
    VariantInit(&c.badValue);
    // vt must name the union member that is filled in. A VT_INT owns no memory, so no VariantClear
    // is needed.
    c.badValue.vt = VT_INT;
    c.badValue.intVal = 7;
    ExpectTruthfulPersistence(filter, c);
    // Second run on the same filter with a shorter image, which has to fail as a read error
    // instead of a bad argument. The refused property stays as it was.
    c.badImage = {0x00, 0x02, 0x00};
    c.badImageResult = STG_E_READFAULT;
    ExpectTruthfulPersistence(filter, c);
    filter->Release();
}

// Reads the resource from the file, so neither COM nor registration is needed and the fixture is
// not used.
TEST(VersionResource, NamesTheFilterAndVersion)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(kDllPath, &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(kDllPath, 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The pointer returned lies inside info, so the vector has to outlive its use.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first: 7 is the minor and 1 the major number, giving 0x00010007
    // for 1.7.
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD(MAKELONG(7, 1)));
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), 47);
    for (const auto& [key, expected] : {std::pair<const wchar_t*, const wchar_t*>{L"FileVersion", L"1.7.47"},
                                        {L"FileDescription", kFilterName}}) {
        wchar_t* value = nullptr;
        // The hexadecimal part selects the string table by language and code page; strings stored
        // under another pair would not be found.
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
        ASSERT_TRUE(VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length));
        EXPECT_STREQ(value, expected);
    }
}

} // namespace
