// Test double: a pass-through transform on CTransformFilter. Output type = input type; each sample's
// bytes are copied. It can drop samples (Transform answers S_FALSE), fail at a chosen sample, and
// counts its hooks.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "platform/streams.h"

namespace nz::test {

// {6D1F2A10-5B0C-4C21-9E0F-0A1B2C3D4E03}
inline constexpr CLSID kClsidTestPassThrough = {
    0x6d1f2a10, 0x5b0c, 0x4c21, {0x9e, 0x0f, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x03}};

struct PassThroughConfig {
    GUID acceptMajor = GUID_NULL;  // GUID_NULL: any
    long bufferCount = 1;
    // Transform answers S_FALSE for samples whose index (0 first) is a multiple of dropEvery (0: never).
    int dropEvery = 0;
    // Transform answers failHr at sample failAt (-1: never).
    int failAt = -1;
    HRESULT failHr = E_FAIL;
    // StartStreaming answers this.
    HRESULT startStreamingResult = S_OK;
};

class TestPassThrough : public CTransformFilter {
public:
    // With one reference for the caller.
    static TestPassThrough* Create(const PassThroughConfig& config = {});

    DECLARE_IUNKNOWN

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

    PassThroughConfig& Config() { return m_config; }
    CTransformInputPin* InputPin() { return static_cast<CTransformInputPin*>(GetPin(0)); }
    CTransformOutputPin* OutputPin() { return static_cast<CTransformOutputPin*>(GetPin(1)); }
    bool EndOfStreamDelivered() const { return m_bEOSDelivered != FALSE; }

    LONG transformCalls = 0;
    LONG startStreamingCalls = 0;
    LONG stopStreamingCalls = 0;

private:
    explicit TestPassThrough(const PassThroughConfig& config);

    PassThroughConfig m_config;
};

}  // namespace nz::test
