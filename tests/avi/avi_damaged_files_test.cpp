// The reader on damaged files, in this build's bitness: header chunks whose size runs past their
// list, index entries that point outside the movie data or the file, a super index entry that
// points nowhere; and every input the fuzz targets keep (regressions and seeds) read to the end.
#include "avi/avi_reader.h"
#include "avi/riff.h"
#include "tests/support/avi_playback.h"
#include "tests/support/damaged_avi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using nz::avi::AviReader;
using nz::avi::MemoryBytes;
using Frames = std::vector<std::vector<BYTE>>;

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

std::string AllWarnings(const AviReader& reader)
{
    std::string all;
    for (const std::wstring& w : reader.Warnings())
        all += Narrow(w) + "\n";
    return all;
}

class DamagedAvi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_format.width = 16;
        s_format.height = 8;
        s_frames = nz::test::PatternFrames(s_format, 20);
        // Parts of 6000 bytes: frames 0-2 beside the header, 3-16, 17-19.
        s_openDml = nz::test::WrittenClip(s_format, s_frames, 6000);
        s_plain = nz::test::WrittenClip(s_format, s_frames);
    }

    // Opens the bytes; the frames it holds, read back (dropped ones empty).
    HRESULT Open(const std::vector<BYTE>& bytes, Frames* frames = nullptr)
    {
        m_bytes = bytes;
        const HRESULT hr = m_reader.Open(std::make_unique<MemoryBytes>(m_bytes.data(), m_bytes.size()));
        if (frames && SUCCEEDED(hr)) {
            frames->assign(m_reader.FrameCount(), {});
            for (std::size_t k = 0; k < frames->size(); ++k) {
                (*frames)[k].resize(m_reader.Frame(k).size);
                EXPECT_EQ(m_reader.ReadFrame(k, (*frames)[k].data(), (*frames)[k].size()), S_OK) << "frame " << k;
            }
        }
        return hr;
    }

    static nz::avi::AviVideoFormat s_format;
    static Frames s_frames;
    static std::vector<BYTE> s_openDml, s_plain;
    std::vector<BYTE> m_bytes;
    AviReader m_reader;
};

nz::avi::AviVideoFormat DamagedAvi::s_format;
Frames DamagedAvi::s_frames;
std::vector<BYTE> DamagedAvi::s_openDml, DamagedAvi::s_plain;

TEST_F(DamagedAvi, TheCleanClipsAreWhatTheCasesChange)
{
    Frames frames;
    ASSERT_EQ(Open(s_openDml, &frames), S_OK);
    EXPECT_EQ(m_reader.RiffCount(), 3);
    EXPECT_TRUE(m_reader.HasSuperIndex());
    EXPECT_EQ(frames, s_frames);
    EXPECT_TRUE(m_reader.Warnings().empty());
    ASSERT_EQ(Open(s_plain, &frames), S_OK);
    EXPECT_EQ(frames, s_frames);
}

// A size past its list: where the video stream's header or format is lost the file is refused;
// where only the super index or the OpenDML header is, the frames are found without them.
TEST_F(DamagedAvi, HeaderChunkSizesThatRunPastTheirList)
{
    struct Case {
        const char* chunk;
        const char* problem;  // empty: the file opens with a warning
    } const cases[] = {
        {"avih", "its header list is damaged: its 'avih' chunk ("},
        {"strh", "its header list is damaged: its 'strh' chunk ("},
        {"strl", "its header list is damaged: its 'LIST' chunk ("},
        {"strf", "its header list is damaged: its 'strf' chunk ("},
        {"indx", ""},
        {"dmlh", ""},
        {"hdrl", "its header list (4294967"},
    };
    for (const DWORD size : {0xFFFFFFF8u, 0xFFFFFFF0u, 0x7FFFFFFFu}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.chunk) + " size " + std::to_string(size));
            std::vector<BYTE> bytes = s_openDml;
            if (std::string(c.chunk) == "hdrl") {
                if (size != 0xFFFFFFF8u && size != 0xFFFFFFF0u)
                    continue;
                nz::avi::Put32(&bytes[16], size);
            } else {
                ASSERT_TRUE(nz::test::SetHeaderChunkSize(&bytes, c.chunk, size));
            }
            Frames frames;
            const HRESULT hr = Open(bytes, &frames);
            if (*c.problem) {
                EXPECT_EQ(hr, VFW_E_INVALID_FILE_FORMAT);
                EXPECT_NE(Narrow(m_reader.Problem()).find(c.problem), std::string::npos) << Narrow(m_reader.Problem());
                EXPECT_NE(Narrow(m_reader.Problem()).find(std::to_string(size)), std::string::npos);
            } else {
                ASSERT_EQ(hr, S_OK) << Narrow(m_reader.Problem());
                EXPECT_EQ(frames, s_frames);
                ASSERT_EQ(m_reader.Warnings().size(), 1u);
                EXPECT_NE(AllWarnings(m_reader).find(std::string("its '") + c.chunk + "' chunk (" + std::to_string(size) +
                                                     " bytes) runs past the end of its list; the rest of that list was skipped"),
                          std::string::npos)
                    << AllWarnings(m_reader);
            }
        }
    }
}

