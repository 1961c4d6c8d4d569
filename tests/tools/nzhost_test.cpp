// nzhost as a child process: compare and convert on clips written here, their output files read
// back and checked against the pixel rules, the PNG decoded, and the error paths' messages and
// exit codes.
#include "avi/avi_format.h"
#include "avi/avi_reader.h"
#include "avi/avi_writer.h"
#include "tests/support/avi_playback.h"
#include "tools/picture_figures.h"

#include <gtest/gtest.h>

#include <dshow.h>
#include <wincodec.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

namespace {

using nz::avi::AviClip;
using nz::avi::AviVideoFormat;
using Frames = std::vector<std::vector<BYTE>>;

// Starts nzhost as a child process again and again and judges it from outside: by its exit code,
// its two output streams and the files it leaves. The fixture owns one temporary folder for the
// whole suite; tests write input clips there, hand a command line to Host, and read the resulting
// AVI, CSV, JSON or PNG back through the helpers. Expected difference pixels come from applying a
// - b + 128, clamped to a byte, to the inputs in this process, and expected colours come from
// constants. Since the folder is shared, a test needs file names or a subfolder of its own, and
// loops overwrite their files on each turn.
std::wstring Windows(const char* path)
{
    std::wstring w;
    for (const char* p = path; *p; ++p)
        w += *p == '/' ? L'\\' : wchar_t(*p);
    return w;
}

const std::wstring kHost = Windows(NZHOST_EXE);
const std::wstring kDuoscope = Windows(DUOSCOPE_DLL);
const std::wstring kChromafold = Windows(CHROMAFOLD_DLL);

// The exit code starts at a value that no test expects, so a process that never started cannot
// pass for one that returned 0, 1 or 2.
struct Outcome {
    DWORD exit = 0xffffffff;
    std::string out, err;
};

// Returns an empty string both for an empty file and for one that cannot be opened, so callers
// look for expected content rather than for success. Write sharing is allowed, so a file that
// another handle still has open for writing can be read as well.
std::string ReadAll(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[65536];
    DWORD got = 0;
    // The loop ends on a read of zero bytes, which is the end of the file, or on a failed read; in
    // both cases what was collected so far is returned.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// The string is used as a byte container: it also carries whole AVI files, zero bytes included,
// because its length and not a terminator decides how much is written.
bool WriteAll(const std::wstring& path, const std::string& bytes)
{
    return nz::test::WriteFileBytes(path, std::vector<BYTE>(bytes.begin(), bytes.end()));
}

// Makes one argument survive the usual command line splitting: quotes around it keep spaces
// together, and a quote inside it gets a backslash. Other backslashes pass unchanged, so an
// argument must not end in one, since that would turn the closing quote into a literal character.
std::wstring Quote(const std::wstring& arg)
{
    std::wstring q = L"\"";
    for (wchar_t c : arg)
        q += c == L'"' ? std::wstring(L"\\\"") : std::wstring(1, c);
    return q + L"\"";
}

// The folder lives as long as the suite, COM initialisation as long as one test. Files written by
// one test are still there for the next, until the suite is torn down.
class HostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // The process ID in the name keeps two test processes that run at the same time out of
        // each other's files.
        s_dir = std::wstring(temp) + L"nzhost_test_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(s_dir.c_str(), nullptr);
    }
    static void TearDownTestSuite()
    {
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((s_dir + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            // Works on the folder's own files and does not descend: DeleteFileW fails on "." and
            // ".." and on subfolders, which is harmless here but means that a subfolder has to be
            // emptied by the test that made it.
            do {
                DeleteFileW((s_dir + L"\\" + found.cFileName).c_str());
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        RemoveDirectoryW(s_dir.c_str());
    }
    // The PNG decoder and the registration probe create COM objects on the test's own thread. A
    // result of S_FALSE (already initialised) also counts as success, and either way the call is
    // paired with the CoUninitialize in TearDown.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }

    static std::wstring Path(const wchar_t* name) { return s_dir + L"\\" + name; }

    // Runs nzhost with args, its output streams in files, for at most 60 s.
    static Outcome Host(const std::vector<std::wstring>& args)
    {
        // The counter is shared by all tests of the process, so each run gets fresh output files
        // and the text of earlier runs stays in the folder until teardown.
        static int serial = 0;
        ++serial;
        const std::wstring outPath = Path((L"out" + std::to_wstring(serial) + L".txt").c_str());
        const std::wstring errPath = Path((L"err" + std::to_wstring(serial) + L".txt").c_str());
        // The TRUE makes the two file handles inheritable. Without it the child would get handle
        // values that mean nothing in its own process, and its output would be lost.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        // CreateProcessW gets no separate program name below, so it takes the program from the
        // first token of this line; the quotes keep a path with spaces in one piece.
        std::wstring command = Quote(kHost);
        for (const std::wstring& a : args)
            command += L" " + Quote(a);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // The three standard handles are ignored unless this flag is set. Standard input is simply
        // passed on from the test process.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        Outcome run;
        // CreateProcessW may write into its command line buffer, so it gets a writable copy with
        // its own terminating zero instead of the string's constant data.
        std::vector<wchar_t> line(command.begin(), command.end());
        line.push_back(0);
        // Wine now and then fails a process start with ERROR_INTERNAL_ERROR; a second try starts it.
        bool started = false;
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            // The fifth argument lets the child inherit handles, which the redirected streams
            // depend on. The null current directory gives the child this process's one, so
            // relative paths mean the same to both.
            started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
            if (!started)
                Sleep(200);
        }
        if (started) {
            if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
                // Termination is only requested here, and the process may take a moment to end, so
                // a second, short wait follows before its exit code is read. The run then reports
                // 99 as well as the recorded failure.
                TerminateProcess(process.hProcess, 99);
                WaitForSingleObject(process.hProcess, 5000);
                ADD_FAILURE() << "nzhost did not finish within 60 s";
            }
            // The exit code has to be fetched while the process handle is still open.
            GetExitCodeProcess(process.hProcess, &run.exit);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        } else {
            ADD_FAILURE() << "cannot start nzhost, error " << GetLastError();
        }
        // Closed whether or not the process started, so that no run leaks its two files and
        // teardown can delete them.
        CloseHandle(out);
        CloseHandle(err);
        run.out = ReadAll(outPath);
        run.err = ReadAll(errPath);
        return run;
    }

    // Cuts each character to one byte, so it suits plain ASCII only: option values, format names
    // and the test's own paths as they appear in messages.
    static std::string Narrow(const std::wstring& w)
    {
        std::string s;
        for (wchar_t c : w)
            s += char(c);
        return s;
    }

    static std::wstring s_dir;
};

std::wstring HostTest::s_dir;

// "0x8007000E (NAME": a code in hex and its name, as every error line gives them.
bool HasNamedHresult(const std::string& line)
{
    // Offsets count from the colon. In ": 0x8004022A (VFW" the digits start at 4, the " (" stands
    // at 12 and the name starts at 14. A match that lacks any of these is passed over, and the
    // search goes on behind it.
    for (size_t at = line.find(": 0x"); at != std::string::npos; at = line.find(": 0x", at + 1)) {
        const std::string code = line.substr(at + 4, 8);
        // The length test comes first for a reason: eight digits guarantee that position at + 12
        // is within the string, and compare throws when its start lies beyond the end.
        if (code.size() == 8 && code.find_first_not_of("0123456789ABCDEF") == std::string::npos &&
            line.compare(at + 12, 2, " (") == 0 && at + 14 < line.size() && std::isupper(BYTE(line[at + 14])))
            return true;
    }
    return false;
}

// Prints the whole text on a miss, which is usually enough to see what the host said instead. Both
// arguments are evaluated again for that message, so they should be free of side effects.
#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << "missing \"" << (part) << "\" in:\n" << (text)

// A failed read is recorded but does not stop the caller, which goes on with whatever the clip
// holds. Callers therefore check the number of frames before they index into them.
AviClip Read(const std::wstring& path)
{
    AviClip clip;
    EXPECT_EQ(nz::avi::ReadAvi(path.c_str(), &clip), S_OK) << "cannot read back the output";
    return clip;
}

// Equal bytes give 128. The sum is formed in int, so it can leave the byte range before it is
// clamped: 200 against 20 gives 308 and becomes 255, 10 against 200 gives -62 and becomes 0.
BYTE CompareRule(BYTE a, BYTE b) { return BYTE(std::clamp(int(a) - int(b) + 128, 0, 255)); }

// The frames of A and B behind output frame k.
using Pairing = std::function<std::pair<size_t, size_t>(size_t k)>;

// Every output frame k is the compare rule applied to frame k of each input, or to the frames
// `pair` gives.
void ExpectDifferenceOf(const AviClip& diff, const AviClip& a, const AviClip& b, size_t frames, Pairing pair = nullptr)
{
    // A failed ASSERT leaves this helper, not the test that called it; the test carries on with
    // its next statement.
    ASSERT_EQ(diff.frames.size(), frames);
    for (size_t k = 0; k < frames; ++k) {
        // Without a pairing, output frame k belongs to frame k of both inputs. The indices a
        // pairing returns are checked against both clips before they are used.
        const auto [i, j] = pair ? pair(k) : std::pair<size_t, size_t>(k, k);
        ASSERT_LT(i, a.frames.size());
        ASSERT_LT(j, b.frames.size());
        // Only the difference and A are compared in size. The loop below runs over A's length for
        // B too, so callers pass clips whose frames are equally large.
        ASSERT_EQ(diff.frames[k].size(), a.frames[i].size()) << "frame " << k;
        size_t wrong = 0, first = 0;
        for (size_t n = 0; n < a.frames[i].size(); ++n) {
            // Counts all wrong bytes and remembers the first: wrong++ yields 0 just once, so first
            // is set just once. One message a frame is enough, where a check per byte could print
            // thousands.
            if (diff.frames[k][n] != CompareRule(a.frames[i][n], b.frames[j][n]) && !wrong++)
                first = n;
        }
        EXPECT_EQ(wrong, 0u) << "frame " << k << " (A " << i << ", B " << j << "): first wrong byte " << first;
    }
}

// Writes the frames at rate / scale per second, each as given (also of a wrong size).
HRESULT WriteClip(const std::wstring& path, const AviVideoFormat& format, const Frames& frames, DWORD scale = 0,
                  DWORD rate = 0)
{
    // The description of the format also supplies a default scale and rate; a zero argument to
    // this function means that default, and scale and rate can be replaced separately.
    nz::avi::PictureFormat picture;
    DWORD s = 0, r = 0;
    HRESULT hr = nz::avi::DescribeTestFormat(format, &picture, &s, &r);
    nz::avi::AviWriter writer;
    if (SUCCEEDED(hr))
        hr = writer.Create(path.c_str());
    if (SUCCEEDED(hr))
        hr = writer.Start(picture, scale ? scale : s, rate ? rate : r);
    // Each frame passes its own length, not the one the format calls for. That is how the error
    // tests get a short frame into an otherwise normal clip.
    for (size_t k = 0; k < frames.size() && SUCCEEDED(hr); ++k)
        hr = writer.WriteFrame(frames[k].data(), DWORD(frames[k].size()));
    // Finish is called even after a failed step, and the earlier failure is the one reported; its
    // own result counts only when everything before it succeeded.
    const HRESULT finished = writer.Finish();
    return FAILED(hr) ? hr : finished;
}

// True for folders as well as files, since any path that has attributes counts.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Files in the folder whose names start with '.': the host's temporary files.
std::vector<std::wstring> HiddenFiles(const std::wstring& dir)
{
    // The pattern ".*" also matches the entries "." and "..", which are not temporary files and
    // are left out below. A folder that cannot be listed gives an empty list.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"\\.*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L".."))
            names.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

// Free bytes on the temporary folder's disk.
ULONGLONG FreeBytes(const std::wstring& dir)
{
    // The figure is what the current user may still use, which can be less than what the disk has
    // free. A failed query gives 0, which makes the large tests skip themselves.
    ULARGE_INTEGER free{};
    return GetDiskFreeSpaceExW(dir.c_str(), &free, nullptr, nullptr) ? free.QuadPart : 0;
}

// "took 1.23 s, peak memory 45 MB": the megabytes.
long PeakMegabytes(const std::string& out)
{
    // The searched text is 12 characters long, so the number starts at + 12 and atol stops at the
    // space before the unit. Text without a peak figure gives -1, which a check for a positive
    // value rejects.
    const size_t at = out.find("peak memory ");
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 12);
}

// Width, height and the BGR pixel at (x, y) of a PNG, through WIC.
struct Picture {
    // Pixels lie row by row from the top, three bytes each with no padding, in the order blue,
    // green, red. In a 160 wide picture, At(100, 30, 0) reads byte (30 x 160 + 100) x 3 = 14700.
    // Coordinates are not checked, so tests compare width and height.
    UINT width = 0, height = 0;
    std::vector<BYTE> bgr;
    BYTE At(UINT x, UINT y, int c) const { return bgr[(size_t(y) * width + x) * 3 + size_t(c)]; }
};

// Each step runs only if the ones before it succeeded, and the first failure is returned. The
// interfaces are held as raw pointers and released in one place at the end, so no step may return
// early.
HRESULT DecodePng(const std::wstring& path, Picture* picture)
{
    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    GUID container{};
    if (SUCCEEDED(hr))
        hr = factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, &decoder);
    if (SUCCEEDED(hr))
        hr = decoder->GetContainerFormat(&container);
    // WIC chooses a decoder by the file's content, not its extension, so a bitmap or JPEG named
    // .png would decode without complaint. The container check turns that into a failure.
    if (SUCCEEDED(hr) && container != GUID_ContainerFormatPng)
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = decoder->GetFrame(0, &frame);
    if (SUCCEEDED(hr))
        hr = frame->GetSize(&picture->width, &picture->height);
    WICPixelFormatGUID format{};
    if (SUCCEEDED(hr))
        hr = frame->GetPixelFormat(&format);
    if (SUCCEEDED(hr) && format == GUID_WICPixelFormat8bppGray) {
        // Grey pictures are copied as they are and given three equal channels.
        std::vector<BYTE> grey(size_t(picture->width) * picture->height);
        // One byte a pixel and no padding, so the row stride is the width itself.
        hr = frame->CopyPixels(nullptr, picture->width, UINT(grey.size()), grey.data());
        picture->bgr.clear();
        for (BYTE g : grey)
            picture->bgr.insert(picture->bgr.end(), 3, g);
    } else if (SUCCEEDED(hr)) {
        hr = factory->CreateFormatConverter(&converter);
        if (SUCCEEDED(hr))
            hr = converter->Initialize(frame, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                       WICBitmapPaletteTypeCustom);
    }
    // The converter exists only on the path for pictures that are not 8-bit grey. The grey path
    // has already filled the pixels, and this block must not run for it.
    if (SUCCEEDED(hr) && converter) {
        picture->bgr.resize(size_t(picture->width) * picture->height * 3);
        hr = converter->CopyPixels(nullptr, picture->width * 3, UINT(picture->bgr.size()), picture->bgr.data());
    }
    // Whatever was not reached is still null and is skipped. The order goes from the last object
    // created back to the factory.
    for (IUnknown* p : std::initializer_list<IUnknown*>{converter, frame, decoder, factory})
        if (p)
            p->Release();
    return hr;
}

