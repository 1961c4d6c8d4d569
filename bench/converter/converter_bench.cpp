// Each converter (the eight pairs, then NV12 and YV12 of every source) against libyuv on the same
// source bytes at 640x480, 1920x1080 and 3840x2160, hot (one source and destination reused) and
// cold (source and destination rotating through at least 4x the last-level cache), in pixels per
// second: PAIR/ours/WxH (the best level), PAIR/ours-LEVEL/WxH (each lower SIMD level),
// PAIR/libyuv/WxH, with /cold after the size for the cold cells, and memcpy of the output bytes
// (YUYV/memcpy/WxH, 420/memcpy/WxH). Where libyuv has no single call (RGB24, RGB555 and RGB565 to
// YUY2 and NV12) it converts through ARGB a strip of rows at a time, in a buffer that stays in the
// cache. The table at the end gives ours/libyuv for every pair, size and level: the ratio of the
// mean times, and in brackets the lowest and highest ratio of one repetition's times. The kernels
// are compiled with the DLLs' optimisation flags (CMakeLists.txt).
//   --simd=best (default)  ours at every SIMD level, libyuv as dispatched on this processor
//   --simd=avx2            ours at most AVX2 (SSE2 and AVX2 columns), libyuv as dispatched
//   --simd=sse2            ours at most SSE2, libyuv without AVX (SSE2 to SSE4.2)
//   --simd=plain           our plain rows, libyuv's C rows
//   --strip-rows=N         libyuv's strip height (even; default 2, its fastest of 2 to 32 here)
//   --prefetch=N           our 4:2:0 rows prefetch the next row pair N bytes ahead (negative: off;
//                          the converters' default, 256, was the fastest cold of -1, 0, 256, 1024
//                          and 4096 on the AVX-512 machine these figures come from)
//   --sizes=WxH,...        a subset of the sizes
// Run it as: converter_bench --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "converter/video_converter.h"

