/*
 * Creates DirectShow filters, either as registered or straight from a DLL file, finds their pins
 * and drives a finished graph to its end. A caller gets a graph from NewGraph and filters from
 * CreateFilter, adds and connects them, and hands the graph to RunGraph, which also stops it.
 * Failures come back as false with a Failure filled in, except from FindPinById, which returns an
 * empty pointer.
 */
#include "tools/host_graph.h"

#include <vector>

namespace nzhost {
namespace {

// Filters and factories run code inside their module, so unloading one while such an object lives
// would leave it calling unmapped memory.
std::vector<HMODULE>& LoadedModules()
{
    static std::vector<HMODULE> modules;  // kept loaded until the process ends
    return modules;
}

// The fixed false lets callers report and leave in a single return statement.
bool Fail(Failure* failure, std::wstring what, HRESULT hr)
{
    failure->what = std::move(what);
    failure->hr = hr;
    return false;
}

}  // namespace

bool GetDllClassFactory(const std::wstring& dll, const CLSID& clsid, Com<IClassFactory>* factory, Failure* failure)
{
    wchar_t full[MAX_PATH * 4] = {};
    const DWORD n = GetFullPathNameW(dll.c_str(), DWORD(sizeof full / sizeof full[0]), full, nullptr);
    // On success n is the length without the terminator; for a buffer that is too small it is the
    // size needed. With 1040 characters here, any n from 1040 up means that full holds no usable
    // path.
    if (n == 0 || n >= sizeof full / sizeof full[0])
        return Fail(failure, L"cannot resolve the path " + dll, HRESULT_FROM_WIN32(GetLastError()));
    const DWORD attributes = GetFileAttributesW(full);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail(failure, std::wstring(L"no such file: ") + full, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // With this flag Windows looks for the DLL's own dependencies in the DLL's directory instead
    // of the program's. It needs an absolute path, hence the step above.
    HMODULE module = LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        const DWORD error = GetLastError();
        std::wstring what = std::wstring(L"cannot load ") + full;
        if (error == ERROR_BAD_EXE_FORMAT)
            what += sizeof(void*) == 8 ? L" (a 32-bit DLL needs the 32-bit nzhost)" : L" (a 64-bit DLL needs the 64-bit nzhost)";
        return Fail(failure, what, HRESULT_FROM_WIN32(error));
    }
    LoadedModules().push_back(module);
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto entry = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!entry)
        return Fail(failure, std::wstring(full) + L" exports no DllGetClassObject", HRESULT_FROM_WIN32(GetLastError()));
    const HRESULT hr = entry(clsid, IID_IClassFactory, factory->PutVoid());
    // A factory call that reports success but gives no pointer is also a failure, and E_POINTER
    // stands in for the missing error code.
    if (FAILED(hr) || !*factory)
        return Fail(failure, std::wstring(full) + L" has no class factory for this filter", FAILED(hr) ? hr : E_POINTER);
    return true;
}

bool CreateFilter(const FilterSource& source, Com<IBaseFilter>* filter, Failure* failure)
{
    if (source.dll.empty()) {
        const HRESULT hr = CoCreateInstance(source.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter->PutVoid());
        // Singled out because the user can cure it; other errors get the general message.
        if (hr == REGDB_E_CLASSNOTREG || hr == CLASS_E_CLASSNOTAVAILABLE)
            return Fail(failure, std::wstring(source.name) + L" is not registered (register its DLL with regsvr32, or give --dll PATH)", hr);
        if (FAILED(hr))
            return Fail(failure, std::wstring(L"cannot create ") + source.name, hr);
        return true;
    }
    Com<IClassFactory> factory;
    if (!GetDllClassFactory(source.dll, source.clsid, &factory, failure))
        return false;
    const HRESULT hr = factory->CreateInstance(nullptr, IID_IBaseFilter, filter->PutVoid());
    if (FAILED(hr) || !*filter)
        return Fail(failure, std::wstring(L"cannot create ") + source.name + L" from " + source.dll, FAILED(hr) ? hr : E_POINTER);
    return true;
}