// The made clips have a known change, so the printed table and the picture can be checked against
// numbers worked out by hand, besides the general pixel rule.
TEST_F(HostTest, CompareOfMadeClipsFollowsTheRuleAndPicturesTheChangedSquare)
{
    const Outcome made = Host({L"make-clips", s_dir});
    ASSERT_EQ(made.exit, 0u) << made.err;
    const std::wstring a = Path(L"clip-a.avi"), b = Path(L"clip-b.avi"), diff = Path(L"diff.avi"), png = Path(L"diff.png");
    const Outcome run = Host({L"compare", a, b, L"-o", diff, L"--png", png, L"--at", L"12", L"--dll", kDuoscope});
    ASSERT_EQ(run.exit, 0u) << run.err;
    // Host sends stderr to a file, so a successful run has nothing at all to say there.
    EXPECT_EQ(run.err, "") << "no progress line when stderr is not a terminal";
    const AviClip clipA = Read(a), clipB = Read(b), out = Read(diff);
    EXPECT_EQ(clipA.format.biWidth, 160);
    EXPECT_EQ(out.format.biWidth, 160);
    EXPECT_EQ(out.format.biHeight, 120);
    EXPECT_EQ(out.format.biBitCount, 24);
    ExpectDifferenceOf(out, clipA, clipB, clipA.frames.size());
    EXPECT_HAS(run.out, "compared 30 frames");
    // The changed square is 12 x 12 pixels, 24 levels off, in a picture of 160 x 120: 144 x 24 /
    // 19200 = 0.180 for the mean, and 24 for the largest deviation.
    EXPECT_HAS(run.out, "   12        0.180          24");
    EXPECT_HAS(run.out, "    9        0.000           0");
    EXPECT_HAS(run.out, "max |d-128| 24, 10 of 30 frames differ");
    EXPECT_HAS(run.out, "picture: frame 12 as RGB");
    // The picture is stretched so that the largest deviation reaches the end of the scale: 127 /
    // 24 = 5.292. For the square this gives 128 - 24 x 5.292 = 1, the value checked below.
    EXPECT_HAS(run.out, "x 5.292");

    // The square (100..111, 30..41 from the top) is 24 brighter in B: 104 in the difference,
    // stretched to 1; the rest stays 128.
    Picture picture;
    ASSERT_EQ(DecodePng(png, &picture), S_OK);
    EXPECT_EQ(picture.width, 160u);
    EXPECT_EQ(picture.height, 120u);
    for (int c = 0; c < 3; ++c) {
        // Two opposite corners of the square must be changed, and the pixel to the left of it and
        // the one just below it must not be. A square that is shifted, mirrored or upside down
        // fails at least one of these.
        EXPECT_EQ(picture.At(100, 30, c), 1);
        EXPECT_EQ(picture.At(111, 41, c), 1);
        EXPECT_EQ(picture.At(99, 30, c), 128);
        EXPECT_EQ(picture.At(100, 42, c), 128);
    }
}

// Chains the two commands: both made clips are converted to I420 first, and the converted files
// are then compared. The picture of a YUV difference shows luma alone, so it comes out grey.
TEST_F(HostTest, CompareOfConvertedClipsPicturesTheLumaPlane)
{
    const std::wstring dir = Path(L"yuv");
    CreateDirectoryW(dir.c_str(), nullptr);
    ASSERT_EQ(Host({L"make-clips", dir}).exit, 0u);
    const std::wstring a = dir + L"\\a.avi", b = dir + L"\\b.avi", diff = dir + L"\\diff.avi", png = dir + L"\\diff.png";
    ASSERT_EQ(Host({L"convert", dir + L"\\clip-a.avi", L"-o", a, L"--to", L"i420", L"--dll", kChromafold}).exit, 0u);
    ASSERT_EQ(Host({L"convert", dir + L"\\clip-b.avi", L"-o", b, L"--to", L"i420", L"--dll", kChromafold}).exit, 0u);
    const Outcome run = Host({L"compare", a, b, L"-o", diff, L"--png", png, L"--at", L"12", L"--dll", kDuoscope});
    ASSERT_EQ(run.exit, 0u) << run.err;
    EXPECT_HAS(run.out, "160x120 'I420'");
    EXPECT_HAS(run.out, "picture: frame 12 as luma plane (grey)");
    const AviClip out = Read(diff);
    // A FourCC holds its first character in the lowest byte, so 'I420' is 0x30323449.
    EXPECT_EQ(out.format.biCompression, DWORD('I') | DWORD('4') << 8 | DWORD('2') << 16 | DWORD('0') << 24);
    // The rule covers the whole frame, so the chroma planes are checked here although the picture
    // does not show them.
    ExpectDifferenceOf(out, Read(a), Read(b), 30);
    Picture picture;
    ASSERT_EQ(DecodePng(png, &picture), S_OK);
    EXPECT_EQ(picture.width, 160u);
    EXPECT_EQ(picture.height, 120u);
    // The changed square covers columns 100 to 111 and rows 30 to 41. A luma change is only
    // required to show inside it; its exact size depends on the conversion. Outside it the value
    // must be exactly 128.
    EXPECT_NE(picture.At(105, 35, 0), 128);  // inside the changed square
    EXPECT_EQ(picture.At(99, 35, 0), 128);
    EXPECT_EQ(picture.At(105, 42, 0), 128);
}

// Both clips have the same rate and length, so it makes no difference to the pairing which of them
// leads: either way frame k meets frame k, and the run stops after 12 of the 20 frames.
TEST_F(HostTest, CompareLedByEitherClipWithAFrameLimit)
{
    AviVideoFormat format;
    format.width = 32;
    format.height = 16;
    format.bitCount = 32;
    Frames a, b;
    for (int k = 0; k < 20; ++k) {
        std::vector<BYTE> fa(32 * 16 * 4), fb(fa.size());
        for (size_t i = 0; i < fa.size(); ++i) {
            // The two patterns wrap at 256 independently, so their differences reach both clamps.
            // In frame 0, byte 4 is 28 against 172, which gives -16 and becomes 0; byte 35 is 245
            // against 105, which gives 268 and becomes 255.
            fa[i] = BYTE(i * 7 + k * 13);
            fb[i] = BYTE(i * 3 + k * 29 + (i % 5) * 40);
        }
        a.push_back(fa);
        b.push_back(fb);
    }
    const std::wstring pa = Path(L"a32.avi"), pb = Path(L"b32.avi"), diff = Path(L"diff32.avi");
    ASSERT_EQ(nz::avi::WriteUncompressedAvi(pa.c_str(), format, a), S_OK);
    ASSERT_EQ(nz::avi::WriteUncompressedAvi(pb.c_str(), format, b), S_OK);
    for (const wchar_t* sync : {L"1", L"0"}) {
        SCOPED_TRACE(Narrow(sync));
        const Outcome run = Host({L"compare", pa, pb, L"-o", diff, L"--sync", sync, L"--frames", L"12", L"--dll", kDuoscope});
        ASSERT_EQ(run.exit, 0u) << run.err;
        EXPECT_HAS(run.out, "compared 12 frames");
        EXPECT_HAS(run.out, std::string("synchronisation ") + Narrow(sync));
        ExpectDifferenceOf(Read(diff), Read(pa), Read(pb), 12);
    }
}

