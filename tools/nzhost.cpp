// nzhost: runs the compare and converter filters on AVI files from the command line. The commands
// live in host_compare.cpp, host_convert.cpp and host_clips.cpp; info, --version and the command
// dispatch are here.
#include "tools/host_command.h"
#include "tools/host_graph.h"

#include "framework/settings_interface.h"
#include "framework/status_interface.h"

#include <cstring>
#include <cwchar>
#include <new>

using namespace nzhost;

namespace {

// {083863F1-70DE-11d0-BD40-00A0C911CE86}
const wchar_t kFilterCategoryKey[] = L"CLSID\\{083863F1-70DE-11d0-BD40-00A0C911CE86}\\Instance\\";

// Asks the DLL for each known class in turn instead of reading its registration, so an
// unregistered DLL can be described too. The registry only adds the registered name and, for
// filters, the friendly name and merit.
int Info(int argc, wchar_t** argv)
{
    Arguments args(argc, argv, {}, {});
    if (args.positional.size() != 1)
        return Usage(L"info takes one DLL file");
    const std::wstring dll = args.positional[0];
    // Declared before every COM pointer in this function, so it is destroyed after all of them
    // have let go of their objects.
    ComScope com;
    if (FAILED(com.hr))
        return Fails({L"cannot initialise COM", com.hr});
    struct Known {
        const CLSID* clsid;
        const wchar_t* what;
        bool filter;
    };
    const Known known[] = {{&kDuoscope, L"filter", true},
                           {&kDuoscopePage, L"property page", false},
                           {&kChromafold, L"filter", true},
                           {&kChromafoldPage, L"property page", false}};
    Out(L"DLL: " + dll + L"\n");
    int found = 0;
    for (const Known& k : known) {
        Com<IClassFactory> factory;
        Failure probe;
        if (!GetDllClassFactory(dll, *k.clsid, &factory, &probe)) {
            // These codes mean only that the DLL does not offer this one class, which is normal
            // for a DLL with a single filter, so the next class is tried. Any other code ends the
            // command.
            if (probe.hr != CLASS_E_CLASSNOTAVAILABLE && probe.hr != REGDB_E_CLASSNOTREG && probe.hr != E_POINTER &&
                probe.hr != E_INVALIDARG && probe.hr != E_NOINTERFACE)
                return Fails(probe);  // the file itself is the problem
            continue;
        }
        ++found;
        wchar_t clsid[64] = {};
        StringFromGUID2(*k.clsid, clsid, 64);
        const std::wstring registered = RegistryText(std::wstring(L"CLSID\\") + clsid, nullptr);
        Out(Format(L"class %ls: %ls%ls\n", clsid, k.what,
                   registered.empty() ? L" (not registered)" : (L", registered as \"" + registered + L"\"").c_str()));
        if (!k.filter)
            continue;
        BYTE data[512] = {};
        // On input the size of the buffer, on output the size of the value. A value longer than
        // 512 bytes makes the call fail, and the merit line is then left out.
        DWORD bytes = sizeof data;
        const std::wstring instance = std::wstring(kFilterCategoryKey) + clsid;
        if (RegGetValueW(HKEY_CLASSES_ROOT, instance.c_str(), L"FilterData", RRF_RT_REG_BINARY, nullptr, data, &bytes) ==
                ERROR_SUCCESS &&
            bytes >= 8) {
            // The merit is the second 32-bit word of FilterData, hence the demand for at least 8
            // bytes above. memcpy reads it without assuming that the byte array is aligned for a
            // DWORD.
            DWORD merit = 0;
            memcpy(&merit, data + 4, 4);
            Out(Format(L"  filter name \"%ls\", merit 0x%08lX\n", RegistryText(instance, L"FriendlyName").c_str(),
                       static_cast<unsigned long>(merit)));
        }
        Com<IBaseFilter> filter;
        // A filter that cannot be created is reported and passed over. It already counts as found,
        // so the command still goes on to the other classes and ends with kExitOk.
        HRESULT hr = factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid());
        if (FAILED(hr)) {
            Out(L"  cannot create it: " + DescribeHresult(hr, dll) + L"\n");
            continue;
        }
        Com<IEnumPins> pins;
        if (SUCCEEDED(filter->EnumPins(pins.Put()))) {
            Com<IPin> pin;
            while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
                PIN_INFO info{};
                LPWSTR id = nullptr;
                if (FAILED(pin->QueryPinInfo(&info)))
                    continue;
                // QueryPinInfo hands out a reference to the owning filter, which has to be
                // released for each pin or the filter would never be destroyed.
                if (info.pFilter)
                    info.pFilter->Release();
                // The result is not checked because id stays null on failure: it then prints as an
                // empty string, and CoTaskMemFree accepts null. On success the string belongs to
                // the caller.
                pin->QueryId(&id);
                Out(Format(L"  pin \"%ls\" (id \"%ls\"): %ls\n", info.achName, id ? id : L"", info.dir == PINDIR_INPUT ? L"input" : L"output"));
                CoTaskMemFree(id);
            }
        }
        Com<IStatusInterface> status;
        char version[64] = {};
        if (SUCCEEDED(filter.As(IID_IStatusInterface, &status)) && SUCCEEDED(status->GetVersion(version, sizeof version)))
            Out(L"  version " + Widen(version) + L"\n");
        else
            Out(L"  version: no IStatusInterface\n");
        Com<ISettingsInterface> settings;
        char text[1024] = {};
        if (SUCCEEDED(filter.As(IID_ISettingsInterface, &settings)) &&
            SUCCEEDED(settings->GetParameterSettings(text, sizeof text))) {
            // Splits the settings text at line feeds, drops a trailing carriage return and skips
            // empty lines: "a=1\r\n\r\nb=2" prints as the two lines "a=1" and "b=2". The last line
            // needs no line feed.
            std::wstring lines = Widen(text);
            size_t start = 0;
            while (start < lines.size()) {
                size_t end = lines.find(L'\n', start);
                std::wstring line = lines.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
                if (!line.empty() && line.back() == L'\r')
                    line.pop_back();
                if (!line.empty())
                    Out(L"  " + line + L"\n");
                start = end == std::wstring::npos ? lines.size() : end + 1;
            }
        }
    }
    // Reached without a hit only if every probe gave one of the harmless codes, so the DLL did
    // load but has none of the four classes.
    if (!found)
        return Fails({dll + L" serves none of the Nerio Zemo filters", CLASS_E_CLASSNOTAVAILABLE});
    return kExitOk;
}

