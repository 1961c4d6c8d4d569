// A file on disk as the AVI reader's byte source: positioned reads, so frames can be read from
// any thread without a shared file pointer.
#include "avi/byte_source.h"

namespace nz::avi {
namespace {

// Serves byte ranges of an open file by passing the offset with each ReadFile call, so concurrent
// reads do not depend on where the file pointer stands. OpenFileBytes opens the file, takes its
// size once and hands both to a FileBytes, which closes the handle when destroyed.
class FileBytes : public ByteSource {
public:
    FileBytes(HANDLE file, ULONGLONG size) : m_file(file), m_size(size) {}
    ~FileBytes() override { CloseHandle(m_file); }
    ULONGLONG Size() const override { return m_size; }
    HRESULT Read(ULONGLONG offset, void* to, std::size_t bytes) const override
    {
        BYTE* out = static_cast<BYTE*>(to);
        while (bytes) {
            // ReadFile takes a DWORD count, so large reads go in steps of at most 1 GiB: 2.5 GiB
            // takes three calls.
            const DWORD part = DWORD(bytes < (1u << 30) ? bytes : (1u << 30));
            OVERLAPPED at{};
            at.Offset = DWORD(offset);
            at.OffsetHigh = DWORD(offset >> 32);
            DWORD got = 0;
            if (!ReadFile(m_file, out, part, &got, &at)) {
                const DWORD error = GetLastError();
                return HRESULT_FROM_WIN32(error ? error : ERROR_HANDLE_EOF);
            }
            // Fewer bytes than asked for means the file ended inside the range.
            if (got != part)
                return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
            out += part;
            offset += part;
            bytes -= part;
        }
        return S_OK;
    }

private:
    HANDLE m_file;
    ULONGLONG m_size;
};

}  // namespace

HRESULT OpenFileBytes(const wchar_t* path, std::unique_ptr<ByteSource>* source)
{
    source->reset();
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        // The error is saved before CloseHandle, which may overwrite it. No FileBytes owns the
        // handle yet, so it is closed here.
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        CloseHandle(file);
        return hr;
    }
    source->reset(new FileBytes(file, ULONGLONG(size.QuadPart)));
    return S_OK;
}

}  // namespace nz::avi
