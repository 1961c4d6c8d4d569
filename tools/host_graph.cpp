/*
 * Creates DirectShow filters, from the registry or straight from a DLL file, and runs a graph of
 * them without a clock. CreateFilter uses CoCreateInstance, or goes through GetDllClassFactory,
 * which checks the file's headers before loading it so that the message can name the cause.
 * RunGraph then polls the finished event, the shared RunFailures and the graph's events, and ends
 * in StopGraph once it has tried to start the graph. The creation functions return false with a
 * filled Failure, while RunGraph collects its causes in RunFailures.
 */
#include "tools/host_graph.h"

#include "framework/status_interface.h"

#include <vector>

namespace nzhost {
namespace {

// Nothing here calls FreeLibrary: factories and filters run code inside these modules, and
// unloading one while such an object lives would leave its vtable pointing at unmapped memory.
std::vector<HMODULE>& LoadedModules()
{
    static std::vector<HMODULE> modules;  // kept loaded until the process ends
    return modules;
}

// The constant false lets a caller fill the failure and leave in a single return statement.
bool Fail(Failure* failure, std::wstring what, HRESULT hr)
{
    failure->what = std::move(what);
    failure->hr = hr;
    return false;
}

}  // namespace

namespace {

// What the file's headers say about it as a DLL for this process: empty when it may be one.
std::wstring NotALoadableDll(const std::wstring& dll)
{
    // A file that cannot be opened gives no complaint here, so that LoadLibraryExW in the caller
    // reports the real error.
    const HANDLE file = CreateFileW(dll.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    BYTE head[4096] = {};
    DWORD got = 0;
    ReadFile(file, head, sizeof head, &got, nullptr);
    CloseHandle(file);
    // Both readers are little-endian and give 0 past the bytes read, so a short file fails the
    // signature tests. The bytes 64 86 give 0x8664, the AMD64 machine code.
    auto u16 = [&](DWORD at) { return at + 2 <= got ? WORD(head[at] | head[at + 1] << 8) : WORD(0); };
    auto u32 = [&](DWORD at) { return at + 4 <= got ? DWORD(u16(at) | DWORD(u16(at + 2)) << 16) : DWORD(0); };
    const DWORD pe = u32(0x3C);
    // The value at 0x3C is the offset of the PE signature. The 24 bytes are the 4-byte signature
    // and the 20-byte file header, which must lie within the bytes read. With fewer than 24 bytes
    // read, got - 24 wraps to a huge value, but pe is then 0 and the signature test still fails.
    if (u16(0) != IMAGE_DOS_SIGNATURE || pe > got - 24 || u32(pe) != IMAGE_NT_SIGNATURE)
        return L" is not a DLL: it has no Windows program header";
    const WORD machine = u16(pe + 4), characteristics = u16(pe + 22);
    // Tested before the architecture, so a program for another processor is still reported as a
    // program.
    if (!(characteristics & IMAGE_FILE_DLL))
        return L" is a Windows program, not a DLL";
    const WORD own = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
    if (machine == IMAGE_FILE_MACHINE_I386 && own != machine)
        return L" is a 32-bit DLL: the 32-bit nzhost loads it";
    if (machine == IMAGE_FILE_MACHINE_AMD64 && own != machine)
        return L" is a 64-bit DLL: the 64-bit nzhost loads it";
    // What differs here is neither x86 nor x64, so the number itself is shown, such as 0xAA64 for
    // ARM64.
    if (machine != own)
        return Format(L" is a DLL for another processor (machine 0x%04X)", unsigned(machine));
    return {};
}

}  // namespace

bool GetDllClassFactory(const std::wstring& dll, const CLSID& clsid, Com<IClassFactory>* factory, Failure* failure)
{
    wchar_t full[MAX_PATH * 4] = {};
    // LOAD_WITH_ALTERED_SEARCH_PATH needs an absolute path; with it the loader looks for the DLL's
    // dependencies in the DLL's own folder. A result at or above the 1040 characters of the buffer
    // means that the path did not fit.
    const DWORD n = GetFullPathNameW(dll.c_str(), DWORD(sizeof full / sizeof full[0]), full, nullptr);
    if (n == 0 || n >= sizeof full / sizeof full[0])
        return Fail(failure, L"cannot resolve the path " + dll, HRESULT_FROM_WIN32(GetLastError()));
    const DWORD attributes = GetFileAttributesW(full);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail(failure, L"no such file: " + dll, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    const std::wstring problem = NotALoadableDll(full);
    if (!problem.empty())
        return Fail(failure, dll + problem, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT));
    HMODULE module = LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return Fail(failure, L"cannot load " + dll, HRESULT_FROM_WIN32(GetLastError()));
    // Recorded before the export is looked up, so the module stays loaded even when a later step
    // fails.
    LoadedModules().push_back(module);
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto entry = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!entry)
        return Fail(failure, dll + L" exports no DllGetClassObject", HRESULT_FROM_WIN32(GetLastError()));
    const HRESULT hr = entry(clsid, IID_IClassFactory, factory->PutVoid());
    // A success code with a null factory is a failure too, so a caller that gets true can use
    // *factory at once.
    if (FAILED(hr) || !*factory)
        return Fail(failure, dll + L" has no class factory for this filter", FAILED(hr) ? hr : E_POINTER);
    return true;
}

std::wstring RegistryText(const std::wstring& key, const wchar_t* value)
{
    wchar_t text[256] = {};
    // One character is held back, so the zeroed buffer ends in a terminator. Text that does not
    // fit makes the call fail and comes back empty.
    DWORD bytes = sizeof text - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS)
        return {};
    return text;
}