// A bad entry costs its own frame, held as a dropped frame with a warning naming it; the frames
// after it stay. An entry of size 0 is a dropped frame wherever it points.
TEST_F(DamagedAvi, IndexEntriesOutsideTheMovieData)
{
    AviReader clean;
    ASSERT_EQ(clean.Open(std::make_unique<MemoryBytes>(s_openDml.data(), s_openDml.size())), S_OK);
    const ULONGLONG movi = std::string(s_plain.begin(), s_plain.end()).find("movi");
    const ULONGLONG past = s_openDml.size() + 1000;
    struct Case {
        const char* what;
        bool openDml;  // else idx1 of the plain clip
        std::size_t frame;
        ULONGLONG offset;
        DWORD size;
        const char* warning;  // empty: dropped without a warning
    } const cases[] = {
        {"standard index into the header", true, 1, 16, 384, "lies outside the movie data"},
        {"standard index past the end of the file", true, 5, past, 384, "runs past the end of the file"},
        // Frame 2 is the last of its part: 200 bytes on, its data runs over the movie list's end.
        {"standard index across the end of its movie list", true, 2, clean.Frame(2).offset + 200, 384,
         "lies outside the movie data"},
        {"standard index of size 0 into the header", true, 6, 16, 0, ""},
        {"idx1 into the index itself", false, 3, s_plain.size() - 200, 100, "lies outside the movie data"},
        {"idx1 of the last frame past the end of the file", false, 19, s_plain.size() - 8, 384,
         "runs past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> bytes = c.openDml ? s_openDml : s_plain;
        // idx1 counts from the 'movi' type and points at the chunk's header.
        ASSERT_TRUE(c.openDml ? nz::test::SetStandardIndexEntry(&bytes, c.frame, c.offset, c.size)
                              : nz::test::SetIdx1Entry(&bytes, c.frame, DWORD(c.offset - 8 - movi), c.size));
        Frames frames;
        ASSERT_EQ(Open(bytes, &frames), S_OK) << Narrow(m_reader.Problem());
        Frames expected = s_frames;
        expected[c.frame].clear();
        EXPECT_EQ(frames, expected);
        EXPECT_FALSE(m_reader.Truncated());
        if (*c.warning) {
            EXPECT_EQ(m_reader.DamagedFrames(), 1u);
            ASSERT_EQ(m_reader.Warnings().size(), 1u);
            const std::string w = AllWarnings(m_reader);
            EXPECT_EQ(w.find("frame " + std::to_string(c.frame) + ": its index entry (offset 0x"), 0u) << w;
            EXPECT_NE(w.find(c.warning), std::string::npos) << w;
            EXPECT_NE(w.find("; held as a dropped frame"), std::string::npos) << w;
        } else {
            EXPECT_EQ(m_reader.DamagedFrames(), 0u);
            EXPECT_TRUE(m_reader.Warnings().empty()) << AllWarnings(m_reader);
        }
    }

    // Many bad entries: each costs its frame; the warnings stop at a few and count the rest.
    std::vector<BYTE> bytes = s_plain;
    for (std::size_t k = 1; k < 20; ++k)
        ASSERT_TRUE(nz::test::SetIdx1Entry(&bytes, k, DWORD(s_plain.size()), 384));
    ASSERT_EQ(Open(bytes), S_OK);
    EXPECT_EQ(m_reader.FrameCount(), 20u);
    EXPECT_EQ(m_reader.DamagedFrames(), 19u);
    ASSERT_EQ(m_reader.Warnings().size(), AviReader::kMaxWarnings + 1);
    EXPECT_EQ(Narrow(m_reader.Warnings().back()), "and 11 more like these");
}

// A super index entry that points to no standard index costs nothing: that part's movie list is
// walked and its frames go in at their place.
TEST_F(DamagedAvi, SuperIndexEntryThatPointsNowhere)
{
    struct Case {
        ULONGLONG offset;
        const char* warning;
    } const cases[] = {{0, "(offset 0x0, "},
                       {s_openDml.size() - 16, "runs past the end of the file"},
                       {~ULONGLONG(0) - 8, "(offset 0xFFFFFFFFFFFFFFF7, "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<BYTE> bytes = s_openDml;
        ASSERT_TRUE(nz::test::SetSuperIndexEntry(&bytes, 1, c.offset));
        Frames frames;
        ASSERT_EQ(Open(bytes, &frames), S_OK) << Narrow(m_reader.Problem());
        EXPECT_EQ(frames, s_frames);
        EXPECT_FALSE(m_reader.Truncated());
        EXPECT_EQ(m_reader.DamagedFrames(), 0u);
        ASSERT_EQ(m_reader.Warnings().size(), 1u);
        const std::string w = AllWarnings(m_reader);
        EXPECT_EQ(w.find("entry 1 of its super index (offset 0x"), 0u) << w;
        EXPECT_NE(w.find(c.warning), std::string::npos) << w;
        EXPECT_NE(w.find("; that part's frames are looked for in its movie list"), std::string::npos) << w;
    }
}

// Without an index the movie list is walked; a chunk whose size runs past the list ends the walk
// there, with a warning, and the frames before it are held.
TEST_F(DamagedAvi, WalkStopsAtAChunkPastItsMovieList)
{
    std::vector<BYTE> bytes = s_plain;
    const std::size_t idx1 = std::string(bytes.begin(), bytes.end()).rfind("idx1");
    std::memcpy(&bytes[idx1], "JUNK", 4);
    AviReader clean;
    ASSERT_EQ(clean.Open(std::make_unique<MemoryBytes>(s_plain.data(), s_plain.size())), S_OK);
    const std::size_t chunk = std::size_t(clean.Frame(5).offset) - 8;
    nz::avi::Put32(&bytes[chunk + 4], DWORD(idx1 - chunk));  // into the index, still in the file
    Frames frames;
    ASSERT_EQ(Open(bytes, &frames), S_OK);
    EXPECT_EQ(frames, Frames(s_frames.begin(), s_frames.begin() + 5));
    char at[20];
    std::snprintf(at, sizeof at, "0x%X", unsigned(chunk));
    EXPECT_EQ(AllWarnings(m_reader), std::string("its movie list is damaged at offset ") + at + " (a chunk of " +
                                         std::to_string(idx1 - chunk) +
                                         " bytes runs past the list's end); the frames after it in that list are not read\n");
}

// Every input the fuzz targets keep, read through the file and to the end: no hang, no crash,
// and every seed opens.
TEST(FuzzInputs, ReadToTheEnd)
{
    for (const char* folder : {"regressions", "seeds"}) {
        const std::wstring dir = std::wstring(L"" NZ_FUZZ_DIR L"\\avi_reader\\") + std::wstring(folder, folder + strlen(folder));
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
        ASSERT_NE(find, INVALID_HANDLE_VALUE) << Narrow(dir);
        int files = 0;
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            ++files;
            SCOPED_TRACE(Narrow(found.cFileName));
            AviReader reader;
            const HRESULT hr = reader.Open((dir + L"\\" + found.cFileName).c_str());
            if (std::string(folder) == "seeds") {
                EXPECT_EQ(hr, S_OK) << Narrow(reader.Problem());
            }
            if (FAILED(hr)) {
                EXPECT_FALSE(reader.Problem().empty());
                continue;
            }
            std::vector<BYTE> frame;
            for (std::size_t k = 0; k < reader.FrameCount(); ++k) {
                frame.resize(reader.Frame(k).size);
                EXPECT_EQ(reader.ReadFrame(k, frame.data(), frame.size()), S_OK) << "frame " << k;
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
        EXPECT_GT(files, 0);
    }
}

}  // namespace