namespace {

enum class Out { YUYV, I420, YV12, NV12 };

struct Frame {
    const std::uint8_t* src;
    std::uint8_t* dst;
    std::uint8_t* strip; // w x stripRows ARGB pixels
    int w, h, stripRows;
};

using LibyuvFn = void (*)(const Frame& f);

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
void LibyuvI420(const Frame& f)
{
    const int n = f.w * f.h;
    F(f.src, f.w * kBpp, f.dst, f.w, f.dst + n, f.w / 2, f.dst + n + n / 4, f.w / 2, f.w, f.h);
}

template <I420Fn F, int kBpp>
void LibyuvYV12(const Frame& f)
{
    const int n = f.w * f.h;
    F(f.src, f.w * kBpp, f.dst, f.w, f.dst + n + n / 4, f.w / 2, f.dst + n, f.w / 2, f.w, f.h);
}

void LibyuvArgbYUY2(const Frame& f)
{
    libyuv::ARGBToYUY2(f.src, f.w * 4, f.dst, f.w * 2, f.w, f.h);
}

void LibyuvArgbNV12(const Frame& f)
{
    libyuv::ARGBToNV12(f.src, f.w * 4, f.dst, f.w, f.dst + f.w * f.h, f.w, f.w, f.h);
}

// No single call: each strip of rows to ARGB in the strip buffer, then to the output.
template <ToArgbFn F, int kBpp>
void LibyuvStripYUY2(const Frame& f)
{
    for (int y = 0; y < f.h; y += f.stripRows) {
        const int rows = std::min(f.stripRows, f.h - y);
        F(f.src + std::size_t(y) * f.w * kBpp, f.w * kBpp, f.strip, f.w * 4, f.w, rows);
        libyuv::ARGBToYUY2(f.strip, f.w * 4, f.dst + std::size_t(y) * f.w * 2, f.w * 2, f.w, rows);
    }
}

template <ToArgbFn F, int kBpp>
void LibyuvStripNV12(const Frame& f)
{
    std::uint8_t* uv = f.dst + std::size_t(f.w) * f.h;
    for (int y = 0; y < f.h; y += f.stripRows) {
        const int rows = std::min(f.stripRows, f.h - y);
        F(f.src + std::size_t(y) * f.w * kBpp, f.w * kBpp, f.strip, f.w * 4, f.w, rows);
        libyuv::ARGBToNV12(f.strip, f.w * 4, f.dst + std::size_t(y) * f.w, f.w, uv + std::size_t(y / 2) * f.w, f.w,
                           f.w, rows);
    }
}

const std::vector<Pair>& Pairs()
{
    static const std::vector<Pair> pairs = {
        {"RGB24toYUYV", 3, Out::YUYV, MakeConv<ConvRGB24toYUYV_FixP>, LibyuvStripYUY2<libyuv::RGB24ToARGB, 3>},
        {"RGB32toYUYV", 4, Out::YUYV, MakeConv<ConvRGB32toYUYV_FixP>, LibyuvArgbYUY2},
        {"RGB555toYUYV", 2, Out::YUYV, MakeConv<ConvRGB555toYUYV_FixP>, LibyuvStripYUY2<libyuv::ARGB1555ToARGB, 2>},
        {"RGB565toYUYV", 2, Out::YUYV, MakeConv<ConvRGB565toYUYV_FixP>, LibyuvStripYUY2<libyuv::RGB565ToARGB, 2>},
        {"RGB24toI420", 3, Out::I420, MakeConv<ConvRGB24toYUV420FixP>, LibyuvI420<libyuv::RGB24ToI420, 3>},
        {"RGB32toI420", 4, Out::I420, MakeConv<ConvRGB32toYUV420FixP>, LibyuvI420<libyuv::ARGBToI420, 4>},
        {"RGB555toI420", 2, Out::I420, MakeConv<ConvRGB555toYUV420FixP>, LibyuvI420<libyuv::ARGB1555ToI420, 2>},
        {"RGB565toI420", 2, Out::I420, MakeConv<ConvRGB565toYUV420FixP>, LibyuvI420<libyuv::RGB565ToI420, 2>},
        {"RGB24toNV12", 3, Out::NV12, MakeConv<ConvRGB24toNV12FixP>, LibyuvStripNV12<libyuv::RGB24ToARGB, 3>},
        {"RGB32toNV12", 4, Out::NV12, MakeConv<ConvRGB32toNV12FixP>, LibyuvArgbNV12},
        {"RGB555toNV12", 2, Out::NV12, MakeConv<ConvRGB555toNV12FixP>, LibyuvStripNV12<libyuv::ARGB1555ToARGB, 2>},
        {"RGB565toNV12", 2, Out::NV12, MakeConv<ConvRGB565toNV12FixP>, LibyuvStripNV12<libyuv::RGB565ToARGB, 2>},
        {"RGB24toYV12", 3, Out::YV12, MakeConv<ConvRGB24toYUV420FixP>, LibyuvYV12<libyuv::RGB24ToI420, 3>},
        {"RGB32toYV12", 4, Out::YV12, MakeConv<ConvRGB32toYUV420FixP>, LibyuvYV12<libyuv::ARGBToI420, 4>},
        {"RGB555toYV12", 2, Out::YV12, MakeConv<ConvRGB555toYUV420FixP>, LibyuvYV12<libyuv::ARGB1555ToI420, 2>},
        {"RGB565toYV12", 2, Out::YV12, MakeConv<ConvRGB565toYUV420FixP>, LibyuvYV12<libyuv::RGB565ToI420, 2>},
    };
    return pairs;
}

std::size_t OutBytes(Out out, int w, int h)
{
    // 640x480 gives 614400 bytes for YUYV and 460800 for the 4:2:0 layouts. The product is taken
    // before halving, and size_t comes first so that it is not computed in int.
    return out == Out::YUYV ? std::size_t(2) * w * h : std::size_t(w) * h * 3 / 2;
}

// The largest cache the kernel lists for cpu0 (sysconf's figure can be the whole package's, or a
// guess on a virtual machine), else sysconf's, else 32 MiB.
std::size_t LastLevelCache()
{
    std::size_t best = 0;
    for (int i = 0; i < 8; ++i) {
        const std::string path = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/size";
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            unsigned long n = 0;
            char unit = 0;
            if (std::fscanf(f, "%lu%c", &n, &unit) >= 1)
                best = std::max<std::size_t>(best, n << (unit == 'K' ? 10 : unit == 'M' ? 20 : 0));
            std::fclose(f);
        }
    }
    if (best == 0) {
        const long bytes = sysconf(_SC_LEVEL3_CACHE_SIZE);
        best = bytes > 0 ? std::size_t(bytes) : std::size_t(32) << 20;
    }
    return best;
}

