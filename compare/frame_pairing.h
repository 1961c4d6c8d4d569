// Which frames the compare filter pairs, apart from COM, locks and waiting: the order of each
// input's queue, the held frames' times and states, the mode and its leader, end of stream and
// flush state. The filter asks which frame pairs with a leading frame, whether the leader may wait
// and how long, whether a mixed-mode output is due, and which samples go back now. Samples are
// opaque handles: the filter holds one reference for every handle the unit keeps (queued or held)
// and gives back each one NextRelease hands out. The caller serialises every call; nothing here
// locks or waits, and past Reserve nothing allocates unless a queue outgrows its room.
//
// Rules
// - Modes: 0, input 0 leads; 1, input 1 leads; any other value is mixed, paced for values >= 2.
// - Frames are half-open, [start, stop); a held frame covers t when start <= t < stop. An untimed
//   frame leaves its input's held times as they were, and counts as [0, 0) in a queue.
// - Lead modes: the following input's frames are queued, oldest first (released at once after the
//   leader has ended). A leading frame pairs at its start (an untimed one at the last leading start,
//   0 at first): with the held frame if it covers that time, or lies ahead of it while no queued
//   frame covers it; else with the oldest queued frame whose stop is after that time or whose start
//   is at or after it (the frames before that one are released; when all lie before it, the
//   newest), which is held from then on (a short one is released and the held frame stays).
// - A leading frame whose partner neither covers nor follows its time may wait for a better one,
//   at most two of its durations (its own, else its format's) and at least kMinWait; never when it
//   is untimed, the follower has ended, one thread delivers both inputs, or the frame taken is
//   untimed. Without a partner it is compared with the held frame, or the zero picture.
// - Mixed modes: every frame empties the queues and becomes its input's held frame; an output is
//   made from the two held frames when both are frames their inputs sent (never the zero picture of
//   the start nor an emptied frame). Values >= 2 pace the outputs: a timed trigger is due when its
//   start is at least the output interval after the last output's start (the first output after
//   Start and after each flush is always due); an untimed one when the owner's wall clock allows.
//   At the end of stream of the last input the latest pair is output if no output showed it.
//   Until the first pair after Start or a flush, a frame whose partner input has sent nothing yet
//   may wait for it as a leading frame waits (so upstreams that start apart pair their first
//   frames); once such a wait runs out, none waits again until the next flush.
// - A mode change empties both queues and the held frames of the former and the new leader.
// - End of stream of an input empties the other input's queue.
// - A flush empties the flushing input's queue and held frame, and the other input's held frame;
//   the other's queued frames turn stale (never partners; released when a leader gives up waiting
//   for a fresh one, or at that input's own flush). But when the other input flushed after this one
//   last delivered or flushed, the flush completes a seek of both inputs, made in either order, and
//   the other input's frames, all from after its own flush, stay. Frames delivered later are fresh.
// - Each input's delivering thread is remembered until Start, across flushes.
#pragma once

#include <cstddef>
#include <cstdint>

class FramePairing {
public:
    using Handle = void*;
    using Time = std::int64_t; // 100 ns units

    static constexpr Time kMinWait = 100 * 10000; // 100 ms

    struct Stamp {
        Time start = 0;
        Time stop = 0;
        bool timed = false;
    };

    // What a held frame shows: the zero picture of the start of streaming, a frame of its input,
    // or nothing (an emptied frame: the zero picture in the lead modes, never compared in mixed mode).
    enum class Held : std::uint8_t { Zero, Frame, Empty };

    struct HeldFrame {
        Handle handle = nullptr; // the frame's sample; null for a copy kept by the owner, or no frame
        Time start = 0;
        Time stop = 0;
        Held state = Held::Zero;
    };

    struct LeadAnswer {
        bool ready = false;     // compare now, with the follower's held frame (zero picture unless a frame)
        Handle taken = nullptr; // not null: the follower's held frame became this queued frame
        Time waitFor = 0;       // while not ready: how long the leader may wait at most
    };

    struct MixAnswer {
        bool held = false;    // the frame became its input's held frame (the owner keeps its reference)
        bool output = false;  // compare the two held frames now
        bool byClock = false; // the output is due by the owner's wall clock (an untimed trigger)
        Time waitFor = 0;     // not 0: the frame may wait this long for the other input's first
    };

    FramePairing() = default;
    // Frees the unit's memory; handles still kept are the owner's to give back first (Clear).
    ~FramePairing();
    FramePairing(const FramePairing&) = delete;
    FramePairing& operator=(const FramePairing&) = delete;

