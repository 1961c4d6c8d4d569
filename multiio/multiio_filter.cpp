/*
 * Keeps the filter's numbered pins and media type lists, answers pin lookups from them, and turns
 * an input sample's properties into a stamped output buffer. The most-derived constructor calls
 * InitializePins, which creates the first pins through AppendPin and has the derived class fill
 * the type lists. Later, CompleteConnect and BreakConnect grow or shrink the pin lists at their
 * end only, so a pin's index stays equal to its position. Type checks match against the two lists,
 * and InitializeOutputSample passes an input pin's captured properties to
 * InitializeOutputSampleFrom, which fetches the buffer.
 */
#include "multiio/multiio_filter.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/settings_interface.h"
#include "framework/status_interface.h"
#include "multiio/multiio_pins.h"

namespace {

// Reads the decimal pin number of a FindPin name: leading white space skipped, trailing text
// ignored. False when there is no number or it does not fit an int.
bool ParsePinNumber(const char* text, int* number)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The INT_MIN and INT_MAX tests matter where long is wider than int; where both have 32 bits,
    // ERANGE already catches the overflow.
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    *number = static_cast<int>(value);
    return true;
}

} // namespace

// No pins are made here: virtual calls from this constructor would not reach the derived class's
// counts and type lists, so InitializePins does that later.
CMultiIOBaseFilter::CMultiIOBaseFilter(REFCLSID clsid)
    : CBaseFilter(TEXT("CMultiIOBaseFilter"), nullptr, &m_csFilter, clsid),
      m_bPinsInitialized(false)
{
}

CMultiIOBaseFilter::~CMultiIOBaseFilter()
{
    // Gives back the reference AppendPin took for each pin. The vectors hold plain pointers, so
    // clearing them releases nothing by itself.
    for (CMultiIOInputPin* pin : m_inputPins)
        pin->Release();
    m_inputPins.clear();
    for (CMultiIOOutputPin* pin : m_outputPins)
        pin->Release();
    m_outputPins.clear();
    for (MediaTypeEntry* entry : m_inputTypes)
        delete entry;
    m_inputTypes.clear();
    for (MediaTypeEntry* entry : m_outputTypes)
        delete entry;
    m_outputTypes.clear();
}

