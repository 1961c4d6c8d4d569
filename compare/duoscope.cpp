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
// "synchronisation" 0: input 0 leads. Every input-0 frame produces one output frame, stamped with
// that frame's times and flags; input-1 frames are only queued (by reference) and never produce
// output by themselves. The filter holds one input-1 frame with its times (see Held frames). Frames
// are half-open, [start, stop): the held frame covers t while t < its stop. A leading frame
// starting at s that the held frame does not cover takes TakeSampleAt(s) from input 1's queue (the
// oldest frame not wholly before s; when all are older, the newest). When no queued frame covers or
// passes s, the leading frame waits for one, with the receive lock left, until input 1 queues a
// frame that does, input 1 ends, either input flushes, the filter stops, the mode changes, or two
// frame durations of the leading frame have passed (at least kMinPairingWaitMs): a stalled input 1
// delays the output, never stops it. It never waits when both inputs are delivered by the same
// thread, when it is untimed, or while an untimed input-1 frame is queued. Right after the start of
// streaming the held frame is the zero picture with times [0, 0).
// "synchronisation" 1: the mirror image, input 1 leads and input 0 is queued. The output still
// shows input 0 minus input 1.
// Any other value: mixed. Each frame of either input empties both queues, replaces its input's held
// frame and produces an output frame from the two held frames, stamped with its own times; for
// values >= 2 at most one per frame duration of input 0 in wall-clock time (the first no earlier
// than one duration after Run, or after Pause while paused).
//
// Mode changes take effect with the next sample (or at once from SetParameter while no sample is
// being handled): both queues are released, and the held frames of the former and the new leading
// input are marked empty; an empty held frame is not compared in mixed mode, and a leading frame
// waits for its pair as above. So no output shows a frame its input never sent.
// End of stream: at the end of either input the other input's queue is released; once the leading
// input has ended, the following input's later samples are released at once instead of queued, so
// its upstream never waits for a buffer we hold and both inputs reach end of stream whatever their
// lengths. Flushes: a flushing input's queue is released and its held frame marked empty, so the
// first frames after a seek take fresh frames.
//
// Untimed samples: a time read that fails leaves the stored times unchanged, and a queued sample
// without times counts as [0, 0). So with an untimed following input a leading frame at 0 takes the
// oldest queued frame and every later one the newest, and the held frame's times stay as they were
// (so every leading frame searches the queue again). An untimed leading input keeps its last start
// (0 after the start of streaming): it takes the first queued frame once, then compares every frame
// with that held frame while the following input's queue grows (holding its upstream's buffers)
// until the leading input ends. Every search ends: each step removes a queued entry.
//
// Held frames: a held frame is a reference to its sample, compared in place, so no frame is copied
// on its way; it goes back to its allocator when replaced, at a flush, a mode change, end of stream
// and Stop (a mode change and end of stream keep a copy of it). Where the upstream has a single
// buffer, holding it would stop the upstream from delivering the next frame, so its frames are
// copied into the filter's frame buffer instead. The zero picture is the frame buffer zeroed.
// Releases: returning a sample to its allocator costs a call into the system under Wine (about
// 30 us), so no streaming thread does it under the receive lock. A held frame replaced while a
// sample is handled (in modes 0 and 1 the following input's, on the leading input's thread, which
// the output waits for) and the frames an output was compared from go to a thread of the filter's
// own, which returns them while streaming runs (waking it costs a few microseconds); it has room
// for kReleaseSlots, and beyond that, or while it does not run, they go back from the thread
// handling the sample once that has left the receive lock (ReceiveDone), as does the output
// buffer delivered for it (a thread may wait for an output buffer under the receive lock, which
// the releasing thread needs). StopStreaming gives back what is left and ends the thread; Stop
// waits for it.
//
// Parallel outputs: in mixed mode each input's thread makes the outputs its frames trigger. While
// both held frames are samples held by reference, a thread takes references to the two frames and
// the next output number under the receive lock and then, without the lock, gets its output buffer
// (in number order: an earlier output may hold the buffer the allocator waits for) and compares,
// so the two inputs' threads compare at the same time; it delivers under the lock once every
// earlier output has been delivered. Outputs therefore go downstream one at a time, in the order
// their frames took the lock. One that finds a flush, Stop or a new run when its turn comes is
// dropped. Frames in the frame buffer (copies, the zero picture) are compared under the lock, as
// in modes 0 and 1. Whatever else delivers, changes an input's type, ends a flush or stops first
// waits until every output started has been delivered (DrainOutputs). A type that downstream
// attached to such an output's buffer is taken over in its turn, once no output is being compared;
// the outputs compared before it with the former stride or row order are compared again.
//
// Short samples: only min(actual length, buffer size) bytes of a sample count. A leading sample
// shorter than one picture is dropped (its times still count); a following one is not taken over
// (the held frame stays). Neither is ever read past its end.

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

