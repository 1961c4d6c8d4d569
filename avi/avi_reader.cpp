// RIFF 'AVI ' { LIST hdrl { avih, LIST strl { strh, strf, indx? }..., LIST odml { dmlh }? },
// LIST movi { ##db | ##dc | ##wb | LIST rec | ix## | JUNK }, idx1 } then RIFF 'AVIX' { LIST movi }...
#include "avi/avi_reader.h"

#include "avi/riff.h"

#include <algorithm>
#include <cstring>

namespace nz::avi {
namespace {

// The list size comes from the file and is allocated in one piece, so it is bounded before the
// allocation.
constexpr DWORD kMaxHeaderList = 16u << 20;
constexpr BYTE kIndexOfIndexes = 0x00;
constexpr BYTE kIndexOfChunks = 0x01;

// A standard index: 24 bytes of header (entry size, type, count, chunk id, 64-bit base), then
// (offset from the base to the data, size with bit 31 set for delta frames) pairs.
bool ReadStandardIndex(const BYTE* p, std::size_t bytes, std::vector<FrameEntry>* frames)
{
    // All checks come before the first push_back, so a refused index adds nothing to frames.
    // Accepted entries are appended, which lets ReadSuperIndex join many indexes into one list.
    if (bytes < 24 || U16(p) != 2 || p[3] != kIndexOfChunks)
        return false;
    const DWORD count = U32(p + 4);
    const ULONGLONG base = U64(p + 12);
    // Dividing the room instead of multiplying the count avoids a 32-bit wrap. An index of 40
    // bytes has (40 - 24) / 8 = 2 entries, so a count of 3 is refused.
    if (count > (bytes - 24) / 8)
        return false;
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* e = p + 24 + 8 * std::size_t(i);
        frames->push_back({base + U32(e), U32(e + 4) & 0x7FFFFFFF});
    }
    return true;
}

}  // namespace

AviReader::~AviReader() { Close(); }

// Lets one reader open several files in turn. It does not touch m_file, so Open calls Close first.
void AviReader::Reset()
{
    m_fileSize = 0;
    m_problem.clear();
    m_format = BITMAPINFOHEADER{};
    m_formatExtra.clear();
    m_superIndexChunk.clear();
    m_scale = m_rate = m_start = m_handler = m_length = 0;
    m_microSecPerFrame = m_mainFrames = m_dmlFrames = 0;
    // -1 means no video stream found yet; ParseHeaderList and Open both test for it.
    m_stream = -1;
    m_riffs = 0;
    m_superIndex = m_truncated = false;
    m_frames.clear();
}

// Only the handle goes away. The format, frame list and problem text stay readable until the next
// Open. Repeated calls do nothing.
void AviReader::Close()
{
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
}

// Callers evaluate GetLastError() as an argument, before Close runs here, so closing the handle
// cannot replace the error code.
HRESULT AviReader::Fail(HRESULT hr, std::wstring problem)
{
    m_problem = std::move(problem);
    Close();
    return hr;
}

bool AviReader::ReadAt(ULONGLONG offset, void* to, DWORD bytes) const
{
    // This refusal sets no Win32 error, which is why ReadFrame has a fallback code.
    if (offset + bytes > m_fileSize)
        return false;
    // The position travels with the request, so reads may come in any order without a seek, and
    // the method can be const. Offset 0x100000010 is split into OffsetHigh 1 and Offset 0x10.
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    return ReadFile(m_file, to, bytes, &got, &at) && got == bytes;
}

bool AviReader::IsVideoChunk(DWORD id) const
{
    const char c0 = char(id & 0xFF), c1 = char((id >> 8) & 0xFF);
    // The first two characters are the stream number in decimal: "01dc" belongs to stream 1. This
    // needs m_stream, so the header list must be parsed before any index is read or movie list
    // walked.
    if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9' || (c0 - '0') * 10 + (c1 - '0') != m_stream)
        return false;
    const DWORD kind = id >> 16;
    // Only the last two letters are compared here; the "00" in the constants is shifted out.
    return kind == (Fcc("00db") >> 16) || kind == (Fcc("00dc") >> 16);
}

