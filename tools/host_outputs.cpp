/*
 * Writes outputs under temporary names beside their targets, so that a target is replaced only
 * when the run commits. Inputs go to Protect before outputs go to Add, because Add compares a
 * target only with what is recorded so far. Add creates the temporary file that the caller fills;
 * afterwards Commit moves it over the target, Keep saves it under a partial name, or Abandon
 * deletes it. The pending flag of each entry ties these together: once it is cleared, the other
 * calls pass over that entry.
 */
#include "tools/host_outputs.h"

#include <cwctype>

namespace nzhost {
namespace {

bool Fail(Failure* failure, std::wstring what, HRESULT hr)
{
    *failure = {std::move(what), hr};
    return false;
}

// Gives a form for comparing paths, not for opening them: absolute, lower case, with backslashes.
// In C:\Work, "out/A.avi" becomes "c:\work\out\a.avi". If the path cannot be resolved or does not
// fit, the text as given is folded instead.
std::wstring FullPath(const std::wstring& path)
{
    wchar_t full[MAX_PATH * 4] = {};
    const DWORD n = GetFullPathNameW(path.c_str(), DWORD(sizeof full / sizeof full[0]), full, nullptr);
    std::wstring text = n && n < sizeof full / sizeof full[0] ? std::wstring(full, n) : path;
    for (wchar_t& c : text)
        c = c == L'/' ? L'\\' : wchar_t(std::towlower(c));
    return text;
}

}  // namespace

void SplitPath(const std::wstring& path, std::wstring* folder, std::wstring* name)
{
    // The folder keeps its separator, so folder + name gives the path back: "out/a.avi" splits
    // into "out/" and "a.avi". A path ending in a separator has an empty name.
    const std::size_t at = path.find_last_of(L"/\\");
    *folder = at == std::wstring::npos ? std::wstring() : path.substr(0, at + 1);
    *name = at == std::wstring::npos ? path : path.substr(at + 1);
}

// Volume serial and file index identify the file itself, so two spellings or hard links of one
// file match. A file that cannot be opened leaves known unset by this function.
OutputFiles::Identity OutputFiles::IdentityOf(const std::wstring& path)
{
    Identity id;
    // Asking only for attributes and sharing everything lets this work while others have the file
    // open; FILE_FLAG_BACKUP_SEMANTICS is what allows opening a folder.
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return id;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info)) {
        id.volume = info.dwVolumeSerialNumber;
        id.high = info.nFileIndexHigh;
        id.low = info.nFileIndexLow;
        id.known = true;
    }
    CloseHandle(file);
    return id;
}

// The path is kept beside the identity so that an input can still be matched by name when its
// identity could not be read.
void OutputFiles::Protect(const std::wstring& path) { m_protected.push_back({IdentityOf(path), FullPath(path)}); }

