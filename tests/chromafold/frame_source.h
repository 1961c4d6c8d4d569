// A push source for the Chromafold tests: offers exactly one media type and, once active, delivers
// its frames on its own thread with exact time stamps (frame k: k x duration to (k + 1) x duration),
// then end of stream; or, looping, repeats them until stopped.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "platform/streams.h"

namespace cftest {

struct SourceFrame {
    std::vector<BYTE> data;
    long length = -1; // actual data length; -1: the whole frame
    bool sync = true;
    bool changeType = false; // attach type to the sample
    CMediaType type{};
};

class FrameSource : public CBaseFilter {
public:
    // A new source with one reference (the caller's).
    static FrameSource* Create(const CMediaType& type, std::vector<SourceFrame> frames,
                               REFERENCE_TIME duration = 400000, bool loop = false);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
    long Delivered() const { return m_Delivered; }

private:
    class Pin;
    FrameSource(const CMediaType& type, std::vector<SourceFrame> frames, REFERENCE_TIME duration, bool loop);
    ~FrameSource() override;

    CCritSec m_Lock;
    Pin* m_pPin;
    CMediaType m_Type;
    std::vector<SourceFrame> m_Frames;
    REFERENCE_TIME m_Duration;
    bool m_Loop;
    std::atomic<long> m_Delivered{0};
};

} // namespace cftest