// The CSV's rows as columns by name.
std::vector<std::map<std::string, std::string>> CsvRows(const std::string& text)
{
    std::vector<std::map<std::string, std::string>> rows;
    std::vector<std::string> names;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a line end is still a row.
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> cells;
        // The comparison is <= so that a line ending in a comma yields an empty last cell. For
        // "a," the end is 2: the first turn takes "a", the second starts at 2 and takes an empty
        // text, and the third would start at 3 and stops.
        for (size_t from = at; from <= end;) {
            // Taking the smaller of the two keeps the search inside the line, because the next
            // comma may belong to a later row or not exist at all.
            const size_t comma = std::min(text.find(',', from), end);
            cells.push_back(text.substr(from, comma - from));
            from = comma + 1;
        }
        // The first line supplies the column names; every later one becomes a row keyed by them.
        // Quoted cells are not handled, so a cell must not contain a comma.
        if (names.empty()) {
            names = cells;
        } else {
            std::map<std::string, std::string> row;
            // A row that is too short simply lacks its last columns, which at() then reports by
            // throwing; surplus cells are dropped.
            for (size_t i = 0; i < names.size() && i < cells.size(); ++i)
                row[names[i]] = cells[i];
            rows.push_back(row);
        }
        at = end + 1;
    }
    return rows;
}

// Formats an expected value the way the CSV writes it, so that figures are compared as text and
// the number of decimals is checked along with the value. Infinity, the PSNR of equal pictures, is
// spelled out instead of being left to printf.
std::string Figure(double value, const char* format)
{
    if (std::isinf(value))
        return "inf";
    char text[64];
    snprintf(text, sizeof text, format, value);
    return text;
}

// The mixed modes on the demo clips: the sources play both clips on one timeline, so every run
// gives the same pictures and figures; each picture is the difference of the two frames the CSV
// and JSON name for it (-1: the zero picture before an input's first frame), and its figures are
// those of that pair.
TEST_F(HostTest, MixedModesAreRepeatableAndMeasureTheFramesTheyName)
{
    const std::wstring dir = Path(L"mixed");
    CreateDirectoryW(dir.c_str(), nullptr);
    ASSERT_EQ(Host({L"make-clips", dir}).exit, 0u);
    const std::wstring pa = dir + L"\\clip-a.avi", pb = dir + L"\\clip-b.avi", diff = dir + L"\\diff.avi",
                       json = dir + L"\\f.json", csv = dir + L"\\f.csv";
    const AviClip a = Read(pa), b = Read(pb);
    nz::avi::PictureFormat format;
    ASSERT_EQ(nz::avi::FormatForSubtype(MEDIASUBTYPE_RGB24, a.format, &format), S_OK);
    nz::figures::PictureFigures figures(format, false, false);
    // Stands in for the frame of an input that has not delivered one yet, which the rows mark with
    // the index -1.
    const std::vector<BYTE> zero(a.frames[0].size(), 0);
    // The bounds follow from the clips of 30 frames each: one picture for each frame of either
    // input is about 60, one for each frame of A about 30. The small margin leaves room for what
    // happens at the start and the end.
    const struct {
        const wchar_t* sync;
        size_t least, most;  // pictures: about one a frame of A, or one for every frame of either
    } modes[] = {{L"-1", 59, 61}, {L"2", 29, 32}, {L"3", 29, 32}};
    for (const auto& mode : modes) {
        SCOPED_TRACE("--sync " + Narrow(mode.sync));
        std::string first[3];
        // Ten identical runs, since an order that depended on thread timing might well repeat once
        // or twice by luck. The first run's three files are the reference for the other nine.
        for (int run = 0; run < 10; ++run) {
            const Outcome result = Host({L"compare", pa, pb, L"-o", diff, L"--sync", mode.sync, L"--json", json, L"--csv", csv,
                                         L"--dll", kDuoscope});
            ASSERT_EQ(result.exit, 0u) << result.err;
            const std::string got[3] = {ReadAll(diff), ReadAll(json), ReadAll(csv)};
            if (run == 0) {
                std::copy(got, got + 3, first);
                continue;
            }
            // Compared as a plain truth value, because a failing EXPECT_EQ would print both binary
            // clips in full.
            EXPECT_TRUE(got[0] == first[0]) << "run " << run << ": another difference clip";
            EXPECT_EQ(got[1], first[1]) << "run " << run;
            EXPECT_EQ(got[2], first[2]) << "run " << run;
        }
        // This is the clip of the last run, while the rows come from the first. They can be used
        // together because the runs were just required to be identical.
        const AviClip out = Read(diff);
        const auto rows = CsvRows(first[2]);
        EXPECT_GE(rows.size(), mode.least);
        EXPECT_LE(rows.size(), mode.most);
        // The clip keeps A's timing: one frame a frame time of A, the last picture made for it.
        ASSERT_EQ(out.frames.size(), a.frames.size());
        const auto slotOf = [&](size_t k) {
            // Turns a picture's time into the index of the output frame it falls on: at 25 frames
            // a second, 0.040000 s x 25 / 1 gives frame 1. Rounding, not truncation, is needed
            // because the time is printed with limited decimals and may sit just below the exact
            // value.
            return size_t(std::llround(std::stod(rows[k].at("time")) * double(a.rate) / double(a.scale)));
        };
        long lastA = -1, lastB = -1;
        for (size_t k = 0; k < rows.size(); ++k) {
            SCOPED_TRACE("picture " + std::to_string(k));
            // A copy, because operator[] is not available on a constant map.
            auto row = rows[k];
            const size_t slot = slotOf(k);
            ASSERT_LT(slot, out.frames.size());
            // Several pictures can share one output frame, as about 60 pictures must fit into 30
            // places in the first mode. Just the last of them remains in the clip, so a picture is
            // looked for only when the next row belongs to another place or there is no next row.
            const bool shown = k + 1 == rows.size() || slotOf(k + 1) != slot;
            const long i = std::stol(row["frame_a"]), j = std::stol(row["frame_b"]);
            EXPECT_HAS(first[1], "{\"frame\": " + std::to_string(k) + ", \"time\": " + row["time"] + ", \"frame_a\": " +
                                     std::to_string(i) + ", \"frame_b\": " + std::to_string(j) + ",");
            // The indices come from a text file and are used to index the clips further down, so
            // the range check has to stop the test.
            ASSERT_TRUE(i >= -1 && i < long(a.frames.size()) && j >= -1 && j < long(b.frames.size()));
            EXPECT_TRUE(i >= 0 || j >= 0);
            // Time runs forward for both inputs: a frame may be used again in the next picture,
            // but a picture never goes back to an earlier one.
            EXPECT_GE(i, lastA);
            EXPECT_GE(j, lastB);
            lastA = i;
            lastB = j;
            const std::vector<BYTE>& fa = i >= 0 ? a.frames[size_t(i)] : zero;
            const std::vector<BYTE>& fb = j >= 0 ? b.frames[size_t(j)] : zero;
            // The expected difference is made for each row, also for pictures that were replaced
            // in the clip, because their figures are still listed and are checked below.
            std::vector<BYTE> d(fa.size());
            for (size_t n = 0; n < fa.size(); ++n)
                d[n] = CompareRule(fa[n], fb[n]);
            if (shown)
                EXPECT_TRUE(out.frames[slot] == d) << "frame " << slot << " is not the difference of A " << i << " and B " << j;
            nz::figures::FrameFigures f;
            figures.Measure(fa.data(), fb.data(), &f);
            figures.MeasureDifference(d.data(), &f);
            const char* planes[3] = {"psnr_R", "psnr_G", "psnr_B"};
            // The overall PSNR is taken from the errors and samples of the three planes added up.
            // Averaging the three PSNR values would give a different number, since decibels are
            // logarithmic.
            std::uint64_t errors = 0, samples = 0;
            for (int p = 0; p < 3; ++p) {
                EXPECT_EQ(row[planes[p]], Figure(nz::figures::Psnr(f.squaredErrors[p], f.samples[p]), "%.6f")) << planes[p];
                errors += f.squaredErrors[p];
                samples += f.samples[p];
            }
            EXPECT_EQ(row["psnr_all"], Figure(nz::figures::Psnr(errors, samples), "%.6f"));
            EXPECT_EQ(row["ssim_luma"], Figure(f.ssim, "%.8f"));
            EXPECT_EQ(row["mean_deviation"], Figure(f.meanDeviation, "%.6f"));
            EXPECT_EQ(row["max_deviation"], std::to_string(f.maxDeviation));
        }
    }
    // The suite's teardown deletes only files directly in its own folder, so this subfolder is
    // emptied and removed here.
    for (const wchar_t* name : {L"clip-a.avi", L"clip-b.avi", L"diff.avi", L"f.json", L"f.csv"})
        DeleteFileW((dir + L"\\" + name).c_str());
    RemoveDirectoryW(dir.c_str());
}

// Frames of one colour, and one with a red upper half and a blue lower half.
struct Colour {
    // The members stand in the byte order of an RGB24 pixel in memory, blue first, so red is {0,
    // 0, 255}.
    BYTE b, g, r;
};
const Colour kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{0, 0, 255}, kBlue{255, 0, 0};

// A bottom-up RGB24 frame: the upper `split` picture rows in `top`, the rest in `bottom`.
std::vector<BYTE> RgbFrame(LONG w, LONG h, Colour top, Colour bottom, LONG split)
{
    // Rows are laid out without padding. RGB24 rows in an AVI are padded to four bytes, so this
    // fits widths where w x 3 is a multiple of 4, such as 16 with its 48 bytes.
    std::vector<BYTE> f(size_t(w) * h * 3);
    for (LONG y = 0; y < h; ++y) {
        const Colour c = y < split ? top : bottom;
        // The picture's top row is stored last. With h = 8 and w = 16, row 0 starts at byte 7 x 48
        // = 336 and row 7 at byte 0.
        BYTE* row = f.data() + size_t(h - 1 - y) * w * 3;
        for (LONG x = 0; x < w; ++x) {
            row[x * 3] = c.b;
            row[x * 3 + 1] = c.g;
            row[x * 3 + 2] = c.r;
        }
    }
    return f;
}

struct Yuv {
    int y, u, v;
};
// The samples the converter gives for RGB24 when no colour standard is chosen: luma uses the full
// range, 0 for black and 255 for white, and both of these have neutral chroma of 128.
const Yuv kBlackYuv{0, 128, 128}, kWhiteYuv{255, 128, 128}, kRedYuv{76, 91, 255}, kBlueYuv{29, 239, 103};

// The name is what goes after --to, and the FourCC is what the output file must carry; they can
// differ, as yuyv is stored as YUY2. If planar is false, the layout is packed with two bytes a
// pixel; vFirst has a meaning for separate chroma planes only.
struct Target {
    const wchar_t* name;
    const char* fourcc;
    bool planar;
    bool vFirst;
    bool interleaved = false; // NV12: U, V pairs after Y
};

