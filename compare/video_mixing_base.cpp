#include "compare/video_mixing_base.h"

#include "compare/microsecond_clock.h"
#include "framework/media_types.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The first 48 bytes (rectangles, bit rates, frame duration) are laid out alike in
// VIDEOINFOHEADER and VIDEOINFOHEADER2.
VIDEOINFOHEADER* VideoInfoPrefix(CMediaType* mt) { return reinterpret_cast<VIDEOINFOHEADER*>(mt->Format()); }

} // namespace

VideoMixingBase::VideoMixingBase(REFCLSID clsid)
    : CMultiIOBaseFilter(clsid),
      m_outputWidth(0),
      m_outputHeight(0),
      m_outputImageSize(0),
      m_endOfStreamCount(0),
      m_beginFlushCount(0),
      m_endFlushCount(0),
      m_nextDeliveryTime(0),
      m_frameDuration(0),
      m_atEndOfStream{false, false},
      m_flushing{false, false},
      m_outputFlushing(false),
      m_endOfStreamSent(false),
      m_pDownstream(nullptr)
{
    // GetMediaType hands both headers to GetOutputFormat whether or not their inputs are
    // connected, so an unconnected input has to read as all zeros.
    std::memset(m_inputFormat, 0, sizeof(m_inputFormat));
    m_inputSubtype[0] = m_inputSubtype[1] = GUID_NULL;
}

VideoMixingBase::~VideoMixingBase()
{
    if (m_pDownstream)
        m_pDownstream->Release();
}

bool VideoMixingBase::GetConnectionType(CBasePin* pin, CMediaType* mt)
{
    if (!pin || !pin->IsConnected())
        return false;
    // Fetched into a local first, so the caller's *mt stays untouched when the pin cannot supply
    // its type.
    CMediaType copy;
    if (FAILED(pin->ConnectionMediaType(&copy)))
        return false;
    *mt = copy;
    return true;
}

bool VideoMixingBase::InputConnected(int index) const
{
    CMultiIOInputPin* pin = GetInputPin(index);
    return pin && pin->IsConnected();
}

bool VideoMixingBase::OutputConnected() const
{
    CMultiIOOutputPin* pin = GetOutputPin(0);
    return pin && pin->IsConnected();
}

// ---- state changes -------------------------------------------------------------------------

STDMETHODIMP VideoMixingBase::Stop()
{
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped)
        return S_OK;
    // Inputs first and outside the receive lock: decommitting their allocators lets an upstream
    // thread that waits for a buffer or sits in Receive leave.
    for (int i = 0; i < GetInputPinCount(); ++i) {
        if (InputConnected(i))
            GetInputPin(i)->Inactive();
    }
    CAutoLock receive(&m_csReceive);
    if (OutputConnected())
        GetOutputPin(0)->Inactive();
    // StopStreaming runs with both locks held and after the pins are inactive, so an override may
    // tear down what the streaming code uses under the receive lock.
    if (SUCCEEDED(StopStreaming()))
        m_State = State_Stopped;
    m_endOfStreamSent = false;
    return S_OK;
}

STDMETHODIMP VideoMixingBase::Pause()
{
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Paused)
        return S_OK;
    CMultiIOOutputPin* out = GetOutputPin(0);
    if (!InputConnected(0) && !InputConnected(1)) {
        if (out)
            out->DeliverEndOfStream();
        // Set by hand because CBaseFilter::Pause, which would activate the pins and change the
        // state, is skipped without inputs.
        m_State = State_Paused;
        return S_OK;
    }
    if (!out)
        return E_FAIL;
    // Only when leaving the stopped state: a pause while running must keep the stream events
    // counted so far, which StartStreaming clears. It precedes CBaseFilter::Pause, which activates
    // the pins, so the first sample finds the state already reset.
    if (m_State == State_Stopped) {
        CAutoLock receive(&m_csReceive);
        HRESULT hr = StartStreaming();
        if (FAILED(hr))
            return hr;
    }
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr))
        return hr;
    return out->IsConnected() ? S_OK : S_FALSE;
}

