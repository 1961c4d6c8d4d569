#include "compare/duoscope.h"

#include "compare/microsecond_clock.h"
#include "framework/media_subtypes.h"
#include "framework/media_types.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

// Which frames are compared is FramePairing's (compare/frame_pairing.h): the filter keeps the
// samples, the locks, the waits and delivery, and asks it.
//
// Waits for the other input: a leading frame without a partner (and in mixed mode the first frame
// while the other input has sent none) waits with the receive lock left until the unit finds one
// (a frame of the other input arrives, or it ends), the bound runs out, the waiting input
// flushes, the filter stops, a new run starts or the mode changes. A flush of the following
// input does not end it: in a seek that input's upstream restarts, and its first frame after the
// flush is the partner. Once paired, a leading frame held by reference is compared outside the
// receive lock (see Parallel outputs), so the follower queues its next frames meanwhile.
//
// Held frames: a held frame is a reference to its sample, compared in place, so no frame is copied
// on its way. Where the upstream has a single buffer, holding it would stop the upstream from
// delivering the next frame, so its frames are copied into the filter's frame buffer instead; at
// a mode change and end of stream the held frames are copied too, and their samples go back. The
// zero picture is the frame buffer zeroed.
// Releases: returning a sample to its allocator may wake a thread waiting for a buffer, a system
// call (with the system allocator under Wine, a request to its server), so streaming threads do it
// after leaving the receive lock: what the pairing unit lets go while a sample is handled, the
// frames an output was compared from and the output buffer delivered go back from the thread that
// handled the sample once it has left the lock (ReceiveDone), up to kRetireSlots input samples;
// beyond that, and on other threads, at once.
//
// Parallel outputs: each input's thread makes the outputs its frames trigger (in modes 0 and 1 only
// the leader's). While both frames compared are samples held by reference (the leading frame is
// one in modes 0 and 1), a thread takes references to the two and the next output number under
// the receive lock and then, without the lock, gets its output buffer (in number order: an
// earlier output may hold the buffer the allocator waits for) and compares, so the other input's
// thread can take the lock meanwhile (in mixed mode, compare too); it delivers under the lock once
// every earlier output has been delivered. Outputs therefore go downstream one at a time, in the
// order their frames took the lock. One that finds a flush, Stop or a new run when its turn comes
// is dropped. Frames in the frame buffer (copies, the zero picture) are compared under the lock.
// Whatever else delivers, changes an input's type, ends a flush or stops first
// waits until every output started has been delivered (DrainOutputs). A type that downstream
// attached to such an output's buffer is taken over in its turn, once no output is being compared;
// the outputs compared before it with the former stride or row order are compared again.
//
// Short samples: only min(actual length, buffer size) bytes of a sample count, and one shorter
// than a picture is never compared nor read past its end (the pairing unit drops or skips it).

namespace {

enum class ByteOrder { Planar420, NV12, YUYV, UYVY, YVYU, RGB24, YV24, AYUV, RGB32 };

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
    {&nz::subtype::NV12, CompareFamily::Planar420, 12, ByteOrder::NV12},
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

// Accepted types: MEDIATYPE_Video of these subtypes, each as FORMAT_VideoInfo and FORMAT_VideoInfo2.
const GUID* const kInputSubtypes[] = {
    &nz::subtype::RGB24, &nz::subtype::RGB32, &nz::subtype::ARGB32, &nz::subtype::AYUV,
    &nz::subtype::YV24,  &nz::subtype::YVYU,  &nz::subtype::YUYV,   &nz::subtype::YUY2,
    &nz::subtype::UYVY,  &nz::subtype::HDYC,  &nz::subtype::I420,   &nz::subtype::Planar420,
    &nz::subtype::YV12,  &nz::subtype::IYUV,  &nz::subtype::NV12,
};
const GUID* const kOutputSubtypes[] = {
    &nz::subtype::RGB24, &nz::subtype::RGB32, &nz::subtype::ARGB32, &nz::subtype::AYUV,
    &nz::subtype::YV24,  &nz::subtype::YUYV,  &nz::subtype::YUY2,   &nz::subtype::YVYU,
    &nz::subtype::UYVY,  &nz::subtype::HDYC,  &nz::subtype::I420,   &nz::subtype::Planar420,
    &nz::subtype::YV12,  &nz::subtype::IYUV,  &nz::subtype::NV12,
};

// Bytes the kernel reads from one input picture of this geometry. 4:2:0 chroma planes cover odd
// sizes: ((width + 1) / 2) x ((height + 1) / 2) each.
std::uint64_t PictureBytes(CompareFamily family, std::uint64_t width, std::uint64_t height, std::uint64_t stride,
                           bool planes444)
{
    if (family == CompareFamily::Planar420)
        return width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    if (planes444)
        return 3 * width * height;
    return stride * height;
}

// The bytes of a sample that can be read: its actual length, but never past its buffer.
long UsableLength(IMediaSample* sample)
{
    const long length = std::min(sample->GetActualDataLength(), sample->GetSize());
    return length > 0 ? length : 0;
}

FramePairing::Stamp StampOf(IMediaSample* sample)
{
    FramePairing::Stamp stamp;
    stamp.timed = SUCCEEDED(sample->GetTime(&stamp.start, &stamp.stop));
    return stamp;
}

} // namespace

// ---- construction --------------------------------------------------------------------------

