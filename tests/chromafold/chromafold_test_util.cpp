/*
 * Builds the inputs for tests of an RGB to YUV filter and computes the bytes the filter should
 * produce from them. DibRowBytes and BitsPerPixel fix the source layout, so RandomFrame and
 * ExpectedYuv agree on where each row of a frame starts. ExpectedYuv removes padding and row order
 * from a frame before it runs a converter on it, and FirstDifference compares the result with a
 * raw buffer. No state is kept between calls, and equal seeds give equal frames.
 */
#include "chromafold_test_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "converter/video_converter.h"
#include "framework/media_subtypes.h"

namespace cftest {

Chromafold* NewChromafold()
{
    HRESULT hr = E_FAIL;
    CUnknown* object = Chromafold::CreateInstance(nullptr, &hr);
    if (FAILED(hr) || !object)
        return nullptr;
    auto* filter = static_cast<Chromafold*>(object);
    // A CUnknown starts with a count of 0, so this makes it 1. The caller gives it back with
    // NonDelegatingRelease.
    filter->NonDelegatingAddRef();
    return filter;
}

CMediaType VideoType(const GUID& subtype, LONG width, LONG height, const GUID& formatType, long formatLength)
{
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&formatType);
    const bool v2 = IsEqualGUID(formatType, FORMAT_VideoInfo2);
    const long full = v2 ? long(sizeof(VIDEOINFOHEADER2)) : long(sizeof(VIDEOINFOHEADER));
    if (formatLength < 0)
        formatLength = full;
    // The type keeps its three GUIDs but gets neither a block nor a sample size here.
    if (formatLength == 0)
        return mt;
    // At least a full header is allocated, so the writes below stay in bounds when the caller
    // wants a cut block. SetFormat then takes only formatLength bytes, such as 87 of the 88 in a
    // VIDEOINFOHEADER.
    std::vector<BYTE> block(std::max(formatLength, full), 0);
    BITMAPINFOHEADER* bih = v2 ? &reinterpret_cast<VIDEOINFOHEADER2*>(block.data())->bmiHeader
                               : &reinterpret_cast<VIDEOINFOHEADER*>(block.data())->bmiHeader;
    bih->biSize = sizeof(BITMAPINFOHEADER);
    bih->biWidth = width;
    bih->biHeight = height;
    bih->biPlanes = 1;
    bool rgb = IsEqualGUID(subtype, MEDIASUBTYPE_RGB24) || IsEqualGUID(subtype, MEDIASUBTYPE_RGB32) ||
               IsEqualGUID(subtype, MEDIASUBTYPE_ARGB32) || IsEqualGUID(subtype, MEDIASUBTYPE_RGB555) ||
               IsEqualGUID(subtype, MEDIASUBTYPE_RGB565) || IsEqualGUID(subtype, MEDIASUBTYPE_ARGB1555);
    if (rgb) {
        bih->biBitCount = BitsPerPixel(subtype);
        bih->biCompression = IsEqualGUID(subtype, MEDIASUBTYPE_RGB565) ? BI_BITFIELDS : BI_RGB;
        // llabs works in 64 bits, so even a height of -2^31 has an absolute value here.
        bih->biSizeImage = DWORD(DibRowBytes(subtype, width) * std::llabs(height));
    } else {
        bih->biCompression = subtype.Data1;
        bih->biBitCount = IsEqualGUID(subtype, MEDIASUBTYPE_YUY2) || IsEqualGUID(subtype, nz::subtype::YUYV) ? 16 : 12;
        bih->biSizeImage = DWORD(std::llabs(std::int64_t(width) * height) * bih->biBitCount / 8);
    }
    mt.SetFormat(block.data(), ULONG(formatLength));
    mt.SetSampleSize(bih->biSizeImage);
    return mt;
}

WORD BitsPerPixel(const GUID& s)
{
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB24))
        return 24;
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB32) || IsEqualGUID(s, MEDIASUBTYPE_ARGB32))
        return 32;
    // The 16-bit subtypes RGB555, RGB565 and ARGB1555 end up here, as does any subtype not tested
    // above.
    return 16;
}

std::size_t DibRowBytes(const GUID& s, LONG width)
{
    // Rounds the row's bits up to whole DWORDs. RGB24 at width 642 has 15408 bits, which gives 482
    // DWORDs or 1928 bytes: 1926 of pixels and 2 of padding.
    return (std::size_t(std::labs(width)) * BitsPerPixel(s) + 31) / 32 * 4;
}

std::size_t YuvFrameBytes(const GUID& s, LONG width, LONG height)
{
    const std::size_t pixels = std::size_t(std::labs(width)) * std::size_t(std::labs(height));
    // At 720 x 576 the packed subtypes take 829440 bytes; any other subtype counts as 4:2:0 and
    // takes 622080.
    return IsEqualGUID(s, MEDIASUBTYPE_YUY2) || IsEqualGUID(s, nz::subtype::YUYV) ? pixels * 2 : pixels * 3 / 2;
}

std::vector<BYTE> RandomFrame(const GUID& s, LONG width, LONG height, unsigned seed)
{
    std::vector<BYTE> frame(DibRowBytes(s, width) * std::size_t(std::labs(height)));
    // The xorshift below can't leave a state of 0; the added constant starts seed 0 at 12345
    // instead.
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (BYTE& b : frame) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = BYTE(x >> 7);
    }
    return frame;
}

