// Graph building for nzhost: filters from CLSIDs or DLL files, pin lookup, and a bounded run with
// progress.
#pragma once

#include "tools/host_common.h"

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
bool NewGraph(Com<IGraphBuilder>* graph, Failure* failure);

Com<IPin> FindPinById(IBaseFilter* filter, const wchar_t* id);  // the identifier, then the pin names

// Runs the graph without a clock until `finished` is signalled, then stops it. While `progress`,
// shows "label: done of total frames" on one line on stderr. Fails on an error event or when no
// frame is done for stallMs.
bool RunGraph(IGraphBuilder* graph, const wchar_t* label, const std::function<long()>& done, long total,
              HANDLE finished, bool progress, Failure* failure, DWORD stallMs = 20000);

}  // namespace nzhost
