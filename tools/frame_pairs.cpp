/*
 * Keeps recent samples of two inputs in one queue each, so that a difference picture can later be
 * traced back to its sources by start time. Add queues a sample with its own reference and prunes
 * what is no longer needed; Match picks a pair and hands out new references. One mutex guards both
 * queues, and each queued entry owns exactly one reference.
 */
#include "tools/frame_pairs.h"

#include <algorithm>

namespace nzhost {

// Releases from the front, the oldest end. The caller holds m_lock.
void FramePairs::Drop(std::deque<Held>* held, std::size_t keepNewest)
{
    while (held->size() > keepNewest) {
        held->front().sample->Release();
        held->pop_front();
    }
}

// A sample without a time cannot be matched and is not held.
void FramePairs::Add(int input, IMediaSample* sample)
{
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop)))
        return;
    sample->AddRef();
    std::lock_guard<std::mutex> lock(m_lock);
    std::deque<Held>& own = m_held[input];
    own.push_back({sample, start, stop});
    if (m_leader < 0) {
        Drop(&own, 1);
        return;
    }
    // Following frames just queue up here; the leader's next Add prunes them.
    if (input != m_leader)
        return;
    Drop(&own, 1);
    // Following frames that end by this start are never asked for again; the latest one stays
    // for a following input that has ended.
    std::deque<Held>& other = m_held[1 - input];
    // With the leader at 400000, a frame [0, 400000) goes, provided a newer one is queued behind
    // it.
    while (other.size() > 1 && other.front().stop <= start) {
        other.front().sample->Release();
        other.pop_front();
    }
}

HRESULT FramePairs::Match(REFERENCE_TIME start, IMediaSample** first, IMediaSample** second)
{
    // Held until the references are added, or Add on another thread could release a picked sample
    // first.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_held[0].empty() || m_held[1].empty())
        return S_FALSE;
    // The newest of each input: the answer in mixed mode, and the leader's fallback when none held
    // starts by the given time.
    IMediaSample* picked[2] = {m_held[0].back().sample, m_held[1].back().sample};
    if (m_leader >= 0) {
        const std::deque<Held>& lead = m_held[m_leader];
        const auto own = std::find_if(lead.rbegin(), lead.rend(), [&](const Held& h) { return h.start <= start; });
        if (own != lead.rend())
            picked[m_leader] = own->sample;
        const std::deque<Held>& follow = m_held[1 - m_leader];
        auto covering = std::find_if(follow.begin(), follow.end(), [&](const Held& h) { return h.start <= start && start < h.stop; });
        if (covering == follow.end()) {
            // Searched from the newest back; if all held frames start later, the oldest of them is
            // taken.
            const auto earlier = std::find_if(follow.rbegin(), follow.rend(), [&](const Held& h) { return h.start <= start; });
            picked[1 - m_leader] = earlier != follow.rend() ? earlier->sample : follow.front().sample;
        } else {
            picked[1 - m_leader] = covering->sample;
        }
    }
    *first = picked[0];
    *second = picked[1];
    (*first)->AddRef();
    (*second)->AddRef();
    return S_OK;
}

void FramePairs::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    Drop(&m_held[0], 0);
    Drop(&m_held[1], 0);
}

}  // namespace nzhost
