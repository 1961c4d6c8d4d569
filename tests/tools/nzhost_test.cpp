// nzhost as a child process: compare and convert on clips written here, their output files read
// back and checked against the pixel rules, the PNG decoded, and the error paths' messages and
// exit codes.
#include "avi/avi_reader.h"
#include "avi/avi_writer.h"

#include <gtest/gtest.h>

#include <dshow.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using nz::avi::AviClip;
using nz::avi::AviVideoFormat;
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
const std::wstring kChromafold = Windows(CHROMAFOLD_DLL);

struct Outcome {
    DWORD exit = 0xffffffff;
    std::string out, err;
};

std::string ReadAll(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

bool WriteAll(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

std::wstring Quote(const std::wstring& arg)
{
    std::wstring q = L"\"";
    for (wchar_t c : arg)
        q += c == L'"' ? std::wstring(L"\\\"") : std::wstring(1, c);
    return q + L"\"";
}

class HostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        s_dir = std::wstring(temp) + L"nzhost_test_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(s_dir.c_str(), nullptr);
    }
    static void TearDownTestSuite()
    {
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((s_dir + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileW((s_dir + L"\\" + found.cFileName).c_str());
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        RemoveDirectoryW(s_dir.c_str());
    }
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }

    static std::wstring Path(const wchar_t* name) { return s_dir + L"\\" + name; }

    // Runs nzhost with args, its output streams in files, for at most 60 s.
    static Outcome Host(const std::vector<std::wstring>& args)
    {
        static int serial = 0;
        ++serial;
        const std::wstring outPath = Path((L"out" + std::to_wstring(serial) + L".txt").c_str());
        const std::wstring errPath = Path((L"err" + std::to_wstring(serial) + L".txt").c_str());
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        std::wstring command = Quote(kHost);
        for (const std::wstring& a : args)
            command += L" " + Quote(a);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        Outcome run;
        std::vector<wchar_t> line(command.begin(), command.end());
        line.push_back(0);
        // Wine now and then fails a process start with ERROR_INTERNAL_ERROR; a second try starts it.
        bool started = false;
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
            if (!started)
                Sleep(200);
        }
        if (started) {
            if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
                TerminateProcess(process.hProcess, 99);
                WaitForSingleObject(process.hProcess, 5000);
                ADD_FAILURE() << "nzhost did not finish within 60 s";
            }
            GetExitCodeProcess(process.hProcess, &run.exit);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        } else {
            ADD_FAILURE() << "cannot start nzhost, error " << GetLastError();
        }
        CloseHandle(out);
        CloseHandle(err);
        run.out = ReadAll(outPath);
        run.err = ReadAll(errPath);
        return run;
    }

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

#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << "missing \"" << (part) << "\" in:\n" << (text)

AviClip Read(const std::wstring& path)
{
    AviClip clip;
    EXPECT_EQ(nz::avi::ReadAvi(path.c_str(), &clip), S_OK) << "cannot read back the output";
    return clip;
}

BYTE CompareRule(BYTE a, BYTE b) { return BYTE(std::clamp(int(a) - int(b) + 128, 0, 255)); }

// Every output frame k is the compare rule applied to frame k of each input.
void ExpectDifferenceOf(const AviClip& diff, const AviClip& a, const AviClip& b, size_t frames)
{
    ASSERT_EQ(diff.frames.size(), frames);
    for (size_t k = 0; k < frames; ++k) {
        ASSERT_EQ(diff.frames[k].size(), a.frames[k].size()) << "frame " << k;
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < a.frames[k].size(); ++i) {
            if (diff.frames[k][i] != CompareRule(a.frames[k][i], b.frames[k][i]) && !wrong++)
                first = i;
        }
        EXPECT_EQ(wrong, 0u) << "frame " << k << ": first wrong byte " << first;
    }
}

// Width, height and the BGR pixel at (x, y) of a PNG, through WIC.
struct Picture {
    UINT width = 0, height = 0;
    std::vector<BYTE> bgr;
    BYTE At(UINT x, UINT y, int c) const { return bgr[(size_t(y) * width + x) * 3 + size_t(c)]; }
};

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
    if (SUCCEEDED(hr) && converter) {
        picture->bgr.resize(size_t(picture->width) * picture->height * 3);
        hr = converter->CopyPixels(nullptr, picture->width * 3, UINT(picture->bgr.size()), picture->bgr.data());
    }
    for (IUnknown* p : std::initializer_list<IUnknown*>{converter, frame, decoder, factory})
        if (p)
            p->Release();
    return hr;
}

