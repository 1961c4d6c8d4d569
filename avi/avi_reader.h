// Reads the first video stream of an AVI file frame by frame: RIFF AVI and OpenDML (AVIX parts,
// super index and standard indexes), streams in any order, idx1 with relative or absolute offsets,
// and files without a usable index (the movie lists are walked). Only the index is kept in memory
// (16 bytes a frame); each frame is read on request straight into the caller's buffer.
//
// Every size, count and offset in the file is untrusted: none is used before it is checked against
// what is left of its chunk, list and file. An index entry is used only when its data lies inside
// a movie list; a bad one costs that frame (it is held as a dropped frame, with a warning), never
// the frames after it. Movie lists no usable index covers are walked chunk by chunk.
#pragma once

#include "avi/avi_types.h"
#include "avi/byte_source.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace nz::avi {

// Where a frame's data lies in the file. A size of 0 is a dropped frame (the previous picture
// stays on screen).
struct FrameEntry {
    ULONGLONG offset = 0;
    DWORD size = 0;
};

class AviReader {
public:
    AviReader() = default;
    AviReader(const AviReader&) = delete;
    AviReader& operator=(const AviReader&) = delete;
    ~AviReader();

    // Opens the file and reads its headers and index. S_OK; the file error; or
    // VFW_E_INVALID_FILE_FORMAT / VFW_E_UNSUPPORTED_STREAM with Problem() saying why;
    // E_OUTOFMEMORY when its index does not fit in memory.
#ifdef _WIN32
    HRESULT Open(const wchar_t* path);
#endif
    HRESULT Open(std::unique_ptr<ByteSource> bytes);
    void Close();
    const std::wstring& Problem() const { return m_problem; }
    // What an opened file's damage cost, a line each: a frame ("frame 3: its index entry (offset
    // 0x..., 1536 bytes) lies outside the movie data; held as a dropped frame"), or the rest of a
    // header list, a standard index or the rest of a movie list that was skipped. At most
    // kMaxWarnings lines, then one that counts the others. DamagedFrames: the frames lost so.
    static constexpr std::size_t kMaxWarnings = 8;
    const std::vector<std::wstring>& Warnings() const { return m_warnings; }
    std::size_t DamagedFrames() const { return m_damagedFrames; }

    // The video stream's format (strf): the header and the bytes after it (masks, palette).
    const BITMAPINFOHEADER& Format() const { return m_format; }
    const std::vector<BYTE>& FormatExtra() const { return m_formatExtra; }
    // Frame rate rate / scale per second; start: the stream's first frame number (strh dwStart).
    DWORD Scale() const { return m_scale; }
    DWORD Rate() const { return m_rate; }
    DWORD Start() const { return m_start; }
    DWORD Handler() const { return m_handler; }
    int StreamNumber() const { return m_stream; }    // the video stream's index among all streams
    DWORD MicroSecPerFrame() const { return m_microSecPerFrame; }  // avih
    DWORD MainHeaderFrames() const { return m_mainFrames; }        // avih: frames of the first RIFF
    DWORD StreamLength() const { return m_length; }                // strh dwLength
    DWORD OpenDmlFrames() const { return m_dmlFrames; }            // dmlh, 0 without
    int RiffCount() const { return m_riffs; }                      // RIFF AVI plus AVIX parts
    bool HasSuperIndex() const { return m_superIndex; }

    // The frames the file holds, and the count its headers give (OpenDML's total, else the
    // stream length). Truncated: the file ends before its RIFF sizes say, or holds fewer frames
    // than its headers give. Zero-size chunks and index entries of size 0 are frames of size 0
    // at their place in time; so are damaged frames.
    std::size_t FrameCount() const { return m_frames.size(); }
    DWORD HeaderFrames() const { return m_dmlFrames ? m_dmlFrames : m_length; }
    bool Truncated() const { return m_truncated || m_frames.size() < HeaderFrames(); }
    const FrameEntry& Frame(std::size_t k) const { return m_frames[k]; }
    // Stream time of frame k's start, in 100 ns units: (Start() + k) * Scale() / Rate() seconds
    // (0 without a rate; at most 2^63 - 1, never decreasing with k).
    LONGLONG FrameTime(std::size_t k) const;
    // The length of one frame in 100 ns units (rounded), 0 without a rate.
    LONGLONG FrameDuration() const;

