// Frames of one compare input waiting to be matched with frames of the other input.
#pragma once

#include <windows.h>
#include <strmif.h>

#include <cstddef>

// A ring of sample references, oldest first. It takes no lock: its owner serialises every call
// (the compare filter: its receive lock). Pushing allocates only when more samples are queued
// than ever before (Reserve makes room ahead).
class SampleQueue {
public:
    SampleQueue() = default;
    ~SampleQueue();
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;

    // Room for at least `count` samples; false when out of memory (the queue stays as it was).
    bool Reserve(size_t count);

    // Appends the sample with one reference of its own; null is ignored. False when there is no
    // room and none can be had (nothing is queued).
    bool Push(IMediaSample* sample);

    // Releases every queued sample.
    void Clear();

    // The frame to show at time t, its reference passing to the caller; null when empty.
    // Frames are half-open [start, stop): the oldest frame whose stop is later than t, or whose
    // start is at or after t, is taken, and the frames wholly before it are released. When every
    // queued frame lies before t the newest is taken. A sample without time stamps counts as
    // [0, 0), so it is taken only at t <= 0 or as the newest entry.
    IMediaSample* TakeSampleAt(REFERENCE_TIME t);

    size_t Count() const { return m_count; }

private:
    IMediaSample* PopFront();

    IMediaSample** m_ring = nullptr;
    size_t m_capacity = 0;
    size_t m_head = 0; // index of the oldest entry
    size_t m_count = 0;
};
