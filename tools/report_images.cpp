/*
 * Turns frames of the supported layouts into tightly packed BGR or grey images and carries those
 * on to a report. An image can be stretched around 128 to make small differences visible, shrunk
 * to a thumbnail, encoded as PNG in memory and finally written as a base64 data URI. Each step
 * works on the image alone, so only the first conversion needs to know the picture format and its
 * row order; from there on rows run from top to bottom.
 */
#include "tools/report_images.h"

#include "framework/media_subtypes.h"
#include "tools/host_common.h"
#include "tools/picture_planes.h"

#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>

namespace nzhost {
namespace {

// Rounds before limiting, so 255.6 becomes 256 and then 255, and the cast to BYTE never wraps.
BYTE Clamp(double v) { return BYTE(std::clamp(std::lround(v), 0L, 255L)); }

// 16-bit RGB: 5 bits of each channel, or 5, 6, 5.
void RgbFromWords(const nz::avi::PictureFormat& f, const BYTE* picture, Image* out)
{
    // Every subtype other than RGB565 is read as 5 bits per channel with the top bit ignored.
    const bool is565 = nz::SameGuid(f.subtype, nz::subtype::RGB565);
    const std::size_t stride = (std::size_t(f.width) * 2 + 3) / 4 * 4;
    for (UINT y = 0; y < out->height; ++y) {
        const BYTE* row = picture + std::size_t(f.topDown ? y : out->height - 1 - y) * stride;
        BYTE* o = out->pixels.data() + std::size_t(y) * out->Stride();
        for (UINT x = 0; x < out->width; ++x) {
            const unsigned v = unsigned(row[2 * x]) | unsigned(row[2 * x + 1]) << 8;
            const unsigned r = is565 ? v >> 11 : (v >> 10) & 31, b = v & 31;
            const unsigned g = is565 ? (v >> 5) & 63 : (v >> 5) & 31;
            // Repeats the top bits in the freed low bits so that the full range is reached: 31
            // becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132. A plain shift would end at 248.
            o[3 * x] = BYTE(b << 3 | b >> 2);
            o[3 * x + 1] = is565 ? BYTE(g << 2 | g >> 4) : BYTE(g << 3 | g >> 2);
            o[3 * x + 2] = BYTE(r << 3 | r >> 2);
        }
    }
}

}  // namespace

Image DisplayImage(const nz::avi::PictureFormat& f, const BYTE* picture, const YuvMatrix& m)
{
    Image out;
    out.width = UINT(f.width);
    out.height = UINT(f.height);
    // The new bytes are zero, so a format whose planes cannot be located comes back as a black
    // picture of the right size, not as an error.
    out.pixels.resize(std::size_t(out.Stride()) * out.height);
    if (f.rgb && f.bitCount == 16) {
        RgbFromWords(f, picture, &out);
        return out;
    }
    const PicturePlanes planes = PlanesOf(f);
    if (!planes.valid)
        return out;
    if (f.rgb) {
        for (UINT y = 0; y < out.height; ++y) {
            BYTE* o = out.pixels.data() + std::size_t(y) * out.Stride();
            // Planes come in the order R, G, B while the image stores B, G, R, so plane c lands at
            // byte 2 - c of the pixel.
            for (int c = 0; c < 3; ++c) {
                const BYTE* in = planes.Row(picture, c, y, f.topDown);
                const std::size_t step = planes.planes[c].step;
                for (UINT x = 0; x < out.width; ++x)
                    o[3 * x + 2 - c] = in[x * step];
            }
        }
        return out;
    }
    // Limited range is widened to full range: luma 235 gives (235 - 16) x 255 / 219 = 255, and
    // chroma 240 gives 112 x 255 / 224 = 127.5.
    const double ys = m.limited ? 255.0 / 219.0 : 1.0, yo = m.limited ? 16.0 : 0.0;
    const double cs = m.limited ? 255.0 / 224.0 : 1.0, kg = 1.0 - m.kr - m.kb;
    const PlaneSpan &py = planes.planes[0], &pu = planes.planes[1];
    // Subsampled chroma is repeated, not interpolated: columns 6 and 7 both use chroma sample 3.
    // Each direction is decided by itself, since 4:2:2 halves only the width.
    const bool halfWidth = pu.width < py.width, halfHeight = pu.height < py.height;
    for (UINT y = 0; y < out.height; ++y) {
        const BYTE* ry = planes.Row(picture, 0, y, true);
        const BYTE* ru = planes.Row(picture, 1, halfHeight ? y / 2 : y, true);
        const BYTE* rv = planes.Row(picture, 2, halfHeight ? y / 2 : y, true);
        BYTE* o = out.pixels.data() + std::size_t(y) * out.Stride();
        for (UINT x = 0; x < out.width; ++x) {
            const std::size_t cx = (halfWidth ? x / 2 : x) * pu.step;
            const double yy = (ry[x * py.step] - yo) * ys, u = (ru[cx] - 128.0) * cs, v = (rv[cx] - 128.0) * cs;
            const double r = yy + m.rFromV * v, b = yy + m.bFromU * u;
            o[3 * x] = Clamp(b);
            // Green follows from luma being the weighted sum of the three channels. It uses r and
            // b before they are limited, otherwise strong colours would shift the green value.
            o[3 * x + 1] = Clamp((yy - m.kr * r - m.kb * b) / kg);
            o[3 * x + 2] = Clamp(r);
        }
    }
    return out;
}

// RGB takes the display path, whose byte values pass through unchanged at 24 and 32 bits. For YUV
// only luma is copied, without range expansion, so that 128 still means no difference.
Image DifferenceImage(const nz::avi::PictureFormat& f, const BYTE* picture)
{
    if (f.rgb)
        return DisplayImage(f, picture);
    Image out;
    out.width = UINT(f.width);
    out.height = UINT(f.height);
    out.grey = true;
    out.pixels.resize(std::size_t(out.width) * out.height);
    const PicturePlanes planes = PlanesOf(f);
    if (!planes.valid)
        return out;
    const std::size_t step = planes.planes[0].step;
    for (UINT y = 0; y < out.height; ++y) {
        const BYTE* in = planes.Row(picture, 0, y, true);
        BYTE* o = out.pixels.data() + std::size_t(y) * out.width;
        for (UINT x = 0; x < out.width; ++x)
            o[x] = in[x * step];
    }
    return out;
}

void StretchDeviation(Image* image, int* maxDeviation, double* gain)
{
    int dev = 0;
    for (BYTE b : image->pixels)
        dev = std::max(dev, std::abs(int(b) - 128));
    // A largest deviation of 10 gives a gain of 12.7: byte 118 becomes 1 and 130 becomes 153. A
    // uniform 128 picture keeps gain 1, which avoids a division by zero. Byte 0 deviates by 128,
    // so the gain then falls just below 1.
    const double k = dev > 0 ? 127.0 / dev : 1.0;
    for (BYTE& b : image->pixels)
        b = Clamp(128.0 + (int(b) - 128) * k);
    *maxDeviation = dev;
    *gain = k;
}

Image Thumbnail(const Image& image, UINT maxWidth, bool keepExtremes)
{
    // The smallest whole factor that fits the width, rounded up: 1920 pixels into 500 give 4 and a
    // thumbnail 480 wide. Columns and rows that do not fill a whole block are dropped.
    const UINT k = std::max<UINT>(1, (image.width + maxWidth - 1) / std::max<UINT>(1, maxWidth));
    if (k == 1)
        return image;
    Image out;
    out.grey = image.grey;
    out.width = image.width / k;
    out.height = std::max<UINT>(1, image.height / k);
    const UINT rows = std::min(k, image.height);  // a picture fewer than k rows high keeps one row
    out.pixels.resize(std::size_t(out.Stride()) * out.height);
    const UINT channels = image.Channels();
    for (UINT y = 0; y < out.height; ++y)
        for (UINT x = 0; x < out.width; ++x)
            for (UINT c = 0; c < channels; ++c) {
                unsigned sum = 0;
                // Keeps the value farthest from 128, so a single differing pixel survives the
                // shrinking where an average would hide it. Only a strictly larger deviation
                // replaces it; of 118 and 138 the first one met stays.
                int extreme = 128;
                for (UINT j = 0; j < rows; ++j) {
                    const BYTE* in = image.pixels.data() + std::size_t(y * k + j) * image.Stride() + std::size_t(x) * k * channels + c;
                    for (UINT i = 0; i < k; ++i) {
                        const int v = in[i * channels];
                        sum += unsigned(v);
                        if (std::abs(v - 128) > std::abs(extreme - 128))
                            extreme = v;
                    }
                }
                out.pixels[std::size_t(y) * out.Stride() + std::size_t(x) * channels + c] =
                    keepExtremes ? BYTE(extreme) : BYTE((sum + k * rows / 2) / (k * rows));
            }
    return out;
}

HRESULT EncodePng(const Image& image, std::string* png)
{
    // Cleared first, so every failure leaves an empty string. COM must already be initialised on
    // the calling thread.
    png->clear();
    if (!image.width || !image.height)
        return E_INVALIDARG;
    Com<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  factory.PutVoid());
    if (FAILED(hr))
        return hr;
    Com<IStream> memory;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    // The chain stops at the first failure with its code in hr. The order is fixed by WIC: the
    // encoder is initialised before it makes a frame, and the frame before it takes a size. TRUE
    // lets the stream free its memory block.
    if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, memory.Put())) ||
        FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put())) ||
        FAILED(hr = encoder->Initialize(memory.Get(), WICBitmapEncoderNoCache)) ||
        FAILED(hr = encoder->CreateNewFrame(frame.Put(), options.Put())) ||
        FAILED(hr = frame->Initialize(options.Get())) || FAILED(hr = frame->SetSize(image.width, image.height)))
        return hr;
    const WICPixelFormatGUID wanted = image.grey ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
    WICPixelFormatGUID actual = wanted;
    if (FAILED(hr = frame->SetPixelFormat(&actual)))
        return hr;
    // SetPixelFormat may replace the requested format with the nearest one it supports. The pixels
    // would then be misread, so that counts as a failure.
    if (actual != wanted)
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    const UINT stride = image.Stride();
    // The frame is committed before the encoder, and only after both does the stream hold a
    // complete PNG.
    if (FAILED(hr = frame->WritePixels(image.height, stride, stride * image.height, const_cast<BYTE*>(image.pixels.data()))) ||
        FAILED(hr = frame->Commit()) || FAILED(hr = encoder->Commit()))
        return hr;
    HGLOBAL global = nullptr;
    STATSTG stat{};
    // The length comes from the stream, because the memory block behind it can be larger than the
    // data written. The copy is made while the stream still owns the block.
    if (FAILED(hr = GetHGlobalFromStream(memory.Get(), &global)) || FAILED(hr = memory->Stat(&stat, STATFLAG_NONAME)))
        return hr;
    const void* bytes = GlobalLock(global);
    if (!bytes)
        return E_OUTOFMEMORY;
    png->assign(static_cast<const char*>(bytes), std::size_t(stat.cbSize.QuadPart));
    GlobalUnlock(global);
    return S_OK;
}

std::string DataUri(const std::string& png)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "data:image/png;base64,";
    out.reserve(out.size() + (png.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < png.size(); i += 3) {
        // The BYTE casts matter because char may be signed: a byte such as 0x89 would otherwise be
        // sign-extended and spoil the other bits.
        const unsigned v = unsigned(BYTE(png[i])) << 16 | unsigned(BYTE(png[i + 1])) << 8 | BYTE(png[i + 2]);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One or two bytes are left over and padded to four characters: a single 0x89 gives the digits
    // 34 and 16, hence "iQ==".
    if (i < png.size()) {
        const bool two = i + 1 < png.size();
        const unsigned v = unsigned(BYTE(png[i])) << 16 | (two ? unsigned(BYTE(png[i + 1])) << 8 : 0u);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += two ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace nzhost
