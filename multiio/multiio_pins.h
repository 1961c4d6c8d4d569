// Pins of CMultiIOBaseFilter. They count their references on their own (a pin is deleted when its
// own count reaches zero, not with the filter) and hand every decision and stream event to the
// filter together with their index.
#pragma once

#include "platform/streams.h"
#include "platform/output_queue.h"
#include "platform/seeking_passthrough.h"

class CMultiIOBaseFilter;

class CMultiIOInputPin : public CBaseInputPin {
public:
    CMultiIOInputPin(CMultiIOBaseFilter* filter, CCritSec* lock, LPCWSTR name, int index,
                     HRESULT* phr);

    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    int Index() const { return m_index; }

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;

    // IMemInputPin: the platform checks and the filter's Receive, all under m_csReceive, then the
    // filter's ReceiveDone.
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;

    // IPin stream events, passed to the filter with the index.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

protected:
    CMultiIOBaseFilter* m_pMultiIOFilter;
    int m_index;
};

class CMultiIOOutputPin : public CBaseOutputPin {
public:
    CMultiIOOutputPin(CMultiIOBaseFilter* filter, CCritSec* lock, LPCWSTR name, int index,
                      HRESULT* phr);
    // Destroys a queue left behind by a pin released while still active.
    ~CMultiIOOutputPin() override;

    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;
    // Also IMediaSeeking and IMediaPosition, passed to the upstream pins the filter names
    // (GetUpstreamPins), so that a graph shows the sources' duration and seeks through the filter.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int Index() const { return m_index; }

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    // Types only while input pin 0 or input pin 1 is connected, else VFW_S_NO_MORE_ITEMS.
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;

    // Active creates the output queue (a worker thread only when the downstream pin's
    // ReceiveCanBlock answers S_OK) and commits the allocator; Inactive destroys the queue.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Through the queue; without a queue (pin not active) samples are dropped with S_OK and the
    // events do nothing. The caller keeps its own reference to the sample.
    HRESULT Deliver(IMediaSample* pSample) override;
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl: quality messages are not handled.
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;

    // The delivery queue while the pin is active and connected, else NULL.
    COutputQueue* GetOutputQueue() const { return m_pOutputQueue; }

protected:
    CMultiIOBaseFilter* m_pMultiIOFilter;
    int m_index;
    COutputQueue* m_pOutputQueue;

private:
    // Stream events reach the pin on upstream threads without any filter lock, so they may meet
    // an Inactive on the control thread: the queue is used only between AcquireQueue and
    // ReleaseQueue, and Inactive deletes it once the last user left.
    COutputQueue* AcquireQueue();
    void ReleaseQueue();
    void DestroyQueue();

    CCritSec m_csQueue;     // guards m_pOutputQueue and m_queueUsers
    LONG m_queueUsers;
    HANDLE m_hQueueIdle;    // manual reset: set while m_queueUsers is 0
    CSeekingPassThrough m_seeking;
};
