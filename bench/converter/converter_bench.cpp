// Each converter (the design's eight pairs, then NV12) against libyuv on the same source bytes at
// 640x480 and 1920x1080, in pixels per second: PAIR/ours/WxH, PAIR/libyuv/WxH (two libyuv calls
// through ARGB where it has no single one) and PAIR/memcpy/WxH (copying the output bytes), then
// the time ratio ours/libyuv of every pair and size, of the medians and of the best repetitions. The kernels are compiled with the DLLs'
// optimisation flags (CMakeLists.txt).
//   --simd=best (default)  our rows and libyuv's as dispatched on this processor
//   --simd=sse2            ours at most SSE2, libyuv without AVX (SSE2 to SSE4.2)
//   --simd=plain           our plain rows, libyuv's C rows
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "converter/video_converter.h"

namespace {

enum class Out { YUYV, I420, NV12 };

using LibyuvFn = std::function<void(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* argb, int w, int h)>;

// One conversion and its rival. bpp counts source bytes per pixel, not bits: it sizes the source
// buffer as w * h * bpp, while out sizes the destination. The libyuv function is handed an ARGB
// scratch buffer even where it ignores it.
struct Pair {
    const char* name;
    int bpp;
    Out out;
    std::function<std::unique_ptr<CVideoConverter>(int, int)> make;
    LibyuvFn libyuv;
};

template <class C>
std::unique_ptr<CVideoConverter> MakeConv(int w, int h)
{
    return std::make_unique<C>(w, h);
}

using I420Fn = int (*)(const std::uint8_t*, int, std::uint8_t*, int, std::uint8_t*, int, std::uint8_t*, int, int, int);
using ToArgbFn = int (*)(const std::uint8_t*, int, std::uint8_t*, int, int, int);

template <I420Fn F, int kBpp>
void LibyuvI420(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t*, int w, int h)
{
    const int n = w * h;
    // The three planes lie back to back: at 640x480 n is 307200, so U starts at 307200 and V at
    // 384000, both with rows of 320 bytes, and V ends at 460800, the size OutBytes gives. Width
    // and height must be even for this layout to hold.
    F(src, w * kBpp, dst, w, dst + n, w / 2, dst + n + n / 4, w / 2, w, h);
}

void LibyuvArgbYUY2(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t*, int w, int h)
{
    libyuv::ARGBToYUY2(src, w * 4, dst, w * 2, w, h);
}

// No single call: to ARGB in a frame buffer of its own, then ARGB to YUY2.
template <ToArgbFn F, int kBpp>
void LibyuvViaArgbYUY2(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* argb, int w, int h)
{
    // argb must hold w * h * 4 bytes. Its rows are packed, so the second call reads with the
    // stride the first one wrote.
    F(src, w * kBpp, argb, w * 4, w, h);
    libyuv::ARGBToYUY2(argb, w * 4, dst, w * 2, w, h);
}

void LibyuvArgbNV12(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t*, int w, int h)
{
    // NV12 has a single chroma plane after the w * h luma bytes. U and V alternate in it, so its
    // rows are w bytes long although it has half the columns.
    libyuv::ARGBToNV12(src, w * 4, dst, w, dst + w * h, w, w, h);
}

template <ToArgbFn F, int kBpp>
void LibyuvViaArgbNV12(const std::uint8_t* src, std::uint8_t* dst, std::uint8_t* argb, int w, int h)
{
    F(src, w * kBpp, argb, w * 4, w, h);
    libyuv::ARGBToNV12(argb, w * 4, dst, w, dst + w * h, w, w, h);
}

const std::vector<Pair>& Pairs()
{
    // libyuv names ARGB after the little-endian word, so its bytes lie as B, G, R, A, the order of
    // RGB32. The bpp of an entry and the number in its adapter's template arguments must agree, or
    // the stride would not match the source buffer.
    static const std::vector<Pair> pairs = {
        {"RGB24toYUYV", 3, Out::YUYV, MakeConv<ConvRGB24toYUYV_FixP>, LibyuvViaArgbYUY2<libyuv::RGB24ToARGB, 3>},
        {"RGB32toYUYV", 4, Out::YUYV, MakeConv<ConvRGB32toYUYV_FixP>, LibyuvArgbYUY2},
        {"RGB555toYUYV", 2, Out::YUYV, MakeConv<ConvRGB555toYUYV_FixP>, LibyuvViaArgbYUY2<libyuv::ARGB1555ToARGB, 2>},
        {"RGB565toYUYV", 2, Out::YUYV, MakeConv<ConvRGB565toYUYV_FixP>, LibyuvViaArgbYUY2<libyuv::RGB565ToARGB, 2>},
        {"RGB24toI420", 3, Out::I420, MakeConv<ConvRGB24toYUV420FixP>, LibyuvI420<libyuv::RGB24ToI420, 3>},
        {"RGB32toI420", 4, Out::I420, MakeConv<ConvRGB32toYUV420FixP>, LibyuvI420<libyuv::ARGBToI420, 4>},
        {"RGB555toI420", 2, Out::I420, MakeConv<ConvRGB555toYUV420FixP>, LibyuvI420<libyuv::ARGB1555ToI420, 2>},
        {"RGB565toI420", 2, Out::I420, MakeConv<ConvRGB565toYUV420FixP>, LibyuvI420<libyuv::RGB565ToI420, 2>},
        {"RGB24toNV12", 3, Out::NV12, MakeConv<ConvRGB24toNV12FixP>, LibyuvViaArgbNV12<libyuv::RGB24ToARGB, 3>},
        {"RGB32toNV12", 4, Out::NV12, MakeConv<ConvRGB32toNV12FixP>, LibyuvArgbNV12},
        {"RGB555toNV12", 2, Out::NV12, MakeConv<ConvRGB555toNV12FixP>, LibyuvViaArgbNV12<libyuv::ARGB1555ToARGB, 2>},
        {"RGB565toNV12", 2, Out::NV12, MakeConv<ConvRGB565toNV12FixP>, LibyuvViaArgbNV12<libyuv::RGB565ToARGB, 2>},
    };
    return pairs;
}

std::vector<std::uint8_t> RandomBytes(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    // The fixed seed makes equal sizes give equal bytes, so Ours and Libyuv convert the same
    // picture in every repetition.
    std::mt19937 rng(1);
    for (auto& b : v)
        b = std::uint8_t(rng());
    return v;
}

std::size_t OutBytes(Out out, int w, int h)
{
    // 640x480 gives 614400 bytes for YUYV and 460800 for the 4:2:0 layouts. The product is taken
    // before halving, and size_t comes first so that it is not computed in int.
    return out == Out::YUYV ? std::size_t(2) * w * h : std::size_t(w) * h * 3 / 2;
}

void Finish(benchmark::State& state, int w, int h)
{
    // Called after the loop, when iterations() is final. Pixels count as items, so 100 iterations
    // at 640x480 are 30720000 items.
    state.SetItemsProcessed(state.iterations() * std::int64_t(w) * h);
}

void Ours(benchmark::State& state, const Pair& p, int w, int h)
{
    const auto src = RandomBytes(std::size_t(w) * h * p.bpp);
    std::vector<std::uint8_t> dst(OutBytes(p.out, w, h));
    // Built outside the loop, so that construction is not timed, and after main has set the SIMD
    // limit.
    auto conv = p.make(w, h);
    for (auto _ : state) {
        conv->Convert(src.data(), dst.data());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Finish(state, w, h);
}

void Libyuv(benchmark::State& state, const Pair& p, int w, int h)
{
    const auto src = RandomBytes(std::size_t(w) * h * p.bpp);
    std::vector<std::uint8_t> dst(OutBytes(p.out, w, h)), argb(std::size_t(w) * h * 4);
    for (auto _ : state) {
        p.libyuv(src.data(), dst.data(), argb.data(), w, h);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Finish(state, w, h);
}

void Memcpy(benchmark::State& state, const Pair& p, int w, int h)
{
    // The source is sized by the output format, not by bpp: RGB24toI420 at 640x480 copies 460800
    // bytes, not the 921600 of its RGB picture.
    const auto src = RandomBytes(OutBytes(p.out, w, h));
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Finish(state, w, h);
}

// The console output as usual, and every run's time kept by name for the ratio table: with
// repetitions, their median and their best (the machine is shared, and the best is the figure
// least disturbed by others).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // run_name lacks the aggregate's suffix, so the median and best rows land on the same
            // key as the plain runs.
            const std::string name = r.run_name.str();
            const double t = r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Iteration) {
                // Without repetitions there are no aggregates, and the single time serves as both
                // figures. emplace keeps an existing entry, so later repetitions change nothing
                // here, while the aggregates below overwrite it.
                m_Median.emplace(name, t);
                m_Best.emplace(name, t);
            } else if (r.aggregate_name == "median") {
                m_Median[name] = t;
            } else if (r.aggregate_name == "best") {
                m_Best[name] = t;
            }
        }
    }
    double Median(const std::string& name) const { return Find(m_Median, name); }
    double Best(const std::string& name) const { return Find(m_Best, name); }

