// Self-registration of the built Duoscope DLL through regsvr32, the filter mapper's view of it,
// the identity answers and persistence of a filter made by the DLL's class factory, and the DLL's
// unload answer.
#include <windows.h>
#include <dshow.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/persistence_checks.h"
#include "tests/support/registration_helpers.h"

using namespace nz::test;

namespace {

// The empty wide literal makes the adjacent DUOSCOPE_DLL wide too, so the macro must expand to a
// plain string literal, not to a variable or an expression.
const wchar_t kDllPath[] = L"" DUOSCOPE_DLL;
const wchar_t kFilterName[] = L"Nerio Zemo Video Compare";
const CLSID kClsidDuoscope = {0x598fb8f7, 0xc4c5, 0x47b8, {0x84, 0x61, 0x95, 0x96, 0x29, 0x19, 0xa7, 0xd1}};
const CLSID kClsidPage = {0x07807c54, 0xca6e, 0x47ea, {0xbb, 0x29, 0x2e, 0xf1, 0xac, 0x33, 0xaf, 0x2b}};
// The registration test asks the mapper with this value and with one more; a hit followed by a
// miss pins the registered merit to exactly this number.
constexpr DWORD kMerit = 0x00200000;

class DuoscopeDll : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(DuoscopeDll, Regsvr32RegistersServerAndFilterThenRemovesThem)
{
    ASSERT_EQ(RunRegsvr32(kDllPath, false), 0u);
    const ServerKeys keys = ReadServerKeys(kClsidDuoscope);
    // The path, the threading model and the name may each be absent, so a fatal check stands
    // before each dereference.
    ASSERT_TRUE(keys.path);
    EXPECT_EQ(NormalPath(*keys.path), NormalPath(kDllPath));
    ASSERT_TRUE(keys.threadingModel);
    EXPECT_EQ(*keys.threadingModel, L"Both");
    ASSERT_TRUE(keys.name);
    EXPECT_EQ(*keys.name, kFilterName);
    EXPECT_TRUE(MapperFindsFilter(kClsidDuoscope, kFilterName, kMerit));
    EXPECT_FALSE(MapperFindsFilter(kClsidDuoscope, kFilterName, kMerit + 1));

    EXPECT_EQ(RunRegsvr32(kDllPath, true), 0u);
    EXPECT_FALSE(ReadServerKeys(kClsidDuoscope).present);
    EXPECT_FALSE(MapperFindsFilter(kClsidDuoscope, kFilterName, kMerit));
}

TEST_F(DuoscopeDll, FactoryObjectAnswersIdentityAndDllUnloadsWhenItIsGone)
{
    ServerDll dll(kDllPath);
    ASSERT_NE(dll.module, nullptr) << dll.loadError;
    const auto getClassObject = dll.getClassObject;
    const auto canUnload = dll.canUnloadNow;
    ASSERT_TRUE(getClassObject && canUnload);
    EXPECT_EQ(canUnload(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(kClsidDuoscope, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    // With the factory released first, the S_FALSE below can come from nothing but the living
    // filter.
    factory->Release();
    EXPECT_EQ(canUnload(), S_FALSE);

    CLSID clsid = {};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, kClsidDuoscope));
    EXPECT_EQ(filter->GetClassID(nullptr), E_POINTER);

    ISpecifyPropertyPages* pages = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)), S_OK);
    // GetPages hands the array over to the caller, who frees it with CoTaskMemFree. The count is
    // checked fatally before element 0 is read.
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
    // The filter's count reaches 0 although the pin is still held: the pin's reference is counted
    // apart from the filter's. The pin must still answer afterwards and must keep the DLL loaded
    // until its own Release returns 0.
    EXPECT_EQ(filter->Release(), 0u);
    // Preset to the wrong direction, so that the check passes only if QueryDirection really wrote
    // PINDIR_INPUT.
    PIN_DIRECTION direction = PINDIR_OUTPUT;
    EXPECT_EQ(pin->QueryDirection(&direction), S_OK);
    EXPECT_EQ(direction, PINDIR_INPUT);
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(pin->Release(), 0u);
    EXPECT_EQ(canUnload(), S_OK);
}

// IsDirty through both persistence interfaces; a cut image and a value of a refused type fail
// their Loads and change nothing.
TEST_F(DuoscopeDll, SettingsPersistWithTruthfulIsDirtyAndAtomicLoads)
{
    ServerDll dll(kDllPath);
    ASSERT_NE(dll.module, nullptr) << dll.loadError;
    IClassFactory* factory = nullptr;
    ASSERT_EQ(dll.getClassObject(kClsidDuoscope, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IUnknown* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&filter)), S_OK);
    factory->Release();
    PersistenceCase c;
    // Two different values of the one setting, so that going from one to the other is a real
    // change.
    c.first = {{"synchronisation", "2"}};
    c.second = {{"synchronisation", "1"}};
    c.badImage = {0x05, 0x00};
    c.badImageResult = STG_E_READFAULT;
    c.badProperty = L"synchronisation";
    // VariantInit sets the type to VT_EMPTY, after which the type and the value are filled in by
    // hand. A VT_DATE holds a plain double and owns no memory, so no VariantClear is needed at the
    // end.
    VariantInit(&c.badValue);
    c.badValue.vt = VT_DATE;
    c.badValue.date = 2.0;
    ExpectTruthfulPersistence(filter, c);
    filter->Release();
}

} // namespace
