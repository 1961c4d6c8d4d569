// The filter object on its own: what it accepts, its interfaces, and its persisted setting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chromafold_test_util.h"

#include <dvdmedia.h>
#include "framework/media_subtypes.h"
#include "framework/settings_interface.h"
#include "framework/status_interface.h"

using namespace cftest;

namespace {

// Gives each test a fresh filter inside an initialised COM apartment. The fixture holds one
// reference, so a test must release whatever it obtains by QueryInterface for the filter to be
// destroyed in TearDown.
class FilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // S_FALSE, for a thread already initialised, counts as success too and also has to be
        // paired with CoUninitialize.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        m_Filter = NewChromafold();
        ASSERT_NE(m_Filter, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp failed, so the pointer may be null. The filter goes before
        // COM is shut down.
        if (m_Filter)
            m_Filter->NonDelegatingRelease();
        CoUninitialize();
    }
    Chromafold* m_Filter = nullptr;
};

struct InputCase {
    const char* what;
    CMediaType type;
    HRESULT expected;
};

// Every rejected case starts from an acceptable type and spoils one property, so a failure points
// at one rule. The label in "what" names the case in the output.
TEST_F(FilterTest, CheckInputTypeAcceptsTheRgbSubtypesWithWholeUsableHeaders)
{
    // The subtype and the format block stay valid for video, so only the major type can cause the
    // refusal.
    CMediaType audio = VideoType(MEDIASUBTYPE_RGB24, 640, 480);
    audio.SetType(&MEDIATYPE_Audio);
    // The short blocks sit at the edges: 87 is one byte less than a VIDEOINFOHEADER, and 88 would
    // hold that header but not the 112 bytes of a VIDEOINFOHEADER2. The 30000 x 30000 frame needs
    // 90000 * 30000 = 2700000000 bytes, above 2^31 = 2147483648. A height of -2^31 has no positive
    // counterpart in a LONG. ARGB32 at 2 x 1 shows that an odd height alone is no reason to refuse
    // an input.
    const InputCase cases[] = {
        {"RGB24", VideoType(MEDIASUBTYPE_RGB24, 640, 480), S_OK},
        {"RGB32 v2 top-down", VideoType(MEDIASUBTYPE_RGB32, 640, -480, FORMAT_VideoInfo2), S_OK},
        {"ARGB32", VideoType(MEDIASUBTYPE_ARGB32, 2, 1), S_OK},
        {"RGB555", VideoType(MEDIASUBTYPE_RGB555, 640, 480), S_OK},
        {"RGB565 v2", VideoType(MEDIASUBTYPE_RGB565, 640, 480, FORMAT_VideoInfo2), S_OK},
        {"ARGB1555", VideoType(MEDIASUBTYPE_ARGB1555, 640, 480), S_OK},
        {"RGB24, padded rows", VideoType(MEDIASUBTYPE_RGB24, 642, 480), S_OK},
        {"RGB8", VideoType(MEDIASUBTYPE_RGB8, 640, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"YUY2", VideoType(MEDIASUBTYPE_YUY2, 640, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"audio major type", audio, VFW_E_TYPE_NOT_ACCEPTED},
        {"other format type", VideoType(MEDIASUBTYPE_RGB24, 640, 480, FORMAT_None, 0), VFW_E_TYPE_NOT_ACCEPTED},
        {"no format block", VideoType(MEDIASUBTYPE_RGB24, 640, 480, FORMAT_VideoInfo, 0), VFW_E_TYPE_NOT_ACCEPTED},
        {"short VIDEOINFOHEADER", VideoType(MEDIASUBTYPE_RGB24, 640, 480, FORMAT_VideoInfo, 87),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"VIDEOINFOHEADER2 of 88 bytes", VideoType(MEDIASUBTYPE_RGB24, 640, 480, FORMAT_VideoInfo2, 88),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"width 0", VideoType(MEDIASUBTYPE_RGB24, 0, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"height 0", VideoType(MEDIASUBTYPE_RGB24, 640, 0), VFW_E_TYPE_NOT_ACCEPTED},
        {"odd width", VideoType(MEDIASUBTYPE_RGB32, 641, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"frame beyond 2^31 bytes", VideoType(MEDIASUBTYPE_RGB24, 30000, 30000), VFW_E_TYPE_NOT_ACCEPTED},
        {"height -2^31", VideoType(MEDIASUBTYPE_RGB32, 2, LONG(0x80000000u)), VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const InputCase& c : cases)
        EXPECT_EQ(m_Filter->CheckInputType(&c.type), c.expected) << c.what;
}

struct TransformCase {
    const char* what;
    CMediaType in;
    CMediaType out;
    HRESULT expected;
};

// An RGB24 VIDEOINFOHEADER2 of the given interlace flags.
CMediaType Interlaced(LONG height, DWORD flags)
{
    // Only VIDEOINFOHEADER2 has interlace flags. The default length gives a whole header, so the
    // write below stays inside the block.
    CMediaType mt = VideoType(MEDIASUBTYPE_RGB24, 720, height, FORMAT_VideoInfo2);
    reinterpret_cast<VIDEOINFOHEADER2*>(mt.Format())->dwInterlaceFlags = flags;
    return mt;
}

// Checks input and output as a pair: the sizes must match, the output must be one of the listed
// YUV subtypes, and the height must suit the way that output shares chroma between rows.
TEST_F(FilterTest, CheckTransformPairsSizesAndSubtypes)
{
    const CMediaType rgb = VideoType(MEDIASUBTYPE_RGB24, 720, 576);
    CMediaType audioOut = VideoType(MEDIASUBTYPE_YUY2, 720, 576);
    audioOut.SetType(&MEDIATYPE_Audio);
    // Heights compare by absolute value, so -576 pairs with 576. YUY2 shares chroma only along a
    // row and takes 575 rows, while I420 shares it between two rows and needs an even count.
    // Interlaced 4:2:0 needs whole groups of four: 576 is 4 * 144, but 574 leaves 2 rows over.
    // With one field per sample neighbouring rows already belong to the same field, so 574 passes
    // again.
    const TransformCase cases[] = {
        {"YUY2", rgb, VideoType(MEDIASUBTYPE_YUY2, 720, 576), S_OK},
        {"YUYV", rgb, VideoType(nz::subtype::YUYV, 720, 576), S_OK},
        {"I420", rgb, VideoType(MEDIASUBTYPE_I420, 720, 576), S_OK},
        {"IYUV", rgb, VideoType(MEDIASUBTYPE_IYUV, 720, 576), S_OK},
        {"YV12", rgb, VideoType(MEDIASUBTYPE_YV12, 720, 576), S_OK},
        {"Planar420", rgb, VideoType(MEDIASUBTYPE_Planar420, 720, 576), S_OK},
        {"output VIDEOINFOHEADER2", rgb, VideoType(MEDIASUBTYPE_YUY2, 720, 576, FORMAT_VideoInfo2), S_OK},
        {"negative output height", rgb, VideoType(MEDIASUBTYPE_I420, 720, -576), S_OK},
        {"RGB565 to I420", VideoType(MEDIASUBTYPE_RGB565, 720, 576), VideoType(MEDIASUBTYPE_I420, 720, 576), S_OK},
        {"ARGB1555 to YUY2", VideoType(MEDIASUBTYPE_ARGB1555, 720, 576), VideoType(MEDIASUBTYPE_YUY2, 720, 576), S_OK},
        {"other height", rgb, VideoType(MEDIASUBTYPE_YUY2, 720, 480), VFW_E_TYPE_NOT_ACCEPTED},
        {"other width", rgb, VideoType(MEDIASUBTYPE_YUY2, 704, 576), VFW_E_TYPE_NOT_ACCEPTED},
        {"UYVY output", rgb, VideoType(MEDIASUBTYPE_UYVY, 720, 576), VFW_E_TYPE_NOT_ACCEPTED},
        {"RGB output", rgb, VideoType(MEDIASUBTYPE_RGB24, 720, 576), VFW_E_TYPE_NOT_ACCEPTED},
        {"audio output", rgb, audioOut, VFW_E_TYPE_NOT_ACCEPTED},
        {"RGB8 input", VideoType(MEDIASUBTYPE_RGB8, 720, 576), VideoType(MEDIASUBTYPE_YUY2, 720, 576),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"output without block", rgb, VideoType(MEDIASUBTYPE_YUY2, 720, 576, FORMAT_VideoInfo, 0),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"short output block", rgb, VideoType(MEDIASUBTYPE_YUY2, 720, 576, FORMAT_VideoInfo2, 100),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"short input block", VideoType(MEDIASUBTYPE_RGB24, 720, 576, FORMAT_VideoInfo, 60),
         VideoType(MEDIASUBTYPE_YUY2, 720, 576), VFW_E_TYPE_NOT_ACCEPTED},
        {"odd height to YUY2", VideoType(MEDIASUBTYPE_RGB24, 720, 575), VideoType(MEDIASUBTYPE_YUY2, 720, 575), S_OK},
        {"odd height to I420", VideoType(MEDIASUBTYPE_RGB24, 720, 575), VideoType(MEDIASUBTYPE_I420, 720, 575),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"odd width", VideoType(MEDIASUBTYPE_RGB24, 721, 576), VideoType(MEDIASUBTYPE_YUY2, 721, 576),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"zero size", VideoType(MEDIASUBTYPE_RGB24, 0, 0), VideoType(MEDIASUBTYPE_YUY2, 0, 0), VFW_E_TYPE_NOT_ACCEPTED},
        // Rows of one field pair up only in a multiple of 4.
        {"interlaced 574 to NV12", Interlaced(574, AMINTERLACE_IsInterlaced), VideoType(MEDIASUBTYPE_NV12, 720, 574),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"interlaced 574 to YUY2", Interlaced(574, AMINTERLACE_IsInterlaced), VideoType(MEDIASUBTYPE_YUY2, 720, 574), S_OK},
        {"interlaced 576 to I420", Interlaced(576, AMINTERLACE_IsInterlaced), VideoType(MEDIASUBTYPE_I420, 720, 576), S_OK},
        {"one field per sample, 574 to I420", Interlaced(574, AMINTERLACE_IsInterlaced | AMINTERLACE_1FieldPerSample),
         VideoType(MEDIASUBTYPE_I420, 720, 574), S_OK},
    };
    for (const TransformCase& c : cases)
        EXPECT_EQ(m_Filter->CheckTransform(&c.in, &c.out), c.expected) << c.what;
}

TEST_F(FilterTest, AnswersItsInterfacesAndClassId)
{
    // The list spans the filter's own interfaces, its settings and status, persistence, and the
    // property pages.
    const IID* iids[] = {&IID_IBaseFilter,        &IID_IMediaFilter,    &IID_IPersist,        &IID_IAMovieSetup,
                         &IID_ISettingsInterface, &IID_IStatusInterface, &IID_IPersistStream,
                         &IID_IPersistPropertyBag, &IID_IPropertyBag,    &IID_ISpecifyPropertyPages};
    for (const IID* iid : iids) {
        IUnknown* unknown = nullptr;
        ASSERT_EQ(m_Filter->NonDelegatingQueryInterface(*iid, reinterpret_cast<void**>(&unknown)), S_OK);
        // Each successful query adds a reference, which is dropped at once to leave the fixture's
        // as the last.
        unknown->Release();
        EXPECT_EQ(m_Filter->NonDelegatingQueryInterface(*iid, nullptr), E_POINTER);
    }
    IUnknown* unknown = nullptr;
    // IMemInputPin belongs to an input pin, so the filter object itself has to refuse it.
    EXPECT_EQ(m_Filter->NonDelegatingQueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&unknown)),
              E_NOINTERFACE);

    IPersistStream* stream = nullptr;
    IPersistPropertyBag* bag = nullptr;
    ASSERT_EQ(m_Filter->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&stream)), S_OK);
    ASSERT_EQ(m_Filter->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
    // Starting from GUID_NULL means that a call which returns S_OK without writing the id still
    // fails the comparison.
    CLSID a = GUID_NULL, b = GUID_NULL, c = GUID_NULL;
    // GetClassID is inherited through several interfaces; the cast selects one of them, and the
    // two calls after it cover the other routes.
    EXPECT_EQ(static_cast<IBaseFilter*>(m_Filter)->GetClassID(&a), S_OK);
    EXPECT_EQ(stream->GetClassID(&b), S_OK);
    EXPECT_EQ(bag->GetClassID(&c), S_OK);
    EXPECT_TRUE(IsEqualCLSID(a, CLSID_Chromafold) && IsEqualCLSID(b, CLSID_Chromafold) &&
                IsEqualCLSID(c, CLSID_Chromafold));
    EXPECT_EQ(stream->GetClassID(nullptr), E_POINTER);
    stream->Release();
    bag->Release();

    CAUUID pages = {};
    ASSERT_EQ(m_Filter->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(IsEqualGUID(pages.pElems[0], CLSID_RGB2YUVProperties));
    // The array of page ids comes from the COM task allocator and belongs to the caller.
    CoTaskMemFree(pages.pElems);
    EXPECT_EQ(m_Filter->GetPages(nullptr), E_POINTER);

    char version[16] = {};
    EXPECT_EQ(m_Filter->GetVersion(version, sizeof(version)), S_OK);
    // The text is compared literally, so this line has to change together with the filter's
    // version.
    EXPECT_STREQ(version, "1.7.47");
}

// Returns the setting as text, or "<failed>", which equals none of the values the tests expect.
std::string ReadParameter(Chromafold* filter, const char* name)
{
    char value[16] = {};
    int length = 0;
    // One byte of the zeroed buffer is withheld from the call, so the text stays terminated
    // whatever is written.
    return filter->GetParameter(name, sizeof(value) - 1, value, &length) == S_OK ? value : "<failed>";
}

// Returns a stream positioned at its first byte, or null if it can't be created. The caller
// releases it.
IStream* StreamOf(const std::vector<BYTE>& bytes)
{
    IStream* stream = nullptr;
    // TRUE ties the memory block to the stream, so the final Release frees both.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
        return nullptr;
    if (!bytes.empty())
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER start = {};
    // Writing leaves the position behind the last byte, where a Load would find nothing to read.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return stream;
}

// The settings go through a real OLE stream, invert's byte then colour's four, and come back in a
// new filter; the one-byte image of filters without "colour" still loads.
TEST_F(FilterTest, SettingsPersistThroughAStream)
{
    // Both values differ from those of a new filter, which are "1" for invert and "0" for colour,
    // so the saved bytes can't be mere defaults.
    ASSERT_EQ(m_Filter->SetParameter("invert", "false"), S_OK);
    ASSERT_EQ(m_Filter->SetParameter("colour", "3"), S_OK);
    IStream* stream = StreamOf({});
    ASSERT_NE(stream, nullptr);
    IPersistStream* persist = nullptr;
    ASSERT_EQ(m_Filter->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)), S_OK);
    ULARGE_INTEGER size = {};
    EXPECT_EQ(persist->GetSizeMax(&size), S_OK);
    // One byte for invert plus four for colour.
    EXPECT_EQ(size.QuadPart, 5u);
    ASSERT_EQ(persist->Save(stream, TRUE), S_OK);
    persist->Release();
    HGLOBAL memory = nullptr;
    // The handle still belongs to the stream. It is unlocked after the comparison but not freed
    // here.
    ASSERT_EQ(GetHGlobalFromStream(stream, &memory), S_OK);
    const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(memory));
    // Colour 3 is stored with its lowest byte first. Only the first five bytes are compared, since
    // the memory block may be larger than the stream's content.
    EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 5), (std::vector<BYTE>{0x00, 0x03, 0x00, 0x00, 0x00}));
    GlobalUnlock(memory);
    stream->Release();

    // Each image goes into a filter of its own; invert and colour are the values expected after
    // Load, whether it succeeds or not.
    const struct {
        const char* what;
        std::vector<BYTE> image;
        HRESULT expected;
        const char* invert;
        const char* colour;
    } cases[] = {
        {"new image", {0x00, 0x03, 0x00, 0x00, 0x00}, S_OK, "0", "3"},
        {"old one-byte image", {0x00}, S_OK, "0", "0"},
        // A failed Load changes nothing, "invert" included.
        {"cut inside colour", {0x00, 0x02, 0x00}, STG_E_READFAULT, "1", "4"},
        {"colour out of range", {0x00, 0x05, 0x00, 0x00, 0x00}, E_INVALIDARG, "1", "4"},
        {"empty", {}, STG_E_READFAULT, "1", "4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Chromafold* other = NewChromafold();
        ASSERT_NE(other, nullptr);
        // Colour 4 is neither the default nor a value in the images. A failed Load must leave the
        // 4, whereas the one-byte image must put colour back to 0.
        ASSERT_EQ(other->SetParameter("colour", "4"), S_OK);
        stream = StreamOf(c.image);
        ASSERT_EQ(other->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)), S_OK);
        EXPECT_EQ(persist->Load(stream), c.expected);
        persist->Release();
        stream->Release();
        // All the failing images but the empty one begin with a valid 0x00 for invert. Reading "1"
        // here shows that Load doesn't apply that byte before the rest has been checked.
        EXPECT_EQ(ReadParameter(other, "invert"), c.invert);
        EXPECT_EQ(ReadParameter(other, "colour"), c.colour);
        other->NonDelegatingRelease();
    }

    // An unknown name and a null value are both reported as E_FAIL, not ignored.
    EXPECT_EQ(m_Filter->SetParameter("no such", "1"), E_FAIL);
    EXPECT_EQ(m_Filter->SetParameter("invert", nullptr), E_FAIL);
}

