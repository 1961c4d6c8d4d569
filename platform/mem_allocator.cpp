#include "platform/mem_allocator.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/media_type.h"

namespace {

// Buffers start on cache lines at least, whatever alignment was asked for.
constexpr std::int64_t kMinPlacement = 64;

std::int64_t RoundUp(std::int64_t n, std::int64_t to) { return (n + to - 1) / to * to; }

// Whether the field [offset, offset + size) of AM_SAMPLE2_PROPERTIES lies within the first n bytes.
constexpr bool Holds(DWORD n, std::size_t offset, std::size_t size) { return offset + size <= n; }
#define NZ_HOLDS(n, field) \
    Holds(n, offsetof(AM_SAMPLE2_PROPERTIES, field), sizeof(static_cast<AM_SAMPLE2_PROPERTIES*>(nullptr)->field))

} // namespace

// ---- CMediaSample ----

CMediaSample::CMediaSample(CMemAllocator* allocator, BYTE* buffer, long size)
    : m_pAllocator(allocator), m_pBuffer(buffer), m_cbBuffer(size), m_lActual(size)
{
}

CMediaSample::~CMediaSample() { SetType(nullptr); }

void CMediaSample::Reset()
{
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    m_lActual = m_cbBuffer;
    m_tStart = m_tStop = 0;
    m_bMediaTimeValid = false;
    SetType(nullptr);
}

