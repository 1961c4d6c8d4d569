// The subtype sets the converters answer for in CanConvert; a null pointer is in none.
#pragma once

#include "framework/media_subtypes.h"

namespace nz::conv {

inline bool Is(const GUID* g, const GUID& a) { return g && nz::SameGuid(*g, a); }

// MEDIASUBTYPE_ARGB1555 (used as RGB555 by the filter) is not in the RGB555 set.
inline bool IsRGB24(const GUID* g) { return Is(g, nz::subtype::RGB24); }
inline bool IsRGB32(const GUID* g) { return Is(g, nz::subtype::RGB32) || Is(g, nz::subtype::ARGB32); }
inline bool IsRGB555(const GUID* g) { return Is(g, nz::subtype::RGB555); }
inline bool IsRGB565(const GUID* g) { return Is(g, nz::subtype::RGB565); }

inline bool IsPacked422(const GUID* g) { return Is(g, nz::subtype::YUYV) || Is(g, nz::subtype::YUY2); }
// IYUV (I420's plane order, used so by the filter) is not in the set.
inline bool IsPlanar420(const GUID* g)
{
    return Is(g, nz::subtype::Planar420) || Is(g, nz::subtype::I420) || Is(g, nz::subtype::YV12);
}
inline bool IsNV12(const GUID* g) { return Is(g, nz::subtype::NV12); }

} // namespace nz::conv
