/*
 * Builds DirectShow graphs for tests, drives them and describes video formats for them. Filters
 * are created and added, then joined by pins picked by direction and index; after that the graph
 * is run and its event queue polled until a wanted event or a timeout. The graph state calls fetch
 * the control interface afresh each time, so no state is kept between calls. COM must already be
 * initialised on the calling thread; only the helper thread for timed calls does this for itself.
 */
#include "tests/support/graph_helpers.h"

#include <dvdmedia.h>

#include <string>

namespace nz::test {

HRESULT CreateGraph(ComPtr<IGraphBuilder>* graph)
{
    return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph->PutVoid());
}

HRESULT CreateFilter(REFCLSID clsid, ComPtr<IBaseFilter>* filter)
{
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter->PutVoid());
}

HRESULT AddFilter(IGraphBuilder* graph, IBaseFilter* filter, LPCWSTR name)
{
    return graph->AddFilter(filter, name);
}

// Returns the pins in the filter's own order, or an empty list when enumeration fails, so callers
// see a failure as "no such pin".
std::vector<ComPtr<IPin>> EnumeratePins(IBaseFilter* filter)
{
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    if (FAILED(filter->EnumPins(e.Put())) || !e)
        return pins;
    // Next hands over a reference with each pin, and Attach takes it as it is; the adding
    // constructor would leave one too many.
    IPin* pin = nullptr;
    while (e->Next(1, &pin, nullptr) == S_OK)
        pins.push_back(ComPtr<IPin>::Attach(pin));
    return pins;
}

ComPtr<IPin> FindPinByDirection(IBaseFilter* filter, PIN_DIRECTION dir, int index)
{
    for (auto& pin : EnumeratePins(filter)) {
        PIN_DIRECTION d;
        // The index counts only pins of the wanted direction, because index-- runs only after the
        // direction matches. With pins in, out, out and index 1, the first output lowers it to 0
        // and the second is returned.
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir && index-- == 0)
            return pin;
    }
    return {};
}

std::wstring PinName(IPin* pin)
{
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)))
        return {};
    // QueryPinInfo returns the owning filter with a reference, which has to be released even
    // though only the name is wanted.
    if (info.pFilter)
        info.pFilter->Release();
    return info.achName;
}

HRESULT ConnectDirect(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down, const AM_MEDIA_TYPE* mt, int outIndex,
                      int inIndex)
{
    ComPtr<IPin> out = FindPinByDirection(up, PINDIR_OUTPUT, outIndex);
    ComPtr<IPin> in = FindPinByDirection(down, PINDIR_INPUT, inIndex);
    if (!out || !in)
        return VFW_E_NOT_FOUND;
    // Joins exactly these two pins with no filter in between; a null mt leaves the choice of type
    // to the pins.
    return graph->ConnectDirect(out.Get(), in.Get(), mt);
}

HRESULT ConnectIntelligent(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down, int outIndex, int inIndex)
{
    ComPtr<IPin> out = FindPinByDirection(up, PINDIR_OUTPUT, outIndex);
    ComPtr<IPin> in = FindPinByDirection(down, PINDIR_INPUT, inIndex);
    if (!out || !in)
        return VFW_E_NOT_FOUND;
    // Unlike ConnectDirect, the graph may insert further filters, such as decoders or converters,
    // to make the connection work.
    return graph->Connect(out.Get(), in.Get());
}

namespace {

// Returns an empty pointer when the query fails, which the callers turn into E_NOINTERFACE.
ComPtr<IMediaControl> Control(IGraphBuilder* graph)
{
    ComPtr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.PutVoid());
    return control;
}

} // namespace

HRESULT GraphRun(IGraphBuilder* graph)
{
    auto control = Control(graph);
    // May return S_FALSE while filters are still changing state; that is a success code, and
    // GraphState can wait for the change to finish.
    return control ? control->Run() : E_NOINTERFACE;
}

HRESULT GraphPause(IGraphBuilder* graph)
{
    auto control = Control(graph);
    return control ? control->Pause() : E_NOINTERFACE;
}

HRESULT GraphStop(IGraphBuilder* graph)
{
    auto control = Control(graph);
    return control ? control->Stop() : E_NOINTERFACE;
}

HRESULT GraphState(IGraphBuilder* graph, OAFilterState* state, LONG timeoutMs)
{
    auto control = Control(graph);
    return control ? control->GetState(timeoutMs, state) : E_NOINTERFACE;
}

// Takes events off the queue until code appears or the time is up, then returns E_ABORT. Events
// read on the way are gone from the queue and remain known only through others, in order of
// arrival. A timeout of 0 returns without reading any.
HRESULT WaitForEvent(IGraphBuilder* graph, long code, DWORD timeoutMs, LONG_PTR* param1, std::vector<long>* others)
{
    ComPtr<IMediaEvent> events;
    HRESULT hr = graph->QueryInterface(IID_IMediaEvent, events.PutVoid());
    if (FAILED(hr))
        return hr;
    const DWORD start = GetTickCount();
    for (;;) {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return E_ABORT;
        long ev = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Waits at most 50 ms per call and never beyond the deadline: with a timeout of 120 and
        // 100 elapsed it waits 20.
        hr = events->GetEvent(&ev, &p1, &p2, LONG(timeoutMs - elapsed < 50 ? timeoutMs - elapsed : 50));
        if (hr != S_OK)
            continue;
        // Releases whatever the event carries, so param1 is meaningful only for events whose
        // parameter is a plain number.
        events->FreeEventParams(ev, p1, p2);
        if (ev == code) {
            if (param1)
                *param1 = p1;
            return S_OK;
        }
        if (others)
            others->push_back(ev);
    }
}