void CMediaSample::SetType(AM_MEDIA_TYPE* type)
{
    if (m_pMediaType)
        DeleteMediaType(m_pMediaType);
    m_pMediaType = type;
    if (type)
        m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    else
        m_dwFlags &= ~DWORD(AM_SAMPLE_TYPECHANGED);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv)
{
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample) || IsEqualIID(riid, IID_IMediaSample2)) {
        *ppv = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return ULONG(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CMediaSample::Release()
{
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0)
        m_pAllocator->TakeBack(this); // may free this sample: nothing of it is touched after
    return ULONG(count);
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer)
{
    CheckPointer(ppBuffer, E_POINTER);
    *ppBuffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP_(long) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    if (!(m_dwFlags & AM_SAMPLE_TIMEVALID))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    CheckPointer(pTimeStart, E_POINTER);
    CheckPointer(pTimeEnd, E_POINTER);
    *pTimeStart = m_tStart;
    if (!(m_dwFlags & AM_SAMPLE_STOPVALID)) {
        *pTimeEnd = m_tStart + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = m_tStop;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    m_dwFlags &= ~DWORD(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    if (pTimeStart) {
        m_tStart = *pTimeStart;
        m_dwFlags |= AM_SAMPLE_TIMEVALID;
        if (pTimeEnd) {
            m_tStop = *pTimeEnd;
            m_dwFlags |= AM_SAMPLE_STOPVALID;
        }
    }
    return S_OK;
}

namespace {
HRESULT FlagState(DWORD flags, DWORD flag) { return (flags & flag) ? S_OK : S_FALSE; }
void SetFlag(DWORD* flags, DWORD flag, BOOL on)
{
    if (on)
        *flags |= flag;
    else
        *flags &= ~flag;
}
} // namespace

STDMETHODIMP CMediaSample::IsSyncPoint() { return FlagState(m_dwFlags, AM_SAMPLE_SPLICEPOINT); }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint)
{
    SetFlag(&m_dwFlags, AM_SAMPLE_SPLICEPOINT, bIsSyncPoint);
    return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() { return FlagState(m_dwFlags, AM_SAMPLE_PREROLL); }

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll)
{
    SetFlag(&m_dwFlags, AM_SAMPLE_PREROLL, bIsPreroll);
    return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() { return FlagState(m_dwFlags, AM_SAMPLE_DATADISCONTINUITY); }

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscontinuity)
{
    SetFlag(&m_dwFlags, AM_SAMPLE_DATADISCONTINUITY, bDiscontinuity);
    return S_OK;
}

STDMETHODIMP_(long) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(long lLen)
{
    if (lLen < 0 || lLen > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = lLen;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType)
{
    CheckPointer(ppMediaType, E_POINTER);
    *ppMediaType = nullptr;
    if (!m_pMediaType)
        return S_FALSE;
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType)
{
    if (!pMediaType) {
        SetType(nullptr);
        return S_OK;
    }
    AM_MEDIA_TYPE* copy = CreateMediaType(pMediaType);
    if (!copy)
        return E_OUTOFMEMORY;
    SetType(copy);
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    if (!m_bMediaTimeValid)
        return VFW_E_MEDIA_TIME_NOT_SET;
    CheckPointer(pTimeStart, E_POINTER);
    CheckPointer(pTimeEnd, E_POINTER);
    *pTimeStart = m_mediaStart;
    *pTimeEnd = m_mediaEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    if (!pTimeStart) {
        m_bMediaTimeValid = false;
        return S_OK;
    }
    CheckPointer(pTimeEnd, E_POINTER);
    m_mediaStart = *pTimeStart;
    m_mediaEnd = *pTimeEnd;
    m_bMediaTimeValid = true;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties)
{
    if (cbProperties == 0)
        return S_OK;
    CheckPointer(pbProperties, E_POINTER);
    AM_SAMPLE2_PROPERTIES props;
    props.cbData = cbProperties < sizeof(props) ? cbProperties : DWORD(sizeof(props));
    props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    props.dwSampleFlags = m_dwFlags;
    props.lActual = m_lActual;
    props.tStart = m_tStart;
    props.tStop = m_tStop;
    props.dwStreamId = m_dwStreamId;
    props.pMediaType = m_pMediaType;
    props.pbBuffer = m_pBuffer;
    props.cbBuffer = m_cbBuffer;
    CopyMemory(pbProperties, &props, props.cbData);
    return S_OK;
}

STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties)
{
    if (cbProperties == 0)
        return S_OK;
    CheckPointer(pbProperties, E_POINTER);
    AM_SAMPLE2_PROPERTIES props = {};
    CopyMemory(&props, pbProperties, cbProperties < sizeof(props) ? cbProperties : sizeof(props));
    const DWORD n = props.cbData;
    if (cbProperties < sizeof(props.cbData) || n > cbProperties)
        return E_INVALIDARG;
    if (NZ_HOLDS(n, lActual) && (props.lActual < 0 || props.lActual > m_cbBuffer))
        return VFW_E_BUFFER_OVERFLOW;
    if ((NZ_HOLDS(n, pbBuffer) && props.pbBuffer != m_pBuffer) || (NZ_HOLDS(n, cbBuffer) && props.cbBuffer != m_cbBuffer))
        return E_INVALIDARG;
    AM_MEDIA_TYPE* type = nullptr;
    const bool typeGiven = NZ_HOLDS(n, pMediaType);
    if (typeGiven && (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props.pMediaType &&
        props.pMediaType != m_pMediaType && !(type = CreateMediaType(props.pMediaType)))
        return E_OUTOFMEMORY;

    if (NZ_HOLDS(n, dwTypeSpecificFlags))
        m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
    if (NZ_HOLDS(n, dwSampleFlags)) {
        // The type goes with its flag: a flag without a type (and a type without its flag) is dropped.
        const bool typeChanged = (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0;
        m_dwFlags = props.dwSampleFlags & ~DWORD(AM_SAMPLE_TYPECHANGED);
        if (type)
            SetType(type);
        else if (!typeChanged || (typeGiven && !props.pMediaType))
            SetType(nullptr);
        else if (m_pMediaType)
            m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    }
    if (NZ_HOLDS(n, lActual))
        m_lActual = props.lActual;
    if (NZ_HOLDS(n, tStart))
        m_tStart = props.tStart;
    if (NZ_HOLDS(n, tStop))
        m_tStop = props.tStop;
    if (NZ_HOLDS(n, dwStreamId))
        m_dwStreamId = props.dwStreamId;
    return S_OK;
}

// ---- CMemAllocator ----

HRESULT CMemAllocator::Create(IMemAllocator** ppAllocator)
{
    CheckPointer(ppAllocator, E_POINTER);
    auto* allocator = new (std::nothrow) CMemAllocator();
    *ppAllocator = allocator;
    if (!allocator)
        return E_OUTOFMEMORY;
    allocator->AddRef();
    return S_OK;
}

CMemAllocator::CMemAllocator() : CUnknown(NAME("CMemAllocator"), nullptr) {}

CMemAllocator::~CMemAllocator()
{
    // Every sample held a reference: all are back.
    CAutoLock lock(&m_lock);
    FreeBuffers();
}

STDMETHODIMP CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IMemAllocator))
        return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    CheckPointer(pRequest, E_POINTER);
    CheckPointer(pActual, E_POINTER);
    const long align = pRequest->cbAlign;
    if (align <= 0 || (align & (align - 1)) != 0)
        return VFW_E_BADALIGN;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0)
        return E_INVALIDARG;
    // The buffer and its prefix fill whole multiples of the alignment.
    const std::int64_t size = RoundUp(std::int64_t(pRequest->cbBuffer) + pRequest->cbPrefix, align) - pRequest->cbPrefix;
    if (size > 0x7FFFFFFF)
        return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    if (m_outstanding > 0)
        return VFW_E_BUFFERS_OUTSTANDING;
    FreeBuffers(); // of a decommit that waited for samples
    m_props = *pRequest;
    m_props.cbBuffer = long(size);
    m_bPropertiesSet = true;
    *pActual = m_props;
    return S_OK;
}

