// Writes an AVI file of one uncompressed video stream frame by frame. The file is a plain RIFF AVI
// with idx1 while it stays within one RIFF part (1 GiB); past that it becomes OpenDML: AVIX parts,
// a standard index (ix00) in each part and a super index (indx) in the header. Only the index of
// the part being written is kept in memory.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

#include "avi/avi_format.h"
#include "avi/riff.h"

namespace nz::avi {

class AviWriter {
public:
    static constexpr ULONGLONG kRiffLimit = 1ull << 30;
    // riffLimit: the largest RIFF part, in bytes (smaller values only for tests).
    explicit AviWriter(ULONGLONG riffLimit = kRiffLimit);
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;
    // Closes an unfinished file as it stands.
    ~AviWriter();

    // Creates (replaces) the file; nothing is written yet.
    HRESULT Create(const wchar_t* path);
    // Writes the headers for frames of this format at rate / scale per second.
    HRESULT Start(const PictureFormat& format, DWORD scale, DWORD rate);
    // Appends one frame chunk. A failure leaves the frames written before intact.
    HRESULT WriteFrame(const BYTE* data, DWORD size);
    // Records a dropped frame: the previous picture stays on screen one frame longer, and the
    // frames after it keep their times. Stored as FFmpeg writes one: a '00db' chunk of no data
    // whose index entry (idx1, or ix00 in OpenDML parts) has size 0 and no key-frame flag. FFmpeg
    // reads such a file back with every picture at its own pts, and the stream's length counts the
    // dropped frames; so does AviReader (a FrameEntry of size 0). Same as WriteFrame(data, 0).
    HRESULT WriteDroppedFrame() { return WriteFrame(nullptr, 0); }
    // Overwrites the data of the last frame written with another picture of its size (a later
    // picture for the same frame time). E_UNEXPECTED when the last frame is a dropped frame, of
    // another size, or in a part already closed.
    HRESULT ReplaceLastFrame(const BYTE* data, DWORD size);
    // Writes the indexes and the final headers and closes the file: a valid AVI of every frame
    // written (also after a failed WriteFrame, when the disk lets the index be written).
    HRESULT Finish();
    // Closes and deletes the file.
    void Discard();

    bool Started() const { return m_started; }
    DWORD Frames() const { return m_totalFrames; }
    ULONGLONG Bytes() const { return m_pos; }
    int RiffParts() const { return m_partCount; }

private:
    struct Entry {
        ULONGLONG chunk;  // position of the chunk header
        DWORD size;
    };
    struct Part {
        ULONGLONG index;  // position of its ix00 chunk
        DWORD indexBytes;
        DWORD frames;
    };
    HRESULT Write(const void* data, DWORD bytes);
    HRESULT WriteAt(ULONGLONG at, const void* data, DWORD bytes);
    std::vector<BYTE> Header() const;
    ULONGLONG PartBytesWith(DWORD chunkBytes) const;
    HRESULT EndPart(bool last);
    HRESULT WriteStandardIndex();
    HRESULT WriteIdx1();

    const ULONGLONG m_riffLimit;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    std::vector<wchar_t> m_path;
    HRESULT m_error = S_OK;
    bool m_started = false;
    bool m_finished = false;
    PictureFormat m_format;
    DWORD m_scale = 1, m_rate = 25;
    ULONGLONG m_pos = 0;        // end of the last complete write
    ULONGLONG m_riffStart = 0;  // the part being written
    ULONGLONG m_moviStart = 0;  // its LIST movi
    std::vector<Entry> m_entries;
    std::vector<Part> m_parts;  // parts with their ix00
    int m_partCount = 0;
    DWORD m_firstPartFrames = 0;
    ULONGLONG m_firstRiffBytes = 0, m_firstMoviBytes = 0;
    DWORD m_totalFrames = 0;
};

// The 'strh' and 'strf' chunks of a video stream of frames pictures (for files of other shapes).
void WriteVideoStreamHeaders(RiffBytes* b, const PictureFormat& format, DWORD scale, DWORD rate, DWORD frames);

// The frames of a test clip: any layout of avi_format (RGB by bit count, YUV by FourCC).
struct AviVideoFormat {
    LONG width = 0;
    LONG height = 0;       // negative: top-down rows (RGB)
    WORD bitCount = 24;    // RGB: 16, 24 or 32
    DWORD masks[3] = {};   // 16-bit RGB: red, green, blue masks written as BI_BITFIELDS; all 0 = BI_RGB 5-5-5
    DWORD compression = BI_RGB;       // or a YUV FourCC ('I420', 'YUY2', ...); bitCount then follows it
    LONGLONG frameDuration = 400000;  // 100 ns units
};

// Bytes per DIB row: width * bitCount / 8 rounded up to a multiple of 4.
std::size_t DibStride(LONG width, WORD bitCount);
// Bytes of one frame of the format (0 when the format is not a layout of avi_format).
std::size_t FrameBytes(const AviVideoFormat& format);

// Writes the whole clip to path (replacing the file). Every frame must hold FrameBytes bytes.
// Frame k starts at k * frameDuration. S_OK, E_INVALIDARG for a bad format or frame size, or the
// file error.
HRESULT WriteUncompressedAvi(const wchar_t* path, const AviVideoFormat& format,
                             const std::vector<std::vector<BYTE>>& frames);
// The stored format and rate of a test clip format (also for writing it frame by frame).
HRESULT DescribeTestFormat(const AviVideoFormat& format, PictureFormat* picture, DWORD* scale, DWORD* rate);

}  // namespace nz::avi
