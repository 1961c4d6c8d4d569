// Our base-class layer without a graph: media types, COM plumbing and the live-object count, the
// in-process class factory and DLL answers over this program's own template table, and the
// filter's graph membership and events (with a fake graph).
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "platform/streams.h"
#include "tests/support/com_ptr.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/pass_through_transform.h"
#include "tests/support/push_source.h"
#include "tests/support/recording_sink.h"
#include "tests/support/registration_helpers.h"

using namespace nz::test;

namespace {

// {6D1F2A10-5B0C-4C21-9E0F-0A1B2C3D4E20}
constexpr CLSID kClsidUnitObject = {0x6d1f2a10, 0x5b0c, 0x4c21, {0x9e, 0x0f, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x20}};
// {6D1F2A10-5B0C-4C21-9E0F-0A1B2C3D4E21}
constexpr CLSID kClsidUnitFailing = {0x6d1f2a10, 0x5b0c, 0x4c21, {0x9e, 0x0f, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x21}};
// {6D1F2A10-5B0C-4C21-9E0F-0A1B2C3D4E22} and ...23: two filters with setup data.
constexpr CLSID kClsidUnitFilterA = {0x6d1f2a10, 0x5b0c, 0x4c21, {0x9e, 0x0f, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x22}};
constexpr CLSID kClsidUnitFilterB = {0x6d1f2a10, 0x5b0c, 0x4c21, {0x9e, 0x0f, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x23}};
// Both setup records hold a pointer to their CLSID, not a copy, so the constants above have to
// stay at namespace scope. They describe filters without pins: the pin count is 0 and the pin
// array is null, and the two have to agree.
const AMOVIESETUP_FILTER kUnitFilterASetup = {&kClsidUnitFilterA, L"Unit filter A", MERIT_DO_NOT_USE, 0, nullptr};
const AMOVIESETUP_FILTER kUnitFilterBSetup = {&kClsidUnitFilterB, L"Unit filter B", MERIT_DO_NOT_USE, 0, nullptr};

// An IUnknown that counts its references and lives on the stack.
class CountingUnknown : public IUnknown {
public:
    // Answers IUnknown only. Any other interface gets a null pointer along with the error, so a
    // caller never keeps a stale one.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--refs); }
    // Starts at 1 for the test that declares the object. Release never deletes, so a test can read
    // the count at any time: back at 1 means that each reference taken elsewhere was given back.
    LONG refs = 1;
};

// A plain object of our layer.
class UnitObject : public CUnknown {
public:
    // The creation function that the template table points to. The new object starts with a
    // reference count of zero, so whoever calls this must take the first reference or delete the
    // object. phr may be null here.
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr)
    {
        auto* o = new (std::nothrow) UnitObject(outer);
        if (phr)
            *phr = S_OK;
        return o;
    }
    // alive counts objects of this class only, while CBaseObject::ObjectsActive also covers class
    // factories and filters. Tests read both, to tell a leaked UnitObject from another live
    // object.
    explicit UnitObject(LPUNKNOWN outer) : CUnknown(NAME("UnitObject"), outer) { InterlockedIncrement(&alive); }
    ~UnitObject() override { InterlockedDecrement(&alive); }
    static LONG alive;
};
LONG UnitObject::alive = 0;

// Stands for a class whose creation fails. It returns no object, so the code written through phr
// is the only answer the factory can pass on. It writes without testing phr, so the caller must
// supply one.
CUnknown* CALLBACK CreateFailing(LPUNKNOWN, HRESULT* phr)
{
    *phr = E_ACCESSDENIED;
    return nullptr;
}

LONG g_initCalls = 0;
// Counts calls without looking at the BOOL, so a call on load and a call on unload both add one.
void CALLBACK CountInit(BOOL, const CLSID*)
{
    g_initCalls++;
}

}  // namespace

// This program's own table, for DllGetClassObject and DllCanUnloadNow called in process.
CFactoryTemplate g_Templates[] = {
    {L"Unit object", &kClsidUnitObject, UnitObject::CreateInstance, CountInit, nullptr},
    {L"Failing object", &kClsidUnitFailing, CreateFailing, nullptr, nullptr},
    {L"Unit filter A", &kClsidUnitFilterA, UnitObject::CreateInstance, nullptr, &kUnitFilterASetup},
    {L"Unit filter B", &kClsidUnitFilterB, UnitObject::CreateInstance, nullptr, &kUnitFilterBSetup},
};
// Must equal the number of entries in g_Templates. It is not derived from the array, so change
// both together: a larger number would send a walk over the table past its end, a smaller one
// would hide the last entries.
int g_cTemplates = 4;

namespace {

// ---- CMediaType and the helpers ----

TEST(MediaType, DefaultIsEmptyWithFixedSizeSamples)
{
    // A default type holds GUID_NULL in its three GUIDs and no format block, yet counts as fixed
    // size. Not valid and partially specified are two separate answers: the first goes by the
    // major type, as the video type below shows.
    CMediaType mt;
    EXPECT_FALSE(mt.IsValid());
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, *mt.Type()));
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, *mt.Subtype()));
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, *mt.FormatType()));
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(nullptr, mt.Format());
    EXPECT_EQ(0u, mt.FormatLength());
    EXPECT_TRUE(mt.IsPartiallySpecified());
    CMediaType video(&MEDIATYPE_Video);
    EXPECT_TRUE(video.IsValid());
}

