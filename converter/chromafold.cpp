/*
 * Converts uncompressed RGB frames to packed 4:2:2 or to 4:2:0 YUV, mostly by choosing and driving
 * a converter object. Static tables decide which types are accepted and proposed while the pins
 * connect. Once the subtypes of both sides are known, SetMediaType builds the converter and stores
 * the frame size, plane order and field pairing that DecideBufferSize and ProcessData rely on.
 * StartStreaming may start worker threads for big pictures, and ProcessData then converts each
 * frame either whole or in bands. Breaking either connection deletes the converter, and frames are
 * refused until SetMediaType has made a new one.
 */
#include "converter/chromafold.h"

#include <dvdmedia.h>
#include <dxva.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "converter/rgb_yuv_coefficients.h"
#include "converter/video_converter.h"
#include "framework/parameters.h"
#include "framework/media_subtypes.h"

namespace {

// Accepted sources, in the order of the input type list.
struct InputFormat {
    const GUID* subtype;
    // The stride is computed from this value, not from the biBitCount in the media type's header.
    WORD bitsPerPixel;
};

const InputFormat kInputFormats[] = {
    {&nz::subtype::RGB24, 24},  {&nz::subtype::RGB32, 32},  {&nz::subtype::ARGB32, 32},
    {&nz::subtype::RGB555, 16}, {&nz::subtype::RGB565, 16}, {&nz::subtype::ARGB1555, 16},
};

struct OutputFormat {
    const GUID* subtype;
    // Average over the whole frame, chroma included: 12 for 4:2:0, 16 for 4:2:2.
    LONG bitCount;
    bool rowPairs; // 4:2:0: the height must be even, a multiple of 4 for interleaved fields
    bool vFirst;   // V plane before U
};

// Wider than kProposals: Planar420 and IYUV are accepted when the downstream side asks for them
// but are not offered by GetMediaType.
const OutputFormat kOutputFormats[] = {
    {&nz::subtype::YUYV, 16, false, false},     {&nz::subtype::YUY2, 16, false, false},
    {&nz::subtype::Planar420, 12, true, false}, {&nz::subtype::I420, 12, true, false},
    {&nz::subtype::YV12, 12, true, true},       {&nz::subtype::IYUV, 12, true, false},
    {&nz::subtype::NV12, 12, true, false},
};

// The output subtypes proposed, in order, each first as a VIDEOINFOHEADER2 and then as a
// VIDEOINFOHEADER; a height those that pair rows cannot take leaves them out.
struct Proposal {
    const GUID* subtype;
    std::uint32_t fourcc;
    WORD bitCount;
    bool rowPairs;
};

// The order is the order of preference shown downstream. The YUYV and YUY2 subtypes both carry the
// FOURCC YUY2 in biCompression, so they differ only in the subtype GUID.
const Proposal kProposals[] = {
    {&nz::subtype::I420, nz::Fourcc("I420"), 12, true},
    {&nz::subtype::YUYV, nz::Fourcc("YUY2"), 16, false},
    {&nz::subtype::YUY2, nz::Fourcc("YUY2"), 16, false},
    {&nz::subtype::NV12, nz::Fourcc("NV12"), 12, true},
    {&nz::subtype::YV12, nz::Fourcc("YV12"), 12, true},
};
constexpr int kFormsPerSubtype = 2;

// 4:2:0 pairs rows, and with both fields in one picture rows of one field: rows 0 and 2, 1 and 3.
bool RowPairsFit(std::int64_t height, bool fieldRows) { return height % (fieldRows ? 4 : 2) == 0; }

// The subtype proposed at position n (counting both forms) for a picture of the given height;
// null past the last.
const Proposal* ProposalAt(int n, std::int64_t height, bool fieldRows)
{
    // Both forms of a subtype share one index after the division. With height 482 and interleaved
    // fields, 482 % 4 is 2, so the 4:2:0 entries are skipped without using up an index: positions
    // 0 and 1 give YUYV, 2 and 3 give YUY2, and 4 gives null.
    n /= kFormsPerSubtype;
    for (const Proposal& p : kProposals) {
        if (p.rowPairs && !RowPairsFit(height, fieldRows))
            continue;
        if (n-- == 0)
            return &p;
    }
    return nullptr;
}

// What each "colour" states in a VIDEOINFOHEADER2 (0, the converter's own weights, states nothing).
// BT.601 and BT.709 share the transfer function; BT.601's primaries are those of SMPTE 170M.
DWORD ColourFlags(int colour)
{
    ExtendedColour c;
    switch (nz::rgbyuv::Colour(colour)) {
    case nz::rgbyuv::Colour::BT601Limited:
    case nz::rgbyuv::Colour::BT601Full:
        c.transferMatrix = DXVA_VideoTransferMatrix_BT601;
        c.primaries = DXVA_VideoPrimaries_SMPTE170M;
        break;
    case nz::rgbyuv::Colour::BT709Limited:
    case nz::rgbyuv::Colour::BT709Full:
        c.transferMatrix = DXVA_VideoTransferMatrix_BT709;
        c.primaries = DXVA_VideoPrimaries_BT709;
        break;
    default:
        return 0;
    }
    const bool full = colour == int(nz::rgbyuv::Colour::BT601Full) || colour == int(nz::rgbyuv::Colour::BT709Full);
    c.nominalRange = full ? DXVA_NominalRange_0_255 : DXVA_NominalRange_16_235;
    c.transferFunction = DXVA_VideoTransFunc_22_709;
    return ColourControlFlags(c);
}

const InputFormat* FindInput(const GUID& subtype)
{
    for (const InputFormat& f : kInputFormats)
        if (IsEqualGUID(*f.subtype, subtype))
            return &f;
    return nullptr;
}

const OutputFormat* FindOutput(const GUID& subtype)
{
    for (const OutputFormat& f : kOutputFormats)
        if (IsEqualGUID(*f.subtype, subtype))
            return &f;
    return nullptr;
}

// Threads for a big picture, and bands for each of them.
constexpr int kMaxBandThreads = 8;
constexpr int kBandsPerThread = 4;

// Sample sizes are longs: every frame must stay below 2^31 bytes.
constexpr std::int64_t kMaxFrameBytes = 0x7FFFFFFF;

// Widened before the absolute value is taken, because the most negative LONG has no positive
// counterpart in 32 bits.
std::int64_t Abs64(LONG v) { return std::llabs(std::int64_t(v)); }

// Multiplies before dividing, so that 12 bits a pixel keeps its half byte: 640 x 480 gives 307200
// * 12 / 8 = 460800 bytes.
std::int64_t OutputFrameBytes(std::int64_t pixels, LONG bitCount) { return pixels * bitCount / 8; }

// A source the converters can take: pixel pairs (even width), at least one row, and a frame that
// fits a sample.
bool UsableSource(const BITMAPINFOHEADER& bih, const InputFormat& in)
{
    const std::int64_t w = Abs64(bih.biWidth), h = Abs64(bih.biHeight);
    std::uint32_t stride = 0;
    // The order of the tests matters: stride is read only after DibStride has succeeded. The
    // product of a 32-bit stride and a height of at most 2^31 still fits in 64 bits, so the
    // comparison itself cannot overflow.
    return w > 0 && h > 0 && w % 2 == 0 && DibStride(bih.biWidth, in.bitsPerPixel, &stride) &&
           std::int64_t(stride) * h <= kMaxFrameBytes;
}

} // namespace

