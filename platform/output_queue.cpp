// Delivery queue of an output pin.
#include "platform/output_queue.h"

#include <new>

// Each failure returns early and leaves the later members null, which the destructor tests before
// releasing or closing them. A negative lListSize counts as 0, so no spare nodes are kept.
COutputQueue::COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG /*lBatchSize*/,
                           BOOL /*bBatchExact*/, LONG lListSize, DWORD dwPriority, bool /*bFlushingOpt*/)
    : m_nFreeMax(lListSize > 0 ? lListSize : 0)
{
    auto fail = [phr](HRESULT hr) {
        if (phr) *phr = hr;
    };
    if (!pInputPin) {
        fail(E_POINTER);
        return;
    }
    HRESULT hr = pInputPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
    if (FAILED(hr) || !m_pInputPin) {
        m_pInputPin = nullptr;
        fail(FAILED(hr) ? hr : E_NOINTERFACE);
        return;
    }
    m_pPin = pInputPin;
    m_pPin->AddRef();

    // Created signalled because the queue starts empty: an EndFlush before the first sample
    // returns from its wait at once.
    m_hIdle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (!m_hIdle) {
        fail(HRESULT_FROM_WIN32(GetLastError()));
        return;
    }

    BOOL useThread = bAuto ? m_pInputPin->ReceiveCanBlock() == S_OK : bQueue;
    if (!useThread) return;

    // Must exist before the thread starts, since ThreadLoop waits on it as soon as it finds the
    // queue empty.
    m_hWork = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_hWork) {
        fail(HRESULT_FROM_WIN32(GetLastError()));
        return;
    }
    DWORD id = 0;
    m_hThread = CreateThread(nullptr, 0, ThreadProc, this, 0, &id);
    if (!m_hThread) {
        fail(HRESULT_FROM_WIN32(GetLastError()));
        return;
    }
    SetThreadPriority(m_hThread, static_cast<int>(dwPriority));
}

COutputQueue::~COutputQueue()
{
    {
        CAutoLock lock(this);
        // Set under the lock, which is released before the join: the worker needs the lock to see
        // the flag.
        m_bTerminate = true;
        DiscardQueued();
        // Held events are on a list of their own that DiscardQueued does not touch.
        while (m_pHeldHead) {
            Node* next = m_pHeldHead->next;
            FreeNode(m_pHeldHead);
            m_pHeldHead = next;
        }
        m_pHeldTail = nullptr;
    }
    if (m_hThread) {
        SetEvent(m_hWork);
        // A downstream call already under way is not interrupted, so this lasts until it returns.
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    }
    while (m_pFree) {
        Node* next = m_pFree->next;
        delete m_pFree;
        m_pFree = next;
    }
    if (m_hWork) CloseHandle(m_hWork);
    if (m_hIdle) CloseHandle(m_hIdle);
    if (m_pInputPin) m_pInputPin->Release();
    if (m_pPin) m_pPin->Release();
}

DWORD WINAPI COutputQueue::ThreadProc(LPVOID param)
{
    HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static_cast<COutputQueue*>(param)->ThreadLoop();
    if (SUCCEEDED(hrCom)) CoUninitialize();
    return 0;
}

void COutputQueue::ThreadLoop()
{
    for (;;) {
        Lock();
        // The queue is tested again after each wake-up, because m_hWork may be signalled by
        // SendAnyway or for items that BeginFlush has since discarded.
        while (!m_pHead && !m_bTerminate) {
            UpdateIdle();
            Unlock();
            WaitForSingleObject(m_hWork, INFINITE);
            Lock();
        }
        if (m_bTerminate) {
            Unlock();
            return;
        }
        Node* node = m_pHead;
        m_pHead = node->next;
        if (!m_pHead) m_pTail = nullptr;
        Kind kind = node->kind;
        IMediaSample* sample = node->sample;
        REFERENCE_TIME start = node->start, stop = node->stop;
        double rate = node->rate;
        FreeNode(node);
        // Only samples are dropped after a failure: if the first of three queued samples fails,
        // the other two are released, but an EOS behind them is still delivered.
        if (kind == Kind::Sample && (m_hr != S_OK || m_bFlushing)) {
            Unlock();
            sample->Release();
            continue;
        }
        // Counted under the same lock that removed the node, so IsIdle cannot report TRUE between
        // the removal and the delivery.
        ++m_nBusy;
        Unlock();

        Finish(Deliver(kind, sample, start, stop, rate));
    }
}