Duoscope::Duoscope()
    : VideoMixingBase(CLSID_Duoscope),
      m_constructResult(S_OK),
      m_frameBuffer{nullptr, nullptr},
      m_frameBufferSize{0, 0},
      m_heldData{nullptr, nullptr},
      m_heldLength{0, 0},
      m_zeroed{false, false},
      m_synchronisation(0),
      m_pCompare(nullptr),
      m_bitsPerPixel(0),
      m_flip(false),
      m_pictureBytes(0),
      m_deliveringThread{0, 0},
      m_wakeGeneration(0),
      m_flushes{0, 0},
      m_streamRun(0),
      m_waiting(0),
      m_unshownProps{},
      m_byReference{false, false},
      m_outputsStarted(0),
      m_outputsWithBuffer(0),
      m_outputsDelivered(0),
      m_outputTypeChanges(0),
      m_comparing(0),
      m_outputTypeChanging(false),
      m_bands(1)
{
    m_constructResult = InitializePins();
    AddParameter("synchronisation", "synchronisation", &m_synchronisation, m_synchronisation);
}

Duoscope::~Duoscope()
{
    ReleaseSamples();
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
    for (const GUID* subtype : kInputSubtypes) {
        m_inputTypes.push_back(new MediaTypeEntry{&MEDIATYPE_Video, subtype, &FORMAT_VideoInfo});
        m_inputTypes.push_back(new MediaTypeEntry{&MEDIATYPE_Video, subtype, &FORMAT_VideoInfo2});
    }
}

