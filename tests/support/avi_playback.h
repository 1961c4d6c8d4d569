// Test clips and graphs around AVI files: hashed pattern frames, an audio-first clip, pin lookup for
// hand-built graphs, and playing a file through File Source, AVI splitter, Sample Grabber and Null Renderer.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

#include "avi/avi_writer.h"

namespace nz::test {

// count frames of FrameBytes(format) bytes each; byte i of frame k is a hash of (k, i), so frames
// differ from one another and shifted or swapped data shows.
std::vector<std::vector<BYTE>> PatternFrames(const nz::avi::AviVideoFormat& format, int count);

// An AVI whose stream 0 is audio and stream 1 the video (format, frames): chunks interleaved,
// 'rec ' lists around some pairs, with or without idx1.
std::vector<BYTE> AudioFirstAvi(const nz::avi::AviVideoFormat& format, const std::vector<std::vector<BYTE>>& frames,
                                bool index);

// A whole file's bytes (empty when it cannot be read), and a file of these bytes (replaced).
std::vector<BYTE> ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes);

// The filter's first unconnected pin of that direction, with a reference; VFW_E_NOT_FOUND if none.
HRESULT FirstFreePin(IBaseFilter* filter, PIN_DIRECTION dir, IPin** pin);

struct GrabbedFrame {
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT timeResult = E_FAIL;  // IMediaSample::GetTime
    std::vector<BYTE> bytes;      // the sample's actual data
};

struct AviPlayback {
    HRESULT hr = E_FAIL;     // S_OK, or the first failure
    const char* step = "";   // the step that gave hr
    LONG eventCode = 0;      // from WaitForCompletion
    BITMAPINFOHEADER connected{};  // the grabber's input type
    std::vector<GrabbedFrame> frames;
};

// File Source (path) -> AVI splitter -> Sample Grabber (video of that subtype) -> Null Renderer,
// run without a clock until completion (10 s at most); every sample the grabber sees is kept.
AviPlayback PlayAviIntoGrabber(const std::wstring& path, const GUID& subtype);

// Temporary file paths (stem + process id + ".avi" in the temp directory), deleted on destruction.
class TempAviFiles {
public:
    TempAviFiles() = default;
    TempAviFiles(const TempAviFiles&) = delete;
    TempAviFiles& operator=(const TempAviFiles&) = delete;
    ~TempAviFiles();
    std::wstring Make(const wchar_t* stem);

private:
    std::vector<std::wstring> m_paths;
};

}  // namespace nz::test
