// Small helpers for graph-level tests: COM set-up, Wine's filter graph and stock filters, pin
// lookup, connections, running to EC_COMPLETE, test media types and the live-object count.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

#include "platform/streams.h"
#include "tests/support/com_ptr.h"

namespace nz::test {

// Wine's stock filters that work in graphs here (see WINE-NOTES.md).
// {C1F400A0-3F08-11d3-9F0B-006008039E37}
inline constexpr CLSID kClsidSampleGrabber = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// {C1F400A4-3F08-11d3-9F0B-006008039E37}
inline constexpr CLSID kClsidNullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// ISampleGrabber {6B652FFF-11FE-4fce-92AD-0266B5D7C78F}
inline constexpr IID kIidSampleGrabber = {
    0x6b652fff, 0x11fe, 0x4fce, {0x92, 0xad, 0x02, 0x66, 0xb5, 0xd7, 0xc7, 0x8f}};

// CoInitializeEx (multithreaded) for the lifetime of the object.
class ComInit {
public:
    ComInit() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComInit()
    {
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    ComInit(const ComInit&) = delete;
    ComInit& operator=(const ComInit&) = delete;
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// The number of live objects of our layer in this module (filters, pins, enumerators, factories).
inline LONG LiveObjects() { return CBaseObject::ObjectsActive(); }

// CLSID_FilterGraph as IGraphBuilder.
HRESULT CreateGraph(ComPtr<IGraphBuilder>* graph);
// A COM filter by class identifier (Wine's stock filters).
HRESULT CreateFilter(REFCLSID clsid, ComPtr<IBaseFilter>* filter);
HRESULT AddFilter(IGraphBuilder* graph, IBaseFilter* filter, LPCWSTR name);

// The index-th pin of that direction (0 first), with a reference; empty when there is none.
ComPtr<IPin> FindPinByDirection(IBaseFilter* filter, PIN_DIRECTION dir, int index = 0);
// All pins of the filter in enumeration order.
std::vector<ComPtr<IPin>> EnumeratePins(IBaseFilter* filter);
// The pin's name (QueryPinInfo).
std::wstring PinName(IPin* pin);

// IGraphBuilder::ConnectDirect from up's output pin outIndex to down's input pin inIndex.
HRESULT ConnectDirect(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down, const AM_MEDIA_TYPE* mt = nullptr,
                      int outIndex = 0, int inIndex = 0);
// IGraphBuilder::Connect (intelligent connect) likewise.
HRESULT ConnectIntelligent(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down, int outIndex = 0,
                           int inIndex = 0);

// IMediaControl on the graph.
HRESULT GraphRun(IGraphBuilder* graph);
HRESULT GraphPause(IGraphBuilder* graph);
HRESULT GraphStop(IGraphBuilder* graph);
// IMediaControl::GetState with a timeout.
HRESULT GraphState(IGraphBuilder* graph, OAFilterState* state, LONG timeoutMs = 5000);

// Waits up to timeoutMs for an event with that code on the graph's IMediaEvent; other events are
// collected in *others (when given). S_OK with *param1 (when given) filled, or E_ABORT on timeout.
HRESULT WaitForEvent(IGraphBuilder* graph, long code, DWORD timeoutMs, LONG_PTR* param1 = nullptr,
                     std::vector<long>* others = nullptr);
// Runs the graph and waits for EC_COMPLETE (E_ABORT on timeout); leaves the graph running.
HRESULT RunToCompletion(IGraphBuilder* graph, DWORD timeoutMs);

// Calls f on a thread of its own and waits up to timeoutMs: TRUE when f returned in time (*result
// then holds its answer). A call that hangs is left running (the test reports it).
BOOL CallWithTimeout(HRESULT (*f)(void*), void* context, DWORD timeoutMs, HRESULT* result);

// Polls pred every ms until it is true or timeoutMs passed; returns the last value.
template <class Pred>
bool WaitUntil(Pred pred, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (pred())
            return true;
        if (GetTickCount() - start >= timeoutMs)
            return pred();
        Sleep(1);
    }
}

// A MEDIATYPE_Video / FORMAT_VideoInfo type: the subtype's bit count, BI_RGB for RGB subtypes
// (FOURCC in biCompression for others), biSizeImage = DIB stride x |height|, fixed-size samples.
CMediaType MakeVideoType(const GUID& subtype, LONG width, LONG height, WORD bitCount,
                         REFERENCE_TIME avgTimePerFrame = 400000);
// The same picture as a FORMAT_VideoInfo2 type.
CMediaType MakeVideoType2(const GUID& subtype, LONG width, LONG height, WORD bitCount,
                          REFERENCE_TIME avgTimePerFrame = 400000);

}  // namespace nz::test
