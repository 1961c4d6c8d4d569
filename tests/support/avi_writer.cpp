// Uncompressed AVI writer: RIFF 'AVI ' { LIST hdrl { avih, LIST strl { strh, strf } }, LIST movi { 00db... }, idx1 }.
#include "tests/support/avi_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace nz::test {
namespace {

// Flag in the avih header. It has the same value as the key frame flag below, but that one belongs
// to the idx1 entries.
constexpr DWORD kAvifHasIndex = 0x10;
constexpr DWORD kAviifKeyframe = 0x10;
constexpr LONGLONG kUnitsPerSecond = 10000000;

// The first character lands in the low byte, so RiffBuffer::U32, which writes low bytes first,
// puts the four characters into the file in reading order.
constexpr DWORD Fcc(const char (&c)[5])
{
    return DWORD(BYTE(c[0])) | DWORD(BYTE(c[1])) << 8 | DWORD(BYTE(c[2])) << 16 | DWORD(BYTE(c[3])) << 24;
}

// Euclid's algorithm. With both arguments positive the result is at least 1, so the caller can
// divide by it: (10000000, 400000) gives 400000.
LONGLONG Gcd(LONGLONG a, LONGLONG b)
{
    while (b) {
        LONGLONG t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Builds the file in memory, because a chunk's size is known only after its contents. Open and
// Close must nest like brackets, inner chunks closed first, so that each parent's size includes
// its children and their padding.
class RiffBuffer {
public:
    void U32(DWORD v)
    {
        for (int i = 0; i < 4; ++i) m_bytes.push_back(BYTE(v >> (8 * i)));
    }
    void U16(WORD v)
    {
        m_bytes.push_back(BYTE(v));
        m_bytes.push_back(BYTE(v >> 8));
    }
    void Bytes(const BYTE* p, std::size_t n) { m_bytes.insert(m_bytes.end(), p, p + n); }
    // Starts a chunk (or a LIST/RIFF with its type); returns the position of its size field.
    std::size_t Open(DWORD id, DWORD listType = 0)
    {
        U32(id);
        // A position rather than a pointer, since the vector may move its storage as it grows.
        std::size_t at = m_bytes.size();
        U32(0);
        if (listType) U32(listType);
        return at;
    }
    // Patches the size of the chunk opened at sizeAt and pads it to an even length.
    void Close(std::size_t sizeAt)
    {
        // Leaves out the size field itself. A chunk with 3 bytes of data stores size 3 and then
        // gets a pad byte, which counts only in the enclosing list.
        std::size_t size = m_bytes.size() - sizeAt - 4;
        for (int i = 0; i < 4; ++i) m_bytes[sizeAt + i] = BYTE(size >> (8 * i));
        if (size & 1) m_bytes.push_back(0);
    }
    std::size_t Size() const { return m_bytes.size(); }
    const std::vector<BYTE>& Data() const { return m_bytes; }

private:
    std::vector<BYTE> m_bytes;
};

}  // namespace

std::size_t DibStride(LONG width, WORD bitCount)
{
    // Rounds the row's bits up to whole 32-bit units: 5 pixels at 24 bits are 120 bits, so 4 units
    // or 16 bytes.
    return ((std::size_t(width < 0 ? -width : width) * bitCount + 31) / 32) * 4;
}

std::size_t DibImageSize(const AviVideoFormat& format)
{
    return DibStride(format.width, format.bitCount) * std::size_t(std::llabs(format.height));
}

HRESULT WriteUncompressedAvi(const wchar_t* path, const AviVideoFormat& format,
                             const std::vector<std::vector<BYTE>>& frames)
{
    if (!path || format.width <= 0 || format.height == 0 || format.frameDuration <= 0) return E_INVALIDARG;
    if (format.bitCount != 16 && format.bitCount != 24 && format.bitCount != 32) return E_INVALIDARG;
    // Masks matter only at 16 bits, where one non-zero mask is enough to select BI_BITFIELDS; at
    // other depths they are ignored.
    const bool bitfields = format.bitCount == 16 && (format.masks[0] | format.masks[1] | format.masks[2]) != 0;
    const std::size_t imageSize = DibImageSize(format);
    for (const auto& frame : frames)
        if (frame.size() != imageSize) return E_INVALIDARG;
    // 100 ns frame duration as the stream's rate / scale in frames per second.
    const LONGLONG g = Gcd(kUnitsPerSecond, format.frameDuration);
    // A duration of 400000 becomes scale 1, rate 25; 333667 shares no factor with 10000000 and is
    // stored exactly as 333667 / 10000000.
    const LONGLONG scale = format.frameDuration / g, rate = kUnitsPerSecond / g;
    // Only scale needs the check: rate is at most 10000000 and fits a DWORD.
    if (scale > 0xFFFFFFFFll) return E_INVALIDARG;
    // Each frame costs its image plus an 8-byte chunk header. The limit keeps the index offsets
    // within a DWORD.
    if ((imageSize + 8) * (frames.size() + 1) > 0x7FFFFFFFull) return E_INVALIDARG;

    const DWORD width = DWORD(format.width), height = DWORD(std::llabs(format.height));
    const DWORD count = DWORD(frames.size());
    // Rounded to the nearest microsecond, so 333667 gives 33367. The exact duration is in the
    // stream's scale and rate.
    const DWORD usPerFrame = DWORD((format.frameDuration + 5) / 10);
    const DWORD bytesPerSec = DWORD(LONGLONG(imageSize) * kUnitsPerSecond / format.frameDuration);

    RiffBuffer b;
    std::size_t riff = b.Open(Fcc("RIFF"), Fcc("AVI "));
    std::size_t hdrl = b.Open(Fcc("LIST"), Fcc("hdrl"));

    std::size_t avih = b.Open(Fcc("avih"));
    b.U32(usPerFrame);
    b.U32(bytesPerSec);
    b.U32(0);  // padding granularity
    b.U32(kAvifHasIndex);
    b.U32(count);
    b.U32(0);  // initial frames
    b.U32(1);  // streams
    b.U32(DWORD(imageSize));
    b.U32(width);
    b.U32(height);
    // Four reserved fields complete the 56-byte avih structure.
    for (int i = 0; i < 4; ++i) b.U32(0);
    b.Close(avih);

    std::size_t strl = b.Open(Fcc("LIST"), Fcc("strl"));
    std::size_t strh = b.Open(Fcc("strh"));
    b.U32(Fcc("vids"));
    b.U32(0);  // handler: none, uncompressed
    b.U32(0);  // flags
    b.U16(0);  // priority
    b.U16(0);  // language
    b.U32(0);  // initial frames
    b.U32(DWORD(scale));
    b.U32(DWORD(rate));
    b.U32(0);  // start
    b.U32(count);
    b.U32(DWORD(imageSize));
    b.U32(0xFFFFFFFF);  // quality: default
    b.U32(0);           // sample size: varies per chunk
    // The last four 16-bit values are the frame rectangle: left, top, right, bottom.
    b.U16(0);
    b.U16(0);
    b.U16(WORD(width));
    b.U16(WORD(height));
    b.Close(strh);

    std::size_t strf = b.Open(Fcc("strf"));
    b.U32(sizeof(BITMAPINFOHEADER));
    b.U32(DWORD(format.width));
    // Keeps the sign, unlike the avih height, because this is where a reader learns whether the
    // rows run top-down.
    b.U32(DWORD(format.height));
    b.U16(1);
    b.U16(format.bitCount);
    b.U32(bitfields ? BI_BITFIELDS : BI_RGB);
    b.U32(DWORD(imageSize));
    b.U32(0);
    b.U32(0);
    b.U32(0);
    b.U32(0);
    // The masks follow the header and are not counted in biSize, which stays 40 while the chunk
    // grows to 52 bytes.
    if (bitfields)
        for (DWORD mask : format.masks) b.U32(mask);
    b.Close(strf);
    b.Close(strl);
    b.Close(hdrl);

    std::size_t movi = b.Open(Fcc("LIST"), Fcc("movi"));
    // Open returned the position of the size field, and the list type follows 4 bytes later.
    const std::size_t moviType = movi + 4;  // index offsets count from the 'movi' type
    std::vector<DWORD> offsets;
    for (const auto& frame : frames) {
        // Taken before Open so that it points at the chunk's id, not its data. The first offset is
        // 4, just past the 'movi' type; the next is 4 + 8 + imageSize.
        offsets.push_back(DWORD(b.Size() - moviType));
        std::size_t chunk = b.Open(Fcc("00db"));
        b.Bytes(frame.data(), frame.size());
        b.Close(chunk);
    }
    b.Close(movi);

    // One 16-byte entry per frame, in file order. All are marked as key frames, since an
    // uncompressed frame depends on no other; the size excludes the chunk header.
    std::size_t idx1 = b.Open(Fcc("idx1"));
    for (DWORD offset : offsets) {
        b.U32(Fcc("00db"));
        b.U32(kAviifKeyframe);
        b.U32(offset);
        b.U32(DWORD(imageSize));
    }
    b.Close(idx1);
    b.Close(riff);

    // Opened only after validation and assembly, so rejected arguments leave an existing file
    // untouched.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    DWORD written = 0;
    BOOL ok = WriteFile(file, b.Data().data(), DWORD(b.Size()), &written, nullptr);
    HRESULT hr = ok && written == b.Size() ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    // A close error is reported only when the write succeeded, so it does not hide an earlier
    // failure.
    if (!CloseHandle(file) && hr == S_OK) hr = HRESULT_FROM_WIN32(GetLastError());
    return hr;
}

}  // namespace nz::test