void Duoscope::InitOutputMediaTypes()
{
    for (const GUID* subtype : kOutputSubtypes) {
        m_outputTypes.push_back(new MediaTypeEntry{&MEDIATYPE_Video, subtype, &FORMAT_VideoInfo});
        m_outputTypes.push_back(new MediaTypeEntry{&MEDIATYPE_Video, subtype, &FORMAT_VideoInfo2});
    }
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
    // Samples of a fixed size too small for the picture could never be compared.
    const std::uint64_t picture =
        PictureBytes(info->family, std::uint64_t(bih->biWidth), std::uint64_t(std::labs(bih->biHeight)), 0, false);
    if (info->family == CompareFamily::Planar420 &&
        (picture > LONG_MAX || (mt->IsFixedSize() && mt->GetSampleSize() != 0 && mt->GetSampleSize() < picture)))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT Duoscope::CheckOutputType(const CMediaType* mt) { return CheckOutputTypeAt(mt, false); }

// widerRows: a type downstream attaches to an output buffer may give packed rows a larger stride
// (biWidth beyond the picture's width).
HRESULT Duoscope::CheckOutputTypeAt(const CMediaType* mt, bool widerRows)
{
    if (!mt)
        return E_POINTER;
    if (!nz::SameGuid(*mt->Type(), MEDIATYPE_Video))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (!m_pCompare)
        return E_POINTER;
    const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(*mt);
    if (!bih || std::labs(bih->biHeight) != m_pCompare->height || bih->biBitCount != m_bitsPerPixel)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (bih->biWidth != m_pCompare->width) {
        const bool packed = m_bitsPerPixel != 12 && !m_pCompare->planes444;
        std::uint32_t stride = 0;
        if (!widerRows || !packed || bih->biWidth < m_pCompare->width || !DibStride(bih->biWidth, bih->biBitCount, &stride) ||
            std::uint64_t(stride) * std::uint64_t(m_pCompare->height) > LONG_MAX)
            return VFW_E_TYPE_NOT_ACCEPTED;
    }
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

// Row order: the output is written in input 0's display order (input 1's where only it has a
// type): flipped when its rows run the other way, and input 1's rows are read in reverse when they
// run the other way from input 0's. A packed output of wider rows than the picture's (a type
// attached by downstream) gets the kernel's output stride.
void Duoscope::UpdateRowOrder(const BITMAPINFOHEADER* output)
{
    const BITMAPINFOHEADER& first = m_inputFormat[0].bmiHeader;
    const BITMAPINFOHEADER& second = m_inputFormat[1].bmiHeader;
    const BITMAPINFOHEADER& reference = first.biWidth != 0 ? first : second;
    m_flip = output && (output->biHeight < 0) != (reference.biHeight < 0);
    if (!m_pCompare)
        return;
    m_pCompare->reverseSecond = first.biWidth != 0 && second.biWidth != 0 && (first.biHeight < 0) != (second.biHeight < 0);
    std::uint32_t stride = 0;
    m_pCompare->outStride = output && output->biWidth != m_pCompare->width && DibStride(output->biWidth, output->biBitCount, &stride)
                                ? std::int32_t(stride)
                                : 0;
}

HRESULT Duoscope::SetMediaType(PIN_DIRECTION direction, const CMediaType* mt, int index)
{
    HRESULT hr = VideoMixingBase::SetMediaType(direction, mt, index);
    if (FAILED(hr))
        return hr;
    // The row order follows the output type actually set (a mere QueryAccept changes nothing).
    CMediaType output;
    if (direction == PINDIR_OUTPUT)
        UpdateRowOrder(GetBitmapInfoHeader(*mt));
    else
        UpdateRowOrder(GetConnectionType(GetOutputPin(0), &output) ? GetBitmapInfoHeader(output) : nullptr);
    return S_OK;
}

HRESULT Duoscope::GetMediaType(int position, CMediaType* mt, int outputIndex)
{
    // The proposal carries the frame rate of the input that leads in the current mode.
    if (m_State == State_Stopped)
        UpdateFrameDuration(Synchronisation());
    return VideoMixingBase::GetMediaType(position, mt, outputIndex);
}

// The leading input's frame duration (input 0 in mixed mode; the other input while the leading
// one has no type) for the proposed output type and mixed mode's pace.
void Duoscope::UpdateFrameDuration(int sync)
{
    int lead = sync == 1 ? 1 : 0;
    if (m_inputFormat[lead].bmiHeader.biWidth == 0)
        lead = 1 - lead;
    const REFERENCE_TIME avgTimePerFrame = m_inputFormat[lead].AvgTimePerFrame;
    m_frameDuration = avgTimePerFrame > 0 ? std::uint32_t(std::min<REFERENCE_TIME>(avgTimePerFrame / 10, UINT32_MAX)) : 0;
    m_pairing.SetOutputInterval(REFERENCE_TIME(m_frameDuration) * 10);
}

HRESULT Duoscope::SetInputType(const CMediaType* mt, int inputIndex)
{
    const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(*mt);
    if (!bih)
        return E_FAIL;
    if (inputIndex < 0 || inputIndex > 1)
        return E_INVALIDARG;
    DrainOutputs(); // a type carried by a sample: no output may still use the kernel
    UpdateFrameDuration(m_pairing.Mode());
    m_pairing.SetFrameDuration(inputIndex, m_inputFormat[inputIndex].AvgTimePerFrame);
    const SubtypeInfo* info = FindSubtype(*mt->Subtype());
    if (!info)
        return VFW_E_TYPE_NOT_ACCEPTED;
    std::uint32_t dib = 0;
    if (!DibImageSize(*bih, &dib) || dib == 0 || dib > LONG_MAX)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // DIB stride x height, and for 4:2:0 never less than its three planes.
    std::uint64_t size = dib;
    if (info->family == CompareFamily::Planar420)
        size = std::max(size, PictureBytes(info->family, std::uint64_t(std::labs(bih->biWidth)),
                                           std::uint64_t(std::labs(bih->biHeight)), 0, false));
    if (size > LONG_MAX)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // A type change in the stream keeps the held frame of the same size.
    if (!m_frameBuffer[inputIndex] || m_frameBufferSize[inputIndex] != size) {
        BYTE* buffer = new (std::nothrow) BYTE[size];
        if (!buffer)
            return E_OUTOFMEMORY;
        delete[] m_frameBuffer[inputIndex];
        m_frameBuffer[inputIndex] = buffer;
        m_frameBufferSize[inputIndex] = std::uint32_t(size);
        // A held sample of the former size is not read again.
        if (IMediaSample* held = static_cast<IMediaSample*>(m_pairing.Detach(inputIndex)))
            held->Release();
        m_zeroed[inputIndex] = false;
        ShowZero(inputIndex);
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
    m_pCompare->interleavedChroma = info->order == ByteOrder::NV12;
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
        m_pictureBytes =
            std::uint32_t(PictureBytes(info ? info->family : CompareFamily::Bytes4, w, h, stride, m_pCompare->planes444));
    }
    return S_OK;
}

void Duoscope::BreakConnect(int index, PIN_DIRECTION direction)
{
    VideoMixingBase::BreakConnect(index, direction);
    if (direction == PINDIR_OUTPUT)
        UpdateRowOrder(nullptr);
    if (direction != PINDIR_INPUT || index < 0 || index > 1)
        return;
    // Bring the kernel's geometry up to date from the input that stays.
    const int other = 1 - index;
    CMediaType mt;
    const BITMAPINFOHEADER* remaining = GetConnectionType(GetInputPin(other), &mt) ? GetBitmapInfoHeader(mt) : nullptr;
    int w = 0, h = 0, size = 0;
    GetOutputFormat(other == 0 ? remaining : nullptr, other == 1 ? remaining : nullptr, &w, &h, &size);
    if (IMediaSample* held = static_cast<IMediaSample*>(m_pairing.Detach(index)))
        held->Release();
    delete[] m_frameBuffer[index];
    m_frameBuffer[index] = nullptr;
    m_frameBufferSize[index] = 0;
    m_heldData[index] = nullptr;
    m_heldLength[index] = 0;
    m_zeroed[index] = false;
    UpdateFrameDuration(m_pairing.Mode());
    CMediaType output;
    UpdateRowOrder(GetConnectionType(GetOutputPin(0), &output) ? GetBitmapInfoHeader(output) : nullptr);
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

int Duoscope::Synchronisation() const
{
    return nz::LoadParameterValue(m_synchronisation);
}

// Under the receive lock: takes over a changed mode.
int Duoscope::ApplyMode()
{
    const int sync = Synchronisation();
    if (sync == m_pairing.Mode())
        return sync;
    if (m_pairing.SetMode(sync)) {
        SyncHeld();
        // What the new mode holds must not keep a buffer the old one could.
        KeepAsCopy(0);
        KeepAsCopy(1);
    }
    DrainReleases(-1);
    UpdateFrameDuration(sync);
    return sync;
}

HRESULT STDMETHODCALLTYPE Duoscope::SetParameter(const char* name, const char* value)
{
    const HRESULT hr = VideoMixingBase::SetParameter(name, value);
    if (hr != S_OK || std::strcmp(name, "synchronisation") != 0)
        return hr;
    Wake();
    // Never waits for the receive lock: a thread that holds it applies the mode on its next
    // sample. While streaming with the lock free, the new leader's queued samples go back upstream
    // now, even if neither input delivers again.
    if (m_csReceive.TryLock()) {
        if (m_State != State_Stopped)
            ApplyMode();
        m_csReceive.Unlock();
    }
    return hr;
}

// Without the receive lock: a frame that is about to wait may miss the wake, and sees the new
// generation at the end of its wait slice.
void Duoscope::Wake()
{
    ++m_wakeGeneration;
    m_frameWake.WakeAll();
}

STDMETHODIMP Duoscope::Stop()
{
    Wake();
    // The samples we hold go back before the inputs' allocators are decommitted, unless a
    // streaming thread is inside (then StopStreaming releases them).
    if (m_csReceive.TryLock()) {
        ReleaseSamples();
        m_csReceive.Unlock();
    }
    return VideoMixingBase::Stop();
}

// The zero picture as input `index`'s held frame.
void Duoscope::ShowZero(int index)
{
    if (m_frameBuffer[index] && !m_zeroed[index])
        std::memset(m_frameBuffer[index], 0, m_frameBufferSize[index]);
    m_zeroed[index] = m_frameBuffer[index] != nullptr;
    m_heldData[index] = m_frameBuffer[index];
    m_heldLength[index] = 0;
}

// After the pairing unit emptied held frames (start, flush, mode change, stop): they show the
// zero picture.
void Duoscope::SyncHeld()
{
    for (int i = 0; i < 2; ++i) {
        if (m_pairing.HeldOf(i).state != FramePairing::Held::Frame)
            ShowZero(i);
    }
}

// The pairing unit made `sample` input `index`'s held frame: it is read in place, or copied into
// the frame buffer and given back. queued: the unit's reference is the one taken when the sample
// was queued; else the sample is the one being received and is given a reference of its own.
// receiving: the input whose sample is being handled.
void Duoscope::TakeHeld(int index, IMediaSample* sample, bool queued, int receiving)
{
    BYTE* data = nullptr;
    sample->GetPointer(&data); // it did when it was received
    const long length = UsableLength(sample);
    if (m_byReference[index]) {
        if (!queued)
            sample->AddRef();
        m_heldData[index] = data;
        m_heldLength[index] = length;
        return;
    }
    std::memcpy(m_frameBuffer[index], data, std::min(std::uint32_t(length), m_frameBufferSize[index]));
    m_zeroed[index] = false;
    m_heldData[index] = m_frameBuffer[index];
    m_heldLength[index] = length;
    m_pairing.Detach(index);
    if (queued)
        GiveBack(receiving, sample);
}

// A held sample's bytes into the frame buffer, and the sample back to its allocator.
void Duoscope::KeepAsCopy(int index)
{
    IMediaSample* sample = static_cast<IMediaSample*>(m_pairing.Detach(index));
    if (!sample)
        return;
    std::memcpy(m_frameBuffer[index], m_heldData[index],
                std::min(std::uint32_t(m_heldLength[index]), m_frameBufferSize[index]));
    m_zeroed[index] = false;
    m_heldData[index] = m_frameBuffer[index];
    GiveBack(-1, sample);
}

// Under the receive lock: what the pairing unit let go goes back (see Releases). receiving: the
// input whose sample is being handled on this thread, -1 for none.
void Duoscope::DrainReleases(int receiving)
{
    FramePairing::Handle handle = nullptr;
    while (m_pairing.NextRelease(&handle))
        GiveBack(receiving, static_cast<IMediaSample*>(handle));
}

// Every queued and held sample back to its allocator (the held frames become the zero picture).
void Duoscope::ReleaseSamples()
{
    m_pairing.Clear();
    DrainReleases(-1);
    SyncHeld();
    for (int i = 0; i < 2; ++i)
        ReleaseRetired(i);
}

// Only one sample per slot waits: an earlier one (a second thread delivering on the same input)
// goes back at once.
void Duoscope::Retire(std::atomic<IMediaSample*>* slot, IMediaSample* sample)
{
    if (IMediaSample* earlier = slot->exchange(sample))
        earlier->Release();
}

// An input sample's reference goes back in ReceiveDone of input `receiving`, the one whose sample
// this thread handles, if a slot is free; else (or for -1) at once.
void Duoscope::GiveBack(int receiving, IMediaSample* sample)
{
    if (receiving == 0 || receiving == 1) {
        for (std::atomic<IMediaSample*>& slot : m_retired[receiving].samples) {
            IMediaSample* empty = nullptr;
            if (slot.compare_exchange_strong(empty, sample))
                return;
        }
    }
    sample->Release();
}

void Duoscope::ReleaseRetired(int index)
{
    for (std::atomic<IMediaSample*>& slot : m_retired[index].samples)
        Retire(&slot, nullptr);
    Retire(&m_retired[index].output, nullptr);
}

void Duoscope::ReceiveDone(int inputIndex)
{
    if (inputIndex == 0 || inputIndex == 1)
        ReleaseRetired(inputIndex);
}

HRESULT Duoscope::StartStreaming()
{
    std::size_t room = std::size_t(kInputBuffers);
    for (int i = 0; i < 2; ++i) {
        m_deliveringThread[i] = 0;
        ALLOCATOR_PROPERTIES props = {};
        IMemAllocator* allocator = GetInputPin(i) ? GetInputPin(i)->PeekAllocator() : nullptr;
        m_byReference[i] = allocator && SUCCEEDED(allocator->GetProperties(&props)) && props.cBuffers >= 2;
        room = std::max(room, std::size_t(std::max(props.cBuffers, 0L)));
        m_pairing.SetFrameDuration(i, m_inputFormat[i].AvgTimePerFrame);
    }
    // Room for every buffer of the upstreams, so queueing never allocates.
    if (!m_pairing.Reserve(room))
        return E_OUTOFMEMORY;
    m_pairing.Start(Synchronisation());
    DrainReleases(-1);
    SyncHeld();
    UpdateFrameDuration(m_pairing.Mode());
    m_waiting = 0;
    ++m_streamRun;
    // Big pictures are compared in bands over every core (at most kMaxBandThreads).
    const std::uint64_t pixels = m_pCompare ? std::uint64_t(m_pCompare->width) * std::uint64_t(m_pCompare->height) : 0;
    m_bands = pixels >= kBandPixels
                  ? m_bandWorkers.Start(std::min(CBandWorkers::UsableProcessors(), kMaxBandThreads))
                  : 1;
    if (m_bands <= 1)
        m_bandWorkers.Stop();
    return VideoMixingBase::StartStreaming();
}

HRESULT Duoscope::StopStreaming()
{
    DrainOutputs();
    ReleaseSamples();
    m_bandWorkers.Stop();
    m_bands = 1;
    return VideoMixingBase::StopStreaming();
}

HRESULT Duoscope::EndOfStream(int inputIndex)
{
    if (inputIndex == 0 || inputIndex == 1) {
        m_deliveringThread[inputIndex] = GetCurrentThreadId();
        {
            // Under the receive lock, so a following sample is either queued before the queue is
            // emptied here or sees the end and goes back at once.
            CAutoLock lock(&m_csReceive);
            const bool latestPair = m_pairing.EndOfStream(inputIndex);
            DrainReleases(-1);
            if (latestPair)
                DeliverLatestPair(inputIndex);
            KeepAsCopy(inputIndex); // its upstream gets every buffer back
            m_frameWake.WakeAll();
        }
        ReleaseRetired(inputIndex); // the output buffer of the latest pair: no ReceiveDone follows
    }
    return VideoMixingBase::EndOfStream(inputIndex);
}

HRESULT Duoscope::BeginFlush(int inputIndex)
{
    // Downstream first: a thread of ours blocked there returns, so the receive lock can be had.
    const HRESULT hr = VideoMixingBase::BeginFlush(inputIndex);
    if (inputIndex == 0 || inputIndex == 1) {
        CAutoLock lock(&m_csReceive);
        ++m_flushes[inputIndex];
        m_pairing.BeginFlush(inputIndex);
        DrainReleases(-1);
        SyncHeld();
        m_frameWake.WakeAll();
    }
    return hr;
}

HRESULT Duoscope::EndFlush(int inputIndex)
{
    if (inputIndex == 0 || inputIndex == 1) {
        // Downstream is still flushing, so no thread of ours waits there for the lock, and an
        // output started before the flush is dropped, not delivered after it.
        CAutoLock lock(&m_csReceive);
        DrainOutputs();
        m_pairing.EndFlush(inputIndex);
        DrainReleases(-1);
    }
    return VideoMixingBase::EndFlush(inputIndex);
}

HRESULT Duoscope::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate, int inputIndex)
{
    if (inputIndex == 0 || inputIndex == 1)
        m_deliveringThread[inputIndex] = GetCurrentThreadId();
    return VideoMixingBase::NewSegment(start, stop, rate, inputIndex);
}

void Duoscope::GetUpstreamPins(int /*outputIndex*/, std::vector<IPin*>* pins)
{
    const int lead = Synchronisation() == 1 ? 1 : 0;
    for (int i : {lead, 1 - lead}) {
        IPin* upstream = nullptr;
        if (GetInputPin(i) && SUCCEEDED(GetInputPin(i)->ConnectedTo(&upstream)) && upstream)
            pins->push_back(upstream);
    }
}

HRESULT Duoscope::ReceiveFirstInput(IMediaSample* sample) { return ReceiveInput(0, sample); }

HRESULT Duoscope::ReceiveSecondInput(IMediaSample* sample) { return ReceiveInput(1, sample); }

HRESULT Duoscope::ReceiveInput(int index, IMediaSample* sample)
{
    m_deliveringThread[index] = GetCurrentThreadId();
    if (!OutputConnected())
        return S_FALSE;
    if (!InputConnected(1 - index))
        return PassThrough(index, sample);
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr))
        return hr;
    if (!data || !m_frameBuffer[index] || !m_pCompare)
        return E_POINTER;
    const long length = UsableLength(sample);
    for (;;) {
        const int sync = ApplyMode();
        const int leader = FramePairing::LeaderOf(sync);
        if (leader < 0)
            return Mix(index, sync, sample, length);
        if (leader != index)
            return Follow(index, sample, length);
        bool redispatch = false;
        hr = Lead(index, sync, sample, data, length, &redispatch);
        if (!redispatch)
            return hr;
    }
}

