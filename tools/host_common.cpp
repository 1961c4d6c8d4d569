#include "tools/host_common.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace nzhost {
namespace {

struct NamedCode {
    HRESULT hr;
    const wchar_t* name;
    const wchar_t* text;
};

const NamedCode kCodes[] = {
    {VFW_E_INVALIDMEDIATYPE, L"VFW_E_INVALIDMEDIATYPE", L"the media type is not valid"},
    {VFW_E_NO_ACCEPTABLE_TYPES, L"VFW_E_NO_ACCEPTABLE_TYPES", L"the pins have no media type in common"},
    {VFW_E_NOT_CONNECTED, L"VFW_E_NOT_CONNECTED", L"the pin is not connected"},
    {VFW_E_ALREADY_CONNECTED, L"VFW_E_ALREADY_CONNECTED", L"the pin is already connected"},
    {VFW_E_TYPE_NOT_ACCEPTED, L"VFW_E_TYPE_NOT_ACCEPTED", L"the media type was not accepted"},
    {VFW_E_CANNOT_CONNECT, L"VFW_E_CANNOT_CONNECT", L"no combination of intermediate filters connects the pins"},
    {VFW_E_CANNOT_RENDER, L"VFW_E_CANNOT_RENDER", L"no combination of filters renders the stream"},
    {VFW_E_NOT_FOUND, L"VFW_E_NOT_FOUND", L"the object was not found"},
    {VFW_E_NOT_STOPPED, L"VFW_E_NOT_STOPPED", L"the filter is not stopped"},
    {VFW_E_WRONG_STATE, L"VFW_E_WRONG_STATE", L"the operation is not possible in the current state"},
    {VFW_E_NO_ALLOCATOR, L"VFW_E_NO_ALLOCATOR", L"no sample allocator is set"},
    {VFW_E_SIZENOTSET, L"VFW_E_SIZENOTSET", L"the allocator's buffer size is not set"},
    {VFW_E_INVALID_FILE_FORMAT, L"VFW_E_INVALID_FILE_FORMAT", L"the file format is not valid"},
    {VFW_E_UNSUPPORTED_STREAM, L"VFW_E_UNSUPPORTED_STREAM", L"the stream format is not supported"},
    {VFW_E_UNKNOWN_FILE_TYPE, L"VFW_E_UNKNOWN_FILE_TYPE", L"the file type is not recognised"},
    {VFW_E_NOT_COMMITTED, L"VFW_E_NOT_COMMITTED", L"the allocator is not committed"},
    {VFW_E_RUNTIME_ERROR, L"VFW_E_RUNTIME_ERROR", L"a run-time error occurred"},
    {REGDB_E_CLASSNOTREG, L"REGDB_E_CLASSNOTREG", nullptr},
    {CLASS_E_CLASSNOTAVAILABLE, L"CLASS_E_CLASSNOTAVAILABLE", nullptr},
    {E_NOINTERFACE, L"E_NOINTERFACE", nullptr},
    {E_OUTOFMEMORY, L"E_OUTOFMEMORY", nullptr},
    {E_INVALIDARG, L"E_INVALIDARG", nullptr},
    {E_POINTER, L"E_POINTER", nullptr},
    {E_UNEXPECTED, L"E_UNEXPECTED", nullptr},
    {E_FAIL, L"E_FAIL", nullptr},
    {E_NOTIMPL, L"E_NOTIMPL", nullptr},
};

std::wstring SystemText(HRESULT hr)
{
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return text;
}

void Write(FILE* stream, const std::wstring& text)
{
    const std::string bytes = Narrow(text);
    fwrite(bytes.data(), 1, bytes.size(), stream);
    fflush(stream);
}

}  // namespace

std::wstring DescribeHresult(HRESULT hr)
{
    std::wstring result = Format(L"0x%08lX", static_cast<unsigned long>(hr));
    const wchar_t* name = nullptr;
    std::wstring text;
    for (const NamedCode& code : kCodes) {
        if (code.hr == hr) {
            name = code.name;
            if (code.text)
                text = code.text;
            break;
        }
    }
    if (text.empty())
        text = SystemText(hr);
    if (name || !text.empty()) {
        result += L" (";
        if (name)
            result += name;
        if (name && !text.empty())
            result += L": ";
        result += text;
        result += L")";
    }
    return result;
}

std::wstring Format(const wchar_t* format, ...)
{
    std::vector<wchar_t> buffer(512);
    for (;;) {
        va_list args;
        va_start(args, format);
        const int n = _vsnwprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n >= 0 && size_t(n) < buffer.size())
            return std::wstring(buffer.data(), size_t(n));
        if (buffer.size() > (1u << 20))
            return std::wstring(buffer.data(), buffer.size() - 1);
        buffer.resize(buffer.size() * 4);
    }
}

std::string Narrow(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &bytes[0], n, nullptr, nullptr);
    return bytes;
}

std::wstring Widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], n);
    return wide;
}

void Out(const std::wstring& text) { Write(stdout, text); }
void Err(const std::wstring& text) { Write(stderr, text); }

void FreeMediaType(AM_MEDIA_TYPE* mt)
{
    if (mt->cbFormat && mt->pbFormat)
        CoTaskMemFree(mt->pbFormat);
    mt->cbFormat = 0;
    mt->pbFormat = nullptr;
    if (mt->pUnk) {
        mt->pUnk->Release();
        mt->pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* mt)
{
    if (mt) {
        FreeMediaType(mt);
        CoTaskMemFree(mt);
    }
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE* from)
{
    *to = *from;
    to->pbFormat = nullptr;
    to->cbFormat = 0;
    if (from->cbFormat && from->pbFormat) {
        to->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(from->cbFormat));
        if (!to->pbFormat)
            return E_OUTOFMEMORY;
        memcpy(to->pbFormat, from->pbFormat, from->cbFormat);
        to->cbFormat = from->cbFormat;
    }
    if (to->pUnk)
        to->pUnk->AddRef();
    return S_OK;
}

BITMAPINFOHEADER* MediaType::Header() const
{
    if (!mt.pbFormat)
        return nullptr;
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
        return &reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
        return &reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
    return nullptr;
}

GUID FourccSubtype(DWORD fourcc)
{
    GUID g = {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    return g;
}

std::wstring SubtypeName(const GUID& subtype)
{
    if (subtype == MEDIASUBTYPE_RGB24)
        return L"RGB24";
    if (subtype == MEDIASUBTYPE_RGB32)
        return L"RGB32";
    if (subtype == MEDIASUBTYPE_ARGB32)
        return L"ARGB32";
    if (subtype == MEDIASUBTYPE_RGB555)
        return L"RGB555";
    if (subtype == MEDIASUBTYPE_RGB565)
        return L"RGB565";
    const GUID base = FourccSubtype(subtype.Data1);
    if (subtype == base) {
        std::wstring name;
        for (int i = 0; i < 4; ++i) {
            const wchar_t c = wchar_t((subtype.Data1 >> (8 * i)) & 0xff);
            name += (c >= 0x20 && c < 0x7f) ? c : L'?';
        }
        return L"'" + name + L"'";
    }
    wchar_t text[64] = {};
    StringFromGUID2(subtype, text, 64);
    return text;
}

}  // namespace nzhost
