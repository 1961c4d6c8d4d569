// CMemAllocator: the layer's IMemAllocator, fixed buffers in one block of memory with a sample
// (IMediaSample2) for each. Handing a buffer out and taking it back is a few instructions under a
// critical section; a thread waits (on a condition of that section) only when every buffer is
// out. The system allocator makes a kernel round trip for each GetBuffer and each release, which
// under Wine is a request to its server: several per frame and per link, and slow under load.
//
// The usual allocator rules: SetProperties while decommitted and with every buffer back; Commit
// makes the buffers, Decommit makes GetBuffer fail (waiting callers too, with
// VFW_E_NOT_COMMITTED) and frees them once the last is back. A sample goes back when its last
// reference goes; each sample out holds a reference to its allocator. The memory is released
// by Decommit (once every sample is back) or by the allocator's destruction.
#pragma once

#include <vector>

#include "platform/com_object.h"
#include "platform/critsec.h"

class CMemAllocator;

class CMediaSample final : public IMediaSample2 {
public:
    // IUnknown: IMediaSample and IMediaSample2; the last Release gives the sample back.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(long) GetSize() override;
    // VFW_E_SAMPLE_TIME_NOT_SET without a start; VFW_S_NO_STOP_TIME (stop = start + 1) without a stop.
    STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    // NULL start: no times; a start alone: no stop time.
    STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
    STDMETHODIMP_(long) GetActualDataLength() override;
    // VFW_E_BUFFER_OVERFLOW outside 0 .. GetSize().
    STDMETHODIMP SetActualDataLength(long lLen) override;
    // S_FALSE and NULL without a type; else a copy in task memory (DeleteMediaType).
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    // A copy (NULL: none) that marks the sample type-changed.
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

    // IMediaSample2: the first cbProperties bytes of AM_SAMPLE2_PROPERTIES. Setting takes the
    // fields that lie wholly within cbData (which must not exceed cbProperties); the buffer and
    // its size cannot change.
    STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
    STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

private:
    friend class CMemAllocator;
    CMediaSample(CMemAllocator* allocator, BYTE* buffer, long size);
    ~CMediaSample();
    // Back to a blank sample: no times, flags or type, the whole buffer as its length.
    void Reset();
    void SetType(AM_MEDIA_TYPE* type); // takes it over (NULL: none)

    CMemAllocator* const m_pAllocator;
    BYTE* const m_pBuffer;
    const long m_cbBuffer;
    volatile LONG m_cRef = 0;
    CMediaSample* m_pNextFree = nullptr; // in the allocator's free list
    DWORD m_dwFlags = 0;                 // AM_SAMPLE_* of AM_SAMPLE2_PROPERTIES
    DWORD m_dwTypeSpecificFlags = 0;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    long m_lActual;
    REFERENCE_TIME m_tStart = 0, m_tStop = 0;
    bool m_bMediaTimeValid = false;
    LONGLONG m_mediaStart = 0, m_mediaEnd = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr; // task memory, with AM_SAMPLE_TYPECHANGED
};

class CMemAllocator : public CUnknown, public IMemAllocator {
public:
    // A new allocator with one reference in *ppAllocator; E_POINTER, E_OUTOFMEMORY.
    static HRESULT Create(IMemAllocator** ppAllocator);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // VFW_E_ALREADY_COMMITTED, VFW_E_BUFFERS_OUTSTANDING, VFW_E_BADALIGN (not a power of two),
    // E_INVALIDARG (a negative count, size or prefix). The buffers and their prefix take whole
    // multiples of the alignment: the size granted may be larger than asked.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    // VFW_E_SIZENOTSET before the first SetProperties.
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    // VFW_E_SIZENOTSET, E_OUTOFMEMORY; S_OK when committed already.
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    // A free buffer, waiting for one unless AM_GBF_NOWAIT (then VFW_E_TIMEOUT). The times and the
    // other flags are hints this allocator does not use. VFW_E_NOT_COMMITTED while decommitted.
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                           DWORD dwFlags) override;
    // Called by the sample when its last reference goes; E_INVALIDARG for a sample not of ours.
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

private:
    friend class CMediaSample;
    CMemAllocator();
    ~CMemAllocator() override;

    // The sample is back (its count reached 0).
    void TakeBack(CMediaSample* sample);
    // Frees the samples and the block; under m_lock, nothing out.
    void FreeBuffers();

    CCritSec m_lock;
    CCondition m_bufferFree; // GetBuffer waits here: a sample came back, or a decommit
    bool m_bPropertiesSet = false;
    bool m_bCommitted = false;
    ALLOCATOR_PROPERTIES m_props = {};
    BYTE* m_pBlock = nullptr;
    std::vector<CMediaSample*> m_samples; // all of them, while the block lives
    CMediaSample* m_pFree = nullptr;
    long m_outstanding = 0;
};
