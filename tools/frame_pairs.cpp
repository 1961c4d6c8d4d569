/*
 * Numbers the samples as they are handed over and later finds the two behind an output by the
 * number it brings back. Add stamps a sample, queues it and drops what is no longer needed; Find
 * reads the stamp and looks in m_recorded without a leader, or in the m_held queues with one.
 * m_lock guards the queues and the counter, as the two may run on different threads.
 */
#include "tools/frame_pairs.h"

#include <algorithm>

namespace nzhost {

void FramePairs::Add(int input, std::size_t frame, IMediaSample* sample)
{
    Held held;
    held.sample = Com<IMediaSample>(sample);
    held.frame = long(frame);
    // Without times the sample gets the empty interval [0, 0), which covers no moment.
    if (FAILED(sample->GetTime(&held.start, &held.stop)))
        held.start = held.stop = 0;
    std::lock_guard<std::mutex> lock(m_lock);
    // Taken under the lock, so no two samples of either input share a number.
    held.number = m_next++;
    LONGLONG after = held.number + 1;
    sample->SetMediaTime(&held.number, &after);
    std::deque<Held>& own = m_held[input];
    if (m_leader < 0) {
        // Without a leader one sample an input is enough: the newest.
        own.clear();
        own.push_back(std::move(held));
        Recorded r{own.back().number, {}};
        for (int i = 0; i < 2; ++i) {
            if (!m_held[i].empty()) {
                r.pair.sample[i] = m_held[i].back().sample;
                r.pair.frame[i] = m_held[i].back().frame;
            }
        }
        m_recorded.push_back(std::move(r));
        while (m_recorded.size() > kRecorded)
            m_recorded.pop_front();
        return;
    }
    const REFERENCE_TIME start = held.start;
    own.push_back(std::move(held));
    // A following frame prunes nothing; that waits for the leader's next start.
    if (input != m_leader)
        return;
    while (own.size() > 1)  // its output reaches the sink while it is delivered
        own.pop_front();
    // Following frames that end by this start are never asked for again; the latest one stays
    // for a following input that has ended.
    std::deque<Held>& other = m_held[1 - input];
    // With a leader start of 800000, followers ending at 400000 and 800000 go, because stop is
    // exclusive.
    while (other.size() > 1 && other.front().stop <= start)
        other.pop_front();
}

FramePairs::Pair FramePairs::Find(IMediaSample* output)
{
    LONGLONG number = -1, after = 0;
    // Stamped numbers start at 0, so -1 matches none of them.
    if (output->GetMediaTime(&number, &after) != S_OK)
        number = -1;
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(output->GetTime(&start, &stop));
    std::lock_guard<std::mutex> lock(m_lock);
    Pair pair;
    if (m_leader < 0) {
        const auto recorded = std::find_if(m_recorded.begin(), m_recorded.end(),
                                           [&](const Recorded& r) { return r.number == number; });
        if (recorded != m_recorded.end())
            return recorded->pair;
        for (int i = 0; i < 2; ++i) {
            if (!m_held[i].empty()) {
                pair.sample[i] = m_held[i].back().sample;
                pair.frame[i] = m_held[i].back().frame;
            }
        }
        return pair;
    }
    const std::deque<Held>& lead = m_held[m_leader];
    const std::deque<Held>& follow = m_held[1 - m_leader];
    if (lead.empty())
        return pair;
    auto own = std::find_if(lead.rbegin(), lead.rend(), [&](const Held& h) { return h.number == number; });
    // The start time is tried only for an output without a number; a number that is no longer held
    // must not match another frame.
    if (own == lead.rend() && timed && number < 0)
        own = std::find_if(lead.rbegin(), lead.rend(), [&](const Held& h) { return h.start == start; });
    if (own == lead.rend())
        return pair;  // unknown: better no figures than another pair's
    pair.sample[m_leader] = own->sample;
    pair.frame[m_leader] = own->frame;
    if (follow.empty())
        return pair;
    const REFERENCE_TIME t = own->start;
    auto partner = std::find_if(follow.begin(), follow.end(), [&](const Held& h) { return h.start <= t && t < h.stop; });
    if (partner == follow.end()) {
        const auto earlier = std::find_if(follow.rbegin(), follow.rend(), [&](const Held& h) { return h.start <= t; });
        // base() of a reverse iterator points one past its element, hence prev. If no frame has
        // started by t, the oldest one held is taken.
        partner = earlier != follow.rend() ? std::prev(earlier.base()) : follow.begin();
    }
    pair.sample[1 - m_leader] = partner->sample;
    pair.frame[1 - m_leader] = partner->frame;
    return pair;
}

// m_next runs on, so an output stamped before Clear cannot match a sample added after it.
void FramePairs::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_held[0].clear();
    m_held[1].clear();
    m_recorded.clear();
}

}  // namespace nzhost