// A property bag written before "colour" existed: only "orientation".
class OrientationOnlyBag : public IPropertyBag {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyBag) ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    // The object lives on the test's stack, so the counts are constants and nothing deletes it. It
    // has to outlive any use of the pointer passed to Load.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override
    {
        // The name is compared without regard to case. Any other name gets an error, which is how
        // a reader learns that "colour" is absent.
        if (lstrcmpiW(name, L"orientation") != 0)
            return E_INVALIDARG;
        // VARIANT_FALSE is the opposite of a new filter's setting, so the test can tell that the
        // value was really taken over.
        value->vt = VT_BOOL;
        value->boolVal = VARIANT_FALSE;
        return S_OK;
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
};

// "colour" through the property bags: a bag without it loads, values outside 0..4 are refused.
TEST_F(FilterTest, ColourThroughPropertyBags)
{
    IPersistPropertyBag* persist = nullptr;
    ASSERT_EQ(m_Filter->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist)), S_OK);
    OrientationOnlyBag old;
    // The missing "colour" must not fail the Load. The checks below expect invert at 0, from the
    // bag, and colour at its default of 0.
    EXPECT_EQ(persist->Load(&old, nullptr), S_OK);
    persist->Release();
    EXPECT_EQ(ReadParameter(m_Filter, "invert"), "0");
    EXPECT_EQ(ReadParameter(m_Filter, "colour"), "0");

    IPropertyBag* bag = nullptr;
    ASSERT_EQ(m_Filter->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_INT;
    v.intVal = 2;
    EXPECT_EQ(bag->Write(L"colour", &v), S_OK);
    // These are the nearest values on either side of the accepted range.
    for (int outside : {5, -1}) {
        v.intVal = outside;
        EXPECT_EQ(bag->Write(L"colour", &v), E_INVALIDARG);
    }
    // The variant still holds the refused -1. Resetting it to VT_EMPTY means that the VT_INT
    // checked below must come from Read.
    VariantInit(&v);
    EXPECT_EQ(bag->Read(L"colour", &v, nullptr), S_OK);
    EXPECT_EQ(v.vt, VT_INT);
    EXPECT_EQ(v.intVal, 2);
    bag->Release();

    // As text, the same limits give E_FAIL rather than E_INVALIDARG. "12" begins with an
    // acceptable digit, so the value has to be judged as a whole.
    for (const char* outside : {"5", "-1", "12"})
        EXPECT_EQ(m_Filter->SetParameter("colour", outside), E_FAIL) << outside;
    // The 2 written through the bag must survive all five refused writes.
    EXPECT_EQ(ReadParameter(m_Filter, "colour"), "2");
}

// Positions outside the list are answered even without a connection; only a valid position depends
// on the input type and so reports VFW_E_NOT_CONNECTED.
TEST_F(FilterTest, GetMediaTypeWithoutInputConnection)
{
    CMediaType mt;
    EXPECT_EQ(m_Filter->GetMediaType(-1, &mt), E_INVALIDARG);
    EXPECT_EQ(m_Filter->GetMediaType(10, &mt), VFW_S_NO_MORE_ITEMS);
    // The pin must exist before position 0 is queried, since that answer is about its connection.
    ASSERT_NE(m_Filter->GetPin(0), nullptr);
    EXPECT_EQ(m_Filter->GetMediaType(0, &mt), VFW_E_NOT_CONNECTED);
}

} // namespace