TEST_F(HostTest, CompareOfMadeClipsFollowsTheRuleAndPicturesTheChangedSquare)
{
    const Outcome made = Host({L"make-clips", s_dir});
    ASSERT_EQ(made.exit, 0u) << made.err;
    const std::wstring a = Path(L"clip-a.avi"), b = Path(L"clip-b.avi"), diff = Path(L"diff.avi"), png = Path(L"diff.png");
    const Outcome run = Host({L"compare", a, b, L"-o", diff, L"--png", png, L"--at", L"12", L"--dll", kDuoscope});
    ASSERT_EQ(run.exit, 0u) << run.err;
    EXPECT_EQ(run.err, "") << "no progress line when stderr is not a terminal";
    const AviClip clipA = Read(a), clipB = Read(b), out = Read(diff);
    EXPECT_EQ(clipA.format.biWidth, 160);
    EXPECT_EQ(out.format.biWidth, 160);
    EXPECT_EQ(out.format.biHeight, 120);
    EXPECT_EQ(out.format.biBitCount, 24);
    ExpectDifferenceOf(out, clipA, clipB, clipA.frames.size());
    EXPECT_HAS(run.out, "compared 30 frames");
    EXPECT_HAS(run.out, "   12        0.180          24");
    EXPECT_HAS(run.out, "    9        0.000           0");
    EXPECT_HAS(run.out, "max |d-128| 24, 10 of 30 frames differ");
    EXPECT_HAS(run.out, "picture: frame 12 as RGB");
    EXPECT_HAS(run.out, "x 5.292");

    // The square (100..111, 30..41 from the top) is 24 brighter in B: 104 in the difference,
    // stretched to 1; the rest stays 128.
    Picture picture;
    ASSERT_EQ(DecodePng(png, &picture), S_OK);
    EXPECT_EQ(picture.width, 160u);
    EXPECT_EQ(picture.height, 120u);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(picture.At(100, 30, c), 1);
        EXPECT_EQ(picture.At(111, 41, c), 1);
        EXPECT_EQ(picture.At(99, 30, c), 128);
        EXPECT_EQ(picture.At(100, 42, c), 128);
    }
}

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
    EXPECT_EQ(out.format.biCompression, DWORD('I') | DWORD('4') << 8 | DWORD('2') << 16 | DWORD('0') << 24);
    ExpectDifferenceOf(out, Read(a), Read(b), 30);
    Picture picture;
    ASSERT_EQ(DecodePng(png, &picture), S_OK);
    EXPECT_EQ(picture.width, 160u);
    EXPECT_EQ(picture.height, 120u);
    EXPECT_NE(picture.At(105, 35, 0), 128);  // inside the changed square
    EXPECT_EQ(picture.At(99, 35, 0), 128);
    EXPECT_EQ(picture.At(105, 42, 0), 128);
}

