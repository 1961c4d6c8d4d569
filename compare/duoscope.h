// The compare filter: two video inputs of one subtype and size, one output whose every byte is
// input 0 minus input 1 plus 128, clamped. The parameter "synchronisation" decides which frames
// are paired (compare/frame_pairing.h).
#pragma once

#include "compare/pic_compare.h"
#include "compare/frame_pairing.h"
#include "compare/video_mixing_base.h"
#include "framework/band_workers.h"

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
    // ISettingsInterface: a new "synchronisation" also wakes a leading input waiting for its pair
    // and, when no sample is being handled, is applied at once.
    HRESULT STDMETHODCALLTYPE SetParameter(const char* name, const char* value) override;
    // Wakes a leading input waiting for its pair before the base stops.
    STDMETHODIMP Stop() override;

    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT CheckOutputType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt, int outputIndex) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt, int index) override;
    void BreakConnect(int index, PIN_DIRECTION direction) override;
    void InitInputMediaTypes() override;
    void InitOutputMediaTypes() override;
    HRESULT GetInputAllocatorRequirements(int inputIndex, ALLOCATOR_PROPERTIES* props) override;
    // Gives the samples let go while the input's sample was handled and the output buffer
    // delivered for it back to their allocators.
    void ReceiveDone(int inputIndex) override;
    HRESULT EndOfStream(int inputIndex) override;
    HRESULT BeginFlush(int inputIndex) override;
    HRESULT EndFlush(int inputIndex) override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate, int inputIndex) override;
    // The leading input's upstream first (input 0 in mixed mode).
    void GetUpstreamPins(int outputIndex, std::vector<IPin*>* pins) override;

    // Upstream buffers asked for on each input, so the following input can queue frames ahead.
    static constexpr long kInputBuffers = 8;
    // A waiting frame looks again at least this often for a Stop or a new mode.
    static constexpr ULONGLONG kWaitSliceMs = 20;
    // Pictures of at least this many pixels are compared in horizontal bands on this many threads
    // at most, and no more than the processors (bench/duoscope/band_compare_bench measures the
    // gain).
    static constexpr std::uint64_t kBandPixels = 8000000;
    static constexpr int kMaxBandThreads = 8;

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

    int Synchronisation() const;
    int ApplyMode();
    void UpdateFrameDuration(int sync);
    void UpdateRowOrder(const BITMAPINFOHEADER* output);
    HRESULT CheckOutputTypeAt(const CMediaType* mt, bool widerRows);
    void Wake();
    bool MayWait(int leader, LONG generation, LONG flushes) const;
    void LearnThreads();

    HRESULT ReceiveInput(int index, IMediaSample* sample);
    HRESULT Lead(int index, int sync, IMediaSample* sample, const BYTE* data, long length, bool* redispatch);
    HRESULT Follow(int index, IMediaSample* sample, long length);
    HRESULT Mix(int index, int sync, IMediaSample* sample, long length);
    enum class WaitEnd { Ready, Bound, Stopped, Flushed, ModeChanged };
    template <class Ready> WaitEnd WaitForOther(int index, int sync, REFERENCE_TIME bound, Ready ready);
    void TakeHeld(int index, IMediaSample* sample, bool queued, int receiving);
    void ShowZero(int index);
    void SyncHeld();
    void KeepAsCopy(int index);
    void DrainReleases(int receiving);
    void ReleaseSamples();
    static void Retire(std::atomic<IMediaSample*>* slot, IMediaSample* sample);
    void GiveBack(int receiving, IMediaSample* sample);
    void ReleaseRetired(int index);
    bool RateLimited() const;
    bool OutputFits(IMediaSample* out, const BYTE* data) const;
    void DrainOutputs();
    HRESULT DeliverCompared(IMediaSample* trigger, int triggerIndex, const BYTE* first, const BYTE* second);
    HRESULT DeliverComparedUnlocked(IMediaSample* trigger, int triggerIndex, IMediaSample* const frames[2],
                                    const BYTE* first, const BYTE* second);
    HRESULT DeliverLatestPair(int receiving);
    HRESULT PassThrough(int index, IMediaSample* sample);
    HRESULT GetOutputBuffer(const AM_SAMPLE2_PROPERTIES& props, IMediaSample* trigger, int triggerIndex,
                            IMediaSample** out, BYTE** data);
    HRESULT TakeOutputType(const AM_MEDIA_TYPE& mt);
    HRESULT DeliverOutput(IMediaSample* out, int receiving);
    HRESULT Deliver(IMediaSample* sample);
    std::uint32_t OutputBytes() const;
    void ComparePicture(const BYTE* first, const BYTE* second, BYTE* out);

    HRESULT m_constructResult;
    FramePairing m_pairing;             // under the receive lock
    BYTE* m_frameBuffer[2];
    std::uint32_t m_frameBufferSize[2]; // bytes of one picture of each input, 0 while none
    // Where each input's held frame is read from: its sample's bytes (held by reference) or the
    // frame buffer (a copy, or the zero picture); m_zeroed: the frame buffer is all zero.
    const BYTE* m_heldData[2];
    long m_heldLength[2];
    bool m_zeroed[2];
    int m_synchronisation;              // the parameter, written by the settings at any time
    PicCompareBase* m_pCompare;
    int m_bitsPerPixel;
    bool m_flip;
    // Bytes the kernel reads from each input picture (and at most writes): a shorter sample is
    // never compared.
    std::uint32_t m_pictureBytes;
    std::atomic<DWORD> m_deliveringThread[2];   // the thread that last delivered on the input
    std::atomic<LONG> m_wakeGeneration;         // bumped by Stop and mode changes
    LONG m_flushes[2];                          // BeginFlush calls of each input, under the receive lock
    LONG m_streamRun;                           // bumped by StartStreaming
    CCondition m_frameWake;                     // of the receive lock: what a waiting frame waits for happened
    int m_waiting;                              // frames waiting for the other input (so a new frame wakes them)
    // Mixed mode: the properties of the latest frame whose pair no output showed yet, for the
    // output of the latest pair at the end of stream.
    AM_SAMPLE2_PROPERTIES m_unshownProps;
    // What ReceiveDone(i) releases: input samples let go while input i's sample was handled (the
    // held frame it replaced, queued frames passed over, the frames an output was compared from)
    // and the output buffer delivered for it.
    static constexpr std::size_t kRetireSlots = 4;
    struct Retired {
        std::atomic<IMediaSample*> samples[kRetireSlots] = {{nullptr}, {nullptr}, {nullptr}, {nullptr}};
        std::atomic<IMediaSample*> output{nullptr};
    };
    Retired m_retired[2];
    // Whether the input's upstream has buffers enough for one to be held by reference while it
    // delivers the next (at least 2), read from its allocator when streaming starts.
    bool m_byReference[2];
    // Outputs compared outside the receive lock (see Parallel outputs), under the
    // receive lock: numbered as they start, and in that order given their buffers and delivered.
    std::uint64_t m_outputsStarted;
    std::uint64_t m_outputsWithBuffer;
    std::uint64_t m_outputsDelivered;
    std::uint64_t m_outputTypeChanges; // output types taken from a buffer by such an output
    int m_comparing;                   // outputs being compared outside the lock now
    bool m_outputTypeChanging;         // one waits for them to take a new output type
    CCondition m_outputProgress;       // one of the above changed
    // Band threads of big pictures, made when streaming starts; m_bands 1 while there are none.
    // Compares take m_csBands around a run (it is never held while waiting for another lock).
    CBandWorkers m_bandWorkers;
    int m_bands;
    CCritSec m_csBands;
};
