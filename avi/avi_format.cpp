/*
 * Translates between the picture header an AVI stream stores and the subtype GUID and frame size a
 * DirectShow filter works with, in both directions. DescribeStoredVideo goes from the header to
 * the subtype and explains a refusal in words; FormatForSubtype goes from the subtype to the
 * compression code and masks to store. Both look YUV layouts up in one table, fill a PictureFormat
 * from its defaults and end in Finish, which computes the frame size and can still refuse. No
 * state is kept between calls.
 */
#include "avi/avi_format.h"

#include "framework/media_subtypes.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace nz::avi {
namespace {

// Groups layouts by the arithmetic of their frame size, which is what FrameBytes switches on. The
// order of bytes within a family makes no difference there.
enum class Family { Rgb, Packed422, Planar420, Packed444, Planar444 };

struct YuvLayout {
    DWORD fourcc;
    const GUID* subtype;
    WORD bitCount;
    Family family;
    int order;  // layouts of one order hold the same bytes in the same places
};

// One row serves both directions, searched from the top by FourCC or by subtype. The pairs of
// equal order are YUY2 with YUYV, UYVY with HDYC and I420 with IYUV; FormatForSubtype keeps a
// header's label only within such a pair.
const YuvLayout kYuvLayouts[] = {
    {nz::Fourcc("YUY2"), &nz::subtype::YUY2, 16, Family::Packed422, 0},
    {nz::Fourcc("YUYV"), &nz::subtype::YUYV, 16, Family::Packed422, 0},
    {nz::Fourcc("YVYU"), &nz::subtype::YVYU, 16, Family::Packed422, 1},
    {nz::Fourcc("UYVY"), &nz::subtype::UYVY, 16, Family::Packed422, 2},
    {nz::Fourcc("HDYC"), &nz::subtype::HDYC, 16, Family::Packed422, 2},
    {nz::Fourcc("AYUV"), &nz::subtype::AYUV, 32, Family::Packed444, 3},
    {nz::Fourcc("YV24"), &nz::subtype::YV24, 24, Family::Planar444, 4},
    {nz::Fourcc("I420"), &nz::subtype::I420, 12, Family::Planar420, 5},
    {nz::Fourcc("IYUV"), &nz::subtype::IYUV, 12, Family::Planar420, 5},
    {nz::Fourcc("YV12"), &nz::subtype::YV12, 12, Family::Planar420, 6},
    {nz::Fourcc("NV12"), &nz::subtype::NV12, 12, Family::Planar420, 7},
};

// Red, green, blue, the order in which BI_BITFIELDS stores them. 555 leaves bit 15 unused, while
// 565 gives green six bits.
constexpr DWORD kMasks555[3] = {0x7C00, 0x03E0, 0x001F};
constexpr DWORD kMasks565[3] = {0xF800, 0x07E0, 0x001F};
constexpr DWORD kMasks888[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};

bool SameMasks(const DWORD* a, const DWORD* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

const YuvLayout* FindFourcc(DWORD fourcc)
{
    for (const YuvLayout& l : kYuvLayouts)
        if (l.fourcc == fourcc)
            return &l;
    return nullptr;
}

const YuvLayout* FindSubtype(const GUID& subtype)
{
    for (const YuvLayout& l : kYuvLayouts)
        if (nz::SameGuid(*l.subtype, subtype))
            return &l;
    return nullptr;
}

// Bytes of one picture; 0 when it does not fit a sample (31 bits) or the family needs even widths.
std::size_t FrameBytes(Family family, LONG width, LONG height, WORD bitCount)
{
    // Widened before any product is formed. Even two sides of 2^31 - 1 at 4 bytes a pixel stay
    // below 2^64, so the limit at the end is tested on the true size.
    const std::uint64_t w = std::uint64_t(width), h = std::uint64_t(height);
    std::uint64_t bytes = 0;
    switch (family) {
    case Family::Rgb:
        // RGB rows are padded to whole DWORDs: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
        // gives 4 DWORDs, so a row takes 16 bytes and not 15.
        bytes = (w * bitCount + 31) / 32 * 4 * h;
        break;
    case Family::Packed422:
        // Two neighbouring pixels share one chroma pair in 4 bytes, so an odd width has no whole
        // layout and gives 0.
        bytes = w % 2 ? 0 : 2 * w * h;
        break;
    case Family::Packed444:
        bytes = 4 * w * h;
        break;
    case Family::Planar444:
        bytes = 3 * w * h;
        break;
    case Family::Planar420:
        // Chroma sides round up, so odd pictures keep their last column and row: 5x3 takes 15 + 2
        // * 3 * 2 = 27 bytes.
        bytes = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        break;
    }
    return bytes > 0x7FFFFFFF ? 0 : std::size_t(bytes);
}

// Reads width, height, bitCount and name from f, so it has to come after they are set. problem may
// be null.
HRESULT Finish(PictureFormat* f, Family family, std::wstring* problem)
{
    f->frameBytes = FrameBytes(family, f->width, f->height, f->bitCount);
    if (f->frameBytes == 0) {
        if (problem) {
            wchar_t text[160];
            // FrameBytes returns 0 for either cause, so the cause is worked out again for the
            // message.
            swprintf(text, 160, L"%ls video of %ldx%ld: %ls", f->name.c_str(), long(f->width), long(f->height),
                     family == Family::Packed422 && f->width % 2 ? L"packed 4:2:2 needs an even width"
                                                                 : L"a frame would pass 2 GiB");
            *problem = text;
        }
        return VFW_E_UNSUPPORTED_STREAM;
    }
    return S_OK;
}

HRESULT Unsupported(std::wstring* problem, std::wstring text)
{
    if (problem)
        *problem = std::move(text);
    return VFW_E_UNSUPPORTED_STREAM;
}

}  // namespace

std::wstring FourccText(DWORD fourcc)
{
    std::wstring text = L"'";
    for (int i = 0; i < 4; ++i) {
        // The lowest byte is the first character, as the code lies in the file: 0x47504A4D reads
        // 'MJPG'.
        const wchar_t c = wchar_t((fourcc >> (8 * i)) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            // One unprintable byte drops the characters gathered so far and shows the whole code
            // in hex: 1 becomes 0x00000001.
            wchar_t hex[16];
            swprintf(hex, 16, L"0x%08lX", static_cast<unsigned long>(fourcc));
            return hex;
        }
        text += c;
    }
    return text + L"'";
}

HRESULT DescribeStoredVideo(const BITMAPINFOHEADER& h, const BYTE* extra, std::size_t extraBytes,
                            PictureFormat* f, std::wstring* problem)
{
    *f = PictureFormat{};
    wchar_t text[160];
    // The range is tested before the height is negated below, so the negation cannot overflow.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 0xFFFF || h.biHeight > 0xFFFF || h.biHeight < -0xFFFF) {
        swprintf(text, 160, L"a picture of %ldx%ld", long(h.biWidth), long(h.biHeight));
        return Unsupported(problem, text);
    }
    f->width = h.biWidth;
    // Only the RGB branch records the sign of the height in topDown; for a FourCC format it is
    // dropped here.
    f->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    f->compression = h.biCompression;
    if (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS) {
        f->rgb = true;
        f->topDown = h.biHeight < 0;
        f->bitCount = h.biBitCount;
        DWORD masks[3] = {};
        const bool bitfields = h.biCompression == BI_BITFIELDS;
        if (bitfields) {
            // The three masks are the first 12 bytes after the BITMAPINFOHEADER.
            if (!extra || extraBytes < sizeof masks)
                return Unsupported(problem, L"RGB video with BI_BITFIELDS but no colour masks");
            std::memcpy(masks, extra, sizeof masks);
        }
        // BI_RGB means 888 at 32 bits and 555 at 16, so masks that say the same give the same
        // subtype. 565 can come only from masks. 24 bits with masks match no case here and end in
        // the refusal that prints the masks.
        if (h.biBitCount == 24 && !bitfields) {
            f->subtype = nz::subtype::RGB24;
            f->name = L"RGB24";
        } else if (h.biBitCount == 32 && (!bitfields || SameMasks(masks, kMasks888))) {
            f->subtype = nz::subtype::RGB32;
            f->name = L"RGB32";
        } else if (h.biBitCount == 16 && (!bitfields || SameMasks(masks, kMasks555))) {
            f->subtype = nz::subtype::RGB555;
            f->name = L"RGB555";
        } else if (h.biBitCount == 16 && SameMasks(masks, kMasks565)) {
            f->subtype = nz::subtype::RGB565;
            f->name = L"RGB565";
        } else if (h.biBitCount <= 8) {
            swprintf(text, 160, L"%u-bit palette RGB video", unsigned(h.biBitCount));
            return Unsupported(problem, text);
        } else if (bitfields) {
            swprintf(text, 160, L"%u-bit RGB video with colour masks %08lX %08lX %08lX", unsigned(h.biBitCount),
                     static_cast<unsigned long>(masks[0]), static_cast<unsigned long>(masks[1]),
                     static_cast<unsigned long>(masks[2]));
            return Unsupported(problem, text);
        } else {
            swprintf(text, 160, L"%u-bit RGB video", unsigned(h.biBitCount));
            return Unsupported(problem, text);
        }
        // Kept even when the subtype is plain RGB32 or RGB555, because compression still says
        // BI_BITFIELDS.
        if (bitfields)
            std::memcpy(f->masks, masks, sizeof masks);
        return Finish(f, Family::Rgb, problem);
    }
    const YuvLayout* layout = FindFourcc(h.biCompression);
    if (!layout)
        return Unsupported(problem, FourccText(h.biCompression) + L" video is compressed");
    f->subtype = *layout->subtype;
    f->name = FourccText(h.biCompression);
    f->bitCount = layout->bitCount;
    return Finish(f, layout->family, problem);
}

