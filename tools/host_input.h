// An input clip of nzhost, opened and checked before any graph is built: its first video stream,
// the pictures it holds, every frame's size against the format; a truncated file is a warning.
#pragma once

#include "avi/avi_format.h"
#include "avi/avi_reader.h"
#include "tools/host_common.h"

#include <string>

namespace nzhost {

struct InputClip {
    std::wstring path;
    nz::avi::AviReader reader;
    nz::avi::PictureFormat format;

    // Frames of the stream (index entries, dropped ones included) and the time its last one ends.
    long Frames() const { return long(reader.FrameCount()); }
    REFERENCE_TIME End() const { return reader.FrameTime(reader.FrameCount()); }
    double Fps() const { return reader.Scale() ? double(reader.Rate()) / reader.Scale() : 0.0; }
    // "160x120 RGB24"
    std::wstring Describe() const;
};

// Opens path into *clip. On failure *failure says what and the clip is unusable.
bool OpenInput(const std::wstring& path, InputClip* clip, Failure* failure);

}  // namespace nzhost