CUnknown* CALLBACK Chromafold::CreateInstance(LPUNKNOWN, HRESULT* phr)
{
    Chromafold* filter = new (std::nothrow) Chromafold();
    if (phr)
        *phr = filter ? S_OK : E_OUTOFMEMORY;
    return filter;
}

Chromafold::Chromafold() : CCustomBaseFilter(CLSID_Chromafold)
{
    Chromafold::InitInputTypes();
    AddParameter("invert", "orientation", &m_Invert, true);
    AddParameter("colour", "colour", &m_Colour, 0, StreamImage::Appended, 0, 4);
}

Chromafold::~Chromafold()
{
    delete m_pConverter;
    m_pConverter = nullptr;
}

void Chromafold::InitInputTypes()
{
    // Each subtype gets two entries, VIDEOINFOHEADER before VIDEOINFOHEADER2, which makes twelve
    // in all. The entries hold pointers, so the GUIDs they refer to must have static lifetime.
    for (const InputFormat& f : kInputFormats) {
        m_InputTypes.push_back(MediaTypeEntry{&MEDIATYPE_Video, f.subtype, &FORMAT_VideoInfo});
        m_InputTypes.push_back(MediaTypeEntry{&MEDIATYPE_Video, f.subtype, &FORMAT_VideoInfo2});
    }
}

