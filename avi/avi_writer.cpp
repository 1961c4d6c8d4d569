// RIFF 'AVI ' { LIST hdrl { avih, LIST strl { strh, strf, indx | JUNK }, LIST odml { dmlh } },
// LIST movi { 00db..., ix00? }, idx1 } [RIFF 'AVIX' { LIST movi { 00db..., ix00 } }]...
#include "avi/avi_writer.h"

#include "avi/riff.h"

#include <cstring>

namespace nz::avi {
namespace {

// Frames are appended as chunks behind a provisional header, and sizes and indexes are filled in
// once they are known. Start writes that header, WriteFrame appends a chunk and notes it in
// m_entries, and EndPart turns the entries into indexes when a part is full or Finish is called.
// m_pos marks the end of the last complete write; appending relies on the file pointer standing
// there, so it is moved back after a write elsewhere or a failed frame. Finish writes the header
// again last, since it needs the totals EndPart leaves. WriteUncompressedAvi runs the whole
// sequence for a clip held in memory.
constexpr DWORD kAvifHasIndex = 0x10;
constexpr DWORD kAviifKeyframe = 0x10;
constexpr DWORD kSuperIndexEntries = 256;  // parts of at most 1 GiB: 256 GiB
constexpr DWORD kDmlhBytes = 248;
const DWORD kChunkId = Fcc("00db");

// Chunk header of 8, fixed index fields of 24, then offset and size for each frame: 3 frames take
// 56 bytes. It must agree with what WriteStandardIndex emits, or the part limit is misjudged.
DWORD IndexChunkBytes(std::size_t frames) { return DWORD(8 + 24 + 8 * frames); }

// Euclid's algorithm: for 10000000 and 400000 the first remainder is 0, so 400000 is returned.
LONGLONG Gcd(LONGLONG a, LONGLONG b)
{
    while (b) {
        const LONGLONG t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

void WriteVideoStreamHeaders(RiffBytes* b, const PictureFormat& f, DWORD scale, DWORD rate, DWORD frames)
{
    const DWORD frameBytes = DWORD(f.frameBytes);
    const std::size_t strh = b->Open(Fcc("strh"));
    b->U32(Fcc("vids"));
    b->U32(f.rgb ? 0 : f.compression);  // handler
    b->U32(0);                          // flags
    b->U16(0);                          // priority
    b->U16(0);                          // language
    b->U32(0);                          // initial frames
    b->U32(scale);
    b->U32(rate);
    b->U32(0);  // start
    b->U32(frames);
    b->U32(frameBytes);
    b->U32(0xFFFFFFFF);  // quality: default
    b->U32(0);           // sample size: one frame a chunk
    // The frame rectangle as four 16-bit values: left, top, right, bottom.
    b->U16(0);
    b->U16(0);
    b->U16(WORD(f.width));
    b->U16(WORD(f.height));
    b->Close(strh);

    const std::size_t strf = b->Open(Fcc("strf"));
    b->U32(sizeof(BITMAPINFOHEADER));
    b->U32(DWORD(f.width));
    // A negative DIB height marks rows stored from the top down.
    b->U32(DWORD(f.topDown ? -f.height : f.height));
    b->U16(1);
    b->U16(f.bitCount);
    b->U32(f.compression);
    b->U32(frameBytes);
    b->Zeros(16);
    // The masks follow the 40-byte header inside strf; biSize stays 40 and does not count them.
    if (f.compression == BI_BITFIELDS)
        b->Raw(f.masks, sizeof f.masks);
    b->Close(strf);
}

AviWriter::AviWriter(ULONGLONG riffLimit) : m_riffLimit(riffLimit) {}

AviWriter::~AviWriter()
{
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
}

HRESULT AviWriter::Create(const wchar_t* path)
{
    if (m_file != INVALID_HANDLE_VALUE)
        return E_UNEXPECTED;
    m_file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (m_file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    // Kept with its terminating null, so Discard can pass it on directly. It is set only after the
    // file was opened, so a failed Create gives Discard nothing to delete.
    m_path.assign(path, path + wcslen(path) + 1);
    return S_OK;
}

// Writes at the current file pointer and leaves m_pos alone; callers advance m_pos only after
// success. A short write counts as a full disk.
HRESULT AviWriter::Write(const void* data, DWORD bytes)
{
    DWORD written = 0;
    if (!WriteFile(m_file, data, bytes, &written, nullptr))
        return HRESULT_FROM_WIN32(GetLastError());
    return written == bytes ? S_OK : HRESULT_FROM_WIN32(ERROR_DISK_FULL);
}

// Patches bytes already written, then returns the pointer to m_pos so that the next Write appends
// again. If both the write and the seek back fail, the write's error is reported.
HRESULT AviWriter::WriteAt(ULONGLONG at, const void* data, DWORD bytes)
{
    LARGE_INTEGER to, back;
    to.QuadPart = LONGLONG(at);
    back.QuadPart = LONGLONG(m_pos);
    if (!SetFilePointerEx(m_file, to, nullptr, FILE_BEGIN))
        return HRESULT_FROM_WIN32(GetLastError());
    const HRESULT hr = Write(data, bytes);
    if (!SetFilePointerEx(m_file, back, nullptr, FILE_BEGIN) && SUCCEEDED(hr))
        return HRESULT_FROM_WIN32(GetLastError());
    return hr;
}

// Must give the same length at Start and at Finish, because the second header overwrites the first
// in place and frame data follows directly.
std::vector<BYTE> AviWriter::Header() const
{
    const PictureFormat& f = m_format;
    const bool openDml = !m_parts.empty();
    const DWORD frameBytes = DWORD(f.frameBytes);
    RiffBytes b;
    const std::size_t riff = b.Open(Fcc("RIFF"), Fcc("AVI "));
    const std::size_t hdrl = b.Open(Fcc("LIST"), Fcc("hdrl"));

    const std::size_t avih = b.Open(Fcc("avih"));
    // Microseconds per frame, rounded to nearest: scale 1001 and rate 30000 give 33367.
    b.U32(DWORD((ULONGLONG(m_scale) * 1000000 + m_rate / 2) / m_rate));
    b.U32(DWORD(ULONGLONG(frameBytes) * m_rate / m_scale));
    b.U32(0);  // padding granularity
    b.U32(kAvifHasIndex);
    // In an OpenDML file this field covers the first RIFF only; strh and dmlh carry the total.
    b.U32(openDml ? m_firstPartFrames : m_totalFrames);
    b.U32(0);  // initial frames
    b.U32(1);  // streams
    b.U32(frameBytes + 8);
    b.U32(DWORD(f.width));
    b.U32(DWORD(f.height));
    b.Zeros(16);
    b.Close(avih);

    const std::size_t strl = b.Open(Fcc("LIST"), Fcc("strl"));
    WriteVideoStreamHeaders(&b, f, m_scale, m_rate, m_totalFrames);

    // The super index once there are several parts; until then the same room as JUNK.
    const std::size_t indx = b.Open(openDml ? Fcc("indx") : Fcc("JUNK"));
    if (openDml) {
        b.U16(4);  // longs per entry
        b.U16(0);  // sub type 0, AVI_INDEX_OF_INDEXES
        b.U32(DWORD(m_parts.size()));
        b.U32(kChunkId);
        b.Zeros(12);
        for (const Part& p : m_parts) {
            b.U64(p.index);
            b.U32(p.indexBytes);
            b.U32(p.frames);
        }
        // Unused entries are zero-filled, so indx has the same 24 + 16 * 256 = 4120 content bytes
        // as the JUNK chunk it replaces.
        b.Zeros(16 * (kSuperIndexEntries - m_parts.size()));
    } else {
        b.Zeros(24 + 16 * kSuperIndexEntries);
    }
    b.Close(indx);
    b.Close(strl);

    const std::size_t odml = b.Open(Fcc("LIST"), Fcc("odml"));
    const std::size_t dmlh = b.Open(Fcc("dmlh"));
    b.U32(m_totalFrames);
    b.Zeros(kDmlhBytes - 4);
    b.Close(dmlh);
    b.Close(odml);
    b.Close(hdrl);

    b.U32(Fcc("LIST"));
    // Until EndPart has measured the first part, the list holds just its 4-byte 'movi' type.
    b.U32(m_firstMoviBytes ? DWORD(m_firstMoviBytes) : 4);
    b.U32(Fcc("movi"));
    std::vector<BYTE> bytes = b.Take();
    // The RIFF chunk runs past this block, so its size is patched by hand instead of with Close.
    Put32(&bytes[riff], m_firstRiffBytes ? DWORD(m_firstRiffBytes) : DWORD(bytes.size() - 8));
    return bytes;
}

HRESULT AviWriter::Start(const PictureFormat& format, DWORD scale, DWORD rate)
{
    if (m_file == INVALID_HANDLE_VALUE || m_started)
        return E_UNEXPECTED;
    // Header divides by both scale and rate, so zero must be refused before it is called.
    if (!format.frameBytes || !scale || !rate)
        return E_INVALIDARG;
    m_format = format;
    m_scale = scale;
    m_rate = rate;
    const std::vector<BYTE> header = Header();
    const HRESULT hr = Write(header.data(), DWORD(header.size()));
    if (FAILED(hr))
        return m_error = hr;
    m_pos = header.size();
    m_riffStart = 0;
    // The header ends with 'LIST', size and 'movi', 12 bytes in all.
    m_moviStart = header.size() - 12;
    m_started = true;
    m_partCount = 1;
    return S_OK;
}

// Size of the current part if one more chunk were added and the part then closed, indexes
// included. Only the first part, which starts at 0, also needs idx1. With two frames present, a
// third of 1000 bytes adds 1008 for its chunk, 56 for ix00 and 56 for idx1.
ULONGLONG AviWriter::PartBytesWith(DWORD chunkBytes) const
{
    const std::size_t n = m_entries.size() + 1;
    return m_pos - m_riffStart + chunkBytes + IndexChunkBytes(n) + (m_riffStart == 0 ? 8 + 16 * n : 0);
}

HRESULT AviWriter::WriteFrame(const BYTE* data, DWORD size)
{
    if (FAILED(m_error))
        return m_error;
    if (!m_started || m_finished)
        return E_UNEXPECTED;
    // Chunks are padded to an even length: 5 data bytes occupy 8 + 5 + 1 = 14, while the size
    // field and the index still say 5.
    const DWORD chunkBytes = 8 + size + (size & 1);
    HRESULT hr = S_OK;
    // An empty part takes a frame of any size; otherwise a frame larger than the limit would open
    // new parts without end.
    if (!m_entries.empty() && PartBytesWith(chunkBytes) > m_riffLimit) {
        // Stops while one super index entry is still free, because Finish needs it for the part
        // now open.
        if (m_parts.size() + 1 >= kSuperIndexEntries)
            return m_error = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
        if (FAILED(hr = EndPart(false)))
            return m_error = hr;
    }
    BYTE head[8];
    Put32(head, kChunkId);
    Put32(head + 4, size);
    const BYTE pad = 0;
    if (FAILED(hr = Write(head, 8)) || (size && FAILED(hr = Write(data, size))) ||
        ((size & 1) && FAILED(hr = Write(&pad, 1)))) {
        // Back to the end of the last whole frame, where Finish goes on.
        LARGE_INTEGER back;
        back.QuadPart = LONGLONG(m_pos);
        SetFilePointerEx(m_file, back, nullptr, FILE_BEGIN);
        return m_error = hr;
    }
    m_entries.push_back({m_pos, size});
    m_pos += chunkBytes;
    ++m_totalFrames;
    return S_OK;
}

HRESULT AviWriter::ReplaceLastFrame(const BYTE* data, DWORD size)
{
    if (FAILED(m_error))
        return m_error;
    // With an equal size, the chunk header, padding and index entry all stay valid. Closing a part
    // empties m_entries, which puts its frames out of reach here.
    if (!m_started || m_finished || m_entries.empty() || size == 0 || m_entries.back().size != size)
        return E_UNEXPECTED;
    const HRESULT hr = WriteAt(m_entries.back().chunk + 8, data, size);
    return FAILED(hr) ? (m_error = hr) : S_OK;
}

HRESULT AviWriter::WriteStandardIndex()
{
    RiffBytes b;
    const std::size_t ix = b.Open(Fcc("ix00"));
    b.U16(2);  // longs per entry
    b.U16(0x0100);  // sub type 0, AVI_INDEX_OF_CHUNKS
    b.U32(DWORD(m_entries.size()));
    b.U32(kChunkId);
    b.U64(m_riffStart);
    b.U32(0);
    for (const Entry& e : m_entries) {
        // Points at the frame data, past the 8-byte chunk header, relative to the base offset
        // written above.
        b.U32(DWORD(e.chunk + 8 - m_riffStart));
        b.U32(e.size);
    }
    b.Close(ix);
    const std::vector<BYTE> bytes = b.Take();
    const HRESULT hr = Write(bytes.data(), DWORD(bytes.size()));
    if (FAILED(hr))
        return hr;
    // m_pos still holds the start of the ix00 chunk here, so the part is recorded before the
    // position moves on.
    m_parts.push_back({m_pos, DWORD(bytes.size()), DWORD(m_entries.size())});
    m_pos += bytes.size();
    return S_OK;
}

HRESULT AviWriter::WriteIdx1()
{
    RiffBytes b;
    const std::size_t idx1 = b.Open(Fcc("idx1"));
    for (const Entry& e : m_entries) {
        b.U32(kChunkId);
        b.U32(e.size ? kAviifKeyframe : 0);  // a dropped frame is no key frame
        // Unlike ix00, this points at the chunk header: the first frame of the part gets offset 4,
        // just after 'movi'.
        b.U32(DWORD(e.chunk - (m_moviStart + 8)));  // from the 'movi' type
        b.U32(e.size);
    }
    b.Close(idx1);
    const std::vector<BYTE> bytes = b.Take();
    const HRESULT hr = Write(bytes.data(), DWORD(bytes.size()));
    if (SUCCEEDED(hr))
        m_pos += bytes.size();
    return hr;
}

HRESULT AviWriter::EndPart(bool last)
{
    HRESULT hr = S_OK;
    const bool first = m_riffStart == 0;
    // A single part keeps the plain layout; every part of an OpenDML file has its ix00.
    if ((!last || !m_parts.empty()) && FAILED(hr = WriteStandardIndex()))
        return hr;
    // Measured after ix00, which lies inside the movi list, and before idx1, which follows it. The
    // 4 bytes of the 'movi' type are counted.
    const ULONGLONG movi = m_pos - (m_moviStart + 8);
    if (first) {
        m_firstMoviBytes = movi;
        m_firstPartFrames = DWORD(m_entries.size());
        if (FAILED(hr = WriteIdx1()))
            return hr;
        m_firstRiffBytes = m_pos - 8;
    } else {
        // Later parts get their sizes patched in place; those of the first part are kept for
        // Header, which Finish writes.
        BYTE size[4];
        Put32(size, DWORD(movi));
        if (FAILED(hr = WriteAt(m_moviStart + 4, size, 4)))
            return hr;
        Put32(size, DWORD(m_pos - m_riffStart - 8));
        if (FAILED(hr = WriteAt(m_riffStart + 4, size, 4)))
            return hr;
    }
    m_entries.clear();
    if (last)
        return S_OK;
    BYTE head[24];
    Put32(head, Fcc("RIFF"));
    // 16 covers 'AVIX', 'LIST', the list size and 'movi'. Both sizes describe an empty part until
    // EndPart closes it.
    Put32(head + 4, 16);
    Put32(head + 8, Fcc("AVIX"));
    Put32(head + 12, Fcc("LIST"));
    Put32(head + 16, 4);
    Put32(head + 20, Fcc("movi"));
    if (FAILED(hr = Write(head, sizeof head)))
        return hr;
    m_riffStart = m_pos;
    m_moviStart = m_pos + 12;
    m_pos += sizeof head;
    ++m_partCount;
    return S_OK;
}

HRESULT AviWriter::Finish()
{
    if (m_file == INVALID_HANDLE_VALUE)
        return m_finished ? S_OK : E_UNEXPECTED;
    HRESULT hr = S_OK;
    if (m_started) {
        // After a failed write the file ends at the last whole frame.
        LARGE_INTEGER end;
        end.QuadPart = LONGLONG(m_pos);
        // SetEndOfFile cuts at the file pointer, so the seek has to come first. This removes the
        // remains of a partly written frame before the indexes are added.
        if (!SetFilePointerEx(m_file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(m_file))
            hr = HRESULT_FROM_WIN32(GetLastError());
        if (SUCCEEDED(hr))
            hr = EndPart(true);
        if (SUCCEEDED(hr)) {
            // Only now are the part list, first-part sizes and frame totals final.
            const std::vector<BYTE> header = Header();
            hr = WriteAt(0, header.data(), DWORD(header.size()));
        }
    }
    if (!CloseHandle(m_file) && SUCCEEDED(hr))
        hr = HRESULT_FROM_WIN32(GetLastError());
    m_file = INVALID_HANDLE_VALUE;
    m_finished = true;
    return hr;
}

void AviWriter::Discard()
{
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    m_finished = true;
    if (!m_path.empty())
        DeleteFileW(m_path.data());
}

// A row of 3 pixels at 24 bits has 72 bits, which rounds up to three 32-bit words, or 12 bytes.
std::size_t DibStride(LONG width, WORD bitCount)
{
    return ((std::size_t(width < 0 ? -width : width) * bitCount + 31) / 32) * 4;
}

HRESULT DescribeTestFormat(const AviVideoFormat& format, PictureFormat* picture, DWORD* scale, DWORD* rate)
{
    if (format.frameDuration <= 0)
        return E_INVALIDARG;
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = format.width;
    h.biHeight = format.height;
    h.biPlanes = 1;
    h.biBitCount = format.bitCount;
    // Any nonzero mask turns BI_RGB into BI_BITFIELDS; with other compressions the masks do not
    // change the type.
    const bool bitfields = format.compression == BI_RGB && (format.masks[0] | format.masks[1] | format.masks[2]) != 0;
    h.biCompression = bitfields ? BI_BITFIELDS : format.compression;
    if (FAILED(DescribeStoredVideo(h, reinterpret_cast<const BYTE*>(format.masks), sizeof format.masks, picture, nullptr)))
        return E_INVALIDARG;
    // 100 ns frame duration as rate / scale frames per second.
    constexpr LONGLONG kUnits = 10000000;
    const LONGLONG g = Gcd(kUnits, format.frameDuration);
    // The rate is at most 10000000 and fits a DWORD; the scale may not. A duration of 400000 gives
    // scale 1 and rate 25.
    if (format.frameDuration / g > 0xFFFFFFFFll)
        return E_INVALIDARG;
    *scale = DWORD(format.frameDuration / g);
    *rate = DWORD(kUnits / g);
    return S_OK;
}

// Also 0 when frameDuration is not positive, since the whole description is checked.
std::size_t FrameBytes(const AviVideoFormat& format)
{
    PictureFormat picture;
    DWORD scale = 0, rate = 0;
    return SUCCEEDED(DescribeTestFormat(format, &picture, &scale, &rate)) ? picture.frameBytes : 0;
}

HRESULT WriteUncompressedAvi(const wchar_t* path, const AviVideoFormat& format,
                             const std::vector<std::vector<BYTE>>& frames)
{
    PictureFormat picture;
    DWORD scale = 0, rate = 0;
    if (!path || FAILED(DescribeTestFormat(format, &picture, &scale, &rate)))
        return E_INVALIDARG;
    // All frames are checked before Create, so a wrong size leaves an existing file at path
    // untouched.
    for (const auto& frame : frames)
        if (frame.size() != picture.frameBytes)
            return E_INVALIDARG;
    AviWriter writer;
    HRESULT hr = writer.Create(path);
    if (SUCCEEDED(hr))
        hr = writer.Start(picture, scale, rate);
    for (std::size_t k = 0; k < frames.size() && SUCCEEDED(hr); ++k)
        hr = writer.WriteFrame(frames[k].data(), DWORD(frames[k].size()));
    // Finish runs even after a failure, to complete the file with the frames already written; the
    // earlier error is still the one returned.
    const HRESULT finished = writer.Finish();
    return FAILED(hr) ? hr : finished;
}

}  // namespace nz::avi
