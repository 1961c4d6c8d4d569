// The class factories of both filter DLLs, loaded from their files: no class takes a controlling
// unknown (CLASS_E_NOAGGREGATION, no object made), and each object made without one is its own COM
// identity.
#include <gtest/gtest.h>

#include <ocidl.h>

#include "tests/support/com_ptr.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/registration_helpers.h"

using namespace nz::test;

namespace {

// An outer unknown that must never be referenced.
class Outer : public IUnknown {
public:
    // Hands out no interface and nulls the result, so a factory that asked the outer object for
    // anything would get nothing to hold.
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs); }
    // Counts down without deleting, since each Outer lives on the test's stack.
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--refs); }
    LONG refs = 1;
};

struct Class {
    const char* what;
    const wchar_t* dll;
    CLSID clsid;
    const IID* iid;  // an interface the class answers besides IUnknown
};

// The empty wide literal in front of each DLL macro joins with it by literal concatenation and
// makes the path wide.
const Class kClasses[] = {
    {"Chromafold", L"" CHROMAFOLD_DLL,
     {0xd710f353, 0xa342, 0x4335, {0xaa, 0x5f, 0x4c, 0x9b, 0xe4, 0x6f, 0x01, 0x9a}}, &IID_IBaseFilter},
    {"Chromafold's property page", L"" CHROMAFOLD_DLL,
     {0x650bcc5f, 0x4424, 0x40aa, {0xba, 0x2a, 0x08, 0xbc, 0xa0, 0xf2, 0x04, 0xe1}}, &IID_IPropertyPage},
    {"Duoscope", L"" DUOSCOPE_DLL,
     {0x598fb8f7, 0xc4c5, 0x47b8, {0x84, 0x61, 0x95, 0x96, 0x29, 0x19, 0xa7, 0xd1}}, &IID_IBaseFilter},
    {"Duoscope's property page", L"" DUOSCOPE_DLL,
     {0x07807c54, 0xca6e, 0x47ea, {0xbb, 0x29, 0x2e, 0xf1, 0xac, 0x33, 0xaf, 0x2b}}, &IID_IPropertyPage},
};

TEST(DllFactories, RefuseAControllingUnknownForEveryClass)
{
    ComInit com;
    for (const Class& c : kClasses) {
        SCOPED_TRACE(c.what);
        // Declared before the factory, so an early return from a failed assertion releases the
        // factory while this object still exists.
        ServerDll dll(c.dll);
        ASSERT_NE(nullptr, dll.module) << dll.loadError;
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(S_OK, dll.getClassObject(c.clsid, IID_IClassFactory, factory.PutVoid()));

        // Aggregation normally allows a request for IUnknown alone. The first row therefore shows
        // that the outer object itself is refused, not the interface asked for.
        struct Call {
            bool outer;
            const IID* iid;
            HRESULT hr;
        } const calls[] = {
            {true, &IID_IUnknown, CLASS_E_NOAGGREGATION},
            {true, c.iid, CLASS_E_NOAGGREGATION},
            {false, &IID_IUnknown, S_OK},
            {false, c.iid, S_OK},
        };
        for (const Call& call : calls) {
            SCOPED_TRACE(call.outer ? "with an outer unknown" : "without");
            Outer outer;
            // Not null on purpose: the null check after a refusal then proves that CreateInstance
            // wrote to the pointer.
            void* object = reinterpret_cast<void*>(1);
            EXPECT_EQ(call.hr, factory->CreateInstance(call.outer ? &outer : nullptr, *call.iid, &object));
            EXPECT_EQ(1, outer.refs);
            if (FAILED(call.hr)) {
                EXPECT_EQ(nullptr, object);
                continue;
            }
            ASSERT_NE(nullptr, object);
            // One identity: the IUnknown reached from any interface is the same.
            auto first = ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(object));
            ComPtr<IUnknown> identity, other, again;
            ASSERT_EQ(S_OK, first->QueryInterface(IID_IUnknown, identity.PutVoid()));
            ASSERT_EQ(S_OK, identity->QueryInterface(*c.iid, other.PutVoid()));
            ASSERT_EQ(S_OK, other->QueryInterface(IID_IUnknown, again.PutVoid()));
            // COM promises a stable pointer for IUnknown alone, so identity is compared there and
            // not between other interfaces.
            EXPECT_EQ(identity.Get(), again.Get());
        }
        // Objects from the inner loop went with their scope; the factory must go too before the
        // DLL is asked whether it can unload.
        factory.Reset();
        EXPECT_EQ(S_OK, dll.canUnloadNow()) << "every object made is gone";
    }
}

}  // namespace
