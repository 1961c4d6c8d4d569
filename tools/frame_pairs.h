// The two input pictures behind each difference picture, for its figures. Each source hands every
// sample here just before it delivers it; the sample gets the next delivery number as its media
// time, which the compare filter copies from the frame that triggers an output to that output, so
// the difference picture names its trigger. Its partner:
// - mixed modes (no leader): the sources deliver one sample at a time in time order, so the
//   filter pairs the trigger with the other input's latest sample; that pair is recorded with
//   the trigger's number.
// - with a leader: the following input's frame that covers the trigger's start (half-open
//   [start, stop)), else its latest earlier one (it ended or stalled), as the filter pairs them.
// An output without a known number is taken for the latest pair (mixed) or found by its start
// time; one whose trigger is no longer held gets no pair (and no figures). An input that has delivered nothing yet has no sample in the pair (the filter compares
// with a picture of zero bytes then). Samples are held by reference only while they can still be
// asked for, so the sources get their buffers back as the filter would.
#pragma once

#include "tools/host_common.h"

#include <deque>
#include <mutex>

namespace nzhost {

class FramePairs {
public:
    // The pictures of inputs 0 and 1 and their frame numbers in their files (-1: none yet).
    struct Pair {
        Com<IMediaSample> sample[2];
        long frame[2] = {-1, -1};
    };

    // leader: 0 or 1; -1 for mixed mode.
    explicit FramePairs(int leader) : m_leader(leader) {}
    FramePairs(const FramePairs&) = delete;
    FramePairs& operator=(const FramePairs&) = delete;
    ~FramePairs() { Clear(); }

    // From input's delivering thread, before the sample goes downstream: frame is its number in
    // its file. Stamps the sample's media time.
    void Add(int input, std::size_t frame, IMediaSample* sample);
    // The pair behind a difference picture (its media time and start).
    Pair Find(IMediaSample* output);
    void Clear();

private:
    struct Held {
        Com<IMediaSample> sample;
        long frame = -1;
        LONGLONG number = -1;
        REFERENCE_TIME start = 0, stop = 0;
    };
    struct Recorded {  // mixed modes: a trigger and its pair
        LONGLONG number;
        Pair pair;
    };
    static constexpr std::size_t kRecorded = 2;  // an output is asked for while its trigger is delivered

    const int m_leader;
    std::mutex m_lock;
    LONGLONG m_next = 0;
    std::deque<Held> m_held[2];
    std::deque<Recorded> m_recorded;
};

}  // namespace nzhost