STDMETHODIMP CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps)
{
    CheckPointer(pProps, E_POINTER);
    CAutoLock lock(&m_lock);
    if (!m_bPropertiesSet)
        return VFW_E_SIZENOTSET;
    *pProps = m_props;
    return S_OK;
}

STDMETHODIMP CMemAllocator::Commit()
{
    CAutoLock lock(&m_lock);
    if (!m_bPropertiesSet)
        return VFW_E_SIZENOTSET;
    if (m_bCommitted)
        return S_OK;
    if (!m_pBlock && m_props.cBuffers > 0) {
        const std::int64_t place = m_props.cbAlign > kMinPlacement ? m_props.cbAlign : kMinPlacement;
        const std::int64_t head = RoundUp(m_props.cbPrefix, place);
        // Buffers of 0 bytes get places of their own too.
        const std::int64_t slot = RoundUp(head + (m_props.cbBuffer > 0 ? m_props.cbBuffer : 1), place);
        const std::int64_t total = slot * m_props.cBuffers;
        if (total / m_props.cBuffers != slot || std::uint64_t(total) > SIZE_MAX)
            return E_OUTOFMEMORY;
        BYTE* block = static_cast<BYTE*>(VirtualAlloc(nullptr, SIZE_T(total), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!block)
            return E_OUTOFMEMORY;
        std::vector<CMediaSample*> samples;
        try {
            samples.reserve(size_t(m_props.cBuffers));
        } catch (const std::bad_alloc&) {
            VirtualFree(block, 0, MEM_RELEASE);
            return E_OUTOFMEMORY;
        }
        for (long i = 0; i < m_props.cBuffers; ++i) {
            auto* sample = new (std::nothrow) CMediaSample(this, block + slot * i + head, m_props.cbBuffer);
            if (!sample) {
                for (CMediaSample* s : samples)
                    delete s;
                VirtualFree(block, 0, MEM_RELEASE);
                return E_OUTOFMEMORY;
            }
            samples.push_back(sample);
        }
        m_pBlock = block;
        m_samples.swap(samples);
        m_pFree = nullptr;
        for (CMediaSample* s : m_samples) {
            s->m_pNextFree = m_pFree;
            m_pFree = s;
        }
    }
    m_bCommitted = true;
    return S_OK;
}

STDMETHODIMP CMemAllocator::Decommit()
{
    {
        CAutoLock lock(&m_lock);
        if (!m_bCommitted)
            return S_OK;
        m_bCommitted = false;
        if (m_outstanding == 0)
            FreeBuffers();
    }
    m_bufferFree.WakeAll();
    return S_OK;
}

STDMETHODIMP CMemAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD dwFlags)
{
    CheckPointer(ppBuffer, E_POINTER);
    *ppBuffer = nullptr;
    CMediaSample* sample = nullptr;
    {
        CAutoLock lock(&m_lock);
        for (;;) {
            if (!m_bCommitted)
                return VFW_E_NOT_COMMITTED;
            if (m_pFree)
                break;
            if (dwFlags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
            m_bufferFree.Wait(&m_lock, INFINITE);
        }
        sample = m_pFree;
        m_pFree = sample->m_pNextFree;
        sample->m_pNextFree = nullptr;
        ++m_outstanding;
    }
    NonDelegatingAddRef(); // for the sample, until it comes back
    sample->m_cRef = 1;
    *ppBuffer = sample;
    return S_OK;
}

STDMETHODIMP CMemAllocator::ReleaseBuffer(IMediaSample* pBuffer)
{
    CheckPointer(pBuffer, E_POINTER);
    return E_INVALIDARG; // samples of ours come back by their last Release
}

void CMemAllocator::TakeBack(CMediaSample* sample)
{
    sample->Reset();
    {
        CAutoLock lock(&m_lock);
        sample->m_pNextFree = m_pFree;
        m_pFree = sample;
        --m_outstanding;
        if (!m_bCommitted && m_outstanding == 0)
            FreeBuffers();
    }
    m_bufferFree.WakeAll();
    NonDelegatingRelease(); // the sample's reference: may delete this allocator
}

void CMemAllocator::FreeBuffers()
{
    for (CMediaSample* s : m_samples)
        delete s;
    m_samples.clear();
    m_pFree = nullptr;
    if (m_pBlock)
        VirtualFree(m_pBlock, 0, MEM_RELEASE);
    m_pBlock = nullptr;
}
