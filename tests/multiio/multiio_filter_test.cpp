// CMultiIOBaseFilter and its pins outside a graph: pin set and names, FindPin, type lists, dynamic
// pins (pins of test filters connected to each other directly) and reference ownership.
#include <gtest/gtest.h>

#include <string>

#include "framework/settings_interface.h"
#include "framework/status_interface.h"
#include "multiio_test_filter.h"
#include "tests/support/com_ptr.h"
#include "tests/support/graph_helpers.h"

namespace {

using nz::test::ComPtr;
using nz::test::MakeVideoType;

// Keeps COM initialised on the main thread for the whole run: gtest calls SetUp before the first
// test and TearDown after the last one.
class ComInit : public ::testing::Environment {
public:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }
};
// gtest takes ownership of the environment and deletes it. The variable is there so that the
// registration runs during static initialisation, before the tests start.
const auto* const g_com = ::testing::AddGlobalTestEnvironment(new ComInit);

// QueryId returns a string from the task allocator that the caller has to free, so the text is
// copied before CoTaskMemFree. A failed query gives an empty name, which then fails the comparison
// in the test.
std::wstring PinName(IPin* pin)
{
    LPWSTR id = nullptr;
    if (FAILED(pin->QueryId(&id)))
        return L"";
    std::wstring name(id);
    CoTaskMemFree(id);
    return name;
}

MultiIOTestConfig TwoInOneOut()
{
    MultiIOTestConfig config;
    config.inputs = 2;
    config.outputs = 1;
    return config;
}

TEST(MultiIOFilter, PinsAreNumberedInputsThenOutputs)
{
    auto filter = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(TwoInOneOut()));
    ASSERT_EQ(filter->GetPinCount(), 3);
    EXPECT_EQ(PinName(filter->GetPin(0)), L"Input 0");
    EXPECT_EQ(PinName(filter->GetPin(1)), L"Input 1");
    EXPECT_EQ(PinName(filter->GetPin(2)), L"Output 0");
    // Both ends of the range are checked: with three pins the valid indexes are 0 to 2, and an
    // index outside them gives null.
    EXPECT_EQ(filter->GetPin(3), nullptr);
    EXPECT_EQ(filter->GetPin(-1), nullptr);

    PIN_DIRECTION dir;
    ASSERT_EQ(filter->GetPin(1)->QueryDirection(&dir), S_OK);
    EXPECT_EQ(dir, PINDIR_INPUT);
    ASSERT_EQ(filter->GetPin(2)->QueryDirection(&dir), S_OK);
    EXPECT_EQ(dir, PINDIR_OUTPUT);

    // The enumerator sees the same order.
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(pins.Put()), S_OK);
    std::wstring names;
    IPin* pin = nullptr;
    // Next returns S_OK only when it delivered the one pin asked for, so the S_FALSE at the end of
    // the list stops the loop. Each pin arrives with a reference that has to be released here.
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        names += PinName(pin) + L";";
        pin->Release();
    }
    EXPECT_EQ(names, L"Input 0;Input 1;Output 0;");
}

TEST(MultiIOFilter, InitializePinsTwiceCreatesThePinsOnce)
{
    auto filter = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(TwoInOneOut()));
    // Create already returns a filter with its pins, so the explicit InitializePins call below is
    // the second one. An unchanged version also means that enumerators handed out earlier are not
    // told to resynchronise.
    const LONG version = filter->GetPinVersion();
    EXPECT_EQ(filter->InitializePins(), S_OK);
    EXPECT_EQ(filter->GetPinCount(), 3);
    EXPECT_EQ(filter->GetPinVersion(), version);
}