// The delivering threads as recorded now (NewSegment records them without the receive lock).
void Duoscope::LearnThreads()
{
    m_pairing.Delivering(0, m_deliveringThread[0]);
    m_pairing.Delivering(1, m_deliveringThread[1]);
}

// Whether a frame may go on waiting for the other input (the pairing unit says whether it needs
// to).
bool Duoscope::MayWait(int leader, LONG generation, LONG flushes) const
{
    return m_wakeGeneration == generation && m_State != State_Stopped && m_flushes[leader] == flushes &&
           !GetInputPin(leader)->IsFlushing();
}

// Under the receive lock, held once: waits with the lock left until ready() (asked under it after
// each wake), the bound, or something that ends the wait.
template <class Ready> Duoscope::WaitEnd Duoscope::WaitForOther(int index, int sync, REFERENCE_TIME bound, Ready ready)
{
    const LONG generation = m_wakeGeneration;
    const LONG run = m_streamRun;
    const LONG flushes = m_flushes[index];
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(bound / 10000);
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline || !MayWait(index, generation, flushes))
            return WaitEnd::Bound;
        // The input pin holds the receive lock exactly once around Receive; the other input, a
        // flush and Stop all need it. Who changes what the frame waits for under the lock wakes it
        // at once; Stop and a new mode (without it) within a slice.
        ++m_waiting;
        m_frameWake.Wait(&m_csReceive, DWORD(std::min<ULONGLONG>(deadline - now, kWaitSliceMs)));
        --m_waiting;
        if (m_State == State_Stopped || m_streamRun != run)
            return WaitEnd::Stopped;
        if (m_flushes[index] != flushes || GetInputPin(index)->IsFlushing())
            return WaitEnd::Flushed;
        if (Synchronisation() != sync || m_pairing.Mode() != sync)
            return WaitEnd::ModeChanged;
        LearnThreads();
        if (ready())
            return WaitEnd::Ready;
    }
}

