// The files the reader must take as they are: OpenDML parts, a video stream after an audio one,
// idx1 with absolute offsets, no index at all, files cut short; and the writer's parts.
#include "avi/avi_reader.h"
#include "avi/avi_writer.h"
#include "avi/riff.h"
#include "tests/support/avi_playback.h"

#include <dshow.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using nz::avi::AviReader;
using nz::avi::AviVideoFormat;
using nz::avi::Fcc;
using nz::avi::PictureFormat;
using Frames = std::vector<std::vector<BYTE>>;

// Every frame of the file, read frame by frame.
Frames ReadFrames(const AviReader& reader)
{
    // The list has one slot per frame the reader counts, dropped ones included. A dropped frame
    // has size 0 and stays an empty vector, so comparing two lists checks both the bytes and the
    // place of each frame.
    Frames frames(reader.FrameCount());
    for (std::size_t k = 0; k < frames.size(); ++k) {
        frames[k].resize(reader.Frame(k).size);
        EXPECT_EQ(reader.ReadFrame(k, frames[k].data(), frames[k].size()), S_OK) << "frame " << k;
    }
    return frames;
}

// The shared clip is small enough to count by hand: a 24-bit row of 32 pixels is 96 bytes, already
// a multiple of four, and 16 rows make 1536 bytes. With its 8-byte chunk header a frame takes 1544
// bytes in the file, the number the part limits below are chosen against.
class AviFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_format.width = 32;
        m_format.height = 16;
        m_format.bitCount = 24;
        m_frames = nz::test::PatternFrames(m_format, 10);
        // Fills the picture format, scale and rate that the tests pass to AviWriter::Start. A
        // fatal failure here keeps the test body from running with them unset.
        ASSERT_EQ(nz::avi::DescribeTestFormat(m_format, &m_picture, &m_scale, &m_rate), S_OK);
    }
    std::wstring Path(const wchar_t* stem) { return m_files.Make(stem); }

    AviVideoFormat m_format;
    PictureFormat m_picture;
    DWORD m_scale = 0, m_rate = 0;
    Frames m_frames;
    nz::test::TempAviFiles m_files;
};

TEST_F(AviFiles, WriterGoesOpenDmlPastItsPartLimitAndTheReaderFollows)
{
    const std::wstring path = Path(L"nz_odml_");
    // Parts of at most 16 KiB: 1536-byte frames, about nine a part.
    nz::avi::AviWriter writer(16 * 1024);
    ASSERT_EQ(writer.Create(path.c_str()), S_OK);
    ASSERT_EQ(writer.Start(m_picture, m_scale, m_rate), S_OK);
    const Frames frames = nz::test::PatternFrames(m_format, 40);
    for (const auto& f : frames)
        ASSERT_EQ(writer.WriteFrame(f.data(), DWORD(f.size())), S_OK);
    // Forty chunks of 1544 bytes are 61760 bytes, more than three parts of 16384 (49152) can hold,
    // so a writer that keeps its limit needs at least four.
    EXPECT_GT(writer.RiffParts(), 3);
    ASSERT_EQ(writer.Finish(), S_OK);

    AviReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), S_OK);
    EXPECT_EQ(reader.RiffCount(), writer.RiffParts());
    EXPECT_TRUE(reader.HasSuperIndex());
    EXPECT_FALSE(reader.Truncated());
    // The count for the whole clip has to come from the OpenDML data, since the main header counts
    // the frames of the first part alone. Reading all 40 frames back shows that the later parts
    // were followed too.
    EXPECT_EQ(reader.HeaderFrames(), 40u);
    EXPECT_EQ(reader.StreamLength(), 40u);
    EXPECT_LT(reader.MainHeaderFrames(), 40u);  // the first part's
    EXPECT_EQ(ReadFrames(reader), frames);
    // Every part within its limit, back to back to the end of the file.
    const std::vector<BYTE> bytes = nz::test::ReadFileBytes(path);
    // Each part is a four-byte id, a four-byte size and that many bytes, so the next one starts 8
    // + size further on. The walk adds no pad byte and so counts on even part sizes. A wrong size
    // or stray bytes between parts make it miss the exact end of the file, which the check after
    // the loop catches.
    std::size_t pos = 0;
    while (pos + 8 <= bytes.size()) {
        const DWORD partSize = nz::avi::U32(&bytes[pos + 4]);
        EXPECT_LE(partSize + 8, 16u * 1024u);
        pos += 8 + partSize;
    }
    EXPECT_EQ(pos, bytes.size());

    // A single part stays plain AVI: idx1, no super index.
    const std::wstring small = Path(L"nz_plain_");
    ASSERT_EQ(nz::avi::WriteUncompressedAvi(small.c_str(), m_format, m_frames), S_OK);
    // The same reader opens a second file without a Close between, so these checks also show that
    // the part count and super index flag of the first file do not linger.
    ASSERT_EQ(reader.Open(small.c_str()), S_OK);
    EXPECT_EQ(reader.RiffCount(), 1);
    EXPECT_FALSE(reader.HasSuperIndex());
    EXPECT_EQ(ReadFrames(reader), m_frames);
}