TEST(MultiIOFilter, FindPinParsesTheNumberAfterThePrefix)
{
    auto filter = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(TwoInOneOut()));
    struct Case {
        const wchar_t* id;
        HRESULT result;
        int pin;  // GetPin index of the expected pin
    };
    // A valid prefix and number followed by 300 blanks, 307 characters in all, so that only the
    // length can make the lookup fail.
    const std::wstring tooLong = L"Input 1" + std::wstring(300, L' ');
    // Five leading characters choose the direction, case included: "OutpuX 0" finds the output,
    // "input 1" finds nothing. The number may follow extra blanks or a plus sign and ends at the
    // first character that is no digit, so "Input 1 x" means pin 1. An unknown prefix gives
    // VFW_E_NOT_FOUND, while a known prefix without the number of an existing pin gives
    // E_OUTOFMEMORY.
    const Case cases[] = {
        {L"Input 0", S_OK, 0},
        {L"Input 1", S_OK, 1},
        {L"Input  1", S_OK, 1},
        {L"Input 1 x", S_OK, 1},
        {L"InputX1", S_OK, 1},
        {L"Input+1", S_OK, 1},
        {L"Output 0", S_OK, 2},
        {L"OutpuX 0", S_OK, 2},
        {L"input 1", VFW_E_NOT_FOUND, -1},
        {L"Pin 0", VFW_E_NOT_FOUND, -1},
        {L"", VFW_E_NOT_FOUND, -1},
        {L"Inpu", VFW_E_NOT_FOUND, -1},
        {tooLong.c_str(), VFW_E_NOT_FOUND, -1},  // truncated conversion: empty name
        {L"Input 2", E_OUTOFMEMORY, -1},
        {L"Input", E_OUTOFMEMORY, -1},
        {L"Input ", E_OUTOFMEMORY, -1},
        {L"Input x", E_OUTOFMEMORY, -1},
        {L"Input 99999999999", E_OUTOFMEMORY, -1},
        {L"Output -1", E_OUTOFMEMORY, -1},
        {L"Output 1", E_OUTOFMEMORY, -1},
        {L"Outpu", E_OUTOFMEMORY, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id \"" << std::string(c.id, c.id + wcslen(c.id)) << "\"");
        // A start value that is not null proves that FindPin itself clears the pointer when it
        // fails.
        IPin* pin = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(filter->FindPin(c.id, &pin), c.result);
        if (c.pin >= 0) {
            // FindPin adds a reference for the caller and GetPin does not, so just the pointer
            // from FindPin is released.
            EXPECT_EQ(pin, static_cast<IPin*>(filter->GetPin(c.pin)));
            if (pin)
                pin->Release();
        } else {
            EXPECT_EQ(pin, nullptr);
        }
    }
    EXPECT_EQ(filter->FindPin(L"Input 0", nullptr), E_POINTER);
}

TEST(MultiIOFilter, AnswersSettingsAndStatusInterfaces)
{
    auto filter = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(MultiIOTestConfig()));
    IUnknown* unknown = static_cast<IBaseFilter*>(filter.Get());
    ComPtr<ISettingsInterface> settings;
    ASSERT_EQ(unknown->QueryInterface(IID_ISettingsInterface, reinterpret_cast<void**>(settings.Put())), S_OK);
    ComPtr<IStatusInterface> status;
    ASSERT_EQ(unknown->QueryInterface(IID_IStatusInterface, reinterpret_cast<void**>(status.Put())), S_OK);
    char version[16] = {};
    EXPECT_EQ(status->GetVersion(version, sizeof(version)), S_OK);
    EXPECT_STREQ(version, "1.7.47");

    // Both reach the filter's identity.
    ComPtr<IBaseFilter> back;
    // Going back from the settings interface to IBaseFilter must give the same pointer as the
    // filter itself, as COM's identity rule requires for one object.
    ASSERT_EQ(settings->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(back.Put())), S_OK);
    EXPECT_EQ(back.Get(), static_cast<IBaseFilter*>(filter.Get()));
    ComPtr<IPersist> persist;
    ASSERT_EQ(unknown->QueryInterface(IID_IPersist, reinterpret_cast<void**>(persist.Put())), S_OK);
    CLSID clsid = {};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_MultiIOTestFilter);

    EXPECT_EQ(filter->NonDelegatingQueryInterface(IID_ISettingsInterface, nullptr), E_POINTER);
    EXPECT_EQ(filter->NonDelegatingQueryInterface(IID_IStatusInterface, nullptr), E_POINTER);
}

