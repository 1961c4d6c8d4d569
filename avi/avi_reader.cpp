// RIFF 'AVI ' { LIST hdrl { avih, LIST strl { strh, strf, indx? }..., LIST odml { dmlh }? },
// LIST movi { ##db | ##dc | ##wb | LIST rec | ix## | JUNK }, idx1 } then RIFF 'AVIX' { LIST movi }...
#include "avi/avi_reader.h"

#include "avi/avi_format.h"
#include "avi/riff.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace nz::avi {
namespace {

// Ceilings on what one size field can make the reader allocate: 16 MiB for the header list, 64 MiB
// for one standard index.
constexpr DWORD kMaxHeaderList = 16u << 20;
constexpr DWORD kMaxIndexChunk = 64u << 20;
// Values of byte 3 of an index chunk, which tells whether its entries point to further indexes or
// to frames.
constexpr BYTE kIndexOfIndexes = 0x00;
constexpr BYTE kIndexOfChunks = 0x01;
// Where an index entry's data lies, when in no movie list.
constexpr int kOutside = -1;  // inside the file
constexpr int kPastEnd = -2;  // running past the end of the file
// These places are all negative, so a value of 0 or more is a position in m_movies.
constexpr int kEmpty = -3;    // nowhere, and of size 0: a dropped frame all the same

// Bytes from at to end, 0 once at is past end.
ULONGLONG Left(ULONGLONG at, ULONGLONG end) { return at < end ? end - at : 0; }
// A chunk's data with its pad byte.
ULONGLONG Padded(DWORD size) { return ULONGLONG(size) + (size & 1); }

// Digits are put in front from the lowest up, without leading zeros. The loop runs once even for
// 0, which gives 0x0.
std::wstring Hex(ULONGLONG v)
{
    std::wstring digits;
    do {
        digits.insert(digits.begin(), L"0123456789ABCDEF"[v & 15]);
        v >>= 4;
    } while (v);
    return L"0x" + digits;
}

std::wstring EntryText(ULONGLONG offset, DWORD size)
{
    return L"(offset " + Hex(offset) + L", " + std::to_wstring(size) + L" bytes)";
}

}  // namespace

AviReader::~AviReader() { Close(); }

// Sets every member but m_bytes back to its initial value, so that one reader can open file after
// file. A new member has to be reset here too, or it carries over from the previous file.
void AviReader::Reset()
{
    m_fileSize = 0;
    m_problem.clear();
    m_warnings.clear();
    m_moreWarnings = 0;
    m_damagedFrames = 0;
    m_movies.clear();
    m_idx1 = 0;
    m_idx1Bytes = 0;
    m_format = BITMAPINFOHEADER{};
    m_formatExtra.clear();
    m_superIndexChunk.clear();
    m_scale = m_rate = m_start = m_handler = m_length = 0;
    m_microSecPerFrame = m_mainFrames = m_dmlFrames = 0;
    m_stream = -1;
    m_riffs = 0;
    m_superIndex = m_truncated = false;
    m_frames.clear();
}

// Drops only the byte source. Headers, frame list, warnings and Problem() stay readable, while
// ReadFrame then refuses frames that have data.
void AviReader::Close() { m_bytes.reset(); }

// Closes the source but leaves what was parsed so far; returns hr so that callers can fail in one
// statement.
HRESULT AviReader::Fail(HRESULT hr, std::wstring problem)
{
    m_problem = std::move(problem);
    Close();
    return hr;
}

// Past the limit lines are only counted, and ParseFile adds the count at the end: 11 warnings
// become 8 lines and one saying 3 more.
void AviReader::Warn(std::wstring text)
{
    if (m_warnings.size() < kMaxWarnings)
        m_warnings.push_back(std::move(text));
    else
        ++m_moreWarnings;
}

// The offset is tested first so that the subtraction cannot wrap; offset + bytes is never formed,
// as that sum could overflow.
bool AviReader::ReadAt(ULONGLONG offset, void* to, std::size_t bytes) const
{
    if (!m_bytes || offset > m_fileSize || bytes > m_fileSize - offset)
        return false;
    return SUCCEEDED(m_bytes->Read(offset, to, bytes));
}