TEST(MediaType, CopiesAreDeepAndCompareByGuidsAndFormat)
{
    // The negative height matters further down, where flipping its sign in one copy makes the
    // format blocks differ in content but not in length.
    CMediaType a = MakeVideoType(MEDIASUBTYPE_RGB24, 640, -480, 24);
    ASSERT_EQ(sizeof(VIDEOINFOHEADER), a.FormatLength());
    CMediaType b(a);
    // The pointers must differ while the bytes agree. With a shared block, each of the two
    // destructors would free the same memory.
    EXPECT_NE(a.Format(), b.Format());
    EXPECT_EQ(0, std::memcmp(a.Format(), b.Format(), a.FormatLength()));
    EXPECT_TRUE(a == b);
    CMediaType c;
    c = a;
    EXPECT_TRUE(c == a);
    EXPECT_NE(c.Format(), a.Format());
    c = c;  // self-assignment keeps the block
    EXPECT_TRUE(c == a);

    // Only bytes inside b's block change, the GUIDs and the length stay equal. The inequality
    // therefore shows that the comparison reads the block's content, and that the write did not
    // reach a.
    reinterpret_cast<VIDEOINFOHEADER*>(b.Format())->bmiHeader.biHeight = 480;
    EXPECT_TRUE(a != b);
    // Copied from a, since b no longer equals it.
    CMediaType d(a);
    d.SetSampleSize(12345);  // not part of the comparison
    EXPECT_TRUE(d == a);
    d.SetSubtype(&MEDIASUBTYPE_RGB32);
    EXPECT_FALSE(d == a);

    // AM_MEDIA_TYPE is a plain struct without a destructor, so the block that CopyMediaType
    // allocates has to be given back with FreeMediaType. That call also clears the pointer and the
    // length, which keeps a second free from touching the old block.
    AM_MEDIA_TYPE plain{};
    ASSERT_EQ(S_OK, CopyMediaType(&plain, &a));
    EXPECT_NE(plain.pbFormat, a.pbFormat);
    // Takes its own copy of the block, so it stays usable after plain is freed below.
    CMediaType fromPlain(plain);
    EXPECT_TRUE(fromPlain == a);
    FreeMediaType(plain);
    EXPECT_EQ(nullptr, plain.pbFormat);
    EXPECT_EQ(0u, plain.cbFormat);
}

TEST(MediaType, SampleSizeAndFlags)
{
    CMediaType mt;
    mt.SetSampleSize(100);
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(100u, mt.GetSampleSize());
    // A sample size of zero is how a type says that its samples vary in size, so setting 0 also
    // turns the fixed size flag off.
    mt.SetSampleSize(0);
    EXPECT_FALSE(mt.IsFixedSize());
    EXPECT_EQ(0u, mt.GetSampleSize());
    // Gives the type a nonzero size first, so that the 0 read after SetVariableSize cannot be left
    // over from the step before.
    mt.SetSampleSize(7);
    mt.SetVariableSize();
    EXPECT_EQ(0u, mt.GetSampleSize());
    mt.SetTemporalCompression(TRUE);
    EXPECT_TRUE(mt.IsTemporalCompressed());
}