TEST(MultiIOFilter, TypeListsDecideChecksAndSettings)
{
    MultiIOTestConfig config;
    // Null stands for a wildcard. The output list below names a subtype, so YUY2 is refused there
    // although the input accepts it.
    config.inputTypes = {{&MEDIATYPE_Video, nullptr, nullptr}};
    config.outputTypes = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32, &FORMAT_VideoInfo}};
    auto filter = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(config));

    const CMediaType yuy2 = MakeVideoType(MEDIASUBTYPE_YUY2, 16, 16, 16);
    const CMediaType rgb32 = MakeVideoType(MEDIASUBTYPE_RGB32, 16, 16, 32);
    CMediaType audio;
    audio.SetType(&MEDIATYPE_Audio);
    audio.SetSubtype(&MEDIASUBTYPE_PCM);

    // {Video, NULL, NULL} takes every video type, whatever its format block.
    EXPECT_EQ(filter->CheckInputType(&yuy2), S_OK);
    EXPECT_EQ(filter->CheckInputType(&rgb32), S_OK);
    EXPECT_EQ(filter->CheckInputType(&audio), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(filter->CheckOutputType(&rgb32), S_OK);
    EXPECT_EQ(filter->CheckOutputType(&yuy2), VFW_E_TYPE_NOT_ACCEPTED);

    // The checks say VFW_E_TYPE_NOT_ACCEPTED, SetMediaType E_FAIL.
    EXPECT_EQ(filter->SetMediaType(PINDIR_INPUT, &audio, 0), E_FAIL);
    EXPECT_EQ(filter->SetMediaType(PINDIR_OUTPUT, &yuy2, 0), E_FAIL);
    EXPECT_EQ(filter->SetMediaType(PINDIR_OUTPUT, &rgb32, 0), S_OK);

    // The pins answer with the lists of their direction.
    EXPECT_EQ(filter->GetInputPin(0)->QueryAccept(&yuy2), S_OK);
    // A pin reports a refused type as S_FALSE, which is a success code, so the result has to be
    // compared with S_OK and not tested with SUCCEEDED.
    EXPECT_EQ(filter->GetOutputPin(0)->QueryAccept(&yuy2), S_FALSE);
    EXPECT_EQ(filter->GetOutputPin(0)->QueryAccept(&rgb32), S_OK);

    MultiIOTestConfig empty;
    // A default configuration accepts types, as the connection tests show, so both lists have to
    // be cleared here. An empty list accepts nothing; it does not mean "any type".
    empty.inputTypes.clear();
    empty.outputTypes.clear();
    auto none = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(empty));
    EXPECT_EQ(none->CheckInputType(&yuy2), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(none->CheckOutputType(&rgb32), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(none->SetMediaType(PINDIR_INPUT, &yuy2, 0), E_FAIL);
}

// Connects upstream's output pin `out` to downstream's input pin `in` with a complete type.
HRESULT Link(MultiIOTestFilter* upstream, int out, MultiIOTestFilter* downstream, int in, const CMediaType& mt)
{
    // Connect is called on the output pin, which then offers the connection to the input pin.
    // Because mt is complete, it is the type that gets tried, and no list of proposals is
    // searched.
    return upstream->GetOutputPin(out)->Connect(downstream->GetInputPin(in), &mt);
}

// Disconnect breaks just the half of the connection that belongs to its own pin, so both pins have
// to be called; in a graph, the graph manager does this. If the output refuses, the input is left
// connected.
HRESULT Unlink(MultiIOTestFilter* upstream, int out, MultiIOTestFilter* downstream, int in)
{
    HRESULT hr = upstream->GetOutputPin(out)->Disconnect();
    if (FAILED(hr))
        return hr;
    return downstream->GetInputPin(in)->Disconnect();
}

TEST(MultiIOFilter, FixedPinSetNeverChangesOnConnection)
{
    const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB32, 16, 16, 32);
    auto up = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(MultiIOTestConfig()));
    auto down = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(MultiIOTestConfig()));
    const LONG upVersion = up->GetPinVersion();
    const LONG downVersion = down->GetPinVersion();

    ASSERT_EQ(Link(up.Get(), 0, down.Get(), 0, mt), S_OK);
    EXPECT_EQ(up->GetPinCount(), 2);
    EXPECT_EQ(down->GetPinCount(), 2);
    ASSERT_EQ(Unlink(up.Get(), 0, down.Get(), 0), S_OK);
    EXPECT_EQ(up->GetPinCount(), 2);
    EXPECT_EQ(down->GetPinCount(), 2);
    // Equal versions show more than equal counts do: a pin that was added and removed again in
    // between would have changed the version.
    EXPECT_EQ(up->GetPinVersion(), upVersion);
    EXPECT_EQ(down->GetPinVersion(), downVersion);
}