STDMETHODIMP CMultiIOBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    // The casts pick one base explicitly, because the filter inherits IUnknown along several
    // paths. GetInterface adds the caller's reference. The stream and property bag interfaces are
    // not answered here; such requests go on to CBaseFilter.
    if (riid == IID_ISettingsInterface) {
        if (!ppv)
            return E_POINTER;
        return GetInterface(static_cast<ISettingsInterface*>(this), ppv);
    }
    if (riid == IID_IStatusInterface) {
        if (!ppv)
            return E_POINTER;
        return GetInterface(static_cast<IStatusInterface*>(this), ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMultiIOBaseFilter::GetClassID(CLSID* pClsID)
{
    return CBaseFilter::GetClassID(pClsID);
}

int CMultiIOBaseFilter::GetPinCount()
{
    return GetInputPinCount() + GetOutputPinCount();
}

CBasePin* CMultiIOBaseFilter::GetPin(int n)
{
    const int inputs = GetInputPinCount();
    if (n < 0 || n >= GetPinCount())
        return nullptr;
    // With 2 inputs and 3 outputs, n = 1 is input 1 and n = 3 is output 1 (3 - 2).
    if (n < inputs)
        return m_inputPins[n];
    return m_outputPins[n - inputs];
}

CMultiIOInputPin* CMultiIOBaseFilter::GetInputPin(int index) const
{
    if (index < 0 || index >= GetInputPinCount())
        return nullptr;
    return m_inputPins[index];
}

CMultiIOOutputPin* CMultiIOBaseFilter::GetOutputPin(int index) const
{
    if (index < 0 || index >= GetOutputPinCount())
        return nullptr;
    return m_outputPins[index];
}

STDMETHODIMP CMultiIOBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    if (!ppPin)
        return E_POINTER;
    *ppPin = nullptr;

    // Narrow copy in the current locale; a failed or truncated conversion counts as empty.
    char name[255] = {};
    if (Id) {
        const size_t converted = std::wcstombs(name, Id, sizeof(name));
        // wcstombs writes no terminating NUL when the text fills the buffer, so that case must be
        // dropped before strlen reads the name.
        if (converted == static_cast<size_t>(-1) || converted >= sizeof(name))
            name[0] = '\0';
    }
    const size_t length = std::strlen(name);

    // The character after the prefix ("Input" + 1, "Outpu" + 2) is skipped whatever it is.
    bool input;
    // Offset of the number: "Input 2" is read from offset 6 and "Output 3" from offset 7. Because
    // the character before it is skipped unseen, "Input12" means pin 2. The length test below
    // keeps a bare "Input" (5 characters) from being parsed past its end.
    size_t numberAt;
    if (std::strncmp(name, "Input", 5) == 0) {
        input = true;
        numberAt = 6;
    } else if (std::strncmp(name, "Outpu", 5) == 0) {
        input = false;
        numberAt = 7;
    } else {
        return VFW_E_NOT_FOUND;
    }

    int n = -1;
    if (length < numberAt || !ParsePinNumber(name + numberAt, &n))
        return E_OUTOFMEMORY;
    CBasePin* pin = input ? static_cast<CBasePin*>(GetInputPin(n)) : GetOutputPin(n);
    if (!pin)
        return E_OUTOFMEMORY;
    IPin* result = pin;
    result->AddRef();
    *ppPin = result;
    return S_OK;
}

HRESULT CMultiIOBaseFilter::CheckInputType(const CMediaType* mt)
{
    if (!mt)
        return E_POINTER;
    return MatchMediaTypeList(m_inputTypes, *mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMultiIOBaseFilter::CheckOutputType(const CMediaType* mt)
{
    if (!mt)
        return E_POINTER;
    return MatchMediaTypeList(m_outputTypes, *mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMultiIOBaseFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* mt, int /*index*/)
{
    if (!mt)
        return E_POINTER;
    // Stores nothing: it only repeats the list match for a type the pin already holds. Any
    // direction other than PINDIR_INPUT uses the output list.
    const std::vector<MediaTypeEntry*>& list = direction == PINDIR_INPUT ? m_inputTypes : m_outputTypes;
    return MatchMediaTypeList(list, *mt) ? S_OK : E_FAIL;
}

void CMultiIOBaseFilter::CompleteConnect(int index, PIN_DIRECTION direction)
{
    // With dynamic pins there is always one free pin after the last connected one.
    if (direction == PINDIR_INPUT) {
        // With one input, connecting pin 0 adds pin 1. Connecting pin 0 again while pin 1 exists
        // adds nothing, since 0 is no longer the last index.
        if (AllowDynamicInputPins() && index == GetInputPinCount() - 1)
            AddInputPin();
    } else if (direction == PINDIR_OUTPUT) {
        if (AllowDynamicOutputPins() && index == GetOutputPinCount() - 1)
            AddOutputPin();
    }
}

void CMultiIOBaseFilter::BreakConnect(int index, PIN_DIRECTION direction)
{
    // Only the spare pin right after the disconnecting one is dropped; other gaps stay, pins are
    // never renumbered.
    if (direction == PINDIR_INPUT) {
        const int count = GetInputPinCount();
        // With inputs 0 and 1 connected and 2 spare, disconnecting 1 (3 - 2) drops pin 2 and
        // leaves 1 as the new spare; disconnecting 0 instead drops nothing. The index test comes
        // before back(): for an index of 0 or more it passes only with at least two pins, so the
        // list is not empty there.
        if (!AllowDynamicInputPins() || index != count - 2 || m_inputPins.back()->IsConnected() ||
            count <= GetInitialInputPinCount())
            return;
        CMultiIOInputPin* last = m_inputPins.back();
        // The pin leaves the list before its reference goes, so no lookup can return it after the
        // release.
        m_inputPins.pop_back();
        last->Release();
        IncrementPinVersion();
    } else if (direction == PINDIR_OUTPUT) {
        const int count = GetOutputPinCount();
        if (!AllowDynamicOutputPins() || index != count - 2 || m_outputPins.back()->IsConnected() ||
            count <= GetInitialOutputPinCount())
            return;
        CMultiIOOutputPin* last = m_outputPins.back();
        m_outputPins.pop_back();
        last->Release();
        IncrementPinVersion();
    }
}

HRESULT CMultiIOBaseFilter::InitializeOutputSample(IMediaSample* inSample, IMediaSample** outSample,
                                                   int inputIndex, int outputIndex)
{
    CMultiIOInputPin* input = GetInputPin(inputIndex);
    if (!input) {
        if (!outSample)
            return E_POINTER;
        *outSample = nullptr;
        // A null inSample gives E_POINTER whether or not the index is valid; E_INVALIDARG is left
        // for a bad index alone.
        return inSample ? E_INVALIDARG : E_POINTER;
    }
    if (!inSample) {
        if (outSample)
            *outSample = nullptr;
        return E_POINTER;
    }
    // Uses the properties held by the pin itself, so this belongs on the thread delivering that
    // sample; another thread passes its own copy to InitializeOutputSampleFrom.
    return InitializeOutputSampleFrom(*input->SampleProps(), inSample, outSample, outputIndex);
}

HRESULT CMultiIOBaseFilter::InitializeOutputSampleFrom(const AM_SAMPLE2_PROPERTIES& props,
                                                       IMediaSample* inSample, IMediaSample** outSample,
                                                       int outputIndex)
{
    if (!outSample)
        return E_POINTER;
    *outSample = nullptr;
    CMultiIOOutputPin* output = GetOutputPin(outputIndex);
    if (!output)
        return E_INVALIDARG;

    const DWORD flags = props.dwSampleFlags;
    REFERENCE_TIME start = props.tStart;
    REFERENCE_TIME stop = props.tStop;

    IMediaSample* sample = nullptr;
    // Times go to the allocator only when their flags mark them valid. On success the caller owns
    // the returned buffer's reference and must release it.
    const HRESULT hr = output->GetDeliveryBuffer(&sample, (flags & AM_SAMPLE_TIMEVALID) ? &start : nullptr,
                                                 (flags & AM_SAMPLE_STOPVALID) ? &stop : nullptr,
                                                 (flags & AM_SAMPLE_SPLICEPOINT) ? 0 : AM_GBF_NOTASYNCPOINT);
    *outSample = sample;
    if (FAILED(hr))
        return hr;
    if (!sample)
        return E_UNEXPECTED;

    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))) && sample2) {
        // Read up to the start time, write back up to the stream identifier.
        AM_SAMPLE2_PROPERTIES out = {};
        // The part read includes lActual, so writing the structure back keeps the buffer's data
        // length. Stopping the write before dwStreamId leaves the stream identifier, media type
        // and buffer fields alone.
        sample2->GetProperties(FIELD_OFFSET(AM_SAMPLE2_PROPERTIES, tStart), reinterpret_cast<BYTE*>(&out));
        out.cbData = FIELD_OFFSET(AM_SAMPLE2_PROPERTIES, dwStreamId);
        out.dwTypeSpecificFlags = props.dwTypeSpecificFlags;
        // The type-changed bit describes the output buffer's own media type, so it is kept from
        // the buffer; every other flag comes from the input. An input format change is therefore
        // not announced downstream by this copy.
        out.dwSampleFlags = (out.dwSampleFlags & AM_SAMPLE_TYPECHANGED) | (flags & ~AM_SAMPLE_TYPECHANGED);
        out.tStart = props.tStart;
        out.tStop = props.tStop;
        sample2->SetProperties(FIELD_OFFSET(AM_SAMPLE2_PROPERTIES, dwStreamId), reinterpret_cast<BYTE*>(&out));
        sample2->Release();
    } else {
        // Without IMediaSample2 the properties go through separate setters. A clear flag makes no
        // call, so the buffer keeps what it already holds for it.
        if (flags & AM_SAMPLE_TIMEVALID)
            sample->SetTime(&start, &stop);
        if (flags & AM_SAMPLE_SPLICEPOINT)
            sample->SetSyncPoint(TRUE);
        if (flags & AM_SAMPLE_DATADISCONTINUITY)
            sample->SetDiscontinuity(TRUE);
        if (flags & AM_SAMPLE_PREROLL)
            sample->SetPreroll(TRUE);
    }
    // The properties carry no media times.
    LONGLONG mediaStart = 0;
    LONGLONG mediaStop = 0;
    if (inSample && inSample->GetMediaTime(&mediaStart, &mediaStop) == S_OK)
        sample->SetMediaTime(&mediaStart, &mediaStop);
    return S_OK;
}

