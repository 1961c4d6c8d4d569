// The pairing rules driven by scripted arrivals, the unit's owner played by the test as the compare
// filter plays it: it keeps a reference for every frame the unit keeps, gives back what the unit
// releases, copies the held frame at end of stream and at a change of leader, and lets a waiting
// leader try again whenever something arrives.
//
// A script is a list of tokens:
//   a3  b3      frame 3 of input 0 / input 1 arrives (times from the case's clip: k x duration);
//               a3@120 starts it at 120 ms instead, a3? is untimed, a3! is too short to compare
//   A  B        end of stream of input 0 / input 1
//   (a  )a      begin / end of a flush of input 0 (and so for b)
//   t           a waiting frame's bound runs out
//   m2          the mode becomes 2
//   ~           from now on one thread delivers both inputs
//   -c  +c      the owner's wall clock holds untimed mixed-mode outputs back / lets them out
//   #b2         the unit keeps exactly 2 frames of input 1 (queued or held)
// and what it gives is a list of outputs, "3/2" for frame 3 of input 0 against frame 2 of input 1
// ("-" for the zero picture), with "w" where a frame starts to wait.
#include "compare/frame_pairing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Time = FramePairing::Time;
constexpr Time kMs = 10000;

struct Frame {
    int input;
    int index;
    FramePairing::Stamp stamp;
    bool usable;
    int refs = 0; // references the owner keeps for the unit
};

class Owner {
public:
    Owner(int mode, int ms0, int ms1)
    {
        m_ms[0] = ms0;
        m_ms[1] = ms1;
        EXPECT_TRUE(m_pairing.Reserve(4)); // small: the queues grow on the way
        m_pairing.SetFrameDuration(0, ms0 * kMs);
        m_pairing.SetFrameDuration(1, ms1 * kMs);
        m_pairing.SetOutputInterval(ms0 * kMs);
        m_pairing.Start(mode);
        m_pairing.Delivering(0, 1);
        m_pairing.Delivering(1, 2);
    }

    std::string Run(const std::string& script)
    {
        std::istringstream tokens(script);
        std::string token;
        while (tokens >> token) {
            Step(token);
            if (::testing::Test::HasFatalFailure())
                break;
        }
        return m_log.str();
    }

    // Every reference back once the unit is cleared, none given back twice.
    void ExpectAllBack()
    {
        m_pairing.Clear();
        Drain();
        for (const auto& f : m_frames)
            EXPECT_EQ(f->refs, 0) << "frame " << f->index << " of input " << f->input;
    }

    FramePairing& pairing() { return m_pairing; }

private:
    void Step(const std::string& token)
    {
        const char c = token[0];
        if (c == 'a' || c == 'b') {
            Arrive(c - 'a', token.substr(1));
        } else if (c == 'A' || c == 'B') {
            const int i = c - 'A';
            m_pairing.Delivering(i, ThreadOf(i));
            if (m_pairing.EndOfStream(i))
                Output();
            KeepAsCopy(i);
            Retry();
        } else if (c == '(' || c == ')') {
            const int i = token[1] - 'a';
            if (c == '(')
                m_pairing.BeginFlush(i);
            else
                m_pairing.EndFlush(i);
            Drain();
            Retry();
        } else if (c == 't') {
            if (m_mixWaiting >= 0) {
                m_pairing.GiveUpMix();
                m_mixWaiting = -1;
                return;
            }
            ASSERT_TRUE(m_waiting) << "t without a waiting frame";
            m_pairing.GiveUp();
            Drain();
            m_waiting = false;
            LeadOutput();
        } else if (c == 'm') {
            if (m_pairing.SetMode(std::atoi(token.c_str() + 1))) {
                KeepAsCopy(0);
                KeepAsCopy(1);
            }
            Drain();
            m_waiting = false; // a waiting leader tries again under the new mode (not scripted here)
        } else if (c == '~') {
            m_oneThread = true; // as its NewSegment on both inputs tells the filter
            m_pairing.Delivering(0, 1);
            m_pairing.Delivering(1, 1);
        } else if (c == '-' || c == '+') {
            m_clock = c == '+';
        } else if (c == '#') {
            const int i = token[1] - 'a';
            int kept = 0;
            for (const auto& f : m_frames)
                kept += f->input == i ? f->refs : 0;
            EXPECT_EQ(kept, std::atoi(token.c_str() + 2)) << "frames of input " << i << " kept at " << m_log.str();
        } else {
            FAIL() << "unknown token " << token;
        }
    }

    std::uint32_t ThreadOf(int input) const { return m_oneThread ? 1 : std::uint32_t(input + 1); }