// Scans the top-level chunks of each RIFF part first, noting the movie lists and idx1, and builds
// the frame list only afterwards, since the index may lie behind the frames. On success the file
// stays open for ReadFrame, even when it is truncated or has no frames.
HRESULT AviReader::Open(const wchar_t* path)
{
    Close();
    Reset();
    m_file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (m_file == INVALID_HANDLE_VALUE)
        return Fail(HRESULT_FROM_WIN32(GetLastError()), L"cannot open the file");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_file, &size))
        return Fail(HRESULT_FROM_WIN32(GetLastError()), L"cannot read the file size");
    m_fileSize = ULONGLONG(size.QuadPart);

    struct Movie {
        ULONGLONG list;  // position of the 'movi' type
        ULONGLONG end;
    };
    std::vector<Movie> movies;
    ULONGLONG idx1 = 0;
    DWORD idx1Bytes = 0;
    bool haveHeader = false;
    ULONGLONG pos = 0;
    while (pos + 12 <= m_fileSize) {
        BYTE head[12];
        if (!ReadAt(pos, head, 12))
            break;
        const DWORD id = U32(head), riffSize = U32(head + 4), type = U32(head + 8);
        // Anything other than the expected part ends the scan without an error, so foreign bytes
        // after the last part are ignored.
        if (id != Fcc("RIFF") || type != (m_riffs == 0 ? Fcc("AVI ") : Fcc("AVIX")))
            break;
        ULONGLONG riffEnd = pos + 8 + riffSize;
        if (riffEnd > m_fileSize) {
            m_truncated = true;
            riffEnd = m_fileSize;
        }
        ++m_riffs;
        ULONGLONG at = pos + 12;
        while (at + 8 <= riffEnd) {
            BYTE chunk[12] = {};
            // The last chunk of a part may have only its 8-byte head left. The third DWORD then
            // stays zero and matches no list type.
            if (!ReadAt(at, chunk, at + 12 <= riffEnd ? 12 : 8))
                break;
            const DWORD cid = U32(chunk), csize = U32(chunk + 4);
            const ULONGLONG data = at + 8, end = data + csize;
            if (end > riffEnd)
                m_truncated = true;
            if (cid == Fcc("LIST") && csize >= 4) {
                const DWORD listType = U32(chunk + 8);
                if (listType == Fcc("hdrl") && m_riffs == 1 && !haveHeader) {
                    if (end > riffEnd)
                        return Fail(VFW_E_INVALID_FILE_FORMAT, L"the file ends inside its header");
                    if (csize > kMaxHeaderList)
                        return Fail(VFW_E_INVALID_FILE_FORMAT, L"its header list is too large");
                    std::vector<BYTE> hdrl(csize - 4);
                    if (!hdrl.empty() && !ReadAt(data + 4, hdrl.data(), DWORD(hdrl.size())))
                        return Fail(HRESULT_FROM_WIN32(GetLastError()), L"cannot read its header");
                    // ParseHeaderList has already stored the problem text and closed the file, so
                    // the code is passed on as it is.
                    const HRESULT hr = ParseHeaderList(hdrl);
                    if (FAILED(hr))
                        return hr;
                    haveHeader = true;
                } else if (listType == Fcc("movi")) {
                    // The end is clamped to the part, so a movie list cut short still yields the
                    // frames before the cut.
                    movies.push_back({data, std::min(end, riffEnd)});
                }
            } else if (cid == Fcc("idx1") && m_riffs == 1) {
                idx1 = data;
                // Keeps only the index bytes that exist: data at 1000, a part ending at 1160 and a
                // size of 320 leave 160 bytes, or 10 entries.
                idx1Bytes = DWORD(std::min<ULONGLONG>(csize, riffEnd - std::min(riffEnd, data)));
            }
            // Chunks start at even positions. The pad byte after an odd size is not counted in
            // that size.
            at = end + (csize & 1);
        }
        // Steps by the declared size, not the clamped end, so a cut part moves pos past the file
        // size and ends the loop.
        pos = pos + 8 + riffSize + (riffSize & 1);
    }
    if (m_riffs == 0)
        return Fail(VFW_E_INVALID_FILE_FORMAT, L"it is not an AVI file (no RIFF 'AVI ' header)");
    if (!haveHeader)
        return Fail(VFW_E_INVALID_FILE_FORMAT, L"it has no AVI header list");
    if (m_stream < 0)
        return Fail(VFW_E_UNSUPPORTED_STREAM, L"it has no video stream");

    // The super index, else idx1, covers what it can; movie lists beyond it are walked.
    ULONGLONG covered = 0;
    // A super index reaches as far as its last frame: with that frame at 4800000, a list at
    // 5000000 is still walked and one at 4000 is not. idx1 covers the first movie list only. If
    // neither works, partly read entries are thrown away and every list is walked.
    if (m_superIndex && ReadSuperIndex())
        covered = m_frames.empty() ? 0 : m_frames.back().offset;
    else if (idx1Bytes && !movies.empty() && ReadIdx1(idx1, idx1Bytes, movies[0].list))
        covered = movies[0].end;
    else
        m_frames.clear();
    for (const Movie& m : movies)
        if (m.list >= covered)
            WalkMovie(m.list + 4, m.end);

    // Frames that run past the end of the file are not held.
    const auto past = std::find_if(m_frames.begin(), m_frames.end(),
                                   [this](const FrameEntry& e) { return e.offset + e.size > m_fileSize; });
    if (past != m_frames.end()) {
        // Everything from the first such frame on is dropped, even later entries inside the file,
        // so the frame numbers keep no gaps.
        m_frames.erase(past, m_frames.end());
        m_truncated = true;
    }
    return S_OK;
}