// A frame's id is two decimal digits for the stream, then db or dc, with the first character in
// the low byte: stream 1 has 01db and 01dc. It needs m_stream, so it matches nothing until
// ParseHeaderList has found the video stream.
bool AviReader::IsVideoChunk(DWORD id) const
{
    const char c0 = char(id & 0xFF), c1 = char((id >> 8) & 0xFF);
    if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9' || (c0 - '0') * 10 + (c1 - '0') != m_stream)
        return false;
    const DWORD kind = id >> 16;
    return kind == (Fcc("00db") >> 16) || kind == (Fcc("00dc") >> 16);
}

#ifdef _WIN32
HRESULT AviReader::Open(const wchar_t* path)
{
    Close();
    Reset();
    std::unique_ptr<ByteSource> file;
    const HRESULT hr = OpenFileBytes(path, &file);
    if (FAILED(hr))
        return Fail(hr, L"cannot open the file");
    return Open(std::move(file));
}
#endif

// Whatever was open before is dropped first, even when the new source is null.
HRESULT AviReader::Open(std::unique_ptr<ByteSource> bytes)
{
    Close();
    Reset();
    if (!bytes)
        return E_POINTER;
    m_bytes = std::move(bytes);
    m_fileSize = m_bytes->Size();
    try {
        return ParseFile();
    } catch (const std::bad_alloc&) {
        // Assigning a new vector gives the memory back, where clear() would keep it. It comes
        // before Fail, whose message needs memory itself.
        m_frames = std::vector<FrameEntry>();
        return Fail(E_OUTOFMEMORY, L"its index does not fit in memory");
    }
}

