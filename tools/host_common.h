// Shared pieces of nzhost: an owning COM pointer, error reporting, media-type helpers.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <atomic>
#include <string>
#include <utility>

namespace nzhost {

enum ExitCode { kExitOk = 0, kExitUsage = 1, kExitFailure = 2 };

template <class T>
class Com {
public:
    Com() = default;
    Com(const Com& o) : m_p(o.m_p) { if (m_p) m_p->AddRef(); }
    Com(Com&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    Com& operator=(Com o) noexcept { std::swap(m_p, o.m_p); return *this; }
    ~Com() { Reset(); }
    void Reset() { if (T* p = m_p) { m_p = nullptr; p->Release(); } }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    T** Put() { Reset(); return &m_p; }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    template <class U>
    HRESULT As(REFIID iid, Com<U>* out) const
    {
        return m_p ? m_p->QueryInterface(iid, out->PutVoid()) : E_POINTER;
    }

private:
    T* m_p = nullptr;
};

// A failure carried up to main: what was being done and its HRESULT.
struct Failure {
    std::wstring what;
    HRESULT hr = S_OK;
    bool HasCode() const { return hr != S_OK; }
};

// "0x80040207 (VFW_E_NO_ACCEPTABLE_TYPES: ...)": the code in hex, its name if it is a common
// DirectShow code, and the system's text for it.
std::wstring DescribeHresult(HRESULT hr);

// Writes wide text to stdout / stderr as UTF-8.
void Out(const std::wstring& text);
void Err(const std::wstring& text);
std::wstring Format(const wchar_t* format, ...);
std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);

// Media types allocated with CoTaskMemAlloc.
void FreeMediaType(AM_MEDIA_TYPE* mt);           // frees the format block and the pUnk
void DeleteMediaType(AM_MEDIA_TYPE* mt);         // and the struct itself
HRESULT CopyMediaType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE* from);

// Owns one AM_MEDIA_TYPE.
class MediaType {
public:
    MediaType() = default;
    MediaType(const MediaType&) = delete;
    MediaType& operator=(const MediaType&) = delete;
    ~MediaType() { FreeMediaType(&mt); }
    AM_MEDIA_TYPE mt{};
    // The BITMAPINFOHEADER of a VIDEOINFOHEADER or VIDEOINFOHEADER2 format block, or null.
    BITMAPINFOHEADER* Header() const;
};

GUID FourccSubtype(DWORD fourcc);
std::wstring SubtypeName(const GUID& subtype);
inline DWORD Fourcc(const char (&c)[5])
{
    return DWORD(BYTE(c[0])) | DWORD(BYTE(c[1])) << 8 | DWORD(BYTE(c[2])) << 16 | DWORD(BYTE(c[3])) << 24;
}

}  // namespace nzhost

// The reference count of the tool's own small COM objects: starts at 1, and Drop deletes the
// object when the count reaches zero.
class RefCount {
public:
    ULONG Add() { return ULONG(++m_refs); }
    template <class T>
    ULONG Drop(T* self)
    {
        const long n = --m_refs;
        if (n == 0)
            delete self;
        return ULONG(n);
    }

private:
    std::atomic<long> m_refs{1};
};