// The three cases hold the same audio and video chunks and differ in the index alone, so all must
// give the same frames. An audio chunk taken for a picture would show up as an extra or wrong
// frame.
TEST_F(AviFiles, ReaderTakesTheFirstVideoStreamWhateverTheIndex)
{
    struct Case {
        const char* what;
        bool index;
        bool absolute;
    } const cases[] = {{"idx1 from the movie list", true, false},
                       {"idx1 from the file start", true, true},
                       {"no index", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> file = nz::test::AudioFirstAvi(m_format, m_frames, c.index);
        if (c.absolute) {
            // The index is the last chunk and has two 16-byte entries per frame, one for each
            // stream. For 10 frames that is 320 bytes after an 8-byte chunk header, so it starts
            // 328 bytes before the end of the file.
            const std::size_t idx1 = file.size() - 8 - 32 * m_frames.size();
            const std::size_t movi = std::string(file.begin(), file.end()).find("movi");
            // Offset is the third DWORD of an entry, at byte 8. It counts from the 'movi' type, so
            // adding that type's position turns it into a file offset: 4, the first chunk in the
            // list, becomes movi + 4.
            for (std::size_t e = idx1 + 8; e < file.size(); e += 16)
                nz::avi::Put32(&file[e + 8], nz::avi::U32(&file[e + 8]) + DWORD(movi));
        }
        const std::wstring path = Path(L"nz_audio_first_");
        ASSERT_TRUE(nz::test::WriteFileBytes(path, file));
        AviReader reader;
        ASSERT_EQ(reader.Open(path.c_str()), S_OK) << std::string(reader.Problem().begin(), reader.Problem().end());
        // Streams count from 0 and the audio stream comes first, so the video is stream 1.
        EXPECT_EQ(reader.StreamNumber(), 1);
        EXPECT_FALSE(reader.Truncated());
        EXPECT_EQ(reader.Format().biWidth, 32);
        EXPECT_EQ(ReadFrames(reader), m_frames);
    }
}

TEST_F(AviFiles, ReaderHoldsTheWholeFramesOfACutFile)
{
    // At 8192 bytes a part holds at most five chunks of 1544, so frame 13 lies in the third part
    // or later, and the parts before it stay whole.
    struct Case {
        const char* what;
        ULONGLONG partLimit;
        std::size_t cutInFrame;  // the file ends inside this frame's data
    } const cases[] = {{"plain AVI", nz::avi::AviWriter::kRiffLimit, 6}, {"OpenDML, cut in a later part", 8 * 1024, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = Path(L"nz_cut_");
        const Frames frames = nz::test::PatternFrames(m_format, 20);
        nz::avi::AviWriter writer(c.partLimit);
        ASSERT_EQ(writer.Create(path.c_str()), S_OK);
        ASSERT_EQ(writer.Start(m_picture, m_scale, m_rate), S_OK);
        for (const auto& f : frames)
            ASSERT_EQ(writer.WriteFrame(f.data(), DWORD(f.size())), S_OK);
        ASSERT_EQ(writer.Finish(), S_OK);
        AviReader whole;
        ASSERT_EQ(whole.Open(path.c_str()), S_OK);
        // Frame offsets point at the data, behind the chunk header. The cut therefore leaves a
        // whole header that promises 1536 bytes with just 100 of them present. In the plain file
        // it also removes idx1, which follows the movie data, so the frames have to be found
        // without it.
        const ULONGLONG cut = whole.Frame(c.cutInFrame).offset + 100;
        // The same path is written over next, and a handle still open on it could make that write
        // fail.
        whole.Close();
        std::vector<BYTE> bytes = nz::test::ReadFileBytes(path);
        bytes.resize(std::size_t(cut));
        ASSERT_TRUE(nz::test::WriteFileBytes(path, bytes));

        AviReader reader;
        ASSERT_EQ(reader.Open(path.c_str()), S_OK);
        EXPECT_TRUE(reader.Truncated());
        // The header still promises 20 frames; the frame count is what can really be read, 6 or
        // 13, without the frame that was cut.
        EXPECT_EQ(reader.HeaderFrames(), 20u);
        EXPECT_EQ(reader.FrameCount(), c.cutInFrame);
        const Frames held = ReadFrames(reader);
        EXPECT_EQ(held, Frames(frames.begin(), frames.begin() + long(c.cutInFrame)));
    }
}

// Dropped frames written as empty chunks keep the frames after them in place, in plain AVI and in
// OpenDML parts, for our reader and the system's splitter. The files stay in the working
// directory: avi_dropped_*_ffprobe reads them with FFmpeg, which must give each picture the pts of
// its place (0 3 4 6 7 8 10, of 12 frames).
TEST_F(AviFiles, DroppedFramesKeepTheirPlace)
{
    // PlayAviIntoGrabber plays through DirectShow, which needs COM on this thread.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // The pattern has two drops in a row, single ones, and one at the very end with no picture
    // after it to show its place.
    const bool dropped[12] = {false, true, true, false, false, true, false, false, false, true, false, true};
    const Frames frames = nz::test::PatternFrames(m_format, 12);
    // A part of 4096 bytes holds at most two full frames (3088 bytes with their headers, where
    // three need 4632), so drops fall in several parts and the numbering has to carry across them.
    struct Case {
        const wchar_t* path;
        ULONGLONG partLimit;
    } const cases[] = {{L"dropped_plain.avi", nz::avi::AviWriter::kRiffLimit}, {L"dropped_odml.avi", 4 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partLimit);
        nz::avi::AviWriter writer(c.partLimit);
        ASSERT_EQ(writer.Create(c.path), S_OK);
        ASSERT_EQ(writer.Start(m_picture, m_scale, m_rate), S_OK);
        // A dropped frame goes through its own call but counts as a frame, so the writer reports
        // 12 although 7 pictures were written.
        for (int k = 0; k < 12; ++k)
            ASSERT_EQ(dropped[k] ? writer.WriteDroppedFrame() : writer.WriteFrame(frames[k].data(), DWORD(frames[k].size())),
                      S_OK);
        EXPECT_EQ(writer.Frames(), 12u);
        ASSERT_EQ(writer.Finish(), S_OK);

        AviReader reader;
        ASSERT_EQ(reader.Open(c.path), S_OK);
        EXPECT_EQ(reader.RiffCount() > 1, c.partLimit < nz::avi::AviWriter::kRiffLimit);
        EXPECT_FALSE(reader.Truncated());
        EXPECT_EQ(reader.HeaderFrames(), 12u);
        const Frames read = ReadFrames(reader);
        ASSERT_EQ(read.size(), 12u);
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(read[k], dropped[k] ? std::vector<BYTE>() : frames[k]) << "frame " << k;

        const nz::test::AviPlayback played = nz::test::PlayAviIntoGrabber(c.path, MEDIASUBTYPE_RGB24);
        ASSERT_EQ(played.hr, S_OK) << played.step;
        // The splitter passes on no sample for a dropped frame, so two counters are needed: k is
        // the place in the file, next the sample played. The second sample is frame 3 and must
        // start at FrameTime(3), not FrameTime(1).
        std::size_t next = 0;
        for (int k = 0; k < 12; ++k) {
            if (dropped[k])
                continue;
            ASSERT_LT(next, played.frames.size());
            const nz::test::GrabbedFrame& f = played.frames[next++];
            EXPECT_EQ(f.start, reader.FrameTime(std::size_t(k))) << "frame " << k;
            EXPECT_EQ(f.bytes, frames[k]) << "frame " << k;
        }
        // Extra samples, such as a repeated picture for a drop, would be left over here.
        EXPECT_EQ(next, played.frames.size());
    }
    CoUninitialize();
}

// FFmpeg's own variable-rate clip (10 fps pictures in a 30 fps stream, as made by
// ffmpeg -f lavfi -i testsrc=size=8x8:rate=10:duration=0.4 -c:v rawvideo -pix_fmt bgr24 -r 30
// -fps_mode passthrough): its zero-size chunks are dropped frames at their place.
TEST_F(AviFiles, ReaderHoldsFfmpegZeroSizeChunksInPlace)
{
    AviReader reader;
    ASSERT_EQ(reader.Open(NZ_FUZZ_DIR L"/avi_reader/seeds/ffmpeg_vfr_zero_size.avi"), S_OK);
    ASSERT_EQ(reader.FrameCount(), 10u);
    // Every third place holds a picture: 0, 3, 6 and 9, each 8 x 8 pixels of 3 bytes, 192 in all.
    // The six between are empty.
    for (std::size_t k = 0; k < 10; ++k)
        EXPECT_EQ(reader.Frame(k).size, k % 3 ? 0u : 8u * 8u * 3u) << "frame " << k;
    // Times are in units of 100 ns. At 30 frames a second, place 3 is 0.1 s or 1000000, and place
    // 9 is 0.3 s or 3000000.
    EXPECT_EQ(reader.FrameTime(3), 1000000);
    EXPECT_EQ(reader.FrameTime(9), 3000000);
    EXPECT_FALSE(reader.Truncated());
    EXPECT_TRUE(reader.Warnings().empty());
}

// The error code tells a file that cannot be parsed from a sound AVI that has no video in it, and
// each refusal must also leave a text in Problem().
TEST_F(AviFiles, ReaderRefusesWhatIsNoVideoClip)
{
    const std::wstring path = Path(L"nz_not_avi_");
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        HRESULT hr;
    };
    std::vector<BYTE> audioOnly = nz::test::AudioFirstAvi(m_format, m_frames, true);
    // The stream type in the video stream's header is the first 'vids' in the file. Changing it
    // leaves an otherwise intact clip of one audio and one text stream. This has to happen before
    // the case table is built, because the table copies the bytes.
    const std::size_t vids = std::string(audioOnly.begin(), audioOnly.end()).find("vids");
    std::memcpy(&audioOnly[vids], "txts", 4);
    const Case cases[] = {{"not RIFF", std::vector<BYTE>(64, 'x'), VFW_E_INVALID_FILE_FORMAT},
                          {"cut in its header", std::vector<BYTE>(audioOnly.begin(), audioOnly.begin() + 100),
                           VFW_E_INVALID_FILE_FORMAT},
                          {"no video stream", audioOnly, VFW_E_UNSUPPORTED_STREAM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(nz::test::WriteFileBytes(path, c.bytes));
        AviReader reader;
        EXPECT_EQ(reader.Open(path.c_str()), c.hr);
        EXPECT_FALSE(reader.Problem().empty());
    }
}

}  // namespace
