// The benchmark's yardstick for the compare filter: a two-input filter that pairs by arrival as the
// compare filter's modes do (mode 0: each input-0 sample gives an output; mode 1: each input-1
// sample; any other mode: every sample) and copies the triggering picture into an output buffer.
// What it costs beyond memcpy is what any two-input filter costs in the graph.
#pragma once

#include "multiio/multiio_filter.h"
#include "multiio/multiio_pins.h"

class CopyTransform : public CMultiIOBaseFilter {
public:
    // With one reference held by the caller.
    static CopyTransform* Create(int mode);

    HRESULT Receive(IMediaSample* sample, int inputIndex) override;
    void InitInputMediaTypes() override;
    void InitOutputMediaTypes() override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, int outputIndex) override;
    HRESULT GetMediaType(int position, CMediaType* mt, int outputIndex) override;
    int GetInitialInputPinCount() override { return 2; }
    HRESULT GetInputAllocatorRequirements(int inputIndex, ALLOCATOR_PROPERTIES* props) override;
    // End of stream downstream once both inputs ended.
    HRESULT EndOfStream(int inputIndex) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

private:
    explicit CopyTransform(int mode);

    int m_mode;
    LONG m_endOfStreams = 0;
};
