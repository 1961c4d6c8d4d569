// nzhost's source filter: plays the first video stream of an AVI file on a thread of its own. Its
// one output pin "Output" proposes the stream's own type (VIDEOINFOHEADER; masks for
// BI_BITFIELDS; negative height for top-down RGB) and takes only that; each frame is read from the
// file straight into a sample, stamped [frame start, next picture's start) from the stream's rate.
// Dropped frames (empty chunks, index entries of size 0) send nothing: the picture before them
// covers their time. End of stream follows the last frame; a frame that cannot be read stops the
// stream without it.
#pragma once

#include "avi/avi_format.h"
#include "avi/avi_reader.h"
#include "platform/streams.h"
#include "tools/delivery_order.h"
#include "tools/host_common.h"

#include <atomic>
#include <functional>
#include <string>

namespace nzhost {

struct AviSourceOptions {
    // Frames starting at or after this stream time are not sent (negative: every frame).
    REFERENCE_TIME stopTime = -1;
    // Buffers beyond what the downstream pin asks for: samples that `delivering` keeps a while.
    long extraBuffers = 0;
    // Called with each sample and its frame number just before it goes downstream, on the
    // delivering thread; it may stamp the sample.
    std::function<void(IMediaSample*, std::size_t frame)> delivering;
    // Shared with the other input's source: deliveries take turns in time order.
    DeliveryOrder* order = nullptr;
    int input = 0;  // in the order
    // Where failures go, named after `name` (the file as the user gave it).
    RunFailures* failures = nullptr;
    std::wstring name;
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

    // Frames sent so far, and the time spent reading them from the file (seconds).
    long Delivered() const { return m_delivered.load(); }
    double ReadSeconds() const { return m_readSeconds.load(); }

private:
    friend class AviSourcePin;
    AviSource(const nz::avi::AviReader* reader, const nz::avi::PictureFormat& format, AviSourceOptions options);
    ~AviSource() override;
    // Reports to the run's failures and stops the graph; consequence: see RunFailures.
    void Fail(HRESULT hr, const std::wstring& what, bool consequence);

    // The frames this source sends: index entries [0, pictures) that hold a picture; the stream
    // ends at `end`.
    struct Timeline {
        const nz::avi::AviReader* reader = nullptr;
        std::size_t pictures = 0;
        REFERENCE_TIME end = 0;
        // The first frame from k on that holds a picture, else pictures.
        std::size_t NextPicture(std::size_t k) const;
        // Frame k's picture lasts until the next picture (or the end), at least one frame.
        REFERENCE_TIME Stop(std::size_t k) const;
    };

    CCritSec m_csFilter;
    const nz::avi::AviReader* m_reader;
    nz::avi::PictureFormat m_format;
    AviSourceOptions m_options;
    Timeline m_timeline;
    CMediaType m_type;
    AviSourcePin* m_pin;
    std::atomic<long> m_delivered{0};
    std::atomic<double> m_readSeconds{0};
};

}  // namespace nzhost