HRESULT Duoscope::Lead(int index, int sync, IMediaSample* sample, const BYTE* data, long length, bool* redispatch)
{
    const int other = 1 - index;
    LearnThreads();
    if (!m_pairing.Lead(index, StampOf(sample), std::uint32_t(length) >= m_pictureBytes))
        return S_OK; // shorter than a picture: dropped
    FramePairing::LeadAnswer answer = m_pairing.Pair();
    const auto take = [&] {
        if (answer.taken)
            TakeHeld(other, static_cast<IMediaSample*>(answer.taken), true, index);
        DrainReleases(index);
    };
    take();
    if (!answer.ready) {
        switch (WaitForOther(index, sync, answer.waitFor, [&] {
            answer = m_pairing.Pair();
            take();
            return answer.ready;
        })) {
        case WaitEnd::Stopped:
            return VFW_E_WRONG_STATE;
        case WaitEnd::Flushed:
            return S_FALSE; // from before the leader's flush: dropped
        case WaitEnd::ModeChanged:
            *redispatch = true;
            return S_OK;
        case WaitEnd::Bound:
            m_pairing.GiveUp();
            DrainReleases(index);
            break;
        case WaitEnd::Ready:
            break;
        }
    }
    // The held frame, or the zero picture while there is none; a held sample is compared outside
    // the receive lock, so the follower can queue its next frame meanwhile.
    if (IMediaSample* held = static_cast<IMediaSample*>(m_pairing.HeldOf(other).handle)) {
        IMediaSample* const frames[2] = {index == 0 ? sample : held, index == 0 ? held : sample};
        return index == 0 ? DeliverComparedUnlocked(sample, 0, frames, data, m_heldData[1])
                          : DeliverComparedUnlocked(sample, 1, frames, m_heldData[0], data);
    }
    return index == 0 ? DeliverCompared(sample, 0, data, m_heldData[1])
                      : DeliverCompared(sample, 1, m_heldData[0], data);
}