// The bytes of a sample that can be read: its actual length, but never past its buffer.
long UsableLength(IMediaSample* sample)
{
    const long length = std::min(sample->GetActualDataLength(), sample->GetSize());
    return length > 0 ? length : 0;
}

int LeaderOf(int sync) { return sync == 0 || sync == 1 ? sync : -1; }

} // namespace

// ---- construction --------------------------------------------------------------------------

Duoscope::Duoscope()
    : VideoMixingBase(CLSID_Duoscope),
      m_constructResult(S_OK),
      m_frameBuffer{nullptr, nullptr},
      m_frameBufferSize{0, 0},
      m_leadStart{0, 0},
      m_synchronisation(0),
      m_activeSync(0),
      m_pCompare(nullptr),
      m_bitsPerPixel(0),
      m_flip(false),
      m_pictureBytes(0),
      m_inputEnded{false, false},
      m_deliveringThread{0, 0},
      m_wakeGeneration(0),
      m_streamRun(0),
      m_hWake(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_leaderWaiting(false),
      m_byReference{false, false},
      m_outputsStarted(0),
      m_outputsWithBuffer(0),
      m_outputsDelivered(0),
      m_outputTypeChanges(0),
      m_comparing(0),
      m_outputTypeChanging(false),
      m_releases{},
      m_releaseCount(0),
      m_releaserRunning(false),
      m_releaser(nullptr)
{
    m_constructResult = m_hWake ? InitializePins() : HRESULT_FROM_WIN32(GetLastError());
    AddParameter("synchronisation", "synchronisation", &m_synchronisation, m_synchronisation);
}

Duoscope::~Duoscope()
{
    JoinReleaser();
    ReleaseSamples();
    delete m_pCompare;
    delete[] m_frameBuffer[0];
    delete[] m_frameBuffer[1];
    if (m_hWake)
        CloseHandle(m_hWake);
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
// one has no type) for the proposed output type and the rate limit.
void Duoscope::UpdateFrameDuration(int sync)
{
    int lead = sync == 1 ? 1 : 0;
    if (m_inputFormat[lead].bmiHeader.biWidth == 0)
        lead = 1 - lead;
    const REFERENCE_TIME avgTimePerFrame = m_inputFormat[lead].AvgTimePerFrame;
    m_frameDuration = avgTimePerFrame > 0 ? std::uint32_t(std::min<REFERENCE_TIME>(avgTimePerFrame / 10, UINT32_MAX)) : 0;
}

HRESULT Duoscope::SetInputType(const CMediaType* mt, int inputIndex)
{
    const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(*mt);
    if (!bih)
        return E_FAIL;
    if (inputIndex < 0 || inputIndex > 1)
        return E_INVALIDARG;
    DrainOutputs(); // a type carried by a sample: no output may still use the kernel
    UpdateFrameDuration(m_activeSync);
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
        ResetHeld(inputIndex, Held::Zero);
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
        m_pictureBytes = PictureBytes(info ? info->family : CompareFamily::Bytes4, w, h, stride, m_pCompare->planes444);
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
    ResetHeld(index, Held::Zero);
    delete[] m_frameBuffer[index];
    m_frameBuffer[index] = nullptr;
    m_frameBufferSize[index] = 0;
    m_held[index].data = nullptr;
    UpdateFrameDuration(m_activeSync);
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

// Under the receive lock: takes over a changed mode (see the pairing rules).
int Duoscope::ApplyMode()
{
    const int sync = Synchronisation();
    if (sync == m_activeSync)
        return sync;
    const int before = LeaderOf(m_activeSync), after = LeaderOf(sync);
    if (before != after) {
        if (before >= 0)
            ResetHeld(before, Held::Empty);
        if (after >= 0)
            ResetHeld(after, Held::Empty);
        m_sampleQueue[0].Clear();
        m_sampleQueue[1].Clear();
        // What the new mode holds must not keep a buffer the old one could.
        KeepAsCopy(0);
        KeepAsCopy(1);
    }
    m_activeSync = sync;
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

void Duoscope::Wake()
{
    ++m_wakeGeneration;
    SetEvent(m_hWake);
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
    const HRESULT hr = VideoMixingBase::Stop();
    JoinReleaser(); // so every sample is back when Stop returns
    return hr;
}

// Every queued and held sample back to its allocator (the held frames become the zero picture).
void Duoscope::ReleaseSamples()
{
    for (int i = 0; i < 2; ++i) {
        m_sampleQueue[i].Clear();
        if (m_held[i].sample)
            ResetHeld(i, Held::Zero);
        ReleaseRetired(i);
    }
}

// Only one sample per slot waits: an earlier one (a second thread delivering on the same input)
// goes back at once.
void Duoscope::Retire(std::atomic<IMediaSample*>* slot, IMediaSample* sample)
{
    if (IMediaSample* earlier = slot->exchange(sample))
        earlier->Release();
}

// Under the receive lock: an input sample's reference goes to the releasing thread, or, while it
// does not run or has no room, to the slot for ReceiveDone. Output buffers never go there: a
// thread may wait for one under the receive lock, which the releasing thread needs.
void Duoscope::GiveBack(std::atomic<IMediaSample*>* slot, IMediaSample* sample)
{
    if (m_releaserRunning && m_releaseCount < kReleaseSlots) {
        m_releases[m_releaseCount++] = sample;
        m_releaseWake.WakeAll();
    } else {
        Retire(slot, sample);
    }
}

// Under the receive lock, when streaming starts.
void Duoscope::StartReleaser()
{
    if (m_releaser)
        return; // still running from a start that failed later
    m_releaserRunning = true;
    m_releaser = CreateThread(nullptr, 0, &Duoscope::ReleaserThread, this, 0, nullptr);
    m_releaserRunning = m_releaser != nullptr;
}

// Under the receive lock: what is left goes back now, and the thread ends.
void Duoscope::StopReleaser()
{
    m_releaserRunning = false;
    for (std::size_t i = 0; i < m_releaseCount; ++i)
        m_releases[i]->Release();
    m_releaseCount = 0;
    m_releaseWake.WakeAll();
}

// Without the receive lock: ends the thread (if StopStreaming did not) and waits until it has given
// back its last samples.
void Duoscope::JoinReleaser()
{
    if (!m_releaser)
        return;
    {
        CAutoLock lock(&m_csReceive);
        StopReleaser();
    }
    WaitForSingleObject(m_releaser, INFINITE);
    CloseHandle(m_releaser);
    m_releaser = nullptr;
}

DWORD WINAPI Duoscope::ReleaserThread(void* param)
{
    Duoscope* self = static_cast<Duoscope*>(param);
    IMediaSample* batch[kReleaseSlots];
    for (;;) {
        std::size_t count = 0;
        {
            CAutoLock lock(&self->m_csReceive);
            while (self->m_releaseCount == 0 && self->m_releaserRunning)
                self->m_releaseWake.Wait(&self->m_csReceive, INFINITE);
            if (self->m_releaseCount == 0)
                return 0;
            count = self->m_releaseCount;
            std::copy(self->m_releases, self->m_releases + count, batch);
            self->m_releaseCount = 0;
        }
        for (std::size_t i = 0; i < count; ++i)
            batch[i]->Release();
    }
}

void Duoscope::ReleaseRetired(int index)
{
    Retire(&m_retired[index].held, nullptr);
    Retire(&m_retired[index].output, nullptr);
    Retire(&m_retired[index].compared[0], nullptr);
    Retire(&m_retired[index].compared[1], nullptr);
}

void Duoscope::ReceiveDone(int inputIndex)
{
    if (inputIndex == 0 || inputIndex == 1)
        ReleaseRetired(inputIndex);
}

HRESULT Duoscope::StartStreaming()
{
    for (int i = 0; i < 2; ++i) {
        ResetHeld(i, Held::Zero);
        m_sampleQueue[i].Clear();
        m_leadStart[i] = 0;
        m_inputEnded[i] = false;
        m_deliveringThread[i] = 0;
        ALLOCATOR_PROPERTIES props = {};
        IMemAllocator* allocator = GetInputPin(i) ? GetInputPin(i)->PeekAllocator() : nullptr;
        m_byReference[i] = allocator && SUCCEEDED(allocator->GetProperties(&props)) && props.cBuffers >= 2;
        // Room for every buffer of the upstream, so queueing never allocates.
        m_sampleQueue[i].Reserve(size_t(std::max(props.cBuffers, kInputBuffers)));
    }
    m_activeSync = Synchronisation();
    UpdateFrameDuration(m_activeSync);
    m_leaderWaiting = false;
    ++m_streamRun;
    StartReleaser();
    return VideoMixingBase::StartStreaming();
}

HRESULT Duoscope::StopStreaming()
{
    DrainOutputs();
    StopReleaser();
    ReleaseSamples();
    return VideoMixingBase::StopStreaming();
}

HRESULT Duoscope::EndOfStream(int inputIndex)
{
    if (inputIndex == 0 || inputIndex == 1) {
        m_deliveringThread[inputIndex] = GetCurrentThreadId();
        // Under the receive lock, so a following sample is either queued before the queue is
        // emptied here or sees the flag and is released at once.
        CAutoLock lock(&m_csReceive);
        m_inputEnded[inputIndex] = true;
        m_sampleQueue[1 - inputIndex].Clear();
        KeepAsCopy(inputIndex); // its upstream gets every buffer back
        SetEvent(m_hWake);
    }
    return VideoMixingBase::EndOfStream(inputIndex);
}

HRESULT Duoscope::BeginFlush(int inputIndex)
{
    // Downstream first: a thread of ours blocked there returns, so the receive lock can be had.
    const HRESULT hr = VideoMixingBase::BeginFlush(inputIndex);
    if (inputIndex == 0 || inputIndex == 1) {
        Wake();
        CAutoLock lock(&m_csReceive);
        m_sampleQueue[inputIndex].Clear();
        ResetHeld(inputIndex, Held::Empty);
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
        m_sampleQueue[inputIndex].Clear();
        m_inputEnded[inputIndex] = false;
        m_deliveringThread[inputIndex] = 0; // a seek may restart the upstream's thread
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
        if (LeaderOf(sync) < 0)
            return Mix(index, sample);
        if (sync != index)
            return Follow(index, sample);
        bool redispatch = false;
        hr = Lead(index, sync, sample, data, length, &redispatch);
        if (!redispatch)
            return hr;
    }
}

// Whether a leading frame may (go on) wait(ing) for a frame of the follower.
bool Duoscope::MayWait(int follower, LONG generation) const
{
    return !m_inputEnded[follower] && m_deliveringThread[follower] != GetCurrentThreadId() &&
           m_wakeGeneration == generation && m_State != State_Stopped && !OutputFlushing() &&
           !GetInputPin(0)->IsFlushing() && !GetInputPin(1)->IsFlushing();
}

ULONGLONG Duoscope::PairingWaitMs(int leader, REFERENCE_TIME start, REFERENCE_TIME stop) const
{
    const REFERENCE_TIME duration = stop > start ? stop - start : m_inputFormat[leader].AvgTimePerFrame;
    const ULONGLONG twice = duration > 0 ? ULONGLONG(duration) / 5000 : 0; // 2 x 100 ns units / 10 000
    return std::max(kMinPairingWaitMs, twice);
}

HRESULT Duoscope::Lead(int index, int sync, IMediaSample* sample, const BYTE* data, long length, bool* redispatch)
{
    const int other = 1 - index;
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    if (timed)
        m_leadStart[index] = start;
    if (std::uint32_t(length) < m_pictureBytes)
        return S_OK; // shorter than a picture: dropped
    const REFERENCE_TIME s = m_leadStart[index];
    if (!TakeFollowing(other, s) && timed) {
        const LONG generation = m_wakeGeneration;
        const LONG run = m_streamRun;
        const ULONGLONG deadline = GetTickCount64() + PairingWaitMs(index, start, stop);
        for (;;) {
            // Reset before the checks: whatever happens after them sets the event again.
            ResetEvent(m_hWake);
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline || !MayWait(other, generation))
                break;
            // The input pin holds the receive lock exactly once around Receive; the follower, a
            // flush and Stop all need it.
            m_leaderWaiting = true;
            m_csReceive.Unlock();
            WaitForSingleObject(m_hWake, DWORD(std::min<ULONGLONG>(deadline - now, INFINITE - 1)));
            m_csReceive.Lock();
            m_leaderWaiting = false;
            if (m_State == State_Stopped || m_streamRun != run)
                return VFW_E_WRONG_STATE;
            if (GetInputPin(index)->IsFlushing())
                return S_FALSE;
            if (Synchronisation() != sync || m_activeSync != sync) {
                *redispatch = true;
                return S_OK;
            }
            if (TakeFollowing(other, s))
                break;
        }
    }
    return index == 0 ? DeliverCompared(sample, 0, data, m_held[1].data)
                      : DeliverCompared(sample, 1, m_held[0].data, data);
}

// Brings the held frame of following input `index` up to time t: true when it covers t, or when
// the frame taken from the queue covers or passes t (or is untimed); false when the leader may
// wait for a better one.
bool Duoscope::TakeFollowing(int index, REFERENCE_TIME t)
{
    if (m_held[index].state == Held::Frame && t < m_held[index].stop)
        return true;
    IMediaSample* next = m_sampleQueue[index].TakeSampleAt(t);
    if (!next)
        return false;
    REFERENCE_TIME start = 0, stop = 0;
    const bool fresh = FAILED(next->GetTime(&start, &stop)) || stop > t || start >= t;
    HoldFrame(index, next, 1 - index);
    next->Release();
    return fresh;
}

HRESULT Duoscope::Follow(int index, IMediaSample* sample)
{
    if (!m_inputEnded[1 - index] && m_sampleQueue[index].Push(sample) && m_leaderWaiting)
        SetEvent(m_hWake);
    return S_OK;
}

HRESULT Duoscope::Mix(int index, IMediaSample* sample)
{
    m_sampleQueue[0].Clear();
    m_sampleQueue[1].Clear();
    if (!HoldFrame(index, sample, index))
        return S_OK; // shorter than a picture: dropped
    if (m_held[1 - index].state == Held::Empty)
        return S_OK; // the other input sent nothing since the mode changed
    if (m_held[0].sample && m_held[1].sample)
        return DeliverComparedUnlocked(sample, index);
    return DeliverCompared(sample, index, m_held[0].data, m_held[1].data);
}

// Takes the sample over as input `index`'s held frame; false (the held frame stays) when it is
// shorter than a picture. The sample held so far is left to ReceiveDone of input `receiving`, the
// one whose sample is being handled.
bool Duoscope::HoldFrame(int index, IMediaSample* sample, int receiving)
{
    BYTE* data = nullptr;
    const long length = UsableLength(sample);
    if (FAILED(sample->GetPointer(&data)) || !data || std::uint32_t(length) < m_pictureBytes)
        return false;
    HeldFrame& held = m_held[index];
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) {
        held.start = start;
        held.stop = stop;
    }
    if (held.sample)
        GiveBack(&m_retired[receiving].held, held.sample);
    held.sample = nullptr;
    if (m_byReference[index]) {
        sample->AddRef();
        held.sample = sample;
        held.data = data;
    } else {
        std::memcpy(m_frameBuffer[index], data, std::min(std::uint32_t(length), m_frameBufferSize[index]));
        held.data = m_frameBuffer[index];
    }
    held.length = length;
    held.state = Held::Frame;
    return true;
}

// A held sample's bytes into the frame buffer, and the sample back to its allocator.
void Duoscope::KeepAsCopy(int index)
{
    HeldFrame& held = m_held[index];
    if (!held.sample)
        return;
    std::memcpy(m_frameBuffer[index], held.data, std::min(std::uint32_t(held.length), m_frameBufferSize[index]));
    held.sample->Release();
    held.sample = nullptr;
    held.data = m_frameBuffer[index];
}

void Duoscope::ResetHeld(int index, Held state)
{
    HeldFrame& held = m_held[index];
    if (held.sample)
        held.sample->Release();
    held = HeldFrame{0, 0, state, nullptr, m_frameBuffer[index], 0};
    if (m_frameBuffer[index])
        std::memset(m_frameBuffer[index], 0, m_frameBufferSize[index]);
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
    hr = GetOutputBuffer(sample, index, &out, &dst);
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

// An output buffer stamped from the trigger's pin (times, flags, stream), with any type downstream
// attached to it taken over, large enough for one output picture. *out is null on failure.
HRESULT Duoscope::GetOutputBuffer(IMediaSample* trigger, int triggerIndex, IMediaSample** out, BYTE** data)
{
    // An output buffer still waiting for ReceiveDone goes back first: the allocator may have no
    // other.
    Retire(&m_retired[triggerIndex].output, nullptr);
    HRESULT hr = InitializeOutputSample(trigger, out, triggerIndex, 0);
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

// Under the receive lock, whether mixed mode's rate limit holds the output back.
bool Duoscope::RateLimited() const
{
    if (m_activeSync < 2 || m_frameDuration == 0)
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
    if (RateLimited())
        return S_OK;
    IMediaSample* out = nullptr;
    BYTE* dst = nullptr;
    HRESULT hr = GetOutputBuffer(trigger, triggerIndex, &out, &dst);
    if (FAILED(hr))
        return hr;
    m_pCompare->Compare(first, second, dst, m_flip);
    hr = DeliverOutput(out, triggerIndex);
    m_nextDeliveryTime += m_frameDuration;
    return hr;
}

// Mixed mode with both held frames by reference: see Parallel outputs. Entered and left with the
// receive lock held once (by the input pin).
HRESULT Duoscope::DeliverComparedUnlocked(IMediaSample* trigger, int triggerIndex)
{
    const AM_SAMPLE2_PROPERTIES props = *GetInputPin(triggerIndex)->SampleProps();
    if (props.dwStreamId != AM_STREAM_MEDIA)
        return DeliverCompared(trigger, triggerIndex, nullptr, nullptr);
    if (OutputFlushing() || RateLimited())
        return S_OK;
    IMediaSample* const frames[2] = {m_held[0].sample, m_held[1].sample};
    const BYTE* const first = m_held[0].data;
    const BYTE* const second = m_held[1].data;
    frames[0]->AddRef();
    frames[1]->AddRef();
    const std::uint64_t number = m_outputsStarted++;
    const LONG run = m_streamRun;
    m_nextDeliveryTime += m_frameDuration;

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
        m_pCompare->Compare(first, second, dst, m_flip);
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
            m_pCompare->Compare(first, second, dst, m_flip);
        else
            hr = VFW_E_BUFFER_OVERFLOW;
    }
    const bool current = !OutputFlushing() && m_State != State_Stopped && m_streamRun == run &&
                         !GetInputPin(triggerIndex)->IsFlushing();
    if (SUCCEEDED(hr) && current)
        hr = DeliverOutput(out, triggerIndex);
    else if (out)
        Retire(&m_retired[triggerIndex].output, out);
    ++m_outputsDelivered;
    m_outputProgress.WakeAll();
    GiveBack(&m_retired[triggerIndex].compared[0], frames[0]);
    GiveBack(&m_retired[triggerIndex].compared[1], frames[1]);
    return hr;
}
