// AVI reader for test output: RIFF 'AVI ' (+ 'AVIX') { LIST hdrl { avih, LIST strl {strh, strf, ...} },
// LIST movi { ##db | ##dc | LIST rec | ix## | JUNK }, idx1 }.
#include "tests/support/avi_reader.h"

#include <cstring>

namespace nz::test {
namespace {

// Packs the first character into the lowest byte, the order U32 reads from the file, so ids
// compare as plain numbers: "RIFF" gives 0x46464952.
constexpr DWORD Fcc(const char (&c)[5])
{
    return DWORD(BYTE(c[0])) | DWORD(BYTE(c[1])) << 8 | DWORD(BYTE(c[2])) << 16 | DWORD(BYTE(c[3])) << 24;
}

// One parser serves one file. Its stream counters carry over between the recursive Walk calls, and
// frames are kept only once a 'vids' header has been seen, so the header list has to come before
// the movie data.
class Parser {
public:
    Parser(const std::vector<BYTE>& bytes, AviClip* clip) : m_b(bytes), m_clip(clip) {}

    HRESULT Run()
    {
        std::size_t pos = 0;
        bool first = true;
        // 12 bytes are the id, the size and the type of a RIFF; a shorter tail ends the loop
        // without an error.
        while (pos + 12 <= m_b.size()) {
            const DWORD id = U32(pos), type = U32(pos + 8);
            const std::size_t size = U32(pos + 4);
            // Other data after a complete RIFF just ends the loop. If the very first header does
            // not match, first stays true and the result below is E_FAIL.
            if (id != Fcc("RIFF") || type != (first ? Fcc("AVI ") : Fcc("AVIX"))) break;
            // The size counts the 4-byte type but not the 8 bytes of id and size, hence the
            // minimum of 4 and the 8 added in the bounds test.
            if (size < 4 || pos + 8 + size > m_b.size()) return E_FAIL;
            if (!Walk(pos + 12, pos + 8 + size, Where::Top)) return E_FAIL;
            pos += 8 + size + (size & 1);
            first = false;
        }
        // A video stream with a format is enough; a clip without frames still succeeds.
        return !first && m_video >= 0 && m_haveFormat ? S_OK : E_FAIL;
    }

private:
    enum class Where { Top, Header, Stream, Movie };

    DWORD U32(std::size_t at) const
    {
        // No bounds check here: callers make sure that four bytes exist at this position.
        return DWORD(m_b[at]) | DWORD(m_b[at + 1]) << 8 | DWORD(m_b[at + 2]) << 16 | DWORD(m_b[at + 3]) << 24;
    }

    // Stream number of a data chunk id such as '00db', or -1.
    static int DataStream(DWORD id)
    {
        // The id's low byte is the first character in the file, so '12db' yields c0 = '1', c1 =
        // '2' and stream 12.
        const char c0 = char(id & 0xFF), c1 = char((id >> 8) & 0xFF);
        const DWORD kind = id >> 16;
        if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9') return -1;
        if (kind != (Fcc("00db") >> 16) && kind != (Fcc("00dc") >> 16)) return -1;
        return (c0 - '0') * 10 + (c1 - '0');
    }

