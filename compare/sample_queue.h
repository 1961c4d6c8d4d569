// Frames of one compare input waiting to be matched with frames of the other input.
#pragma once

#include "platform/critsec.h"

#include <windows.h>
#include <strmif.h>

#include <deque>

class SampleQueue {
public:
    SampleQueue() = default;
    ~SampleQueue();
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;

    // Appends the sample with one reference of its own; null is ignored.
    void Push(IMediaSample* sample);

    // Releases every queued sample (outside the queue's lock).
    void Clear();

    // The frame to show at time t, its reference passing to the caller; null when empty.
    // Frames are half-open [start, stop): the oldest frame whose stop is later than t, or whose
    // start is at or after t, is taken, and the frames wholly before it are released. When every
    // queued frame lies before t the newest is taken. A sample without time stamps counts as
    // [0, 0), so it is taken only at t <= 0 or as the newest entry.
    IMediaSample* TakeSampleAt(REFERENCE_TIME t);

    size_t Count();

private:
    CCritSec m_lock;
    std::deque<IMediaSample*> m_samples;
};