std::wstring DescribeFilter(IBaseFilter* filter, const FilterSource& source)
{
    std::wstring dll = source.dll;
    if (dll.empty()) {
        wchar_t clsid[64] = {};
        StringFromGUID2(source.clsid, clsid, 64);
        // The null value name reads the key's default value, where COM keeps the path of the
        // server.
        dll = RegistryText(std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32", nullptr);
        dll = dll.empty() ? std::wstring(L"registered") : L"registered: " + dll;
    }
    Com<IStatusInterface> status;
    char version[64] = {};
    if (filter && SUCCEEDED(filter->QueryInterface(IID_IStatusInterface, status.PutVoid())) &&
        SUCCEEDED(status->GetVersion(version, sizeof version)))
        return dll + L", version " + Widen(version);
    return dll + L", version unknown";
}

bool CreateFilter(const FilterSource& source, Com<IBaseFilter>* filter, Failure* failure)
{
    if (source.dll.empty()) {
        const HRESULT hr = CoCreateInstance(source.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter->PutVoid());
        // Only these two codes bring the advice to register; any other failure keeps the plain
        // message with its own code.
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
    // FindPin matches the filter's own pin identifiers, which need not equal the names in
    // PIN_INFO, hence the second search by name.
    if (SUCCEEDED(filter->FindPin(id, pin.Put())) && pin)
        return pin;
    Com<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())))
        return {};
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_INFO info{};
        if (SUCCEEDED(pin->QueryPinInfo(&info))) {
            // QueryPinInfo adds a reference to the owning filter; keeping it would stop the filter
            // from ever being destroyed.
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

void StopGraph(IGraphBuilder* graph)
{
    Com<IMediaControl> control;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaControl, control.PutVoid())))
        control->Stop();
    Com<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.Put())))
        return;
    Com<IBaseFilter> filter;
    while (filters->Next(1, filter.Put(), nullptr) == S_OK) {
        FILTER_STATE state = State_Stopped;
        // With a zero wait, GetState returns something other than S_OK while a state change is
        // under way, so a filter in transition is stopped as well.
        if (filter->GetState(0, &state) != S_OK || state != State_Stopped)
            filter->Stop();
    }
}

bool RunGraph(IGraphBuilder* graph, const wchar_t* label, const std::function<long()>& done, long total,
              HANDLE finished, bool progress, RunFailures* failures, DWORD stallMs)
{
    Com<IMediaControl> control;
    Com<IMediaEvent> events;
    Com<IMediaFilter> timing;
    HRESULT hr;
    if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, control.PutVoid())) ||
        FAILED(hr = graph->QueryInterface(IID_IMediaEvent, events.PutVoid()))) {
        failures->Report(hr, L"the filter graph has no control interfaces");
        return false;
    }
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, timing.PutVoid())))
        timing->SetSyncSource(nullptr);  // as fast as the filters go
    if (FAILED(hr = control->Run())) {
        failures->Report(hr, L"cannot run the graph", true);  // a filter's own failure says more
        failures->Stopping();
        StopGraph(graph);
        return false;
    }
    // No frame count should equal -1, so the first poll counts as a change and restarts the stall
    // timer.
    long lastDone = -1;
    DWORD lastChange = GetTickCount();
    for (;;) {
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Only the finished event ends the loop without an error; EC_COMPLETE is read below and
        // passed over like other events.
        if (WaitForSingleObject(finished, 0) == WAIT_OBJECT_0 || failures->Any())
            break;
        if (Interrupted()) {
            failures->Report(E_ABORT, L"interrupted");
            break;
        }
        // The wait of up to 50 ms for an event also paces the polling of the other conditions.
        if (events->GetEvent(&code, &p1, &p2, 50) == S_OK) {
            // Freeing first is fine for the codes below: their p1 is a plain HRESULT, not a
            // pointer.
            events->FreeEventParams(code, p1, p2);
            if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED || code == EC_ERRORABORTEX) {
                failures->Report(HRESULT(p1), L"the graph stopped with an error", true);
                break;
            }
            if (code == EC_USERABORT) {
                failures->Report(E_ABORT, L"the graph was aborted", true);
                break;
            }
        }
        const long now = done();
        if (now != lastDone) {
            lastDone = now;
            // The unsigned subtraction below survives the wrap of GetTickCount: from 0xFFFFFF00 to
            // 0x00000100 it gives 512 ms.
            lastChange = GetTickCount();
            if (progress) {
                if (total > 0)
                    Err(Format(L"\r%ls: %ld of %ld frames", label, now, total));
                else
                    Err(Format(L"\r%ls: %ld frames", label, now));
            }
        } else if (GetTickCount() - lastChange > stallMs) {
            failures->Report(HRESULT_FROM_WIN32(ERROR_TIMEOUT), Format(L"the graph stalled after %ld frames", now));
            break;
        }
    }
    if (progress) {
        const long now = done();
        Err(total > 0 ? Format(L"\r%ls: %ld of %ld frames\n", label, now, total) : Format(L"\r%ls: %ld frames\n", label, now));
    }
    failures->Stopping();
    // The graph's own Stop comes first because its result is the one reported; StopGraph then
    // deals with filters that are still not stopped.
    hr = control->Stop();
    StopGraph(graph);
    if (FAILED(hr))
        failures->Report(hr, L"cannot stop the graph", true);
    // A failure reported while stopping, or alongside the finished event, still makes the run
    // fail.
    return !failures->Any();
}

}  // namespace nzhost
