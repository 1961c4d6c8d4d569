// Shared pieces of nzhost: an owning COM pointer, error reporting with HRESULT names and texts,
// the first failure of a run, Ctrl+C, output text files.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace nzhost {

enum ExitCode { kExitOk = 0, kExitUsage = 1, kExitFailure = 2 };

template <class T>
class Com {
public:
    Com() = default;
    explicit Com(T* p) : m_p(p) { if (m_p) m_p->AddRef(); }  // a reference of its own
    Com(const Com& o) : m_p(o.m_p) { if (m_p) m_p->AddRef(); }
    Com(Com&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    Com& operator=(Com o) noexcept { std::swap(m_p, o.m_p); return *this; }
    ~Com() { Reset(); }
    void Reset() { if (T* p = m_p) { m_p = nullptr; p->Release(); } }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    T** Put() { Reset(); return &m_p; }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    template <class U>
    HRESULT As(REFIID iid, Com<U>* out) const
    {
        return m_p ? m_p->QueryInterface(iid, out->PutVoid()) : E_POINTER;
    }

private:
    T* m_p = nullptr;
};

// A failure carried up to main: what was being done and its HRESULT (a failure code).
struct Failure {
    std::wstring what;
    HRESULT hr = E_FAIL;
};

// "0x80040207 (VFW_E_NO_ACCEPTABLE_TYPES: ...)": the code in hex, its name (the symbol of a known
// code, else "HRESULT_FROM_WIN32(n)" or its facility and code) and its text, with the system's
// inserts ("%1") filled with subject.
std::wstring DescribeHresult(HRESULT hr, const std::wstring& subject = L"the file");

// The first failure of a graph run, reported by whichever thread meets it. A failure that is only
// the consequence of another (a sample refused downstream, a buffer lost to the stop) is kept
// apart and counts only when nothing else failed; once the host stops the graph, new failures are
// consequences.
class RunFailures {
public:
    void Report(HRESULT hr, std::wstring what, bool consequence = false);
    void Stopping();
    bool Any() const;
    // The cause: the first failure, else the first consequence.
    bool First(Failure* failure) const;

private:
    mutable std::mutex m_lock;
    bool m_stopping = false;
    bool m_has[2] = {};
    Failure m_first[2];  // causes, consequences
};

// Ctrl+C, Ctrl+Break and closing the console set this manual-reset event instead of ending the
// process, so that a run can stop its graph and remove its temporary files.
HANDLE InterruptEvent();
bool Interrupted();

// Writes wide text to stdout / stderr as UTF-8.
void Out(const std::wstring& text);
void Err(const std::wstring& text);
std::wstring Format(const wchar_t* format, ...);
std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);

// Wide text written as UTF-8 to a file, buffered; created before anything runs, so that an
// unwritable path fails at once. Discard deletes the file.
class TextFile {
public:
    TextFile() = default;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    ~TextFile();
    HRESULT Create(const std::wstring& path);
    bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }
    HRESULT Write(const std::wstring& text);
    HRESULT Close();
    void Discard();

private:
    HRESULT Flush();
    HANDLE m_file = INVALID_HANDLE_VALUE;
    std::wstring m_path;
    std::string m_buffer;
    HRESULT m_error = S_OK;
};

bool IsTerminal(FILE* stream);
// The performance counter in seconds.
double Seconds();
// The process's largest working set so far, in bytes (0 if unknown).
ULONGLONG PeakWorkingSet();

std::wstring SubtypeName(const GUID& subtype);

}  // namespace nzhost