// Works in two stages: the RIFF parts are scanned for headers, movie lists and idx1, and only then
// is an index read. Entries can be placed only once all movie lists are known and the video stream
// has its number.
HRESULT AviReader::ParseFile()
{
    bool haveHeader = false;
    ULONGLONG pos = 0;
    while (Left(pos, m_fileSize) >= 12) {
        BYTE head[12];
        if (!ReadAt(pos, head, 12))
            break;
        const DWORD id = U32(head), riffSize = U32(head + 4), type = U32(head + 8);
        // The first part has to be 'AVI ' and later ones 'AVIX'. Anything else ends the scan
        // without an error, so bytes after the last part do no harm; m_riffs of 0 afterwards means
        // that not even the first part matched.
        if (id != Fcc("RIFF") || type != (m_riffs == 0 ? Fcc("AVI ") : Fcc("AVIX")))
            break;
        // At least 12 bytes are left here, so the subtraction cannot wrap. A part that claims more
        // is cut at the end of the file and is the last one read.
        const bool riffWhole = riffSize <= m_fileSize - pos - 8;
        const ULONGLONG riffEnd = riffWhole ? pos + 8 + riffSize : m_fileSize;
        if (!riffWhole)
            m_truncated = true;
        ++m_riffs;
        ULONGLONG at = pos + 12;
        while (Left(at, riffEnd) >= 8) {
            BYTE chunk[12] = {};
            // A chunk at the very end may have only id and size. It is then read without the type
            // field, and the LIST branch is closed to it.
            const bool typed = Left(at, riffEnd) >= 12;
            if (!ReadAt(at, chunk, typed ? 12 : 8))
                break;
            const DWORD cid = U32(chunk), csize = U32(chunk + 4);
            const ULONGLONG data = at + 8;
            const bool whole = csize <= riffEnd - data;
            // A chunk that passes the end of its part is clipped there, so a movie list cut short
            // still offers the frames before the cut.
            const ULONGLONG end = whole ? data + csize : riffEnd;
            if (!whole)
                m_truncated = true;
            if (cid == Fcc("LIST") && csize >= 4 && typed) {
                const DWORD listType = U32(chunk + 8);
                if (listType == Fcc("hdrl") && m_riffs == 1 && !haveHeader) {
                    // Movie lists and idx1 are of use when clipped, but a clipped header list
                    // fails the file. The message tells which boundary was passed.
                    if (!whole)
                        return Fail(VFW_E_INVALID_FILE_FORMAT,
                                    csize > m_fileSize - data
                                        ? L"its header list (" + std::to_wstring(csize) + L" bytes) runs past the end of the file"
                                        : L"its header list (" + std::to_wstring(csize) + L" bytes) runs past the end of its RIFF chunk");
                    if (csize > kMaxHeaderList)
                        return Fail(VFW_E_INVALID_FILE_FORMAT, L"its header list is too large");
                    // csize is 4 or more here, so taking off the list type cannot wrap.
                    std::vector<BYTE> hdrl(csize - 4);
                    if (!hdrl.empty() && !ReadAt(data + 4, hdrl.data(), hdrl.size()))
                        return Fail(E_FAIL, L"cannot read its header");
                    const HRESULT hr = ParseHeaderList(hdrl);
                    if (FAILED(hr))
                        return hr;
                    haveHeader = true;
                } else if (listType == Fcc("movi")) {
                    // Lists are added in rising file order, which the binary search in Place
                    // depends on. ReadIdx1 relies on from lying 4 bytes after the type.
                    m_movies.push_back({data + 4, end});
                }
            } else if (cid == Fcc("idx1") && m_riffs == 1 && !m_idx1Bytes) {
                // The clipped length is at most csize, so it fits a DWORD. Its being nonzero is
                // what marks idx1 as found.
                m_idx1 = data;
                m_idx1Bytes = DWORD(end - data);
            }
            if (!whole)
                break;
            // Chunks start at even distances, so an odd size is followed by a pad byte. This may
            // step past riffEnd, which Left turns into 0.
            at = data + Padded(csize);
        }
        if (!riffWhole)
            break;
        pos += 8 + Padded(riffSize);
    }
    if (m_riffs == 0)
        return Fail(VFW_E_INVALID_FILE_FORMAT, L"it is not an AVI file (no RIFF 'AVI ' header)");
    if (!haveHeader)
        return Fail(VFW_E_INVALID_FILE_FORMAT, L"it has no AVI header list");
    if (m_stream < 0)
        return Fail(VFW_E_UNSUPPORTED_STREAM, L"it has no video stream");

    // The super index, else idx1, gives what it can; movie lists no index covers are walked.
    Indexed index;
    // idx1 is tried only when the super index yields no frame, so entries of the two never mix.
    // With neither, the empty index makes MergeFrames walk every movie list.
    if (!(m_superIndex && ReadSuperIndex(&index)) &&
        !(m_idx1Bytes && !m_movies.empty() && ReadIdx1(m_idx1, m_idx1Bytes, &index)))
        index = Indexed();
    MergeFrames(std::move(index));
    // Added directly, because Warn would only count it, and after MergeFrames, which can still
    // warn.
    if (m_moreWarnings)
        m_warnings.push_back(L"and " + std::to_wstring(m_moreWarnings) + L" more like these");
    return S_OK;
}