constexpr std::size_t kLargestFrame = std::size_t(3840) * 2160 * (4 + 2) + 256;

// Random bytes for every source: 4x the last-level cache and one more of the largest source and
// destination, so that the cold frames of every size rotate through at least that much.
std::uint8_t* Pool(std::size_t* size)
{
    static const std::size_t bytes = 4 * LastLevelCache() + kLargestFrame;
    static std::unique_ptr<std::uint8_t[]> pool = [] {
        std::unique_ptr<std::uint8_t[]> p(new std::uint8_t[bytes + 64]);
        std::mt19937 rng(1);
        for (std::size_t i = 0; i < bytes + 64; i += 4) {
            const std::uint32_t v = rng();
            std::memcpy(p.get() + i, &v, std::min<std::size_t>(4, bytes + 64 - i));
        }
        return p;
    }();
    *size = bytes;
    return pool.get() + (64 - reinterpret_cast<std::uintptr_t>(pool.get()) % 64) % 64;
}

// The source and destination frames a benchmark rotates through: one pair (hot) or as many as
// fit in the pool (cold), each frame at a 64-byte boundary.
struct Frames {
    std::uint8_t* base;
    std::size_t srcBytes, slot, count;
    std::vector<std::uint8_t> strip;
    int stripRows;

    Frames(const Pair& p, int w, int h, bool cold, int stripRows) : stripRows(stripRows)
    {
        auto up = [](std::size_t n) { return (n + 63) / 64 * 64; };
        srcBytes = up(std::size_t(w) * h * p.bpp);
        slot = srcBytes + up(OutBytes(p.out, w, h));
        std::size_t pool;
        base = Pool(&pool);
        count = cold ? pool / slot : 1;
        strip.resize(std::size_t(w) * 4 * stripRows);
    }
    Frame At(std::size_t i, int w, int h)
    {
        std::uint8_t* s = base + i * slot;
        return {s, s + srcBytes, strip.data(), w, h, stripRows};
    }
};

constexpr int kConverterDefault = -1000000;

struct Options {
    int stripRows = 0;                 // 0: 2, libyuv's fastest here (hot and cold, 2 to 32 rows tried)
    int prefetch = kConverterDefault;  // the converters' own
};
Options g_options;

int StripRows()
{
    return g_options.stripRows > 0 ? (g_options.stripRows + 1) / 2 * 2 : 2;
}

void Finish(benchmark::State& state, int w, int h)
{
    // Called after the loop, when iterations() is final. Pixels count as items, so 100 iterations
    // at 640x480 are 30720000 items.
    state.SetItemsProcessed(state.iterations() * std::int64_t(w) * h);
}

