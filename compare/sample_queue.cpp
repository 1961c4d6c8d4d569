#include "compare/sample_queue.h"

SampleQueue::~SampleQueue() { Clear(); }

void SampleQueue::Push(IMediaSample* sample)
{
    if (!sample)
        return;
    sample->AddRef();
    CAutoLock lock(&m_lock);
    m_samples.push_back(sample);
}

void SampleQueue::Clear()
{
    for (;;) {
        IMediaSample* sample;
        {
            CAutoLock lock(&m_lock);
            if (m_samples.empty())
                return;
            sample = m_samples.front();
            m_samples.pop_front();
        }
        sample->Release();
    }
}

IMediaSample* SampleQueue::TakeSampleAt(REFERENCE_TIME t)
{
    for (;;) {
        IMediaSample* sample;
        {
            CAutoLock lock(&m_lock);
            if (m_samples.empty())
                return nullptr;
            sample = m_samples.front();
            m_samples.pop_front();
            if (m_samples.empty())
                return sample;
            REFERENCE_TIME start = 0, stop = 0;
            sample->GetTime(&start, &stop);
            if (stop > t || start >= t)
                return sample;
        }
        sample->Release(); // wholly before t
    }
}

size_t SampleQueue::Count()
{
    CAutoLock lock(&m_lock);
    return m_samples.size();
}