HRESULT Duoscope::Follow(int index, IMediaSample* sample, long length)
{
    if (m_pairing.Follow(index, sample, StampOf(sample), std::uint32_t(length) >= m_pictureBytes)) {
        sample->AddRef();
        if (m_waiting)
            m_frameWake.WakeAll();
    }
    return S_OK;
}

HRESULT Duoscope::Mix(int index, int sync, IMediaSample* sample, long length)
{
    const FramePairing::Stamp stamp = StampOf(sample);
    const bool clockAllows = stamp.timed || !RateLimited();
    LearnThreads();
    const FramePairing::MixAnswer answer =
        m_pairing.Mix(index, sample, stamp, std::uint32_t(length) >= m_pictureBytes, clockAllows);
    if (answer.held)
        TakeHeld(index, sample, false, index);
    DrainReleases(index);
    if (m_waiting && answer.held)
        m_frameWake.WakeAll(); // a frame of the other input may wait for this one
    if (!answer.output) {
        if (answer.held)
            m_unshownProps = *GetInputPin(index)->SampleProps();
        if (!answer.waitFor)
            return S_OK;
        // The other input's first frame makes the output; meanwhile this upstream waits.
        switch (WaitForOther(index, sync, answer.waitFor, [&] { return !m_pairing.MixWaits(index); })) {
        case WaitEnd::Stopped:
            return VFW_E_WRONG_STATE;
        case WaitEnd::Flushed:
            return S_FALSE;
        case WaitEnd::Bound:
            m_pairing.GiveUpMix();
            break;
        default:
            break;
        }
        return S_OK;
    }
    if (answer.byClock)
        m_nextDeliveryTime += m_frameDuration;
    IMediaSample* const frames[2] = {static_cast<IMediaSample*>(m_pairing.HeldOf(0).handle),
                                     static_cast<IMediaSample*>(m_pairing.HeldOf(1).handle)};
    if (frames[0] && frames[1])
        return DeliverComparedUnlocked(sample, index, frames, m_heldData[0], m_heldData[1]);
    return DeliverCompared(sample, index, m_heldData[0], m_heldData[1]);
}

