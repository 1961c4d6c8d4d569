// The compare filter: two video inputs of one subtype and size, one output whose every byte is
// input 0 minus input 1 plus 128, clamped. The parameter "synchronisation" decides which frames
// are paired (see the pairing rules in duoscope.cpp).
#pragma once

#include "compare/pic_compare.h"
#include "compare/sample_queue.h"
#include "compare/video_mixing_base.h"

#include <atomic>
#include <cstdint>

// {598fb8f7-c4c5-47b8-8461-95962919a7d1}
inline constexpr CLSID CLSID_Duoscope = {0x598fb8f7, 0xc4c5, 0x47b8, {0x84, 0x61, 0x95, 0x96, 0x29, 0x19, 0xa7, 0xd1}};
// {07807c54-ca6e-47ea-bb29-2ef1ac33af2b}
inline constexpr CLSID CLSID_VideoCompareProperties = {0x07807c54, 0xca6e, 0x47ea, {0xbb, 0x29, 0x2e, 0xf1, 0xac, 0x33, 0xaf, 0x2b}};

class Duoscope : public VideoMixingBase, public ISpecifyPropertyPages {
public:
    // The outer unknown is ignored: the filter cannot be aggregated. *result gets S_OK, or
    // E_OUTOFMEMORY with a null object.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* result);
    ~Duoscope() override;

    DECLARE_IUNKNOWN;
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP GetClassID(CLSID* pClsID) override;
    // ISpecifyPropertyPages: one page, CLSID_VideoCompareProperties; the caller frees pElems.
    STDMETHODIMP GetPages(CAUUID* pages) override;

    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT CheckOutputType(const CMediaType* mt) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt, int index) override;
    void BreakConnect(int index, PIN_DIRECTION direction) override;
    void InitInputMediaTypes() override;
    void InitOutputMediaTypes() override;
    HRESULT GetInputAllocatorRequirements(int inputIndex, ALLOCATOR_PROPERTIES* props) override;
    HRESULT EndOfStream(int inputIndex) override;
    HRESULT BeginFlush(int inputIndex) override;
    HRESULT EndFlush(int inputIndex) override;

    // Upstream buffers asked for on each input, so the following input can queue frames ahead.
    static constexpr long kInputBuffers = 8;

protected:
    HRESULT ReceiveFirstInput(IMediaSample* sample) override;
    HRESULT ReceiveSecondInput(IMediaSample* sample) override;
    HRESULT SetInputType(const CMediaType* mt, int inputIndex) override;
    HRESULT GetOutputFormat(const BITMAPINFOHEADER* first, const BITMAPINFOHEADER* second,
                            int* width, int* height, int* imageSize) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

private:
    Duoscope();

    HRESULT ReceiveInput(int index, IMediaSample* sample);
    HRESULT Lead(int index, IMediaSample* sample, const BYTE* data);
    HRESULT Follow(int index, IMediaSample* sample);
    HRESULT Mix(int index, IMediaSample* sample, const BYTE* data);
    void HoldFrame(int index, IMediaSample* sample);
    HRESULT DeliverCompared(IMediaSample* trigger, int triggerIndex, const BYTE* first, const BYTE* second);
    HRESULT PassThrough(IMediaSample* sample);
    bool FlipFor(const BITMAPINFOHEADER& output) const;

    HRESULT m_constructResult;
    SampleQueue m_sampleQueue[2];
    BYTE* m_frameBuffer[2];
    std::uint32_t m_frameBufferSize[2]; // DIB stride x |biHeight| of each input, 0 while none
    REFERENCE_TIME m_frameStart[2];
    REFERENCE_TIME m_frameStop[2];
    int m_synchronisation;
    PicCompareBase* m_pCompare;
    int m_bitsPerPixel;
    bool m_flip;
    // Bytes the kernel reads from each input picture (and at most writes): a shorter sample is
    // never compared.
    std::uint32_t m_pictureBytes;
    std::atomic<bool> m_inputEnded[2];  // end of stream seen on the input since it last started
    std::atomic<bool> m_heldStale[2];   // a flush ended: forget the held frame's times
};