// A chunk whose size runs past its list costs the rest of that list; the file fails only when
// the video stream's header or format is among what was lost.
HRESULT AviReader::ParseHeaderList(const std::vector<BYTE>& hdrl)
{
    // Starts at -1 so that the first strl list becomes stream 0, the number used in chunk ids.
    int stream = -1;
    bool inVideo = false;
    bool haveFormat = false;
    std::wstring damage;
    // Walks one level; strl and odml lists are entered.
    struct Range {
        std::size_t from, to;
    };
    // The ranges still to read form a stack, so nested lists need no recursion.
    std::vector<Range> pending = {{0, hdrl.size()}};
    while (!pending.empty()) {
        Range r = pending.back();
        pending.pop_back();
        std::size_t at = r.from;
        while (at < r.to && r.to - at >= 8) {
            const DWORD id = U32(&hdrl[at]);
            const DWORD size = U32(&hdrl[at + 4]);
            const std::size_t data = at + 8;
            if (size > r.to - data) {
                if (damage.empty())
                    damage = L"its header list is damaged: its " + FourccText(id) + L" chunk (" + std::to_wstring(size) +
                             L" bytes) runs past the end of its list";
                // Leaves only the current range. When a chunk inside a strl is broken, the
                // remainder of the level above is already on the stack, so the streams after it
                // are still read.
                break;
            }
            const BYTE* p = hdrl.data() + data;
            const std::size_t next = std::min<std::size_t>(data + size + (size & 1), r.to);
            if (id == Fcc("LIST") && size >= 4) {
                const DWORD type = U32(p);
                if (type == Fcc("strl")) {
                    ++stream;
                    // Only the stream's own strh can set this again, so strf and indx of audio or
                    // other streams are passed over.
                    inVideo = false;
                    // The stream's own chunks first, then the rest of this level.
                    pending.push_back({next, r.to});
                    r.to = data + size;
                    at = data + 4;
                    continue;
                }
                if (type == Fcc("odml"))
                    pending.push_back({data + 4, data + size});
            } else if (id == Fcc("avih") && size >= 40) {
                m_microSecPerFrame = U32(p);
                m_mainFrames = U32(p + 16);
            } else if (id == Fcc("strh") && size >= 36) {
                // The first video stream found in a strl is taken; m_stream is then no longer
                // negative, which shuts out later ones. The 36 bytes asked for reach to the end of
                // the length field at 32.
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
                // Whatever follows the fixed header is kept as it is: the masks of BI_BITFIELDS or
                // a palette.
                m_formatExtra.assign(p + sizeof(BITMAPINFOHEADER), p + size);
                haveFormat = true;
            } else if (id == Fcc("indx") && inVideo && size >= 24) {
                // The minimum of 24 bytes tested here is what lets ReadSuperIndex read the index
                // header without checking again.
                m_superIndexChunk.assign(p, p + size);
                m_superIndex = true;
            } else if (id == Fcc("dmlh") && size >= 4) {
                m_dmlFrames = U32(p);
            }
            at = next;
        }
    }
    if (!damage.empty() && (m_stream < 0 || !haveFormat))
        return Fail(VFW_E_INVALID_FILE_FORMAT, damage);
    // A file with no video stream at all passes here and is refused by ParseFile, with a different
    // error code.
    if (m_stream >= 0 && !haveFormat)
        return Fail(VFW_E_INVALID_FILE_FORMAT, L"its video stream has no format");
    if (!damage.empty())
        Warn(damage + L"; the rest of that list was skipped");
    return S_OK;
}

// Returns the position in m_movies of the list that holds all of the data, or one of the negative
// places.
int AviReader::Place(ULONGLONG offset, DWORD size) const
{
    // Movie lists lie in file order, apart: the last one starting at or before offset.
    const auto after = std::upper_bound(m_movies.begin(), m_movies.end(), offset,
                                        [](ULONGLONG o, const Movie& m) { return o < m.from; });
    if (after != m_movies.begin()) {
        const Movie& m = *(after - 1);
        // Comparing offset with the end first keeps the subtraction from wrapping. An empty entry
        // exactly at the end still belongs to the list.
        if (offset <= m.end && size <= m.end - offset)
            return int(after - 1 - m_movies.begin());
    }
    if (!size)
        return kEmpty;
    return offset > m_fileSize || size > m_fileSize - offset ? kPastEnd : kOutside;
}

// Adds to both vectors in step, since MergeFrames reads them by the same position.
void AviReader::AddIndexed(Indexed* index, ULONGLONG base, DWORD offset, DWORD size) const
{
    const ULONGLONG at = base + offset;
    index->frames.push_back({at, size});
    // A sum below base has wrapped: base 0xFFFFFFFFFFFFFF00 with offset 0x200 gives 0x100. Such an
    // address must not be placed, as it could fall into a real list by chance.
    index->movie.push_back(at < base ? (size ? kOutside : kEmpty) : Place(at, size));
}

// A standard index: 24 bytes of header (entry size, type, count, chunk id, 64-bit base), then
// (offset from the base to the data, size with bit 31 set for delta frames) pairs. Taken when at
// least one entry lies in a movie list; entries beyond the chunk are not there.
bool AviReader::ReadStandardIndex(const BYTE* p, std::size_t bytes, Indexed* index) const
{
    // The entry size is counted in DWORDs, so 2 means pairs of 8 bytes. Indexes of other streams
    // are turned away by their chunk id.
    if (bytes < 24 || U16(p) != 2 || p[3] != kIndexOfChunks || !IsVideoChunk(U32(p + 8)))
        return false;
    // The stored count is limited by the room there is: a 40-byte index has space for (40 - 24) /
    // 8 = 2 entries, whatever it claims.
    const DWORD count = DWORD(std::min<std::size_t>(U32(p + 4), (bytes - 24) / 8));
    const ULONGLONG base = U64(p + 12);
    const std::size_t first = index->frames.size();
    bool placed = false;
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* e = p + 24 + 8 * std::size_t(i);
        AddIndexed(index, base, U32(e), U32(e + 4) & 0x7FFFFFFF);
        placed = placed || index->movie.back() >= 0;
    }
    // Takes back only what this call added, so entries from earlier standard indexes stay and the
    // caller can go on as if this one had not been read.
    if (!placed) {
        index->frames.resize(first);
        index->movie.resize(first);
    }
    return placed;
}