    // Reads frame k into to (capacity bytes). E_INVALIDARG when it does not fit; the file error,
    // or HRESULT_FROM_WIN32(ERROR_HANDLE_EOF) when the file ends early.
    HRESULT ReadFrame(std::size_t k, BYTE* to, std::size_t capacity) const;

private:
    // A movie list's chunks: from just after its 'movi' type to its end (within the file).
    struct Movie {
        ULONGLONG from, end;
    };
    // Index entries in index order, each with the movie list its data lies in (or a Place).
    struct Indexed {
        std::vector<FrameEntry> frames;
        std::vector<int> movie;
    };
    void Reset();
    HRESULT Fail(HRESULT hr, std::wstring problem);
    void Warn(std::wstring text);
    bool ReadAt(ULONGLONG offset, void* to, std::size_t bytes) const;
    HRESULT ParseFile();
    HRESULT ParseHeaderList(const std::vector<BYTE>& hdrl);
    int Place(ULONGLONG offset, DWORD size) const;
    void AddIndexed(Indexed* index, ULONGLONG base, DWORD offset, DWORD size) const;
    bool ReadStandardIndex(const BYTE* p, std::size_t bytes, Indexed* index) const;
    bool ReadSuperIndex(Indexed* index);
    bool ReadIdx1(ULONGLONG at, DWORD bytes, Indexed* index) const;
    void WalkMovie(const Movie& movie);
    void MergeFrames(Indexed index);
    bool IsVideoChunk(DWORD id) const;

    std::unique_ptr<ByteSource> m_bytes;
    ULONGLONG m_fileSize = 0;
    std::wstring m_problem;
    std::vector<std::wstring> m_warnings;
    std::size_t m_moreWarnings = 0;
    std::size_t m_damagedFrames = 0;
    std::vector<Movie> m_movies;
    ULONGLONG m_idx1 = 0;
    DWORD m_idx1Bytes = 0;
    BITMAPINFOHEADER m_format{};
    std::vector<BYTE> m_formatExtra;
    std::vector<BYTE> m_superIndexChunk;
    DWORD m_scale = 0, m_rate = 0, m_start = 0, m_handler = 0, m_length = 0;
    DWORD m_microSecPerFrame = 0, m_mainFrames = 0, m_dmlFrames = 0;
    int m_stream = -1;
    int m_riffs = 0;
    bool m_superIndex = false;
    bool m_truncated = false;
    std::vector<FrameEntry> m_frames;
};

// A whole clip in memory, for tests and small tools: the headers and every frame's bytes.
struct AviClip {
    DWORD microSecPerFrame = 0;  // avih
    DWORD totalFrames = 0;       // avih (first RIFF only)
    DWORD handler = 0;           // strh fccHandler
    DWORD scale = 0;             // strh: rate / scale frames per second
    DWORD rate = 0;
    DWORD length = 0;            // strh, in frames
    int riffs = 0;               // RIFF AVI plus AVIX parts
    BITMAPINFOHEADER format{};   // strf
    std::vector<BYTE> formatExtra;          // strf bytes after the BITMAPINFOHEADER (masks, palette)
    std::vector<std::vector<BYTE>> frames;  // the stream's frames in order, empty ones included

    // Frame duration from scale and rate, in 100 ns units (0 when rate is 0).
    LONGLONG FrameDuration() const;
};

#ifdef _WIN32
// Reads every frame. S_OK, the file error, or E_FAIL for a file that is not an AVI with a video
// stream, is truncated, or is larger than 2 GiB (read those with AviReader).
HRESULT ReadAvi(const wchar_t* path, AviClip* clip);
#endif

}  // namespace nz::avi