private:
    static double Find(const std::map<std::string, double>& m, const std::string& name)
    {
        const auto it = m.find(name);
        // 0 stands for a benchmark without a result, for instance one filtered out; main leaves
        // such rows out of the table.
        return it == m.end() ? 0 : it->second;
    }
    std::map<std::string, double> m_Median, m_Best;
};

double BestOf(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv)
{
    std::string simd = "best";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--simd=", 7) == 0) {
            // The option is taken out of argv because ReportUnrecognizedArguments would reject it.
            // The shift moves the next argument into slot i, so --i makes the loop look at that
            // slot again. Of several --simd options the last wins.
            simd = argv[i] + 7;
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    if (simd == "plain") {
        SetKernelSimdLimit(SimdLevel::Plain);
        libyuv::MaskCpuFlags(1); // its C rows only
    } else if (simd == "sse2") {
        SetKernelSimdLimit(SimdLevel::SSE2);
        libyuv::MaskCpuFlags(libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3 |
                             libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42 | 1);
    } else if (simd != "best") {
        std::fprintf(stderr, "--simd=best|sse2|plain\n");
        return 1;
    }

    const int sizes[][2] = {{640, 480}, {1920, 1080}};
    std::vector<std::string> rows;
    for (const auto& s : sizes) {
        const int w = s[0], h = s[1];
        const std::string size = "/" + std::to_string(w) + "x" + std::to_string(h);
        for (const Pair& p : Pairs()) {
            const std::string name = p.name;
            // The median comes from the library's default statistics; only the best has to be
            // added.
            benchmark::RegisterBenchmark((name + "/ours" + size).c_str(), Ours, p, w, h)->ComputeStatistics("best", BestOf);
            benchmark::RegisterBenchmark((name + "/libyuv" + size).c_str(), Libyuv, p, w, h)
                ->ComputeStatistics("best", BestOf);
            benchmark::RegisterBenchmark((name + "/memcpy" + size).c_str(), Memcpy, p, w, h)
                ->ComputeStatistics("best", BestOf);
            // The size keeps its slash, so RGB24toI420|/640x480 splits at the bar into two parts
            // that form a benchmark name again with /ours or /libyuv between them.
            rows.push_back(name + "|" + size);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const SimdLevel ours = KernelSimdLevel();
    std::printf("\n%-14s %-10s %12s %12s   (--simd=%s, ours at %s)\n", "pair", "size", "ours/libyuv", "best/best",
                simd.c_str(), ours == SimdLevel::AVX2 ? "AVX2" : ours == SimdLevel::SSE2 ? "SSE2" : "plain");
    for (const std::string& row : rows) {
        const std::string pair = row.substr(0, row.find('|')), size = row.substr(row.find('|') + 1);
        const std::string a = pair + "/ours" + size, b = pair + "/libyuv" + size;
        // Both sides need a result. Below 1 ours is the faster: 2 ms against 4 ms prints 0.50.
        if (reporter.Median(a) > 0 && reporter.Median(b) > 0 && reporter.Best(b) > 0)
            std::printf("%-14s %-10s %12.2f %12.2f\n", pair.c_str(), size.substr(1).c_str(),
                        reporter.Median(a) / reporter.Median(b), reporter.Best(a) / reporter.Best(b));
    }
    benchmark::Shutdown();
    return 0;
}