bool AviReader::ReadSuperIndex(Indexed* index)
{
    const std::vector<BYTE>& s = m_superIndexChunk;  // 24 bytes at least
    // A stream with a single index may hold the frame entries right in its indx chunk, with no
    // level between.
    if (s[3] == kIndexOfChunks)
        return ReadStandardIndex(s.data(), s.size(), index);
    if (s[3] != kIndexOfIndexes || U16(s.data()) != 4)
        return false;
    // Each entry takes 16 bytes, of which the 64-bit file offset and the chunk size are used.
    const DWORD count = DWORD(std::min<std::size_t>(U32(&s[4]), (s.size() - 24) / 16));
    std::vector<BYTE> chunk;
    ULONGLONG next = 0;  // the standard indexes lie in file order, apart
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* e = &s[24 + 16 * std::size_t(i)];
        const ULONGLONG at = U64(e);
        const DWORD size = U32(e + 8);
        const wchar_t* problem = nullptr;
        // The size counts the 8-byte chunk header as well as the 24-byte index header.
        if (size < 8 + 24 || size > kMaxIndexChunk) {
            problem = L"has an impossible size";
        } else if (at < next) {
            // Without this test a repeated entry would add the same frames twice.
            problem = L"overlaps the one before it";
        } else if (at > m_fileSize || size > m_fileSize - at) {
            if (m_truncated)
                continue;  // a part the file no longer holds
            problem = L"runs past the end of the file";
        } else {
            // The offset leads to the chunk's id, so the index itself starts 8 bytes in. The
            // smaller of the entry's size and the chunk's own size bounds it.
            chunk.resize(size);
            if (!ReadAt(at, chunk.data(), size))
                problem = L"cannot be read";
            else if (chunk[0] != 'i' || chunk[1] != 'x' ||
                     !ReadStandardIndex(&chunk[8], std::min<std::size_t>(size - 8, U32(&chunk[4])), index))
                problem = L"points to no standard index of the video stream";
        }
        if (problem) {
            Warn(L"entry " + std::to_wstring(i) + L" of its super index " + EntryText(at, size) + L" " + problem +
                 L"; that part's frames are looked for in its movie list");
            continue;
        }
        // Moves on only past an index that was accepted, so a bad entry cannot make the good ones
        // after it look like overlaps.
        next = at + size;
    }
    return !index->frames.empty();
}

// Needs at least one movie list, which ParseFile checks. When it returns false nothing has been
// added to index.
bool AviReader::ReadIdx1(ULONGLONG at, DWORD bytes, Indexed* index) const
{
    // Entries are 16 bytes: chunk id, flags, offset, size. An incomplete last one is dropped, so
    // 40 bytes give two entries.
    std::vector<BYTE> entries(bytes / 16 * 16);
    if (entries.empty() || !ReadAt(at, entries.data(), entries.size()))
        return false;
    // Offsets count from the 'movi' type, or (some writers) from the start of the file: the first
    // entries of the stream that name their chunk at one of the two places decide.
    const ULONGLONG movi = m_movies[0].from - 4;
    // Only entries of the video stream count as tries. If 16 of them name no matching chunk, idx1
    // is rejected and the movie lists are walked.
    constexpr int kProbes = 16;
    ULONGLONG base = 0;
    bool decided = false;
    int probes = 0;
    for (std::size_t i = 0; i < entries.size() && !decided && probes < kProbes; i += 16) {
        const DWORD id = U32(&entries[i]);
        if (!IsVideoChunk(id))
            continue;
        ++probes;
        const DWORD offset = U32(&entries[i + 8]);
        BYTE probe[4] = {};
        // With the 'movi' type at 2048 and the first chunk right behind it, the entry says 4 in a
        // relative index and 2052 in an absolute one. Finding the same id at the place tells which
        // is meant; relative is tried first.
        if (ReadAt(movi + offset, probe, 4) && U32(probe) == id) {
            base = movi;
            decided = true;
        } else if (ReadAt(offset, probe, 4) && U32(probe) == id) {
            base = 0;
            decided = true;
        }
    }
    if (!decided)
        return false;
    // idx1 offsets lead to the chunk header, so 8 is added to reach the data. Entries of other
    // streams are skipped but not counted as frames.
    for (std::size_t i = 0; i < entries.size(); i += 16)
        if (IsVideoChunk(U32(&entries[i])))
            AddIndexed(index, base + 8, U32(&entries[i + 8]), U32(&entries[i + 12]));
    return true;
}

