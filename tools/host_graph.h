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
// "Z:/x/Duoscope.dll, version 1.7.47": the DLL the filter came from (the one given, else the one
// its registration names) and the version its IStatusInterface gives.
std::wstring DescribeFilter(IBaseFilter* filter, const FilterSource& source);
// A REG_SZ value under HKEY_CLASSES_ROOT; empty when there is none.
std::wstring RegistryText(const std::wstring& key, const wchar_t* value);
// Loads the DLL by its full path and asks its DllGetClassObject for clsid's factory. A file that is
// no DLL, or one for the other architecture, is named as such.
bool GetDllClassFactory(const std::wstring& dll, const CLSID& clsid, Com<IClassFactory>* factory,
                        Failure* failure);
bool NewGraph(Com<IGraphBuilder>* graph, Failure* failure);

Com<IPin> FindPinById(IBaseFilter* filter, const wchar_t* id);  // the identifier, then the pin names

// Runs the graph without a clock until `finished` is signalled, then stops it and every filter in
// it (also when it did not start). While `progress`, shows "label: done of total frames" on one
// line on stderr. Fails when a filter reported a failure, on an error event, on Ctrl+C, or when
// no frame is done for stallMs; the cause is in *failures.
bool RunGraph(IGraphBuilder* graph, const wchar_t* label, const std::function<long()>& done, long total,
              HANDLE finished, bool progress, RunFailures* failures, DWORD stallMs = 20000);
// Stops the graph and each of its filters: a graph that failed to start may leave some running.
void StopGraph(IGraphBuilder* graph);

}  // namespace nzhost