TEST(MediaType, FormatBlockOperations)
{
    CMediaType mt;
    const BYTE bytes[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(mt.SetFormat(bytes, 6));
    EXPECT_EQ(6u, mt.FormatLength());
    EXPECT_EQ(0, std::memcmp(bytes, mt.Format(), 6));
    // Growing from 6 to 10 bytes keeps the first 6 and zeroes the new tail; grown[9] is the last
    // byte of it. The block may move, so pointers taken from Format() earlier must not be used
    // afterwards.
    BYTE* grown = mt.ReallocFormatBuffer(10);
    ASSERT_NE(nullptr, grown);
    EXPECT_EQ(10u, mt.FormatLength());
    EXPECT_EQ(0, std::memcmp(bytes, grown, 6));
    EXPECT_EQ(0, grown[9]);
    // Unlike the reallocation, this starts over: the first byte was 1 and now reads 0, so nothing
    // of the old content is carried across. From here on grown no longer points to the type's
    // block.
    BYTE* fresh = mt.AllocFormatBuffer(4);
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(4u, mt.FormatLength());
    EXPECT_EQ(0, fresh[0]);
    mt.ResetFormatBuffer();
    EXPECT_EQ(nullptr, mt.Format());
    EXPECT_EQ(0u, mt.FormatLength());
    // No bytes at all is a valid format, so a null pointer together with length 0 succeeds.
    EXPECT_TRUE(mt.SetFormat(nullptr, 0));
}

TEST(MediaType, PartialTypesMatch)
{
    // The type asked is the complete one and the argument is the pattern. GUID_NULL in the pattern
    // matches anything, so a pattern with only the major type accepts this one, and each field set
    // below narrows it.
    CMediaType full = MakeVideoType(MEDIASUBTYPE_RGB32, 16, 16, 32);
    EXPECT_FALSE(full.IsPartiallySpecified());
    CMediaType partial;
    partial.SetType(&MEDIATYPE_Video);
    EXPECT_TRUE(partial.IsPartiallySpecified());
    EXPECT_TRUE(full.MatchesPartial(&partial));
    partial.SetSubtype(&MEDIASUBTYPE_RGB24);
    EXPECT_FALSE(full.MatchesPartial(&partial));
    partial.SetSubtype(&MEDIASUBTYPE_RGB32);
    // Major type and subtype agree again at this point. What fails is the format: the pattern
    // names a format type but has no block, while the full type carries a VIDEOINFOHEADER.
    partial.SetFormatType(&FORMAT_VideoInfo);  // with a format type the blocks must agree too
    EXPECT_FALSE(full.MatchesPartial(&partial));
    partial = full;
    EXPECT_TRUE(full.MatchesPartial(&partial));
}

TEST(MediaType, HelpersHandleTaskMemoryAndPUnk)
{
    // Declared before mt, so it is destroyed after it and is still there for any release mt makes.
    // The count runs 1 for the test, 2 with mt, 3 while a copy exists.
    CountingUnknown unk;
    CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB32, 16, 16, 32);
    mt.pUnk = &unk;
    // Assigning pUnk directly takes no reference. This one is for mt, which releases it in
    // InitMediaType; without it the count would fall to 0 there instead of 1.
    unk.AddRef();
    {
        // The copy adds its own reference to pUnk (2 to 3) and has its own format block.
        // DeleteMediaType gives back the reference, the block and the structure itself.
        AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
        ASSERT_NE(nullptr, copy);
        EXPECT_EQ(3, unk.refs);
        EXPECT_NE(copy->pbFormat, mt.pbFormat);
        DeleteMediaType(copy);
        EXPECT_EQ(2, unk.refs);
    }
    {
        // The same count through the copy constructor and the destructor: 3 inside the block, 2
        // after it.
        CMediaType copy(mt);
        EXPECT_EQ(3, unk.refs);
    }
    EXPECT_EQ(2, unk.refs);
    // Resetting the type drops what it holds: the reference goes (2 to 1) and pUnk is cleared, so
    // the destructor of mt finds nothing left to release.
    mt.InitMediaType();
    EXPECT_EQ(1, unk.refs);
    EXPECT_EQ(nullptr, mt.pUnk);
    EXPECT_FALSE(mt.IsValid());
    // Both helpers accept null: deleting nothing is no error, and a copy of nothing is null.
    DeleteMediaType(nullptr);
    EXPECT_EQ(nullptr, CreateMediaType(nullptr));
}

// ---- COM plumbing ----

TEST(Unknown, CountsReferencesAndLiveObjects)
{
    // The count covers the whole process, so the test compares with its value at the start and
    // does not expect zero.
    const LONG before = CBaseObject::ObjectsActive();
    auto* o = new UnitObject(nullptr);
    EXPECT_EQ(before + 1, CBaseObject::ObjectsActive());
    // A new object has no references yet, so the first call answers 1. The object must not be
    // released before that.
    EXPECT_EQ(1u, o->NonDelegatingAddRef());
    EXPECT_EQ(2u, o->NonDelegatingAddRef());
    IUnknown* unk = nullptr;
    // The query adds a reference (2 to 3), and the Release through unk takes it back to 2. With no
    // outer object the owner is the object itself, so the call through unk reaches the same count.
    ASSERT_EQ(S_OK, o->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)));
    EXPECT_EQ(o->GetOwner(), unk);
    EXPECT_EQ(2u, unk->Release());
    // Starts as a non-null dummy, so that the null seen afterwards must have been written by the
    // failed query.
    IPin* pin = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(E_NOINTERFACE, o->NonDelegatingQueryInterface(IID_IPin, reinterpret_cast<void**>(&pin)));
    EXPECT_EQ(nullptr, pin);
    EXPECT_EQ(E_POINTER, o->NonDelegatingQueryInterface(IID_IUnknown, nullptr));
    EXPECT_EQ(1u, o->NonDelegatingRelease());
    EXPECT_EQ(1, UnitObject::alive);
    // The release that reaches zero deletes the object; o must not be used after it. Both live
    // counts fall back with it.
    EXPECT_EQ(0u, o->NonDelegatingRelease());
    EXPECT_EQ(0, UnitObject::alive);
    EXPECT_EQ(before, CBaseObject::ObjectsActive());
}

TEST(Unknown, AnOuterUnknownIsTheOwner)
{
    // Declared first so that it outlives the inner object, which keeps a pointer to it as its
    // owner. The inner object sits on the stack, and its scope ends it, not a release.
    CountingUnknown outer;
    UnitObject inner(&outer);
    EXPECT_EQ(static_cast<IUnknown*>(&outer), inner.GetOwner());
}

