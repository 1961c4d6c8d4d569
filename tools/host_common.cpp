/*
 * Supplies the services under the commands: error codes turned into text, the first failure of a
 * run, the Ctrl+C event, UTF-8 conversion, console output and buffered text files. Text is UTF-16
 * inside the program and passes through Narrow on its way to a stream or file. RunFailures guards
 * its state with a lock, so several threads may report to it. TextFile remembers its first error,
 * so a caller may write on and learn the outcome from Close.
 */
#include "tools/host_common.h"

#include "avi/avi_format.h"
#include "framework/media_subtypes.h"

#include <io.h>
#include <psapi.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace nzhost {
namespace {

// A null text, as E_ACCESSDENIED has, makes DescribeHresult ask the system for the wording, into
// which the subject can be put.
struct NamedCode {
    HRESULT hr;
    const wchar_t* name;
    const wchar_t* text;
};

// Searched before the Win32 names by the whole HRESULT. That matters for codes such as
// E_ACCESSDENIED (0x80070005), which also lies in the Win32 facility: it is shown under the name
// given here.
const NamedCode kCodes[] = {
    {VFW_E_INVALIDMEDIATYPE, L"VFW_E_INVALIDMEDIATYPE", L"the media type is not valid"},
    {VFW_E_NO_ACCEPTABLE_TYPES, L"VFW_E_NO_ACCEPTABLE_TYPES", L"the pins have no media type in common"},
    {VFW_E_NOT_CONNECTED, L"VFW_E_NOT_CONNECTED", L"the pin is not connected"},
    {VFW_E_ALREADY_CONNECTED, L"VFW_E_ALREADY_CONNECTED", L"the pin is already connected"},
    {VFW_E_TYPE_NOT_ACCEPTED, L"VFW_E_TYPE_NOT_ACCEPTED", L"the media type was not accepted"},
    {VFW_E_CANNOT_CONNECT, L"VFW_E_CANNOT_CONNECT", L"no combination of intermediate filters connects the pins"},
    {VFW_E_CANNOT_RENDER, L"VFW_E_CANNOT_RENDER", L"no combination of filters renders the stream"},
    {VFW_E_NOT_FOUND, L"VFW_E_NOT_FOUND", L"the object was not found"},
    {VFW_E_NOT_STOPPED, L"VFW_E_NOT_STOPPED", L"the filter is not stopped"},
    {VFW_E_WRONG_STATE, L"VFW_E_WRONG_STATE", L"the operation is not possible in the current state"},
    {VFW_E_NO_ALLOCATOR, L"VFW_E_NO_ALLOCATOR", L"no sample allocator is set"},
    {VFW_E_SIZENOTSET, L"VFW_E_SIZENOTSET", L"the allocator's buffer size is not set"},
    {VFW_E_INVALID_FILE_FORMAT, L"VFW_E_INVALID_FILE_FORMAT", L"the file format is not valid"},
    {VFW_E_UNSUPPORTED_STREAM, L"VFW_E_UNSUPPORTED_STREAM", L"the stream format is not supported"},
    {VFW_E_UNKNOWN_FILE_TYPE, L"VFW_E_UNKNOWN_FILE_TYPE", L"the file type is not recognised"},
    {VFW_E_NOT_COMMITTED, L"VFW_E_NOT_COMMITTED", L"the allocator is not committed"},
    {VFW_E_RUNTIME_ERROR, L"VFW_E_RUNTIME_ERROR", L"a run-time error occurred"},
    {VFW_E_BUFFER_UNDERFLOW, L"VFW_E_BUFFER_UNDERFLOW", L"the sample holds less data than a frame"},
    {VFW_E_BUFFER_OVERFLOW, L"VFW_E_BUFFER_OVERFLOW", L"the buffer is too small for the data"},
    {VFW_E_TIMEOUT, L"VFW_E_TIMEOUT", L"the operation timed out"},
    {STG_E_WRITEFAULT, L"STG_E_WRITEFAULT", L"the data could not be written"},
    {STG_E_READFAULT, L"STG_E_READFAULT", L"the data could not be read"},
    {STG_E_MEDIUMFULL, L"STG_E_MEDIUMFULL", L"the disk is full"},
    {E_ABORT, L"E_ABORT", L"the operation was aborted"},
    {REGDB_E_CLASSNOTREG, L"REGDB_E_CLASSNOTREG", L"the class is not registered"},
    {CLASS_E_CLASSNOTAVAILABLE, L"CLASS_E_CLASSNOTAVAILABLE", L"the DLL does not serve this class"},
    {E_NOINTERFACE, L"E_NOINTERFACE", L"the object does not have this interface"},
    {E_OUTOFMEMORY, L"E_OUTOFMEMORY", L"out of memory"},
    {E_INVALIDARG, L"E_INVALIDARG", L"an argument is not valid"},
    {E_POINTER, L"E_POINTER", L"a pointer is not valid"},
    {E_UNEXPECTED, L"E_UNEXPECTED", L"unexpected failure"},
    {E_FAIL, L"E_FAIL", L"unspecified failure"},
    {E_NOTIMPL, L"E_NOTIMPL", L"not implemented"},
    {E_ACCESSDENIED, L"E_ACCESSDENIED", nullptr},
    {WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, L"WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT", L"the pixel format is not supported"},
};

// Win32 codes by the name of their ERROR_ constant, for HRESULT_FROM_WIN32 values.
struct NamedWin32 {
    DWORD code;
    const wchar_t* name;
};

// A code missing from this list is still described: it appears as HRESULT_FROM_WIN32(n) with the
// system's text.
const NamedWin32 kWin32[] = {
    {ERROR_INVALID_FUNCTION, L"ERROR_INVALID_FUNCTION"},
    {ERROR_FILE_NOT_FOUND, L"ERROR_FILE_NOT_FOUND"},
    {ERROR_PATH_NOT_FOUND, L"ERROR_PATH_NOT_FOUND"},
    {ERROR_TOO_MANY_OPEN_FILES, L"ERROR_TOO_MANY_OPEN_FILES"},
    {ERROR_ACCESS_DENIED, L"ERROR_ACCESS_DENIED"},
    {ERROR_INVALID_HANDLE, L"ERROR_INVALID_HANDLE"},
    {ERROR_NOT_ENOUGH_MEMORY, L"ERROR_NOT_ENOUGH_MEMORY"},
    {ERROR_OUTOFMEMORY, L"ERROR_OUTOFMEMORY"},
    {ERROR_WRITE_PROTECT, L"ERROR_WRITE_PROTECT"},
    {ERROR_NOT_READY, L"ERROR_NOT_READY"},
    {ERROR_WRITE_FAULT, L"ERROR_WRITE_FAULT"},
    {ERROR_READ_FAULT, L"ERROR_READ_FAULT"},
    {ERROR_SHARING_VIOLATION, L"ERROR_SHARING_VIOLATION"},
    {ERROR_LOCK_VIOLATION, L"ERROR_LOCK_VIOLATION"},
    {ERROR_HANDLE_EOF, L"ERROR_HANDLE_EOF"},
    {ERROR_HANDLE_DISK_FULL, L"ERROR_HANDLE_DISK_FULL"},
    {ERROR_NOT_SUPPORTED, L"ERROR_NOT_SUPPORTED"},
    {ERROR_FILE_EXISTS, L"ERROR_FILE_EXISTS"},
    {ERROR_CANNOT_MAKE, L"ERROR_CANNOT_MAKE"},
    {ERROR_INVALID_PARAMETER, L"ERROR_INVALID_PARAMETER"},
    {ERROR_DISK_FULL, L"ERROR_DISK_FULL"},
    {ERROR_INVALID_NAME, L"ERROR_INVALID_NAME"},
    {ERROR_MOD_NOT_FOUND, L"ERROR_MOD_NOT_FOUND"},
    {ERROR_PROC_NOT_FOUND, L"ERROR_PROC_NOT_FOUND"},
    {ERROR_ALREADY_EXISTS, L"ERROR_ALREADY_EXISTS"},
    {ERROR_BAD_EXE_FORMAT, L"ERROR_BAD_EXE_FORMAT"},
    {ERROR_FILENAME_EXCED_RANGE, L"ERROR_FILENAME_EXCED_RANGE"},
    {ERROR_DIRECTORY, L"ERROR_DIRECTORY"},
    {ERROR_OPERATION_ABORTED, L"ERROR_OPERATION_ABORTED"},
    {ERROR_NOACCESS, L"ERROR_NOACCESS"},
    {ERROR_DLL_INIT_FAILED, L"ERROR_DLL_INIT_FAILED"},
    {ERROR_CANCELLED, L"ERROR_CANCELLED"},
    {ERROR_TIMEOUT, L"ERROR_TIMEOUT"},
};

// Counted in UTF-8 bytes. It is the level at which TextFile::Write flushes, not a limit: with
// 65530 bytes waiting, 10 more make 65540 and all of them are written.
constexpr std::size_t kTextBuffer = 1 << 16;

// The system's text for hr, its inserts (%1, %2, ...) given the subject.
std::wstring SystemText(HRESULT hr, const std::wstring& subject)
{
    wchar_t* buffer = nullptr;
    // No arguments are passed, so inserts must be ignored: the markers then stay in the text and
    // are replaced below. The system allocates the buffer, which LocalFree has to release.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring raw = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    std::wstring text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // With the subject a.dll, "%1 is not a valid Win32 application." becomes "a.dll is not a
        // valid Win32 application". The subject is copied, not scanned again, so a percent sign in
        // a path does no harm. An empty subject just removes the marker.
        if (raw[i] == L'%' && i + 1 < raw.size() && raw[i + 1] >= L'1' && raw[i + 1] <= L'9') {
            text += subject;
            ++i;
            // Takes the remaining digits of the marker, so that %12 counts as one insert and
            // leaves no stray 2.
            while (i + 1 < raw.size() && raw[i + 1] >= L'0' && raw[i + 1] <= L'9')
                ++i;
        } else if (raw[i] == L'\r' || raw[i] == L'\n') {
            text += L' ';
        } else {
            text += raw[i];
        }
    }
    // System messages end in a full stop and a line break; both go, because the caller closes the
    // text with a bracket.
    while (!text.empty() && (text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return text;
}

// A terminal sees each line at once; a file or pipe gets stdout in blocks (stderr is unbuffered).
void Write(FILE* stream, const std::wstring& text)
{
    // Decided once, at the first write; redirecting stdout later in the process does not change
    // it.
    static const bool flushStdout = _isatty(_fileno(stdout)) != 0;
    const std::string bytes = Narrow(text);
    fwrite(bytes.data(), 1, bytes.size(), stream);
    if (stream != stdout || flushStdout)
        fflush(stream);
}

}  // namespace

// The name comes from the first source that knows the code: kCodes, then the Win32 names, then
// bare facility and code numbers. The wording is found separately, from kCodes or else from the
// system, and is left out if neither has any.
std::wstring DescribeHresult(HRESULT hr, const std::wstring& subject)
{
    std::wstring name, text;
    for (const NamedCode& code : kCodes) {
        if (code.hr == hr) {
            name = code.name;
            if (code.text)
                text = code.text;
            break;
        }
    }
    // For 0x80070002 the facility is 7, which is FACILITY_WIN32, and the code is 2, so the name
    // becomes ERROR_FILE_NOT_FOUND.
    if (name.empty() && HRESULT_FACILITY(hr) == FACILITY_WIN32) {
        const DWORD win32 = DWORD(HRESULT_CODE(hr));
        name = Format(L"HRESULT_FROM_WIN32(%lu)", static_cast<unsigned long>(win32));
        for (const NamedWin32& code : kWin32)
            if (code.code == win32)
                name = code.name;
    }
    // For example, 0x80040201 is not in the table and reads "facility 4, code 513".
    if (name.empty())
        name = Format(L"facility %u, code %u", unsigned(HRESULT_FACILITY(hr)), unsigned(HRESULT_CODE(hr)));
    if (text.empty())
        text = SystemText(hr, subject);
    std::wstring result = Format(L"0x%08lX (", static_cast<unsigned long>(hr)) + name;
    if (!text.empty())
        result += L": " + text;
    return result + L")";
}

// Keeps two slots: 0 for causes, 1 for consequences and for whatever arrives once stopping has
// begun. Only the first report in each slot is kept. If E_ABORT comes in as a consequence and
// STG_E_MEDIUMFULL follows as a cause, both are held and First returns the full disk.
void RunFailures::Report(HRESULT hr, std::wstring what, bool consequence)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int kind = consequence || m_stopping ? 1 : 0;
    if (m_has[kind])
        return;
    m_has[kind] = true;
    m_first[kind] = {std::move(what), FAILED(hr) ? hr : E_FAIL};
}

