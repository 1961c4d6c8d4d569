// Chromafold: RGB24/32/555/565 video in, packed 4:2:2 (YUYV, YUY2) or 4:2:0 (I420, IYUV, YV12,
// Planar420, NV12) out, at the same size, in a VIDEOINFOHEADER or VIDEOINFOHEADER2 either way.
// Proposed, in order: I420, YUYV (FourCC 'YUY2'), YUY2, NV12, YV12, each as a VIDEOINFOHEADER2
// (the input's interlace flags and picture aspect ratio, the colour standard of "colour") and then
// as a VIDEOINFOHEADER; for an odd height only the packed ones. An input interlaced with both
// fields in each sample (VIDEOINFOHEADER2) gets 4:2:0 chroma from rows of one field, and 4:2:0 only
// for a height that is a multiple of 4. Parameters:
//   "invert" (property "orientation", VT_BOOL), default true: the output picture is upright whatever
//   the row order of the source; false gives it upside down. A change through SetParameter applies
//   from the next frame; every other path (property bag, persistence) at the next connection.
//   "colour" (property "colour", VT_INT), default 0: the colour matrix and range, 0 to 4 (see
//   framework/settings_interface.h); other values are refused.
#pragma once

#include <atomic>
#include <cstdint>

#include "converter/custom_base_filter.h"
#include "framework/band_workers.h"

class CVideoConverter;

// {D710F353-A342-4335-AA5F-4C9BE46F019A}
inline constexpr CLSID CLSID_Chromafold = {
    0xd710f353, 0xa342, 0x4335, {0xaa, 0x5f, 0x4c, 0x9b, 0xe4, 0x6f, 0x01, 0x9a}};
// {650BCC5F-4424-40AA-BA2A-08BCA0F204E1}, the filter's property page.
inline constexpr CLSID CLSID_RGB2YUVProperties = {
    0x650bcc5f, 0x4424, 0x40aa, {0xba, 0x2a, 0x08, 0xbc, 0xa0, 0xf2, 0x04, 0xe1}};

class Chromafold : public CCustomBaseFilter, public ISpecifyPropertyPages {
public:
    // Factory entry: never aggregated, the outer unknown is ignored.
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;
    // The proposals above, of the input's picture; VFW_S_NO_MORE_ITEMS past the last.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
    HRESULT BreakConnect(PIN_DIRECTION direction) override;

    // IBaseFilter/IPersist, IPersistStream and IPersistPropertyBag alike.
    STDMETHODIMP GetClassID(CLSID* pClsid) override;
    // Applies a new "invert" from the next frame on. Takes no lock: it may be called from a
    // streaming-thread callback while a state change holds the filter lock.
    STDMETHODIMP SetParameter(const char* name, const char* value) override;
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    // Pictures of kBandMinPixels or more are converted in horizontal bands on min(processors, 8)
    // threads: workers started with streaming (when the connected picture is that big), ended when
    // it stops, and the streaming thread. Any band split gives the bytes of one thread.
    static constexpr std::int64_t kBandMinPixels = 8000000;
    // At most this many threads for a big picture; 0 (the default): no limit beyond the above, 1:
    // the streaming thread alone. For tests and benchmarks; applies from the next start.
    void SetBandThreadLimit(int threads) { m_BandThreadLimit = threads; }
    // The threads a big picture is converted on now (1 while stopped).
    int BandThreads() const { return m_Bands.Threads(); }

    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

protected:
    // A new "colour" changes the proposals: the output pin's type version moves.
    void SettingsChanged() override;
    void InitInputTypes() override;
    HRESULT ProcessData(const BYTE* in, long inSize, long inLength, BYTE* out, long outSize,
                        long* outLength) override;

private:
    Chromafold();
    ~Chromafold() override;

    // Makes m_Invert the value the conversion uses, unless a SetParameter is newer.
    void TakeOverInvert();
    // One frame in bands: the converter (its settings fixed for the frame) and the buffers.
    struct BandedFrame {
        CVideoConverter* converter;
        const BYTE* in;
        BYTE* out;
        BYTE* u; // with planes: the U and V planes (YV12)
        BYTE* v;
        bool planes;
        int units;    // of converter->BandRows() rows each
        int unitRows;
    };
    static void ConvertBand(void* frame, int band, int bands);

    // Connection calls (under the filter lock, while stopped) and the streaming thread (a type
    // carried by a sample) change these; ProcessData reads them on the streaming thread.
    CVideoConverter* m_pConverter = nullptr;
    bool m_Invert = true;
    int m_Colour = 0;
    GUID m_InputSubtype = GUID_NULL;
    GUID m_OutputSubtype = GUID_NULL;
    LONG m_OutputBitCount = 0;

    // Source frame bytes (DIB row stride x height) that one sample must hold.
    std::uint32_t m_InFrameBytes = 0;
    bool m_VFirst = false; // YV12: V plane before U
    // The input is interlaced with both fields in each sample: 4:2:0 chroma from rows of one field.
    bool m_InterleavedFields = false;

    // The "invert" the conversion uses, read once per frame: bit 0 the value, the bits above a
    // count of SetParameter changes, so that a connection taking over m_Invert (which the property
    // bag and persistence write) never replaces a newer SetParameter value.
    std::atomic<std::uint32_t> m_AppliedInvert{1};
    // The "colour" the proposals were last told of.
    std::atomic<int> m_ProposedColour{0};

    int m_BandThreadLimit = 0;
    CBandWorkers m_Bands; // started and stopped under the receive lock, run by ProcessData
};