// Finds the first video stream and copies its fields. Finding none is no error here; Open reports
// that.
HRESULT AviReader::ParseHeaderList(const std::vector<BYTE>& hdrl)
{
    int stream = -1;
    bool inVideo = false;
    bool haveFormat = false;
    // Walks one level; strl and odml lists are entered.
    struct Range {
        std::size_t from, to;
    };
    // A stack of ranges takes the place of recursion, so nested lists cannot exhaust the call
    // stack.
    std::vector<Range> pending = {{0, hdrl.size()}};
    while (!pending.empty()) {
        Range r = pending.back();
        pending.pop_back();
        std::size_t at = r.from;
        while (at + 8 <= r.to) {
            const DWORD id = U32(&hdrl[at]);
            const std::size_t size = U32(&hdrl[at + 4]), data = at + 8;
            if (data + size > r.to)
                return Fail(VFW_E_INVALID_FILE_FORMAT, L"its header list is damaged");
            const BYTE* p = &hdrl[data];
            if (id == Fcc("LIST") && size >= 4) {
                const DWORD type = U32(p);
                if (type == Fcc("strl")) {
                    ++stream;
                    // Cleared for each stream, so the strf and indx of an audio stream are not
                    // taken for the video's. They count only after a 'vids' strh in the same list.
                    inVideo = false;
                    // The stream's own chunks first, then the rest of this level.
                    pending.push_back({data + size + (size & 1), r.to});
                    // From here the loop works inside the strl, and no chunk in it may reach past
                    // its end. The continue below skips the usual advance, as the rest of the
                    // level is already pending.
                    r.to = data + size;
                    at = data + 4;
                    continue;
                }
                if (type == Fcc("odml")) {
                    pending.push_back({data + 4, data + size});
                }
            } else if (id == Fcc("avih") && size >= 40) {
                m_microSecPerFrame = U32(p);
                m_mainFrames = U32(p + 16);
            } else if (id == Fcc("strh") && size >= 36) {
                if (m_stream < 0 && U32(p) == Fcc("vids")) {
                    m_stream = stream;
                    inVideo = true;
                    m_handler = U32(p + 4);
                    m_scale = U32(p + 20);
                    m_rate = U32(p + 24);
                    m_start = U32(p + 28);
                    m_length = U32(p + 32);
                }
            } else if (id == Fcc("strf") && inVideo && !haveFormat) {
                if (size < sizeof(BITMAPINFOHEADER))
                    return Fail(VFW_E_INVALID_FILE_FORMAT, L"its video format is too short");
                std::memcpy(&m_format, p, sizeof(BITMAPINFOHEADER));
                m_formatExtra.assign(p + sizeof(BITMAPINFOHEADER), p + size);
                haveFormat = true;
            } else if (id == Fcc("indx") && inVideo && size >= 24) {
                // The minimum of 24 bytes is what lets ReadSuperIndex read the index header
                // without checking the size again.
                m_superIndexChunk.assign(p, p + size);
                m_superIndex = true;
            } else if (id == Fcc("dmlh") && size >= 4) {
                m_dmlFrames = U32(p);
            }
            at = data + size + (size & 1);
        }
    }
    if (m_stream >= 0 && !haveFormat)
        return Fail(VFW_E_INVALID_FILE_FORMAT, L"its video stream has no format");
    return S_OK;
}