// Call before the graph is stopped, so that errors provoked by the stop itself cannot pass for the
// cause. Reports made earlier keep their slot.
void RunFailures::Stopping()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
}

bool RunFailures::Any() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_has[0] || m_has[1];
}

// Causes are looked at before consequences, whatever order they came in. *failure is left alone
// when nothing was reported.
bool RunFailures::First(Failure* failure) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (int kind = 0; kind < 2; ++kind) {
        if (m_has[kind]) {
            *failure = m_first[kind];
            return true;
        }
    }
    return false;
}

namespace {

// Windows runs this on a thread of its own, so it only sets the event and leaves the work to the
// threads that watch it. Returning TRUE keeps the default handler from ending the process before
// the temporary files are dealt with.
BOOL WINAPI OnConsoleControl(DWORD)
{
    SetEvent(InterruptEvent());
    return TRUE;  // the run stops by itself
}

}  // namespace

// The first call creates the event and installs the handler; until then Ctrl+C ends the process in
// the default way, so a run has to call this or Interrupted before it has files to protect.
HANDLE InterruptEvent()
{
    static const HANDLE event = [] {
        // Manual reset and not signalled at first: once set it stays set, so every waiting thread
        // and every later Interrupted call sees the same interrupt.
        const HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(OnConsoleControl, TRUE);
        return e;
    }();
    return event;
}