HRESULT Duoscope::Deliver(IMediaSample* sample)
{
    IMemInputPin* downstream = Downstream();
    return downstream ? downstream->Receive(sample) : S_FALSE;
}

// Only one input connected: its samples go downstream unchanged, or copied with the rows flipped
// when the output's rows run the other way.
HRESULT Duoscope::PassThrough(int index, IMediaSample* sample)
{
    const AM_SAMPLE2_PROPERTIES* props = GetInputPin(index)->SampleProps();
    if (!m_flip || !m_pCompare || props->dwStreamId != AM_STREAM_MEDIA)
        return Deliver(sample);
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr))
        return hr;
    if (!data)
        return E_POINTER;
    if (std::uint32_t(UsableLength(sample)) < m_pictureBytes)
        return S_OK;
    IMediaSample* out = nullptr;
    BYTE* dst = nullptr;
    hr = GetOutputBuffer(*props, sample, index, &out, &dst);
    if (FAILED(hr))
        return hr;
    m_pCompare->Copy(data, dst, m_flip);
    return DeliverOutput(out, index);
}

std::uint32_t Duoscope::OutputBytes() const
{
    if (m_pCompare && m_pCompare->outStride > 0)
        return std::uint32_t(m_pCompare->outStride) * std::uint32_t(m_pCompare->height);
    return std::uint32_t(m_outputImageSize);
}

