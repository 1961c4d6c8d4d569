// Base of filters with two uncompressed video inputs and one video output whose pictures are made
// from one picture of each input. It keeps the inputs' formats, proposes the output type, routes
// samples to the derived filter and merges the inputs' stream events into one downstream event.
#pragma once

#include "multiio/multiio_filter.h"
#include "multiio/multiio_pins.h"

#include <atomic>
#include <cstdint>

class VideoMixingBase : public CMultiIOBaseFilter {
public:
    explicit VideoMixingBase(REFCLSID clsid);
    ~VideoMixingBase() override;

    // IMediaFilter: inputs inactive before the receive lock is taken; StartStreaming when leaving
    // the stopped state; Run records the clock time of the rate limit and, with the output but no
    // input connected, sends end of stream downstream (once until the next Stop).
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    void CompleteConnect(int index, PIN_DIRECTION direction) override;
    void BreakConnect(int index, PIN_DIRECTION direction) override;
    HRESULT Receive(IMediaSample* sample, int inputIndex) override;
    int GetInitialInputPinCount() override { return 2; }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props, int outputIndex) override;
    // The connected source input's type (input 0's, else input 1's) with the output picture, in its
    // own format block; a VIDEOINFOHEADER2 then also as a VIDEOINFOHEADER.
    HRESULT GetMediaType(int position, CMediaType* mt, int outputIndex) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt, int index) override;

    // Merged stream events. End of stream goes downstream once every connected input has reached
    // it. A flush starts downstream with the first input that begins flushing (so a flush of one
    // input releases its thread blocked downstream) and ends after the last flushing input ended.
    // A flushed input's end of stream no longer counts, so end of stream follows again after a seek.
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
    // Under the receive lock when the filter leaves the stopped state (also the time base of the
    // rate limit while paused) / when it stops.
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();

    // Connection type of a connected pin; false when not connected or the copy fails. Takes only
    // the pin's connection lock, so the streaming threads may ask (a type carried by a sample).
    static bool GetConnectionType(CBasePin* pin, CMediaType* mt);
    // The downstream pin of output 0 while connected (no reference added), else null.
    IMemInputPin* Downstream() const { return m_pDownstream; }
    bool InputConnected(int index) const;
    bool OutputConnected() const;
    // Between a flush forwarded downstream and its end: what the inputs make now is dropped.
    bool OutputFlushing() const { return m_outputFlushing; }

    VIDEOINFOHEADER m_inputFormat[2];
    GUID m_inputSubtype[2];
    int m_outputWidth;
    int m_outputHeight;
    int m_outputImageSize;
    // Inputs at end of stream; begin and end flushes seen since streaming started.
    LONG m_endOfStreamCount;
    LONG m_beginFlushCount;
    LONG m_endFlushCount;
    // Microseconds, low 32 bits of GetMicrosecondClock; set by Run and StartStreaming, advanced by
    // the streaming threads.
    std::atomic<std::uint32_t> m_nextDeliveryTime;
    std::uint32_t m_frameDuration; // microseconds, 0 until an input type supplies one

private:
    void ResetStreamEvents();

    // Per-input stream-event state behind the counters, guarded by m_csEvents.
    CCritSec m_csEvents;
    bool m_atEndOfStream[2];
    bool m_flushing[2];
    std::atomic<bool> m_outputFlushing;
    bool m_endOfStreamSent; // by Run without inputs; under the filter lock
    IMemInputPin* m_pDownstream;
};
