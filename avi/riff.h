// Little-endian fields, FourCC codes and chunks of RIFF files, shared by the AVI reader and writer
// (and the tests that build unusual files).
#pragma once

#include "avi/avi_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nz::avi {

constexpr DWORD Fcc(const char (&c)[5])
{
    return DWORD(BYTE(c[0])) | DWORD(BYTE(c[1])) << 8 | DWORD(BYTE(c[2])) << 16 | DWORD(BYTE(c[3])) << 24;
}

inline WORD U16(const BYTE* p) { return WORD(p[0] | p[1] << 8); }
inline DWORD U32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }
inline ULONGLONG U64(const BYTE* p) { return ULONGLONG(U32(p)) | ULONGLONG(U32(p + 4)) << 32; }

inline void Put16(BYTE* p, WORD v)
{
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}
inline void Put32(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = BYTE(v >> (8 * i));
}
inline void Put64(BYTE* p, ULONGLONG v)
{
    Put32(p, DWORD(v));
    Put32(p + 4, DWORD(v >> 32));
}

// A growing block of RIFF bytes: chunks opened and closed around their contents.
class RiffBytes {
public:
    void U16(WORD v) { Put(v, 2); }
    void U32(DWORD v) { Put(v, 4); }
    void U64(ULONGLONG v) { Put(v, 8); }
    void Zeros(std::size_t n) { m_b.insert(m_b.end(), n, 0); }
    void Raw(const void* p, std::size_t n)
    {
        const BYTE* b = static_cast<const BYTE*>(p);
        m_b.insert(m_b.end(), b, b + n);
    }
    // Returns the position of the size field.
    std::size_t Open(DWORD id, DWORD listType = 0)
    {
        U32(id);
        const std::size_t at = m_b.size();
        U32(0);
        if (listType)
            U32(listType);
        return at;
    }
    void Close(std::size_t sizeAt)
    {
        Put32(&m_b[sizeAt], DWORD(m_b.size() - sizeAt - 4));
        if ((m_b.size() - sizeAt) & 1)
            m_b.push_back(0);
    }
    std::vector<BYTE> Take() { return std::move(m_b); }

private:
    void Put(ULONGLONG v, int n)
    {
        for (int i = 0; i < n; ++i)
            m_b.push_back(BYTE(v >> (8 * i)));
    }
    std::vector<BYTE> m_b;
};

}  // namespace nz::avi