// Results of the stream events are ignored and reported as S_OK, so only a sample can set the
// sticky result.
HRESULT COutputQueue::Deliver(Kind kind, IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME stop,
                              double rate)
{
    switch (kind) {
    case Kind::Sample: {
        HRESULT hr = m_pInputPin->Receive(sample);
        sample->Release();
        return hr;
    }
    case Kind::EndOfStream:
        m_pPin->EndOfStream();
        return S_OK;
    case Kind::NewSegment:
        m_pPin->NewSegment(start, stop, rate);
        return S_OK;
    }
    return S_OK;
}

void COutputQueue::Finish(HRESULT hr)
{
    CAutoLock lock(this);
    // The first answer wins, and S_FALSE counts as one: S_FALSE followed by E_FAIL leaves m_hr at
    // S_FALSE.
    if (hr != S_OK && m_hr == S_OK) m_hr = hr;
    --m_nBusy;
    UpdateIdle();
}

// The reference of a non-null sample is consumed on every path, refusals included, so the caller
// must not release it after an error.
HRESULT COutputQueue::Receive(IMediaSample* pSample)
{
    if (!pSample) return E_POINTER;
    Lock();
    if (m_hr != S_OK || m_bFlushing || !m_pInputPin) {
        // Flushing takes precedence over the sticky result: S_FALSE is returned even if m_hr holds
        // an error.
        HRESULT hr = m_bFlushing ? S_FALSE : m_pInputPin ? m_hr : E_UNEXPECTED;
        Unlock();
        pSample->Release();
        return hr;
    }
    if (m_hThread) {
        Node* node = NewNode();
        if (!node) {
            Unlock();
            pSample->Release();
            return E_OUTOFMEMORY;
        }
        node->kind = Kind::Sample;
        node->sample = pSample;
        Append(node);
        Unlock();
        return S_OK;
    }
    // Without a worker, the count and the event make EndFlush wait for this call. The lock is
    // dropped during delivery so that BeginFlush can get in from another thread.
    ++m_nBusy;
    ResetEvent(m_hIdle);
    Unlock();
    HRESULT hr = Deliver(Kind::Sample, pSample, 0, 0, 0.0);
    Finish(hr);
    return hr;
}

// Samples after a refusal are released rather than tried. With four samples and the second
// answered by S_FALSE, the last two are released, *nSamplesProcessed is 1 and S_FALSE is returned.
// A null entry counts as a refusal with E_POINTER.
HRESULT COutputQueue::ReceiveMultiple(IMediaSample** ppSamples, long nSamples, long* nSamplesProcessed)
{
    if (nSamplesProcessed) *nSamplesProcessed = 0;
    if (nSamples > 0 && !ppSamples) return E_POINTER;
    HRESULT result = S_OK;
    long processed = 0;
    for (long i = 0; i < nSamples; ++i) {
        if (!ppSamples[i]) {
            if (result == S_OK) result = E_POINTER;
            continue;
        }
        if (result != S_OK) {
            ppSamples[i]->Release();
            continue;
        }
        result = Receive(ppSamples[i]);
        if (result == S_OK) ++processed;
    }
    if (nSamplesProcessed) *nSamplesProcessed = processed;
    return result;
}

void COutputQueue::PassEvent(Kind kind, REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    Lock();
    if (!m_pInputPin) {
        Unlock();
        return;
    }
    // While flushing, events are stored even without a worker thread; otherwise a direct call
    // would reach the downstream pin in mid-flush.
    if (m_hThread || m_bFlushing) {
        Node* node = NewNode();
        if (node) {
            node->kind = kind;
            node->sample = nullptr;
            node->start = start;
            node->stop = stop;
            node->rate = rate;
            // Held nodes stay off the main queue, so they neither keep EndFlush waiting for idle
            // nor get discarded by another BeginFlush.
            if (m_bFlushing) {
                // Kept for after the downstream EndFlush.
                if (m_pHeldTail)
                    m_pHeldTail->next = node;
                else
                    m_pHeldHead = node;
                m_pHeldTail = node;
            } else {
                Append(node);
            }
        }
        Unlock();
        return;
    }
    ++m_nBusy;
    ResetEvent(m_hIdle);
    Unlock();
    Finish(Deliver(kind, nullptr, start, stop, rate));
}