    void Arrive(int input, const std::string& spec)
    {
        auto frame = std::make_unique<Frame>();
        frame->input = input;
        frame->index = std::atoi(spec.c_str());
        frame->usable = spec.find('!') == std::string::npos;
        const size_t at = spec.find('@');
        const Time start = at != std::string::npos ? std::atoi(spec.c_str() + at + 1) * kMs
                                                   : frame->index * m_ms[input] * kMs;
        frame->stamp = {start, start + m_ms[input] * kMs, spec.find('?') == std::string::npos};
        Frame* f = frame.get();
        m_frames.push_back(std::move(frame));
        m_pairing.Delivering(input, ThreadOf(input));
        const int leader = m_pairing.Leader();
        if (leader < 0) {
            EXPECT_NE(m_mixWaiting, input) << "a second frame of an input whose frame waits";
            const FramePairing::MixAnswer a = m_pairing.Mix(input, f, f->stamp, f->usable, m_clock);
            f->refs += a.held;
            if (a.output)
                Output();
            if (a.waitFor) {
                m_mixWaiting = input;
                m_log << (m_log.tellp() ? " " : "") << "w";
            }
            Retry();
        } else if (input != leader) {
            f->refs += m_pairing.Follow(input, f, f->stamp, f->usable);
            Drain();
            Retry();
        } else {
            EXPECT_FALSE(m_waiting) << "a second leading frame while one waits";
            if (m_pairing.Lead(input, f->stamp, f->usable)) {
                m_leading = f;
                Pair(true);
            }
        }
        Drain();
    }

    // A waiting frame tries again, as the filter wakes it.
    void Retry()
    {
        if (m_waiting)
            Pair(false);
        if (m_mixWaiting >= 0 && !m_pairing.MixWaits(m_mixWaiting))
            m_mixWaiting = -1;
    }

    void Pair(bool first)
    {
        const FramePairing::LeadAnswer a = m_pairing.Pair();
        Drain();
        if (a.ready) {
            m_waiting = false;
            LeadOutput();
        } else if (first) {
            m_waiting = true;
            m_log << (m_log.tellp() ? " " : "") << "w";
        }
    }

    std::string Name(int input) const
    {
        const FramePairing::HeldFrame& held = m_pairing.HeldOf(input);
        if (held.state != FramePairing::Held::Frame)
            return "-";
        auto it = m_shown.find(input);
        return it != m_shown.end() ? it->second : "?";
    }

    void LeadOutput()
    {
        Remember();
        const int leader = m_leading->input;
        m_shown[leader] = std::to_string(m_leading->index);
        const std::string follower = Name(1 - leader);
        const std::string lead = m_shown[leader];
        m_log << (m_log.tellp() ? " " : "") << (leader == 0 ? lead + "/" + follower : follower + "/" + lead);
    }

    void Output()
    {
        Remember();
        m_log << (m_log.tellp() ? " " : "") << Name(0) << "/" << Name(1);
    }

    // What each held frame shows, looked up when it is output.
    void Remember()
    {
        for (int i = 0; i < 2; ++i) {
            const auto* f = static_cast<const Frame*>(m_pairing.HeldOf(i).handle);
            if (f)
                m_shown[i] = std::to_string(f->index);
        }
    }

    void KeepAsCopy(int input)
    {
        Remember();
        if (auto* f = static_cast<Frame*>(m_pairing.Detach(input)))
            --f->refs;
    }

    void Drain()
    {
        Remember();
        FramePairing::Handle h = nullptr;
        while (m_pairing.NextRelease(&h)) {
            auto* f = static_cast<Frame*>(h);
            --f->refs;
            EXPECT_GE(f->refs, 0) << "frame " << f->index << " of input " << f->input << " given back twice";
        }
    }

    FramePairing m_pairing;
    int m_ms[2];
    std::vector<std::unique_ptr<Frame>> m_frames;
    std::map<int, std::string> m_shown;
    std::ostringstream m_log;
    Frame* m_leading = nullptr;
    bool m_waiting = false;
    int m_mixWaiting = -1; // mixed mode: the input whose frame waits for the other's first
    bool m_oneThread = false;
    bool m_clock = true;
};

struct Case {
    const char* name;
    int mode;
    int ms0, ms1; // frame durations of input 0 and input 1
    const char* script;
    const char* pairs;
};

void RunCases(const Case* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.name) + ": " + c.script);
        Owner owner(c.mode, c.ms0, c.ms1);
        EXPECT_EQ(owner.Run(c.script), c.pairs);
        owner.ExpectAllBack();
    }
}