bool OutputFiles::Add(const std::wstring& target, std::wstring* temporary, Failure* failure)
{
    std::wstring folder, name;
    SplitPath(target, &folder, &name);
    const std::wstring cannot = L"cannot write " + target + L": ";
    if (name.empty() || name == L"." || name == L"..")
        return Fail(failure, cannot + L"it names a folder, not a file", HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE));
    Entry entry;
    entry.target = target;
    entry.full = FullPath(target);
    // Devices (/dev/null under Wine) give no attributes but open as files of another type.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    // Read at once, since the CreateFileW below can overwrite the thread's last error.
    const DWORD attributesError = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
    const HANDLE file = CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const DWORD openError = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    const DWORD type = file != INVALID_HANDLE_VALUE ? GetFileType(file) : FILE_TYPE_UNKNOWN;
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    // Absent needs both lookups to say "not found". Any other error leaves the target counted as
    // present, and the tests below refuse it. A missing folder passes here and fails when the
    // temporary file is created.
    const bool absent = attributes == INVALID_FILE_ATTRIBUTES && file == INVALID_HANDLE_VALUE &&
                        (attributesError == ERROR_FILE_NOT_FOUND || attributesError == ERROR_PATH_NOT_FOUND) &&
                        (openError == ERROR_FILE_NOT_FOUND || openError == ERROR_PATH_NOT_FOUND);
    if (!absent) {
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Fail(failure, cannot + L"it is a folder, not a file", HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE));
        if (file == INVALID_HANDLE_VALUE && attributes != INVALID_FILE_ATTRIBUTES)
            return Fail(failure, cannot + L"it cannot be opened", HRESULT_FROM_WIN32(openError));
        if (type != FILE_TYPE_DISK || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DEVICE))
            return Fail(failure, cannot + L"it is not a regular file (a device or a pipe)", HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE));
        if (attributes & FILE_ATTRIBUTE_READONLY)
            return Fail(failure, cannot + L"it is read-only", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
        entry.identity = IdentityOf(target);
    }
    // Both comparisons matter: the identity finds one file under two names, and the path finds a
    // clash when there is no file yet to identify.
    for (const Protected& input : m_protected)
        if (input.identity == entry.identity || input.full == entry.full)
            return Fail(failure, cannot + L"it is an input of this run", HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    for (const Entry& other : m_entries)
        if (other.full == entry.full || other.identity == entry.identity)
            return Fail(failure, cannot + L"it is given for two outputs", E_INVALIDARG);

    // The temporary file shares the target's folder, so the later move is a rename within one
    // folder. For "out/a.avi" and process 1234 it is "out/.a.avi.1234.tmp", then
    // "out/.a.avi.1234-1.tmp" if that is taken.
    const std::wstring stem = folder + L"." + name + L"." + std::to_wstring(GetCurrentProcessId());
    for (int n = 0;; ++n) {
        entry.temporary = stem + (n ? L"-" + std::to_wstring(n) : std::wstring()) + L".tmp";
        // CREATE_NEW fails on an existing file, so the name is claimed without overwriting
        // anything, and an unwritable folder shows up before any output is made.
        const HANDLE file = CreateFileW(entry.temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            break;
        }
        const DWORD error = GetLastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || n >= 100)
            return Fail(failure, cannot + L"its folder takes no new file", HRESULT_FROM_WIN32(error));
    }
    *temporary = entry.temporary;
    // Stored only once the temporary file exists, so Abandon deletes no file that Add did not
    // create.
    m_entries.push_back(std::move(entry));
    return true;
}

// Writers must have closed their files first, as a handle opened without delete sharing blocks the
// move. Entries move in the order they were added; if the second of three fails, the first target
// stays replaced and the other two temporary files are deleted.
bool OutputFiles::Commit(Failure* failure)
{
    for (Entry& e : m_entries) {
        if (!e.pending)
            continue;
        if (!MoveFileExW(e.temporary.c_str(), e.target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            // Saved before Abandon, whose DeleteFileW calls can change the last error.
            const DWORD error = GetLastError();
            Abandon();
            return Fail(failure, L"cannot replace " + e.target + L" with the new file", HRESULT_FROM_WIN32(error));
        }
        e.pending = false;
    }
    return true;
}

void OutputFiles::Abandon()
{
    for (Entry& e : m_entries) {
        if (e.pending)
            DeleteFileW(e.temporary.c_str());
        // Cleared even if the deletion failed, so calling this again does nothing.
        e.pending = false;
    }
}

// The target must be spelled exactly as it was given to Add, since the strings are compared as
// they are.
bool OutputFiles::Keep(const std::wstring& target, std::wstring* kept, Failure* failure)
{
    for (Entry& e : m_entries) {
        if (e.target != target || !e.pending)
            continue;
        std::wstring folder, name;
        SplitPath(target, &folder, &name);
        const std::size_t dot = name.find_last_of(L'.');
        // A dot at the start is part of the name, not an extension: "a.avi" becomes
        // "a.partial.avi", then "a.partial-2.avi", but ".avi" becomes ".avi.partial".
        const std::wstring base = dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
        const std::wstring extension = dot == std::wstring::npos || dot == 0 ? std::wstring() : name.substr(dot);
        for (int n = 1; n <= 100; ++n) {
            *kept = folder + base + L".partial" + (n > 1 ? L"-" + std::to_wstring(n) : std::wstring()) + extension;
            // Without the replace flag an earlier partial clip survives, and the next number is
            // tried. On failure the entry stays pending, so Abandon can still delete it.
            if (MoveFileExW(e.temporary.c_str(), kept->c_str(), 0)) {
                e.pending = false;
                return true;
            }
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                return Fail(failure, L"cannot keep the partial clip as " + *kept, HRESULT_FROM_WIN32(error));
        }
        return Fail(failure, L"cannot keep the partial clip: every name up to " + *kept + L" is taken",
                    HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    }
    // Reached when the target was never added, or when its entry is no longer pending.
    return Fail(failure, L"no partial file of " + target, E_UNEXPECTED);
}

}  // namespace nzhost
