// Where the samples of each plane of a picture format lie: Y, U, V of every YUV layout the files
// hold, or R, G, B of 24- and 32-bit RGB. Sample x of display row y of plane p is at
// offset + row * stride + x * step, where row is y, or height - 1 - y for bottom-up RGB.
#pragma once

#include "avi/avi_format.h"

#include <cstddef>

namespace nzhost {

struct PlaneSpan {
    std::size_t offset, step, width, height, stride;
};

struct PicturePlanes {
    bool valid = false;  // false for 16-bit RGB, whose channels are bit fields
    bool rgb = false;
    PlaneSpan planes[3] = {};  // Y U V or R G B

    // The first sample of display row y of plane p of a picture stored top-down or not.
    const BYTE* Row(const BYTE* picture, int p, std::size_t y, bool topDown) const
    {
        const PlaneSpan& s = planes[p];
        return picture + s.offset + (rgb && !topDown ? s.height - 1 - y : y) * s.stride;
    }
};

PicturePlanes PlanesOf(const nz::avi::PictureFormat& format);

}  // namespace nzhost