void Ours(benchmark::State& state, const Pair& p, int w, int h, bool cold, SimdLevel level)
{
    Frames frames(p, w, h, cold, 2);
    auto conv = p.make(w, h);
    conv->m_Simd = level;
    if (g_options.prefetch != kConverterDefault)
        conv->m_PrefetchBytes = g_options.prefetch;
    const std::size_t luma = std::size_t(w) * h;
    std::size_t i = 0;
    for (auto _ : state) {
        const Frame f = frames.At(i, w, h);
        if (p.out == Out::YV12)
            static_cast<RGBtoYUV420Converter*>(conv.get())->ConvertPlanes(f.src, f.dst, f.dst + luma + luma / 4,
                                                                           f.dst + luma);
        else
            conv->Convert(f.src, f.dst);
        benchmark::DoNotOptimize(f.dst);
        benchmark::ClobberMemory();
        if (++i == frames.count)
            i = 0;
    }
    Finish(state, w, h);
}

void Libyuv(benchmark::State& state, const Pair& p, int w, int h, bool cold)
{
    Frames frames(p, w, h, cold, StripRows());
    std::size_t i = 0;
    for (auto _ : state) {
        const Frame f = frames.At(i, w, h);
        p.libyuv(f);
        benchmark::DoNotOptimize(f.dst);
        benchmark::ClobberMemory();
        if (++i == frames.count)
            i = 0;
    }
    Finish(state, w, h);
}

// memcpy of the output bytes, from the source frame to the destination.
void Memcpy(benchmark::State& state, const Pair& p, int w, int h, bool cold)
{
    Frames frames(p, w, h, cold, 2);
    const std::size_t n = OutBytes(p.out, w, h);
    std::size_t i = 0;
    for (auto _ : state) {
        const Frame f = frames.At(i, w, h);
        std::memcpy(f.dst, f.src, n);
        benchmark::DoNotOptimize(f.dst);
        benchmark::ClobberMemory();
        if (++i == frames.count)
            i = 0;
    }
    Finish(state, w, h);
}

// The console output as usual, and every repetition's time kept by name for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                m_Times[r.run_name.str()].push_back(r.GetAdjustedRealTime());
    }
    const std::vector<double>* Times(const std::string& name) const
    {
        const auto it = m_Times.find(name);
        return it == m_Times.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, std::vector<double>> m_Times;
};

double Mean(const std::vector<double>& v)
{
    double s = 0;
    for (double x : v)
        s += x;
    return v.empty() ? 0 : s / double(v.size());
}

