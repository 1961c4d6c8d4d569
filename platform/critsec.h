// Re-entrant critical section and its scoped lock, the locking primitives of the filter layer,
// plus a Win32 event wrapper for the streaming code and the tests.
#pragma once

#include <windows.h>

class CCritSec {
public:
    CCritSec() { InitializeCriticalSection(&m_cs); }
    ~CCritSec() { DeleteCriticalSection(&m_cs); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() { EnterCriticalSection(&m_cs); }
    void Unlock() { LeaveCriticalSection(&m_cs); }
    // Enters only when no other thread holds it.
    bool TryLock() { return TryEnterCriticalSection(&m_cs) != FALSE; }

private:
    friend class CCondition;
    CRITICAL_SECTION m_cs;
};

// A condition of a CCritSec: Wait leaves the lock (held exactly once by the caller), sleeps until
// WakeAll or ms have passed, and takes the lock again. Waking with nobody asleep costs well under
// a microsecond, and without a system call.
class CCondition {
public:
    CCondition() { InitializeConditionVariable(&m_cv); }
    CCondition(const CCondition&) = delete;
    CCondition& operator=(const CCondition&) = delete;

    void Wait(CCritSec* lock, DWORD ms) { SleepConditionVariableCS(&m_cv, &lock->m_cs, ms); }
    void WakeAll() { WakeAllConditionVariable(&m_cv); }

private:
    CONDITION_VARIABLE m_cv;
};

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_pLock;
};

// A Win32 event, auto-reset unless fManualReset. Wait() with INFINITE by default; TRUE when signalled.
class CAMEvent {
public:
    explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = nullptr)
        : m_hEvent(CreateEventW(nullptr, fManualReset, FALSE, nullptr))
    {
        if (!m_hEvent && phr)
            *phr = HRESULT_FROM_WIN32(GetLastError());
    }
    ~CAMEvent()
    {
        if (m_hEvent)
            CloseHandle(m_hEvent);
    }
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;

    operator HANDLE() const { return m_hEvent; }
    void Set() { SetEvent(m_hEvent); }
    void Reset() { ResetEvent(m_hEvent); }
    BOOL Wait(DWORD dwTimeout = INFINITE) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
    BOOL Check() { return Wait(0); }

private:
    HANDLE m_hEvent;
};
