/*
 * Matches frames of two inputs by their times and keeps the state this needs: a ring queue and a
 * held frame per input, plus one shared list of handles to give back. In the lead modes Follow
 * fills a queue, Lead records the leading frame, and Pair then searches the queue and may promote
 * an entry to held frame. Pair and GiveUp work from what Lead recorded, so Lead comes first. Mix
 * bypasses the queues and compares held frames directly. Dropped handles gather in the list until
 * the owner drains it through NextRelease.
 */
#include "compare/frame_pairing.h"

#include <algorithm>
#include <new>

FramePairing::~FramePairing()
{
    for (Queue& q : m_queue)
        delete[] q.ring;
    delete[] m_releases;
}

// Both allocations are made before any state changes, so a failure leaves the queue and the
// pending releases as they were.
bool FramePairing::Grow(int input, std::size_t capacity)
{
    Queue& q = m_queue[input];
    if (capacity <= q.capacity)
        return true;
    // Every handle kept can go back in one call: room for both queues and both held frames.
    const std::size_t room = capacity + m_queue[1 - input].capacity + 2;
    Entry* ring = new (std::nothrow) Entry[capacity];
    Handle* releases = room > m_releaseRoom ? new (std::nothrow) Handle[room] : nullptr;
    if (!ring || (room > m_releaseRoom && !releases)) {
        delete[] ring;
        delete[] releases;
        return false;
    }
    // Unwraps the ring so the oldest entry lands at index 0, which is why head restarts there;
    // stale still counts the same leading entries.
    for (std::size_t i = 0; i < q.count; ++i)
        ring[i] = q.ring[(q.head + i) % q.capacity];
    delete[] q.ring;
    q.ring = ring;
    q.capacity = capacity;
    q.head = 0;
    if (releases) {
        std::copy(m_releases, m_releases + m_releaseCount, releases);
        delete[] m_releases;
        m_releases = releases;
        m_releaseRoom = room;
    }
    return true;
}

bool FramePairing::Reserve(std::size_t perInput) { return Grow(0, perInput) && Grow(1, perInput); }

void FramePairing::SetFrameDuration(int input, Time duration) { m_duration[input] = duration > 0 ? duration : 0; }

void FramePairing::SetOutputInterval(Time interval) { m_interval = interval > 0 ? interval : 0; }

// The room is not checked here: it covers the handles kept at one time, so the owner has to drain
// NextRelease between calls.
void FramePairing::Release(Handle handle)
{
    if (handle)
        m_releases[m_releaseCount++] = handle;
}

bool FramePairing::NextRelease(Handle* handle)
{
    if (m_releaseCount == 0)
        return false;
    *handle = m_releases[--m_releaseCount];
    return true;
}

const FramePairing::Entry& FramePairing::At(int input, std::size_t i) const
{
    const Queue& q = m_queue[input];
    return q.ring[(q.head + i) % q.capacity];
}

void FramePairing::ReleaseFront(int input, std::size_t n)
{
    Queue& q = m_queue[input];
    for (; n > 0 && q.count > 0; --n) {
        Release(q.ring[q.head].handle);
        q.head = (q.head + 1) % q.capacity;
        --q.count;
        // Stale entries sit at the front, so removing from the front uses them up first.
        if (q.stale > 0)
            --q.stale;
    }
}

void FramePairing::Empty(int input)
{
    Release(m_held[input].handle);
    m_held[input] = HeldFrame{nullptr, 0, 0, Held::Empty};
}

bool FramePairing::Hold(int input, Handle frame, const Stamp& stamp)
{
    // Mixed mode holds frames without queueing any: the releases need room for the two.
    if (m_releaseRoom < 2 && !Grow(0, 1))
        return false;
    HeldFrame& held = m_held[input];
    Release(held.handle);
    held.handle = frame;
    if (stamp.timed) {
        held.start = stamp.start;
        held.stop = stamp.stop;
    }
    held.state = Held::Frame;
    // A new held frame makes a pair no output has shown, which EndOfStream may still have to
    // output.
    m_pairShown = false;
    return true;
}