TEST(Unknown, GetInterfaceAndWideStrings)
{
    CountingUnknown unk;
    void* p = nullptr;
    // The pointer is handed out with a reference of its own, so the count goes from 1 to 2. As unk
    // never deletes itself, the test can leave that reference unreleased.
    EXPECT_EQ(S_OK, GetInterface(&unk, &p));
    EXPECT_EQ(&unk, p);
    EXPECT_EQ(2, unk.refs);
    EXPECT_EQ(E_POINTER, GetInterface(&unk, nullptr));
    LPWSTR s = nullptr;
    // The string comes back as a new task memory block that belongs to the caller, hence the
    // CoTaskMemFree.
    ASSERT_EQ(S_OK, AMGetWideString(L"XForm In", &s));
    EXPECT_STREQ(L"XForm In", s);
    CoTaskMemFree(s);
    EXPECT_EQ(E_POINTER, AMGetWideString(L"x", nullptr));
}

TEST(RefTime, Arithmetic)
{
    // Times count units of 100 ns, so 25 ms are 250,000 units. Adding UNITS, one second, gives
    // 10,250,000, and subtracting it again leads back to the start.
    CRefTime t(25 * MILLISECONDS);
    EXPECT_EQ(25, t.Millisecs());
    t += CRefTime(UNITS);
    EXPECT_EQ(REFERENCE_TIME(UNITS + 25 * MILLISECONDS), REFERENCE_TIME(t));
    t -= CRefTime(UNITS);
    EXPECT_EQ(25 * MILLISECONDS, t.GetUnits());
}

TEST(Event, SetResetWait)
{
    // TRUE asks for manual reset: once set, the event stays set through both Check and Wait until
    // Reset is called.
    CAMEvent manual(TRUE);
    EXPECT_FALSE(manual.Check());
    manual.Set();
    EXPECT_TRUE(manual.Check());
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    // The event was reset and nobody sets it, so this wait runs out after its 10 ms and answers
    // false.
    EXPECT_FALSE(manual.Wait(10));
    // The default event resets itself. The first Check uses up the signal, so a second one finds
    // nothing. A Check is thus not a mere look at this kind of event.
    CAMEvent automatic;
    automatic.Set();
    EXPECT_TRUE(automatic.Check());
    EXPECT_FALSE(automatic.Check());
}

// ---- class factory and DLL answers, in process ----

TEST(ClassFactory, CreatesFromTheTableAndTracksUnload)
{
    ComInit com;
    const LONG before = CBaseObject::ObjectsActive();
    // The unload answers below depend on the process-wide count, so they mean something only if it
    // starts at zero. An object leaked by a test that ran earlier in this process shows up here.
    ASSERT_EQ(0, before);  // nothing of ours alive yet in this program
    EXPECT_EQ(S_OK, DllCanUnloadNow());

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, DllGetClassObject(kClsidUnitObject, IID_IClassFactory, factory.PutVoid()));
    // The factory counts as a live object too: holding it is enough to keep the DLL loaded before
    // it has created anything.
    EXPECT_EQ(S_FALSE, DllCanUnloadNow());
    ComPtr<IUnknown> object;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, object.PutVoid()));
    EXPECT_EQ(1, UnitObject::alive);
    ComPtr<IPin> wrong;
    // The factory has to create the object before it can ask it for an interface. When that query
    // fails, nobody else knows of the object, so the factory must dispose of it.
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IPin, wrong.PutVoid()));
    EXPECT_EQ(1, UnitObject::alive);  // the failed query deleted its object
    // Objects outlive the factory that made them: with the factory gone, the one object still
    // blocks the unload.
    factory.Reset();
    EXPECT_EQ(S_FALSE, DllCanUnloadNow());
    object.Reset();
    EXPECT_EQ(0, UnitObject::alive);
    EXPECT_EQ(S_OK, DllCanUnloadNow());

    // Getting the factory succeeds even for this class, because its creation function runs only in
    // CreateInstance. The code set by CreateFailing then arrives unchanged.
    ASSERT_EQ(S_OK, DllGetClassObject(kClsidUnitFailing, IID_IUnknown, factory.PutVoid()));
    EXPECT_EQ(E_ACCESSDENIED, factory->CreateInstance(nullptr, IID_IUnknown, object.PutVoid()));
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_TRUE(CClassFactory::IsLocked());
    // With the factory gone nothing of ours is alive, so the S_FALSE that follows comes from the
    // lock alone.
    factory.Reset();
    EXPECT_EQ(S_FALSE, DllCanUnloadNow());
    // The lock belongs to the module and not to the factory that took it, so a second factory can
    // undo it. An unpaired LockServer(TRUE) would keep the answer at S_FALSE for the rest of the
    // process.
    ASSERT_EQ(S_OK, DllGetClassObject(kClsidUnitFailing, IID_IClassFactory, factory.PutVoid()));
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    factory.Reset();
    EXPECT_EQ(S_OK, DllCanUnloadNow());

    // Two different refusals: a class that is not in the table, and a class that is there but
    // whose factory lacks the interface asked for.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, DllGetClassObject(CLSID_FilterGraph, IID_IClassFactory, factory.PutVoid()));
    EXPECT_EQ(E_NOINTERFACE, DllGetClassObject(kClsidUnitObject, IID_IPin, factory.PutVoid()));
}

