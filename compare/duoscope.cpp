#include "compare/duoscope.h"

#include "compare/microsecond_clock.h"
#include "framework/media_subtypes.h"
#include "framework/media_types.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

// Pairing rules
// -------------
// "synchronisation" 0: input 0 leads. Every input-0 frame produces one output frame; input-1
// frames are only queued (by reference) and never produce output by themselves. The filter holds
// one input-1 frame (pixels and times). Frames are half-open, [start, stop): the held frame covers
// t while t < its stop. A leading frame starting at s with s >= held stop takes
// TakeSampleAt(s) from input 1's queue (the oldest frame not wholly before s; when all are older,
// the newest); an empty queue keeps the held frame. Right after the start of streaming the held
// frame is all zero bytes with times [0, 0).
// "synchronisation" 1: the mirror image, input 1 leads and input 0 is queued. The output still
// shows input 0 minus input 1.
// Any other value: mixed. Each frame of either input empties both queues, replaces its input's
// held frame and produces an output frame from the two held frames; for values >= 2 at most one
// per frame duration of wall-clock time (the first no earlier than one duration after Run).
// Output time stamps and flags always come from the last sample received on input 0.
//
// End of stream: once the leading input has reached end of stream, the following input's queue is
// emptied and its later samples are released at once instead of queued, so its upstream never
// waits for a buffer we hold and both inputs reach end of stream whatever their lengths.
// Flushes: a flushing input's queue is emptied; when its flush ends, its held frame counts as
// [0, 0) again, so the first frames after a seek take fresh frames.
//
// Untimed samples: a time read that fails leaves the stored times unchanged, and a queued sample
// without times counts as [0, 0). So with an untimed following input a leading frame at 0 takes
// the oldest queued frame and every later one the newest, and the held frame's times stay as they
// were (so every leading frame searches the queue again). An untimed leading input keeps its last start (0 after the start of
// streaming): it takes the first queued frame once, then compares every frame with that held
// frame while the following input's queue grows (holding its upstream's buffers) until the
// leading input ends. Every search ends: each step removes a queued entry.
//
// Short samples: a leading sample shorter than one picture is dropped (its times still count); a
// following one is not taken over (the held frame stays). Neither is ever read past its end.

namespace {

enum class ByteOrder { Planar420, YUYV, UYVY, YVYU, RGB24, YV24, AYUV, RGB32 };

struct SubtypeInfo {
    const GUID* subtype;
    CompareFamily family;
    int bitsPerPixel;
    ByteOrder order; // an output may relabel an input subtype of the same byte order
};

// In the order the families are tested: planar 4:2:0, packed 4:2:2, 3 bytes, 4 bytes per pixel.
const SubtypeInfo kSubtypes[] = {
    {&nz::subtype::Planar420, CompareFamily::Planar420, 12, ByteOrder::Planar420},
    {&nz::subtype::I420, CompareFamily::Planar420, 12, ByteOrder::Planar420},
    {&nz::subtype::YV12, CompareFamily::Planar420, 12, ByteOrder::Planar420},
    {&nz::subtype::IYUV, CompareFamily::Planar420, 12, ByteOrder::Planar420},
    {&nz::subtype::YUY2, CompareFamily::Packed422, 16, ByteOrder::YUYV},
    {&nz::subtype::YUYV, CompareFamily::Packed422, 16, ByteOrder::YUYV},
    {&nz::subtype::YVYU, CompareFamily::Packed422, 16, ByteOrder::YVYU},
    {&nz::subtype::UYVY, CompareFamily::Packed422, 16, ByteOrder::UYVY},
    {&nz::subtype::HDYC, CompareFamily::Packed422, 16, ByteOrder::UYVY},
    {&nz::subtype::RGB24, CompareFamily::Bytes3, 24, ByteOrder::RGB24},
    {&nz::subtype::YV24, CompareFamily::Bytes3, 24, ByteOrder::YV24},
    {&nz::subtype::RGB32, CompareFamily::Bytes4, 32, ByteOrder::RGB32},
    {&nz::subtype::ARGB32, CompareFamily::Bytes4, 32, ByteOrder::RGB32},
    {&nz::subtype::AYUV, CompareFamily::Bytes4, 32, ByteOrder::AYUV},
};

const SubtypeInfo* FindSubtype(const GUID& subtype)
{
    for (const SubtypeInfo& info : kSubtypes) {
        if (nz::SameGuid(*info.subtype, subtype))
            return &info;
    }
    return nullptr;
}

// Accepted types: every entry is MEDIATYPE_Video / FORMAT_VideoInfo.
const GUID* const kInputSubtypes[] = {
    &nz::subtype::RGB24, &nz::subtype::RGB32, &nz::subtype::ARGB32, &nz::subtype::AYUV,
    &nz::subtype::YV24,  &nz::subtype::YVYU,  &nz::subtype::YUYV,   &nz::subtype::YUY2,
    &nz::subtype::UYVY,  &nz::subtype::HDYC,  &nz::subtype::I420,   &nz::subtype::Planar420,
    &nz::subtype::YV12,  &nz::subtype::IYUV,
};
const GUID* const kOutputSubtypes[] = {
    &nz::subtype::RGB24, &nz::subtype::RGB32, &nz::subtype::ARGB32, &nz::subtype::AYUV,
    &nz::subtype::YV24,  &nz::subtype::YUYV,  &nz::subtype::YUY2,   &nz::subtype::YVYU,
    &nz::subtype::UYVY,  &nz::subtype::HDYC,  &nz::subtype::I420,   &nz::subtype::Planar420,
    &nz::subtype::YV12,  &nz::subtype::IYUV,
};

// Bytes the kernel reads from one input picture of this geometry.
std::uint32_t PictureBytes(CompareFamily family, std::uint32_t width, std::uint32_t height,
                           std::uint32_t stride, bool planes444)
{
    if (family == CompareFamily::Planar420)
        return width * height + 2 * ((width / 2) * (height / 2));
    if (planes444)
        return 3 * width * height;
    return stride * height;
}

long ActualLength(IMediaSample* sample)
{
    const long length = sample->GetActualDataLength();
    return length > 0 ? length : 0;
}

} // namespace