    // Room for `perInput` queued frames of each input; false when out of memory (nothing changes).
    bool Reserve(std::size_t perInput);
    // The average frame duration of an input's format (0: unknown), for the leader's wait.
    void SetFrameDuration(int input, Time duration);
    // The least distance between the starts of paced mixed-mode outputs (0: unpaced).
    void SetOutputInterval(Time interval);

    // Streaming starts in `mode`: every kept handle goes to the releases, the held frames are the
    // zero picture [0, 0), and ends of stream, flush state and threads are forgotten.
    void Start(int mode);
    // Every kept handle goes to the releases; held frames become the zero picture.
    void Clear();
    // Takes over a mode (see the rules); true when the leading input changed.
    bool SetMode(int mode);
    int Mode() const { return m_mode; }
    // The leading input, -1 in mixed mode.
    int Leader() const { return LeaderOf(m_mode); }
    static int LeaderOf(int mode) { return mode == 0 || mode == 1 ? mode : -1; }

    // The thread now delivering on the input (any number that tells threads apart).
    void Delivering(int input, std::uint32_t thread);

    // A frame of the following input: true when it was queued (the owner keeps a reference), false
    // when it goes back at once. usable: it holds a whole picture.
    bool Follow(int input, Handle frame, const Stamp& stamp, bool usable);

    // A frame of the leading input arrives; true when it is to be compared (a short one is not).
    bool Lead(int input, const Stamp& stamp, bool usable);
    // The partner of the leading frame, asked again after each wait.
    LeadAnswer Pair();
    // The leader stops waiting without a fresh partner: stale frames go back.
    void GiveUp();

    // A frame in mixed mode. clockAllows: the owner's wall-clock limit lets an untimed output out.
    MixAnswer Mix(int input, Handle frame, const Stamp& stamp, bool usable, bool clockAllows);
    // Whether a frame of the input that waits for the other input's first frame still needs to.
    bool MixWaits(int input) const;
    // Such a wait ran out: no frame waits so again until the next flush.
    void GiveUpMix() { m_awaitFirst = false; }

    // End of stream of the input; true when the latest pair is to be output now (see the rules).
    bool EndOfStream(int input);
    void BeginFlush(int input);
    void EndFlush(int input);

    // The held frame's handle, which the unit forgets (the owner keeps a copy of the picture).
    Handle Detach(int input);
    const HeldFrame& HeldOf(int input) const { return m_held[input]; }
    bool Ended(int input) const { return m_ended[input]; }
    std::size_t Queued(int input) const { return m_queue[input].count; }

    // The next handle to give back; false when there is none.
    bool NextRelease(Handle* handle);

private:
    struct Entry {
        Handle handle;
        Time start;
        Time stop;
        bool timed;
        bool usable;
    };
    // A ring, oldest first; its first `stale` entries are stale.
    struct Queue {
        Entry* ring = nullptr;
        std::size_t capacity = 0;
        std::size_t head = 0;
        std::size_t count = 0;
        std::size_t stale = 0;
    };

    bool Grow(int input, std::size_t capacity);
    void Release(Handle handle);
    void ReleaseFront(int input, std::size_t n);
    void ReleaseQueue(int input) { ReleaseFront(input, m_queue[input].count); }
    void Empty(int input);
    bool Hold(int input, Handle frame, const Stamp& stamp);
    const Entry& At(int input, std::size_t i) const;
    bool Covers(int input, Time t) const;
    bool MayWait() const;

    Queue m_queue[2];
    HeldFrame m_held[2];
    Handle* m_releases = nullptr; // room for every kept handle
    std::size_t m_releaseRoom = 0;
    std::size_t m_releaseCount = 0;

    int m_mode = 0;
    bool m_ended[2] = {false, false};
    bool m_flushOpen[2] = {false, false}; // flushed, and the other input neither flushed nor delivered since
    std::uint32_t m_thread[2] = {0, 0};
    Time m_duration[2] = {0, 0};

    Time m_leadStart[2] = {0, 0}; // the last timed leading start of each input
    Stamp m_lead;                 // the leading frame being paired
    int m_leader = 0;

    Time m_interval = 0;
    bool m_haveLastStart = false; // a timed output since Start or the last flush
    Time m_lastStart = 0;
    bool m_pairShown = true;      // an output showed the held frames (or there is nothing to show)
    bool m_awaitFirst = true;     // mixed mode: no pair since Start or the last flush
};