HRESULT FormatForSubtype(const GUID& subtype, const BITMAPINFOHEADER& h, PictureFormat* f)
{
    *f = PictureFormat{};
    if (h.biWidth <= 0 || h.biHeight == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    f->subtype = subtype;
    f->width = h.biWidth;
    f->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    struct Rgb {
        const GUID* subtype;
        const wchar_t* name;
        WORD bitCount;
        const DWORD* masks;
    };
    // The alpha subtypes are stored exactly like their opaque partners. Only RGB565 needs masks,
    // since 16-bit BI_RGB is read as 555.
    const Rgb rgbs[] = {{&nz::subtype::RGB24, L"RGB24", 24, nullptr},   {&nz::subtype::RGB32, L"RGB32", 32, nullptr},
                        {&nz::subtype::ARGB32, L"RGB32", 32, nullptr},  {&nz::subtype::RGB555, L"RGB555", 16, nullptr},
                        {&nz::subtype::ARGB1555, L"RGB555", 16, nullptr}, {&nz::subtype::RGB565, L"RGB565", 16, kMasks565}};
    for (const Rgb& r : rgbs) {
        if (!nz::SameGuid(*r.subtype, subtype))
            continue;
        f->rgb = true;
        f->topDown = h.biHeight < 0;
        f->name = r.name;
        f->bitCount = r.bitCount;
        f->compression = r.masks ? BI_BITFIELDS : BI_RGB;
        if (r.masks)
            std::memcpy(f->masks, r.masks, sizeof f->masks);
        // A size refused by Finish is reported with the same code as an unknown subtype.
        return Finish(f, Family::Rgb, nullptr) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The Planar420 subtype has no row of its own and is taken as I420.
    const YuvLayout* layout =
        nz::SameGuid(subtype, nz::subtype::Planar420) ? FindSubtype(nz::subtype::I420) : FindSubtype(subtype);
    if (!layout)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The header's own FourCC where it names the same layout (YUY2 for YUYV, IYUV for I420).
    const YuvLayout* labelled = FindFourcc(h.biCompression);
    // For subtype YUYV a header saying YUY2 keeps YUY2, both being order 0. For I420 a header
    // saying YV12 is overruled, as order 6 is not 5, and so is a code the table lacks.
    f->compression = labelled && labelled->order == layout->order ? labelled->fourcc : layout->fourcc;
    f->name = FourccText(f->compression);
    f->bitCount = layout->bitCount;
    return Finish(f, layout->family, nullptr) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace nz::avi