// A filter mapper in this process (CoRegisterClassObject) that refuses one filter and keeps the set
// of filters registered with it.
class FakeMapper : public IFilterMapper2, public IClassFactory {
public:
    // GUID_NULL stands for refusing nobody, as no entry of the table uses it.
    CLSID refuse = GUID_NULL;
    std::vector<CLSID> registered;

    // One object plays both parts. COM asks it for IClassFactory, and its CreateInstance then
    // queries the same object for the mapper interface, so the test can read the calls from its
    // fields. References are not counted.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterMapper2))
            *ppv = static_cast<IFilterMapper2*>(this);
        else if (IsEqualIID(riid, IID_IClassFactory))
            *ppv = static_cast<IClassFactory*>(this);
        else
            return E_NOINTERFACE;
        return S_OK;
    }
    // Fixed answers, since the test's stack frame owns the object. Its lifetime must therefore
    // cover the time it is registered with COM.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return QueryInterface(riid, ppv); }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

    STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
    // Removes the first entry with this CLSID only. A filter registered twice would leave one
    // behind, which the tests would see in registered. An unknown filter is an error, as a failed
    // file lookup would be.
    STDMETHODIMP UnregisterFilter(const CLSID*, LPCOLESTR, REFCLSID filter) override
    {
        for (auto it = registered.begin(); it != registered.end(); ++it)
            if (IsEqualCLSID(*it, filter)) {
                registered.erase(it);
                return S_OK;
            }
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR, IMoniker**, const CLSID*, LPCOLESTR,
                                const REGFILTER2*) override
    {
        // Refuses before recording, so registered holds only filters whose registration succeeded.
        if (IsEqualCLSID(filter, refuse))
            return E_ACCESSDENIED;
        registered.push_back(filter);
        return S_OK;
    }
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                     const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                     const REGPINMEDIUM*, const CLSID*) override
    {
        return E_NOTIMPL;
    }
};

// A registration that fails on its way (here at the second filter) leaves nothing of the DLL in
// the registry or the mapper, and says so with SELFREG_E_CLASS.
TEST(ClassFactory, FailedRegistrationRemovesWhatItWrote)
{
    ComInit com;
    FakeMapper mapper;
    DWORD cookie = 0;
    // While this registration stands, creating CLSID_FilterMapper2 in this process can reach the
    // fake and leave the system's filter list alone. REGCLS_MULTIPLEUSE lets the one registration
    // serve repeated creations: registering, rolling back and unregistering. The cookie is what
    // ends it.
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_FilterMapper2, static_cast<IClassFactory*>(&mapper),
                                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
    auto present = [](REFCLSID clsid) { return ReadServerKeys(clsid).present; };

    // B stands after A in g_Templates, so A is already registered when the refusal comes and there
    // is something to roll back. Refusing A instead would leave the mapper empty even without a
    // rollback.
    mapper.refuse = kClsidUnitFilterB;
    EXPECT_EQ(SELFREG_E_CLASS, DllRegisterServer());
    for (const CLSID* clsid : {&kClsidUnitObject, &kClsidUnitFailing, &kClsidUnitFilterA, &kClsidUnitFilterB})
        EXPECT_FALSE(present(*clsid)) << GuidString(*clsid).c_str();
    EXPECT_TRUE(mapper.registered.empty()) << "filter A was registered, and removed again";

    // Without the refusal everything is written, and unregistration removes it.
    mapper.refuse = GUID_NULL;
    EXPECT_EQ(S_OK, DllRegisterServer());
    EXPECT_TRUE(present(kClsidUnitObject));
    EXPECT_TRUE(present(kClsidUnitFilterB));
    // Four entries but two registrations: only those with setup data go to the mapper, while the
    // plain objects get just their registry keys.
    EXPECT_EQ(2u, mapper.registered.size());
    EXPECT_EQ(S_OK, DllUnregisterServer());
    EXPECT_FALSE(present(kClsidUnitObject));
    EXPECT_FALSE(present(kClsidUnitFilterB));
    EXPECT_TRUE(mapper.registered.empty());
    // Revoked while mapper still exists, because COM keeps its pointer to it until then.
    EXPECT_EQ(S_OK, CoRevokeClassObject(cookie));
}