bool AviReader::ReadSuperIndex()
{
    const std::vector<BYTE>& s = m_superIndexChunk;
    m_frames.clear();
    // An indx chunk may list the frames directly instead of pointing to further indexes.
    if (s[3] == kIndexOfChunks)
        return ReadStandardIndex(s.data(), s.size(), &m_frames) && !m_frames.empty();
    if (s[3] != kIndexOfIndexes || U16(s.data()) != 4)
        return false;
    // The count is limited to the entries present, as the chunk may be longer or shorter than the
    // count says.
    const DWORD count = std::min<DWORD>(U32(&s[4]), DWORD((s.size() - 24) / 16));
    std::vector<BYTE> chunk;
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* e = &s[24 + 16 * std::size_t(i)];
        const ULONGLONG at = U64(e);
        const DWORD size = U32(e + 8);
        // An entry must have room for an 8-byte chunk head and a 24-byte index header. A bad one
        // ends the reading but keeps the frames so far, and Open walks the movie lists after them.
        if (size < 8 + 24 || size > (64u << 20))
            return !m_frames.empty();
        chunk.resize(size);
        if (!ReadAt(at, chunk.data(), size)) {
            m_truncated = true;
            return !m_frames.empty();
        }
        // The entry's size includes the chunk head, so the index starts at 8 and its chunk id
        // field at 16. An index for other chunks discredits the whole super index.
        if (!IsVideoChunk(U32(&chunk[8 + 8])) || !ReadStandardIndex(&chunk[8], size - 8, &m_frames))
            return false;
    }
    return !m_frames.empty();
}

bool AviReader::ReadIdx1(ULONGLONG at, DWORD bytes, ULONGLONG moviList)
{
    std::vector<BYTE> index(bytes / 16 * 16);
    if (index.empty() || !ReadAt(at, index.data(), DWORD(index.size())))
        return false;
    // Offsets count from the 'movi' type, or (some writers) from the start of the file.
    ULONGLONG base = 0;
    bool decided = false;
    m_frames.clear();
    for (std::size_t i = 0; i < index.size(); i += 16) {
        const DWORD id = U32(&index[i]);
        if (!IsVideoChunk(id))
            continue;
        const DWORD offset = U32(&index[i + 8]), size = U32(&index[i + 12]);
        // The first video entry settles the base for all: with the 'movi' type at 2048 and an
        // offset of 4, a matching chunk id at 2052 means relative offsets. If the id is at neither
        // place, the index is refused.
        if (!decided) {
            BYTE probe[4] = {};
            if (ReadAt(moviList + offset, probe, 4) && U32(probe) == id)
                base = moviList;
            else if (ReadAt(offset, probe, 4) && U32(probe) == id)
                base = 0;
            else
                return false;
            decided = true;
        }
        m_frames.push_back({base + offset + 8, size});
    }
    // False when no entry was for the video stream, so that Open walks the lists instead.
    return decided;
}