bool TakeOption(int& argc, char** argv, int i, const char* prefix, std::string* value)
{
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(argv[i], prefix, n) != 0)
        return false;
    *value = argv[i] + n;
    for (int j = i; j + 1 < argc; ++j)
        argv[j] = argv[j + 1];
    --argc;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string simd = "best", strip, prefetch, sizeList = "640x480,1920x1080,3840x2160";
    for (int i = 1; i < argc; ++i)
        if (TakeOption(argc, argv, i, "--simd=", &simd) || TakeOption(argc, argv, i, "--strip-rows=", &strip) ||
            TakeOption(argc, argv, i, "--prefetch=", &prefetch) || TakeOption(argc, argv, i, "--sizes=", &sizeList))
            --i;
    if (!strip.empty())
        g_options.stripRows = std::atoi(strip.c_str());
    if (!prefetch.empty())
        g_options.prefetch = std::atoi(prefetch.c_str());

    // Our levels, lowest first; the last is PAIR/ours.
    std::vector<SimdLevel> levels;
    if (simd == "plain") {
        levels = {SimdLevel::Plain};
        libyuv::MaskCpuFlags(1); // its C rows only
    } else if (simd == "sse2") {
        levels = {SimdLevel::SSE2};
        libyuv::MaskCpuFlags(libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3 |
                             libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42 | 1);
    } else if (simd == "best" || simd == "avx2") {
        const SimdLevel top = simd == "avx2" ? SimdLevel::AVX2 : SimdLevel(int(SimdLevel::Plain) + kSimdLevels - 1);
        for (int l = int(SimdLevel::SSE2); l <= int(top); ++l)
            if (UsableSimdLevel(SimdLevel(l)) == SimdLevel(l))
                levels.push_back(SimdLevel(l));
    } else {
        std::fprintf(stderr, "--simd=best|avx2|sse2|plain\n");
        return 1;
    }
    if (levels.empty())
        levels = {SimdLevel::Plain};

    std::vector<std::pair<int, int>> sizes;
    for (std::size_t at = 0; at < sizeList.size();) {
        std::size_t end = sizeList.find(',', at);
        if (end == std::string::npos)
            end = sizeList.size();
        int w = 0, h = 0;
        if (std::sscanf(sizeList.substr(at, end - at).c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 ||
            std::size_t(w) * h > std::size_t(3840) * 2160) {
            std::fprintf(stderr, "--sizes=WxH,... (at most 3840x2160)\n");
            return 1;
        }
        sizes.push_back({w, h});
        at = end + 1;
    }

    struct Row {
        std::string pair, size;
    };
    std::vector<Row> rows;
    std::map<std::string, bool> memcpyDone;
    for (const auto& s : sizes) {
        const int w = s.first, h = s.second;
        for (bool cold : {false, true}) {
            const std::string size = "/" + std::to_string(w) + "x" + std::to_string(h) + (cold ? "/cold" : "");
            for (const Pair& p : Pairs()) {
                const std::string name = p.name;
                for (std::size_t l = 0; l < levels.size(); ++l) {
                    const std::string who = l + 1 == levels.size() ? "/ours" : "/ours-" + std::string(SimdLevelName(levels[l]));
                    benchmark::RegisterBenchmark((name + who + size).c_str(), Ours, p, w, h, cold, levels[l]);
                }
                benchmark::RegisterBenchmark((name + "/libyuv" + size).c_str(), Libyuv, p, w, h, cold);
                const std::string copy = (p.out == Out::YUYV ? "YUYV" : "420") + std::string("/memcpy") + size;
                if (!memcpyDone[copy]) {
                    benchmark::RegisterBenchmark(copy.c_str(), Memcpy, p, w, h, cold);
                    memcpyDone[copy] = true;
                }
                rows.push_back({name, size});
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::size_t pool;
    Pool(&pool);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nours/libyuv: mean time ratio [lowest-highest ratio of one repetition]   (--simd=%s, cold pool %zu MiB, "
                "last-level cache %zu MiB, libyuv strip rows %s, prefetch %s)\n",
                simd.c_str(), pool >> 20, LastLevelCache() >> 20, strip.empty() ? "2" : strip.c_str(),
                prefetch.empty() ? std::to_string(CVideoConverter::kPrefetchBytes).c_str() : prefetch.c_str());
    std::printf("%-14s %-16s", "pair", "size");
    for (SimdLevel l : levels)
        std::printf(" %18s", SimdLevelName(l));
    std::printf("\n");
    for (const Row& row : rows) {
        const std::vector<double>* theirs = reporter.Times(row.pair + "/libyuv" + row.size);
        if (!theirs)
            continue;
        std::printf("%-14s %-16s", row.pair.c_str(), row.size.substr(1).c_str());
        for (std::size_t l = 0; l < levels.size(); ++l) {
            const std::string who = l + 1 == levels.size() ? "/ours" : "/ours-" + std::string(SimdLevelName(levels[l]));
            const std::vector<double>* ours = reporter.Times(row.pair + who + row.size);
            if (!ours || ours->empty() || ours->size() != theirs->size()) {
                std::printf(" %18s", "-");
                continue;
            }
            double lo = 1e300, hi = 0;
            for (std::size_t i = 0; i < ours->size(); ++i) {
                lo = std::min(lo, (*ours)[i] / (*theirs)[i]);
                hi = std::max(hi, (*ours)[i] / (*theirs)[i]);
            }
            std::printf("   %4.2f [%4.2f-%4.2f]", Mean(*ours) / Mean(*theirs), lo, hi);
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