// ---- construction --------------------------------------------------------------------------

Duoscope::Duoscope()
    : VideoMixingBase(CLSID_Duoscope),
      m_constructResult(S_OK),
      m_frameBuffer{nullptr, nullptr},
      m_frameBufferSize{0, 0},
      m_frameStart{0, 0},
      m_frameStop{0, 0},
      m_synchronisation(0),
      m_pCompare(nullptr),
      m_bitsPerPixel(0),
      m_flip(false),
      m_pictureBytes(0),
      m_inputEnded{false, false},
      m_heldStale{false, false}
{
    m_constructResult = InitializePins();
    AddParameter("synchronisation", "synchronisation", &m_synchronisation, m_synchronisation);
}

Duoscope::~Duoscope()
{
    delete m_pCompare;
    delete[] m_frameBuffer[0];
    delete[] m_frameBuffer[1];
}

CUnknown* WINAPI Duoscope::CreateInstance(LPUNKNOWN, HRESULT* result)
{
    Duoscope* filter = new (std::nothrow) Duoscope();
    HRESULT hr = filter ? filter->m_constructResult : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete filter;
        filter = nullptr;
    }
    if (result)
        *result = hr;
    return filter;
}

STDMETHODIMP Duoscope::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (riid == IID_ISettingsInterface)
        return GetInterface(static_cast<ISettingsInterface*>(this), ppv);
    if (riid == IID_IPersistPropertyBag)
        return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
    if (riid == IID_IPropertyBag)
        return GetInterface(static_cast<IPropertyBag*>(this), ppv);
    if (riid == IID_IPersistStream)
        return GetInterface(static_cast<IPersistStream*>(this), ppv);
    return CMultiIOBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP Duoscope::GetClassID(CLSID* pClsID)
{
    if (!pClsID)
        return E_POINTER;
    *pClsID = CLSID_Duoscope;
    return S_OK;
}

STDMETHODIMP Duoscope::GetPages(CAUUID* pages)
{
    if (!pages)
        return E_POINTER;
    pages->cElems = 1;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems)
        return E_OUTOFMEMORY;
    pages->pElems[0] = CLSID_VideoCompareProperties;
    return S_OK;
}

void Duoscope::InitInputMediaTypes()
{
    for (const GUID* subtype : kInputSubtypes)
        m_inputTypes.push_back(new MediaTypeEntry{&MEDIATYPE_Video, subtype, &FORMAT_VideoInfo});
}

void Duoscope::InitOutputMediaTypes()
{
    for (const GUID* subtype : kOutputSubtypes)
        m_outputTypes.push_back(new MediaTypeEntry{&MEDIATYPE_Video, subtype, &FORMAT_VideoInfo});
}

// ---- media types ---------------------------------------------------------------------------