// Input 0 leads (mode 0) and input 1 leads (mode 1): frames matched by time from the queue, the
// leader waiting for a partner that neither covers nor follows its start, and the cases where it
// must not wait.
TEST(FramePairing, LeadingFramesPairByTime)
{
    const Case cases[] = {
        {"25 against 50 fps", 0, 40, 20, "b0 b1 b2 b3 b4 b5 b6 b7 a0 a1 a2 a3", "0/0 1/2 2/4 3/6"},
        {"25 against 12.5 fps", 0, 40, 80, "b0 b1 a0 a1 a2 a3", "0/0 1/0 2/1 3/1"},
        {"input 1 leads, 25 against 50 fps", 1, 20, 40, "a0 a1 a2 a3 a4 a5 b0 b1 b2", "0/0 2/1 4/2"},
        {"a gap: the first frame after t", 0, 40, 20, "b0 b3 a1", "1/3"},
        {"a held frame ahead of t serves while nothing queued covers t", 0, 40, 40, "b2 a0 a1 b3 a2", "0/2 1/2 2/2"},
        {"a queued frame covering t beats a held one ahead of it", 0, 40, 40, "b5 a0 b0@40 a1", "0/5 1/0"},
        {"late follower: the leader waits and takes it", 0, 40, 40, "a0 b0 b1 a1", "w 0/0 1/1"},
        {"stalled follower: compared with what is held", 0, 40, 40, "b0 a0 a1 t a2 t b1 b2 a3 b3",
         "0/0 w 1/0 w 2/0 w 3/3"},
        {"no follower frame ever: the zero picture", 0, 40, 40, "a0 t a1 t", "w 0/- w 1/-"},
        {"follower ended: no wait", 0, 40, 40, "b0 B a0 a1 a2", "0/0 1/0 2/0"},
        {"end of stream wakes a waiting leader", 0, 40, 40, "b0 a0 a1 B", "0/0 w 1/0"},
        {"one thread delivers both: no wait", 0, 40, 40, "~ a0 a1 b0 b1 a2", "0/- 1/- 2/1"},
        {"untimed leader pairs at its last start", 0, 40, 40, "b0 b1 b2 a0? a1 a2? b3 a3?", "0/0 1/1 2/1 3/1"},
        {"untimed follower: the newest, no wait", 0, 40, 40, "b0? b1? b2? b3? a0 a1 a2", "0/0 1/3 w"},
        {"short leading frame dropped", 0, 40, 40, "b0 b1 b2 a0 a1! a2", "0/0 2/2"},
        {"short following frame not taken over", 0, 40, 40, "b0 b1! b2 b3 a0 a1 a2", "0/0 1/0 2/2"},
        {"after the leader ended the follower's frames go back", 0, 40, 40, "a0 t A b0 b1 #b0", "w 0/-"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

// Mixed modes: each frame of either input against the latest of the other, never against a
// picture an input did not send, the first frames waiting for each other; values >= 2 paced by the
// frames' own times, or by the owner's wall clock when untimed; the latest pair at the end of the
// last input.
TEST(FramePairing, MixedModesPairTheLatestFrames)
{
    const Case cases[] = {
        {"unlimited", -1, 40, 40, "a0 b0 a1 b1 a2 b2", "w 0/0 1/0 1/1 2/1 2/2"},
        {"paced, both at 25 fps", 2, 40, 40, "a0 b0 a1 b1 a2 b2 a3 b3", "w 0/0 1/0 2/1 3/2"},
        {"paced: the end of the last input shows the latest pair", 2, 40, 40, "a0 b0 a1 b1 A B", "w 0/0 1/0 1/1"},
        {"paced: nothing more when the latest pair was shown", 2, 40, 40, "a0 b0 a1 b1 b2 A B", "w 0/0 1/0 1/2"},
        {"paced, input 1 at 50 fps", 2, 40, 20, "a0 b0 b1 b2 a1 b3 b4 a2 b5", "w 0/0 0/2 1/4"},
        {"paced by input 0's duration, value 3", 3, 40, 10, "a0 b0 b1 b2 b3 b4 b5", "w 0/0 0/4"},
        {"untimed: the owner's clock decides", 2, 40, 40, "a0? b0? -c a1? b1? +c a2? -c b2?", "0/0 2/1"},
        {"short frames are not taken over", -1, 40, 40, "a0 b0 a1! b1", "w 0/0 0/1"},
        {"a mode change empties the former leader's frame", 0, 40, 40, "b0 a0 m-1 b1 a1", "0/0 w 1/1"},
        {"to a new leader, which waits for a fresh partner", 0, 40, 40, "b0 a0 m1 b1 a1", "0/0 w 1/1"},
        {"between mixed values the held frames stay", -1, 40, 40, "a0 b0 m2 a1", "w 0/0 1/0"},
        {"once that wait ran out no frame waits so again", -1, 40, 40, "a0 t a1 b0 a2", "w 1/0 2/0"},
        {"no such wait when untimed, one thread, or the other ended", -1, 40, 40, "a0? b0? B a1", "0/0 1/0"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

// Seeks and lone flushes: after a flush of either input no output pairs a frame from before it with
// one from after it, whichever input's upstream restarts first; a follower's stale frames stay held
// (so its upstream cannot slip more of them in) until it flushes too or the leader gives up.
TEST(FramePairing, FlushesLeaveNoStalePartner)
{
    const Case cases[] = {
        {"seek, leader restarts first", 0, 40, 40, "b0 b1 b2 b3 a0 a1 (a #b2 )a a20@0 (b #b0 )b b20@0 b21@40 a21@40",
         "0/0 1/1 w 20/20 21/21"},
        {"seek, follower restarts first", 0, 40, 40, "b0 b1 b2 b3 a0 a1 (b )b b20@0 b21@40 (a #b2 )a a20@0 a21@40",
         "0/0 1/1 20/20 21/21"},
        {"seek, input 1 leads and restarts first", 1, 40, 40, "a0 a1 a2 b0 b1 (b )b b20@0 (a )a a20@0 b21@40 a21@40",
         "0/0 1/1 w 20/20 w 21/21"},
        {"seek, follower restarts first, input 1 leads", 1, 40, 40, "a0 a1 a2 b0 b1 (a )a a20@0 a21@40 (b )b b20@0 b21@40",
         "0/0 1/1 20/20 21/21"},
        {"lone flush of the leader: stale frames back once it gives up", 0, 40, 40, "b0 b1 b2 a0 (a )a a1 #b2 t #b0 b3 a3",
         "0/0 w 1/- 3/3"},
        {"lone flush of the follower", 0, 40, 40, "b0 b1 a0 (b )b b2 b3 a1 a2 a3", "0/0 1/2 2/2 3/3"},
        {"one thread across a flush: still no wait", 0, 40, 40, "~ b0 a0 (a )a (b )b a1", "0/0 1/-"},
        {"mixed, seek with input 0 first", -1, 40, 40, "a0 b0 a1 b1 (a )a a20@0 (b )b b20@0 a21@40 b21@40",
         "w 0/0 1/0 1/1 w 20/20 21/20 21/21"},
        {"mixed, seek with input 1 first", -1, 40, 40, "a0 b0 a1 b1 (b )b b20@0 (a )a a20@0 b21@40 a21@40",
         "w 0/0 1/0 1/1 w 20/20 20/21 21/21"},
        {"mixed, lone flush: both inputs deliver again first", -1, 40, 40, "a0 b0 a1 (b )b b5 a2 b6 a3",
         "w 0/0 1/0 w 2/5 2/6 3/6"},
        {"paced: the first output after a flush is due", 2, 40, 40, "a0 b0 a1 b1 a2 (b )b b0@0 a3 b1@40",
         "w 0/0 1/0 2/1 w 3/0"},
    };
    RunCases(cases, sizeof cases / sizeof cases[0]);
}

// The wait bound: two of the leading frame's durations (its own, else its format's), at least 100 ms.
TEST(FramePairing, WaitBoundFollowsTheLeadingFrame)
{
    struct Bound {
        Time start, stop, format, expected;
    } const bounds[] = {
        {0, 40 * kMs, 40 * kMs, FramePairing::kMinWait},
        {0, 200 * kMs, 40 * kMs, 400 * kMs},
        {1000 * kMs, 1000 * kMs, 300 * kMs, 600 * kMs},
        {0, 0, 0, FramePairing::kMinWait},
    };
    for (const Bound& b : bounds) {
        FramePairing pairing;
        ASSERT_TRUE(pairing.Reserve(2));
        pairing.SetFrameDuration(0, b.format);
        pairing.Start(0);
        pairing.Delivering(0, 1);
        ASSERT_TRUE(pairing.Lead(0, {b.start, b.stop, true}, true));
        const FramePairing::LeadAnswer a = pairing.Pair();
        EXPECT_FALSE(a.ready);
        EXPECT_EQ(a.waitFor, b.expected) << b.start << "-" << b.stop << ", format " << b.format;
    }
}

// The queue keeps its order while its ring wraps around and while it grows past its room.
TEST(FramePairing, QueueOrderHoldsAcrossWrapAndGrowth)
{
    Owner owner(0, 10, 10);
    std::string script, pairs;
    int next = 0, taken = 0;
    while (next + 3 <= 40) {
        for (int i = 0; i < 3; ++i)
            script += " b" + std::to_string(next++);
        for (int i = 0; i < 2; ++i, ++taken) {
            script += " a" + std::to_string(taken);
            pairs += (pairs.empty() ? "" : " ") + std::to_string(taken) + "/" + std::to_string(taken);
        }
    }
    EXPECT_EQ(owner.Run(script), pairs);
    EXPECT_EQ(owner.pairing().Queued(1), size_t(next - taken));
    owner.ExpectAllBack();
}

} // namespace