STDMETHODIMP VideoMixingBase::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(&m_csFilter);
    // Taken before the filter runs, so the streaming threads start from a fresh time. The low 32
    // bits wrap after 2^32 microseconds, about 71.6 minutes, so two such times can be compared
    // only by their difference.
    m_nextDeliveryTime = static_cast<std::uint32_t>(nz::GetMicrosecondClock());
    const HRESULT hr = CBaseFilter::Run(tStart);
    // No input will ever deliver: the downstream filter hears of it at once (directly, as the
    // output pin has no queue while no input is connected).
    CMultiIOOutputPin* out = GetOutputPin(0);
    if (SUCCEEDED(hr) && !m_endOfStreamSent && out && out->IsConnected() && !InputConnected(0) && !InputConnected(1)) {
        m_endOfStreamSent = true;
        out->CBaseOutputPin::DeliverEndOfStream();
    }
    return hr;
}

HRESULT VideoMixingBase::StartStreaming()
{
    // An override has to call this version too; otherwise flags from the previous run remain, and
    // an input still marked as ended would not be counted again.
    ResetStreamEvents();
    m_nextDeliveryTime = static_cast<std::uint32_t>(nz::GetMicrosecondClock());
    return S_OK;
}

HRESULT VideoMixingBase::StopStreaming() { return S_OK; }

// ---- connections ---------------------------------------------------------------------------

void VideoMixingBase::CompleteConnect(int index, PIN_DIRECTION direction)
{
    CMultiIOBaseFilter::CompleteConnect(index, direction);
    if (direction != PINDIR_OUTPUT || index != 0)
        return;
    // Drops the reference of an earlier connection before the pointer is overwritten.
    if (m_pDownstream) {
        m_pDownstream->Release();
        m_pDownstream = nullptr;
    }
    // QueryInterface adds the reference that BreakConnect or the destructor releases. A peer
    // without IMemInputPin leaves the pointer null.
    if (IPin* peer = GetOutputPin(0)->GetConnected())
        peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pDownstream));
}

void VideoMixingBase::BreakConnect(int index, PIN_DIRECTION direction)
{
    CMultiIOBaseFilter::BreakConnect(index, direction);
    if (direction == PINDIR_INPUT && (index == 0 || index == 1)) {
        std::memset(&m_inputFormat[index], 0, sizeof(m_inputFormat[index]));
        // A null subtype lifts the constraint on the other input, which may then connect with a
        // different subtype.
        m_inputSubtype[index] = GUID_NULL;
    } else if (direction == PINDIR_OUTPUT && index == 0 && m_pDownstream) {
        m_pDownstream->Release();
        m_pDownstream = nullptr;
    }
}

HRESULT VideoMixingBase::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props,
                                          int outputIndex)
{
    if (!allocator || !props)
        return E_POINTER;
    CMediaType mt;
    if (!GetConnectionType(GetOutputPin(outputIndex), &mt))
        return VFW_E_NOT_CONNECTED;
    const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(mt);
    std::uint32_t size = 0;
    if (!bih || !DibImageSize(*bih, &size) || size > LONG_MAX)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The output picture may need more than its DIB size (4:2:0 of odd sizes).
    props->cbBuffer = static_cast<LONG>(std::max<std::uint32_t>(size, std::uint32_t(std::max(m_outputImageSize, 0))));
    if (props->cbAlign == 0)
        props->cbAlign = 1;
    // Two, so that both inputs' threads can fill one each (mixed mode compares outside the
    // receive lock).
    if (props->cBuffers < 2)
        props->cBuffers = 2;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(props, &actual);
    if (FAILED(hr))
        return hr;
    return props->cbBuffer > actual.cbBuffer ? E_FAIL : S_OK;
}

