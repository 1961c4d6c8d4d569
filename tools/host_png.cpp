#include "tools/host_png.h"

#include "tools/host_common.h"

#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace nzhost {

HRESULT WritePng(const std::wstring& path, UINT width, UINT height, PngPixels format, const BYTE* pixels, UINT stride)
{
    Com<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  factory.PutVoid());
    if (FAILED(hr))
        return hr;
    Com<IWICStream> stream;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    if (FAILED(hr = factory->CreateStream(stream.Put())) ||
        FAILED(hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) ||
        FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put())) ||
        FAILED(hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
        FAILED(hr = encoder->CreateNewFrame(frame.Put(), options.Put())) ||
        FAILED(hr = frame->Initialize(options.Get())) || FAILED(hr = frame->SetSize(width, height)))
        return hr;
    const WICPixelFormatGUID wanted = format == PngPixels::Bgr24 ? GUID_WICPixelFormat24bppBGR : GUID_WICPixelFormat8bppGray;
    WICPixelFormatGUID actual = wanted;
    if (FAILED(hr = frame->SetPixelFormat(&actual)))
        return hr;
    if (actual != wanted)
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (FAILED(hr = frame->WritePixels(height, stride, stride * height, const_cast<BYTE*>(pixels))) ||
        FAILED(hr = frame->Commit()) || FAILED(hr = encoder->Commit()))
        return hr;
    return S_OK;
}

HRESULT WriteDifferencePng(const std::wstring& path, const nz::figures::PictureFigures& figures,
                           const nz::avi::PictureFormat& f, const BYTE* frame, std::wstring* kind, int* maxDeviation,
                           double* gain)
{
    const UINT w = UINT(f.width), h = UINT(f.height);
    if (!w || !h || !frame)
        return E_INVALIDARG;
    std::vector<BYTE> out;
    PngPixels pixels = PngPixels::Bgr24;
    if (f.rgb) {
        const std::size_t bytes = f.bitCount / 8, stride = (w * bytes + 3) / 4 * 4;
        out.resize(std::size_t(w) * 3 * h);
        for (UINT y = 0; y < h; ++y) {
            const UINT source = f.topDown ? y : h - 1 - y;  // bottom-up DIBs start with the last row
            const BYTE* in = frame + std::size_t(source) * stride;
            BYTE* o = out.data() + std::size_t(y) * w * 3;
            for (UINT x = 0; x < w; ++x)
                for (std::size_t c = 0; c < 3; ++c)
                    o[x * 3 + c] = in[x * bytes + c];
        }
        *kind = L"RGB";
    } else {
        out.resize(std::size_t(w) * h);
        std::vector<BYTE> scratch(w);
        for (UINT y = 0; y < h; ++y)
            std::memcpy(out.data() + std::size_t(y) * w, figures.LumaRow(frame, y, true, scratch.data()), w);
        *kind = L"luma plane (grey)";
        pixels = PngPixels::Gray8;
    }
    int dev = 0;
    for (BYTE b : out)
        dev = std::max(dev, std::abs(int(b) - 128));
    const double k = dev > 0 ? 127.0 / dev : 1.0;
    for (BYTE& b : out)
        b = BYTE(std::clamp(std::lround(128.0 + (int(b) - 128) * k), 0L, 255L));
    *maxDeviation = dev;
    *gain = k;
    return WritePng(path, w, h, pixels, out.data(), pixels == PngPixels::Bgr24 ? w * 3 : w);
}

}  // namespace nzhost
