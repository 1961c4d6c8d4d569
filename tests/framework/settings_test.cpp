/*
 * Drives a TestFilter through the interfaces it exposes and checks that named settings keep the
 * same values whichever way they are read or written: as text, as a binary stream image, or as
 * VARIANTs in a property bag. The fixture makes a new filter for each test, with an int and a bool
 * registered, and verifies on teardown that no reference was kept or dropped. The bool has two
 * names, invert for the text calls and orientation for the property calls. Failing calls are
 * followed by checks that the stored values did not move.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "com_fixtures.h"

namespace {

using fwtest::TestFilter;

// Members are built in declaration order, so filter has to come before the interface pointers
// taken from it. Those pointers own nothing, because As gives back the reference it took; they are
// valid as long as filter is.
class Settings : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Interface calls must neither keep nor drop references.
        EXPECT_EQ(1, filter.refs);
        // Both fixtures start at 1 and only count, so a reference left behind by Save or Load
        // shows here as a different number.
        EXPECT_EQ(1, bag.refs);
        EXPECT_EQ(1, limited.refs);
    }

    TestFilter filter;
    ISettingsInterface* settings = filter.As<ISettingsInterface>();
    IPersistStream* persist = filter.As<IPersistStream>();
    IPersistPropertyBag* persistBag = filter.As<IPersistPropertyBag>();
    IPropertyBag* props = filter.As<IPropertyBag>();
    fwtest::TestPropertyBag bag;
    fwtest::LimitedStream limited;
};

// TestFilter starts with sync at 7 and invert false, so finding 0 and true proves that registering
// a parameter writes its default into the variable.
TEST_F(Settings, RegistrationWritesDefaults)
{
    EXPECT_EQ(0, filter.sync);
    EXPECT_TRUE(filter.invert);
    ASSERT_NE(nullptr, settings);
    ASSERT_NE(nullptr, persist);
    ASSERT_NE(nullptr, persistBag);
    ASSERT_NE(nullptr, props);

    int unused = 5;
    // A parameter without a variable behind it must not be registered, so the name stays unknown
    // to SetParameter. Both overloads are tried, for int and for bool.
    filter.AddParameter("ghost", "ghost", static_cast<int*>(nullptr), 1);
    filter.AddParameter("ghost", "ghost", static_cast<bool*>(nullptr), true);
    EXPECT_EQ(E_FAIL, settings->SetParameter("ghost", "1"));
    EXPECT_EQ(5, unused);
}

// The length reports the characters copied, not the length of the whole text: -123 gives 4 with
// room for 8, but 3 with room for 3. Space left over up to the given size is filled with NULs, and
// a text that fills the space gets none, so a caller has to go by the length.
TEST_F(Settings, GetParameterCopiesLikeStrncpy)
{
    filter.sync = 2;
    // Larger than any size passed below, so the filler shows a write past the stated size.
    char buffer[12];
    int length = -5;

    std::memset(buffer, 'x', sizeof(buffer));
    ASSERT_EQ(S_OK, settings->GetParameter("synchronisation", 1, buffer, &length));
    EXPECT_EQ(1, length);
    EXPECT_EQ('2', buffer[0]);
    EXPECT_EQ('x', buffer[1]); // no NUL when the text fills the buffer

    std::memset(buffer, 'x', sizeof(buffer));
    length = -5;
    ASSERT_EQ(S_OK, settings->GetParameter("synchronisation", 0, buffer, &length));
    EXPECT_EQ(0, length);
    EXPECT_EQ('x', buffer[0]);

    filter.sync = -123;
    std::memset(buffer, 'x', sizeof(buffer));
    ASSERT_EQ(S_OK, settings->GetParameter("synchronisation", 8, buffer, &length));
    EXPECT_EQ(4, length);
    EXPECT_EQ(0, std::memcmp("-123\0\0\0\0x", buffer, 9)); // NUL padding up to bufferSize only

    ASSERT_EQ(S_OK, settings->GetParameter("synchronisation", 3, buffer, &length));
    EXPECT_EQ(3, length);
    EXPECT_EQ(0, std::memcmp("-12", buffer, 3));

    // One digit in a space of two leaves room for a NUL, which is what allows the string
    // comparison here.
    ASSERT_EQ(S_OK, settings->GetParameter("invert", 2, buffer, &length));
    EXPECT_EQ(1, length);
    EXPECT_STREQ("1", buffer);
}

// Names are compared exactly, and orientation fails because it is the property name, not the
// settings name. An unknown name gives E_FAIL, a negative size E_INVALIDARG and a null pointer
// E_POINTER.
TEST_F(Settings, GetParameterFailuresTouchNothing)
{
    char buffer[8];
    int length = 77;
    struct {
        const char* name;
        int size;
        char* buffer;
        int* length;
        HRESULT expected;
    } cases[] = {
        {"Synchronisation", 8, buffer, &length, E_FAIL}, {"orientation", 8, buffer, &length, E_FAIL},
        {"", 8, buffer, &length, E_FAIL},                {"synchronisation", -1, buffer, &length, E_INVALIDARG},
        {nullptr, 8, buffer, &length, E_POINTER},        {"synchronisation", 8, nullptr, &length, E_POINTER},
        {"synchronisation", 8, buffer, nullptr, E_POINTER},
    };
    for (const auto& c : cases) {
        std::memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(c.expected, settings->GetParameter(c.name, c.size, c.buffer, c.length)) << (c.name ? c.name : "null");
        EXPECT_EQ(77, length);
        EXPECT_EQ(std::string(8, 'x'), std::string(buffer, 8));
    }
}

// Reverting goes back one step and no further. After 1 and then 2, the first revert restores 1;
// the second still succeeds but neither returns to 2 nor reaches the default 0.
TEST_F(Settings, SetParameterAndRevert)
{
    EXPECT_EQ(S_OK, settings->SetParameter("synchronisation", "1"));
    EXPECT_EQ(S_OK, settings->SetParameter("synchronisation", "2"));
    EXPECT_EQ(2, filter.sync);
    EXPECT_TRUE(filter.RevertParameter("synchronisation"));
    EXPECT_EQ(1, filter.sync);
    EXPECT_TRUE(filter.RevertParameter("synchronisation"));
    EXPECT_EQ(1, filter.sync);

    EXPECT_EQ(S_OK, settings->SetParameter("invert", "false"));
    EXPECT_FALSE(filter.invert);
    EXPECT_EQ(S_OK, settings->SetParameter("invert", "TRUE")); // not "true": decimal 0
    EXPECT_FALSE(filter.invert);

    // Unknown names and null arguments are refused without touching a value, as the checks at the
    // end confirm. RevertParameter reports the same cases by returning false.
    EXPECT_EQ(E_FAIL, settings->SetParameter("Invert", "1"));
    EXPECT_EQ(E_FAIL, settings->SetParameter("orientation", "1"));
    EXPECT_EQ(E_POINTER, settings->SetParameter("invert", nullptr));
    EXPECT_EQ(E_POINTER, settings->SetParameter(nullptr, "1"));
    EXPECT_FALSE(filter.invert);
    EXPECT_FALSE(filter.RevertParameter("Synchronisation"));
    EXPECT_FALSE(filter.RevertParameter(nullptr));
    EXPECT_EQ(1, filter.sync);
}

TEST_F(Settings, GetParameterSettingsAtTheBufferBoundary)
{
    filter.sync = 1;
    const std::string text = "Parameter name: synchronisation Value: 1\r\nParameter name: invert Value: 1\r\n";
    const int size = static_cast<int>(text.size());
    // Four bytes beyond the text: one for the terminating NUL and three that must survive the
    // call.
    std::string buffer(text.size() + 4, 'x');

    // The text is 75 characters, so a size of 75 leaves no room for the NUL and must fail without
    // writing a partial listing; 76 is the smallest size that works.
    EXPECT_EQ(E_FAIL, settings->GetParameterSettings(&buffer[0], size));
    EXPECT_EQ(std::string(text.size() + 4, 'x'), buffer);
    EXPECT_EQ(E_FAIL, settings->GetParameterSettings(&buffer[0], -1));
    EXPECT_EQ(E_POINTER, settings->GetParameterSettings(nullptr, 1000));

    ASSERT_EQ(S_OK, settings->GetParameterSettings(&buffer[0], size + 1));
    EXPECT_EQ(text + '\0' + "xxx", buffer);

    // With nothing registered the listing is empty, yet it still needs one byte for its NUL.
    TestFilter empty(TestFilter::kNone);
    char one[2] = {'x', 'x'};
    EXPECT_EQ(E_FAIL, empty.GetParameterSettings(one, 0));
    EXPECT_EQ('x', one[0]);
    ASSERT_EQ(S_OK, empty.GetParameterSettings(one, 1));
    EXPECT_EQ('\0', one[0]);
    EXPECT_EQ('x', one[1]);
}

// IPersistStream ------------------------------------------------------------------------------

TEST_F(Settings, StreamLayoutAndSizeForEachParameterSet)
{
    // The image is the bare values in registration order, with no header, names or count: an int
    // takes four bytes, low byte first, and a bool takes one. Reordering the parameters or
    // changing a type would therefore make saved images load wrongly.
    struct {
        TestFilter::Kind kind;
        std::vector<BYTE> image;
    } cases[] = {{TestFilter::kBoth, {0x02, 0x00, 0x00, 0x00, 0x01}},
                 {TestFilter::kIntOnly, {0x02, 0x00, 0x00, 0x00}},
                 {TestFilter::kBoolOnly, {0x01}},
                 {TestFilter::kNone, {}}};
    for (const auto& c : cases) {
        TestFilter f(c.kind);
        f.sync = 2;
        IPersistStream* ps = f.As<IPersistStream>();
        IStream* stream = fwtest::StreamFrom({});
        ASSERT_EQ(S_OK, ps->Save(stream, TRUE));
        EXPECT_EQ(c.image, fwtest::StreamBytes(stream));
        ULARGE_INTEGER size;
        // Preset so that the filter without parameters is seen to write a 0.
        size.QuadPart = 99;
        ASSERT_EQ(S_OK, ps->GetSizeMax(&size));
        EXPECT_EQ(c.image.size(), size.QuadPart);
        stream->Release();
        EXPECT_EQ(1, f.refs);
    }
    EXPECT_EQ(E_POINTER, persist->GetSizeMax(nullptr));
}

TEST_F(Settings, StreamSaveThenLoadIntoAFreshObject)
{
    // In the last row the text 7 becomes true, since a bool takes a number other than zero as
    // true, and the int is the largest a 32-bit value can hold.
    struct {
        const char* sync;
        const char* invert;
        int expectSync;
        bool expectInvert;
    } cases[] = {{"2", "true", 2, true}, {"-1", "false", -1, false}, {"2147483647", "7", 2147483647, true}};
    for (const auto& c : cases) {
        settings->SetParameter("synchronisation", c.sync);
        settings->SetParameter("invert", c.invert);
        IStream* stream = fwtest::StreamFrom({});
        ASSERT_EQ(S_OK, persist->Save(stream, FALSE));
        // Save leaves the stream positioned behind the image; without going back to the start,
        // Load would find nothing to read.
        LARGE_INTEGER zero = {};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);

        TestFilter fresh;
        ASSERT_EQ(S_OK, fresh.As<IPersistStream>()->Load(stream));
        EXPECT_EQ(c.expectSync, fresh.sync);
        EXPECT_EQ(c.expectInvert, fresh.invert);
        EXPECT_EQ(S_FALSE, fresh.IsDirty());
        EXPECT_EQ(1, fresh.refs);
        stream->Release();
    }
}

// A Load that fails stores nothing, not even the values read before the failure.
TEST_F(Settings, StreamLoadThatFailsChangesNothing)
{
    filter.sync = 5;
    filter.invert = false;
    // Only the int's four bytes: the bool is cut off.
    limited.data = {0x09, 0x00, 0x00, 0x00};
    // The int arrives complete as 9 and the bool read comes up short. That sync is still 5 shows
    // that values are held back until the whole image has been read.
    EXPECT_EQ(STG_E_READFAULT, persist->Load(&limited));
    EXPECT_EQ(5, filter.sync);
    EXPECT_FALSE(filter.invert);

    // A stream error comes back unchanged and nothing is read after it.
    fwtest::LimitedStream failing;
    failing.data = {0x09, 0x00, 0x00, 0x00, 0x01};
    // The first read gets the int's four bytes and the second meets the error, hence two calls.
    // The fifth byte in data is out of reach behind the limit.
    failing.readLimit = 4;
    failing.readError = STG_E_ACCESSDENIED;
    EXPECT_EQ(STG_E_ACCESSDENIED, persist->Load(&failing));
    EXPECT_EQ(2, failing.readCalls);
    EXPECT_EQ(5, filter.sync);
    EXPECT_FALSE(filter.invert);
    EXPECT_EQ(1, failing.refs);

    EXPECT_EQ(E_INVALIDARG, persist->Load(nullptr));
}

// A parameter appended after images were first saved: the older, shorter image still loads.
TEST_F(Settings, StreamLoadOfAnImageWithoutAppendedParameters)
{
    // An appended value may be missing entirely and then takes its default, so colour goes from 9
    // to 0. It may not be partly there: three bytes are the bool and half an int, which fails and
    // leaves 9 in place. The original bool may not be missing at all.
    struct {
        const char* label;
        std::vector<BYTE> image;
        HRESULT expected;
        bool invert;
        int colour;
    } cases[] = {
        {"old image", {0x00}, S_OK, false, 0},
        {"new image", {0x00, 0x03, 0x00, 0x00, 0x00}, S_OK, false, 3},
        {"cut inside the appended value", {0x00, 0x03, 0x00}, STG_E_READFAULT, true, 9},
        {"cut before an original value", {}, STG_E_READFAULT, true, 9},
    };
    for (const auto& c : cases) {
        // Starts without parameters so the test can register its own pair, the second marked as
        // appended.
        TestFilter f(TestFilter::kNone);
        f.invert = true;
        int colour = 0;
        f.AddParameter("invert", "orientation", &f.invert, true);
        f.AddParameter("colour", "colour", &colour, 0, TestFilter::StreamImage::Appended);
        colour = 9; // as if set before the load
        IStream* stream = fwtest::StreamFrom(c.image);
        EXPECT_EQ(c.expected, f.As<IPersistStream>()->Load(stream)) << c.label;
        EXPECT_EQ(c.invert, f.invert) << c.label;
        EXPECT_EQ(c.colour, colour) << c.label;
        stream->Release();

        // Saving always writes the whole image.
        stream = fwtest::StreamFrom({});
        ASSERT_EQ(S_OK, f.As<IPersistStream>()->Save(stream, FALSE));
        EXPECT_EQ(5u, fwtest::StreamBytes(stream).size()) << c.label;
        stream->Release();
    }
}

// Each value is written by its own call, so the call count shows where Save stopped, and the
// stream's error comes back unchanged. What was written before the failure stays: the second
// stream keeps the int's four bytes.
TEST_F(Settings, StreamSaveStopsAtTheFirstFailure)
{
    limited.writeLimit = 0;
    limited.writeError = STG_E_MEDIUMFULL;
    EXPECT_EQ(STG_E_MEDIUMFULL, persist->Save(&limited, TRUE));
    EXPECT_EQ(1, limited.writeCalls);

    fwtest::LimitedStream second;
    second.writeLimit = 4;
    second.writeError = STG_E_WRITEFAULT;
    EXPECT_EQ(STG_E_WRITEFAULT, persist->Save(&second, TRUE));
    EXPECT_EQ(2, second.writeCalls);
    EXPECT_EQ(4u, second.data.size());
    EXPECT_EQ(1, second.refs);

    EXPECT_EQ(E_INVALIDARG, persist->Save(nullptr, TRUE));
}

// IsDirty answers whether any value differs from what was last saved with clearDirty, loaded or
// initialised, whichever path changed it.
TEST_F(Settings, IsDirtyFollowsChangesSinceTheLastSaveOrLoad)
{
    // False, because the default is true and the Write step has to change something to make the
    // object dirty.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_FALSE;
    fwtest::LimitedStream full;
    full.writeLimit = 0;
    const auto save = [&](BOOL clearDirty) {
        IStream* stream = fwtest::StreamFrom({});
        const HRESULT hr = persist->Save(stream, clearDirty);
        stream->Release();
        return hr;
    };
    const auto load = [&](const std::vector<BYTE>& image) {
        IStream* stream = fwtest::StreamFrom(image);
        const HRESULT hr = persist->Load(stream);
        stream->Release();
        return hr;
    };
    // The steps share one object and run in order, each starting from the values the previous one
    // left, so moving or removing a row changes what later rows mean. The bag Load near the end,
    // for example, reads back the 3 and false stored by the earlier bag Save. For IsDirty, S_OK
    // means changed and S_FALSE unchanged.
    const struct Step {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT result;
        HRESULT dirty;
    } steps[] = {
        {"new object", [] { return S_OK; }, S_OK, S_FALSE},
        {"SetParameter", [&] { return settings->SetParameter("synchronisation", "3"); }, S_OK, S_OK},
        {"stream Save keeping dirty", [&] { return save(FALSE); }, S_OK, S_OK},
        {"failed stream Save", [&] { return persist->Save(&full, TRUE); }, STG_E_MEDIUMFULL, S_OK},
        {"stream Save clearing dirty", [&] { return save(TRUE); }, S_OK, S_FALSE},
        {"SetParameter to the same value", [&] { return settings->SetParameter("synchronisation", "3"); }, S_OK, S_FALSE},
        {"IPropertyBag::Write", [&] { return props->Write(L"orientation", &v); }, S_OK, S_OK},
        {"bag Save clearing dirty", [&] { return persistBag->Save(&bag, TRUE, FALSE); }, S_OK, S_FALSE},
        {"RevertParameter", [&] { return filter.RevertParameter("invert") ? S_OK : E_FAIL; }, S_OK, S_OK},
        {"failed stream Load", [&] { return load({0x01}); }, STG_E_READFAULT, S_OK},
        {"stream Load", [&] { return load({0x02, 0, 0, 0, 0x01}); }, S_OK, S_FALSE},
        {"changed and changed back", [&] {
             settings->SetParameter("synchronisation", "8");
             return settings->SetParameter("synchronisation", "2");
         }, S_OK, S_FALSE},
        {"a value written directly", [&] { filter.invert = false; return S_OK; }, S_OK, S_OK},
        {"bag Load", [&] { return persistBag->Load(&bag, nullptr); }, S_OK, S_FALSE},
        {"SetParameter again", [&] { return settings->SetParameter("invert", "1"); }, S_OK, S_OK},
        {"InitNew", [&] { return persistBag->InitNew(); }, S_OK, S_FALSE},
    };
    for (const Step& step : steps) {
        // The call has to come first, since IsDirty is asked about the state it leaves. The value
        // written directly into filter.invert is noticed too, so the answer must come from
        // comparing the variables themselves, not from a flag set by the setters.
        EXPECT_EQ(step.result, step.call()) << step.what;
        EXPECT_EQ(step.dirty, persist->IsDirty()) << step.what;
    }
}

// IPersistPropertyBag -------------------------------------------------------------------------

TEST_F(Settings, PropertyBagSaveThenLoadIntoAFreshObject)
{
    // Both values differ from the defaults, so the fresh object below can get them only from the
    // bag.
    filter.sync = 2;
    filter.invert = false;
    ASSERT_EQ(S_OK, persistBag->Save(&bag, FALSE, FALSE));
    ASSERT_EQ(2u, bag.values.size());
    ASSERT_TRUE(bag.Has(L"synchronisation"));
    EXPECT_EQ(VT_INT, bag.Get(L"synchronisation").vt);
    EXPECT_EQ(2, bag.Get(L"synchronisation").intVal);
    // The bag is keyed by property name, so invert is stored as orientation.
    ASSERT_TRUE(bag.Has(L"orientation"));
    EXPECT_EQ(VT_BOOL, bag.Get(L"orientation").vt);
    EXPECT_EQ(VARIANT_FALSE, bag.Get(L"orientation").boolVal);

    TestFilter fresh;
    ASSERT_EQ(S_OK, fresh.As<IPersistPropertyBag>()->Load(&bag, nullptr));
    EXPECT_EQ(2, fresh.sync);
    EXPECT_FALSE(fresh.invert);
    EXPECT_EQ((std::vector<VARTYPE>{VT_EMPTY, VT_EMPTY}), bag.readTypesSeen); // the bag chooses the type
    EXPECT_FALSE(bag.readSawErrorLog);
    EXPECT_EQ(1, fresh.refs);

    filter.invert = true;
    ASSERT_EQ(S_OK, persistBag->Save(&bag, FALSE, FALSE));
    // VARIANT_TRUE is -1, so a bool copied across as 1 would fail here.
    EXPECT_EQ(VARIANT_TRUE, bag.Get(L"orientation").boolVal);
}

TEST_F(Settings, PropertyBagLoadConvertsAndIgnoresWhatItCannotUse)
{
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"12");
    bag.Put(L"synchronisation", text);
    // The bag holds its own copy, so the test frees its string. Clearing also resets the variant
    // for the next value.
    VariantClear(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"0");
    bag.Put(L"orientation", text);
    VariantClear(&text);
    // Text is converted to the parameter's type: 12 becomes the int and 0 becomes false.
    ASSERT_EQ(S_OK, persistBag->Load(&bag, nullptr));
    EXPECT_EQ(12, filter.sync);
    EXPECT_FALSE(filter.invert);

    // A missing property leaves its parameter as it was.
    fwtest::TestPropertyBag partial;
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 4;
    partial.Put(L"synchronisation", number);
    ASSERT_EQ(S_OK, persistBag->Load(&partial, nullptr));
    EXPECT_EQ(4, filter.sync);
    EXPECT_FALSE(filter.invert);

    // A value of a rejected type fails the Load, and no other value is taken either.
    fwtest::TestPropertyBag other;
    // A usable value, different from the current 4, so that storing it before the date is rejected
    // would be noticed.
    number.lVal = 6;
    other.Put(L"synchronisation", number);
    VARIANT date;
    VariantInit(&date);
    date.vt = VT_DATE;
    date.date = 2.0;
    other.Put(L"orientation", date);
    // Like the stream Load, this one takes all values or none: sync stays 4 although its own
    // property was fine.
    EXPECT_EQ(E_INVALIDARG, persistBag->Load(&other, nullptr));
    EXPECT_EQ(4, filter.sync);
    EXPECT_FALSE(filter.invert);
    EXPECT_EQ(1, other.refs);
    EXPECT_EQ(1, partial.refs);

    EXPECT_EQ(E_POINTER, persistBag->Load(nullptr, nullptr));
}

TEST_F(Settings, PropertyBagSaveIgnoresWriteFailuresAndNamelessParameters)
{
    int hidden = 0;
    filter.AddParameter("hidden", "", &hidden, 3);
    EXPECT_EQ(3, hidden);
    // A bag that refuses its writes does not make Save fail, and the second parameter is still
    // attempted after the first is refused.
    bag.writeResult = E_FAIL;
    EXPECT_EQ(S_OK, persistBag->Save(&bag, TRUE, TRUE));
    EXPECT_EQ(2, bag.writeCalls); // the nameless parameter is not written
    EXPECT_EQ(E_POINTER, persistBag->Save(nullptr, TRUE, TRUE));

    char buffer[4];
    int length = 0;
    // Being left out of the bag does not hide a parameter from the text calls, which go by the
    // settings name.
    EXPECT_EQ(S_OK, settings->GetParameter("hidden", 4, buffer, &length));
    EXPECT_STREQ("3", buffer);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(E_INVALIDARG, props->Read(L"", &v, nullptr));
}

TEST_F(Settings, InitNewRestoresDefaults)
{
    // Set directly to values other than the defaults, so InitNew has to restore both variables.
    filter.sync = 9;
    filter.invert = false;
    EXPECT_EQ(S_OK, persistBag->InitNew());
    EXPECT_EQ(0, filter.sync);
    EXPECT_TRUE(filter.invert);
}

// IPropertyBag ----------------------------------------------------------------------------------

TEST_F(Settings, PropertyBagReadIgnoresCaseAndRequestedType)
{
    // Unlike the settings names, property names match in any case. The result has the parameter's
    // own type, so the int comes back as VT_INT although the variant came in marked as a string.
    filter.sync = 2;
    for (const wchar_t* name : {L"synchronisation", L"Synchronisation", L"SYNCHRONISATION"}) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR; // a requested type is not honoured
        EXPECT_EQ(S_OK, props->Read(name, &v, nullptr));
        EXPECT_EQ(VT_INT, v.vt);
        EXPECT_EQ(2, v.intVal);
    }
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(S_OK, props->Read(L"OrienTation", &v, nullptr));
    EXPECT_EQ(VT_BOOL, v.vt);
    EXPECT_EQ(VARIANT_TRUE, v.boolVal);

    // Lookup by the settings name does not find the property; the caller's variant is emptied.
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"left over");
    EXPECT_EQ(E_INVALIDARG, props->Read(L"invert", &v, nullptr));
    EXPECT_EQ(VT_EMPTY, v.vt);

    // A failed lookup empties the variant even when no parameter is registered, so a caller cannot
    // take the old 3 for a result.
    TestFilter empty(TestFilter::kNone);
    v.vt = VT_I4;
    v.lVal = 3;
    EXPECT_EQ(E_INVALIDARG, empty.Read(L"synchronisation", &v, nullptr));
    EXPECT_EQ(VT_EMPTY, v.vt);

    EXPECT_EQ(E_INVALIDARG, props->Read(nullptr, &v, nullptr));
    EXPECT_EQ(E_INVALIDARG, props->Read(L"synchronisation", nullptr, nullptr));
}

TEST_F(Settings, PropertyBagWriteConvertsAndLeavesTheVariantAlone)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"0");
    // Kept to show that the conversion works on a copy: afterwards the variant must have the same
    // type, the same string pointer and the same text.
    const BSTR original = v.bstrVal;
    EXPECT_EQ(S_OK, props->Write(L"ORIENTATION", &v));
    EXPECT_FALSE(filter.invert);
    EXPECT_EQ(VT_BSTR, v.vt);
    EXPECT_EQ(original, v.bstrVal);
    EXPECT_STREQ(L"0", v.bstrVal);
    EXPECT_EQ(E_INVALIDARG, props->Write(L"invert", &v));
    // Frees the string and leaves the variant VT_EMPTY, which the next Write depends on as its
    // unusable value.
    VariantClear(&v);

    filter.sync = 6;
    EXPECT_EQ(E_INVALIDARG, props->Write(L"synchronisation", &v)); // VT_EMPTY
    EXPECT_EQ(6, filter.sync);
    v.vt = VT_R8;
    // Conversion to int drops the fraction, giving -3; rounding to the nearest would give -4.
    v.dblVal = -3.7;
    EXPECT_EQ(S_OK, props->Write(L"synchronisation", &v));
    EXPECT_EQ(-3, filter.sync);

    EXPECT_EQ(E_INVALIDARG, props->Write(nullptr, &v));
    EXPECT_EQ(E_INVALIDARG, props->Write(L"synchronisation", nullptr));
    EXPECT_EQ(-3, filter.sync);
}

} // namespace