int CMultiIOBaseFilter::GetInitialInputPinCount() { return 1; }
int CMultiIOBaseFilter::GetInitialOutputPinCount() { return 1; }
bool CMultiIOBaseFilter::AllowDynamicInputPins() { return false; }
bool CMultiIOBaseFilter::AllowDynamicOutputPins() { return false; }

void CMultiIOBaseFilter::ReceiveDone(int /*inputIndex*/) {}

// These defaults pass nothing to the output pins; a derived filter that needs an event to act on
// its outputs overrides them.
HRESULT CMultiIOBaseFilter::EndOfStream(int /*inputIndex*/) { return S_OK; }
HRESULT CMultiIOBaseFilter::BeginFlush(int /*inputIndex*/) { return S_OK; }
HRESULT CMultiIOBaseFilter::EndFlush(int /*inputIndex*/) { return S_OK; }

HRESULT CMultiIOBaseFilter::NewSegment(REFERENCE_TIME /*start*/, REFERENCE_TIME /*stop*/, double /*rate*/,
                                       int /*inputIndex*/)
{
    return S_OK;
}

HRESULT CMultiIOBaseFilter::GetInputAllocatorRequirements(int /*inputIndex*/, ALLOCATOR_PROPERTIES* /*props*/)
{
    return E_NOTIMPL;
}