void FramePairing::Start(int mode)
{
    Clear();
    for (int i = 0; i < 2; ++i) {
        m_ended[i] = false;
        m_flushOpen[i] = false;
        m_thread[i] = 0;
        m_leadStart[i] = 0;
    }
    m_mode = mode;
    m_haveLastStart = false;
    m_pairShown = true;
    m_awaitFirst = true;
}

void FramePairing::Clear()
{
    for (int i = 0; i < 2; ++i) {
        ReleaseQueue(i);
        Release(m_held[i].handle);
        m_held[i] = HeldFrame{};
    }
}

bool FramePairing::SetMode(int mode)
{
    if (mode == m_mode)
        return false;
    // Going from 0 to 1 empties both held frames; from 0 to 2 just input 0's, as -1 names no
    // leader; from 2 to 3 nothing is dropped.
    const int before = Leader(), after = LeaderOf(mode);
    m_mode = mode;
    if (before == after)
        return false;
    for (int leader : {before, after}) {
        if (leader >= 0)
            Empty(leader);
    }
    ReleaseQueue(0);
    ReleaseQueue(1);
    return true;
}

void FramePairing::Delivering(int input, std::uint32_t thread) { m_thread[input] = thread; }

bool FramePairing::Follow(int input, Handle frame, const Stamp& stamp, bool usable)
{
    m_flushOpen[1 - input] = false;
    if (!frame || m_ended[1 - input])
        return false;
    Queue& q = m_queue[input];
    if (q.count == q.capacity && !Grow(input, q.capacity ? 2 * q.capacity : 8))
        return false;
    q.ring[(q.head + q.count) % q.capacity] =
        Entry{frame, stamp.timed ? stamp.start : 0, stamp.timed ? stamp.stop : 0, stamp.timed, usable};
    ++q.count;
    return true;
}

bool FramePairing::Lead(int input, const Stamp& stamp, bool usable)
{
    m_flushOpen[1 - input] = false;
    if (stamp.timed)
        m_leadStart[input] = stamp.start;
    m_leader = input;
    m_lead = stamp;
    m_lead.start = m_leadStart[input];
    return usable;
}

bool FramePairing::Covers(int input, Time t) const
{
    const HeldFrame& held = m_held[input];
    return held.state == Held::Frame && held.start <= t && t < held.stop;
}

// When one thread delivers both inputs, blocking it in the leader would also keep the follower's
// next frame from arriving.
bool FramePairing::MayWait() const
{
    const int follower = 1 - m_leader;
    return m_lead.timed && !m_ended[follower] && m_thread[follower] != m_thread[m_leader];
}

FramePairing::LeadAnswer FramePairing::Pair()
{
    const int follower = 1 - m_leader;
    const Time t = m_lead.start;
    LeadAnswer answer;
    if (Covers(follower, t)) {
        answer.ready = true;
        return answer;
    }
    const HeldFrame& held = m_held[follower];
    Queue& q = m_queue[follower];
    bool fresh = held.state == Held::Frame && held.start > t;
    if (q.count > q.stale) {
        // The oldest fresh frame not wholly before t, or the newest.
        std::size_t pick = q.stale;
        // With t = 100 and fresh frames [40, 80), [80, 120), [120, 160), the first ends before t
        // and is passed over, and the second stops the search. The bound keeps the last entry as a
        // fallback when all lie before t.
        while (pick + 1 < q.count) {
            const Entry& e = At(follower, pick);
            if (e.stop > t || e.start >= t)
                break;
            ++pick;
        }
        // pick starts at the stale count, so this also drops the stale entries and the later
        // direct pop needs no stale adjustment.
        ReleaseFront(follower, pick);
        const Entry& next = q.ring[q.head];
        if (held.state == Held::Frame && held.start > t && !(next.start <= t && t < next.stop)) {
            // The held frame lies ahead of t and nothing queued covers t: it is the nearer one.
            answer.ready = true;
            return answer;
        }
        const Entry e = next;
        q.head = (q.head + 1) % q.capacity;
        --q.count;
        fresh = !e.timed || e.stop > t || e.start >= t;
        // An unusable entry is released without replacing the held frame, yet its times still
        // count in fresh, so the leader need not wait.
        if (e.usable && Hold(follower, e.handle, Stamp{e.start, e.stop, e.timed})) {
            answer.taken = e.handle;
        } else {
            Release(e.handle);
        }
    }
    answer.ready = fresh || !MayWait();
    if (answer.ready) {
        ReleaseFront(follower, q.stale); // no wait for the follower's flush: its upstream gets them back
    } else {
        // A 40 ms frame gives 80 ms, raised to the 100 ms minimum; a 60 ms frame gives 120 ms.
        const Time own = m_lead.stop > m_lead.start ? m_lead.stop - m_lead.start : m_duration[m_leader];
        answer.waitFor = std::max(kMinWait, 2 * own);
    }
    return answer;
}

