// One timeline for two sources: in the compare filter's mixed modes each output pairs the latest
// frame of each input, so the host's two sources take turns and deliver their samples one at a
// time in the order of their start times (input 0 first at equal times), as one player showing
// both clips would. Then "the latest frame of each" is the frame each clip shows at that time, and
// every run makes the same pairs. End of stream takes its turn at the time the input ends.
#pragma once

#include <windows.h>

namespace nzhost {

class DeliveryOrder {
public:
    static constexpr LONGLONG kEnded = MAXLONGLONG;  // the input delivers nothing more

    DeliveryOrder()
    {
        InitializeSRWLock(&m_lock);
        InitializeConditionVariable(&m_changed);
    }
    DeliveryOrder(const DeliveryOrder&) = delete;
    DeliveryOrder& operator=(const DeliveryOrder&) = delete;

    // Before streaming: the time of input's first delivery.
    void Expect(int input, LONGLONG at)
    {
        AcquireSRWLockExclusive(&m_lock);
        m_next[input] = at;
        m_cancelled = false;
        ReleaseSRWLockExclusive(&m_lock);
    }
    // Until input's delivery at `at` is the earliest of both; false once cancelled.
    bool Wait(int input, LONGLONG at)
    {
        AcquireSRWLockExclusive(&m_lock);
        m_next[input] = at;
        WakeAllConditionVariable(&m_changed);
        while (!m_cancelled && !Turn(input, at))
            SleepConditionVariableSRW(&m_changed, &m_lock, INFINITE, 0);
        const bool go = !m_cancelled;
        ReleaseSRWLockExclusive(&m_lock);
        return go;
    }
    // Input's delivery is done; its next one is at `next` (kEnded: none).
    void Done(int input, LONGLONG next)
    {
        AcquireSRWLockExclusive(&m_lock);
        m_next[input] = next;
        ReleaseSRWLockExclusive(&m_lock);
        WakeAllConditionVariable(&m_changed);
    }
    // The graph stops: no one waits any more.
    void Cancel()
    {
        AcquireSRWLockExclusive(&m_lock);
        m_cancelled = true;
        ReleaseSRWLockExclusive(&m_lock);
        WakeAllConditionVariable(&m_changed);
    }

private:
    bool Turn(int input, LONGLONG at) const
    {
        const LONGLONG other = m_next[1 - input];
        return at < other || (at == other && input == 0);
    }

    SRWLOCK m_lock;
    CONDITION_VARIABLE m_changed;
    LONGLONG m_next[2] = {kEnded, kEnded};
    bool m_cancelled = false;
};

}  // namespace nzhost