HRESULT Duoscope::CheckInputType(const CMediaType* mt)
{
    if (!mt)
        return E_POINTER;
    HRESULT hr = VideoMixingBase::CheckInputType(mt);
    if (hr != S_OK)
        return hr;
    // The whole picture header must lie inside the format block, describe a picture of the
    // subtype's bit depth, and give byte counts that fit 31 bits.
    const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(*mt);
    const SubtypeInfo* info = FindSubtype(*mt->Subtype());
    std::uint32_t size = 0;
    if (!bih || !info || bih->biWidth <= 0 || bih->biHeight == 0 || bih->biBitCount != info->bitsPerPixel ||
        !DibImageSize(*bih, &size) || size > LONG_MAX)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (info->family == CompareFamily::Packed422 && (bih->biWidth & 1))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

bool Duoscope::FlipFor(const BITMAPINFOHEADER& output) const
{
    // Flip when the output's row order differs from the inputs'.
    const VIDEOINFOHEADER& reference = m_inputFormat[m_inputFormat[0].bmiHeader.biWidth != 0 ? 0 : 1];
    return (output.biHeight < 0) != (reference.bmiHeader.biHeight < 0);
}

HRESULT Duoscope::CheckOutputType(const CMediaType* mt)
{
    if (!mt)
        return E_POINTER;
    if (!nz::SameGuid(*mt->Type(), MEDIATYPE_Video))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (!m_pCompare)
        return E_POINTER;
    const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(*mt);
    if (!bih || std::labs(bih->biHeight) != m_pCompare->height || bih->biWidth != m_pCompare->width)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const SubtypeInfo* proposed = FindSubtype(*mt->Subtype());
    if (!proposed || proposed->bitsPerPixel != m_bitsPerPixel)
        return S_FALSE;
    for (const GUID& input : m_inputSubtype) {
        const SubtypeInfo* info = FindSubtype(input);
        if (info && info->order == proposed->order)
            return S_OK;
    }
    return S_FALSE;
}

HRESULT Duoscope::SetMediaType(PIN_DIRECTION direction, const CMediaType* mt, int index)
{
    HRESULT hr = VideoMixingBase::SetMediaType(direction, mt, index);
    if (FAILED(hr))
        return hr;
    // The flip follows the output type actually set (a mere QueryAccept changes nothing).
    CMediaType output;
    if (direction == PINDIR_OUTPUT) {
        if (const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(*mt))
            m_flip = FlipFor(*bih);
    } else if (GetConnectionType(GetOutputPin(0), &output)) {
        if (const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(output))
            m_flip = FlipFor(*bih);
    }
    return S_OK;
}

HRESULT Duoscope::SetInputType(const CMediaType* mt, int inputIndex)
{
    const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(*mt);
    if (!bih)
        return E_FAIL;
    const REFERENCE_TIME avgTimePerFrame = reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format())->AvgTimePerFrame;
    if (avgTimePerFrame > 0)
        m_frameDuration = static_cast<std::uint32_t>(std::min<REFERENCE_TIME>(avgTimePerFrame / 10, UINT32_MAX));
    if (inputIndex < 0 || inputIndex > 1)
        return E_INVALIDARG;
    const SubtypeInfo* info = FindSubtype(*mt->Subtype());
    if (!info)
        return VFW_E_TYPE_NOT_ACCEPTED;
    std::uint32_t size = 0;
    if (!DibImageSize(*bih, &size) || size == 0 || size > LONG_MAX)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // A type change in the stream keeps the held frame of the same size.
    if (!m_frameBuffer[inputIndex] || m_frameBufferSize[inputIndex] != size) {
        BYTE* buffer = new (std::nothrow) BYTE[size];
        if (!buffer)
            return E_OUTOFMEMORY;
        delete[] m_frameBuffer[inputIndex];
        m_frameBuffer[inputIndex] = buffer;
        m_frameBufferSize[inputIndex] = size;
    }

    if (m_pCompare && m_pCompare->BitsPerPixel() != info->bitsPerPixel) {
        delete m_pCompare;
        m_pCompare = nullptr;
    }
    if (!m_pCompare) {
        m_pCompare = CreatePicCompare(info->family);
        if (!m_pCompare)
            return E_OUTOFMEMORY;
        m_bitsPerPixel = info->bitsPerPixel;
    }
    m_pCompare->planes444 = info->order == ByteOrder::YV24;
    return S_OK;
}

