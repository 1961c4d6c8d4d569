/*
 * Copies, compares and frees AM_MEDIA_TYPE structures, which own a format block in COM task memory
 * and a counted pUnk. CopyMediaType and FreeMediaType carry the ownership rules, and the
 * constructors, Set, the assignments and the destructor of CMediaType rest on them. The length and
 * pointer of the format block are changed together, so an empty format is length 0 with a null
 * pointer. The buffer methods allocate a new block before freeing the old one, so running out of
 * memory leaves the old format in place.
 */
#include "platform/media_type.h"

#include <cstring>

namespace {

// Overwrites the pointers without freeing them, so it suits only new structures or ones that
// FreeMediaType has just emptied. The default is a fixed sample size of 1.
void ZeroType(AM_MEDIA_TYPE& mt)
{
    std::memset(&mt, 0, sizeof(mt));
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = 1;
}

} // namespace

// Frees what the structure owns, not the structure itself; the GUIDs stay as they were. The
// pointers are nulled, so a second call does nothing.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt)
{
    if (mt.cbFormat != 0 || mt.pbFormat) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

// Also frees the structure, which must therefore come from CoTaskMemAlloc, as with
// CreateMediaType. Never pass it a local or a member object.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt)
{
    if (!pmt)
        return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

// Overwrites the target without freeing it, so a target that owns anything must be emptied first,
// as Set does. In return, the target may be uninitialised memory.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource)
{
    if (!pmtTarget || !pmtSource)
        return E_POINTER;
    *pmtTarget = *pmtSource;
    if (pmtSource->cbFormat != 0 && pmtSource->pbFormat) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (!pmtTarget->pbFormat) {
            // The plain assignment above also copied pUnk, for which no reference has been taken
            // yet. It is cleared so that freeing the target cannot release the source's reference.
            pmtTarget->cbFormat = 0;
            pmtTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        pmtTarget->cbFormat = 0;
        pmtTarget->pbFormat = nullptr;
    }
    if (pmtTarget->pUnk)
        pmtTarget->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc)
{
    if (!pSrc)
        return nullptr;
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt)
        return nullptr;
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        // A failed copy leaves nothing owned in the structure, so freeing the bare block is
        // enough.
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

CMediaType::CMediaType()
{
    ZeroType(*this);
}

CMediaType::CMediaType(const GUID* type)
{
    ZeroType(*this);
    majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr)
{
    ZeroType(*this);
    // phr is written only on failure, so an earlier error in it survives a successful copy.
    const HRESULT hr = CopyMediaType(this, &type);
    if (FAILED(hr) && phr)
        *phr = hr;
}

// The cast selects the AM_MEDIA_TYPE constructor; without it, this constructor would delegate to
// itself.
CMediaType::CMediaType(const CMediaType& type, HRESULT* phr) : CMediaType(static_cast<const AM_MEDIA_TYPE&>(type), phr)
{
}

CMediaType::~CMediaType()
{
    FreeMediaType(*this);
}

// Assignment drops the result of Set. Call Set directly where running out of memory must be
// noticed.
CMediaType& CMediaType::operator=(const CMediaType& type)
{
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type)
{
    Set(type);
    return *this;
}

// Compares the three GUIDs and the format bytes only. Types that differ just in lSampleSize, say 1
// and 4, or in pUnk are equal.
bool CMediaType::operator==(const CMediaType& type) const
{
    if (!IsEqualGUID(majortype, type.majortype) || !IsEqualGUID(subtype, type.subtype) ||
        !IsEqualGUID(formattype, type.formattype) || cbFormat != type.cbFormat)
        return false;
    if (cbFormat == 0)
        return true;
    if (!pbFormat || !type.pbFormat)
        return pbFormat == type.pbFormat;
    return std::memcmp(pbFormat, type.pbFormat, cbFormat) == 0;
}

bool CMediaType::operator!=(const CMediaType& type) const
{
    return !(*this == type);
}

HRESULT CMediaType::Set(const CMediaType& type)
{
    return Set(static_cast<const AM_MEDIA_TYPE&>(type));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type)
{
    // Setting a type to itself must stop here, because freeing the target would destroy the
    // source.
    if (&type == this)
        return S_OK;
    FreeMediaType(*this);
    // The old value is already gone. On failure the object has the new GUIDs but no format block,
    // so a caller that needs the old type must save it first.
    const HRESULT hr = CopyMediaType(this, &type);
    return FAILED(hr) ? E_OUTOFMEMORY : S_OK;
}

BOOL CMediaType::IsValid() const
{
    return !IsEqualGUID(majortype, GUID_NULL);
}

ULONG CMediaType::GetSampleSize() const
{
    return bFixedSizeSamples ? lSampleSize : 0;
}

void CMediaType::SetSampleSize(ULONG sz)
{
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

// lSampleSize keeps its value: after SetSampleSize(4) and then SetSampleSize(0) the field is still
// 4, but GetSampleSize returns 0.
void CMediaType::SetVariableSize()
{
    bFixedSizeSamples = FALSE;
}

BOOL CMediaType::SetFormat(const BYTE* pFormat, ULONG length)
{
    if (length && !pFormat)
        return FALSE;
    // A null result is normal for length 0, hence the second test. pFormat must not point into
    // this object's own block, which is zeroed or freed before the copy.
    if (!AllocFormatBuffer(length) && length)
        return FALSE;
    if (length)
        std::memcpy(pbFormat, pFormat, length);
    return TRUE;
}

void CMediaType::ResetFormatBuffer()
{
    if (pbFormat)
        CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

// Returns a zeroed block of exactly this length, reusing the present one if the length matches.
// Null means either length 0, with the format now empty, or a failed allocation, with the old
// format kept.
BYTE* CMediaType::AllocFormatBuffer(ULONG length)
{
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    if (pbFormat && cbFormat == length) {
        std::memset(pbFormat, 0, length);
        return pbFormat;
    }
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block)
        return nullptr;
    std::memset(block, 0, length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return block;
}

// Like AllocFormatBuffer, but keeps the old bytes as far as they fit. Growing from 40 to 88 bytes
// keeps 40 and zeroes the last 48; shrinking from 88 to 40 keeps the first 40.
BYTE* CMediaType::ReallocFormatBuffer(ULONG length)
{
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    if (pbFormat && cbFormat == length)
        return pbFormat;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block)
        return nullptr;
    std::memset(block, 0, length);
    if (pbFormat)
        std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return block;
}

void CMediaType::InitMediaType()
{
    // Free first: ZeroType would wipe the pointers and leak what they own.
    FreeMediaType(*this);
    ZeroType(*this);
}

// A null subtype alone does not make a type partial here, though MatchesPartial accepts it as a
// wildcard.
BOOL CMediaType::IsPartiallySpecified() const
{
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

// GUID_NULL is a wildcard only in ppartial; a null GUID in this object does not match one set
// there. Without a format type in ppartial, the format block is not compared at all.
BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const
{
    if (!IsEqualGUID(ppartial->majortype, GUID_NULL) && !IsEqualGUID(majortype, ppartial->majortype))
        return FALSE;
    if (!IsEqualGUID(ppartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, ppartial->subtype))
        return FALSE;
    if (!IsEqualGUID(ppartial->formattype, GUID_NULL)) {
        if (!IsEqualGUID(formattype, ppartial->formattype))
            return FALSE;
        if (cbFormat != ppartial->cbFormat)
            return FALSE;
        if (cbFormat && std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0)
            return FALSE;
    }
    return TRUE;
}
