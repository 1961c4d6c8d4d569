// One-input, one-output video transform base: settings and status interfaces, a table of accepted
// input types, the geometry of the connected formats, and a buffer-level processing hook.
#pragma once

#include <vector>

#include "platform/streams.h"
#include "framework/media_types.h"
#include "framework/settings.h"
#include "framework/status.h"

class CCustomBaseFilter : public CTransformFilter, public CSettingsInterface, public CStatusInterface {
public:
    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Unwraps both samples and calls ProcessData; a delivered sample gets its length and is a sync point.
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
    // First match in m_InputTypes; a video format type without a whole header block is refused.
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    // Records the geometry of the pin's format; never fails.
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
    // Clears the geometry of the pin; never fails.
    HRESULT BreakConnect(PIN_DIRECTION direction) override;

protected:
    explicit CCustomBaseFilter(REFCLSID clsid);
    ~CCustomBaseFilter() override;

    // Fills m_InputTypes; the derived constructor calls its own version directly.
    virtual void InitInputTypes() = 0;
    // Processes one buffer. *outLength starts at 0 and receives the valid output bytes. A success code
    // delivers the output sample (S_FALSE drops it quietly), a failure goes back upstream.
    virtual HRESULT ProcessData(const BYTE* in, long inSize, long inLength, BYTE* out, long outSize,
                                long* outLength) = 0;

    LONG m_InWidth = 0;   // biWidth of the connected input, or 0
    LONG m_InHeight = 0;  // biHeight of the connected input (negative: top-down), or 0
    LONG m_OutPixels = 0; // |biWidth x biHeight| of the connected output, or 0
    std::vector<MediaTypeEntry> m_InputTypes;
};
