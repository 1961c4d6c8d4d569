// Time per 1920x1080 frame of the compare filter in a graph (two scripted sources, a counting sink,
// no reference clock) in modes 0, 1 and 2, of its kernel alone on the same pictures, of the same
// graph with a copying two-input filter in its place, and of memcpy of one picture. The sources'
// type carries no frame duration, so mode 2 runs without its rate limit. The four are measured in
// turn, kRounds times, and each figure is its best round (the machine is shared).
// Plain text on stdout, one "overhead" line per format and mode for scripts.
#include "bench/duoscope/copy_transform.h"
#include "compare/duoscope.h"
#include "framework/media_types.h"
#include "framework/settings_interface.h"
#include "tests/duoscope/duoscope_test_filters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace duotest;

namespace {

constexpr LONG kWidth = 1920, kHeight = 1080;
constexpr int kGraphFrames = 300;
constexpr int kRounds = 3;

struct Format {
    const char* name;
    GUID subtype;
    WORD bits;
    CompareFamily family;
};

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

IBaseFilter* NewDuoscope(int mode)
{
    HRESULT hr = E_FAIL;
    CUnknown* unknown = Duoscope::CreateInstance(nullptr, &hr);
    IBaseFilter* filter = nullptr;
    unknown->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    ISettingsInterface* settings = nullptr;
    filter->QueryInterface(IID_ISettingsInterface, reinterpret_cast<void**>(&settings));
    settings->SetParameter("synchronisation", std::to_string(mode).c_str());
    settings->Release();
    return filter;
}

// Milliseconds per output frame of `filter` (one reference, taken over) between two sources.
double GraphMsPerFrame(IBaseFilter* filter, const Format& format)
{
    const CMediaType type = VideoType(format.subtype, kWidth, kHeight, format.bits, 0);
    std::vector<ScriptFrame> frames(kGraphFrames);
    for (int k = 0; k < kGraphFrames; ++k) {
        frames[size_t(k)].start = k * 400000LL;
        frames[size_t(k)].stop = (k + 1) * 400000LL;
    }
    double ms = 0;
    {
        TestGraph graph;
        auto* src0 = new ScriptedSource(type, frames, 8);
        auto* src1 = new ScriptedSource(type, frames, 8);
        auto* sink = new RecordingSink();
        sink->RecordBytes(false);
        graph.Add(filter, L"filter");
        graph.Add(src0, L"source 0");
        graph.Add(src1, L"source 1");
        graph.Add(sink, L"sink");
        IPin *in0 = nullptr, *in1 = nullptr, *out = nullptr;
        filter->FindPin(L"Input 0", &in0);
        filter->FindPin(L"Input 1", &in1);
        filter->FindPin(L"Output 0", &out);
        if (SUCCEEDED(graph.Connect(src0->Pin(), in0, &type)) && SUCCEEDED(graph.Connect(src1->Pin(), in1, &type)) &&
            SUCCEEDED(graph.Connect(out, sink->Pin()))) {
            LARGE_INTEGER a, b;
            QueryPerformanceCounter(&a);
            graph.Run();
            src1->AllowAll();
            src0->AllowAll();
            if (graph.WaitForCompletion(120000) == S_OK) {
                QueryPerformanceCounter(&b);
                const size_t count = sink->SampleCount();
                ms = count ? Seconds(a, b) * 1000.0 / double(count) : 0;
            }
            graph.Stop();
        }
        in0->Release();
        in1->Release();
        out->Release();
    }
    filter->Release();
    return ms;
}

// The pictures the kernel and memcpy work on, used again and again as the graph uses the buffer of
// its leading input (an allocator hands out the buffer released last first, so it stays in the
// cache). The following input's frame comes from a queue of up to eight buffers, which the cache
// does not hold: the kernel is timed a second way with the second picture one of eight in turn.
// Each picture starts on a 64-byte boundary, as the allocator's buffers do.
struct Picture {
    void Allocate(size_t size)
    {
        storage.assign(size + 64, 0);
        bytes = storage.data() + (64 - reinterpret_cast<std::uintptr_t>(storage.data()) % 64) % 64;
        length = size;
    }
    BYTE* data() { return bytes; }
    size_t size() const { return length; }
    BYTE& operator[](size_t i) { return bytes[i]; }
    std::vector<BYTE> storage;
    BYTE* bytes = nullptr;
    size_t length = 0;
};

struct Pictures {
    static constexpr int kCount = 8;
    Picture a, b[kCount], out;
};

// secondInTurn: the second picture is each of the eight in turn, else always the first.
double KernelMsPerFrame(const Format& format, Pictures& p, bool secondInTurn)
{
    PicCompareBase* kernel = CreatePicCompare(format.family);
    kernel->width = kWidth;
    kernel->height = kHeight;
    std::uint32_t stride = 0;
    DibStride(kWidth, format.bits, &stride);
    kernel->stride = format.family == CompareFamily::Planar420 ? 0 : std::int32_t(stride);
    const int n = 96;
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; ++i) {
        const int k = secondInTurn ? i % Pictures::kCount : 0;
        kernel->Compare(p.a.data(), p.b[k].data(), p.out.data(), false);
    }
    QueryPerformanceCounter(&t1);
    delete kernel;
    return Seconds(t0, t1) * 1000.0 / n;
}

