// Clips from the AVI writer, played through the system's File Source and AVI splitter into a
// Sample Grabber: every frame's pixels, the frame count and the time stamps must come back.
#include "tests/support/avi_playback.h"
#include "avi/avi_writer.h"

#include <dshow.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using nz::test::AviPlayback;
using nz::avi::AviVideoFormat;
using nz::avi::FrameBytes;
using nz::avi::DibStride;
using nz::test::GrabbedFrame;
using nz::test::PatternFrames;
using nz::test::PlayAviIntoGrabber;
using nz::test::TempAviFiles;
using nz::avi::WriteUncompressedAvi;

// One clip to write and play back. A negative height stores the rows top-down. frameDuration
// counts 100 ns units, so 400000 is 40 ms, or 25 frames a second.
struct ClipCase {
    const char* name;
    LONG width;
    LONG height;
    WORD bitCount;
    REFERENCE_TIME frameDuration;
    int frames;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the struct's raw bytes.
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

// Serves the parameterized playback test and also BitfieldsLayout, which is a TEST_F. No parameter
// is set there, so a TEST_F on this fixture must not call GetParam().
class AviWriterPlaybackTest : public ::testing::TestWithParam<ClipCase> {
protected:
    // S_FALSE, returned when the thread already has COM initialized, passes too. It also needs the
    // matching CoUninitialize in TearDown.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
    std::wstring TempPath(const wchar_t* stem) { return m_files.Make(stem); }
    TempAviFiles m_files;
};

TEST_P(AviWriterPlaybackTest, FramesAndTimesSurvive)
{
    const ClipCase& c = GetParam();
    AviVideoFormat format;
    format.width = c.width;
    format.height = c.height;
    format.bitCount = c.bitCount;
    format.frameDuration = c.frameDuration;
    // A stored row includes its padding: 642 pixels of 24 bits take 1926 bytes, and a DIB row
    // rounds that up to 1928. The sign of the height is dropped here and matters again only when
    // rows are paired below.
    const std::size_t stride = DibStride(c.width, c.bitCount), rows = std::size_t(std::abs(c.height));
    // The row comparisons index with stride * rows, so the test stops here if the writer counts a
    // frame's bytes differently.
    ASSERT_EQ(stride * rows, FrameBytes(format));
    const std::vector<std::vector<BYTE>> frames = PatternFrames(format, c.frames);
    const std::wstring path = TempPath(L"nz_avi_writer_");
    ASSERT_EQ(S_OK, WriteUncompressedAvi(path.c_str(), format, frames));

    // A depth other than 32 is requested as RGB24, so a new case with another bit count needs its
    // own subtype here.
    const AviPlayback p = PlayAviIntoGrabber(path, c.bitCount == 32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24);
    ASSERT_EQ(S_OK, p.hr) << "failed at " << p.step << std::hex << " hr 0x" << p.hr;
    EXPECT_EQ(EC_COMPLETE, p.eventCode);
    // The splitter hands top-down clips on upright.
    EXPECT_EQ(c.width, p.connected.biWidth);
    EXPECT_EQ(LONG(rows), p.connected.biHeight);
    EXPECT_EQ(c.bitCount, p.connected.biBitCount);

    // This has to be fatal: the loop indexes p.frames up to c.frames - 1.
    ASSERT_EQ(std::size_t(c.frames), p.frames.size());
    const std::size_t rowBytes = std::size_t(c.width) * c.bitCount / 8;  // padding is undefined
    for (int k = 0; k < c.frames; ++k) {
        const GrabbedFrame& f = p.frames[k];
        EXPECT_EQ(S_OK, f.timeResult) << "frame " << k;
        // Times must match exactly, without accumulated rounding. With a duration of 333667, frame
        // 2 runs from 667334 to 1001001.
        EXPECT_EQ(k * c.frameDuration, f.start) << "frame " << k;
        EXPECT_EQ((k + 1) * c.frameDuration, f.stop) << "frame " << k;
        // Only a lower bound is needed: it keeps the row reads below inside the grabbed buffer,
        // which may be longer than the picture.
        ASSERT_GE(f.bytes.size(), stride * rows) << "frame " << k;
        for (std::size_t r = 0; r < rows; ++r) {
            // Grabbed rows are bottom-up. For a bottom-up source the row numbers agree; for a
            // top-down one they are mirrored, so with 6 rows grabbed row 0 is compared with source
            // row 5.
            const std::size_t srcRow = c.height < 0 ? rows - 1 - r : r;
            ASSERT_EQ(0, std::memcmp(&frames[k][srcRow * stride], &f.bytes[r * stride], rowBytes))
                << "frame " << k << " row " << r;
        }
    }
}

// The sizes cover both row directions and both kinds of stride: 642 pixels of RGB24 need 2 padding
// bytes, 35 pixels need 3 (105 to 108), and RGB32 needs none. The case names become part of the
// test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, AviWriterPlaybackTest,
                         ::testing::Values(ClipCase{"Rgb24TopDownPaddedRows", 642, -6, 24, 333667, 5},
                                           ClipCase{"Rgb32", 64, 8, 32, 400000, 4},
                                           ClipCase{"Rgb24BottomUp", 35, 7, 24, 200000, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads a little-endian DWORD, the byte order of RIFF files. Each byte is widened to DWORD before
// the shift, so a high byte of 0x80 or more never reaches the sign bit of an int. The caller must
// make sure that at + 3 lies inside the buffer.
DWORD U32At(const std::vector<BYTE>& b, std::size_t at)
{
    return DWORD(b[at]) | DWORD(b[at + 1]) << 8 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 3]) << 24;
}

// Returns the first match at any byte offset, without walking the chunk structure, so the searched
// code must not turn up earlier in other data. Writing the bound as i + 4 <= size also keeps
// buffers under 4 bytes from wrapping around.
std::size_t Find(const std::vector<BYTE>& b, const char* fourcc)
{
    for (std::size_t i = 0; i + 4 <= b.size(); ++i)
        if (std::memcmp(&b[i], fourcc, 4) == 0) return i;
    return std::string::npos;
}

// The system splitter cannot play 16-bit RGB, so the layout is checked byte by byte.
TEST_F(AviWriterPlaybackTest, BitfieldsLayout)
{
    AviVideoFormat format;
    format.width = 3;  // 6 bytes a row, padded to 8
    format.height = -2;
    format.bitCount = 16;
    format.masks[0] = 0xF800;
    format.masks[1] = 0x07E0;
    format.masks[2] = 0x001F;
    format.frameDuration = 400000;
    // Two rows of 8 bytes make 16 bytes a frame. 0xAB is not an ASCII character, so Find cannot
    // take pixels for a chunk name.
    std::vector<std::vector<BYTE>> frames(2, std::vector<BYTE>(16, 0xAB));
    const std::wstring path = TempPath(L"nz_avi_565_");
    ASSERT_EQ(S_OK, WriteUncompressedAvi(path.c_str(), format, frames));
    std::vector<BYTE> b = nz::test::ReadFileBytes(path);
    ASSERT_GT(b.size(), 12u);
    EXPECT_EQ(0, std::memcmp(&b[0], "RIFF", 4));
    // The RIFF size leaves out its own 8 bytes, the id and the size field.
    EXPECT_EQ(b.size() - 8, U32At(b, 4));
    EXPECT_EQ(0, std::memcmp(&b[8], "AVI ", 4));

    const std::size_t strh = Find(b, "strh");
    ASSERT_NE(std::string::npos, strh);
    // Chunk data starts 8 bytes after the id, past the size field. The second number is the
    // field's offset in AVISTREAMHEADER.
    EXPECT_EQ(1u, U32At(b, strh + 8 + 20));   // scale: 400000 / 10000000 s = 1 / 25 s
    EXPECT_EQ(25u, U32At(b, strh + 8 + 24));  // rate
    EXPECT_EQ(2u, U32At(b, strh + 8 + 32));   // length in frames

    const std::size_t strf = Find(b, "strf");
    ASSERT_NE(std::string::npos, strf);
    // A 40-byte BITMAPINFOHEADER followed by three DWORD colour masks.
    EXPECT_EQ(40u + 12u, U32At(b, strf + 4));
    const BYTE* bih = &b[strf + 8];
    // biHeight keeps its minus sign in the file, which is what marks the rows as top-down.
    EXPECT_EQ(DWORD(-2), U32At(b, strf + 8 + 8));
    EXPECT_EQ(16, bih[14]);
    EXPECT_EQ(DWORD(BI_BITFIELDS), U32At(b, strf + 8 + 16));
    EXPECT_EQ(16u, U32At(b, strf + 8 + 20));
    EXPECT_EQ(0xF800u, U32At(b, strf + 8 + 40));
    EXPECT_EQ(0x07E0u, U32At(b, strf + 8 + 44));
    EXPECT_EQ(0x001Fu, U32At(b, strf + 8 + 48));

    // idx1 offsets point at the '00db' chunks, counted from the 'movi' type.
    const std::size_t movi = Find(b, "movi"), idx1 = Find(b, "idx1");
    ASSERT_NE(std::string::npos, movi);
    ASSERT_NE(std::string::npos, idx1);
    // Each index entry takes 16 bytes: id, flags, offset and size, in that order.
    EXPECT_EQ(2u * 16u, U32At(b, idx1 + 4));
    for (int k = 0; k < 2; ++k) {
        const std::size_t entry = idx1 + 8 + 16 * k;
        const std::size_t chunk = movi + U32At(b, entry + 8);
        // Makes the reads of the chunk's id and size below stay inside the file, whatever offset
        // the index held.
        ASSERT_LT(chunk + 8, b.size());
        EXPECT_EQ(0, std::memcmp(&b[chunk], "00db", 4)) << "frame " << k;
        EXPECT_EQ(16u, U32At(b, chunk + 4));
        EXPECT_EQ(16u, U32At(b, entry + 12));
    }
}

TEST(AviWriter, RejectsBadInput)
{
    AviVideoFormat format;
    format.width = 4;
    format.height = 2;
    format.bitCount = 24;
    const std::vector<std::vector<BYTE>> good(1, std::vector<BYTE>(FrameBytes(format)));
    const std::vector<std::vector<BYTE>> shortFrame(1, std::vector<BYTE>(FrameBytes(format) - 1));
    EXPECT_EQ(E_INVALIDARG, WriteUncompressedAvi(L"unused.avi", format, shortFrame));
    // Every bad format starts again as a copy of the good one, so only one field differs each
    // time.
    AviVideoFormat bad = format;
    bad.bitCount = 8;
    EXPECT_EQ(E_INVALIDARG, WriteUncompressedAvi(L"unused.avi", bad, good));
    bad = format;
    bad.frameDuration = 0;
    EXPECT_EQ(E_INVALIDARG, WriteUncompressedAvi(L"unused.avi", bad, good));
    bad = format;
    bad.height = 0;
    EXPECT_EQ(E_INVALIDARG, WriteUncompressedAvi(L"unused.avi", bad, good));
    // Refused input must leave no file behind. The name is relative, so a file of that name
    // already in the working directory would fail this check.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"unused.avi"));
}

}  // namespace
