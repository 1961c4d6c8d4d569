// nzhost on damaged clips, in this build's bitness: a header chunk whose size runs past its list
// fails at once with one error line, or (where only the super index or the OpenDML header is lost)
// the clip is compared whole with a warning; an index entry into the header or past the end of the
// file costs that frame, named in a warning, and the frames after it are compared.
#include "avi/avi_reader.h"
#include "avi/avi_writer.h"
#include "tests/support/avi_playback.h"
#include "tests/support/child_process.h"
#include "tests/support/damaged_avi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Frames = std::vector<std::vector<BYTE>>;

std::wstring Windows(const char* path)
{
    std::wstring w;
    for (const char* p = path; *p; ++p)
        w += *p == '/' ? L'\\' : wchar_t(*p);
    return w;
}

const std::wstring kHost = Windows(NZHOST_EXE);
const std::wstring kDuoscope = Windows(DUOSCOPE_DLL);
// A hang is killed here; a run takes a fraction of a second.
constexpr DWORD kLimitMs = 10000;
constexpr double kMostSeconds = 5;

#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << "missing \"" << (part) << "\" in:\n" << (text)

class HostOnDamagedClips : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        s_dir = std::wstring(temp) + L"nzhost_damaged_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(s_dir.c_str(), nullptr);
        s_format.width = 16;
        s_format.height = 8;
        s_frames = nz::test::PatternFrames(s_format, 20);
        // OpenDML parts of 6000 bytes: frames 0-2 beside the header, 3-16, 17-19.
        s_clip = nz::test::WrittenClip(s_format, s_frames, 6000);
        ASSERT_TRUE(nz::test::WriteFileBytes(Path(L"good.avi"), s_clip));
    }
    static void TearDownTestSuite()
    {
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW(Path(L"*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileW(Path(found.cFileName).c_str());
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        RemoveDirectoryW(s_dir.c_str());
    }
    static std::wstring Path(const wchar_t* name) { return s_dir + L"\\" + name; }

    // nzhost compare of the damaged clip (leading) and the clean one.
    nz::test::ChildRun Compare(const std::vector<BYTE>& damaged)
    {
        EXPECT_TRUE(nz::test::WriteFileBytes(Path(L"bad.avi"), damaged));
        DeleteFileW(Path(L"diff.avi").c_str());
        const nz::test::ChildRun run = nz::test::RunChild(
            kHost, {L"compare", Path(L"bad.avi"), Path(L"good.avi"), L"-o", Path(L"diff.avi"), L"--dll", kDuoscope}, s_dir,
            kLimitMs);
        EXPECT_TRUE(run.started);
        EXPECT_TRUE(run.finished) << "nzhost hangs";
        EXPECT_LT(run.seconds, kMostSeconds);
        return run;
    }

    static std::wstring s_dir;
    static nz::avi::AviVideoFormat s_format;
    static Frames s_frames;
    static std::vector<BYTE> s_clip;
};

std::wstring HostOnDamagedClips::s_dir;
nz::avi::AviVideoFormat HostOnDamagedClips::s_format;
Frames HostOnDamagedClips::s_frames;
std::vector<BYTE> HostOnDamagedClips::s_clip;

// Pictures (frames with data) of the difference clip, all of them equal pictures (byte 128).
std::size_t UniformPictures(const std::wstring& path)
{
    nz::avi::AviClip diff;
    EXPECT_EQ(nz::avi::ReadAvi(path.c_str(), &diff), S_OK);
    std::size_t pictures = 0;
    for (const auto& f : diff.frames) {
        if (f.empty())
            continue;
        ++pictures;
        EXPECT_EQ(std::count(f.begin(), f.end(), BYTE(128)), std::ptrdiff_t(f.size()));
    }
    return pictures;
}

TEST_F(HostOnDamagedClips, HeaderChunkSizesPastTheirList)
{
    struct Case {
        const char* chunk;
        const char* named;  // as the message names it
        bool fails;
    } const cases[] = {{"avih", "'avih'", true}, {"strh", "'strh'", true}, {"strl", "'LIST'", true},
                       {"strf", "'strf'", true}, {"indx", "'indx'", false}, {"dmlh", "'dmlh'", false}};
    for (const DWORD size : {0xFFFFFFF8u, 0xFFFFFFF0u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.chunk) + " size " + std::to_string(size));
            std::vector<BYTE> bytes = s_clip;
            ASSERT_TRUE(nz::test::SetHeaderChunkSize(&bytes, c.chunk, size));
            const nz::test::ChildRun run = Compare(bytes);
            const std::string damage = std::string("its header list is damaged: its ") + c.named + " chunk (" +
                                       std::to_string(size) + " bytes) runs past the end of its list";
            if (c.fails) {
                EXPECT_EQ(run.exit, 2u);
                EXPECT_HAS(run.err, "nzhost: error: cannot read ");
                EXPECT_HAS(run.err, "bad.avi as an AVI file: " + damage + ": 0x8004022F (VFW_E_INVALID_FILE_FORMAT");
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            } else {
                EXPECT_EQ(run.exit, 0u) << run.err;
                EXPECT_HAS(run.err, "bad.avi: " + damage + "; the rest of that list was skipped\n");
                EXPECT_EQ(UniformPictures(Path(L"diff.avi")), 20u);
            }
        }
    }
}

TEST_F(HostOnDamagedClips, IndexEntriesIntoTheHeaderOrPastTheEnd)
{
    struct Case {
        const char* what;
        std::size_t frame;
        ULONGLONG offset;
        const char* warning;
    } const cases[] = {
        {"into the header", 1, 16, "frame 1: its index entry (offset 0x10, 384 bytes) lies outside the movie data; held as a dropped frame\n"},
        {"past the end", 5, s_clip.size() + 16, "frame 5: its index entry (offset 0x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> bytes = s_clip;
        ASSERT_TRUE(nz::test::SetStandardIndexEntry(&bytes, c.frame, c.offset, 384));
        const nz::test::ChildRun run = Compare(bytes);
        EXPECT_EQ(run.exit, 0u) << run.err;
        EXPECT_HAS(run.err, std::string("bad.avi: ") + c.warning);
        EXPECT_EQ(run.err.find("truncated"), std::string::npos) << run.err;
        // Every frame but the damaged one is compared with its twin.
        EXPECT_EQ(UniformPictures(Path(L"diff.avi")), 19u);
    }
}

}  // namespace
