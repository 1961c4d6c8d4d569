// Output frames per second of the compare filter in a graph (synchronisation 0, 1920x1080, two
// scripted sources, a counting sink, no reference clock), of its kernel alone on the same
// pictures, and of memcpy of one picture. Plain text on stdout.
#include "compare/duoscope.h"
#include "framework/media_types.h"
#include "tests/duoscope/duoscope_test_filters.h"

#include <cstdio>
#include <cstring>
#include <vector>

using namespace duotest;

namespace {

constexpr LONG kWidth = 1920, kHeight = 1080;
constexpr int kGraphFrames = 300;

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

double GraphFps(const Format& format)
{
    const CMediaType type = VideoType(format.subtype, kWidth, kHeight, format.bits, 400000);
    std::vector<ScriptFrame> frames(kGraphFrames);
    for (int k = 0; k < kGraphFrames; ++k) {
        frames[size_t(k)].start = k * 400000LL;
        frames[size_t(k)].stop = (k + 1) * 400000LL;
    }
    TestGraph graph;
    HRESULT hr = E_FAIL;
    CUnknown* unknown = Duoscope::CreateInstance(nullptr, &hr);
    IBaseFilter* duo = nullptr;
    unknown->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&duo));
    auto* src0 = new ScriptedSource(type, frames, 8);
    auto* src1 = new ScriptedSource(type, frames, 8);
    auto* sink = new RecordingSink();
    sink->RecordBytes(false);
    graph.Add(duo, L"Duoscope");
    graph.Add(src0, L"source 0");
    graph.Add(src1, L"source 1");
    graph.Add(sink, L"sink");
    IPin *in0 = nullptr, *in1 = nullptr, *out = nullptr;
    duo->FindPin(L"Input 0", &in0);
    duo->FindPin(L"Input 1", &in1);
    duo->FindPin(L"Output 0", &out);
    double fps = 0;
    if (SUCCEEDED(graph.Connect(src0->Pin(), in0, &type)) && SUCCEEDED(graph.Connect(src1->Pin(), in1, &type)) &&
        SUCCEEDED(graph.Connect(out, sink->Pin()))) {
        LARGE_INTEGER a, b;
        QueryPerformanceCounter(&a);
        graph.Run();
        src1->AllowAll();
        src0->AllowAll();
        if (graph.WaitForCompletion(120000) == S_OK) {
            QueryPerformanceCounter(&b);
            fps = double(sink->SampleCount()) / Seconds(a, b);
        }
        graph.Stop();
    }
    in0->Release();
    in1->Release();
    out->Release();
    duo->Release();
    return fps;
}

double KernelFps(const Format& format, std::vector<BYTE>& a, std::vector<BYTE>& b, std::vector<BYTE>& out)
{
    PicCompareBase* kernel = CreatePicCompare(format.family);
    kernel->width = kWidth;
    kernel->height = kHeight;
    std::uint32_t stride = 0;
    DibStride(kWidth, format.bits, &stride);
    kernel->stride = format.family == CompareFamily::Planar420 ? 0 : std::int32_t(stride);
    const int n = 200;
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; ++i)
        kernel->Compare(a.data(), b.data(), out.data(), false);
    QueryPerformanceCounter(&t1);
    delete kernel;
    return n / Seconds(t0, t1);
}

double MemcpyFps(const std::vector<BYTE>& a, std::vector<BYTE>& out)
{
    const int n = 200;
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    volatile BYTE sink = 0;
    for (int i = 0; i < n; ++i) {
        std::memcpy(out.data(), a.data(), a.size());
        sink = sink + out[size_t(i) % out.size()];
    }
    QueryPerformanceCounter(&t1);
    return n / Seconds(t0, t1);
}

} // namespace

int main()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const Format formats[] = {
        {"RGB32", MEDIASUBTYPE_RGB32, 32, CompareFamily::Bytes4},
        {"YUY2", MEDIASUBTYPE_YUY2, 16, CompareFamily::Packed422},
        {"I420", MEDIASUBTYPE_IYUV, 12, CompareFamily::Planar420},
    };
    std::printf("Duoscope, synchronisation 0, %ldx%ld, %d frames per graph run, no reference clock\n", kWidth, kHeight,
                kGraphFrames);
    std::printf("%-6s %10s %16s %14s %14s\n", "format", "MB/frame", "graph frames/s", "kernel fr/s", "memcpy fr/s");
    for (const Format& f : formats) {
        const CMediaType type = VideoType(f.subtype, kWidth, kHeight, f.bits);
        const size_t size = type.GetSampleSize();
        std::vector<BYTE> a(size), b(size), out(size);
        for (size_t i = 0; i < size; ++i) {
            a[i] = BYTE(i * 7);
            b[i] = BYTE(i * 13 + 5);
        }
        const double graph = GraphFps(f);
        const double kernel = KernelFps(f, a, b, out);
        const double copy = MemcpyFps(a, out);
        std::printf("%-6s %10.2f %16.1f %14.1f %14.1f\n", f.name, double(size) / 1e6, graph, kernel, copy);
    }
    CoUninitialize();
    return 0;
}
