// A small filter on CMultiIOBaseFilter for the tests: configurable pin counts, dynamic pins and
// type lists, and a Receive that records every call and can pass samples on through output 0.
#pragma once

#include <vector>

#include "multiio/multiio_filter.h"
#include "multiio/multiio_pins.h"

// {5b1c8e0e-93a4-4f0a-9d57-2f7f0c3a1e61}
inline constexpr CLSID CLSID_MultiIOTestFilter = {
    0x5b1c8e0e, 0x93a4, 0x4f0a, {0x9d, 0x57, 0x2f, 0x7f, 0x0c, 0x3a, 0x1e, 0x61}};

struct MultiIOTestConfig {
    int inputs = 1;
    int outputs = 1;
    bool dynamicInputs = false;
    bool dynamicOutputs = false;
    std::vector<MediaTypeEntry> inputTypes{{&MEDIATYPE_Video, nullptr, nullptr}};
    std::vector<MediaTypeEntry> outputTypes{{&MEDIATYPE_Video, nullptr, nullptr}};
    // Receive copies each sample into a buffer of output pin 0 (InitializeOutputSample) and
    // delivers it.
    bool deliver = false;
    // Input pins ask upstream for at least this many buffers (0: no requirements, E_NOTIMPL).
    long inputBuffers = 0;
};

struct ReceivedSample {
    int input;
    DWORD threadId;
    IMediaSample* sample;  // not referenced: compare only
};

class MultiIOTestFilter : public CMultiIOBaseFilter {
public:
    // With one reference held by the caller.
    static MultiIOTestFilter* Create(const MultiIOTestConfig& config);

    using CMultiIOBaseFilter::InitializePins;
    using CMultiIOBaseFilter::m_csReceive;

    HRESULT Receive(IMediaSample* sample, int inputIndex) override;
    // Counts the call and whether another thread could take the receive lock meanwhile.
    void ReceiveDone(int inputIndex) override;
    void InitInputMediaTypes() override;
    void InitOutputMediaTypes() override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, int outputIndex) override;
    HRESULT GetMediaType(int position, CMediaType* mt, int outputIndex) override;
    int GetInitialInputPinCount() override { return m_config.inputs; }
    int GetInitialOutputPinCount() override { return m_config.outputs; }
    bool AllowDynamicInputPins() override { return m_config.dynamicInputs; }
    bool AllowDynamicOutputPins() override { return m_config.dynamicOutputs; }
    HRESULT EndOfStream(int inputIndex) override;
    HRESULT BeginFlush(int inputIndex) override;
    HRESULT EndFlush(int inputIndex) override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate, int inputIndex) override;
    HRESULT GetInputAllocatorRequirements(int inputIndex, ALLOCATOR_PROPERTIES* props) override;

    // Takes the receive lock before the output pins stop, so that no Deliver races the queue's end.
    STDMETHODIMP Stop() override;

    std::vector<ReceivedSample> Received();
    int EndOfStreamCount(int input);
    int BeginFlushCount(int input);
    int EndFlushCount(int input);
    int NewSegmentCount(int input);
    int ReceiveDoneCount(int input);
    bool ReceiveDoneHadTheLockHeld(); // by the calling thread, in any call so far
    HRESULT LastDeliverResult();
    HRESULT LastInitializeResult();

private:
    explicit MultiIOTestFilter(const MultiIOTestConfig& config);

    MultiIOTestConfig m_config;
    CCritSec m_recordLock;
    std::vector<ReceivedSample> m_received;
    std::vector<int> m_eos, m_beginFlush, m_endFlush, m_newSegment, m_receiveDone;
    bool m_doneWithLock = false;
    HRESULT m_lastDeliver = S_OK;
    HRESULT m_lastInitialize = S_OK;
};