TEST(ClassFactory, DllMainRunsTheInitRoutines)
{
    // Set to zero here so that the exact counts below do not depend on calls made before this
    // test.
    g_initCalls = 0;
    EXPECT_TRUE(DllMain(reinterpret_cast<HINSTANCE>(GetModuleHandleW(nullptr)), DLL_PROCESS_ATTACH, nullptr));
    // One call, because only the first entry of the table names an init routine; the null ones are
    // skipped.
    EXPECT_EQ(1, g_initCalls);
    EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetModuleHandleW(nullptr)), g_hInst);
    // The same routine runs again on detach, which brings the total to 2.
    EXPECT_TRUE(DllMain(g_hInst, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(2, g_initCalls);
}

// ---- the filter in a (fake) graph ----

// An IFilterGraph that is also the event sink, and records what it is told.
class FakeGraph : public IFilterGraph, public IMediaEventSink {
public:
    // Both bases derive from IUnknown, so the casts pick which part of the object is handed out;
    // IUnknown is always answered through IFilterGraph. References are counted here, as the tests
    // check that a filter keeps none.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterGraph))
            *ppv = static_cast<IFilterGraph*>(this);
        else if (IsEqualIID(riid, IID_IMediaEventSink))
            *ppv = static_cast<IMediaEventSink*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // Counts only and never deletes: the graph lives on the test's stack.
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--refs); }
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
    // Keeps the raw parameters in order of arrival. They are not interpreted or referenced, so a
    // pointer among them is good for comparison only.
    STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override
    {
        events.push_back({code, p1, p2});
        return S_OK;
    }
    struct Event {
        LONG code;
        LONG_PTR p1, p2;
    };
    std::vector<Event> events;
    LONG refs = 1;
};

TEST(BaseFilter, JoinsAGraphWithoutReferencesAndNotifiesItsSink)
{
    ComInit com;
    FakeGraph graph;
    auto sink = ComPtr<TestRecordingSink>::Attach(TestRecordingSink::Create({}));
    EXPECT_EQ(E_NOTIMPL, sink->NotifyEvent(EC_COMPLETE, S_OK, 0));  // no graph yet
    ASSERT_EQ(S_OK, sink->JoinFilterGraph(&graph, L"Recorder"));
    // A graph holds references to its filters, so a filter that held one back would form a cycle
    // in which neither is ever freed. The filter has to be told to leave before the graph goes
    // away.
    EXPECT_EQ(1, graph.refs);  // neither the graph nor its sink is referenced
    EXPECT_EQ(static_cast<IFilterGraph*>(&graph), sink->GetFilterGraph());

    FILTER_INFO info{};
    ASSERT_EQ(S_OK, sink->QueryFilterInfo(&info));
    EXPECT_STREQ(L"Recorder", info.achName);
    EXPECT_EQ(static_cast<IFilterGraph*>(&graph), info.pGraph);
    // QueryFilterInfo hands out the graph with a reference, which the caller must give back.
    info.pGraph->Release();

    // Three events for three cases: EC_COMPLETE with 0 as second parameter gets the filter filled
    // in, another code keeps its 0, and EC_COMPLETE with a value of its own (42) keeps that.
    EXPECT_EQ(S_OK, sink->NotifyEvent(EC_COMPLETE, S_OK, 0));
    EXPECT_EQ(S_OK, sink->NotifyEvent(EC_ERRORABORT, E_FAIL, 0));
    EXPECT_EQ(S_OK, sink->NotifyEvent(EC_COMPLETE, S_OK, 42));
    ASSERT_EQ(3u, graph.events.size());
    EXPECT_EQ(EC_COMPLETE, graph.events[0].code);
    EXPECT_EQ(LONG_PTR(S_OK), graph.events[0].p1);
    // EC_COMPLETE carries the filter's IBaseFilter as its second parameter.
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(sink.Get())), graph.events[0].p2);
    EXPECT_EQ(0, graph.events[1].p2);
    EXPECT_EQ(42, graph.events[2].p2);

    // Joining null is how a filter leaves its graph. The name goes too: info still holds
    // "Recorder" from above, so the empty string must come from the new query.
    ASSERT_EQ(S_OK, sink->JoinFilterGraph(nullptr, nullptr));
    EXPECT_EQ(nullptr, sink->GetFilterGraph());
    EXPECT_EQ(E_NOTIMPL, sink->NotifyEvent(EC_COMPLETE, S_OK, 0));
    ASSERT_EQ(S_OK, sink->QueryFilterInfo(&info));
    EXPECT_STREQ(L"", info.achName);
    EXPECT_EQ(nullptr, info.pGraph);
}

