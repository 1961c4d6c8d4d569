// IStatusInterface: version and free status text of the filters.
// This header stands alone (it needs only the Windows SDK), so applications can include it as is.
// bufferSize is the capacity of the caller's buffer in bytes, including room for the NUL.
#pragma once

#include <windows.h>
#include <unknwn.h>

#if defined(__cplusplus) && __cplusplus >= 201703L
#define NZ_IID_CONSTANT inline constexpr
#else
#define NZ_IID_CONSTANT static const
#endif

// {8bd6af85-d262-4dbe-b253-fa08b4e3125b}
NZ_IID_CONSTANT IID IID_IStatusInterface = {
    0x8bd6af85, 0xd262, 0x4dbe, {0xb2, 0x53, 0xfa, 0x08, 0xb4, 0xe3, 0x12, 0x5b}};

MIDL_INTERFACE("8bd6af85-d262-4dbe-b253-fa08b4e3125b")
IStatusInterface : public IUnknown
{
    // Copies the version text ("1.7.47") and its NUL.
    //   S_OK                                          text copied
    //   HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) bufferSize <= text length (buffer untouched)
    //   E_POINTER                                     buffer null
    virtual HRESULT STDMETHODCALLTYPE GetVersion(char* buffer, int bufferSize) = 0;

    // Copies the status text (empty until SetStatus) and its NUL; results as GetVersion.
    virtual HRESULT STDMETHODCALLTYPE GetStatus(char* buffer, int bufferSize) = 0;

    // Replaces the status text with a copy of text; an empty text clears it.
    //   S_OK           stored
    //   E_POINTER      text null (status unchanged)
    //   E_OUTOFMEMORY  no memory for the copy (status unchanged)
    virtual HRESULT STDMETHODCALLTYPE SetStatus(const char* text) = 0;
};

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IStatusInterface, 0x8bd6af85, 0xd262, 0x4dbe, 0xb2, 0x53, 0xfa, 0x08, 0xb4, 0xe3,
                0x12, 0x5b)
#endif