HRESULT Duoscope::GetOutputFormat(const BITMAPINFOHEADER* first, const BITMAPINFOHEADER* second,
                                  int* width, int* height, int* imageSize)
{
    const BITMAPINFOHEADER* reference = first ? first : second;
    if (first && second &&
        (std::labs(second->biWidth) != std::labs(first->biWidth) || std::labs(second->biHeight) != std::labs(first->biHeight)))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (reference) {
        *imageSize = static_cast<int>(m_frameBufferSize[first ? 0 : 1]);
        *width = reference->biWidth;
        *height = reference->biHeight;
    } else {
        *imageSize = *width = *height = 0;
    }
    if (m_bitsPerPixel == 16 && (*width & 1))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_pCompare) {
        const std::uint32_t w = std::uint32_t(std::labs(*width)), h = std::uint32_t(std::labs(*height));
        std::uint32_t stride = 0;
        const bool planar = m_bitsPerPixel == 12;
        if (reference && !planar && !DibStride(reference->biWidth, reference->biBitCount, &stride))
            return VFW_E_TYPE_NOT_ACCEPTED;
        m_pCompare->width = int(w);
        m_pCompare->height = int(h);
        m_pCompare->stride = int(stride);
        const SubtypeInfo* info = FindSubtype(m_inputSubtype[first ? 0 : 1]);
        m_pictureBytes = PictureBytes(info ? info->family : CompareFamily::Bytes4, w, h, stride, m_pCompare->planes444);
    }
    return S_OK;
}

void Duoscope::BreakConnect(int index, PIN_DIRECTION direction)
{
    VideoMixingBase::BreakConnect(index, direction);
    if (direction != PINDIR_INPUT || index < 0 || index > 1)
        return;
    // Bring the kernel's geometry up to date from the input that stays.
    const int other = 1 - index;
    CMediaType mt;
    const BITMAPINFOHEADER* remaining = GetConnectionType(GetInputPin(other), &mt) ? GetBitmapInfoHeader(mt) : nullptr;
    int w = 0, h = 0, size = 0;
    GetOutputFormat(other == 0 ? remaining : nullptr, other == 1 ? remaining : nullptr, &w, &h, &size);
    delete[] m_frameBuffer[index];
    m_frameBuffer[index] = nullptr;
    m_frameBufferSize[index] = 0;
}

HRESULT Duoscope::GetInputAllocatorRequirements(int inputIndex, ALLOCATOR_PROPERTIES* props)
{
    if (!props)
        return E_POINTER;
    if (inputIndex < 0 || inputIndex > 1)
        return E_INVALIDARG;
    props->cBuffers = kInputBuffers;
    props->cbBuffer = static_cast<long>(m_frameBufferSize[inputIndex]);
    props->cbAlign = 1;
    props->cbPrefix = 0;
    return S_OK;
}

// ---- streaming -----------------------------------------------------------------------------

HRESULT Duoscope::StartStreaming()
{
    for (int i = 0; i < 2; ++i) {
        if (m_frameBuffer[i])
            std::memset(m_frameBuffer[i], 0, m_frameBufferSize[i]);
        m_sampleQueue[i].Clear();
        m_frameStart[i] = m_frameStop[i] = 0;
        m_inputEnded[i] = false;
        m_heldStale[i] = false;
    }
    return VideoMixingBase::StartStreaming();
}

HRESULT Duoscope::StopStreaming()
{
    m_sampleQueue[0].Clear();
    m_sampleQueue[1].Clear();
    return VideoMixingBase::StopStreaming();
}

HRESULT Duoscope::EndOfStream(int inputIndex)
{
    if (inputIndex == 0 || inputIndex == 1) {
        // Under the receive lock, so a following sample is either queued before the queue is
        // emptied here or sees the flag and is released at once.
        CAutoLock lock(&m_csReceive);
        m_inputEnded[inputIndex] = true;
        const int sync = m_synchronisation;
        if (sync == inputIndex)
            m_sampleQueue[1 - inputIndex].Clear();
    }
    return VideoMixingBase::EndOfStream(inputIndex);
}

HRESULT Duoscope::BeginFlush(int inputIndex)
{
    if (inputIndex == 0 || inputIndex == 1)
        m_sampleQueue[inputIndex].Clear();
    return VideoMixingBase::BeginFlush(inputIndex);
}

HRESULT Duoscope::EndFlush(int inputIndex)
{
    if (inputIndex == 0 || inputIndex == 1) {
        m_sampleQueue[inputIndex].Clear();
        m_inputEnded[inputIndex] = false;
        m_heldStale[inputIndex] = true;
    }
    return VideoMixingBase::EndFlush(inputIndex);
}

HRESULT Duoscope::ReceiveFirstInput(IMediaSample* sample) { return ReceiveInput(0, sample); }

HRESULT Duoscope::ReceiveSecondInput(IMediaSample* sample) { return ReceiveInput(1, sample); }

