// The two input pictures behind each difference picture, for the figures: each source hands every
// sample here just before it delivers it, and the difference picture, stamped with its leading
// frame's times, finds them again by time. The rule mirrors the compare filter's pairing: the
// leading frame that starts at the difference picture's start, and the following input's frame
// that covers that time (half-open [start, stop)), else its latest earlier one (it ended or
// stalled). In mixed mode (no leader) the latest frame of each. Samples are held by reference only
// while they can still be asked for, so a source gets its buffers back as the filter would.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <deque>
#include <mutex>

namespace nzhost {

class FramePairs {
public:
    // leader: 0 or 1; -1 for mixed mode.
    explicit FramePairs(int leader) : m_leader(leader) {}
    FramePairs(const FramePairs&) = delete;
    FramePairs& operator=(const FramePairs&) = delete;
    ~FramePairs() { Clear(); }

    // From input's streaming thread, before the sample goes downstream.
    void Add(int input, IMediaSample* sample);
    // The pictures of inputs 0 and 1 for a difference picture starting at start: S_OK with a
    // reference to each, or S_FALSE (nothing yet on an input).
    HRESULT Match(REFERENCE_TIME start, IMediaSample** first, IMediaSample** second);
    void Clear();

private:
    struct Held {
        IMediaSample* sample;
        REFERENCE_TIME start, stop;
    };
    static void Drop(std::deque<Held>* held, std::size_t keepNewest);

    const int m_leader;
    std::mutex m_lock;
    std::deque<Held> m_held[2];
};

}  // namespace nzhost