Com<IPin> FindPinById(IBaseFilter* filter, const wchar_t* id)
{
    Com<IPin> pin;
    // Pin identifiers need not equal the names shown for the pins, so a miss here leads to a
    // second search by name.
    if (SUCCEEDED(filter->FindPin(id, pin.Put())) && pin)
        return pin;
    Com<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())))
        return {};
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_INFO info{};
        if (SUCCEEDED(pin->QueryPinInfo(&info))) {
            // QueryPinInfo adds a reference to the owning filter. It is released for each pin
            // looked at, or the filter would never be destroyed.
            if (info.pFilter)
                info.pFilter->Release();
            if (wcscmp(info.achName, id) == 0)
                return pin;
        }
    }
    return {};
}

bool NewGraph(Com<IGraphBuilder>* graph, Failure* failure)
{
    const HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph->PutVoid());
    return SUCCEEDED(hr) || Fail(failure, L"cannot create the filter graph", hr);
}

// Each pass checks for the end, waits for an event, then looks at the frame count. Only `finished`
// ends the run successfully; other events, completion included, are freed and ignored.
bool RunGraph(IGraphBuilder* graph, const wchar_t* label, const std::function<long()>& done, long total,
              HANDLE finished, bool progress, Failure* failure, DWORD stallMs)
{
    Com<IMediaControl> control;
    Com<IMediaEvent> events;
    Com<IMediaFilter> timing;
    HRESULT hr;
    if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, control.PutVoid())) ||
        FAILED(hr = graph->QueryInterface(IID_IMediaEvent, events.PutVoid())))
        return Fail(failure, L"the filter graph has no control interfaces", hr);
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, timing.PutVoid())))
        timing->SetSyncSource(nullptr);  // as fast as the filters go
    if (FAILED(hr = control->Run())) {
        // A failed Run can leave some filters already started, so the graph is stopped all the
        // same.
        control->Stop();
        return Fail(failure, L"cannot run the graph", hr);
    }
    bool ok = true;
    // No real count is -1, so the first pass always registers a change and prints the first
    // progress line.
    long lastDone = -1;
    // The stall test subtracts unsigned tick counts, which stays right when the counter wraps:
    // from 0xFFFFFF00 to 0x00000100 is 0x200, or 512 ms.
    DWORD lastChange = GetTickCount();
    for (;;) {
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (WaitForSingleObject(finished, 0) == WAIT_OBJECT_0)
            break;
        // The wait of up to 100 ms paces the loop, so the end or a stall is noticed about that
        // much late at worst while no events arrive.
        if (events->GetEvent(&code, &p1, &p2, 100) == S_OK) {
            // Frees what the parameters may point to. The code tests below stay valid because code
            // and p1 are plain numbers held in locals.
            events->FreeEventParams(code, p1, p2);
            if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED || code == EC_ERRORABORTEX) {
                ok = Fail(failure, L"the graph stopped with an error", HRESULT(p1));
                break;
            }
            if (code == EC_USERABORT) {
                ok = Fail(failure, L"the graph was aborted", E_ABORT);
                break;
            }
        }
        const long now = done();
        if (now != lastDone) {
            lastDone = now;
            lastChange = GetTickCount();
            if (progress) {
                if (total > 0)
                    Err(Format(L"\r%ls: %ld of %ld frames", label, now, total));
                else
                    Err(Format(L"\r%ls: %ld frames", label, now));
            }
        } else if (GetTickCount() - lastChange > stallMs) {
            ok = Fail(failure, Format(L"the graph stalled after %ld frames", now), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
            break;
        }
    }
    if (progress) {
        // Counts again, since frames may have been finished after the last pass.
        const long now = done();
        Err(total > 0 ? Format(L"\r%ls: %ld of %ld frames\n", label, now, total) : Format(L"\r%ls: %ld frames\n", label, now));
    }
    hr = control->Stop();
    // An earlier error is kept; a failed Stop is reported only if the run itself went well.
    if (ok && FAILED(hr))
        ok = Fail(failure, L"cannot stop the graph", hr);
    return ok;
}

}  // namespace nzhost
