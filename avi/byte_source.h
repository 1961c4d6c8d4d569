// The bytes the AVI reader parses: a file on disk, or a block in memory (tests, fuzz targets).
// The reader asks only for ranges it has checked against Size().
#pragma once

#include "avi/avi_types.h"

#include <cstddef>
#include <cstring>
#include <memory>

namespace nz::avi {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual ULONGLONG Size() const = 0;
    // Reads bytes at offset into to. S_OK; HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) when the source
    // ends first; or the file error. May be called from several threads at once.
    virtual HRESULT Read(ULONGLONG offset, void* to, std::size_t bytes) const = 0;
};

// Bytes owned by the caller, who keeps them while the source lives.
class MemoryBytes : public ByteSource {
public:
    MemoryBytes(const void* data, std::size_t size) : m_data(static_cast<const BYTE*>(data)), m_size(size) {}
    ULONGLONG Size() const override { return m_size; }
    HRESULT Read(ULONGLONG offset, void* to, std::size_t bytes) const override
    {
        if (offset > m_size || bytes > m_size - offset)
            return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
        if (bytes)
            std::memcpy(to, m_data + offset, bytes);
        return S_OK;
    }

private:
    const BYTE* m_data;
    std::size_t m_size;
};

#ifdef _WIN32
// Opens the file for reading (shared with other readers). S_OK or the file error.
HRESULT OpenFileBytes(const wchar_t* path, std::unique_ptr<ByteSource>* source);
#endif

}  // namespace nz::avi