// Each interface is a separate base with its own vtable, so the cast has to name the requested one
// before the pointer is handed out. Other interfaces are left to the base class.
STDMETHODIMP Chromafold::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IPersistPropertyBag))
        return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
    if (IsEqualIID(riid, IID_IPersistStream))
        return GetInterface(static_cast<IPersistStream*>(this), ppv);
    if (IsEqualIID(riid, IID_IPropertyBag))
        return GetInterface(static_cast<IPropertyBag*>(this), ppv);
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CCustomBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT Chromafold::CheckInputType(const CMediaType* mtIn)
{
    // The base check comes first; the type is dereferenced here only after it has passed. What
    // follows adds the limits on picture size that a list of subtypes cannot express.
    HRESULT hr = CCustomBaseFilter::CheckInputType(mtIn);
    if (FAILED(hr))
        return hr;
    const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(*mtIn);
    const InputFormat* in = FindInput(mtIn->subtype);
    if (!bih || !in || !UsableSource(*bih, *in))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT Chromafold::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut)
{
    if (!mtIn || !mtOut)
        return E_POINTER;
    if (!IsEqualGUID(mtOut->majortype, MEDIATYPE_Video))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER* bihIn = GetBitmapInfoHeader(*mtIn);
    const BITMAPINFOHEADER* bihOut = GetBitmapInfoHeader(*mtOut);
    if (!bihIn || !bihOut)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Sizes are compared by magnitude, since the sign of biHeight only states the row order: a
    // source of height -480 matches an output of height 480.
    const std::int64_t w = Abs64(bihIn->biWidth), h = Abs64(bihIn->biHeight);
    if (w != Abs64(bihOut->biWidth) || h != Abs64(bihOut->biHeight))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const InputFormat* in = FindInput(mtIn->subtype);
    const OutputFormat* out = FindOutput(mtOut->subtype);
    if (!in || !out)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // 4:2:0 output pairs rows as well as pixels.
    if (!UsableSource(*bihIn, *in) || (out->rowPairs && !RowPairsFit(h, HasInterleavedFields(*mtIn))) ||
        OutputFrameBytes(w * h, out->bitCount) > kMaxFrameBytes)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT Chromafold::GetMediaType(int iPosition, CMediaType* pmt)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    // Upper bound for the full list, five subtypes in two forms, so position 10 is past the end. A
    // height that 4:2:0 cannot take ends the list earlier, through the null from ProposalAt.
    if (iPosition >= int(sizeof kProposals / sizeof kProposals[0]) * kFormsPerSubtype)
        return VFW_S_NO_MORE_ITEMS;
    if (!pmt)
        return E_POINTER;
    if (!m_pInput)
        return VFW_E_NOT_CONNECTED;

    // ConnectionMediaType allocates a format block for this temporary. The assignment to *pmt
    // makes a copy of its own, so the temporary's block has to be freed separately.
    AM_MEDIA_TYPE connected = {};
    HRESULT hr = m_pInput->ConnectionMediaType(&connected);
    if (FAILED(hr))
        return hr;
    *pmt = connected;
    FreeMediaType(connected);
    pmt->SetType(&MEDIATYPE_Video);
    const BITMAPINFOHEADER* source = GetBitmapInfoHeader(*pmt);
    if (!source)
        return E_FAIL;
    // Chosen while *pmt still holds the input's format, because the height and the interlacing are
    // read from it.
    const Proposal* proposal = ProposalAt(iPosition, Abs64(source->biHeight), HasInterleavedFields(*pmt));
    if (!proposal)
        return VFW_S_NO_MORE_ITEMS;

    // The input's interlacing, copy protection and picture aspect ratio; the colour of "colour".
    VideoInfo2Fields fields;
    GetVideoInfo2Fields(*pmt, &fields);
    PictureAspectRatio(*pmt, &fields.aspectX, &fields.aspectY);
    fields.controlFlags = ColourFlags(nz::LoadParameterValue(m_Colour));
    const bool info2 = iPosition % kFormsPerSubtype == 0;
    if (!SetVideoFormat(pmt, info2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo, fields, false))
        return E_OUTOFMEMORY;

    // Looked up again because SetVideoFormat can replace the format block that source points into.
    BITMAPINFOHEADER& bih = *const_cast<BITMAPINFOHEADER*>(GetBitmapInfoHeader(*pmt));
    bih.biSize = sizeof(BITMAPINFOHEADER);
    // The output is described with a positive height whatever the source's row order; ProcessData
    // makes up for the source's sign through m_Flip.
    if (bih.biHeight < 0)
        bih.biHeight = -bih.biHeight;
    pmt->SetSubtype(proposal->subtype);
    bih.biCompression = proposal->fourcc;
    bih.biBitCount = proposal->bitCount;
    bih.biSizeImage = DWORD(OutputFrameBytes(Abs64(bih.biWidth) * Abs64(bih.biHeight), bih.biBitCount));
    if (bih.biSizeImage == 0) {
        pmt->bFixedSizeSamples = FALSE;
    } else {
        pmt->lSampleSize = bih.biSizeImage;
        pmt->bFixedSizeSamples = TRUE;
    }
    return S_OK;
}

