#include "tools/picture_planes.h"

#include "framework/media_subtypes.h"

namespace nzhost {

PicturePlanes PlanesOf(const nz::avi::PictureFormat& f)
{
    PicturePlanes p;
    const std::size_t w = std::size_t(f.width), h = std::size_t(f.height);
    const GUID& s = f.subtype;
    auto is = [&s](const GUID& g) { return nz::SameGuid(s, g); };
    auto packed = [&](std::size_t offset, std::size_t step, std::size_t width, std::size_t stride) {
        return PlaneSpan{offset, step, width, h, stride};
    };
    p.rgb = f.rgb;
    if (f.rgb) {
        if (f.bitCount != 24 && f.bitCount != 32)
            return p;
        // Bytes B, G, R (and X) of each pixel, DIB rows.
        const std::size_t bytes = f.bitCount / 8, stride = (w * bytes + 3) / 4 * 4;
        p.planes[0] = packed(2, bytes, w, stride);
        p.planes[1] = packed(1, bytes, w, stride);
        p.planes[2] = packed(0, bytes, w, stride);
    } else if (f.bitCount == 16) {
        // YUYV: Y0 U Y1 V; YVYU: Y0 V Y1 U; UYVY: U Y0 V Y1.
        const bool uFirst = is(nz::subtype::UYVY) || is(nz::subtype::HDYC);
        const bool vBeforeU = is(nz::subtype::YVYU);
        p.planes[0] = packed(uFirst ? 1 : 0, 2, w, 2 * w);
        p.planes[1] = packed(uFirst ? 0 : vBeforeU ? 3 : 1, 4, w / 2, 2 * w);
        p.planes[2] = packed(uFirst ? 2 : vBeforeU ? 1 : 3, 4, w / 2, 2 * w);
    } else if (is(nz::subtype::AYUV)) {
        // V U Y A.
        p.planes[0] = packed(2, 4, w, 4 * w);
        p.planes[1] = packed(1, 4, w, 4 * w);
        p.planes[2] = packed(0, 4, w, 4 * w);
    } else if (is(nz::subtype::NV12)) {
        // Y, then one plane of U, V byte pairs.
        const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        p.planes[0] = PlaneSpan{0, 1, w, h, w};
        p.planes[1] = PlaneSpan{w * h, 2, cw, ch, 2 * cw};
        p.planes[2] = PlaneSpan{w * h + 1, 2, cw, ch, 2 * cw};
    } else {
        // Planar: Y, then U and V (I420, IYUV) or V and U (YV12, YV24).
        const bool half = f.bitCount == 12;
        const std::size_t cw = half ? (w + 1) / 2 : w, ch = half ? (h + 1) / 2 : h;
        const bool vFirst = is(nz::subtype::YV12) || is(nz::subtype::YV24);
        const std::size_t first = w * h, second = first + cw * ch;
        p.planes[0] = PlaneSpan{0, 1, w, h, w};
        p.planes[1] = PlaneSpan{vFirst ? second : first, 1, cw, ch, cw};
        p.planes[2] = PlaneSpan{vFirst ? first : second, 1, cw, ch, cw};
    }
    p.valid = true;
    return p;
}

}  // namespace nzhost