// The input count goes 1, 2, 3 while a and b connect, stays at 3 when a leaves, falls to 2 when b
// leaves, stays at 2 when a returns and ends at 1. A pin is added when the last free one is taken,
// and pins are removed from the end, so the numbers in the names of the remaining pins stay the
// same.
TEST(MultiIOFilter, DynamicInputPinsKeepOneSparePin)
{
    const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB32, 16, 16, 32);
    MultiIOTestConfig config;
    config.dynamicInputs = true;
    auto down = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(config));
    auto a = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(MultiIOTestConfig()));
    auto b = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(MultiIOTestConfig()));
    ASSERT_EQ(down->GetInputPinCount(), 1);

    LONG version = down->GetPinVersion();
    ASSERT_EQ(Link(a.Get(), 0, down.Get(), 0, mt), S_OK);
    ASSERT_EQ(down->GetInputPinCount(), 2);
    EXPECT_EQ(PinName(down->GetInputPin(1)), L"Input 1");
    // The version has to move with the pin set, since enumerators compare it to notice that their
    // list is out of date.
    EXPECT_NE(down->GetPinVersion(), version);

    ASSERT_EQ(Link(b.Get(), 0, down.Get(), 1, mt), S_OK);
    ASSERT_EQ(down->GetInputPinCount(), 3);
    EXPECT_EQ(PinName(down->GetInputPin(2)), L"Input 2");
    // Inputs come first in GetPin's numbering, so the output has moved from index 1 to index 3.
    EXPECT_EQ(PinName(down->GetPin(3)), L"Output 0");

    // "Input 0" goes while "Input 1" stays connected: nothing is removed.
    version = down->GetPinVersion();
    ASSERT_EQ(Unlink(a.Get(), 0, down.Get(), 0), S_OK);
    EXPECT_EQ(down->GetInputPinCount(), 3);
    EXPECT_EQ(down->GetPinVersion(), version);

    // "Input 1" goes while "Input 2" is free: the spare "Input 2" is dropped.
    ASSERT_EQ(Unlink(b.Get(), 0, down.Get(), 1), S_OK);
    // All three inputs are free now, yet this disconnection takes away just one of them. The count
    // gets back to 1 only after the next connection has been made and broken.
    EXPECT_EQ(down->GetInputPinCount(), 2);
    EXPECT_NE(down->GetPinVersion(), version);

    // Down to the floor of one free pin after the last connected one, never below the initial count.
    version = down->GetPinVersion();
    ASSERT_EQ(Link(a.Get(), 0, down.Get(), 0, mt), S_OK);
    EXPECT_EQ(down->GetInputPinCount(), 2);  // "Input 1" is already the spare
    ASSERT_EQ(Unlink(a.Get(), 0, down.Get(), 0), S_OK);
    EXPECT_EQ(down->GetInputPinCount(), 1);
}

TEST(MultiIOFilter, DynamicOutputPinsKeepOneSparePin)
{
    const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB32, 16, 16, 32);
    MultiIOTestConfig config;
    config.dynamicOutputs = true;
    auto up = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(config));
    auto down = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(MultiIOTestConfig()));

    ASSERT_EQ(Link(up.Get(), 0, down.Get(), 0, mt), S_OK);
    ASSERT_EQ(up->GetOutputPinCount(), 2);
    // Index 0 is the single input and index 1 is "Output 0", so the new output is at index 2.
    EXPECT_EQ(PinName(up->GetPin(2)), L"Output 1");
    ASSERT_EQ(Unlink(up.Get(), 0, down.Get(), 0), S_OK);
    EXPECT_EQ(up->GetOutputPinCount(), 1);
}

TEST(MultiIOFilter, OutputProposesTypesOnlyWhileInput0Or1IsConnected)
{
    const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB32, 16, 16, 32);
    MultiIOTestConfig three;
    three.inputs = 3;
    // Here -1 stands for no connection at all. Each round uses new filters, so a type from an
    // earlier connection cannot be left over.
    for (int connected : {-1, 0, 1, 2}) {
        SCOPED_TRACE(connected);
        auto filter = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(three));
        auto up = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(MultiIOTestConfig()));
        if (connected >= 0) {
            ASSERT_EQ(Link(up.Get(), 0, filter.Get(), connected, mt), S_OK);
        }

        CMediaType proposed;
        const HRESULT hr = filter->GetOutputPin(0)->GetMediaType(0, &proposed);
        if (connected == 0 || connected == 1) {
            EXPECT_EQ(hr, S_OK);
            // The proposal is the type the input was connected with, not an entry of the output's
            // own type list.
            EXPECT_TRUE(proposed == mt);
        } else {
            EXPECT_EQ(hr, VFW_S_NO_MORE_ITEMS);  // input 2 is not looked at
        }
        if (connected >= 0) {
            // The base pin class expects a pin to be disconnected before it is destroyed, so the
            // link is broken before the two filters are released at the end of the round.
            ASSERT_EQ(Unlink(up.Get(), 0, filter.Get(), connected), S_OK);
        }
    }

    MultiIOTestConfig noInputs;
    // With no inputs there is no connection to take a type from, and the answer is the same as for
    // unconnected inputs.
    noInputs.inputs = 0;
    auto filter = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(noInputs));
    ASSERT_EQ(filter->GetPinCount(), 1);
    CMediaType proposed;
    EXPECT_EQ(filter->GetOutputPin(0)->GetMediaType(0, &proposed), VFW_S_NO_MORE_ITEMS);
}

