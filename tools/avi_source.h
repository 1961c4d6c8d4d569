// nzhost's source filter: plays the first video stream of an AVI file on a thread of its own. Its
// one output pin "Output" proposes the stream's own type (VIDEOINFOHEADER; masks for
// BI_BITFIELDS; negative height for top-down RGB) and takes only that; each frame is read from the
// file straight into a sample, stamped [frame start, next frame's start) from the stream's rate.
// Dropped frames (empty chunks) send nothing. End of stream follows the last frame.
#pragma once

#include "avi/avi_format.h"
#include "avi/avi_reader.h"
#include "platform/streams.h"

#include <atomic>
#include <functional>
#include <string>

namespace nzhost {

struct AviSourceOptions {
    // Frames starting at or after this stream time are not sent (negative: every frame).
    REFERENCE_TIME stopTime = -1;
    // Wait for each frame's start time after the first frame went out (playing at the clip's rate).
    bool realTime = false;
    // Buffers beyond what the downstream pin asks for: samples that `delivering` keeps a while.
    long extraBuffers = 0;
    // Called with each sample just before it goes downstream, on the streaming thread.
    std::function<void(IMediaSample*)> delivering;
};

class AviSourcePin;

class AviSource : public CBaseFilter {
public:
    // reader: an opened file, owned by the caller and kept open while the filter lives; format:
    // its stream as DescribeStoredVideo gave it. With one reference for the caller.
    static AviSource* Create(const nz::avi::AviReader* reader, const nz::avi::PictureFormat& format,
                             AviSourceOptions options);

    DECLARE_IUNKNOWN

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    IPin* OutputPin();
    const CMediaType& Type() const { return m_type; }

    // Frames sent so far, and the time spent reading them from the file (seconds); the first
    // failure of the streaming thread and what it was doing.
    long Delivered() const { return m_delivered.load(); }
    double ReadSeconds() const { return m_readSeconds.load(); }
    HRESULT Error(std::wstring* what) const;

private:
    friend class AviSourcePin;
    AviSource(const nz::avi::AviReader* reader, const nz::avi::PictureFormat& format, AviSourceOptions options);
    ~AviSource() override;
    void Fail(HRESULT hr, std::wstring what);

    CCritSec m_csFilter;
    const nz::avi::AviReader* m_reader;
    nz::avi::PictureFormat m_format;
    AviSourceOptions m_options;
    CMediaType m_type;
    AviSourcePin* m_pin;
    std::atomic<long> m_delivered{0};
    std::atomic<double> m_readSeconds{0};
    mutable CCritSec m_csError;
    HRESULT m_error = S_OK;
    std::wstring m_errorWhat;
};

}  // namespace nzhost