// A path as the system's user sees it: under Wine the Unix path of a Windows one ("Z:\\x\\y" is
// "/x/y"), which Wine's kernel32 says through an export of its own; else the path itself.
std::wstring UsersPath(const std::wstring& path)
{
    using UnixName = char*(CDECL*)(const wchar_t*);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto unixName = kernel ? reinterpret_cast<UnixName>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")))
                                 : nullptr;
    // On Windows itself kernel32 has no such export, so unixName is null and the path is returned
    // unchanged. The same happens when Wine has no Unix name for the path.
    char* name = unixName ? unixName(path.c_str()) : nullptr;
    if (!name)
        return path;
    const std::wstring text = Widen(name);
    // The name was allocated on the process heap for the caller to free, which may happen only
    // after Widen has made its copy.
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

// The host's version and, for each filter, the DLL its registration names (in this process's
// registry view) and that DLL's version.
int Version(int argc, wchar_t**)
{
    // wmain has already removed the program and command names, so argc counts only what follows
    // --version.
    if (argc != 0)
        return Usage(L"--version takes no arguments");
    Out(Format(L"nzhost %hs (%ls)\n", NZHOST_VERSION, sizeof(void*) == 8 ? L"64-bit" : L"32-bit"));
    // A COM failure does not end the command here. It is tested again before a filter is created,
    // so the registered paths are still listed, with "version unknown" beside them.
    ComScope com;
    const struct {
        const CLSID* clsid;
        const wchar_t* name;
    } filters[] = {{&kDuoscope, L"Nerio Zemo Video Compare"}, {&kChromafold, L"Nerio Zemo RGB to YUV Converter"}};
    for (const auto& f : filters) {
        wchar_t clsid[64] = {};
        StringFromGUID2(*f.clsid, clsid, 64);
        const std::wstring server = RegistryText(std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32", nullptr);
        if (server.empty()) {
            Out(Format(L"%ls: not registered for %ls programs (give --dll PATH)\n", f.name,
                       sizeof(void*) == 8 ? L"64-bit" : L"32-bit"));
            continue;
        }
        std::wstring version = L"version unknown";
        Com<IBaseFilter> filter;
        Com<IStatusInterface> status;
        Failure failure;
        char text[64] = {};
        // Three outcomes: the version when the filter can be created and asked, the reason when
        // CreateFilter filled in failure, and otherwise the preset "version unknown", for example
        // for a filter without IStatusInterface.
        if (SUCCEEDED(com.hr) && CreateFilter({*f.clsid, f.name, L""}, &filter, &failure) &&
            SUCCEEDED(filter.As(IID_IStatusInterface, &status)) && SUCCEEDED(status->GetVersion(text, sizeof text)))
            version = L"version " + Widen(text);
        else if (!failure.what.empty())
            version = L"cannot be loaded: " + DescribeHresult(failure.hr, server);
        Out(Format(L"%ls: %ls, %ls\n", f.name, UsersPath(server).c_str(), version.c_str()));
    }
    return kExitOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    InterruptEvent();  // Ctrl+C from here on stops a run instead of the process
    if (argc < 2)
        return Usage(L"no command given");
    const std::wstring command = argv[1];
    // Covers the whole dispatch, so a UsageError or a failed allocation that leaves a command
    // becomes a message and an exit code instead of ending the process as an uncaught exception.
    try {
        if (command == L"help" || command == L"--help" || command == L"-h") {
            const wchar_t* help = CommandHelp(argc > 2 ? argv[2] : L"");
            if (!help)
                return Usage(L"no help for unknown command \"" + std::wstring(argv[2]) + L"\"");
            Out(help);
            return kExitOk;
        }
        if (command == L"--version")
            return Version(argc - 2, argv + 2);
        // A help switch anywhere after a known command wins over its other arguments: "compare
        // a.avi --help" prints the help and starts no run. An unknown command has no help text and
        // falls through to the message at the end.
        if (const wchar_t* help = CommandHelp(command)) {
            for (int i = 2; i < argc; ++i) {
                if (wcscmp(argv[i], L"--help") == 0 || wcscmp(argv[i], L"-h") == 0) {
                    Out(help);
                    return kExitOk;
                }
            }
        }
        // Commands get only the arguments after their own name: for "nzhost info x.dll" argc is 3
        // here and 1 in Info, with argv[0] being the DLL.
        if (command == L"compare")
            return Compare(argc - 2, argv + 2);
        if (command == L"convert")
            return Convert(argc - 2, argv + 2);
        if (command == L"info")
            return Info(argc - 2, argv + 2);
        if (command == L"make-clips")
            return MakeClips(argc - 2, argv + 2);
    } catch (const UsageError& e) {
        return Usage(e.text);
    } catch (const std::bad_alloc&) {
        return Fails({L"out of memory", E_OUTOFMEMORY});
    }
    return Usage(L"unknown command \"" + command + L"\"");
}
