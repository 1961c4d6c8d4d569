// The seeking pass-through over several upstream pins (as a filter with several inputs has them):
// how their answers combine, what it answers without them, and its COM identity on a pin.
#include <gtest/gtest.h>

#include <vector>

#include "platform/streams.h"
#include "tests/support/com_ptr.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/pass_through_transform.h"

using namespace nz::test;

namespace {

// An upstream output pin that answers seeking from its fields and records what it is told.
class FakeUpstream : public IPin, public IMediaSeeking, public IMediaPosition {
public:
    // Turn these off to make a pin that lacks the interface; QueryInterface reads them on each
    // call.
    bool hasSeeking = true, hasPosition = true;
    DWORD capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanGetDuration;
    LONGLONG duration = 0;
    HRESULT setResult = S_OK;  // of every setter
    LONGLONG snap = 0;         // SetPositions with AM_SEEKING_ReturnTime hands back current + snap
    LONG canSeekForward = OATRUE;
    // What it was told.
    int setCalls = 0;
    // -1 marks a value that was never set, as the tests set only values from zero up.
    LONGLONG current = -1, stop = -1;
    double rate = 1.0;
    GUID format = TIME_FORMAT_MEDIA_TIME;
    REFTIME position = -1;
    LONG refs = 1;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        // The casts matter: each interface is a different base of the object with its own address.
        // A failed query leaves the null written above and takes no reference.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin))
            *ppv = static_cast<IPin*>(this);
        else if (hasSeeking && IsEqualIID(riid, IID_IMediaSeeking))
            *ppv = static_cast<IMediaSeeking*>(this);
        else if (hasPosition && IsEqualIID(riid, IID_IMediaPosition))
            *ppv = static_cast<IMediaPosition*>(this);
        if (!*ppv)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // Only counts, as the tests own the fakes. PassThrough checks at its end that refs is back at
    // 1.
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--refs); }

    // IPin: never asked.
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP Disconnect() override { return E_UNEXPECTED; }
    STDMETHODIMP ConnectedTo(IPin**) override { return E_UNEXPECTED; }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_UNEXPECTED; }
    STDMETHODIMP QueryDirection(PIN_DIRECTION*) override { return E_UNEXPECTED; }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_UNEXPECTED; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_UNEXPECTED; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_UNEXPECTED; }
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* caps) override
    {
        *caps = capabilities;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD* caps) override
    {
        // Kept before the mask overwrites it, as the answer compares the two. Asked for absolute
        // and forwards with only absolute available, it leaves absolute and answers S_FALSE; with
        // nothing in common it leaves 0 and answers E_FAIL.
        const DWORD asked = *caps;
        *caps &= capabilities;
        return *caps == asked ? S_OK : *caps ? S_FALSE : E_FAIL;
    }
    STDMETHODIMP IsFormatSupported(const GUID* f) override
    {
        return IsEqualGUID(*f, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID* f) override
    {
        *f = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP GetTimeFormat(GUID* f) override
    {
        *f = format;
        return S_OK;
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return IsEqualGUID(*f, format) ? S_OK : S_FALSE; }
    STDMETHODIMP SetTimeFormat(const GUID* f) override { return Set([&] { format = *f; }); }
    STDMETHODIMP GetDuration(LONGLONG* d) override
    {
        *d = duration;
        return S_OK;
    }
    STDMETHODIMP GetStopPosition(LONGLONG* s) override
    {
        *s = stop;
        return S_OK;
    }
    STDMETHODIMP GetCurrentPosition(LONGLONG* c) override
    {
        *c = current;
        return S_OK;
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
    // Records the values it was given and, like a real source, may change the caller's variable.
    // If setResult is a failure, nothing is stored and nothing is written back.
    STDMETHODIMP SetPositions(LONGLONG* c, DWORD cFlags, LONGLONG* s, DWORD sFlags) override
    {
        return Set([&] {
            // The flags mix a positioning mode with modifiers such as AM_SEEKING_ReturnTime. The
            // mask isolates the mode, so a modifier on its own does not count as a position.
            if ((cFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) {
                current = *c;
                // Stores the requested time first and only then writes the moved one: a request
                // for 2 * UNITS with a snap of 1000 records 2 * UNITS and returns 2 * UNITS +
                // 1000.
                if (cFlags & AM_SEEKING_ReturnTime)
                    *c = current + snap;
            }
            if ((sFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning)
                stop = *s;
        });
    }
    STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override
    {
        *c = current;
        *s = stop;
        return S_OK;
    }
    STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetRate(double r) override { return Set([&] { rate = r; }); }
    STDMETHODIMP GetRate(double* r) override
    {
        *r = rate;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

    // IMediaPosition
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    // Seconds as a floating-point value: 4 * UNITS gives 4.0. The cast comes before the division,
    // which would otherwise drop the fraction.
    STDMETHODIMP get_Duration(REFTIME* d) override
    {
        *d = REFTIME(duration) / UNITS;
        return S_OK;
    }
    STDMETHODIMP put_CurrentPosition(REFTIME t) override { return Set([&] { position = t; }); }
    STDMETHODIMP get_CurrentPosition(REFTIME*) override { return E_NOTIMPL; }
    STDMETHODIMP get_StopTime(REFTIME*) override { return E_NOTIMPL; }
    STDMETHODIMP put_StopTime(REFTIME) override { return E_NOTIMPL; }
    STDMETHODIMP get_PrerollTime(REFTIME*) override { return E_NOTIMPL; }
    STDMETHODIMP put_PrerollTime(REFTIME) override { return E_NOTIMPL; }
    STDMETHODIMP put_Rate(double) override { return E_NOTIMPL; }
    STDMETHODIMP get_Rate(double*) override { return E_NOTIMPL; }
    STDMETHODIMP CanSeekForward(LONG* can) override
    {
        *can = canSeekForward;
        return S_OK;
    }
    STDMETHODIMP CanSeekBackward(LONG*) override { return E_NOTIMPL; }

private:
    // The common path of the setters. A call is counted even if it is to fail, so setCalls tells
    // whether the fake was asked at all, while the fields change only on success.
    template <class F>
    HRESULT Set(F apply)
    {
        setCalls++;
        if (SUCCEEDED(setResult))
            apply();
        return setResult;
    }
};

// A pass-through over the fakes given, in order, owned by a plain counting object.
struct PassThrough {
    // The callback gives out the pins in the order of the vector, the first being the leading one,
    // each with a reference that the receiver must release. It captures this, so a PassThrough
    // must stay where it was built.
    explicit PassThrough(std::vector<FakeUpstream*> upstreams)
        : pins(std::move(upstreams)), seeking(&owner, [this](std::vector<IPin*>* out) {
              for (FakeUpstream* pin : pins) {
                  pin->AddRef();
                  out->push_back(pin);
              }
          })
    {
    }
    // This body runs before the member seeking is destroyed. References must therefore be given
    // back by the end of each call; one kept until the destructor of CSeekingPassThrough would
    // fail here. The fakes must outlive this object.
    ~PassThrough()
    {
        for (FakeUpstream* pin : pins)
            EXPECT_EQ(1, pin->refs) << "every reference handed out is released";
    }

    struct Owner : IUnknown {
        STDMETHODIMP QueryInterface(REFIID, void** ppv) override
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // Fixed answers: the owner is a member and ends with the struct, whatever is released.
        STDMETHODIMP_(ULONG) AddRef() override { return 2; }
        STDMETHODIMP_(ULONG) Release() override { return 1; }
    } owner;
    std::vector<FakeUpstream*> pins;
    CSeekingPassThrough seeking;
};

TEST(SeekingPassThrough, WithoutUpstreamsOrTheirInterfaces)
{
    PassThrough none({});
    LONGLONG duration = 7;
    REFTIME length = 7;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, none.seeking.GetDuration(&duration));
    // A failed getter leaves the caller's variable as it was.
    EXPECT_EQ(7, duration);
    EXPECT_EQ(VFW_E_NOT_CONNECTED, none.seeking.SetRate(2.0));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, none.seeking.get_Duration(&length));

    // One upstream that cannot seek: nothing is set on any, and no answer is made up.
    FakeUpstream leading, cannot;
    leading.duration = 4 * UNITS;
    cannot.hasSeeking = false;
    cannot.hasPosition = false;
    {
        PassThrough both({&leading, &cannot});
        // The leading upstream could have taken the rate, yet it was not asked: the interfaces of
        // all upstreams are gathered before the first one is set. Otherwise a refusal would leave
        // them at different rates.
        EXPECT_EQ(E_NOTIMPL, both.seeking.SetRate(2.0));
        EXPECT_EQ(0, leading.setCalls);
        DWORD caps = 0;
        // Unlike the other getters, this one needs an answer from each upstream, so one that
        // cannot seek makes the whole call fail.
        EXPECT_EQ(E_NOTIMPL, both.seeking.GetCapabilities(&caps));
        // Getters ask the leading upstream only.
        EXPECT_EQ(S_OK, both.seeking.GetDuration(&duration));
        EXPECT_EQ(4 * UNITS, duration);
    }
    {
        // The same two in the other order. Now the leading one cannot answer, and the call does
        // not fall back to the second.
        PassThrough first({&cannot, &leading});
        EXPECT_EQ(E_NOTIMPL, first.seeking.GetDuration(&duration));
    }
    leading.hasPosition = false;  // Wine's AVI splitter pin answers IMediaSeeking only
    PassThrough seekingOnly({&leading});
    // The duration is available through IMediaSeeking, but it is not converted into an answer for
    // IMediaPosition.
    EXPECT_EQ(E_NOTIMPL, seekingOnly.seeking.get_Duration(&length));
}

TEST(SeekingPassThrough, SettersReachEveryUpstreamWithTheCallersValues)
{
    FakeUpstream a, b, c;
    a.duration = 4 * UNITS;
    b.duration = 3 * UNITS;
    a.snap = 1000;  // the leading one moves the position to its key frame
    PassThrough p({&a, &b, &c});

    LONGLONG current = 2 * UNITS, stop = 3 * UNITS;
    EXPECT_EQ(S_OK, p.seeking.SetPositions(&current, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, &stop,
                                           AM_SEEKING_AbsolutePositioning));
    // a comes first and moves the position it is handed by 1000. That b and c still see 2 * UNITS
    // shows that each gets the caller's value and not the one its predecessor wrote back.
    for (FakeUpstream* u : {&a, &b, &c}) {
        EXPECT_EQ(2 * UNITS, u->current);
        EXPECT_EQ(3 * UNITS, u->stop);
    }
    EXPECT_EQ(2 * UNITS + 1000, current);  // the leading upstream's actual time
    EXPECT_EQ(S_OK, p.seeking.SetTimeFormat(&TIME_FORMAT_FRAME));
    EXPECT_EQ(S_OK, p.seeking.put_CurrentPosition(1.5));
    for (FakeUpstream* u : {&a, &b, &c}) {
        EXPECT_TRUE(IsEqualGUID(TIME_FORMAT_FRAME, u->format));
        EXPECT_EQ(1.5, u->position);
    }

    // Getters are the leading upstream's.
    LONGLONG duration = 0;
    REFTIME length = 0;
    EXPECT_EQ(S_OK, p.seeking.GetDuration(&duration));
    EXPECT_EQ(4 * UNITS, duration);
    EXPECT_EQ(S_OK, p.seeking.get_Duration(&length));
    EXPECT_EQ(4.0, length);

    // The first failure ends the call and is its answer.
    b.setResult = VFW_E_WRONG_STATE;
    // The upstreams are set in order. a has already taken 2.0 and keeps it, as nothing is rolled
    // back; b refuses, and c is never reached.
    EXPECT_EQ(VFW_E_WRONG_STATE, p.seeking.SetRate(2.0));
    EXPECT_EQ(2.0, a.rate);
    EXPECT_EQ(1.0, b.rate);
    // The three are SetPositions, SetTimeFormat and put_CurrentPosition from above; SetRate would
    // have been the fourth.
    EXPECT_EQ(3, c.setCalls);  // not asked this time
}

TEST(SeekingPassThrough, CapabilitiesAreWhatEveryUpstreamCanDo)
{
    constexpr DWORD kAbsolute = AM_SEEKING_CanSeekAbsolute, kForwards = AM_SEEKING_CanSeekForwards,
                    kDuration = AM_SEEKING_CanGetDuration;
    // asked goes into CheckCapabilities; hr and shared are its answer and the bits left. The
    // second and fourth rows swap the two upstreams, so that the limit comes once from the other
    // one and once from the leading one.
    struct Case {
        DWORD leading, other, asked;
        HRESULT hr;
        DWORD shared;
    } const cases[] = {
        {kAbsolute | kForwards, kAbsolute | kForwards, kAbsolute | kForwards, S_OK, kAbsolute | kForwards},
        {kAbsolute | kForwards, kAbsolute, kAbsolute | kForwards, S_FALSE, kAbsolute},
        {kAbsolute | kForwards, kDuration, kAbsolute | kForwards, E_FAIL, 0},
        {kAbsolute, kAbsolute | kForwards, kAbsolute | kForwards, S_FALSE, kAbsolute},
    };
    for (const Case& c : cases) {
        FakeUpstream leading, other;
        leading.capabilities = c.leading;
        other.capabilities = c.other;
        // The two interfaces of a fake are independent, so the IMediaPosition answer is matched to
        // its capabilities by hand.
        other.canSeekForward = (c.other & kForwards) ? OATRUE : OAFALSE;
        PassThrough p({&leading, &other});
        DWORD caps = c.asked;
        EXPECT_EQ(c.hr, p.seeking.CheckCapabilities(&caps));
        EXPECT_EQ(c.shared, caps);
        EXPECT_EQ(S_OK, p.seeking.GetCapabilities(&caps));
        // Having nothing in common is no failure here: the third row gives 0 with S_OK, where
        // CheckCapabilities answered E_FAIL.
        EXPECT_EQ(c.leading & c.other, caps);
        // Neither OATRUE nor OAFALSE, so a call that wrote nothing would be noticed.
        LONG can = -7;
        EXPECT_EQ(S_OK, p.seeking.CanSeekForward(&can));
        // The leading fake keeps its default of OATRUE, so the combined answer is whatever the
        // other one says.
        EXPECT_EQ(other.canSeekForward, can);
    }
}

// On a transform's output pin: one object with the pin, a minimal IDispatch, and nothing to ask
// while the input is unconnected.
TEST(SeekingPassThrough, TransformOutputPinAnswersForItsInput)
{
    ComInit com;
    auto filter = ComPtr<TestPassThrough>::Attach(TestPassThrough::Create());
    IPin* pin = filter->OutputPin();
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, pin->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()));
    ComPtr<IPin> back;
    // Asking the seeking interface for IPin must lead back to the very same pin: the helper object
    // passes queries on to its owner and shows no identity of its own.
    ASSERT_EQ(S_OK, seeking->QueryInterface(IID_IPin, back.PutVoid()));
    EXPECT_EQ(pin, back.Get());
    ComPtr<IMediaPosition> position;
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(S_OK, pin->QueryInterface(IID_IMediaPosition, position.PutVoid()));
    ASSERT_EQ(S_OK, pin->QueryInterface(IID_IDispatch, dispatch.PutVoid()));
    // IMediaPosition derives from IDispatch, so one pointer can serve for both.
    EXPECT_EQ(static_cast<IDispatch*>(position.Get()), dispatch.Get());

    UINT count = 7;
    EXPECT_EQ(S_OK, dispatch->GetTypeInfoCount(&count));
    // Zero says that there is no type information, which is why index 0 is already out of range in
    // the next call.
    EXPECT_EQ(0u, count);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(DISP_E_BADINDEX, dispatch->GetTypeInfo(0, 0, &info));
    EXPECT_EQ(nullptr, info);
    // The cast is needed because GetIDsOfNames takes non-const strings. The name is a real
    // property of IMediaPosition, and still unknown here: scripting by name is not supported.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Duration")};
    DISPID id = 7;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
    // The id is overwritten as well, so a caller that ignores the error does not go on with a
    // leftover number.
    EXPECT_EQ(DISPID_UNKNOWN, id);
    DISPPARAMS none = {};
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr,
                                                       nullptr, nullptr));

    LONGLONG duration = 0;
    // The transform's input has no peer, so there is no upstream to pass the question to, although
    // the interface itself was available.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, seeking->GetDuration(&duration));
}

}  // namespace