// Appends to m_frames, so lists beyond an index continue its numbering. Audio, index and JUNK
// chunks are stepped over by their size.
void AviReader::WalkMovie(ULONGLONG at, ULONGLONG end)
{
    while (at + 8 <= end) {
        BYTE head[12] = {};
        if (!ReadAt(at, head, at + 12 <= end ? 12 : 8))
            break;
        const DWORD id = U32(head), size = U32(head + 4);
        if (id == Fcc("LIST") && size >= 4 && U32(head + 8) == Fcc("rec ")) {
            at += 12;  // its chunks follow
            continue;
        }
        if (IsVideoChunk(id)) {
            if (at + 8 + size > end) {
                m_truncated = true;
                break;
            }
            m_frames.push_back({at + 8, size});
        }
        // Widened before adding, because a size near 4 GiB would wrap in 32 bits and send the walk
        // backwards.
        at += 8 + ULONGLONG(size) + (size & 1);
    }
}

LONGLONG AviReader::FrameTime(std::size_t k) const
{
    if (!m_rate)
        return 0;
    const ULONGLONG units = (ULONGLONG(m_start) + k) * m_scale;
    // Whole seconds and the remainder are scaled separately, which keeps the products within 64
    // bits. With rate 30000, scale 1001 and frame 30 from start 0, 30030 units give 1 second and
    // 30 left over, so 10000000 + 10000 = 10010000.
    return LONGLONG(units / m_rate * 10000000 + units % m_rate * 10000000 / m_rate);
}

LONGLONG AviReader::FrameDuration() const
{
    return m_rate ? LONGLONG((ULONGLONG(m_scale) * 10000000 + m_rate / 2) / m_rate) : 0;
}

HRESULT AviReader::ReadFrame(std::size_t k, BYTE* to, std::size_t capacity) const
{
    if (k >= m_frames.size() || m_frames[k].size > capacity)
        return E_INVALIDARG;
    // A dropped frame succeeds without touching the buffer, so the caller's previous picture stays
    // and a null pointer is fine here.
    if (!m_frames[k].size)
        return S_OK;
    if (ReadAt(m_frames[k].offset, to, m_frames[k].size))
        return S_OK;
    const DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error ? error : ERROR_HANDLE_EOF);
}

// Rounds down, unlike AviReader::FrameDuration: 1001 / 30000 gives 333666 here and 333667 there.
LONGLONG AviClip::FrameDuration() const { return rate ? LONGLONG(scale) * 10000000 / rate : 0; }

HRESULT ReadAvi(const wchar_t* path, AviClip* clip)
{
    if (!path || !clip)
        return E_POINTER;
    *clip = AviClip{};
    AviReader reader;
    HRESULT hr = reader.Open(path);
    if (FAILED(hr))
        return hr == VFW_E_INVALID_FILE_FORMAT || hr == VFW_E_UNSUPPORTED_STREAM ? E_FAIL : hr;
    if (reader.Truncated())
        return E_FAIL;
    // Summed from the index before any frame is allocated, so an oversized clip costs no memory.
    ULONGLONG total = 0;
    for (std::size_t k = 0; k < reader.FrameCount(); ++k)
        total += reader.Frame(k).size;
    if (total > 0x7FFFFFFF)
        return E_OUTOFMEMORY;
    // Filled on the side and moved at the end, so a failed read leaves *clip empty rather than
    // half filled.
    AviClip c;
    c.microSecPerFrame = reader.MicroSecPerFrame();
    c.totalFrames = reader.MainHeaderFrames();
    c.handler = reader.Handler();
    c.scale = reader.Scale();
    c.rate = reader.Rate();
    c.length = reader.StreamLength();
    c.riffs = reader.RiffCount();
    c.format = reader.Format();
    c.formatExtra = reader.FormatExtra();
    c.frames.resize(reader.FrameCount());
    for (std::size_t k = 0; k < c.frames.size(); ++k) {
        c.frames[k].resize(reader.Frame(k).size);
        if (FAILED(hr = reader.ReadFrame(k, c.frames[k].data(), c.frames[k].size())))
            return hr;
    }
    *clip = std::move(c);
    return S_OK;
}

}  // namespace nz::avi