HRESULT VideoMixingBase::GetMediaType(int position, CMediaType* mt, int outputIndex)
{
    if (position < 0 || outputIndex != 0)
        return E_INVALIDARG;
    if (position > 1)
        return VFW_S_NO_MORE_ITEMS;
    if (!mt)
        return E_POINTER;
    CBasePin* source = InputConnected(0) ? GetInputPin(0) : InputConnected(1) ? GetInputPin(1) : nullptr;
    if (!source)
        return E_FAIL;
    CMediaType type;
    HRESULT hr = source->ConnectionMediaType(&type);
    if (FAILED(hr))
        return hr;
    // A VIDEOINFOHEADER2 source is proposed as it is (its aspect ratio, interlace and control
    // flags), then as a VIDEOINFOHEADER; a VIDEOINFOHEADER source only as that.
    if (position == 1) {
        if (!nz::SameGuid(type.formattype, FORMAT_VideoInfo2) || !GetBitmapInfoHeader(type))
            return VFW_S_NO_MORE_ITEMS;
        if (!SetVideoFormat(&type, FORMAT_VideoInfo, VideoInfo2Fields{}, true))
            return E_OUTOFMEMORY;
    }
    int w = m_outputWidth, h = m_outputHeight, size = m_outputImageSize;
    hr = GetOutputFormat(&m_inputFormat[0].bmiHeader, &m_inputFormat[1].bmiHeader, &w, &h, &size);
    if (FAILED(hr))
        return hr;
    // GetBitmapInfoHeader points into type's own format block, which is ours to change. The
    // input's biCompression (its FourCC) stays, so a file writer labels the output as the input.
    BITMAPINFOHEADER* bih = const_cast<BITMAPINFOHEADER*>(GetBitmapInfoHeader(type));
    if (!bih)
        return VFW_S_NO_MORE_ITEMS;
    VIDEOINFOHEADER* vih = VideoInfoPrefix(&type);
    vih->AvgTimePerFrame = REFERENCE_TIME(m_frameDuration) * 10;
    if (m_frameDuration != 0)
        vih->dwBitRate = DWORD(std::uint64_t(std::uint32_t(size)) * 8000000u / m_frameDuration);
    const LONG absW = std::labs(w), absH = std::labs(h);
    bih->biWidth = w;
    bih->biHeight = h;
    bih->biPlanes = 1;
    bih->biSizeImage = DWORD(size);
    // The input's bit count where its DIB layout gives the output size (padded rows make the size
    // more than width x height x bits); else the bits per pixel of the size.
    std::uint32_t inputLayoutSize = 0;
    const std::uint64_t pixels = std::uint64_t(absW) * std::uint64_t(absH);
    if (!DibImageSize(*bih, &inputLayoutSize) || inputLayoutSize != std::uint32_t(size) || size == 0)
        bih->biBitCount = pixels ? WORD(std::uint64_t(std::uint32_t(size)) * 8 / pixels) : 0;
    vih->rcSource = RECT{0, 0, absW, absH};
    vih->rcTarget = vih->rcSource;
    if (size != 0) {
        type.bFixedSizeSamples = TRUE;
        type.lSampleSize = ULONG(size);
    } else {
        type.bFixedSizeSamples = FALSE;
    }
    if (!OutputConnected()) {
        m_outputWidth = w;
        m_outputHeight = h;
        m_outputImageSize = size;
    }
    *mt = type;
    return S_OK;
}

HRESULT VideoMixingBase::SetMediaType(PIN_DIRECTION direction, const CMediaType* mt, int index)
{
    HRESULT hr = CMultiIOBaseFilter::SetMediaType(direction, mt, index);
    if (FAILED(hr))
        return hr;
    if (direction == PINDIR_INPUT && (index == 0 || index == 1)) {
        const BITMAPINFOHEADER* bih = GetBitmapInfoHeader(*mt);
        if (!bih)
            return VFW_E_INVALIDMEDIATYPE;
        VIDEOINFOHEADER format = {};
        // In a VIDEOINFOHEADER2 further fields lie between the common prefix and the bitmap
        // header, so the two parts are copied separately.
        std::memcpy(&format, mt->Format(), offsetof(VIDEOINFOHEADER, bmiHeader));
        format.bmiHeader = *bih;
        const int other = 1 - index;
        // Both inputs must have the same subtype; GUID_NULL means the other one has none yet.
        if (!nz::SameGuid(m_inputSubtype[other], GUID_NULL) && !nz::SameGuid(m_inputSubtype[other], *mt->Subtype()))
            return VFW_E_INVALIDMEDIATYPE;
        // A connected output fixes the picture size. Heights compare by magnitude, so 480 and -480
        // (bottom-up and top-down) agree; a stored 0 means no size is known and matches anything.
        if (OutputConnected() &&
            ((m_outputWidth != 0 && bih->biWidth != m_outputWidth) ||
             (m_outputHeight != 0 && std::labs(bih->biHeight) != std::labs(m_outputHeight))))
            return E_FAIL;
        // Stored before SetInputType, so the derived filter already finds the new format in the
        // members.
        m_inputFormat[index] = format;
        m_inputSubtype[index] = *mt->Subtype();
        hr = SetInputType(mt, index);
        if (FAILED(hr))
            return hr;
    }
    // The output picture follows the connected inputs, input 0 preferred.
    CMediaType types[2];
    // These point into the format blocks owned by types, which therefore has to outlive the
    // GetOutputFormat call.
    const BITMAPINFOHEADER* headers[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        if (GetConnectionType(GetInputPin(i), &types[i]))
            headers[i] = GetBitmapInfoHeader(types[i]);
    }
    // A pin stores its type before it counts as connected: the type being set now stands in.
    if (direction == PINDIR_INPUT && (index == 0 || index == 1) && !headers[index])
        headers[index] = GetBitmapInfoHeader(*mt);
    return GetOutputFormat(headers[0], headers[1], &m_outputWidth, &m_outputHeight, &m_outputImageSize);
}

