// Identifiers of the small test filter DLL (NzPlatformTestFilter.dll) that the registration test
// registers with regsvr32.
#pragma once

#include <windows.h>

// {6D1F2A10-5B0C-4C21-9E0F-0A1B2C3D4E10}: the filter, registered with setup data.
inline constexpr CLSID kClsidPlatformTestFilter = {
    0x6d1f2a10, 0x5b0c, 0x4c21, {0x9e, 0x0f, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x10}};
// {6D1F2A10-5B0C-4C21-9E0F-0A1B2C3D4E11}: a second class without setup data (like a property page).
inline constexpr CLSID kClsidPlatformTestObject = {
    0x6d1f2a10, 0x5b0c, 0x4c21, {0x9e, 0x0f, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x11}};

inline constexpr wchar_t kPlatformTestFilterName[] = L"NZ Platform Test Filter";
inline constexpr wchar_t kPlatformTestObjectName[] = L"NZ Platform Test Object";
// An unusual merit, so that the mapper's answer can be told apart.
inline constexpr DWORD kPlatformTestFilterMerit = 0x00312345;