// Appends the list's video chunks to m_frames by hopping from header to header; frame data is not
// read. Empty video chunks are added too, as they hold a place in time.
void AviReader::WalkMovie(const Movie& movie)
{
    ULONGLONG at = movie.from;
    while (Left(at, movie.end) >= 8) {
        BYTE head[12] = {};
        const bool typed = Left(at, movie.end) >= 12;
        if (!ReadAt(at, head, typed ? 12 : 8))
            break;
        const DWORD id = U32(head), size = U32(head + 4);
        if (id == Fcc("LIST") && size >= 4 && typed && U32(head + 8) == Fcc("rec ")) {
            // Steps over the list header only. The end of the 'rec ' list needs no tracking, as
            // the next chunk follows its last one directly.
            at += 12;  // its chunks follow
            continue;
        }
        const ULONGLONG data = at + 8;
        if (size > movie.end - data) {
            // A chunk that passes the end of the file too is a cut, reported through Truncated();
            // one that only passes the list's end is damage and gets a warning.
            if (size > m_fileSize - data)
                m_truncated = true;
            else
                Warn(L"its movie list is damaged at offset " + Hex(at) + L" (a chunk of " + std::to_wstring(size) +
                     L" bytes runs past the list's end); the frames after it in that list are not read");
            break;
        }
        if (IsVideoChunk(id))
            m_frames.push_back({data, size});
        at = data + Padded(size);
    }
}

// Builds m_frames from the index and from walks of the lists it misses, then trims a cut tail and
// empties bad entries. One entry with data in a list is enough to count that list as covered.
void AviReader::MergeFrames(Indexed index)
{
    std::vector<bool> covered(m_movies.size());
    for (const int m : index.movie)
        if (m >= 0)
            covered[std::size_t(m)] = true;
    // Runs parallel to m_frames: the place of each frame, for the two passes at the end.
    std::vector<int> place;
    if (std::find(covered.begin(), covered.end(), false) == covered.end()) {
        m_frames = std::move(index.frames);
        place = std::move(index.movie);
    } else {
        m_frames.clear();
        m_frames.reserve(index.frames.size());
        place.reserve(index.frames.size());
        // The frames of a movie list no index covers go in where that list lies among the others.
        std::size_t next = 0;
        // With three lists and an index covering the first and third, the second is walked just
        // before the first entry of the third. next only moves forward, so no list is walked
        // twice. The resize gives the frames just walked their list number.
        const auto walkBefore = [&](std::size_t movie) {
            for (; next < movie; ++next) {
                if (covered[next])
                    continue;
                WalkMovie(m_movies[next]);
                place.resize(m_frames.size(), int(next));
            }
        };
        for (std::size_t i = 0; i < index.frames.size(); ++i) {
            if (index.movie[i] >= 0)
                walkBefore(std::size_t(index.movie[i]));
            m_frames.push_back(index.frames[i]);
            place.push_back(index.movie[i]);
        }
        // Picks up the uncovered lists behind the last covered one, or all of them when the index
        // is empty.
        walkBefore(m_movies.size());
    }

    // A file cut short (its RIFF sizes run past its end): from the first entry past the end on,
    // nothing but such entries and dropped frames.
    std::size_t held = m_frames.size();
    // Runs backwards until a frame that has data. For the places good, empty, past end, empty,
    // past end it stops at the first frame with held at 2, so the good frame and the empty one
    // after it remain.
    for (std::size_t k = m_frames.size(); m_truncated && k-- > 0;) {
        if (place[k] == kPastEnd)
            held = k;
        else if (m_frames[k].size)
            break;
    }
    if (held < m_frames.size()) {
        m_frames.resize(held);
        m_truncated = true;
    }
    // place may now be longer than m_frames, which is harmless as only positions below the frame
    // count are read. Entries emptied here keep their slot, so the frames after them keep their
    // times.
    for (std::size_t k = 0; k < m_frames.size(); ++k) {
        if (place[k] != kOutside && place[k] != kPastEnd)
            continue;
        Warn(L"frame " + std::to_wstring(k) + L": its index entry " + EntryText(m_frames[k].offset, m_frames[k].size) +
             (place[k] == kOutside ? L" lies outside the movie data" : L" runs past the end of the file") +
             L"; held as a dropped frame");
        // Cleared only after the warning, which prints the size the index gave.
        m_frames[k].size = 0;
        ++m_damagedFrames;
    }
}