// Reads luma and chroma of output row `row` (picture top first) from a converted frame.
Yuv Sample(const std::vector<BYTE>& f, const Target& t, size_t w, size_t h, size_t row)
{
    // Packed pixels come in pairs of four bytes: Y, U, Y, V. The frames used here have one colour
    // across a row, so the two luma samples at p[0] and p[2] must agree, and the first pair speaks
    // for the whole row.
    if (!t.planar) {
        const BYTE* p = f.data() + row * w * 2;
        EXPECT_EQ(p[0], p[2]);
        return {p[0], p[1], p[3]};
    }
    // Each chroma plane has a quarter of the luma samples, which is exact only for even sizes. A
    // 16x8 frame has 128 bytes of luma and 32 in each chroma plane.
    const size_t ySize = w * h, cSize = ySize / 4;
    if (t.interleaved) {
        // A row of pairs is as wide as a luma row and serves two picture rows. Row 7 of a 16x8
        // frame is read at 128 + 3 x 16 = 176.
        const BYTE* uv = f.data() + ySize + (row / 2) * w;
        return {f[row * w], uv[0], uv[1]};
    }
    const BYTE* first = f.data() + ySize;
    const BYTE* second = first + cSize;
    // In separate planes a chroma row is half as wide, so row 7 starts at 3 x 8 = 24 within its
    // plane.
    const size_t c = (row / 2) * (w / 2);
    return {f[row * w], (t.vFirst ? second : first)[c], (t.vFirst ? first : second)[c]};
}

// Converts four small frames to each target and reads one sample near the top and one near the
// bottom. The first three frames have a single colour and check the values; the fourth, red above
// blue, checks the row order.
TEST_F(HostTest, ConvertGivesTheKnownValuesInEveryTarget)
{
    const LONG w = 16, h = 8;
    AviVideoFormat format;
    format.width = w;
    format.height = h;
    const Frames frames = {RgbFrame(w, h, kBlack, kBlack, h), RgbFrame(w, h, kWhite, kWhite, h),
                           RgbFrame(w, h, kRed, kRed, h), RgbFrame(w, h, kRed, kBlue, 4)};
    const std::wstring in = Path(L"colours.avi");
    ASSERT_EQ(nz::avi::WriteUncompressedAvi(in.c_str(), format, frames), S_OK);
    const Target targets[] = {{L"yuy2", "YUY2", false, false}, {L"yuyv", "YUY2", false, false},
                              {L"i420", "I420", true, false},  {L"iyuv", "IYUV", true, false},
                              {L"yv12", "YV12", true, true},   {L"nv12", "NV12", true, false, true}};
    for (const Target& t : targets) {
        for (bool invert : {true, false}) {
            // The option that turns row inversion off is tried on one planar and one packed
            // target; the other targets run with the default only.
            if (!invert && t.name != std::wstring(L"i420") && t.name != std::wstring(L"yuy2"))
                continue;
            SCOPED_TRACE(Narrow(t.name) + (invert ? "" : " --no-invert"));
            const std::wstring out = Path((std::wstring(L"conv-") + t.name + L".avi").c_str());
            std::vector<std::wstring> args = {L"convert", in, L"-o", out, L"--to", t.name, L"--dll", kChromafold};
            if (!invert)
                args.push_back(L"--no-invert");
            const Outcome run = Host(args);
            ASSERT_EQ(run.exit, 0u) << run.err;
            EXPECT_HAS(run.out, "converted 4 frames");
            EXPECT_HAS(run.out, std::string("-> ") + Narrow(out) + " ('" + t.fourcc + "'");  // the FourCC the file holds
            const AviClip clip = Read(out);
            EXPECT_EQ(clip.format.biCompression, DWORD(t.fourcc[0]) | DWORD(t.fourcc[1]) << 8 | DWORD(t.fourcc[2]) << 16 |
                                                     DWORD(t.fourcc[3]) << 24);
            EXPECT_EQ(clip.format.biWidth, w);
            ASSERT_EQ(clip.frames.size(), 4u);
            // 4:2:0 layouts take 12 bits a pixel and packed 4:2:2 takes 16: 192 and 256 bytes for
            // a 16x8 frame.
            const size_t bytes = t.planar ? size_t(w) * h * 3 / 2 : size_t(w) * h * 2;
            // Indexed by frame, then top or bottom. The source is stored bottom-up, so with
            // inversion off its rows come out upside down and the fourth frame must show blue on
            // top; the single-colour frames look the same either way.
            const Yuv expected[4][2] = {{kBlackYuv, kBlackYuv}, {kWhiteYuv, kWhiteYuv}, {kRedYuv, kRedYuv},
                                        {invert ? kRedYuv : kBlueYuv, invert ? kBlueYuv : kRedYuv}};
            for (size_t k = 0; k < 4; ++k) {
                ASSERT_EQ(clip.frames[k].size(), bytes) << "frame " << k;
                for (size_t half = 0; half < 2; ++half) {
                    // The first and the last row are as far as possible from the colour change.
                    // The change itself lies between rows 3 and 4, so no chroma sample, which
                    // covers rows in pairs, mixes the two colours.
                    const Yuv got = Sample(clip.frames[k], t, w, h, half ? h - 1 : 0);
                    const Yuv want = expected[k][half];
                    EXPECT_EQ(got.y, want.y) << "frame " << k << (half ? " bottom" : " top");
                    EXPECT_EQ(got.u, want.u) << "frame " << k << (half ? " bottom" : " top");
                    EXPECT_EQ(got.v, want.v) << "frame " << k << (half ? " bottom" : " top");
                }
            }
        }
    }
}

// --colour picks the converter's matrix and range: black and white at the limited or full range
// of each standard, the same samples in every 4:2:0 layout.
TEST_F(HostTest, ConvertTakesAColourStandard)
{
    const LONG w = 16, h = 8;
    AviVideoFormat format;
    format.width = w;
    format.height = h;
    const Frames frames = {RgbFrame(w, h, kBlack, kWhite, 4), RgbFrame(w, h, kRed, kBlue, 4)};
    const std::wstring in = Path(L"standards.avi");
    ASSERT_EQ(nz::avi::WriteUncompressedAvi(in.c_str(), format, frames), S_OK);
    const struct {
        // Limited range puts black at 16 and white at 235, full range at 0 and 255, whichever
        // matrix is used.
        const wchar_t* colour;
        int black, white;
    } cases[] = {{L"601", 16, 235}, {L"709", 16, 235}, {L"601-full", 0, 255}, {L"709-full", 0, 255}};
    const Target i420{L"i420", "I420", true, false}, nv12{L"nv12", "NV12", true, false, true};
    std::vector<Yuv> reds;
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.colour));
        std::vector<Yuv> got[2];
        for (const Target* t : {&i420, &nv12}) {
            const std::wstring out = Path((std::wstring(L"std-") + t->name + L".avi").c_str());
            const Outcome run = Host({L"convert", in, L"-o", out, L"--to", t->name, L"--colour", c.colour, L"--dll",
                                      kChromafold});
            ASSERT_EQ(run.exit, 0u) << run.err;
            EXPECT_HAS(run.out, "colour " + Narrow(c.colour));
            const AviClip clip = Read(out);
            ASSERT_EQ(clip.frames.size(), 2u);
            for (size_t k = 0; k < 2; ++k)
                for (size_t row : {size_t(0), size_t(h - 1)})
                    got[t == &nv12].push_back(Sample(clip.frames[k], *t, w, h, row));
        }
        ASSERT_EQ(got[0].size(), got[1].size());
        // The two layouts store the same samples in different places, so after Sample has found
        // them the lists must be identical.
        for (size_t i = 0; i < got[0].size(); ++i) {
            EXPECT_EQ(got[0][i].y, got[1][i].y) << i;
            EXPECT_EQ(got[0][i].u, got[1][i].u) << i;
            EXPECT_EQ(got[0][i].v, got[1][i].v) << i;
        }
        // Frame 0: black above white.
        EXPECT_EQ(got[0][0].y, c.black);
        EXPECT_EQ(got[0][1].y, c.white);
        // Black and white carry no colour, so both chroma samples stay at the neutral 128 in each
        // standard.
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(got[0][i].u, 128) << i;
            EXPECT_EQ(got[0][i].v, 128) << i;
        }
        // Sample 2 is the top of the second frame, the red half. The list follows the order of the
        // cases, so entry 0 belongs to 601 and entry 1 to 709.
        reds.push_back(got[0][2]);
    }
    // Red differs between the standards and from the default's 76, 91, 255.
    EXPECT_NE(reds[0].y, reds[1].y);
    // If the host accepted --colour but did not pass it on, red would come out with the default's
    // three values, and this check would fail for each standard.
    for (const Yuv& r : reds)
        EXPECT_FALSE(r.y == kRedYuv.y && r.u == kRedYuv.u && r.v == kRedYuv.v);
}

// An AVI whose stream claims a compressed format: our writer's file with its codes patched.
void WriteCompressedAvi(const std::wstring& path)
{
    AviVideoFormat format;
    format.width = 16;
    format.height = 8;
    // Three RGB24 frames with every byte 7. What the frames hold does not matter, because the
    // stream is to be refused for its declared format.
    ASSERT_EQ(nz::avi::WriteUncompressedAvi(path.c_str(), format, Frames(3, std::vector<BYTE>(16 * 8 * 3, 7))), S_OK);
    std::string bytes = ReadAll(path);
    const size_t strh = bytes.find("strh"), strf = bytes.find("strf");
    ASSERT_NE(strh, std::string::npos);
    ASSERT_NE(strf, std::string::npos);
    // Behind the chunk's tag and size, 8 bytes together, comes the 4-byte stream type and then the
    // handler. The replacement is as long as the old code, so no size or offset elsewhere in the
    // file changes.
    bytes.replace(strh + 8 + 4, 4, "MJPG");   // fccHandler
    // The bitmap header starts 8 bytes after the tag; its size, width, height, planes and bit
    // count take 4 + 4 + 4 + 2 + 2 = 16 bytes before the compression code.
    bytes.replace(strf + 8 + 16, 4, "MJPG");  // biCompression
    ASSERT_TRUE(WriteAll(path, bytes));
}