// A timeout of 0 asks without waiting, so this can be called in a loop over frames.
bool Interrupted() { return WaitForSingleObject(InterruptEvent(), 0) == WAIT_OBJECT_0; }

// Takes printf arguments, so a std::wstring must be passed as c_str() for %ls. The buffer grows
// fourfold from 512 until the text fits.
std::wstring Format(const wchar_t* format, ...)
{
    std::vector<wchar_t> buffer(512);
    for (;;) {
        va_list args;
        // Started afresh on each pass, because formatting uses up the argument list.
        va_start(args, format);
        const int n = _vsnwprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        // _vsnwprintf returns a negative number when the text does not fit, and exactly the buffer
        // size when only the terminator is missing; both lead to another, larger pass.
        if (n >= 0 && size_t(n) < buffer.size())
            return std::wstring(buffer.data(), size_t(n));
        // The sizes run 512, 2048, 8192 and so on to 2097152, the first above the limit of
        // 1048576. Text that does not fit there is cut, which also ends the loop if formatting
        // fails for another reason.
        if (buffer.size() > (1u << 20))
            return std::wstring(buffer.data(), buffer.size() - 1);
        buffer.resize(buffer.size() * 4);
    }
}

// The first conversion call measures, the second fills. The length is passed explicitly, so no
// terminator is counted and embedded nulls survive.
std::string Narrow(const std::wstring& text)
{
    // The conversion function treats a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &bytes[0], n, nullptr, nullptr);
    return bytes;
}

