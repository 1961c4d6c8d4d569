// Media subtype identifiers of every layout the two filters handle, as compile-time constants.
// Usable without Windows headers (natively a layout-compatible GUID stand-in is declared), so the
// pixel kernels and their native tests share the same values as the filters.
#pragma once

#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <guiddef.h>
#else
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
#endif

namespace nz {

inline bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// FOURCC code as stored in a little-endian DWORD: 'YUY2' -> 0x32595559.
constexpr std::uint32_t Fourcc(const char (&code)[5])
{
    return std::uint32_t(std::uint8_t(code[0])) | std::uint32_t(std::uint8_t(code[1])) << 8 |
           std::uint32_t(std::uint8_t(code[2])) << 16 | std::uint32_t(std::uint8_t(code[3])) << 24;
}

// Uncompressed YUV subtypes are {FOURCC-0000-0010-8000-00AA00389B71}.
constexpr GUID FourccSubtype(std::uint32_t fourcc)
{
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

namespace subtype {
inline constexpr GUID RGB24 = {0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr GUID RGB32 = {0xe436eb7e, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr GUID RGB555 = {0xe436eb7c, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr GUID RGB565 = {0xe436eb7b, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr GUID ARGB32 = {0x773c9ac0, 0x3274, 0x11d0, {0xb7, 0x24, 0x00, 0xaa, 0x00, 0x6c, 0x1a, 0x01}};
inline constexpr GUID ARGB1555 = {0x297c55af, 0xe209, 0x4cb3, {0xb7, 0x57, 0xc7, 0x6d, 0x6b, 0x9c, 0x88, 0xa8}};
// Treated exactly like I420 (planar 4:2:0, 12 bits per pixel).
inline constexpr GUID Planar420 = {0xc528b79f, 0xf025, 0x4eb7, {0x92, 0xb0, 0x46, 0xce, 0x81, 0x67, 0xe9, 0xf8}};
inline constexpr GUID AYUV = FourccSubtype(Fourcc("AYUV"));
inline constexpr GUID YV24 = FourccSubtype(Fourcc("YV24"));
inline constexpr GUID YUY2 = FourccSubtype(Fourcc("YUY2"));
inline constexpr GUID YUYV = FourccSubtype(Fourcc("YUYV"));
inline constexpr GUID YVYU = FourccSubtype(Fourcc("YVYU"));
inline constexpr GUID UYVY = FourccSubtype(Fourcc("UYVY"));
inline constexpr GUID HDYC = FourccSubtype(Fourcc("HDYC"));
inline constexpr GUID I420 = FourccSubtype(Fourcc("I420"));
inline constexpr GUID IYUV = FourccSubtype(Fourcc("IYUV"));
inline constexpr GUID YV12 = FourccSubtype(Fourcc("YV12"));
inline constexpr GUID NV12 = FourccSubtype(Fourcc("NV12"));
} // namespace subtype

} // namespace nz

// The subtypes that the toolchain's uuids.h does not declare, under their usual names.
// (MEDIASUBTYPE_YVYU, MEDIASUBTYPE_ARGB1555 and MEDIASUBTYPE_NV12 come from uuids.h on Windows.)
inline constexpr GUID MEDIASUBTYPE_YV24 = nz::subtype::YV24;
inline constexpr GUID MEDIASUBTYPE_HDYC = nz::subtype::HDYC;
inline constexpr GUID MEDIASUBTYPE_I420 = nz::subtype::I420;
inline constexpr GUID MEDIASUBTYPE_Planar420 = nz::subtype::Planar420;
#ifndef _WIN32
inline constexpr GUID MEDIASUBTYPE_NV12 = nz::subtype::NV12;
inline constexpr GUID MEDIASUBTYPE_YVYU = nz::subtype::YVYU;
inline constexpr GUID MEDIASUBTYPE_ARGB1555 = nz::subtype::ARGB1555;
#endif