LONGLONG AviReader::FrameTime(std::size_t k) const
{
    if (!m_rate)
        return 0;
    // Times past the largest REFERENCE_TIME (headers no real clip has) are held at it.
    constexpr ULONGLONG kLast = 0x7FFFFFFFFFFFFFFFull;
    const ULONGLONG frame = ULONGLONG(m_start) + k;
    // Tested by division, before the product that could overflow is formed.
    if (m_scale && frame > kLast / m_scale)
        return LONGLONG(kLast);
    const ULONGLONG units = frame * m_scale, whole = units / m_rate;
    if (whole > kLast / 10000000)
        return LONGLONG(kLast);
    // Whole seconds and the rest are scaled apart to stay within 64 bits. With scale 1001 and rate
    // 30000, frame 30 is 30030 units: 1 second and 30 units, hence 10010000. Each time comes from
    // the frame number itself, so rounding does not add up.
    return LONGLONG(std::min(kLast, whole * 10000000 + units % m_rate * 10000000 / m_rate));
}

LONGLONG AviReader::FrameDuration() const
{
    // Adding half the rate rounds to nearest: 1001 / 30000 gives 333667.
    return m_rate ? LONGLONG((ULONGLONG(m_scale) * 10000000 + m_rate / 2) / m_rate) : 0;
}

HRESULT AviReader::ReadFrame(std::size_t k, BYTE* to, std::size_t capacity) const
{
    if (k >= m_frames.size() || m_frames[k].size > capacity)
        return E_INVALIDARG;
    // A dropped frame succeeds without touching the buffer, so callers have to look at
    // Frame(k).size to tell it from a picture. This works on a closed reader too.
    if (!m_frames[k].size)
        return S_OK;
    if (!m_bytes)
        return E_UNEXPECTED;
    return m_bytes->Read(m_frames[k].offset, to, m_frames[k].size);
}

// Rounds down, unlike AviReader::FrameDuration: 1001 / 30000 gives 333666 here.
LONGLONG AviClip::FrameDuration() const { return rate ? LONGLONG(scale) * 10000000 / rate : 0; }

#ifdef _WIN32
HRESULT ReadAvi(const wchar_t* path, AviClip* clip)
{
    if (!path || !clip)
        return E_POINTER;
    *clip = AviClip{};
    AviReader reader;
    HRESULT hr = reader.Open(path);
    // The two format errors become E_FAIL; file and memory errors pass through unchanged.
    if (FAILED(hr))
        return hr == VFW_E_INVALID_FILE_FORMAT || hr == VFW_E_UNSUPPORTED_STREAM ? E_FAIL : hr;
    if (reader.Truncated())
        return E_FAIL;
    // Sizes are summed from the index first, so a clip that is too large is refused before any
    // frame is allocated.
    ULONGLONG total = 0;
    for (std::size_t k = 0; k < reader.FrameCount(); ++k)
        total += reader.Frame(k).size;
    if (total > 0x7FFFFFFF)
        return E_OUTOFMEMORY;
    // Filled on the side and moved over at the end, so after a failed read the caller's clip is
    // empty and not half filled.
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

#endif

}  // namespace nz::avi