// The reverse of Narrow, with the same two passes. With flags 0, bytes that are not valid UTF-8
// become replacement characters and do not fail the call.
std::wstring Widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], n);
    return wide;
}

void Out(const std::wstring& text) { Write(stdout, text); }
void Err(const std::wstring& text) { Write(stderr, text); }

// Closes the handle without flushing, so Close must have been called if the buffered text is to
// reach the file.
TextFile::~TextFile()
{
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
}

// Replaces an existing file, which is why RunOutputs passes a temporary name. m_path is set only
// on success, so Discard can delete only a file that was created here.
HRESULT TextFile::Create(const std::wstring& path)
{
    m_file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (m_file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    m_path = path;
    return S_OK;
}

HRESULT TextFile::Flush()
{
    // After the first error nothing more is written, and that error is returned from then on.
    if (m_buffer.empty() || FAILED(m_error))
        return m_error;
    DWORD written = 0;
    if (!WriteFile(m_file, m_buffer.data(), DWORD(m_buffer.size()), &written, nullptr))
        m_error = HRESULT_FROM_WIN32(GetLastError());
    else if (written != m_buffer.size())
        m_error = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    m_buffer.clear();
    return m_error;
}

HRESULT TextFile::Write(const std::wstring& text)
{
    // A file that was not asked for is never opened, and writing to it succeeds without effect, so
    // callers need not test which outputs exist.
    if (m_file == INVALID_HANDLE_VALUE)
        return S_OK;
    m_buffer += Narrow(text);
    return m_buffer.size() >= kTextBuffer ? Flush() : m_error;
}

// The result covers the whole life of the file, since any earlier write error is still in m_error.
// The handle is closed even if the last flush failed, and a second call returns the same result.
HRESULT TextFile::Close()
{
    if (m_file == INVALID_HANDLE_VALUE)
        return m_error;
    Flush();
    if (!CloseHandle(m_file) && SUCCEEDED(m_error))
        m_error = HRESULT_FROM_WIN32(GetLastError());
    m_file = INVALID_HANDLE_VALUE;
    return m_error;
}

// The handle goes first, as an open file without delete sharing cannot be deleted. Close keeps
// m_path, so this removes a file that is already closed as well.
void TextFile::Discard()
{
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    if (!m_path.empty())
        DeleteFileW(m_path.c_str());
}

bool IsTerminal(FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// The counter's starting point is arbitrary, so only the difference between two calls means
// anything.
double Seconds()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

// In bytes, the highest value since the process started and not just for one run; 0 if the query
// fails.
ULONGLONG PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.PeakWorkingSetSize : 0;
}

std::wstring SubtypeName(const GUID& subtype)
{
    if (subtype == MEDIASUBTYPE_RGB24)
        return L"RGB24";
    if (subtype == MEDIASUBTYPE_RGB32)
        return L"RGB32";
    if (subtype == MEDIASUBTYPE_ARGB32)
        return L"ARGB32";
    if (subtype == MEDIASUBTYPE_RGB555)
        return L"RGB555";
    if (subtype == MEDIASUBTYPE_RGB565)
        return L"RGB565";
    // Builds the subtype that Data1 would give as a FourCC and compares the whole GUID, so a GUID
    // that merely begins with four readable bytes is not mistaken for one. Other subtypes are
    // printed as GUID text, which needs 39 characters with its terminator.
    if (nz::SameGuid(subtype, nz::FourccSubtype(subtype.Data1)))
        return nz::avi::FourccText(subtype.Data1);
    wchar_t text[64] = {};
    StringFromGUID2(subtype, text, 64);
    return text;
}

}  // namespace nzhost