HRESULT Duoscope::ReceiveInput(int index, IMediaSample* sample)
{
    if (!OutputConnected())
        return S_FALSE;
    if (!InputConnected(1 - index))
        return PassThrough(sample);
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr))
        return hr;
    if (!data || !m_frameBuffer[index] || !m_pCompare)
        return E_POINTER;
    for (int i = 0; i < 2; ++i) {
        if (m_heldStale[i].exchange(false))
            m_frameStart[i] = m_frameStop[i] = 0;
    }
    const int sync = m_synchronisation; // one read: the settings interface writes it at any time
    if (sync == 0 || sync == 1)
        return sync == index ? Lead(index, sample, data) : Follow(index, sample);
    return Mix(index, sample, data);
}

HRESULT Duoscope::Lead(int index, IMediaSample* sample, const BYTE* data)
{
    const int other = 1 - index;
    m_sampleQueue[index].Clear(); // left over from another mode
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) {
        m_frameStart[index] = start;
        m_frameStop[index] = stop;
    }
    // Half-open frames: the held frame covers the leading start while start < its stop.
    if (m_frameStart[index] >= m_frameStop[other]) {
        if (IMediaSample* next = m_sampleQueue[other].TakeSampleAt(m_frameStart[index])) {
            HoldFrame(other, next);
            next->Release();
        }
    }
    if (std::uint32_t(ActualLength(sample)) < m_pictureBytes)
        return S_OK; // shorter than a picture: dropped
    return index == 0 ? DeliverCompared(sample, 0, data, m_frameBuffer[1])
                      : DeliverCompared(sample, 1, m_frameBuffer[0], data);
}

HRESULT Duoscope::Follow(int index, IMediaSample* sample)
{
    const int leader = 1 - index;
    m_sampleQueue[leader].Clear();
    if (!m_inputEnded[leader])
        m_sampleQueue[index].Push(sample);
    return S_OK;
}

HRESULT Duoscope::Mix(int index, IMediaSample* sample, const BYTE* data)
{
    m_sampleQueue[0].Clear();
    m_sampleQueue[1].Clear();
    const std::uint32_t length = std::uint32_t(ActualLength(sample));
    if (length < m_pictureBytes)
        return S_OK;
    CAutoLock lock(&m_csReceive);
    std::memcpy(m_frameBuffer[index], data, std::min(length, m_frameBufferSize[index]));
    return DeliverCompared(sample, index, m_frameBuffer[0], m_frameBuffer[1]);
}

void Duoscope::HoldFrame(int index, IMediaSample* sample)
{
    BYTE* data = nullptr;
    const std::uint32_t length = std::uint32_t(ActualLength(sample));
    if (FAILED(sample->GetPointer(&data)) || !data || length < m_pictureBytes)
        return; // not taken over: the held frame stays
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) {
        m_frameStart[index] = start;
        m_frameStop[index] = stop;
    }
    std::memcpy(m_frameBuffer[index], data, std::min(length, m_frameBufferSize[index]));
}

HRESULT Duoscope::PassThrough(IMediaSample* sample)
{
    IMemInputPin* downstream = Downstream();
    return downstream ? downstream->Receive(sample) : S_FALSE;
}

HRESULT Duoscope::DeliverCompared(IMediaSample* trigger, int triggerIndex, const BYTE* first, const BYTE* second)
{
    const AM_SAMPLE2_PROPERTIES* props = GetInputPin(triggerIndex)->SampleProps();
    if (props && props->dwStreamId != AM_STREAM_MEDIA)
        return PassThrough(trigger);
    if (m_synchronisation >= 2 && m_frameDuration != 0) {
        // Modulo 2^32 us: a due time less than 0x08000000 us (about 134 s) ahead has not come yet.
        const std::uint32_t now = static_cast<std::uint32_t>(nz::GetMicrosecondClock());
        if (std::uint32_t(m_nextDeliveryTime + m_frameDuration - now) < 0x08000000u)
            return S_OK;
    }
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(trigger, &out, 0, 0);
    if (FAILED(hr)) {
        if (out)
            out->Release();
        return hr;
    }
    BYTE* dst = nullptr;
    hr = out->GetPointer(&dst);
    if (SUCCEEDED(hr) && (!dst || out->GetSize() < m_outputImageSize || std::uint32_t(out->GetSize()) < m_pictureBytes))
        hr = VFW_E_BUFFER_OVERFLOW;
    if (FAILED(hr)) {
        out->Release();
        return hr;
    }
    m_pCompare->Compare(first, second, dst, m_flip);
    out->SetActualDataLength(m_outputImageSize);
    out->SetSyncPoint(TRUE);
    IMemInputPin* downstream = Downstream();
    hr = downstream ? downstream->Receive(out) : VFW_E_NOT_CONNECTED;
    m_nextDeliveryTime += m_frameDuration;
    out->Release();
    return hr;
}
