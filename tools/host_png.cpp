/*
 * Saves one picture in memory as a PNG file through the Windows Imaging Component. The calling
 * thread must have COM initialised. Rows are taken top first, stride bytes apart.
 */
#include "tools/host_png.h"

#include "tools/host_common.h"

#include <wincodec.h>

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
    // SetPixelFormat may replace this with the nearest format the encoder supports. The pixels are
    // passed on unconverted, so any change has to be refused.
    WICPixelFormatGUID actual = wanted;
    if (FAILED(hr = frame->SetPixelFormat(&actual)))
        return hr;
    if (actual != wanted)
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    // The buffer must hold stride * height bytes, such as 480 * 120 = 57600. The frame is
    // committed before the encoder, which then completes the file.
    if (FAILED(hr = frame->WritePixels(height, stride, stride * height, const_cast<BYTE*>(pixels))) ||
        FAILED(hr = frame->Commit()) || FAILED(hr = encoder->Commit()))
        return hr;
    return S_OK;
}

}  // namespace nzhost
