// WorkQueue: one thread that runs a step on each queued item in order, for the host's filters
// (the renderer's writing and figures, the source's delivery). Stop drops what is still queued.
// Win32 slim locks and condition variables: under Wine they wait in the process, without a server
// call.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <thread>

namespace nzhost {

template <class Item>
class WorkQueue {
public:
    WorkQueue()
    {
        InitializeSRWLock(&m_lock);
        InitializeConditionVariable(&m_ready);
    }
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;
    ~WorkQueue() { Stop(); }
    void Start(std::function<void(const Item&)> step)
    {
        Stop();
        m_step = std::move(step);
        m_stopping = false;
        m_thread = std::thread([this] { Run(); });
    }
    void Stop()
    {
        AcquireSRWLockExclusive(&m_lock);
        m_stopping = true;
        ReleaseSRWLockExclusive(&m_lock);
        WakeAllConditionVariable(&m_ready);
        if (m_thread.joinable())
            m_thread.join();
        m_items.clear();
    }
    void Push(Item item)
    {
        AcquireSRWLockExclusive(&m_lock);
        m_items.push_back(std::move(item));
        ReleaseSRWLockExclusive(&m_lock);
        WakeConditionVariable(&m_ready);
    }

private:
    void Run()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // the steps call filters' pins
        for (;;) {
            AcquireSRWLockExclusive(&m_lock);
            while (!m_stopping && m_items.empty())
                SleepConditionVariableSRW(&m_ready, &m_lock, INFINITE, 0);
            if (m_stopping) {
                ReleaseSRWLockExclusive(&m_lock);
                CoUninitialize();
                return;
            }
            Item item = std::move(m_items.front());
            m_items.pop_front();
            ReleaseSRWLockExclusive(&m_lock);
            m_step(item);
        }
    }

    std::function<void(const Item&)> m_step;
    SRWLOCK m_lock;
    CONDITION_VARIABLE m_ready;
    std::deque<Item> m_items;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace nzhost