TEST(MultiIOFilter, OutputTypeMissingFromInputListStillConnects)
{
    const CMediaType rgb32 = MakeVideoType(MEDIASUBTYPE_RGB32, 16, 16, 32);
    MultiIOTestConfig config;
    // This filter would refuse RGB32 at its own input. The output checks the type against the
    // output list alone, so the connection is still made.
    config.inputTypes = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2, nullptr}};
    config.outputTypes = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32, nullptr}};
    auto up = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(config));
    auto down = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(MultiIOTestConfig()));
    ASSERT_EQ(Link(up.Get(), 0, down.Get(), 0, rgb32), S_OK);
    AM_MEDIA_TYPE connected = {};
    ASSERT_EQ(up->GetOutputPin(0)->ConnectionMediaType(&connected), S_OK);
    EXPECT_EQ(connected.subtype, MEDIASUBTYPE_RGB32);
    // ConnectionMediaType fills in a copy whose format block belongs to the caller. The structure
    // itself is on the stack, so just its contents are freed.
    FreeMediaType(connected);
    ASSERT_EQ(Unlink(up.Get(), 0, down.Get(), 0), S_OK);
}

TEST(MultiIOFilter, PinsCountTheirOwnReferences)
{
    const LONG objects = CBaseObject::ObjectsActive();
    // Raw pointers are used here because the test checks the counts that AddRef and Release
    // return.
    MultiIOTestFilter* filter = MultiIOTestFilter::Create(TwoInOneOut());
    IPin* pin = nullptr;
    ASSERT_EQ(filter->FindPin(L"Input 1", &pin), S_OK);

    // A pin reference does not keep the filter, and the filter's release does not take the pin.
    EXPECT_EQ(filter->Release(), 0u);
    // The filter and its two other pins are gone; the one object left is the pin held here, whose
    // single remaining reference is the one from FindPin.
    EXPECT_EQ(CBaseObject::ObjectsActive(), objects + 1);
    EXPECT_EQ(pin->AddRef(), 2u);
    EXPECT_EQ(pin->Release(), 1u);
    EXPECT_EQ(pin->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objects);
}

TEST(MultiIOFilter, ConnectedFiltersLeaveNoObjectsBehind)
{
    // The counter covers the whole process, so the test compares it with its value at the start
    // instead of with zero.
    const LONG objects = CBaseObject::ObjectsActive();
    {
        const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB32, 16, 16, 32);
        MultiIOTestConfig config;
        config.dynamicInputs = true;
        auto up = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(MultiIOTestConfig()));
        auto down = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(config));
        ASSERT_EQ(Link(up.Get(), 0, down.Get(), 0, mt), S_OK);
        // The enumerator is opened while there are two inputs and is still open when Unlink drops
        // the second one. A reference kept on the removed pin would show up in the final count.
        // Being declared last, the enumerator is released before the filters.
        ComPtr<IEnumPins> pins;
        ASSERT_EQ(down->EnumPins(pins.Put()), S_OK);
        ASSERT_EQ(Unlink(up.Get(), 0, down.Get(), 0), S_OK);
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), objects);
}

TEST(MultiIOFilter, OutputPinReleasedWithItsQueueFreesIt)
{
    // The queue holds the downstream pin; a pin that goes while it still has one must free it.
    const LONG objects = CBaseObject::ObjectsActive();
    {
        const CMediaType mt = MakeVideoType(MEDIASUBTYPE_RGB32, 16, 16, 32);
        auto up = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(MultiIOTestConfig()));
        auto down = ComPtr<MultiIOTestFilter>::Attach(MultiIOTestFilter::Create(MultiIOTestConfig()));
        ASSERT_EQ(Link(up.Get(), 0, down.Get(), 0, mt), S_OK);
        // Active is called on the pin itself, which creates the queue without a graph. Nothing
        // here calls Inactive, so the queue is still there when the pin is destroyed.
        ASSERT_EQ(up->GetOutputPin(0)->Active(), S_OK);
        ASSERT_NE(up->GetOutputPin(0)->GetOutputQueue(), nullptr);
        ASSERT_EQ(Unlink(up.Get(), 0, down.Get(), 0), S_OK);
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), objects);
}

} // namespace