namespace {

enum class Layout { Packed, Planar, NV12 };

// Picks one of four converters that share an output layout. The order of the template arguments
// matters, because RGB555 and RGB565 swapped would still compile. RGB555 is the fallback and so
// also serves ARGB1555.
template <class RGB24, class RGB32, class RGB555, class RGB565>
std::unique_ptr<CVideoConverter> ForSource(const GUID& in, int w, int h)
{
    if (IsEqualGUID(in, MEDIASUBTYPE_RGB24))
        return std::make_unique<RGB24>(w, h);
    if (IsEqualGUID(in, MEDIASUBTYPE_RGB32) || IsEqualGUID(in, MEDIASUBTYPE_ARGB32))
        return std::make_unique<RGB32>(w, h);
    if (IsEqualGUID(in, MEDIASUBTYPE_RGB565))
        return std::make_unique<RGB565>(w, h);
    return std::make_unique<RGB555>(w, h);
}

std::unique_ptr<CVideoConverter> Converter(const GUID& in, Layout layout, int w, int h)
{
    switch (layout) {
    case Layout::Planar:
        return ForSource<ConvRGB24toYUV420FixP, ConvRGB32toYUV420FixP, ConvRGB555toYUV420FixP, ConvRGB565toYUV420FixP>(
            in, w, h);
    case Layout::NV12:
        return ForSource<ConvRGB24toNV12FixP, ConvRGB32toNV12FixP, ConvRGB555toNV12FixP, ConvRGB565toNV12FixP>(in, w,
                                                                                                              h);
    default:
        return ForSource<ConvRGB24toYUYV_FixP, ConvRGB32toYUYV_FixP, ConvRGB555toYUYV_FixP, ConvRGB565toYUYV_FixP>(
            in, w, h);
    }
}

} // namespace

// The frame must hold DibRowBytes times the absolute height in bytes. The sign of the height tells
// how its rows are stored.
std::vector<BYTE> ExpectedYuv(const GUID& in, const GUID& out, LONG width, LONG height,
                              const std::vector<BYTE>& frame, bool upsideDown, nz::rgbyuv::Colour colour,
                              bool fieldRows)
{
    const int w = int(std::labs(width)), h = int(std::labs(height));
    const std::size_t stride = DibRowBytes(in, width), row = std::size_t(w) * BitsPerPixel(in) / 8;
    std::vector<BYTE> packed(row * h);
    for (int d = 0; d < h; ++d) {
        // Picture row d (top first) lives at memory row h - 1 - d in a bottom-up DIB.
        int memoryRow = height > 0 ? h - 1 - d : d;
        // Mirrors the row once more. With 4 rows stored bottom-up, picture row 0 moves from memory
        // row 3 to memory row 0.
        if (upsideDown)
            memoryRow = h - 1 - memoryRow;
        std::memcpy(&packed[d * row], &frame[memoryRow * stride], row);
    }
    // Only YUY2 and YUYV frames take two bytes a pixel, so the size alone separates packed output
    // from planar.
    const Layout layout = IsEqualGUID(out, MEDIASUBTYPE_NV12)                           ? Layout::NV12
                          : YuvFrameBytes(out, w, h) != std::size_t(w) * h * 2 ? Layout::Planar
                                                                                : Layout::Packed;
    std::vector<BYTE> result(YuvFrameBytes(out, w, h));
    // The plain rows: the filter's own converter runs the best SIMD rows.
    const std::unique_ptr<CVideoConverter> converter = Converter(in, layout, w, h);
    // Both settings must be in place before the first Convert, and they hold for the second one
    // below.
    converter->m_Simd = SimdLevel::Plain;
    converter->m_Colour = colour;
    converter->Convert(packed.data(), result.data());
    // Converts a second, reordered copy and keeps only its chroma. Luma stays that of the rows in
    // picture order.
    if (fieldRows && layout != Layout::Packed) {
        std::vector<BYTE> fields(packed.size());
        for (int d = 0; d < h; ++d) {
            const int group = d & ~3, at = d & 3;
            // Row 5 is taken from row 6 and row 6 from row 5. Rows past the last whole group stay
            // put: with 6 rows, row 5 would otherwise read a row 6 that doesn't exist.
            const int from = d >= (h & ~3) ? d : group + (at == 1 ? 2 : at == 2 ? 1 : at);
            std::memcpy(&fields[d * row], &packed[from * row], row);
        }
        std::vector<BYTE> chroma(result.size());
        converter->Convert(fields.data(), chroma.data());
        const std::size_t luma = std::size_t(w) * h;
        std::copy(chroma.begin() + long(luma), chroma.end(), result.begin() + long(luma));
    }
    if (IsEqualGUID(out, MEDIASUBTYPE_YV12)) {
        const std::size_t luma = std::size_t(w) * h, chroma = luma / 4;
        // The U plane is saved first, because the move of V overwrites it.
        std::vector<BYTE> u(result.begin() + luma, result.begin() + luma + chroma);
        std::memmove(&result[luma], &result[luma + chroma], chroma);
        std::memcpy(&result[luma + chroma], u.data(), chroma);
    }
    return result;
}

long FirstDifference(const std::vector<BYTE>& a, const BYTE* b, std::size_t bLength)
{
    const std::size_t n = std::min(a.size(), bLength);
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return long(i);
    // If one buffer is a prefix of the other, the answer is the shorter length.
    return a.size() == bLength ? -1 : long(n);
}

} // namespace cftest