TEST(BaseFilter, InterfacesAndIdentity)
{
    ComInit com;
    auto source = ComPtr<TestPushSource>::Attach(TestPushSource::Create({}));
    ComPtr<IUnknown> unk1, unk2;
    ComPtr<IMediaFilter> mf;
    ComPtr<IPersist> persist;
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(S_OK, source->QueryInterface(IID_IUnknown, unk1.PutVoid()));
    ASSERT_EQ(S_OK, source->QueryInterface(IID_IMediaFilter, mf.PutVoid()));
    ASSERT_EQ(S_OK, source->QueryInterface(IID_IPersist, persist.PutVoid()));
    ASSERT_EQ(S_OK, source->QueryInterface(IID_IAMovieSetup, setup.PutVoid()));
    // COM identity: IUnknown has to be the same pointer whichever interface is asked for it.
    // Callers compare these pointers to find out whether two interfaces belong to one object.
    ASSERT_EQ(S_OK, mf->QueryInterface(IID_IUnknown, unk2.PutVoid()));
    EXPECT_EQ(unk1.Get(), unk2.Get());
    CLSID clsid;
    ASSERT_EQ(S_OK, persist->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(kClsidTestPushSource, clsid));
    // S_FALSE is a success code, so a caller that registers many filters is not stopped by one
    // with nothing to register.
    EXPECT_EQ(S_FALSE, setup->Register());  // no setup data of its own
    EXPECT_EQ(S_FALSE, setup->Unregister());
    ComPtr<IPin> pin;
    EXPECT_EQ(E_NOINTERFACE, source->QueryInterface(IID_IPin, pin.PutVoid()));
    // Pins count their references with the filter and answer IPin and IQualityControl.
    ComPtr<IQualityControl> qc;
    ASSERT_EQ(S_OK, source->Pin()->QueryInterface(IID_IQualityControl, qc.PutVoid()));
    ComPtr<IMemInputPin> mem;
    EXPECT_EQ(E_NOINTERFACE, source->Pin()->QueryInterface(IID_IMemInputPin, mem.PutVoid()));
    // A non-null dummy again: the call must clear the pointer even though it is not implemented,
    // or a caller might free garbage.
    LPWSTR vendor = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(E_NOTIMPL, source->QueryVendorInfo(&vendor));
    EXPECT_EQ(nullptr, vendor);
}

TEST(BaseFilter, StatesWithoutConnectedPins)
{
    ComInit com;
    auto sink = ComPtr<TestRecordingSink>::Attach(TestRecordingSink::Create({}));
    FILTER_STATE state;
    // With no connected pin there is no data to wait for, so the pause is complete at once and
    // GetState answers S_OK without any timeout.
    EXPECT_EQ(S_OK, sink->Pause());
    EXPECT_EQ(S_OK, sink->GetState(0, &state));
    EXPECT_EQ(State_Paused, state);
    EXPECT_EQ(0, sink->Pin()->activeCalls);  // not connected: not activated
    EXPECT_EQ(S_OK, sink->Run(0));
    // The comma makes GetState run before state is read, all within the one argument.
    EXPECT_EQ(State_Running, (sink->GetState(0, &state), state));
    EXPECT_EQ(S_OK, sink->Stop());
    EXPECT_EQ(State_Stopped, (sink->GetState(0, &state), state));
    EXPECT_EQ(0, sink->Pin()->inactiveCalls);
    EXPECT_EQ(E_POINTER, sink->GetState(0, nullptr));
}

TEST(BasePin, OutputPinRefusesInputPinEvents)
{
    ComInit com;
    auto source = ComPtr<TestPushSource>::Attach(TestPushSource::Create({}));
    // These three calls travel downstream into input pins. On an output pin they mean that
    // somebody called the wrong side.
    EXPECT_EQ(E_UNEXPECTED, source->Pin()->EndOfStream());
    EXPECT_EQ(E_UNEXPECTED, source->Pin()->BeginFlush());
    EXPECT_EQ(E_UNEXPECTED, source->Pin()->EndFlush());
    EXPECT_EQ(VFW_E_NOT_CONNECTED, source->Pin()->DeliverEndOfStream());
    // The sample is null, so the connection has to be tested before the sample is used.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, source->Pin()->Deliver(nullptr));
    IMediaSample* sample = nullptr;
    // Without a connection there is no allocator to take a buffer from, which is a different error
    // from the one for delivery.
    EXPECT_EQ(E_NOINTERFACE, source->Pin()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0));
    // NewSegment works without a connection: the pin just stores the three values, to be read back
    // one by one.
    EXPECT_EQ(S_OK, source->Pin()->NewSegment(10, 20, 0.5));
    EXPECT_EQ(10, source->Pin()->CurrentStartTime());
    EXPECT_EQ(20, source->Pin()->CurrentStopTime());
    EXPECT_EQ(0.5, source->Pin()->CurrentRate());
    IPin* pins[2] = {};
    ULONG n = 0;
    EXPECT_EQ(E_NOTIMPL, source->Pin()->QueryInternalConnections(pins, &n));
    // An input pin proposes nothing by default.
    auto sink = ComPtr<TestRecordingSink>::Attach(TestRecordingSink::Create({}));
    CMediaType mt;
    // The qualified name calls the base class version directly, past any override in the sink's
    // pin.
    EXPECT_EQ(E_UNEXPECTED, sink->Pin()->CBasePin::GetMediaType(0, &mt));
    // Same direction: refused.
    auto other = ComPtr<TestPushSource>::Attach(TestPushSource::Create({}));
    // Both pins are outputs. The qualified call again tests the base class rule alone.
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, source->Pin()->CBasePin::CheckConnect(other->Pin()));
}