HRESULT RunToCompletion(IGraphBuilder* graph, DWORD timeoutMs)
{
    const HRESULT hr = GraphRun(graph);
    if (FAILED(hr))
        return hr;
    // Other events are dropped, so a run that stops on an error instead of completing shows up as
    // E_ABORT after the timeout. The graph is not stopped here; that is left to the caller.
    return WaitForEvent(graph, EC_COMPLETE, timeoutMs);
}

namespace {

// Shared by the caller and the worker thread, and therefore on the heap: it has to outlive the
// caller's stack frame when the wait times out.
struct TimedCall {
    HRESULT (*f)(void*);
    void* context;
    HRESULT result;
};

DWORD WINAPI TimedCallThread(LPVOID p)
{
    auto* call = static_cast<TimedCall*>(p);
    // The function runs in the multithreaded apartment, whatever the apartment of the calling
    // thread, so context must be usable from there.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    call->result = call->f(call->context);
    CoUninitialize();
    return 0;
}

} // namespace

// Returns FALSE both when the thread cannot start and when time runs out, leaving result
// untouched. After a timeout f may still be running, so context must stay valid beyond this call.
BOOL CallWithTimeout(HRESULT (*f)(void*), void* context, DWORD timeoutMs, HRESULT* result)
{
    // Leaked on a hang on purpose: the thread still uses it.
    auto* call = new TimedCall{f, context, E_PENDING};
    HANDLE thread = CreateThread(nullptr, 0, TimedCallThread, call, 0, nullptr);
    if (!thread) {
        delete call;
        return FALSE;
    }
    const bool done = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
    // Closing the handle does not end the thread; it only gives up this reference to it.
    CloseHandle(thread);
    if (!done)
        return FALSE;
    // Read only after the thread has ended, so its result is complete and the block has no other
    // user when it is deleted.
    if (result)
        *result = call->result;
    delete call;
    return TRUE;
}

namespace {

// The Data1 part of these GUIDs is not a FOURCC, so it cannot serve as biCompression.
bool IsRgbSubtype(const GUID& subtype)
{
    return IsEqualGUID(subtype, MEDIASUBTYPE_RGB24) || IsEqualGUID(subtype, MEDIASUBTYPE_RGB32) ||
           IsEqualGUID(subtype, MEDIASUBTYPE_RGB555) || IsEqualGUID(subtype, MEDIASUBTYPE_RGB565) ||
           IsEqualGUID(subtype, MEDIASUBTYPE_ARGB32) || IsEqualGUID(subtype, MEDIASUBTYPE_RGB8);
}

void FillHeader(BITMAPINFOHEADER* bih, const GUID& subtype, LONG width, LONG height, WORD bitCount)
{
    bih->biSize = sizeof(BITMAPINFOHEADER);
    bih->biWidth = width;
    bih->biHeight = height;
    bih->biPlanes = 1;
    bih->biBitCount = bitCount;
    // For FOURCC subtypes Data1 is the code itself: YUY2 gives 0x32595559.
    bih->biCompression = IsRgbSubtype(subtype) ? BI_RGB : subtype.Data1;
    // Rows are rounded up to 4 bytes: 3 pixels at 24 bits take 12 bytes, not 9. A 12-bit 320x240
    // image gives 480 * 240 = 115200 bytes.
    const LONG stride = ((LONG(bitCount) * width + 31) / 32) * 4;
    bih->biSizeImage = DWORD(stride * (height < 0 ? -height : height));
}

} // namespace

// If the format block cannot be allocated, the type comes back with its GUIDs but no format, so a
// caller can detect this by the missing block.
CMediaType MakeVideoType(const GUID& subtype, LONG width, LONG height, WORD bitCount, REFERENCE_TIME avgTimePerFrame)
{
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih)
        return mt;
    vih->AvgTimePerFrame = avgTimePerFrame;
    FillHeader(&vih->bmiHeader, subtype, width, height, bitCount);
    // A non-zero size also marks the samples as fixed in size.
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    mt.SetTemporalCompression(FALSE);
    return mt;
}

CMediaType MakeVideoType2(const GUID& subtype, LONG width, LONG height, WORD bitCount, REFERENCE_TIME avgTimePerFrame)
{
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo2);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    if (!vih)
        return mt;
    vih->AvgTimePerFrame = avgTimePerFrame;
    // Uses the image dimensions as the picture aspect ratio, which means square pixels; the sign
    // of a top-down height is dropped, so 720 by -576 gives 720:576.
    vih->dwPictAspectRatioX = DWORD(width);
    vih->dwPictAspectRatioY = DWORD(height < 0 ? -height : height);
    FillHeader(&vih->bmiHeader, subtype, width, height, bitCount);
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    mt.SetTemporalCompression(FALSE);
    return mt;
}

}  // namespace nz::test