HRESULT Chromafold::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt)
{
    const HRESULT base = CCustomBaseFilter::SetMediaType(direction, pmt);
    // Bound by reference so that the assignments below update the member of the side being set.
    // GUID_NULL marks a side without a usable type.
    GUID& subtype = direction == PINDIR_INPUT ? m_InputSubtype : m_OutputSubtype;
    if (!pmt || !IsEqualGUID(pmt->majortype, MEDIATYPE_Video)) {
        subtype = GUID_NULL;
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    subtype = pmt->subtype;
    if (direction == PINDIR_INPUT)
        m_InterleavedFields = HasInterleavedFields(*pmt);
    // The first side to be set stops here, as a converter depends on both subtypes. The call for
    // the second side goes on and builds it.
    if (IsEqualGUID(m_InputSubtype, GUID_NULL) || IsEqualGUID(m_OutputSubtype, GUID_NULL))
        return base;

    const InputFormat* in = FindInput(m_InputSubtype);
    const OutputFormat* out = FindOutput(m_OutputSubtype);
    const int width = int(Abs64(m_InWidth)), height = int(Abs64(m_InHeight));
    std::uint32_t stride = 0;
    if (in)
        DibStride(width, in->bitsPerPixel, &stride);

    // A converter is kept only for the same pair and the same source geometry.
    if (m_pConverter &&
        (!m_pConverter->CanConvert(&m_InputSubtype, &m_OutputSubtype) || m_pConverter->m_Width != width ||
         m_pConverter->m_Height != height || std::uint32_t(m_pConverter->m_SrcStride) != stride)) {
        // Cleared as well as deleted: if no new converter can be made below, ProcessData finds
        // null and returns E_UNEXPECTED instead of using a dead object.
        delete m_pConverter;
        m_pConverter = nullptr;
    }
    if (!m_pConverter) {
        if (!in || !out || width <= 0 || height <= 0)
            return VFW_E_TYPE_NOT_ACCEPTED;
        m_pConverter = CreateVideoConverter(&m_InputSubtype, &m_OutputSubtype, width, height);
        if (!m_pConverter)
            return VFW_E_TYPE_NOT_ACCEPTED;
        m_pConverter->m_SrcStride = int(stride);
    }
    // Least number of bytes a sample must hold, checked for each frame in ProcessData. A 640 x 480
    // RGB24 source has a stride of 1920 and needs 921600 bytes.
    m_InFrameBytes = std::uint32_t(std::int64_t(stride) * height);
    m_OutputBitCount = out->bitCount;
    m_VFirst = out->vFirst;
    // Set for a kept converter too, because the interlacing can change while subtypes and geometry
    // stay the same. Packed 4:2:2 does not share chroma between rows, so it has no need of field
    // pairing.
    m_pConverter->m_FieldRows = m_InterleavedFields && out->rowPairs;
    TakeOverInvert();
    return base;
}

HRESULT Chromafold::BreakConnect(PIN_DIRECTION direction)
{
    // The converter depends on both sides, so losing either one ends it. Only the broken side's
    // subtype is cleared; the other stays, and reconnecting one pin is enough for SetMediaType to
    // build a new converter.
    delete m_pConverter;
    m_pConverter = nullptr;
    (direction == PINDIR_INPUT ? m_InputSubtype : m_OutputSubtype) = GUID_NULL;
    if (direction == PINDIR_INPUT)
        m_InterleavedFields = false;
    return CCustomBaseFilter::BreakConnect(direction);
}

HRESULT Chromafold::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties)
{
    if (!pAlloc || !pProperties)
        return E_POINTER;
    AM_MEDIA_TYPE mt = {};
    HRESULT hr = m_pOutput->ConnectionMediaType(&mt);
    if (FAILED(hr))
        return hr;
    FreeMediaType(mt);

    // The size comes from the members kept for the output type; the media type fetched above only
    // confirms that the output is connected.
    pProperties->cbBuffer = long(OutputFrameBytes(m_OutPixels, m_OutputBitCount));
    if (pProperties->cBuffers == 0)
        pProperties->cBuffers = 1;
    if (pProperties->cbAlign == 0)
        pProperties->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual = {};
    hr = pAlloc->SetProperties(pProperties, &actual);
    if (FAILED(hr))
        return hr;
    // An allocator may grant less than was asked for, and ProcessData would then refuse every
    // frame, so the connection fails here instead.
    return actual.cbBuffer < pProperties->cbBuffer ? E_FAIL : S_OK;
}

