// Little-endian fields and FourCC codes of RIFF files, shared by the AVI reader and writer.
#pragma once

#include <windows.h>

#include <cstdint>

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

}  // namespace nz::avi