    // Reads the chunks in [pos, end), where end is the parent's end, so a child that overruns its
    // list fails even when the file itself is longer. A tail of under 8 bytes is ignored.
    bool Walk(std::size_t pos, std::size_t end, Where where)
    {
        while (pos + 8 <= end) {
            const DWORD id = U32(pos);
            const std::size_t size = U32(pos + 4), data = pos + 8;
            if (data + size > end) return false;
            if (id == Fcc("LIST")) {
                if (size < 4) return false;
                const DWORD type = U32(data);
                bool ok = true;
                // A list is entered only at its expected level; otherwise ok stays true and the
                // whole list is skipped as one chunk.
                if (type == Fcc("hdrl") && where == Where::Top)
                    ok = Walk(data + 4, data + size, Where::Header);
                else if (type == Fcc("strl") && where == Where::Header) {
                    // Counted before descending, so the first strl is stream 0, matching the two
                    // digits in the data chunk ids.
                    ++m_stream;
                    ok = Walk(data + 4, data + size, Where::Stream);
                } else if (type == Fcc("movi") && where == Where::Top)
                    ok = Walk(data + 4, data + size, Where::Movie);
                else if (type == Fcc("rec ") && where == Where::Movie)
                    ok = Walk(data + 4, data + size, Where::Movie);
                if (!ok) return false;
            } else if (id == Fcc("avih") && where == Where::Header && size >= 40) {
                // The minimum size tested for this chunk and for strh covers the highest field
                // read from each: 32 + 4 = 36 bytes for strh.
                m_clip->microSecPerFrame = U32(data);
                m_clip->totalFrames = U32(data + 16);
            } else if (id == Fcc("strh") && where == Where::Stream && size >= 36) {
                // Only the first video stream is taken; later ones leave both m_video and the clip
                // unchanged.
                if (m_video < 0 && U32(data) == Fcc("vids")) {
                    m_video = m_stream;
                    m_clip->handler = U32(data + 4);
                    m_clip->scale = U32(data + 20);
                    m_clip->rate = U32(data + 24);
                    m_clip->length = U32(data + 32);
                }
            } else if (id == Fcc("strf") && where == Where::Stream && m_stream == m_video && !m_haveFormat) {
                // Reached only after this stream's strh has set m_video. A 52-byte strf, for
                // example, fills the 40-byte header and leaves 12 bytes for formatExtra.
                if (size < sizeof(BITMAPINFOHEADER)) return false;
                std::memcpy(&m_clip->format, &m_b[data], sizeof(BITMAPINFOHEADER));
                m_clip->formatExtra.assign(m_b.begin() + data + sizeof(BITMAPINFOHEADER), m_b.begin() + data + size);
                m_haveFormat = true;
            } else if (where == Where::Movie && m_video >= 0 && DataStream(id) == m_video) {
                m_clip->frames.emplace_back(m_b.begin() + data, m_b.begin() + data + size);
            }
            // Chunks start at even offsets: a 5-byte chunk is followed by one pad byte that its
            // size does not count. The pad may carry pos past end, which simply ends the loop.
            pos = data + size + (size & 1);
        }
        return true;
    }

    const std::vector<BYTE>& m_b;
    AviClip* m_clip;
    int m_stream = -1;  // index of the strl being read
    int m_video = -1;   // index of the first 'vids' stream
    bool m_haveFormat = false;
};

}  // namespace

LONGLONG AviClip::FrameDuration() const
{
    // Multiplies in 64 bits before dividing, and rounds down: scale 1001 at rate 30000 gives
    // 333666.
    return rate ? LONGLONG(scale) * 10000000 / rate : 0;
}

// The clip is reset first and again after a failed parse, so on any file or parse error the caller
// gets an empty clip, not a half-filled one.
HRESULT ReadAvi(const wchar_t* path, AviClip* clip)
{
    if (!path || !clip) return E_POINTER;
    *clip = AviClip{};
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    LARGE_INTEGER size{};
    HRESULT hr = S_OK;
    std::vector<BYTE> bytes;
    // The size limit lets the whole file be read by one ReadFile call, whose count is a DWORD.
    if (!GetFileSizeEx(file, &size))
        hr = HRESULT_FROM_WIN32(GetLastError());
    else if (size.QuadPart > 0x7FFFFFFF)
        hr = E_OUTOFMEMORY;
    else {
        bytes.resize(std::size_t(size.QuadPart));
        DWORD got = 0;
        if (!ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr))
            hr = HRESULT_FROM_WIN32(GetLastError());
        else if (got != bytes.size())
            hr = E_FAIL;
    }
    CloseHandle(file);
    if (FAILED(hr)) return hr;
    hr = Parser(bytes, clip).Run();
    if (FAILED(hr)) *clip = AviClip{};
    return hr;
}

}  // namespace nz::test