// ---- samples and stream events -------------------------------------------------------------

HRESULT VideoMixingBase::Receive(IMediaSample* sample, int inputIndex)
{
    if (inputIndex < 0 || inputIndex >= GetInputPinCount())
        return E_INVALIDARG;
    if (!sample || !GetOutputPin(0))
        return E_POINTER;
    // No lock is taken here; the handlers do whatever locking they need.
    switch (inputIndex) {
    case 0:
        return ReceiveFirstInput(sample);
    case 1:
        return ReceiveSecondInput(sample);
    default:
        return E_INVALIDARG;
    }
}

void VideoMixingBase::ResetStreamEvents()
{
    // Flags and counters are cleared under one lock because m_endOfStreamCount must equal the
    // number of set m_atEndOfStream flags.
    CAutoLock lock(&m_csEvents);
    for (int i = 0; i < 2; ++i)
        m_atEndOfStream[i] = m_flushing[i] = false;
    m_outputFlushing = false;
    m_endOfStreamCount = m_beginFlushCount = m_endFlushCount = 0;
}

// End of stream goes downstream once every connected input has signalled it (so with one input
// connected, that input's own end passes straight through). A repeated event from the same input
// is not counted twice.
namespace {
LONG ConnectedInputs(bool first, bool second)
{
    // At least 1, so that an end of stream arriving when neither pin counts as connected is still
    // forwarded.
    const LONG n = LONG(first) + LONG(second);
    return n > 0 ? n : 1;
}
} // namespace

HRESULT VideoMixingBase::EndOfStream(int inputIndex)
{
    if (inputIndex < 0 || inputIndex > 1)
        return S_OK;
    bool forward = false;
    {
        CAutoLock lock(&m_csEvents);
        if (!m_atEndOfStream[inputIndex]) {
            m_atEndOfStream[inputIndex] = true;
            // Equality lets the event through once: with two inputs the first end gives 1, not 2,
            // and the second gives 2.
            forward = ++m_endOfStreamCount == ConnectedInputs(InputConnected(0), InputConnected(1));
        }
    }
    if (forward && GetOutputPin(0))
        GetOutputPin(0)->DeliverEndOfStream();
    return S_OK;
}

HRESULT VideoMixingBase::BeginFlush(int inputIndex)
{
    if (inputIndex < 0 || inputIndex > 1)
        return S_OK;
    bool forward = false;
    {
        CAutoLock lock(&m_csEvents);
        // A flushed input starts its stream again, so its end of stream no longer holds.
        if (m_atEndOfStream[inputIndex]) {
            m_atEndOfStream[inputIndex] = false;
            // With both inputs ended the count is 2; a flush of one takes it to 1, and that
            // input's next end brings it back to 2 and is forwarded again.
            --m_endOfStreamCount;
        }
        if (!m_flushing[inputIndex]) {
            forward = !m_flushing[1 - inputIndex];
            m_flushing[inputIndex] = true;
            ++m_beginFlushCount;
            // Raised before the flush goes downstream, so pictures finished from now on are
            // already dropped.
            if (forward)
                m_outputFlushing = true;
        }
    }
    if (forward && GetOutputPin(0))
        GetOutputPin(0)->DeliverBeginFlush();
    return S_OK;
}

HRESULT VideoMixingBase::EndFlush(int inputIndex)
{
    if (inputIndex < 0 || inputIndex > 1)
        return S_OK;
    bool forward = false;
    {
        CAutoLock lock(&m_csEvents);
        // An end without a matching begin is ignored. If input 0 begins, input 1 begins and input
        // 0 ends, nothing is forwarded, as input 1 still flushes; its own end then goes
        // downstream.
        if (m_flushing[inputIndex]) {
            m_flushing[inputIndex] = false;
            ++m_endFlushCount;
            forward = !m_flushing[1 - inputIndex];
        }
    }
    if (forward) {
        if (GetOutputPin(0))
            GetOutputPin(0)->DeliverEndFlush();
        // Lowered only after downstream has ended its flush, so no picture is sent on while it is
        // still flushing.
        m_outputFlushing = false;
    }
    return S_OK;
}