HRESULT Chromafold::ProcessData(const BYTE* in, long inSize, long inLength, BYTE* out, long outSize,
                                long* outLength)
{
    if (!in || !out || !outLength)
        return E_POINTER;
    if (!m_pConverter)
        return E_UNEXPECTED;
    *outLength = long(OutputFrameBytes(m_OutPixels, m_OutputBitCount));
    if (outSize < *outLength)
        return E_INVALIDARG;
    // A sample without a whole source frame is dropped rather than read past its end.
    const long valid = inLength < inSize ? inLength : inSize;
    // The negative test must come before the cast, which would turn -1 into a huge size that
    // passes the comparison.
    if (valid < 0 || std::uint32_t(valid) < m_InFrameBytes)
        return S_FALSE;

    // Bit 0 is the orientation in force; the bits above it are a change counter kept by
    // SetParameter.
    const bool invert = (m_AppliedInvert.load(std::memory_order_relaxed) & 1) != 0;
    // A negative source height and the invert setting cancel each other: height -480 flips without
    // invert and does not flip with it. Flip and colour are set before any band starts, so one
    // frame uses a single setting throughout.
    m_pConverter->m_Flip = (m_InHeight < 0) != invert;
    m_pConverter->m_Colour = nz::rgbyuv::Colour(nz::LoadParameterValue(m_Colour));
    // Also the offset of the first chroma plane. For 640 x 480 with V first, V starts at 307200
    // and U at 307200 + 76800 = 384000.
    const std::uint32_t luma = std::uint32_t(m_pConverter->m_Width) * std::uint32_t(m_pConverter->m_Height);
    if (m_Bands.Threads() > 1 && luma >= kBandMinPixels) {
        // A type carried by a sample may have changed the picture since the start: checked here.
        const int unitRows = m_pConverter->BandRows();
        // The unit count is rounded up so that rows left over after the last full unit are still
        // covered: 1082 rows in units of 4 make 271. The bands read this local through a pointer,
        // so it must outlive all of them.
        BandedFrame frame{m_pConverter, in, out, out + luma + luma / 4, out + luma, m_VFirst,
                          (m_pConverter->m_Height + unitRows - 1) / unitRows, unitRows};
        // A few bands a thread, so that a thread the system holds back costs only its last band.
        m_Bands.Run(&Chromafold::ConvertBand, &frame, m_Bands.Threads() * kBandsPerThread);
    } else if (m_VFirst) {
        // The unchecked cast relies on vFirst being set for YV12 alone, so another V-first format
        // would need a converter of this class too. ConvertPlanes takes the chroma planes
        // separately, which lets the order be swapped.
        auto* planar = static_cast<RGBtoYUV420Converter*>(m_pConverter);
        planar->ConvertPlanes(in, out, out + luma + luma / 4, out + luma);
    } else {
        m_pConverter->Convert(in, out);
    }
    return S_OK;
}

