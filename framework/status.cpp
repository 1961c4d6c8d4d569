/*
 * Copies version and status text into the caller's buffer, whole or not at all, and turns a failed
 * allocation into an HRESULT so that bad_alloc does not cross the COM boundary.
 */
#include "framework/status.h"

#include <cstring>
#include <new>

namespace {

HRESULT CopyText(const std::string& text, char* buffer, int bufferSize)
{
    if (!buffer)
        return E_POINTER;
    // The NUL needs a byte too: "1.7.47" has 6 characters, so size 6 fails and 7 succeeds. Testing
    // <= 0 first keeps a negative size from becoming a huge size_t.
    if (bufferSize <= 0 || text.size() >= static_cast<std::size_t>(bufferSize))
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return S_OK;
}

} // namespace

std::string VersionInfo::GetVersionString() const
{
    return std::to_string(kMajor) + "." + std::to_string(kMinor) + "." + std::to_string(kBuild);
}

HRESULT STDMETHODCALLTYPE CStatusInterface::GetVersion(char* buffer, int bufferSize)
{
    try {
        return CopyText(GetVersionString(), buffer, bufferSize);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT STDMETHODCALLTYPE CStatusInterface::GetStatus(char* buffer, int bufferSize)
{
    return CopyText(m_Status, buffer, bufferSize);
}

HRESULT STDMETHODCALLTYPE CStatusInterface::SetStatus(const char* text)
{
    if (!text)
        return E_POINTER;
    try {
        // Copying before touching m_Status keeps the old text when the allocation fails.
        std::string copy(text);
        m_Status.swap(copy);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