// A filter of two pins, connected to a sink's pin without a graph, whose Active answers as told.
class TwoPinFilter : public CBaseFilter {
public:
    class Pin : public CBasePin {
    public:
        // Each pin uses the filter's own lock, so pin and filter calls are serialized together.
        // Only the address of m_lock is taken here.
        Pin(TwoPinFilter* filter, LPCWSTR name)
            : CBasePin(NAME("TwoPinFilter pin"), filter, &filter->m_lock, nullptr, name, PINDIR_OUTPUT)
        {
        }
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        STDMETHODIMP BeginFlush() override { return S_OK; }
        STDMETHODIMP EndFlush() override { return S_OK; }
        // Counts before answering, so a refused activation is counted too. It does not call the
        // base class.
        HRESULT Active() override
        {
            activeCalls++;
            return activeResult;
        }
        HRESULT Inactive() override
        {
            inactiveCalls++;
            return CBasePin::Inactive();
        }
        // Marks this side as connected without any negotiation; the peer is not told. That is
        // enough for the filter to treat the pin as connected and call its Active on Pause.
        void ConnectTo(IPin* peer) { SetConnected(peer); }
        HRESULT activeResult = S_OK;
        int activeCalls = 0, inactiveCalls = 0;
    };

    TwoPinFilter()
        : CBaseFilter(NAME("TwoPinFilter"), nullptr, &m_lock, GUID_NULL), first(this, L"1"), second(this, L"2")
    {
    }
    DECLARE_IUNKNOWN
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override { return n == 0 ? &first : n == 1 ? &second : nullptr; }

    // Declared before the pins, which use its address: members are built in this order and
    // destroyed in reverse, so the lock outlives both pins.
    CCritSec m_lock;
    Pin first, second;
};

// A Pause that fails on a later pin leaves the filter stopped with no pin active.
TEST(BaseFilter, FailedPauseMakesTheActivatedPinsInactiveAgain)
{
    ComInit com;
    auto peer = ComPtr<TestRecordingSink>::Attach(TestRecordingSink::Create({}));
    {
        // The inner block ends the filter before peer, to which its pins still point.
        TwoPinFilter filter;
        filter.NonDelegatingAddRef();  // lives on the stack: never released to zero
        filter.first.ConnectTo(peer->Pin());
        filter.second.ConnectTo(peer->Pin());
        // Pins are activated in order, so the first is active by the time the second one refuses.
        filter.second.activeResult = VFW_E_NO_ALLOCATOR;
        // Pause hands on the pin's own code. It has to undo the first pin's activation itself,
        // since a filter that stays stopped would not do so in a later Stop.
        EXPECT_EQ(VFW_E_NO_ALLOCATOR, filter.Pause());
        FILTER_STATE state;
        EXPECT_EQ(S_OK, filter.GetState(0, &state));
        EXPECT_EQ(State_Stopped, state);
        EXPECT_EQ(1, filter.first.activeCalls);
        EXPECT_EQ(1, filter.first.inactiveCalls);
        EXPECT_EQ(0, filter.second.inactiveCalls);  // never became active

        // The same filter can pause once the cause is gone. Stop then reaches both pins: the first
        // goes from 1 to 2 inactive calls, the second from 0 to 1.
        filter.second.activeResult = S_OK;
        EXPECT_EQ(S_OK, filter.Pause());
        EXPECT_EQ(S_OK, filter.Stop());
        EXPECT_EQ(2, filter.first.inactiveCalls);
        EXPECT_EQ(1, filter.second.inactiveCalls);
    }
}

// ---- the transform's pins, made on first use ----

// Threads that ask a new transform for its pins at the same moment all get the same two pins, and
// no pin is made twice.
TEST(TransformFilter, ThreadsAskingForThePinsTogetherGetOnePair)
{
    ComInit com;
    const LONG baseline = LiveObjects();
    // Whether the threads really collide is a matter of chance, so the test tries 200 times with a
    // new filter each, and stops at the first failing round to keep the output short.
    for (int round = 0; round < 200 && !::testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE(round);
        auto filter = ComPtr<TestPassThrough>::Attach(TestPassThrough::Create());
        // Taken before anybody asks for a pin; the later +2 relies on a new transform having made
        // none.
        const LONG withoutPins = LiveObjects();
        volatile LONG go = 0;
        // First index is the thread, second the pin. Each thread writes only its own row, and the
        // rows are read after both have ended.
        CBasePin* seen[2][2] = {};
        auto ask = [&](int t) {
            // Both threads spin here until go is set. Starting a thread takes much longer than
            // making the pins, so without this the first thread could be done before the second
            // one runs.
            while (!go)
                YieldProcessor();
            // Asks for pin 1 first, so the pair must also come out right when the first request is
            // not for pin 0.
            seen[t][1] = filter->GetPin(1);
            seen[t][0] = filter->GetPin(0);
        };
        std::thread a(ask, 0), b(ask, 1);
        go = 1;
        a.join();
        b.join();
        EXPECT_NE(nullptr, seen[0][0]);
        EXPECT_NE(nullptr, seen[0][1]);
        EXPECT_EQ(seen[0][0], seen[1][0]);
        EXPECT_EQ(seen[0][1], seen[1][1]);
        // Equal pointers alone would not reveal a pin that was made and then dropped without being
        // deleted. The count would: it would be withoutPins + 3.
        EXPECT_EQ(withoutPins + 2, LiveObjects());
    }
    // Each round's filter ends with its loop body, so its pins must have gone with it.
    EXPECT_EQ(baseline, LiveObjects());
}

}  // namespace