void FramePairing::GiveUp() { ReleaseFront(1 - m_leader, m_queue[1 - m_leader].stale); }

FramePairing::MixAnswer FramePairing::Mix(int input, Handle frame, const Stamp& stamp, bool usable, bool clockAllows)
{
    ReleaseQueue(0);
    ReleaseQueue(1);
    m_flushOpen[1 - input] = false;
    MixAnswer answer;
    // On this return held is false, so the unit has not kept the handle.
    if (!frame || !usable || !Hold(input, frame, stamp))
        return answer;
    answer.held = true;
    const int other = 1 - input;
    if (m_held[other].state != Held::Frame) {
        if (stamp.timed && MixWaits(input) && m_thread[input] != m_thread[other]) {
            const Time own = stamp.stop > stamp.start ? stamp.stop - stamp.start : m_duration[input];
            answer.waitFor = std::max(kMinWait, 2 * own);
        }
        return answer;
    }
    m_awaitFirst = false;
    bool due = true;
    if (m_mode >= 2) {
        // With an interval of 400000 and a last start of 1000000, a start of 1300000 is skipped
        // and 1400000 is due. A start before the last one is not due either.
        if (!stamp.timed)
            due = answer.byClock = clockAllows;
        else if (m_haveLastStart && m_interval > 0)
            due = stamp.start >= m_lastStart && stamp.start - m_lastStart >= m_interval;
    }
    if (!due) {
        answer.byClock = false;
        return answer;
    }
    // An untimed output clears the flag, so the next timed frame is due whatever its start.
    m_haveLastStart = stamp.timed;
    m_lastStart = stamp.start;
    m_pairShown = true;
    answer.output = true;
    return answer;
}

bool FramePairing::MixWaits(int input) const
{
    return m_awaitFirst && m_held[1 - input].state != Held::Frame && !m_ended[1 - input];
}

// The input's own queue stays, since the leader may still pair with those frames.
bool FramePairing::EndOfStream(int input)
{
    m_ended[input] = true;
    ReleaseQueue(1 - input);
    if (Leader() >= 0 || !m_ended[1 - input] || m_pairShown || m_held[0].state != Held::Frame ||
        m_held[1].state != Held::Frame)
        return false;
    m_pairShown = true;
    return true;
}

// If input 0 flushes first, both held frames go and input 1's queue turns stale. If input 1 then
// flushes without having delivered in between, the open flag is closed and frames input 0 has sent
// since its flush survive.
void FramePairing::BeginFlush(int input)
{
    const int other = 1 - input;
    ReleaseQueue(input);
    Empty(input);
    if (m_flushOpen[other]) {
        m_flushOpen[other] = false; // the second half of a seek
    } else {
        Empty(other);
        m_queue[other].stale = m_queue[other].count;
        m_flushOpen[input] = true;
    }
    m_haveLastStart = false;
    m_awaitFirst = true;
}

// Also drops what was queued since BeginFlush, and lets the other input's frames be queued again
// after an end of stream.
void FramePairing::EndFlush(int input)
{
    ReleaseQueue(input);
    m_ended[input] = false;
}

// State and times stay, so the held frame keeps pairing as before while the caller takes over the
// reference.
FramePairing::Handle FramePairing::Detach(int input)
{
    Handle handle = m_held[input].handle;
    m_held[input].handle = nullptr;
    return handle;
}
