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
    // ISettingsInterface: a new "synchronisation" also wakes a leading input waiting for its pair
    // and, when no sample is being handled, is applied at once (see the pairing rules).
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
    // Gives the held frame that the input's sample replaced and the output buffer delivered for it
    // back to their allocators.
    void ReceiveDone(int inputIndex) override;
    HRESULT EndOfStream(int inputIndex) override;
    HRESULT BeginFlush(int inputIndex) override;
    HRESULT EndFlush(int inputIndex) override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate, int inputIndex) override;
    // The leading input's upstream first (input 0 in mixed mode).
    void GetUpstreamPins(int outputIndex, std::vector<IPin*>* pins) override;

    // Upstream buffers asked for on each input, so the following input can queue frames ahead.
    static constexpr long kInputBuffers = 8;
    // The longest a leading frame waits for its pair: two of its frame durations, at least this.
    static constexpr ULONGLONG kMinPairingWaitMs = 100;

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

    // What a held frame shows: the zero picture of the start of streaming, a frame of its input,
    // or nothing (the zero picture, but not compared in mixed mode) after a mode change or flush.
    enum class Held { Zero, Frame, Empty };
    // A frame is held by a reference to its sample (compared in place) or, where the upstream
    // could then run out of buffers, as a copy in the input's frame buffer; the zero picture is
    // the frame buffer zeroed.
    struct HeldFrame {
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        Held state = Held::Zero;
        IMediaSample* sample = nullptr; // one reference, or null
        const BYTE* data = nullptr;     // the sample's bytes or the frame buffer
        long length = 0;                // bytes of data that are the frame's
    };

    int Synchronisation() const;
    int ApplyMode();
    void UpdateFrameDuration(int sync);
    void UpdateRowOrder(const BITMAPINFOHEADER* output);
    HRESULT CheckOutputTypeAt(const CMediaType* mt, bool widerRows);
    void Wake();
    bool MayWait(int follower, LONG generation) const;
    ULONGLONG PairingWaitMs(int leader, REFERENCE_TIME start, REFERENCE_TIME stop) const;

    HRESULT ReceiveInput(int index, IMediaSample* sample);
    HRESULT Lead(int index, int sync, IMediaSample* sample, const BYTE* data, long length, bool* redispatch);
    HRESULT Follow(int index, IMediaSample* sample);
    HRESULT Mix(int index, IMediaSample* sample);
    bool TakeFollowing(int index, REFERENCE_TIME t);
    bool HoldFrame(int index, IMediaSample* sample, int receiving);
    void ResetHeld(int index, Held state);
    void KeepAsCopy(int index);
    void ReleaseSamples();
    static void Retire(std::atomic<IMediaSample*>* slot, IMediaSample* sample);
    void GiveBack(std::atomic<IMediaSample*>* slot, IMediaSample* sample);
    void StartReleaser();
    void StopReleaser();
    void JoinReleaser();
    static DWORD WINAPI ReleaserThread(void* param);
    void ReleaseRetired(int index);
    bool RateLimited() const;
    bool OutputFits(IMediaSample* out, const BYTE* data) const;
    void DrainOutputs();
    HRESULT DeliverCompared(IMediaSample* trigger, int triggerIndex, const BYTE* first, const BYTE* second);
    HRESULT DeliverComparedUnlocked(IMediaSample* trigger, int triggerIndex);
    HRESULT PassThrough(int index, IMediaSample* sample);
    HRESULT GetOutputBuffer(IMediaSample* trigger, int triggerIndex, IMediaSample** out, BYTE** data);
    HRESULT TakeOutputType(const AM_MEDIA_TYPE& mt);
    HRESULT DeliverOutput(IMediaSample* out, int receiving);
    HRESULT Deliver(IMediaSample* sample);
    std::uint32_t OutputBytes() const;

    HRESULT m_constructResult;
    SampleQueue m_sampleQueue[2];
    BYTE* m_frameBuffer[2];
    std::uint32_t m_frameBufferSize[2]; // DIB stride x |biHeight| of each input, 0 while none
    HeldFrame m_held[2];
    REFERENCE_TIME m_leadStart[2];      // start of the last leading frame (an untimed one keeps it)
    int m_synchronisation;              // the parameter, written by the settings at any time
    int m_activeSync;                   // the mode the streaming threads applied last
    PicCompareBase* m_pCompare;
    int m_bitsPerPixel;
    bool m_flip;
    // Bytes the kernel reads from each input picture (and at most writes): a shorter sample is
    // never compared.
    std::uint32_t m_pictureBytes;
    std::atomic<bool> m_inputEnded[2];          // end of stream seen on the input since it last started
    std::atomic<DWORD> m_deliveringThread[2];   // the thread that last delivered on the input
    std::atomic<LONG> m_wakeGeneration;         // bumped by flushes, Stop and mode changes
    LONG m_streamRun;                           // bumped by StartStreaming
    HANDLE m_hWake;                             // manual reset: something a waiting leader waits for happened
    bool m_leaderWaiting;                       // a leading frame waits (so a queued frame sets m_hWake)
    // What ReceiveDone(i) releases: the held frame that input i's sample replaced, the output
    // buffer delivered for it, and the two frames it was compared from outside the receive lock.
    struct Retired {
        std::atomic<IMediaSample*> held{nullptr};
        std::atomic<IMediaSample*> output{nullptr};
        std::atomic<IMediaSample*> compared[2] = {{nullptr}, {nullptr}};
    };
    Retired m_retired[2];
    // Whether the input's upstream has buffers enough for one to be held by reference while it
    // delivers the next (at least 2), read from its allocator when streaming starts.
    bool m_byReference[2];
    // Mixed-mode outputs compared outside the receive lock (see Parallel outputs), under the
    // receive lock: numbered as they start, and in that order given their buffers and delivered.
    std::uint64_t m_outputsStarted;
    std::uint64_t m_outputsWithBuffer;
    std::uint64_t m_outputsDelivered;
    std::uint64_t m_outputTypeChanges; // output types taken from a buffer by such an output
    int m_comparing;                   // outputs being compared outside the lock now
    bool m_outputTypeChanging;         // one waits for them to take a new output type
    CCondition m_outputProgress;       // one of the above changed
    // Input samples whose reference the releasing thread gives back (see Releases); under the
    // receive lock.
    static constexpr std::size_t kReleaseSlots = 16;
    IMediaSample* m_releases[kReleaseSlots];
    std::size_t m_releaseCount;
    bool m_releaserRunning;
    CCondition m_releaseWake; // a sample to release, or the thread is to end
    HANDLE m_releaser;        // the thread, until joined
};