// One table covers the two kinds of failure: exit code 1 for a command line that makes no sense, 2
// for a run that cannot be done. Each message part has to appear somewhere in stderr.
TEST_F(HostTest, ErrorsGiveAMessageAndTheirExitCode)
{
    AviVideoFormat small;
    small.width = 8;
    small.height = 8;
    const std::wstring a = Path(L"err-a.avi"), b = Path(L"err-b.avi"), big = Path(L"err-big.avi"),
                       mjpg = Path(L"err-mjpg.avi"), out = Path(L"err-out.avi");
    ASSERT_EQ(nz::avi::WriteUncompressedAvi(a.c_str(), small, Frames(3, std::vector<BYTE>(8 * 8 * 3, 50))), S_OK);
    ASSERT_EQ(nz::avi::WriteUncompressedAvi(b.c_str(), small, Frames(3, std::vector<BYTE>(8 * 8 * 3, 40))), S_OK);
    AviVideoFormat large = small;
    large.width = 16;
    ASSERT_EQ(nz::avi::WriteUncompressedAvi(big.c_str(), large, Frames(3, std::vector<BYTE>(16 * 8 * 3, 40))), S_OK);
    WriteCompressedAvi(mjpg);
    const std::wstring missing = Path(L"no-such.avi"), empty = Path(L"err-empty.avi"), wrongSize = Path(L"err-size.avi"),
                       rgb565 = Path(L"err-565.avi"), text = Path(L"err-text.avi");
    ASSERT_EQ(nz::avi::WriteUncompressedAvi(empty.c_str(), small, Frames()), S_OK);
    Frames sized(4, std::vector<BYTE>(8 * 8 * 3, 9));
    // The third of four frames shrinks from 8 x 8 x 3 = 192 bytes to 100, so the message has to
    // name frame 2, counted from 0, and both sizes.
    sized[2].resize(100);
    ASSERT_EQ(WriteClip(wrongSize, small, sized), S_OK);
    AviVideoFormat sixteen = small;
    // The masks describe 5 bits of red, 6 of green and 5 of blue. Such a clip is a good input for
    // convert but not for compare, which is the case tested here.
    sixteen.bitCount = 16;
    sixteen.masks[0] = 0xF800;
    sixteen.masks[1] = 0x07E0;
    sixteen.masks[2] = 0x001F;
    ASSERT_EQ(nz::avi::WriteUncompressedAvi(rgb565.c_str(), sixteen, Frames(2, std::vector<BYTE>(8 * 8 * 2, 3))), S_OK);
    ASSERT_TRUE(WriteAll(text, "not a clip at all, just some text that is long enough"));
    struct Case {
        const char* what;
        std::vector<std::wstring> args;
        DWORD exit;
        std::vector<const char*> message;
    };
    // The folder is never created, so opening a file in it fails with a path error and not with a
    // missing file.
    const std::wstring noDir = Path(L"no-such-dir\\out.avi");
    const Case cases[] = {
        {"no command", {}, 1, {"no command given", "usage:"}},
        {"unknown command", {L"frobnicate"}, 1, {"unknown command \"frobnicate\""}},
        {"compare of one file", {L"compare", a, L"-o", out}, 1, {"compare takes two input files"}},
        {"usage names every mode", {L"compare", a}, 1, {"--sync 0|1|N>=2|N<0"}},
        {"bad sync", {L"compare", a, b, L"-o", out, L"--sync", L"fast"}, 1, {"--sync needs a whole number"}},
        {"bad frame count", {L"compare", a, b, L"-o", out, L"--frames", L"0"}, 1, {"--frames needs a whole number of at least 1"}},
        {"option without value", {L"compare", a, b, L"-o"}, 1, {"-o needs a value"}},
        {"unknown option", {L"convert", a, L"-o", out, L"--to", L"i420", L"--fast"}, 1, {"unknown option --fast"}},
        {"unknown target", {L"convert", a, L"-o", out, L"--to", L"nv21"}, 1, {"unknown output format \"nv21\""}},
        {"unknown colour", {L"convert", a, L"-o", out, L"--to", L"i420", L"--colour", L"2020"}, 1,
         {"unknown colour \"2020\""}},
        {"missing input", {L"compare", missing, b, L"-o", out, L"--dll", kDuoscope}, 2,
         {"cannot open", "no-such.avi", "0x80070002"}},
        {"missing converter input", {L"convert", missing, L"-o", out, L"--to", L"i420", L"--dll", kChromafold}, 2,
         {"cannot open", "0x80070002"}},
        {"compressed input", {L"convert", mjpg, L"-o", out, L"--to", L"i420", L"--dll", kChromafold}, 2,
         {"unsupported format in", "err-mjpg.avi", "'MJPG' video is compressed", ": 0x"}},
        {"compressed compare input", {L"compare", mjpg, a, L"-o", out, L"--dll", kDuoscope}, 2,
         {"unsupported format in", "'MJPG' video is compressed; nzhost takes uncompressed AVI", "-c:v rawvideo", ": 0x"}},
        {"no frames", {L"compare", a, empty, L"-o", out, L"--dll", kDuoscope}, 2, {"err-empty.avi holds no video frames"}},
        {"a frame of the wrong size", {L"convert", wrongSize, L"-o", out, L"--to", L"i420", L"--dll", kChromafold}, 2,
         {"frame 2 of", "err-size.avi holds 100 bytes, but a 8x8 RGB24 frame has 192"}},
        {"16-bit RGB to compare", {L"compare", rgb565, rgb565, L"-o", out, L"--dll", kDuoscope}, 2,
         {"RGB565 video; compare takes uncompressed RGB24, RGB32 or YUV video", "VFW_E_TYPE_NOT_ACCEPTED"}},
        {"not an AVI", {L"compare", text, a, L"-o", out, L"--dll", kDuoscope}, 2,
         {"cannot read", "err-text.avi as an AVI file: it is not an AVI file", "VFW_E_INVALID_FILE_FORMAT"}},
        {"sizes differ", {L"compare", a, big, L"-o", out, L"--dll", kDuoscope}, 2,
         {"frame sizes differ", "8x8", "16x8", "0x8004022A (VFW_E_TYPE_NOT_ACCEPTED"}},
        {"missing DLL", {L"compare", a, b, L"-o", out, L"--dll", Path(L"Nothing.dll")}, 2,
         {"no such file", "Nothing.dll", "0x80070002"}},
        {"not a DLL", {L"convert", a, L"-o", out, L"--to", L"i420", L"--dll", a}, 2,
         {"err-a.avi is not a DLL", "0x800700C1 (ERROR_BAD_EXE_FORMAT"}},
        {"no such picture frame", {L"compare", a, b, L"-o", out, L"--png", Path(L"x.png"), L"--at", L"7", L"--dll", kDuoscope}, 2,
         {"--at 7: the run gives 3 difference pictures", "E_INVALIDARG"}},
        {"unwritable output", {L"compare", a, b, L"-o", noDir, L"--dll", kDuoscope}, 2,
         {"cannot write", "no-such-dir\\out.avi", "0x80070003 (ERROR_PATH_NOT_FOUND"}},
        {"info of a missing DLL", {L"info", Path(L"Nothing.dll")}, 2, {"no such file", "0x80070002"}},
        {"info of a clip", {L"info", a}, 2, {"err-a.avi is not a DLL", "ERROR_BAD_EXE_FORMAT"}},
        {"info of a program", {L"info", kHost}, 2, {"is a Windows program, not a DLL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what an earlier case may have left, so that the check for an output below speaks
        // about this run alone.
        DeleteFileW(out.c_str());
        const Outcome run = Host(c.args);
        EXPECT_EQ(run.exit, c.exit) << run.err;
        for (const char* part : c.message)
            EXPECT_HAS(run.err, part);
        // These rules hold for failed runs only. A usage error may print the usage text as well,
        // which takes more than one line, and has no system code to name.
        if (c.exit == 2) {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line:\n" << run.err;
            EXPECT_TRUE(HasNamedHresult(run.err)) << run.err;
            EXPECT_FALSE(Exists(out)) << "a failed run leaves no output";
        }
    }
}

// --help of each command names every option it takes, the modes, columns and exit codes;
// --version names the filters' DLLs; messages give paths as they were typed.
TEST_F(HostTest, HelpVersionAndPathsAsGiven)
{
    const struct {
        const wchar_t* command;
        std::vector<const char*> parts;
    } helps[] = {
        {L"compare", {"  -o FILE ", "  --sync MODE ", "N>=2", "N<0", "  --frames N ", "  --png FILE ", "  --at N ", "  --json FILE ",
                      "  --csv FILE ", "  --overall-csv FILE ", "  --keep-partial ", "  --dll FILE ", "  -h, --help ",
                      "Mixed modes on files", "frame_a, frame_b", "psnr_all", "ssim_luma", "differing", "Exit codes: 0"}},
        {L"convert", {"  -o FILE ", "  --to FORMAT ", "stored as 'YUY2'", "  --colour STANDARD ", "  --no-invert ", "  --keep-partial ",
                      "  --dll FILE ", "Exit codes: 0"}},
        {L"make-clips", {"  --frames N ", "  --size WxH ", "  --format F "}},
        {L"info", {"usage: nzhost info FILE.dll"}},
    };
    for (const auto& h : helps) {
        SCOPED_TRACE(Narrow(h.command));
        // Both spellings, the option after the command and the help command in front of it, must
        // give the same parts.
        for (const std::vector<std::wstring>& args : {std::vector<std::wstring>{h.command, L"--help"},
                                                       std::vector<std::wstring>{L"help", h.command}}) {
            const Outcome run = Host(args);
            EXPECT_EQ(run.exit, 0u) << run.err;
            for (const char* part : h.parts)
                EXPECT_HAS(run.out, part);
        }
    }
    const Outcome help = Host({L"--help"});
    EXPECT_EQ(help.exit, 0u);
    EXPECT_HAS(help.out, "usage:");
    EXPECT_HAS(help.out, "COMMAND --help");

    // The version run also names both filters, so it shows that the host found out about the two
    // DLLs without being given their paths.
    const Outcome version = Host({L"--version"});
    EXPECT_EQ(version.exit, 0u) << version.err;
    EXPECT_HAS(version.out, "nzhost 1.7.47 (");
    EXPECT_HAS(version.out, "Nerio Zemo Video Compare: ");
    EXPECT_HAS(version.out, "Nerio Zemo RGB to YUV Converter: ");

    // Relative paths with forward slashes, as a shell user types them, come back as typed.
    const Outcome made = Host({L"make-clips", L"typed/clips", L"--frames", L"2"});
    ASSERT_EQ(made.exit, 0u) << made.err;
    EXPECT_HAS(made.out, "wrote typed/clips/clip-a.avi and typed/clips/clip-b.avi");
    // The first input exists and the second does not, so the message must be about the second.
    const Outcome missing = Host({L"compare", L"typed/clips/clip-a.avi", L"typed/none.avi", L"-o", L"typed/x.avi"});
    EXPECT_HAS(missing.err, "cannot open typed/none.avi: ");
    const Outcome dll = Host({L"compare", L"typed/clips/clip-a.avi", L"typed/clips/clip-b.avi", L"-o", L"typed/x.avi", L"--dll",
                              L"typed/clips/clip-a.avi"});
    EXPECT_HAS(dll.err, "nzhost: error: typed/clips/clip-a.avi is not a DLL");
    // The system's text for a file that is no program contains the placeholder %1. It must not
    // reach the user unfilled.
    EXPECT_EQ(dll.err.find("%1"), std::string::npos) << dll.err;
    // Both streams of the three runs are searched for a backslash: a single one means that a path
    // was rewritten on its way into a message.
    for (const Outcome* run : {&made, &missing, &dll})
        EXPECT_EQ((run->out + run->err).find('\\'), std::string::npos) << run->out << run->err;
    // The relative paths lead to the files the child made because it ran in this process's current
    // directory. They lie outside the suite's folder, so its teardown would not reach them.
    DeleteFileW(L"typed\\clips\\clip-a.avi");
    DeleteFileW(L"typed\\clips\\clip-b.avi");
    RemoveDirectoryW(L"typed\\clips");
    RemoveDirectoryW(L"typed");
}

// Without -o the pictures are measured and nothing is written.
TEST_F(HostTest, CompareWithoutAnOutputOnlyMeasures)
{
    const std::wstring dir = Path(L"measure");
    CreateDirectoryW(dir.c_str(), nullptr);
    ASSERT_EQ(Host({L"make-clips", dir}).exit, 0u);
    const Outcome run = Host({L"compare", dir + L"\\clip-a.avi", dir + L"\\clip-b.avi", L"--dll", kDuoscope});
    ASSERT_EQ(run.exit, 0u) << run.err;
    EXPECT_HAS(run.out, "max |d-128| 24, 10 of 30 frames differ");
    EXPECT_HAS(run.out, "difference clip: none written (no -o)");
    EXPECT_TRUE(HiddenFiles(dir).empty());
    for (const wchar_t* name : {L"clip-a.avi", L"clip-b.avi"})
        DeleteFileW((dir + L"\\" + name).c_str());
    // Removing the folder succeeds only if it is empty, so this call is itself the proof that the
    // run wrote nothing next to its inputs.
    EXPECT_TRUE(RemoveDirectoryW(dir.c_str())) << "only the clips were there";
}

TEST_F(HostTest, UnregisteredFilterIsNamedWithItsCode)
{
    // The same class ID that the info command must print for this DLL in the test further down.
    const CLSID duoscope = {0x598fb8f7, 0xc4c5, 0x47b8, {0x84, 0x61, 0x95, 0x96, 0x29, 0x19, 0xa7, 0xd1}};
    IUnknown* probe = nullptr;
    const HRESULT hr = CoCreateInstance(duoscope, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&probe));
    if (probe)
        probe->Release();
    // Whether the filter is registered depends on the machine. The message under test can only
    // appear if it is not, so any other answer to the probe skips the test instead of failing it.
    if (hr != REGDB_E_CLASSNOTREG)
        GTEST_SKIP() << "Duoscope is registered in this prefix";
    AviVideoFormat format;
    format.width = 8;
    format.height = 8;
    const std::wstring a = Path(L"reg-a.avi");
    ASSERT_EQ(nz::avi::WriteUncompressedAvi(a.c_str(), format, Frames(2, std::vector<BYTE>(8 * 8 * 3, 1))), S_OK);
    // No --dll here: that makes the host ask for the registered filter. One clip serves as both
    // inputs because the run has to end before any frame matters.
    const Outcome run = Host({L"compare", a, a, L"-o", Path(L"reg-out.avi")});
    EXPECT_EQ(run.exit, 2u);
    EXPECT_HAS(run.err, "Nerio Zemo Video Compare is not registered");
    EXPECT_HAS(run.err, "0x80040154 (REGDB_E_CLASSNOTREG");
}

// The default parameter values are part of the listing: synchronisation 0 for the comparer, invert
// 1 for the converter. A changed default in either filter shows up here.
TEST_F(HostTest, InfoListsClassesPinsAndVersion)
{
    struct Case {
        std::wstring dll;
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {kDuoscope,
         {"class {598FB8F7-C4C5-47B8-8461-95962919A7D1}: filter",          "pin \"Input 0\"", "pin \"Input 1\"", "pin \"Output 0\"", "version 1.7.47", "Parameter name: synchronisation Value: 0"}},
        {kChromafold,
         {"class {D710F353-A342-4335-AA5F-4C9BE46F019A}: filter",          "pin \"XForm In\" (id \"In\"): input", "pin \"XForm Out\" (id \"Out\"): output", "version 1.7.47",
          "Parameter name: invert Value: 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.dll));
        const Outcome run = Host({L"info", c.dll});
        ASSERT_EQ(run.exit, 0u) << run.err;
        for (const char* line : c.lines)
            EXPECT_HAS(run.out, line);
    }
}

TEST_F(HostTest, ClipsOfDifferentRatesArePairedByTime)
{
    AviVideoFormat format;
    format.width = 16;
    format.height = 8;
    struct Case {
        const char* what;
        DWORD rateA, rateB;
        const wchar_t* sync;
    } const cases[] = {{"25 fps against 30 fps", 25, 30, L"0"},
                       {"30 fps against 25 fps", 30, 25, L"0"},
                       {"25 fps against 30 fps led by the second", 25, 30, L"1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 0.8 s each; frame k of A differs from every frame of B.
        const Frames a = nz::test::PatternFrames(format, int(c.rateA * 4 / 5));
        // B takes the pattern frames from number 100 on. With shared pictures a wrong pairing
        // could still produce a right-looking difference.
        Frames b = nz::test::PatternFrames(format, int(c.rateB * 4 / 5) + 100);
        b.erase(b.begin(), b.begin() + 100);
        const std::wstring pa = Path(L"rate-a.avi"), pb = Path(L"rate-b.avi"), diff = Path(L"rate-diff.avi");
        ASSERT_EQ(WriteClip(pa, format, a, 1, c.rateA), S_OK);
        ASSERT_EQ(WriteClip(pb, format, b, 1, c.rateB), S_OK);
        const Outcome run = Host({L"compare", pa, pb, L"-o", diff, L"--sync", c.sync, L"--dll", kDuoscope});
        ASSERT_EQ(run.exit, 0u) << run.err;
        EXPECT_HAS(run.out, "frames are paired by time");
        const bool second = c.sync == std::wstring(L"1");
        // Sync 1 lets the second clip lead. The leading clip sets the number of output frames and
        // their rate; the other one is sampled at those times.
        const DWORD leadRate = second ? c.rateB : c.rateA, followRate = second ? c.rateA : c.rateB;
        const AviClip out = Read(diff);
        EXPECT_EQ(out.scale, 1u);
        EXPECT_EQ(out.rate, leadRate) << "the difference clip has the leading clip's rate";
        // Leading frame k starts at k / leadRate s; the following frame covering it is
        // floor(k x followRate / leadRate).
        const Pairing pair = [&](size_t k) {
            // With 25 leading 30, frame 7 starts at 0.28 s and 7 x 30 / 25 = 8.4 gives frame 8,
            // which is shown from 0.267 s to 0.3 s. The integer division does the rounding down.
            // The pair is returned with A's index first, whichever clip leads.
            const size_t j = k * followRate / leadRate;
            return second ? std::pair<size_t, size_t>(j, k) : std::pair<size_t, size_t>(k, j);
        };
        ExpectDifferenceOf(out, Read(pa), Read(pb), second ? b.size() : a.size(), pair);
    }
}

TEST_F(HostTest, ReadsAudioFirstClipsAndOddWidthI420)
{
    AviVideoFormat rgb;
    rgb.width = 32;
    rgb.height = 16;
    AviVideoFormat i420;
    // I420 of this width has luma rows of 642 bytes and chroma rows of 321, neither a multiple of
    // 4. A stage that assumed aligned rows would skew the picture, and the byte comparison would
    // show it.
    i420.width = 642;  // not a multiple of 8
    i420.height = 10;
    i420.compression = DWORD('I') | DWORD('4') << 8 | DWORD('2') << 16 | DWORD('0') << 24;
    struct Case {
        const char* what;
        AviVideoFormat format;
        bool audioFirst;
        const char* described;
    } const cases[] = {{"audio-first RGB24", rgb, true, "32x16 RGB24"}, {"642-wide I420", i420, false, "642x10 'I420'"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Frames a = nz::test::PatternFrames(c.format, 8);
        Frames b = nz::test::PatternFrames(c.format, 9);
        // Dropping the first of nine pictures shifts B by one against A, so frame k meets picture
        // k + 1 and all 8 frames are expected to differ.
        b.erase(b.begin());
        const std::wstring pa = Path(L"shape-a.avi"), pb = Path(L"shape-b.avi"), diff = Path(L"shape-diff.avi");
        if (c.audioFirst)
            ASSERT_TRUE(WriteAll(pa, [&] {
                // The clip is built as bytes in memory and copied into a string, because that is
                // what WriteAll takes.
                const std::vector<BYTE> bytes = nz::test::AudioFirstAvi(c.format, a, true);
                return std::string(bytes.begin(), bytes.end());
            }()));
        else
            ASSERT_EQ(WriteClip(pa, c.format, a), S_OK);
        ASSERT_EQ(WriteClip(pb, c.format, b), S_OK);
        const Outcome run = Host({L"compare", pa, pb, L"-o", diff, L"--dll", kDuoscope});
        ASSERT_EQ(run.exit, 0u) << run.err;
        EXPECT_HAS(run.out, c.described);
        EXPECT_HAS(run.out, "8 of 8 frames differ");
        // A's frames are taken from memory and not read back from the file, so the expected result
        // does not depend on how the reader copes with the unusual layout. Only the frames are
        // needed; the format stays empty.
        AviClip clipA;
        clipA.frames = a;
        ExpectDifferenceOf(Read(diff), clipA, Read(pb), 8);
    }
}

TEST_F(HostTest, ClipsOfOppositeRowOrdersAreComparedInDisplayOrder)
{
    // The same pictures, stored bottom-up in A and top-down in B.
    AviVideoFormat up;
    up.width = 32;
    up.height = 8;
    AviVideoFormat down = up;
    // In a bitmap header a negative height means that the rows are stored from the top down.
    down.height = -8;
    const Frames a = nz::test::PatternFrames(up, 5);
    Frames b;
    const size_t stride = 32 * 3;
    for (const auto& f : a) {
        std::vector<BYTE> flipped(f.size());
        // Row r moves to row 7 - r, so each frame of B shows the same picture as A's although
        // their bytes differ. A comparison that ignored the row order would report differences in
        // these frames.
        for (size_t r = 0; r < 8; ++r)
            std::copy_n(&f[r * stride], stride, &flipped[(7 - r) * stride]);
        b.push_back(flipped);
    }
    const std::wstring pa = Path(L"rows-a.avi"), pb = Path(L"rows-b.avi"), diff = Path(L"rows-diff.avi");
    ASSERT_EQ(WriteClip(pa, up, a), S_OK);
    ASSERT_EQ(WriteClip(pb, down, b), S_OK);
    const Outcome run = Host({L"compare", pa, pb, L"-o", diff, L"--dll", kDuoscope});
    ASSERT_EQ(run.exit, 0u) << run.err;
    // Different row orders are no error: the run succeeds, and stderr names the order of each
    // clip.
    EXPECT_HAS(run.err, "opposite orders: ");
    EXPECT_HAS(run.err, "rows-a.avi bottom-up, ");
    EXPECT_HAS(run.err, "rows-b.avi top-down");
    EXPECT_HAS(run.out, "0 of 5 frames differ");
    EXPECT_HAS(run.out, "all inf dB; SSIM luma 1.000000");
}

TEST_F(HostTest, ConvertTakesSixteenBitRgb)
{
    const LONG w = 16, h = 8;
    // 16-bit pixels of one colour: 5-5-5 or 5-6-5 with every bit of a component set; I420 values
    // as the converter's tables give them for 16-bit sources.
    struct Colour16 {
        // The same colour in both encodings: full red is 0x7C00 with 5 bits at bit 10, and 0xF800
        // with 5 bits at bit 11. Blue occupies the lowest 5 bits in both.
        WORD rgb555, rgb565;
        Yuv yuv;
    } const colours[] = {{0x0000, 0x0000, kBlackYuv}, {0x7FFF, 0xFFFF, kWhiteYuv}, {0x7C00, 0xF800, {76, 0, 255}},
                         {0x001F, 0x001F, {29, 255, 26}}};
    for (bool is565 : {false, true}) {
        SCOPED_TRACE(is565 ? "RGB565" : "RGB555");
        AviVideoFormat format;
        format.width = w;
        format.height = h;
        format.bitCount = 16;
        // Without masks 16-bit RGB means 5-5-5, so they are set just for the 5-6-5 turn of the
        // loop.
        if (is565) {
            format.masks[0] = 0xF800;
            format.masks[1] = 0x07E0;
            format.masks[2] = 0x001F;
        }
        Frames frames;
        for (const Colour16& c : colours) {
            std::vector<BYTE> f(size_t(w) * h * 2);
            const WORD v = is565 ? c.rgb565 : c.rgb555;
            for (size_t i = 0; i < f.size(); i += 2) {
                // Low byte first, as the pixels are stored: 0xF800 becomes 00 F8.
                f[i] = BYTE(v);
                f[i + 1] = BYTE(v >> 8);
            }
            frames.push_back(f);
        }
        const std::wstring in = Path(L"rgb16.avi"), out = Path(L"rgb16-i420.avi");
        ASSERT_EQ(nz::avi::WriteUncompressedAvi(in.c_str(), format, frames), S_OK);
        const Outcome run = Host({L"convert", in, L"-o", out, L"--to", L"i420", L"--dll", kChromafold});
        ASSERT_EQ(run.exit, 0u) << run.err;
        EXPECT_HAS(run.out, is565 ? "16x8 RGB565" : "16x8 RGB555");
        const AviClip clip = Read(out);
        ASSERT_EQ(clip.frames.size(), 4u);
        const Target i420{L"i420", "I420", true, false};
        for (size_t k = 0; k < 4; ++k) {
            // Each frame has a single colour, so the sample from its top row is enough.
            const Yuv got = Sample(clip.frames[k], i420, w, h, 0);
            EXPECT_EQ(got.y, colours[k].yuv.y) << "frame " << k;
            EXPECT_EQ(got.u, colours[k].yuv.u) << "frame " << k;
            EXPECT_EQ(got.v, colours[k].yuv.v) << "frame " << k;
        }
    }
}

TEST_F(HostTest, TruncatedClipIsComparedAsFarAsItGoes)
{
    AviVideoFormat format;
    format.width = 32;
    format.height = 16;
    const Frames a = nz::test::PatternFrames(format, 10), b = nz::test::PatternFrames(format, 10);
    const std::wstring pa = Path(L"cut-a.avi"), pb = Path(L"cut-b.avi"), diff = Path(L"cut-diff.avi");
    ASSERT_EQ(WriteClip(pa, format, a), S_OK);
    ASSERT_EQ(WriteClip(pb, format, b), S_OK);
    // Cut inside frame 6: frames 0 to 5 stay whole, the index is gone.
    nz::avi::AviReader reader;
    ASSERT_EQ(reader.Open(pa.c_str()), S_OK);
    // The reader is used to find where frame 6 lies in the file. A frame has 32 x 16 x 3 = 1536
    // bytes, so a point 100 bytes on falls inside it and leaves the six frames before it whole.
    const size_t cut = size_t(reader.Frame(6).offset) + 100;
    // The reader has to let go of the file before the shortened version is written over it.
    reader.Close();
    std::string bytes = ReadAll(pa);
    ASSERT_TRUE(WriteAll(pa, bytes.substr(0, cut)));
    const Outcome run = Host({L"compare", pa, pb, L"-o", diff, L"--dll", kDuoscope});
    // Damage of this kind costs frames but does not fail the run: the exit code is 0, and stderr
    // reports both the truncation and the unequal lengths.
    ASSERT_EQ(run.exit, 0u) << run.err;
    EXPECT_HAS(run.err, "cut-a.avi is truncated: it holds 6 of the 10 frames its header gives");
    EXPECT_HAS(run.err, "the clips differ in length");
    EXPECT_HAS(run.out, "compared 6 frames");
    const AviClip out = Read(diff);
    AviClip clipA;
    // The expected frames are the first six that were written, not those a reader finds in the cut
    // file.
    clipA.frames.assign(a.begin(), a.begin() + 6);
    ExpectDifferenceOf(out, clipA, Read(pb), 6);
}

// The PSNR of every plane, the SSIM of luma and the mean and largest deviation of frames with a
// known difference: equal pictures (infinite PSNR, SSIM 1), and every byte of B 10 below A
// (MSE 100: 10 log10(65025 / 100) = 28.131 dB; over the four frames MSE 50: 31.141 dB).
TEST_F(HostTest, FiguresOfKnownPictures)
{
    struct Case {
        const char* what;
        AviVideoFormat format;
        const char* header;
    };
    AviVideoFormat rgb;
    rgb.width = 32;
    rgb.height = 16;
    AviVideoFormat yuy2 = rgb;
    yuy2.compression = DWORD('Y') | DWORD('U') << 8 | DWORD('Y') << 16 | DWORD('2') << 24;
    AviVideoFormat i420 = rgb;
    i420.compression = DWORD('I') | DWORD('4') << 8 | DWORD('2') << 16 | DWORD('0') << 24;
    AviVideoFormat nv12 = rgb;
    nv12.compression = DWORD('N') | DWORD('V') << 8 | DWORD('1') << 16 | DWORD('2') << 24;
    const Case cases[] = {{"RGB24", rgb, "PSNR R    PSNR G    PSNR B    PSNR all  SSIM luma"},
                          {"YUY2", yuy2, "PSNR Y    PSNR U    PSNR V    PSNR all  SSIM Y"},
                          {"I420", i420, "PSNR Y    PSNR U    PSNR V    PSNR all  SSIM Y"},
                          {"NV12", nv12, "PSNR Y    PSNR U    PSNR V    PSNR all  SSIM Y"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frames a = nz::test::PatternFrames(c.format, 4), b;
        for (auto& f : a)
            for (BYTE& v : f)
                v = BYTE(20 + v % 180);
        for (size_t k = 0; k < 4; ++k) {
            b.push_back(a[k]);
            // Frames 0 and 1 are equal and frames 2 and 3 are 10 lower in B. That gives 2 of 4
            // differing, a mean deviation of (0 + 0 + 10 + 10) / 4 = 5, and half the squared error
            // of a changed frame overall.
            if (k >= 2)
                for (BYTE& v : b.back())
                    v = BYTE(v - 10);
        }
        const std::wstring pa = Path(L"fig-a.avi"), pb = Path(L"fig-b.avi"), diff = Path(L"fig-diff.avi"),
                           json = Path(L"fig.json"), csv = Path(L"fig.csv"), overall = Path(L"fig-overall.csv");
        ASSERT_EQ(WriteClip(pa, c.format, a), S_OK);
        ASSERT_EQ(WriteClip(pb, c.format, b), S_OK);
        const Outcome run = Host({L"compare", pa, pb, L"-o", diff, L"--json", json, L"--csv", csv, L"--overall-csv", overall,
                                  L"--dll", kDuoscope});
        ASSERT_EQ(run.exit, 0u) << run.err;
        EXPECT_HAS(run.out, c.header);
        // The table on stdout ends its lines with a carriage return and a line feed, the CSV files
        // with a line feed alone; the expected texts keep that distinction.
        EXPECT_HAS(run.out, "    0        0.000           0       inf       inf       inf       inf   1.000000  0:0\r\n");
        EXPECT_HAS(run.out, "    2       10.000          10    28.131    28.131    28.131    28.131  ");
        EXPECT_HAS(run.out, "2 of 4 frames differ");
        EXPECT_HAS(run.out, " 31.141, ");
        EXPECT_HAS(run.out, "all 31.141 dB");
        const std::string j = ReadAll(json), t = ReadAll(csv), o = ReadAll(overall);
        EXPECT_HAS(j, "{\"frame\": 1, \"time\": 0.040000, \"frame_a\": 1, \"frame_b\": 1, \"mean_deviation\": 0.000000, "
                      "\"max_deviation\": 0, ");
        EXPECT_HAS(j, "\"all\": \"inf\"}, \"ssim\": 1.00000000}");
        EXPECT_HAS(j, "\"all\": 28.130804}");
        EXPECT_HAS(j, "\"overall\": {\"frames\": 4, \"differing\": 2, \"mean_deviation\": 5.000000, \"max_deviation\": 10, ");
        EXPECT_HAS(t, "0,0.000000,0.000000,0,inf,inf,inf,inf,1.00000000,0,0\n");
        EXPECT_HAS(t, "3,0.120000,10.000000,10,28.130804,28.130804,28.130804,28.130804,");
        // Every row of the per-frame file is a frame; the overall figures are a file of their own.
        EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 5) << t;
        EXPECT_EQ(t.find("overall"), std::string::npos) << t;
        EXPECT_HAS(o, "frames,differing,mean_deviation,max_deviation,psnr_");
        EXPECT_HAS(o, "\n4,2,5.000000,10,31.141104,31.141104,31.141104,31.141104,");
    }

    // The mean deviation covers every byte of the difference picture once, also for NV12 of an
    // odd number of pixels, whose chroma pairs start at an odd offset.
    AviVideoFormat odd = nv12;
    odd.width = 17;
    odd.height = 9;
    {
        const Frames frames = nz::test::PatternFrames(odd, 2);
        const std::wstring pa = Path(L"odd-a.avi"), pb = Path(L"odd-b.avi"), diff = Path(L"odd-diff.avi"),
                           csv = Path(L"odd.csv");
        ASSERT_EQ(WriteClip(pa, odd, frames), S_OK);
        // B holds the same two frames in reverse order, so both output frames have real
        // differences to average.
        ASSERT_EQ(WriteClip(pb, odd, {frames[1], frames[0]}), S_OK);
        const Outcome run = Host({L"compare", pa, pb, L"-o", diff, L"--csv", csv, L"--dll", kDuoscope});
        ASSERT_EQ(run.exit, 0u) << run.err;
        const AviClip out = Read(diff);
        const auto rows = CsvRows(ReadAll(csv));
        ASSERT_EQ(rows.size(), out.frames.size());
        for (size_t k = 0; k < rows.size(); ++k) {
            const std::vector<BYTE>& d = out.frames[k];
            // 17 x 9 = 153 luma bytes and 2 x 9 x 5 = 90 chroma bytes, 243 together, the chroma
            // rounded up in both directions.
            ASSERT_EQ(d.size(), 17u * 9 + 2 * 9 * 5);
            double sum = 0;
            for (BYTE v : d)
                sum += std::abs(int(v) - 128);
            EXPECT_EQ(rows[k].at("mean_deviation"), Figure(sum / double(d.size()), "%.6f")) << "frame " << k;
        }
    }

    // NV12's chroma pairs: an offset of the U bytes only shows in U.
    Frames a = nz::test::PatternFrames(nv12, 1), b = a;
    const size_t luma = size_t(nv12.width) * nv12.height;
    // U comes first in each pair, so steps of two from the end of luma touch U and leave V alone.
    // Small values go up by 10 and large ones down, which avoids wrapping while the error stays 10
    // and the PSNR of U is 28.131 dB.
    for (size_t i = luma; i < b[0].size(); i += 2)
        b[0][i] = BYTE(a[0][i] < 128 ? a[0][i] + 10 : a[0][i] - 10);
    const std::wstring pa = Path(L"nv12-a.avi"), pb = Path(L"nv12-b.avi"), diff = Path(L"nv12-diff.avi");
    ASSERT_EQ(WriteClip(pa, nv12, a), S_OK);
    ASSERT_EQ(WriteClip(pb, nv12, b), S_OK);
    const Outcome run = Host({L"compare", pa, pb, L"-o", diff, L"--dll", kDuoscope});
    ASSERT_EQ(run.exit, 0u) << run.err;
    EXPECT_HAS(run.out, "       inf    28.131       inf");
}

// Every output is checked before the graph runs; a run that fails, at once or later, leaves every
// file that was there as it was and no temporary file behind. A run that succeeds replaces them.
TEST_F(HostTest, OutputsNeverDestroyWhatWasThere)
{
    AviVideoFormat format;
    format.width = 8;
    format.height = 8;
    const std::wstring dir = Path(L"safe");
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring a = dir + L"\\a.avi", out = dir + L"\\out.avi", json = dir + L"\\f.json", folder = dir + L"\\folder",
                       noDir = dir + L"\\no-such-dir\\";
    ASSERT_EQ(WriteClip(a, format, nz::test::PatternFrames(format, 3)), S_OK);
    CreateDirectoryW(folder.c_str(), nullptr);
    // Kept to prove that the input survives, above all in the cases that name it as the output
    // too.
    const std::string aBytes = ReadAll(a);
    struct Case {
        const char* what;
        std::vector<std::wstring> args;
        std::vector<const char*> message;
    };
    const std::vector<std::wstring> run = {L"compare", a, a, L"-o", out, L"--dll", kDuoscope};
    // Appends options to a working compare command, so each case differs from a good run by one
    // thing only.
    auto with = [&](std::vector<std::wstring> extra) {
        std::vector<std::wstring> args = run;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // The paths on Z: reach the Unix file system through Wine's usual drive mapping and stand for
    // outputs that are not ordinary writable files.
    const Case cases[] = {
        {"JSON into a missing folder", with({L"--json", noDir + L"f.json"}), {"cannot write", "f.json", "ERROR_PATH_NOT_FOUND"}},
        {"CSV into a missing folder", with({L"--csv", noDir + L"f.csv"}), {"cannot write", "f.csv"}},
        {"overall CSV into a missing folder", with({L"--overall-csv", noDir + L"o.csv"}), {"cannot write", "o.csv"}},
        {"picture into a missing folder", with({L"--png", noDir + L"p.png"}), {"cannot write", "p.png"}},
        {"picture of a frame the run does not give", with({L"--png", dir + L"\\p.png", L"--at", L"3"}),
         {"--at 3: the run gives 3 difference pictures"}},
        {"a folder", {L"compare", a, a, L"-o", folder, L"--dll", kDuoscope}, {"cannot write", "folder: it is a folder"}},
        {"the input itself", {L"compare", a, a, L"-o", a, L"--dll", kDuoscope}, {"a.avi: it is an input of this run"}},
        {"the input for the converter", {L"convert", a, L"-o", a, L"--to", L"i420", L"--dll", kChromafold},
         {"a.avi: it is an input of this run"}},
        {"a device", {L"compare", a, a, L"-o", L"Z:\\dev\\null", L"--dll", kDuoscope}, {"null: it is not a regular file"}},
        {"a read-only system file", {L"compare", a, a, L"-o", L"Z:\\proc\\version", L"--dll", kDuoscope}, {"version: it is read-only"}},
        {"one file for two outputs", with({L"--json", json, L"--csv", json}), {"f.json: it is given for two outputs"}},
        {"a failure once the outputs exist", {L"compare", a, a, L"-o", out, L"--json", json, L"--dll", dir + L"\\Nothing.dll"},
         {"no such file", "Nothing.dll"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are written anew for each case with text that no run would produce, so any
        // overwriting, emptying or deletion by the host is noticed.
        ASSERT_TRUE(WriteAll(out, "the clip that was there"));
        ASSERT_TRUE(WriteAll(json, "the figures that were there"));
        // The limit includes the start of the process. It separates a refusal up front from a
        // failure that comes after the clips were processed.
        const ULONGLONG started = GetTickCount64();
        const Outcome result = Host(c.args);
        EXPECT_LT(GetTickCount64() - started, 5000u) << "fails before any graph runs";
        EXPECT_EQ(result.exit, 2u) << result.err;
        for (const char* part : c.message)
            EXPECT_HAS(result.err, part);
        EXPECT_EQ(ReadAll(out), "the clip that was there");
        EXPECT_EQ(ReadAll(json), "the figures that were there");
        EXPECT_EQ(ReadAll(a), aBytes) << "the input stays as it was";
        // The front() is evaluated only when the check fails, and then the list has at least one
        // entry.
        EXPECT_TRUE(HiddenFiles(dir).empty()) << "a temporary file is left: " << Narrow(HiddenFiles(dir).front());
        EXPECT_FALSE(Exists(dir + L"\\p.png"));
    }
    // A run that succeeds replaces them.
    const Outcome ok = Host(with({L"--json", json}));
    ASSERT_EQ(ok.exit, 0u) << ok.err;
    EXPECT_EQ(Read(out).frames.size(), 3u);
    EXPECT_HAS(ReadAll(json), "\"overall\"");
    EXPECT_TRUE(HiddenFiles(dir).empty());
    for (const std::wstring& file : {a, out, json})
        DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
    RemoveDirectoryW(dir.c_str());
}

// A clip of more than 1 GiB of small frames through the host's source and sink: the source reads
// the OpenDML parts in order, the sink writes the difference clip as OpenDML. B is one black
// frame, so every difference frame is A's frame + 128 however the frames pair.
TEST_F(HostTest, OpenDmlRoundTripPastOneGiB)
{
    constexpr int kFrames = 4700;  // 230408 bytes a chunk: 1.08 GB
    // Room for A and for a difference clip of the same size, plus 256 MiB to spare: about 2321
    // MiB. A frame is 320 x 240 x 3 = 230400 bytes and its chunk header adds 8.
    const ULONGLONG needed = 2 * 230408ull * kFrames + (256u << 20);
    const ULONGLONG free = FreeBytes(s_dir);
    if (free < needed)
        GTEST_SKIP() << "the OpenDML round trip needs " << (needed >> 20) << " MiB free in the temporary folder, "
                     << (free >> 20) << " MiB are";
    AviVideoFormat format;
    format.width = 320;
    format.height = 240;
    nz::avi::PictureFormat picture;
    DWORD scale = 0, rate = 0;
    ASSERT_EQ(nz::avi::DescribeTestFormat(format, &picture, &scale, &rate), S_OK);
    // Bytes below 128 in a pattern of the byte position; the first three give the frame number in
    // base 128.
    std::vector<BYTE> pattern(picture.frameBytes);
    // Values below 128 keep A + 128 within a byte. Nothing is clamped, so the original frame can
    // be recovered from the difference.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = BYTE(i * 3 % 128);
    auto stamp = [](int k, std::vector<BYTE>* f) {
        (*f)[0] = BYTE(k % 128);
        (*f)[1] = BYTE(k / 128 % 128);
        (*f)[2] = BYTE(k / 16384);
    };
    const std::wstring pa = Path(L"big-a.avi"), pb = Path(L"big-b.avi"), diff = Path(L"big-diff.avi");
    {
        // The inner block destroys the writer before the host opens the file. Frames are written
        // one by one from a single buffer, so the test itself needs little memory.
        nz::avi::AviWriter writer;
        ASSERT_EQ(writer.Create(pa.c_str()), S_OK);
        ASSERT_EQ(writer.Start(picture, scale, rate), S_OK);
        std::vector<BYTE> f = pattern;
        for (int k = 0; k < kFrames; ++k) {
            stamp(k, &f);
            ASSERT_EQ(writer.WriteFrame(f.data(), DWORD(f.size())), S_OK);
        }
        ASSERT_EQ(writer.Finish(), S_OK);
        // Confirms that the input really spans several OpenDML parts; with a single part the run
        // would not test what it is meant to.
        EXPECT_GE(writer.RiffParts(), 2);
    }
    ASSERT_EQ(WriteClip(pb, format, Frames(1, std::vector<BYTE>(picture.frameBytes, 0))), S_OK);
    const Outcome run = Host({L"compare", pa, pb, L"-o", diff, L"--dll", kDuoscope});
    // Deleted before the exit code is checked, since a failed ASSERT leaves the test at once and
    // would keep over 1 GB on the disk until teardown.
    DeleteFileW(pa.c_str());
    ASSERT_EQ(run.exit, 0u) << run.err;
    EXPECT_HAS(run.out, "compared 4700 frames");
    // Opened with the frame-by-frame reader, as the helper that reads a whole clip would hold more
    // than 1 GB in memory.
    nz::avi::AviReader out;
    ASSERT_EQ(out.Open(diff.c_str()), S_OK);
    EXPECT_GE(out.RiffCount(), 2);
    EXPECT_TRUE(out.HasSuperIndex());
    EXPECT_FALSE(out.Truncated());
    ASSERT_EQ(out.FrameCount(), size_t(kFrames));
    std::vector<BYTE> got(picture.frameBytes), want = pattern;
    for (int k = 0; k < kFrames; ++k) {
        ASSERT_EQ(out.ReadFrame(size_t(k), got.data(), got.size()), S_OK);
        stamp(k, &want);
        // Undoes the + 128 of the comparison with B's zero bytes, so the result can be checked
        // against A's pattern with the frame number stamped in.
        for (BYTE& v : got)
            v = BYTE(v - 128);
        ASSERT_TRUE(got == want) << "frame " << k;
    }
    // The file has to be closed before it can be deleted.
    out.Close();
    DeleteFileW(diff.c_str());
}

// 1000 frames of 720p I420 against themselves: the host streams, its memory stays flat.
TEST_F(HostTest, PeakMemoryOfA720pCompareStaysLow)
{
    AviVideoFormat format;
    format.width = 1280;
    format.height = 720;
    format.compression = DWORD('I') | DWORD('4') << 8 | DWORD('2') << 16 | DWORD('0') << 24;
    nz::avi::PictureFormat picture;
    DWORD scale = 0, rate = 0;
    ASSERT_EQ(nz::avi::DescribeTestFormat(format, &picture, &scale, &rate), S_OK);
    // 1280 x 720 x 3 / 2 = 1382400 bytes a frame, for 1000 frames and two files, plus 256 MiB:
    // about 2892 MiB. One clip serves as both inputs, so it counts once.
    const ULONGLONG needed = 2 * 1000ull * picture.frameBytes + (256u << 20);
    const ULONGLONG free = FreeBytes(s_dir);
    if (free < needed)
        GTEST_SKIP() << "the 720p compare needs " << (needed >> 20) << " MiB free in the temporary folder, " << (free >> 20)
                     << " MiB are";
    const std::wstring pa = Path(L"hd.avi"), diff = Path(L"hd-diff.avi");
    {
        nz::avi::AviWriter writer;
        ASSERT_EQ(writer.Create(pa.c_str()), S_OK);
        ASSERT_EQ(writer.Start(picture, scale, rate), S_OK);
        std::vector<BYTE> f(picture.frameBytes);
        for (int k = 0; k < 1000; ++k) {
            // The grey level wraps after 255, so neighbouring frames differ while the clip needs
            // just one buffer to write.
            std::fill(f.begin(), f.end(), BYTE(k));
            ASSERT_EQ(writer.WriteFrame(f.data(), DWORD(f.size())), S_OK);
        }
        ASSERT_EQ(writer.Finish(), S_OK);
    }
    const Outcome run = Host({L"compare", pa, pa, L"-o", diff, L"--dll", kDuoscope});
    // Both large files go before the first check that could end the test.
    DeleteFileW(pa.c_str());
    DeleteFileW(diff.c_str());
    ASSERT_EQ(run.exit, 0u) << run.err;
    EXPECT_HAS(run.out, "compared 1000 frames");
    const long peak = PeakMegabytes(run.out);
    // The lower bound catches a missing figure, which PeakMegabytes reports as -1, and one that
    // reads as 0.
    EXPECT_GT(peak, 0) << run.out;
    // The input alone is about 1.4 GB, so a host that kept whole clips in memory would be far
    // above this limit.
    EXPECT_LT(peak, 300) << "peak working set of the 720p compare";
}

}  // namespace