void CMultiIOBaseFilter::GetUpstreamPins(int /*outputIndex*/, std::vector<IPin*>* pins)
{
    // ConnectedTo adds a reference to the peer it returns; that reference moves into the list for
    // the caller to release. Existing entries in the list are kept.
    for (CMultiIOInputPin* input : m_inputPins) {
        IPin* upstream = nullptr;
        if (SUCCEEDED(input->ConnectedTo(&upstream)) && upstream)
            pins->push_back(upstream);
    }
}

HRESULT CMultiIOBaseFilter::InitializePins()
{
    if (m_bPinsInitialized)
        return S_OK;
    HRESULT hr = S_OK;
    // The counts are asked again after every pin.
    for (int i = 0; SUCCEEDED(hr) && i < GetInitialInputPinCount(); ++i)
        hr = AddInputPin();
    for (int i = 0; SUCCEEDED(hr) && i < GetInitialOutputPinCount(); ++i)
        hr = AddOutputPin();
    // The type lists are filled even when a pin failed, and the flag below is set too, so the
    // failure is reported by this first call only.
    InitInputMediaTypes();
    InitOutputMediaTypes();
    m_bPinsInitialized = true;
    return hr;
}

namespace {
// Creates pin k of a direction, named prefix + k, and appends it with the filter's reference.
template <class Pin>
HRESULT AppendPin(CMultiIOBaseFilter* filter, CCritSec* lock, std::vector<Pin*>& pins, const wchar_t* prefix)
{
    // The list size is both index and name: with two inputs present the new one is "Input 2",
    // which FindPin resolves back to index 2. Pins leave only from the end, so a number is free
    // again before it is reused.
    const int index = static_cast<int>(pins.size());
    WCHAR name[32];
    StringCchPrintfW(name, ARRAYSIZE(name), L"%ls %d", prefix, index);
    HRESULT hr = S_OK;
    Pin* pin = new (std::nothrow) Pin(filter, lock, name, index, &hr);
    if (!pin)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // The filter holds no reference yet, so a pin whose constructor reported failure is
        // deleted directly; after AddRef it must be released instead.
        delete pin;
        return hr;
    }
    pin->AddRef();
    // Growing the vector can throw; the exception becomes an HRESULT here and the reference just
    // taken is given back.
    try {
        pins.push_back(pin);
    } catch (const std::bad_alloc&) {
        pin->Release();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
} // namespace

HRESULT CMultiIOBaseFilter::AddInputPin()
{
    HRESULT hr = AppendPin(this, &m_csFilter, m_inputPins, L"Input");
    // The version tells pin enumerators that their view is out of date, so it changes only when
    // the list did.
    if (SUCCEEDED(hr))
        IncrementPinVersion();
    return hr;
}

HRESULT CMultiIOBaseFilter::AddOutputPin()
{
    HRESULT hr = AppendPin(this, &m_csFilter, m_outputPins, L"Output");
    if (SUCCEEDED(hr))
        IncrementPinVersion();
    return hr;
}
