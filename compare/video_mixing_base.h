// Base of filters with two uncompressed video inputs and one video output whose pictures are made
// from one picture of each input. It keeps the inputs' formats, proposes the output type, routes
// samples to the derived filter and merges the inputs' stream events into one downstream event.
#pragma once

#include "multiio/multiio_filter.h"
#include "multiio/multiio_pins.h"

#include <cstdint>

class VideoMixingBase : public CMultiIOBaseFilter {
public:
    explicit VideoMixingBase(REFCLSID clsid);
    ~VideoMixingBase() override;

    // IMediaFilter: inputs inactive before the receive lock is taken; StartStreaming when leaving
    // the stopped state; Run records the clock time of the rate limit.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    void CompleteConnect(int index, PIN_DIRECTION direction) override;
    void BreakConnect(int index, PIN_DIRECTION direction) override;
    HRESULT Receive(IMediaSample* sample, int inputIndex) override;
    int GetInitialInputPinCount() override { return 2; }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props, int outputIndex) override;
    HRESULT GetMediaType(int position, CMediaType* mt, int outputIndex) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt, int index) override;

    // Merged stream events: each is forwarded once, when the second input has signalled it.
    // A finished flush re-arms all three, so end of stream reaches downstream again after a seek.
    HRESULT EndOfStream(int inputIndex) override;
    HRESULT BeginFlush(int inputIndex) override;
    HRESULT EndFlush(int inputIndex) override;

protected:
    virtual HRESULT ReceiveFirstInput(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveSecondInput(IMediaSample* sample) = 0;
    // A new media type of input inputIndex, after the base's checks passed.
    virtual HRESULT SetInputType(const CMediaType* mt, int inputIndex) = 0;
    // Output picture from the input pictures (either may be null); writes all three on success.
    virtual HRESULT GetOutputFormat(const BITMAPINFOHEADER* first, const BITMAPINFOHEADER* second,
                                    int* width, int* height, int* imageSize) = 0;
    // Under the receive lock when the filter leaves the stopped state / when it stops.
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();

    // Connection type of a connected pin; null when not connected or the copy fails.
    static bool GetConnectionType(CBasePin* pin, CMediaType* mt);
    // The downstream pin of output 0 while connected (no reference added), else null.
    IMemInputPin* Downstream() const { return m_pDownstream; }
    bool InputConnected(int index) const;
    bool OutputConnected() const;

    VIDEOINFOHEADER m_inputFormat[2];
    GUID m_inputSubtype[2];
    int m_outputWidth;
    int m_outputHeight;
    int m_outputImageSize;
    // Number of inputs that are at end of stream / flushing / done flushing.
    LONG m_endOfStreamCount;
    LONG m_beginFlushCount;
    LONG m_endFlushCount;
    std::uint32_t m_nextDeliveryTime; // microseconds, low 32 bits of GetMicrosecondClock
    std::uint32_t m_frameDuration;    // microseconds, 0 until an input type supplies one

private:
    void ResetStreamEvents();

    // Per-input stream-event state behind the counters, guarded by m_csEvents.
    CCritSec m_csEvents;
    bool m_atEndOfStream[2];
    bool m_flushBegun[2];
    bool m_flushEnded[2];
    IMemInputPin* m_pDownstream;
};