// A type that downstream attached to an output buffer (a renderer changing stride or row order)
// is checked and then set on the output pin, so it holds for this frame and the following ones.
HRESULT Duoscope::TakeOutputType(const AM_MEDIA_TYPE& mt)
{
    CMediaType type;
    if (FAILED(type.Set(mt)))
        return E_OUTOFMEMORY;
    if (CheckOutputTypeAt(&type, true) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return GetOutputPin(0)->SetMediaType(&type);
}

// An output buffer stamped from an input sample's properties (times, flags, stream) and the
// sample's media times (none without one), with any type downstream attached to it taken over,
// large enough for one output picture. *out is null on failure.
HRESULT Duoscope::GetOutputBuffer(const AM_SAMPLE2_PROPERTIES& props, IMediaSample* trigger, int triggerIndex,
                                  IMediaSample** out, BYTE** data)
{
    // An output buffer still waiting for ReceiveDone goes back first: the allocator may have no
    // other.
    Retire(&m_retired[triggerIndex].output, nullptr);
    HRESULT hr = InitializeOutputSampleFrom(props, trigger, out, 0);
    if (SUCCEEDED(hr)) {
        AM_MEDIA_TYPE* type = nullptr;
        if ((*out)->GetMediaType(&type) == S_OK && type) {
            hr = TakeOutputType(*type);
            DeleteMediaType(type);
        }
    }
    if (SUCCEEDED(hr))
        hr = (*out)->GetPointer(data);
    if (SUCCEEDED(hr) && !OutputFits(*out, *data))
        hr = VFW_E_BUFFER_OVERFLOW;
    if (FAILED(hr) && *out) {
        (*out)->Release();
        *out = nullptr;
    }
    return hr;
}

// Gives out one output picture's length and the sync-point mark and hands it downstream; our
// reference goes to ReceiveDone of input `receiving`, whose sample it answers.
HRESULT Duoscope::DeliverOutput(IMediaSample* out, int receiving)
{
    out->SetActualDataLength(long(OutputBytes()));
    out->SetSyncPoint(TRUE);
    const HRESULT hr = Deliver(out);
    Retire(&m_retired[receiving].output, out);
    return hr;
}

namespace {
struct BandJob {
    const PicCompareBase* kernel;
    const BYTE* first;
    const BYTE* second;
    BYTE* out;
    bool flip;
};

void CompareBand(void* context, int band, int bands)
{
    const BandJob& job = *static_cast<const BandJob*>(context);
    const BandRange range = SplitBand(job.kernel->Units(), band, bands);
    job.kernel->CompareUnits(job.first, job.second, job.out, job.flip, range.first, range.first + range.count);
}
} // namespace

// One output picture, in bands over the workers for a big one (they compare one picture at a
// time), else on this thread.
void Duoscope::ComparePicture(const BYTE* first, const BYTE* second, BYTE* out)
{
    if (m_bands > 1) {
        CAutoLock lock(&m_csBands);
        BandJob job{m_pCompare, first, second, out, m_flip};
        m_bandWorkers.Run(&CompareBand, &job, m_bands);
        return;
    }
    m_pCompare->Compare(first, second, out, m_flip);
}

// Whether the wall-clock limit of untimed mixed-mode outputs holds one back.
bool Duoscope::RateLimited() const
{
    if (m_pairing.Mode() < 2 || m_frameDuration == 0)
        return false;
    // Modulo 2^32 us: a due time less than 0x08000000 us (about 134 s) ahead has not come yet.
    const std::uint32_t now = static_cast<std::uint32_t>(nz::GetMicrosecondClock());
    return std::uint32_t(m_nextDeliveryTime + m_frameDuration - now) < 0x08000000u;
}

// Whether an output buffer holds one output picture (and the kernel's reads of the inputs' size).
bool Duoscope::OutputFits(IMediaSample* out, const BYTE* data) const
{
    const std::uint32_t size = std::uint32_t(out->GetSize());
    return data && size >= OutputBytes() && size >= m_pictureBytes;
}

// Under the receive lock, held once (or while nothing can be in flight): waits until every
// output started outside it has been delivered or dropped. Those threads need only this lock,
// which the wait leaves.
void Duoscope::DrainOutputs()
{
    while (m_outputsDelivered != m_outputsStarted)
        m_outputProgress.Wait(&m_csReceive, INFINITE);
}

HRESULT Duoscope::DeliverCompared(IMediaSample* trigger, int triggerIndex, const BYTE* first, const BYTE* second)
{
    DrainOutputs();
    const AM_SAMPLE2_PROPERTIES* props = GetInputPin(triggerIndex)->SampleProps();
    if (props->dwStreamId != AM_STREAM_MEDIA)
        return Deliver(trigger);
    if (OutputFlushing())
        return S_OK; // one input flushes: what the other makes meanwhile is dropped
    IMediaSample* out = nullptr;
    BYTE* dst = nullptr;
    HRESULT hr = GetOutputBuffer(*props, trigger, triggerIndex, &out, &dst);
    if (FAILED(hr))
        return hr;
    ComparePicture(first, second, dst);
    return DeliverOutput(out, triggerIndex);
}

// Under the receive lock, at the end of stream of the last input in mixed mode: the latest pair,
// stamped as the frame that made it.
HRESULT Duoscope::DeliverLatestPair(int receiving)
{
    DrainOutputs();
    if (OutputFlushing() || m_unshownProps.dwStreamId != AM_STREAM_MEDIA)
        return S_OK;
    IMediaSample* out = nullptr;
    BYTE* dst = nullptr;
    HRESULT hr = GetOutputBuffer(m_unshownProps, nullptr, receiving, &out, &dst);
    if (FAILED(hr))
        return hr;
    ComparePicture(m_heldData[0], m_heldData[1], dst);
    return DeliverOutput(out, receiving);
}

// The pictures of two samples (input 0's first), compared outside the receive lock: see Parallel
// outputs. Entered and left with the receive lock held once (by the input pin).
HRESULT Duoscope::DeliverComparedUnlocked(IMediaSample* trigger, int triggerIndex, IMediaSample* const frames[2],
                                          const BYTE* first, const BYTE* second)
{
    const AM_SAMPLE2_PROPERTIES props = *GetInputPin(triggerIndex)->SampleProps();
    if (props.dwStreamId != AM_STREAM_MEDIA)
        return DeliverCompared(trigger, triggerIndex, nullptr, nullptr);
    if (OutputFlushing())
        return S_OK;
    frames[0]->AddRef();
    frames[1]->AddRef();
    const std::uint64_t number = m_outputsStarted++;
    const LONG run = m_streamRun;
    const LONG flushes = m_flushes[triggerIndex];

    while (m_outputsWithBuffer != number)
        m_outputProgress.Wait(&m_csReceive, INFINITE);
    m_csReceive.Unlock();
    IMediaSample* out = nullptr;
    BYTE* dst = nullptr;
    AM_MEDIA_TYPE* attached = nullptr;
    HRESULT hr = InitializeOutputSampleFrom(props, trigger, &out, 0);
    if (SUCCEEDED(hr))
        hr = out->GetPointer(&dst);
    if (SUCCEEDED(hr) && out->GetMediaType(&attached) != S_OK)
        attached = nullptr;
    m_csReceive.Lock();
    ++m_outputsWithBuffer;
    m_outputProgress.WakeAll();

    bool compared = false;
    const std::uint64_t typeChanges = m_outputTypeChanges;
    if (SUCCEEDED(hr) && !attached && !m_outputTypeChanging && OutputFits(out, dst)) {
        ++m_comparing;
        m_csReceive.Unlock();
        ComparePicture(first, second, dst);
        m_csReceive.Lock();
        --m_comparing;
        m_outputProgress.WakeAll();
        compared = true;
    }
    while (m_outputsDelivered != number)
        m_outputProgress.Wait(&m_csReceive, INFINITE);
    if (attached) {
        // The kernel's stride and row order change: no output may be compared meanwhile.
        m_outputTypeChanging = true;
        while (m_comparing > 0)
            m_outputProgress.Wait(&m_csReceive, INFINITE);
        hr = TakeOutputType(*attached);
        ++m_outputTypeChanges;
        m_outputTypeChanging = false;
        DeleteMediaType(attached);
    }
    if (SUCCEEDED(hr) && (!compared || typeChanges != m_outputTypeChanges)) {
        if (OutputFits(out, dst))
            ComparePicture(first, second, dst);
        else
            hr = VFW_E_BUFFER_OVERFLOW;
    }
    const bool current = !OutputFlushing() && m_State != State_Stopped && m_streamRun == run &&
                         m_flushes[triggerIndex] == flushes && !GetInputPin(triggerIndex)->IsFlushing();
    if (SUCCEEDED(hr) && current)
        hr = DeliverOutput(out, triggerIndex);
    else if (out)
        Retire(&m_retired[triggerIndex].output, out);
    ++m_outputsDelivered;
    m_outputProgress.WakeAll();
    GiveBack(triggerIndex, frames[0]);
    GiveBack(triggerIndex, frames[1]);
    return hr;
}
