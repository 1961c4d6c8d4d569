// What every nzhost command shares: its arguments, the usage, help and error lines with their
// exit codes, COM for the command's life, the filters' class identifiers, and the files a run
// writes.
#pragma once

#include "avi/avi_writer.h"
#include "tools/host_common.h"
#include "tools/host_outputs.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace nzhost {

// {598fb8f7-c4c5-47b8-8461-95962919a7d1}
inline constexpr CLSID kDuoscope = {0x598fb8f7, 0xc4c5, 0x47b8, {0x84, 0x61, 0x95, 0x96, 0x29, 0x19, 0xa7, 0xd1}};
// {07807c54-ca6e-47ea-bb29-2ef1ac33af2b}
inline constexpr CLSID kDuoscopePage = {0x07807c54, 0xca6e, 0x47ea, {0xbb, 0x29, 0x2e, 0xf1, 0xac, 0x33, 0xaf, 0x2b}};
// {D710F353-A342-4335-AA5F-4C9BE46F019A}
inline constexpr CLSID kChromafold = {0xd710f353, 0xa342, 0x4335, {0xaa, 0x5f, 0x4c, 0x9b, 0xe4, 0x6f, 0x01, 0x9a}};
// {650BCC5F-4424-40AA-BA2A-08BCA0F204E1}
inline constexpr CLSID kChromafoldPage = {0x650bcc5f, 0x4424, 0x40aa, {0xba, 0x2a, 0x08, 0xbc, 0xa0, 0xf2, 0x04, 0xe1}};

extern const wchar_t kUsage[];
// "nzhost COMMAND --help": every option of the command with a line on what it does; null for an
// unknown command. "nzhost --help": the usage, the commands and the exit codes.
const wchar_t* CommandHelp(const std::wstring& command);
extern const wchar_t kHelp[];

struct UsageError {
    std::wstring text;
};

// The problem and the usage on stderr; kExitUsage.
int Usage(const std::wstring& problem);
// "nzhost: error: what: 0x... (NAME: text)" on stderr; kExitFailure.
int Fails(const Failure& failure);

bool ParseInt(const std::wstring& text, long minimum, long* value);

// Command-line arguments: positional ones and options with or without a value.
class Arguments {
public:
    Arguments(int argc, wchar_t** argv, std::initializer_list<const wchar_t*> valued,
              std::initializer_list<const wchar_t*> flags)
    {
        for (int i = 0; i < argc; ++i) {
            const std::wstring a = argv[i];
            if (a.size() > 1 && a[0] == L'-') {
                if (std::find_if(valued.begin(), valued.end(), [&](const wchar_t* v) { return a == v; }) != valued.end()) {
                    if (i + 1 >= argc)
                        throw UsageError{a + L" needs a value"};
                    m_values.emplace_back(a, argv[++i]);
                } else if (std::find_if(flags.begin(), flags.end(), [&](const wchar_t* v) { return a == v; }) != flags.end()) {
                    m_values.emplace_back(a, L"");
                } else {
                    throw UsageError{L"unknown option " + a};
                }
            } else {
                positional.push_back(a);
            }
        }
    }
    bool Has(const wchar_t* name) const
    {
        return std::any_of(m_values.begin(), m_values.end(), [&](const auto& v) { return v.first == name; });
    }
    std::wstring Value(const wchar_t* name) const
    {
        std::wstring value;
        for (const auto& v : m_values)
            if (v.first == name)
                value = v.second;  // the last one counts
        return value;
    }
    long Number(const wchar_t* name, long fallback, long minimum) const
    {
        if (!Has(name))
            return fallback;
        long v = 0;
        if (!ParseInt(Value(name), minimum, &v))
            throw UsageError{std::wstring(name) + L" needs a whole number of at least " + std::to_wstring(minimum) +
                             L", not \"" + Value(name) + L"\""};
        return v;
    }
    std::vector<std::wstring> positional;

private:
    std::vector<std::pair<std::wstring, std::wstring>> m_values;
};

struct ComScope {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComScope()
    {
        if (SUCCEEDED(hr))
            CoUninitialize();
    }
};

// The files a run writes: the clip, the figures files, any other file (a picture). Each is checked
// and created under a temporary name when added, before any graph is built; Finish renames them
// over their targets once the run has succeeded; a failure leaves every existing file as it was.
class RunOutputs {
public:
    // A file the outputs must not replace (an input of the run).
    void Protect(const std::wstring& input) { m_files.Protect(input); }
    bool AddClip(const std::wstring& path, Failure* failure);
    // Nothing happens for an empty path: the file stays closed.
    bool AddText(TextFile* file, const std::wstring& path, Failure* failure);
    // Any other output: *temporary is the name to write it under.
    bool Add(const std::wstring& path, std::wstring* temporary, Failure* failure);
    // After a failure: the temporary file of the output at path kept under a name of its own
    // beside it (*kept), before Fail removes the others.
    bool Keep(const std::wstring& path, std::wstring* kept, Failure* failure) { return m_files.Keep(path, kept, failure); }
    bool HasClip() const { return !m_clipPath.empty(); }
    // After the graph has stopped: the clip's indexes and headers written, the files closed and
    // renamed over their targets. Fails after Ctrl+C.
    bool Finish(Failure* failure);
    // The failure's line; every temporary file removed, or with keepPartial a valid clip of the
    // frames written kept under a name of its own (said on stderr). kExitFailure.
    int Fail(const Failure& failure, bool keepPartial);

    nz::avi::AviWriter clip;
    TextFile json, csv, overall;

private:
    OutputFiles m_files;
    std::wstring m_clipPath;
};

// The commands: argc and argv after the command's name; they return the exit code.
int Compare(int argc, wchar_t** argv);
int Convert(int argc, wchar_t** argv);
int MakeClips(int argc, wchar_t** argv);

// The host's own work over a run, in seconds of its threads: reading the inputs, writing the
// output, the figures (0: none).
struct HostWork {
    long frames = 0;
    double reading = 0, writing = 0, figures = 0;
};
// The run's time, the process's peak memory and the host's work a frame: "took 1.23 s, peak
// memory 45 MB; a frame: reading 0.41 ms, writing 0.70 ms, figures 0.52 ms".
std::wstring RunCost(ULONGLONG startTicks, const HostWork& work);

}  // namespace nzhost