void Chromafold::ConvertBand(void* context, int band, int bands)
{
    const BandedFrame& f = *static_cast<const BandedFrame*>(context);
    // The split is made in units, not rows, so that rows converted together never fall into two
    // bands. A range starting at unit 9 with 4 rows a unit begins at row 36. With fewer units than
    // bands, some ranges are empty.
    const BandRange range = SplitBand(f.units, band, bands);
    if (range.count == 0)
        return;
    const std::int32_t first = range.first * f.unitRows, count = range.count * f.unitRows;
    if (f.planes)
        static_cast<RGBtoYUV420Converter*>(f.converter)->ConvertPlanesBand(f.in, f.out, f.u, f.v, first, count);
    else
        f.converter->ConvertBand(f.in, f.out, first, count);
}

HRESULT Chromafold::StartStreaming()
{
    int threads = 1;
    // Widened to 64 bits before multiplying. Small pictures keep one thread, as handing out bands
    // would bring them little.
    if (m_pConverter && std::int64_t(m_pConverter->m_Width) * m_pConverter->m_Height >= kBandMinPixels) {
        threads = std::min(CBandWorkers::UsableProcessors(), kMaxBandThreads);
        // Zero or less means no extra limit. With 16 processors and a limit of 4, the count goes
        // from 16 to 8 and then to 4.
        if (m_BandThreadLimit > 0)
            threads = std::min(threads, m_BandThreadLimit);
    }
    // Without workers (none wanted, or the system gives none) frames convert on the streaming thread.
    if (threads > 1)
        m_Bands.Start(threads);
    return S_OK;
}

HRESULT Chromafold::StopStreaming()
{
    m_Bands.Stop();
    return S_OK;
}

void Chromafold::TakeOverInvert()
{
    // A SetParameter between the load and the exchange makes the exchange fail: its value stays.
    std::uint32_t applied = m_AppliedInvert.load();
    // Only bit 0 is replaced and the counter is kept. The strong form is needed because there is
    // no retry loop: a spurious failure of the weak form would lose the setting.
    m_AppliedInvert.compare_exchange_strong(applied, (applied & ~1u) | (m_Invert ? 1u : 0u));
}

STDMETHODIMP Chromafold::SetParameter(const char* name, const char* value)
{
    if (FAILED(CCustomBaseFilter::SetParameter(name, value)))
        return E_FAIL;
    std::uint32_t applied = m_AppliedInvert.load();
    // Adding 2 advances the counter above bit 0, so the word changes even when the same value is
    // set again, and an exchange under way in TakeOverInvert fails. From 5 (count 2, inverted),
    // turning invert off gives 4 + 2 = 6. A failed exchange reloads applied, and the new word is
    // computed afresh.
    while (!m_AppliedInvert.compare_exchange_weak(applied, ((applied & ~1u) + 2) | (m_Invert ? 1u : 0u))) {
    }
    return S_OK;
}

void Chromafold::SettingsChanged()
{
    // The proposals state the colour: an enumerator taken before a change must start again.
    const int colour = nz::LoadParameterValue(m_Colour);
    // The exchange stores the new colour and returns the old one in a single step, so of several
    // calls with the same new value only one raises the version.
    if (m_ProposedColour.exchange(colour) != colour && m_pOutput)
        m_pOutput->IncrementTypeVersion();
}

STDMETHODIMP Chromafold::GetClassID(CLSID* pClsid)
{
    if (!pClsid)
        return E_POINTER;
    *pClsid = CLSID_Chromafold;
    return S_OK;
}

STDMETHODIMP Chromafold::GetPages(CAUUID* pPages)
{
    if (!pPages)
        return E_POINTER;
    // By COM convention the caller frees this array with CoTaskMemFree, so it has to come from the
    // matching allocator.
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems) {
        pPages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pPages->cElems = 1;
    pPages->pElems[0] = CLSID_RGB2YUVProperties;
    return S_OK;
}
