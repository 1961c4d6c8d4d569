/*
 * Holds references to media samples in a growing ring and hands them out by time. Push adds a
 * reference, which either passes to the caller of TakeSampleAt or is released when the sample is
 * dropped or cleared. PopFront needs a non-empty queue, which its callers check first.
 */
#include "compare/sample_queue.h"

#include <new>

SampleQueue::~SampleQueue()
{
    Clear();
    delete[] m_ring;
}

bool SampleQueue::Reserve(size_t count)
{
    if (count <= m_capacity)
        return true;
    IMediaSample** ring = new (std::nothrow) IMediaSample*[count];
    if (!ring)
        return false;
    // Unwrapping oldest first lets m_head restart at 0; the modulo must still use the old
    // capacity.
    for (size_t i = 0; i < m_count; ++i)
        ring[i] = m_ring[(m_head + i) % m_capacity];
    delete[] m_ring;
    m_ring = ring;
    m_capacity = count;
    m_head = 0;
    return true;
}

bool SampleQueue::Push(IMediaSample* sample)
{
    if (!sample)
        return true;
    if (m_count == m_capacity && !Reserve(m_capacity ? 2 * m_capacity : 8))
        return false;
    sample->AddRef();
    m_ring[(m_head + m_count) % m_capacity] = sample;
    ++m_count;
    return true;
}

IMediaSample* SampleQueue::PopFront()
{
    IMediaSample* sample = m_ring[m_head];
    m_head = (m_head + 1) % m_capacity;
    --m_count;
    return sample;
}

void SampleQueue::Clear()
{
    while (m_count > 0)
        PopFront()->Release();
}

IMediaSample* SampleQueue::TakeSampleAt(REFERENCE_TIME t)
{
    while (m_count > 0) {
        IMediaSample* sample = PopFront();
        // The last sample is returned without looking at its times.
        if (m_count == 0)
            return sample;
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        if (stop > t || start >= t)
            return sample;
        sample->Release(); // wholly before t
    }
    return nullptr;
}
