// CMediaType, an AM_MEDIA_TYPE that owns its format block (task memory) and its pUnk reference,
// and the free-function helpers for plain AM_MEDIA_TYPEs handed across COM.
#pragma once

#include <windows.h>
#include <dshow.h>

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();  // GUID_NULL everywhere, no format block, fixed-size samples of 1 byte
    explicit CMediaType(const GUID* majortype);
    CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr = nullptr);  // E_OUTOFMEMORY in *phr
    CMediaType(const CMediaType& type, HRESULT* phr = nullptr);
    ~CMediaType();

    CMediaType& operator=(const CMediaType& type);
    CMediaType& operator=(const AM_MEDIA_TYPE& type);

    // Same major type, subtype and format type, and an identical format block.
    bool operator==(const CMediaType& type) const;
    bool operator!=(const CMediaType& type) const;

    // Deep copies; E_OUTOFMEMORY when the format block could not be allocated (the type is then
    // left without a format block).
    HRESULT Set(const CMediaType& type);
    HRESULT Set(const AM_MEDIA_TYPE& type);

    // FALSE while the major type is GUID_NULL.
    BOOL IsValid() const;

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* ptype) { majortype = *ptype; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* ptype) { subtype = *ptype; }
    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const;  // 0 for variable-size samples
    void SetSampleSize(ULONG sz);  // also marks samples fixed-size (0: variable)
    void SetVariableSize();
    void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }

    // Copies length bytes into a new format block. FALSE when out of memory.
    BOOL SetFormat(const BYTE* pFormat, ULONG length);
    // Frees the format block (and the pUnk reference), leaving cbFormat 0.
    void ResetFormatBuffer();
    // A new zero-filled format block of length bytes; NULL when out of memory.
    BYTE* AllocFormatBuffer(ULONG length);
    // Resizes the format block keeping its leading bytes; NULL when out of memory (old block kept).
    BYTE* ReallocFormatBuffer(ULONG length);

    // Back to the state of the default constructor, format block freed.
    void InitMediaType();

    // TRUE when the major type or the format type is GUID_NULL (the subtype may be a wildcard).
    BOOL IsPartiallySpecified() const;
    // Every non-GUID_NULL GUID of ppartial equals this type's; with a format type given, the
    // format blocks must be identical too.
    BOOL MatchesPartial(const CMediaType* ppartial) const;
};

// Frees the format block and the pUnk reference of a type (not the structure itself).
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees the type's contents and the structure, which must come from CoTaskMemAlloc. Null is fine.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
// Deep copy into dest (its old contents are not freed). E_OUTOFMEMORY leaves dest without format.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
// A deep copy in task memory (structure and format block); NULL when out of memory.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
