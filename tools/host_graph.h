// Graph building for nzhost: filters from CLSIDs or DLL files, file source chains, sample taps,
// and a bounded run with progress.
#pragma once

#include "tools/host_common.h"
#include "tools/host_file_sink.h"

#include <qedit.h>

#include <atomic>
#include <functional>
#include <string>

namespace nzhost {

// Where a filter comes from: its registration, or a DLL file's class factory.
struct FilterSource {
    CLSID clsid;
    const wchar_t* name;  // for messages
    std::wstring dll;     // empty: the registered server
};

bool CreateFilter(const FilterSource& source, Com<IBaseFilter>* filter, Failure* failure);
// Loads the DLL by its full path and asks its DllGetClassObject for clsid's factory.
bool GetDllClassFactory(const std::wstring& dll, const CLSID& clsid, Com<IClassFactory>* factory,
                        Failure* failure);

Com<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction);  // the first unconnected one
Com<IPin> FindPinById(IBaseFilter* filter, const wchar_t* id);   // FindPin, then the pin names
HRESULT FirstMediaType(IPin* pin, MediaType* type);

// File Source -> AVI splitter, added to graph. On success *out is the splitter's video pin with
// its first proposed type, and *frames the clip's length in frames (0 if unknown).
struct SourceChain {
    Com<IPin> out;
    MediaType type;
    LONGLONG frameDuration = 0;
    long frames = 0;
};
bool AddFileSource(IGraphBuilder* graph, const std::wstring& path, const wchar_t* label, SourceChain* chain,
                   Failure* failure);
// Stops the chain's splitter after `frames` frames (best effort).
void LimitFrames(SourceChain* chain, long frames);

// A Sample Grabber with a callback on every sample; connected with exactly `type` on both sides.
using SampleHandler = std::function<void(IMediaSample*)>;
bool InsertTap(IGraphBuilder* graph, IPin* upstream, IPin* downstream, const AM_MEDIA_TYPE& type,
               const wchar_t* label, SampleHandler handler, Failure* failure);

// AVI mux in full interleaving, its output already connected to a file sink writing path. Add it
// before connecting its input.
struct AviOutput {
    Com<IBaseFilter> mux;
    Com<IPin> muxIn, muxOut;
    FileSinkPin* sink = nullptr;
    AviOutput() = default;
    AviOutput(const AviOutput&) = delete;
    AviOutput& operator=(const AviOutput&) = delete;
    ~AviOutput();
    // After the graph has stopped (the mux writes its index then): detaches and closes the file.
    bool Finish(Failure* failure);
};
bool AddAviOutput(IGraphBuilder* graph, const std::wstring& path, AviOutput* output, Failure* failure);

// Runs the graph without a clock until the file sink sees end of stream, then stops it. Shows
// "label: done of total frames" on one line on stderr while that is a terminal. Fails on an error
// event or when no frame arrives for stallMs.
bool RunGraph(IGraphBuilder* graph, const wchar_t* label, const std::atomic<long>& done, long total,
              HANDLE finished, Failure* failure, DWORD stallMs = 20000);

}  // namespace nzhost