TEST_F(HostTest, CompareInEveryModeWithAFrameLimit)
{
    AviVideoFormat format;
    format.width = 32;
    format.height = 16;
    format.bitCount = 32;
    Frames a, b;
    for (int k = 0; k < 20; ++k) {
        std::vector<BYTE> fa(32 * 16 * 4), fb(fa.size());
        for (size_t i = 0; i < fa.size(); ++i) {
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

    // Mixed: each output compares the latest frame of each input (all zero before the first one),
    // whichever pairs the timing makes, at most one per frame duration.
    const Outcome run = Host({L"compare", pa, pb, L"-o", diff, L"--sync", L"2", L"--frames", L"12", L"--dll", kDuoscope});
    ASSERT_EQ(run.exit, 0u) << run.err;
    const AviClip out = Read(diff);
    EXPECT_GE(out.frames.size(), 1u);
    EXPECT_LE(out.frames.size(), 24u);
    Frames inputsA = a, inputsB = b;
    inputsA.resize(12);
    inputsB.resize(12);
    inputsA.push_back(std::vector<BYTE>(a[0].size(), 0));
    inputsB.push_back(std::vector<BYTE>(b[0].size(), 0));
    for (size_t k = 0; k < out.frames.size(); ++k) {
        bool matched = false;
        for (size_t i = 0; i < inputsA.size() && !matched; ++i)
            for (size_t j = 0; j < inputsB.size() && !matched; ++j) {
                matched = out.frames[k].size() == inputsA[i].size();
                for (size_t n = 0; matched && n < inputsA[i].size(); ++n)
                    matched = out.frames[k][n] == CompareRule(inputsA[i][n], inputsB[j][n]);
            }
        EXPECT_TRUE(matched) << "mixed frame " << k << " is no input pair's difference";
    }
}

// Frames of one colour, and one with a red upper half and a blue lower half.
struct Colour {
    BYTE b, g, r;
};
const Colour kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{0, 0, 255}, kBlue{255, 0, 0};

// A bottom-up RGB24 frame: the upper `split` picture rows in `top`, the rest in `bottom`.
std::vector<BYTE> RgbFrame(LONG w, LONG h, Colour top, Colour bottom, LONG split)
{
    std::vector<BYTE> f(size_t(w) * h * 3);
    for (LONG y = 0; y < h; ++y) {
        const Colour c = y < split ? top : bottom;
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
const Yuv kBlackYuv{0, 128, 128}, kWhiteYuv{255, 128, 128}, kRedYuv{76, 91, 255}, kBlueYuv{29, 239, 103};

struct Target {
    const wchar_t* name;
    const char* fourcc;
    bool planar;
    bool vFirst;
};

// Reads luma and chroma of output row `row` (picture top first) from a converted frame.
Yuv Sample(const std::vector<BYTE>& f, const Target& t, size_t w, size_t h, size_t row)
{
    if (!t.planar) {
        const BYTE* p = f.data() + row * w * 2;
        EXPECT_EQ(p[0], p[2]);
        return {p[0], p[1], p[3]};
    }
    const size_t ySize = w * h, cSize = ySize / 4;
    const BYTE* first = f.data() + ySize;
    const BYTE* second = first + cSize;
    const size_t c = (row / 2) * (w / 2);
    return {f[row * w], (t.vFirst ? second : first)[c], (t.vFirst ? first : second)[c]};
}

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
                              {L"yv12", "YV12", true, true}};
    for (const Target& t : targets) {
        for (bool invert : {true, false}) {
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
            const AviClip clip = Read(out);
            EXPECT_EQ(clip.format.biCompression, DWORD(t.fourcc[0]) | DWORD(t.fourcc[1]) << 8 | DWORD(t.fourcc[2]) << 16 |
                                                     DWORD(t.fourcc[3]) << 24);
            EXPECT_EQ(clip.format.biWidth, w);
            ASSERT_EQ(clip.frames.size(), 4u);
            const size_t bytes = t.planar ? size_t(w) * h * 3 / 2 : size_t(w) * h * 2;
            const Yuv expected[4][2] = {{kBlackYuv, kBlackYuv}, {kWhiteYuv, kWhiteYuv}, {kRedYuv, kRedYuv},
                                        {invert ? kRedYuv : kBlueYuv, invert ? kBlueYuv : kRedYuv}};
            for (size_t k = 0; k < 4; ++k) {
                ASSERT_EQ(clip.frames[k].size(), bytes) << "frame " << k;
                for (size_t half = 0; half < 2; ++half) {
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

// An AVI whose stream claims a compressed format: our writer's file with its codes patched.
void WriteCompressedAvi(const std::wstring& path)
{
    AviVideoFormat format;
    format.width = 16;
    format.height = 8;
    ASSERT_EQ(nz::avi::WriteUncompressedAvi(path.c_str(), format, Frames(3, std::vector<BYTE>(16 * 8 * 3, 7))), S_OK);
    std::string bytes = ReadAll(path);
    const size_t strh = bytes.find("strh"), strf = bytes.find("strf");
    ASSERT_NE(strh, std::string::npos);
    ASSERT_NE(strf, std::string::npos);
    bytes.replace(strh + 8 + 4, 4, "MJPG");   // fccHandler
    bytes.replace(strf + 8 + 16, 4, "MJPG");  // biCompression
    ASSERT_TRUE(WriteAll(path, bytes));
}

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
    const std::wstring missing = Path(L"no-such.avi");
    struct Case {
        const char* what;
        std::vector<std::wstring> args;
        DWORD exit;
        std::vector<const char*> message;
    };
    const std::wstring noDir = Path(L"no-such-dir\\out.avi");
    const Case cases[] = {
        {"no command", {}, 1, {"no command given", "usage:"}},
        {"unknown command", {L"frobnicate"}, 1, {"unknown command \"frobnicate\""}},
        {"compare of one file", {L"compare", a, L"-o", out}, 1, {"compare takes two input files"}},
        {"compare without output", {L"compare", a, b}, 1, {"compare needs -o"}},
        {"bad sync", {L"compare", a, b, L"-o", out, L"--sync", L"fast"}, 1, {"--sync needs a whole number"}},
        {"bad frame count", {L"compare", a, b, L"-o", out, L"--frames", L"0"}, 1, {"--frames needs a whole number of at least 1"}},
        {"option without value", {L"compare", a, b, L"-o"}, 1, {"-o needs a value"}},
        {"unknown option", {L"convert", a, L"-o", out, L"--to", L"i420", L"--fast"}, 1, {"unknown option --fast"}},
        {"unknown target", {L"convert", a, L"-o", out, L"--to", L"nv12"}, 1, {"unknown output format \"nv12\""}},
        {"missing input", {L"compare", missing, b, L"-o", out, L"--dll", kDuoscope}, 2,
         {"cannot open", "no-such.avi", "0x80070002"}},
        {"missing converter input", {L"convert", missing, L"-o", out, L"--to", L"i420", L"--dll", kChromafold}, 2,
         {"cannot open", "0x80070002"}},
        {"compressed input", {L"convert", mjpg, L"-o", out, L"--to", L"i420", L"--dll", kChromafold}, 2,
         {"unsupported format in", "err-mjpg.avi", "'MJPG' video is compressed", ": 0x"}},
        {"compressed compare input", {L"compare", mjpg, a, L"-o", out, L"--dll", kDuoscope}, 2,
         {"unsupported format in", "'MJPG' video is compressed", ": 0x"}},
        {"sizes differ", {L"compare", a, big, L"-o", out, L"--dll", kDuoscope}, 2,
         {"frame sizes differ", "8x8", "16x8", "0x8004022A (VFW_E_TYPE_NOT_ACCEPTED"}},
        {"missing DLL", {L"compare", a, b, L"-o", out, L"--dll", Path(L"Nothing.dll")}, 2,
         {"no such file", "Nothing.dll", "0x80070002"}},
        {"not a DLL", {L"convert", a, L"-o", out, L"--to", L"i420", L"--dll", a}, 2, {"cannot load", "0x800700"}},
        {"no such picture frame", {L"compare", a, b, L"-o", out, L"--png", Path(L"x.png"), L"--at", L"7", L"--dll", kDuoscope}, 2,
         {"no frame 7 to picture: 3 frames compared"}},
        {"unwritable output", {L"compare", a, b, L"-o", noDir, L"--dll", kDuoscope}, 2, {"cannot create", "0x80070003"}},
        {"info of a missing DLL", {L"info", Path(L"Nothing.dll")}, 2, {"no such file", "0x80070002"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = Host(c.args);
        EXPECT_EQ(run.exit, c.exit) << run.err;
        for (const char* part : c.message)
            EXPECT_HAS(run.err, part);
        if (c.exit == 2) {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line:\n" << run.err;
        }
    }
}

TEST_F(HostTest, UnregisteredFilterIsNamedWithItsCode)
{
    const CLSID duoscope = {0x598fb8f7, 0xc4c5, 0x47b8, {0x84, 0x61, 0x95, 0x96, 0x29, 0x19, 0xa7, 0xd1}};
    IUnknown* probe = nullptr;
    const HRESULT hr = CoCreateInstance(duoscope, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&probe));
    if (probe)
        probe->Release();
    if (hr != REGDB_E_CLASSNOTREG)
        GTEST_SKIP() << "Duoscope is registered in this prefix";
    AviVideoFormat format;
    format.width = 8;
    format.height = 8;
    const std::wstring a = Path(L"reg-a.avi");
    ASSERT_EQ(nz::avi::WriteUncompressedAvi(a.c_str(), format, Frames(2, std::vector<BYTE>(8 * 8 * 3, 1))), S_OK);
    const Outcome run = Host({L"compare", a, a, L"-o", Path(L"reg-out.avi")});
    EXPECT_EQ(run.exit, 2u);
    EXPECT_HAS(run.err, "Nerio Zemo Video Compare is not registered");
    EXPECT_HAS(run.err, "0x80040154 (REGDB_E_CLASSNOTREG");
}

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

}  // namespace
