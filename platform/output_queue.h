// Delivery queue of an output pin: passes samples and stream events to the connected input pin,
// either directly on the caller's thread or through a worker thread of its own.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "platform/critsec.h"

#ifndef DEFAULTCACHE
#define DEFAULTCACHE 10  // spare list nodes kept for reuse
#endif

// Ordering: samples, EOS and NewSegment reach the downstream pin in the order they were given.
// BeginFlush and EndFlush are called on the downstream pin from the caller's thread, so that a
// downstream Receive blocked on the worker thread is released by the downstream BeginFlush.
// EOS and NewSegment given between BeginFlush and EndFlush are kept, in order, and passed on after
// the downstream EndFlush (a filter that merges several inputs may end its stream while one of
// them flushes); samples given then are discarded.
//
// Result: Receive returns S_OK until the downstream pin answers anything else; from then on it
// returns that first answer and discards every further sample until EndFlush. With a worker thread
// the answer is seen by the Receive calls after the one whose sample failed.
//
// Samples are always passed on one at a time: lBatchSize and bBatchExact are accepted and ignored,
// as is bFlushingOpt. lListSize is the number of spare list nodes kept for reuse.
class COutputQueue : public CCritSec {
public:
    // pInputPin: the downstream input pin; it must expose IMemInputPin. With bAuto a worker thread is
    // started only when its ReceiveCanBlock answers S_OK; without bAuto, bQueue decides.
    // A failure is stored in *phr (left untouched on success).
    COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto = TRUE, BOOL bQueue = TRUE, LONG lBatchSize = 1,
                 BOOL bBatchExact = FALSE, LONG lListSize = DEFAULTCACHE,
                 DWORD dwPriority = THREAD_PRIORITY_NORMAL, bool bFlushingOpt = false);
    // Stops and joins the worker thread; queued samples and events are released undelivered.
    virtual ~COutputQueue();

    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    // Takes over one reference of pSample. Returns the sticky result (see above); while flushing
    // the sample is discarded and S_FALSE returned.
    HRESULT Receive(IMediaSample* pSample);
    // Takes over one reference of each of the nSamples samples; *nSamplesProcessed (optional) gets
    // the number accepted for delivery before the first one that was refused.
    HRESULT ReceiveMultiple(IMediaSample** ppSamples, long nSamples, long* nSamplesProcessed);

    void EOS();
    // Discards every queued sample and event, then calls the downstream BeginFlush.
    void BeginFlush();
    // Waits until nothing is queued or being delivered, calls the downstream EndFlush, resets the
    // sticky result and passes on the events kept since BeginFlush.
    void EndFlush();
    void NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // Nothing is held back for batching, so there is nothing to send early; wakes the worker.
    void SendAnyway();
    // TRUE when nothing is queued and no call to the downstream pin is under way.
    BOOL IsIdle();

    // TRUE when a worker thread delivers the samples.
    BOOL UsesThread() const { return m_hThread != NULL; }

private:
    enum class Kind { Sample, EndOfStream, NewSegment };
    struct Node {
        Node* next;
        Kind kind;
        IMediaSample* sample;
        REFERENCE_TIME start;
        REFERENCE_TIME stop;
        double rate;
    };

    static DWORD WINAPI ThreadProc(LPVOID param);
    void ThreadLoop();

    // All of these are called with the lock held.
    Node* NewNode();
    void FreeNode(Node* node);
    void Append(Node* node);
    void DiscardQueued();
    void UpdateIdle();

    // Calls the downstream pin for one item and releases its sample; no lock held.
    HRESULT Deliver(Kind kind, IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // Queues EOS or NewSegment for the worker, or delivers it at once without one.
    void PassEvent(Kind kind, REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    void Finish(HRESULT hr);

    IPin* m_pPin = nullptr;
    IMemInputPin* m_pInputPin = nullptr;
    HANDLE m_hThread = NULL;
    HANDLE m_hWork = NULL;  // auto-reset: something was queued, or terminate
    HANDLE m_hIdle = NULL;  // manual-reset: set while IsIdle() holds

    Node* m_pHead = nullptr;
    Node* m_pTail = nullptr;
    Node* m_pHeldHead = nullptr;  // events given while flushing, for after EndFlush
    Node* m_pHeldTail = nullptr;
    Node* m_pFree = nullptr;
    LONG m_nFree = 0;
    LONG m_nFreeMax = DEFAULTCACHE;

    LONG m_nBusy = 0;        // deliveries under way without the lock
    HRESULT m_hr = S_OK;     // sticky downstream result
    bool m_bFlushing = false;
    bool m_bTerminate = false;
};