void COutputQueue::EOS() { PassEvent(Kind::EndOfStream, 0, 0, 0.0); }

void COutputQueue::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    PassEvent(Kind::NewSegment, tStart, tStop, dRate);
}

void COutputQueue::BeginFlush()
{
    {
        CAutoLock lock(this);
        if (!m_pPin) return;
        // Set in the same locked step that empties the queue, so no sample can be queued between
        // the two. The downstream call is then made without the lock, leaving Receive and Finish
        // free to run on other threads.
        m_bFlushing = true;
        DiscardQueued();
    }
    m_pPin->BeginFlush();
}

void COutputQueue::EndFlush()
{
    if (!m_pPin) return;
    // Whatever is still under way was released by the downstream BeginFlush.
    WaitForSingleObject(m_hIdle, INFINITE);
    m_pPin->EndFlush();
    Lock();
    // Reset only after the wait, so a delivery that failed during the flush cannot store its
    // result afterwards. m_bFlushing stays true until here, so samples arriving meanwhile are
    // refused.
    m_hr = S_OK;
    m_bFlushing = false;
    Node* held = m_pHeldHead;
    m_pHeldHead = m_pHeldTail = nullptr;
    if (m_hThread) {
        // Requeued before the lock is released, which puts the held events ahead of samples from
        // later Receive calls.
        while (held) {
            Node* next = held->next;
            Append(held);
            held = next;
        }
        Unlock();
        return;
    }
    while (held) {
        Node* node = held;
        held = node->next;
        // Copied out first, because FreeNode may delete the node or put it up for reuse.
        const Kind kind = node->kind;
        const REFERENCE_TIME start = node->start, stop = node->stop;
        const double rate = node->rate;
        FreeNode(node);
        ++m_nBusy;
        ResetEvent(m_hIdle);
        Unlock();
        Finish(Deliver(kind, nullptr, start, stop, rate));
        Lock();
    }
    Unlock();
}

void COutputQueue::SendAnyway()
{
    if (m_hThread) SetEvent(m_hWork);
}

BOOL COutputQueue::IsIdle()
{
    CAutoLock lock(this);
    return !m_pHead && m_nBusy == 0;
}

// Takes a spare node if there is one. All fields are reset, since a recycled node still carries
// its old link and sample pointer.
COutputQueue::Node* COutputQueue::NewNode()
{
    Node* node = m_pFree;
    if (node) {
        m_pFree = node->next;
        --m_nFree;
    } else {
        node = new (std::nothrow) Node;
        if (!node) return nullptr;
    }
    *node = Node{nullptr, Kind::Sample, nullptr, 0, 0, 0.0};
    return node;
}

// Does not release node->sample; the caller must have released it or taken it over. With the
// default limit of 10, freeing 12 nodes in a row into an empty list keeps 10 and deletes 2.
void COutputQueue::FreeNode(Node* node)
{
    if (m_nFree < m_nFreeMax) {
        node->next = m_pFree;
        m_pFree = node;
        ++m_nFree;
    } else {
        delete node;
    }
}

void COutputQueue::Append(Node* node)
{
    // A node from the held list still points to its old successor, so the link is cut here;
    // EndFlush reads it beforehand.
    node->next = nullptr;
    if (m_pTail)
        m_pTail->next = node;
    else
        m_pHead = node;
    m_pTail = node;
    ResetEvent(m_hIdle);
    SetEvent(m_hWork);
}

void COutputQueue::DiscardQueued()
{
    while (m_pHead) {
        Node* node = m_pHead;
        m_pHead = node->next;
        if (node->sample) node->sample->Release();
        FreeNode(node);
    }
    m_pTail = nullptr;
    // The idle event becomes set here only if no delivery is under way; otherwise the last Finish
    // sets it.
    UpdateIdle();
}

void COutputQueue::UpdateIdle()
{
    // Null when construction failed before the event was created; the destructor still gets here
    // through DiscardQueued.
    if (!m_hIdle) return;
    if (!m_pHead && m_nBusy == 0)
        SetEvent(m_hIdle);
    else
        ResetEvent(m_hIdle);
}