double MemcpyMsPerFrame(Pictures& p)
{
    const int n = 96;
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    volatile BYTE sink = 0;
    for (int i = 0; i < n; ++i) {
        std::memcpy(p.out.data(), p.a.data(), p.a.size());
        sink = sink + p.out[size_t(i) % p.out.size()];
    }
    QueryPerformanceCounter(&t1);
    return Seconds(t0, t1) * 1000.0 / n;
}

double Fps(double ms) { return ms > 0 ? 1000.0 / ms : 0; }

// The better of two times; a failed measurement (0) never wins.
double Best(double a, double b) { return a <= 0 ? b : b <= 0 ? a : std::min(a, b); }

} // namespace

int main()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const Format formats[] = {
        {"RGB32", MEDIASUBTYPE_RGB32, 32, CompareFamily::Bytes4},
        {"YUY2", MEDIASUBTYPE_YUY2, 16, CompareFamily::Packed422},
        {"I420", MEDIASUBTYPE_IYUV, 12, CompareFamily::Planar420},
    };
    std::printf("Duoscope, %ldx%ld, %d frames per source and graph run, no reference clock, best of %d rounds "
                "(frames per second; kernel 1/8: its second picture one of eight in turn)\n",
                kWidth, kHeight, kGraphFrames, kRounds);
    std::printf("%-6s %5s %9s %10s %10s %10s %10s %10s\n", "format", "mode", "MB/frame", "duoscope", "kernel",
                "kernel 1/8", "copy", "memcpy");
    std::vector<std::string> lines;
    for (const Format& f : formats) {
        const CMediaType type = VideoType(f.subtype, kWidth, kHeight, f.bits);
        const size_t size = type.GetSampleSize();
        Pictures pictures;
        pictures.a.Allocate(size);
        pictures.out.Allocate(size);
        for (size_t i = 0; i < size; ++i)
            pictures.a[i] = BYTE(i * 7);
        for (int k = 0; k < Pictures::kCount; ++k) {
            pictures.b[k].Allocate(size);
            for (size_t i = 0; i < size; ++i)
                pictures.b[k][i] = BYTE(i * 13 + 5 + size_t(k));
        }
        for (int mode = 0; mode <= 2; ++mode) {
            double duoscope = 0, copy = 0, kernel = 0, kernelInTurn = 0, memcopy = 0;
            for (int round = 0; round < kRounds; ++round) {
                duoscope = Best(duoscope, GraphMsPerFrame(NewDuoscope(mode), f));
                copy = Best(copy, GraphMsPerFrame(CopyTransform::Create(mode), f));
                kernel = Best(kernel, KernelMsPerFrame(f, pictures, false));
                kernelInTurn = Best(kernelInTurn, KernelMsPerFrame(f, pictures, true));
                memcopy = Best(memcopy, MemcpyMsPerFrame(pictures));
            }
            std::printf("%-6s %5d %9.2f %10.1f %10.1f %10.1f %10.1f %10.1f\n", f.name, mode, double(size) / 1e6,
                        Fps(duoscope), Fps(kernel), Fps(kernelInTurn), Fps(copy), Fps(memcopy));
            char line[160];
            std::snprintf(line, sizeof(line), "overhead %s mode%d duoscope %.3f kernel %.3f copy %.3f memcpy %.3f",
                          f.name, mode, duoscope, kernel, copy, memcopy);
            lines.push_back(line);
        }
    }
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    CoUninitialize();
    return 0;
}
