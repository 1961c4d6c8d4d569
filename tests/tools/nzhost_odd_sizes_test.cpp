// nzhost compare on FFmpeg-made I420 and NV12 clips of odd sizes (the odd last column and row have
// chroma of their own): every byte of every difference frame is a - b + 128 clamped, and the
// figures nzhost reports are those of the two pictures and of the difference it wrote.
#include "avi/avi_reader.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using nz::avi::AviClip;

// Compares stored pairs of clips through nzhost and works out the expected result again, byte by
// byte. For each layout and size the test starts the host as a child process, reads both inputs
// and the difference clip back, and picks the per-frame numbers out of the JSON of the same run.
// FiguresOf derives the same numbers from the raw bytes with plain arithmetic. Each run overwrites
// the one difference clip and the one JSON file, so both are read before the next pair starts.
std::wstring Windows(const char* path)
{
    std::wstring w;
    for (const char* p = path; *p; ++p)
        w += *p == '/' ? L'\\' : wchar_t(*p);
    return w;
}

const std::wstring kHost = Windows(NZHOST_EXE);
const std::wstring kDuoscope = Windows(DUOSCOPE_DLL);
const std::wstring kClips = Windows(ODD_SIZE_CLIPS);

// A file that cannot be opened gives an empty string, which the caller notices because no frame
// values are found in it.
std::string ReadAll(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// The numbers that follow each `key` in the JSON's frames, in order.
std::vector<double> FrameValues(const std::string& json, const std::string& key)
{
    std::vector<double> values;
    // The overall block repeats the per-frame keys, so the text is cut before it; without the cut
    // each list would be longer than the clip. If the block is absent, find gives npos and the
    // whole text is searched.
    const std::string frames = json.substr(0, json.find("\"overall\""));
    for (size_t at = frames.find(key); at != std::string::npos; at = frames.find(key, at + 1))
        values.push_back(std::atof(frames.c_str() + at + key.size()));
    return values;
}

struct Figures {
    double meanDeviation;
    int maxDeviation;
    double psnr;
};

// The figures of two pictures and their difference, written out here on their own.
Figures FiguresOf(const std::vector<BYTE>& a, const std::vector<BYTE>& b, const std::vector<BYTE>& d)
{
    // 64 bits are needed: a 641x360 frame has 346320 bytes, and at 65025 each the squares could
    // reach about 22.5 billion.
    std::uint64_t deviation = 0, squared = 0;
    int largest = 0;
    for (size_t n = 0; n < d.size(); ++n) {
        // The deviation comes from the clamped difference, the squared error from the inputs. For
        // a = 255 and b = 0 the difference byte is 255, so the deviation is 127 while the error is
        // 255.
        const int dev = std::abs(int(d[n]) - 128);
        deviation += std::uint64_t(dev);
        largest = std::max(largest, dev);
        const int e = int(a[n]) - int(b[n]);
        squared += std::uint64_t(e * e);
    }
    const double mse = double(squared) / double(a.size());
    return {double(deviation) / double(d.size()), largest, 10 * std::log10(255.0 * 255.0 / mse)};
}

TEST(NzhostOddSizes, EveryByteOfOddSized420IsCompared)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = std::wstring(temp) + L"nzhost_odd_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring diff = dir + L"\\diff.avi", json = dir + L"\\diff.json";
    // The three sizes cover both dimensions odd, then the width alone, then the height alone.
    for (const wchar_t* layout : {L"i420", L"nv12"}) {
        for (const wchar_t* size : {L"641x359", L"641x360", L"640x359"}) {
            const std::wstring name = std::wstring(layout) + L"-" + size;
            SCOPED_TRACE(std::string(name.begin(), name.end()));
            const std::wstring a = kClips + L"\\" + name + L"-a.avi", b = kClips + L"\\" + name + L"-b.avi";
            const nz::test::ChildRun run =
                nz::test::RunChild(kHost, {L"compare", a, b, L"-o", diff, L"--json", json, L"--dll", kDuoscope}, dir, 60000);
            ASSERT_TRUE(run.finished);
            ASSERT_EQ(run.exit, 0u) << run.out << run.err;
            AviClip ca, cb, cd;
            ASSERT_EQ(nz::avi::ReadAvi(a.c_str(), &ca), S_OK);
            ASSERT_EQ(nz::avi::ReadAvi(b.c_str(), &cb), S_OK);
            ASSERT_EQ(nz::avi::ReadAvi(diff.c_str(), &cd), S_OK);
            // biHeight is negative for a top-down clip, so its magnitude is taken.
            const size_t w = size_t(ca.format.biWidth), h = size_t(std::labs(ca.format.biHeight));
            ASSERT_EQ(ca.frames.size(), 4u);
            ASSERT_EQ(cd.frames.size(), ca.frames.size());
            const std::string figures = ReadAll(json);
            // The opening quote belongs to the key: it keeps "all" from matching inside "overall".
            const std::vector<double> mean = FrameValues(figures, "\"mean_deviation\": ");
            const std::vector<double> largest = FrameValues(figures, "\"max_deviation\": ");
            const std::vector<double> psnr = FrameValues(figures, "\"all\": ");
            ASSERT_EQ(mean.size(), ca.frames.size()) << figures;
            ASSERT_EQ(largest.size(), ca.frames.size());
            ASSERT_EQ(psnr.size(), ca.frames.size());
            for (size_t k = 0; k < ca.frames.size(); ++k) {
                const std::vector<BYTE>&fa = ca.frames[k], &fb = cb.frames[k], &fd = cd.frames[k];
                // Chroma rounds up: 641x359 has 230119 luma bytes and two times 321 x 180 chroma
                // bytes, 345679 in total, with no row padding.
                ASSERT_EQ(fa.size(), w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2)) << "frame " << k;
                ASSERT_EQ(fd.size(), fa.size()) << "frame " << k;
                size_t wrong = 0, first = 0;
                for (size_t n = 0; n < fa.size(); ++n) {
                    const BYTE want = BYTE(std::clamp(int(fa[n]) - int(fb[n]) + 128, 0, 255));
                    // The post-increment counts each mismatch but stores the position of the first
                    // one only.
                    if (fd[n] != want && !wrong++)
                        first = n;
                }
                EXPECT_EQ(wrong, 0u) << "frame " << k << ": first wrong byte " << first << " of " << fa.size();
                const Figures f = FiguresOf(fa, fb, fd);
                // The JSON holds rounded decimals, hence a tolerance here; the largest deviation
                // is a whole number and must match exactly.
                EXPECT_NEAR(mean[k], f.meanDeviation, 1e-5) << "frame " << k;
                EXPECT_EQ(int(largest[k]), f.maxDeviation) << "frame " << k;
                EXPECT_NEAR(psnr[k], f.psnr, 1e-5) << "frame " << k;
            }
        }
    }
    // RemoveDirectoryW takes only an empty folder, so the files go first. The entries "." and ".."
    // are listed too, and deleting them simply fails.
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            DeleteFileW((dir + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
    CoUninitialize();
}

} // namespace
