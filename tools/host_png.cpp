/*
 * Each PNG is encoded completely in memory before its target is opened, so a picture that cannot
 * be encoded leaves an existing file untouched. A difference frame is first turned into an image
 * and stretched, then takes the same route.
 */
#include "tools/host_png.h"

namespace nzhost {

HRESULT WritePng(const std::wstring& path, const Image& image)
{
    std::string png;
    HRESULT hr = EncodePng(image, &png);
    if (FAILED(hr))
        return hr;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD written = 0;
    if (!WriteFile(file, png.data(), DWORD(png.size()), &written, nullptr))
        hr = HRESULT_FROM_WIN32(GetLastError());
    else if (written != png.size())
        hr = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    // A failed close is reported only when the write itself succeeded, so the first error is the
    // one returned.
    if (!CloseHandle(file) && SUCCEEDED(hr))
        hr = HRESULT_FROM_WIN32(GetLastError());
    return hr;
}

HRESULT WriteDifferencePng(const std::wstring& path, const nz::avi::PictureFormat& f, const BYTE* frame,
                           std::wstring* kind, int* maxDeviation, double* gain)
{
    if (!f.width || !f.height || !frame)
        return E_INVALIDARG;
    Image image = DifferenceImage(f, frame);
    StretchDeviation(&image, maxDeviation, gain);
    *kind = image.grey ? L"luma plane (grey)" : L"RGB";
    return WritePng(path, image);
}

}  // namespace nzhost
