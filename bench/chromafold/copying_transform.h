// The benchmark's yardstick for the converter filter: a one-input transform on the same platform
// base that copies each input picture into an output buffer of the same type. What it costs
// beyond memcpy is what any one-input transform costs in the graph.
#pragma once

#include "platform/streams.h"

class CopyingTransform : public CTransformFilter {
public:
    // With one reference held by the caller.
    static CopyingTransform* Create();

    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;
    // The input's type, unchanged.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

private:
    CopyingTransform();
};
