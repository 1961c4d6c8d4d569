// Every comparison kernel variant at 640x480 and 1920x1080, hot (one set of buffers reused) and
// cold (rotating through 256 MiB of frames), beside memcpy of the same output bytes and the XOR
// floor. After the runs a table gives each time over the floor's (median and best repetition).
#include "compare/pic_compare.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

// Declared ahead of the anonymous namespace to give it external linkage; inside, it would name a
// different function, local to this file.
void XorFloor(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n);

namespace {

// Has to stay a multiple of 4, because ColdArena fills it in four-byte steps.
constexpr std::size_t kColdBytes = std::size_t(256) << 20;

struct Layout {
    const char* name;
    CompareFamily family;
    unsigned bytesNum, bytesDen; // bytes per pixel as a fraction
};
const Layout kLayouts[] = {
    {"RGB24", CompareFamily::Bytes3, 3, 1},
    {"RGB32", CompareFamily::Bytes4, 4, 1},
    {"YUYV", CompareFamily::Packed422, 2, 1},
    {"I420", CompareFamily::Planar420, 3, 2},
};

struct Size {
    const char* name;
    int width, height;
};
const Size kSizes[] = {{"640x480", 640, 480}, {"1920x1080", 1920, 1080}};

enum class Op { Kernel, KernelFlip, Memcpy, Floor };

// What one registered benchmark runs and where its times go in the table. Run gets a bare pointer
// to it, so a job must outlive the benchmark runs.
struct Job {
    const Layout* layout;
    const Size* size;
    bool cold;
    Op op;
    SimdLevel level;
    std::string label; // column of the table
    std::string row;   // row of the table
};

// Filled on the first call and shared by every cold job after that; the fill happens in Run's
// setup, outside the timed loop.
std::uint8_t* ColdArena()
{
    static std::unique_ptr<std::uint8_t[]> arena = [] {
        std::unique_ptr<std::uint8_t[]> p(new std::uint8_t[kColdBytes]);
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < kColdBytes; i += 4) {
            const std::uint32_t v = rng();
            std::memcpy(p.get() + i, &v, 4);
        }
        return p;
    }();
    return arena.get();
}

// The library may call this several times for one job while it settles the iteration count. Only
// the loop over state is timed, so buffers and kernel are made before it.
void Run(benchmark::State& state, const Job* job)
{
    const std::size_t pixels = std::size_t(job->size->width) * job->size->height;
    // Multiplies before dividing to keep the fraction exact: I420 at 640x480 is 307200 * 3 / 2 =
    // 460800 bytes.
    const std::size_t bytes = pixels * job->layout->bytesNum / job->layout->bytesDen;
    std::vector<std::uint8_t> hot;
    std::uint8_t* base;
    std::size_t sets = 1;
    if (job->cold) {
        base = ColdArena();
        // A set is two inputs and an output. RGB24 at 1920x1080 takes 18662400 bytes a set, so 14
        // whole sets fit and the rest of the arena is left over. The arena must hold at least one
        // set, or the wrap at the end of the loop would never come.
        sets = kColdBytes / (3 * bytes);
    } else {
        hot.resize(3 * bytes);
        std::mt19937 rng(3);
        for (auto& v : hot)
            v = std::uint8_t(rng());
        base = hot.data();
    }
    // Set before the kernel is created and kept until the loop is over, so the limit holds whether
    // the variant is picked at creation or at each call.
    SetKernelSimdLimit(job->level);
    std::unique_ptr<PicCompareBase> kernel(CreatePicCompare(job->layout->family));
    kernel->width = job->size->width;
    kernel->height = job->size->height;
    const bool flip = job->op == Op::KernelFlip;
    std::size_t set = 0;
    for (auto _ : state) {
        std::uint8_t* first = base + set * 3 * bytes;
        std::uint8_t* second = first + bytes;
        std::uint8_t* out = second + bytes;
        switch (job->op) {
        case Op::Kernel:
        case Op::KernelFlip:
            kernel->Compare(first, second, out, flip);
            break;
        case Op::Memcpy:
            std::memcpy(out, first, bytes);
            break;
        case Op::Floor:
            XorFloor(first, second, out, bytes);
            break;
        }
        // Nothing here reads the output, so these two make the compiler treat it as used and keep
        // the writes.
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        // A hot job has one set and stays on 0; with 14 sets, 13 is followed by 0.
        if (++set == sets)
            set = 0;
    }
    SetKernelSimdLimit(kTopSimdLevel);
    // Counts one picture per iteration, although the kernels and the floor read two, so the rates
    // compare directly with memcpy's.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// Keeps the per-repetition best and the median of every benchmark for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            std::string name = r.run_name.str();
            const std::string suffix = "/real_time";
            // UseRealTime adds this suffix to the name; without it the keys match those Name
            // builds, which the table looks up.
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                name.resize(name.size() - suffix.size());
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                const double t = r.GetAdjustedRealTime();
                auto it = best.find(name);
                // The lookup comes first because best[name] creates a missing entry as 0, which
                // would then win every min.
                best[name] = it == best.end() ? t : std::min(it->second, t);
                // The first time stands in until the median aggregate replaces it: repetitions of
                // 12, 10 and 11 leave 12 here at first, then 11, with 10 as the best. A single run
                // has no aggregate, so its time stays.
                if (median.find(name) == median.end() || r.repetitions <= 1)
                    median[name] = t;
            } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                median[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best, median;
};

// Also the key into the reporter's maps; main builds the same prefix by hand for the table, so the
// two must change together.
std::string Name(const Job& j)
{
    return std::string(j.layout->name) + "/" + j.size->name + (j.cold ? "/cold/" : "/hot/") + j.label;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> variants{"plain"};
    if (CpuFeatures() & kCpuSSE2)
        variants.push_back("SSE2");
    if (CpuFeatures() & kCpuAVX2)
        variants.push_back("AVX2");
    const SimdLevel best = KernelSimdLevel();
    // Held by pointer so that the addresses given to the library stay valid while the vector
    // grows.
    std::vector<std::unique_ptr<Job>> jobs;
    for (const Size& s : kSizes)
        for (const Layout& l : kLayouts)
            for (bool cold : {false, true}) {
                // The jobs of one row are added one after another, which the table relies on to
                // print each row once.
                const std::string row = std::string(l.name) + " " + s.name + (cold ? " cold" : " hot");
                auto add = [&](Op op, SimdLevel level, const std::string& label) {
                    jobs.push_back(std::unique_ptr<Job>(new Job{&l, &s, cold, op, level, label, row}));
                };
                add(Op::Floor, best, "floor");
                add(Op::Memcpy, best, "memcpy");
                add(Op::Kernel, SimdLevel::Plain, "plain");
                if (best >= SimdLevel::SSE2)
                    add(Op::Kernel, SimdLevel::SSE2, "SSE2");
                if (best >= SimdLevel::AVX2)
                    add(Op::Kernel, SimdLevel::AVX2, "AVX2");
                add(Op::KernelFlip, best, "flip");
            }
    for (const auto& j : jobs)
        benchmark::RegisterBenchmark(Name(*j).c_str(), Run, j.get())->UseRealTime()->Unit(benchmark::kMicrosecond);

    // Takes the library's options, such as the filter and repetitions, out of argv, so it must
    // precede the run.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Time over the floor's time, median (best repetition in brackets). The dispatched variant is
    // the last kernel column before "flip", which is the dispatched variant with flip.
    std::vector<std::string> labels{"memcpy", "plain"};
    // Starts at 1 because "plain" is already in the list; with both SIMD variants the columns are
    // memcpy, plain, SSE2, AVX2, flip.
    for (std::size_t i = 1; i < variants.size(); ++i)
        labels.push_back(variants[i]);
    labels.push_back("flip");
    std::printf("\ntime / floor time, median [best]; dispatched = %s\n%-22s %10s", variants.back().c_str(), "",
                "floor MB/s");
    for (const auto& l : labels)
        std::printf(" %14s", l.c_str());
    std::printf("\n");
    std::string row;
    for (const auto& j : jobs) {
        if (j->row == row)
            continue;
        row = j->row;
        const std::string prefix = std::string(j->layout->name) + "/" + j->size->name + (j->cold ? "/cold/" : "/hot/");
        const auto fm = reporter.median.find(prefix + "floor");
        const auto fb = reporter.best.find(prefix + "floor");
        // Without a floor time, for example when a filter left it out, there is nothing to divide
        // by and the row is dropped.
        if (fm == reporter.median.end() || fb == reporter.best.end())
            continue;
        // Bytes per microsecond equal megabytes per second: 921600 bytes in 50 microseconds print
        // as 18432.
        const double bytes = double(j->size->width) * j->size->height * j->layout->bytesNum / j->layout->bytesDen;
        // Times are in microseconds.
        std::printf("%-22s %10.0f", row.c_str(), bytes / fm->second);
        for (const auto& l : labels) {
            // Medians are divided by the floor's median and bests by its best, so 30 over a floor
            // of 20 prints 1.50; a column without a result gets a dash.
            const auto m = reporter.median.find(prefix + l);
            const auto b = reporter.best.find(prefix + l);
            if (m == reporter.median.end() || b == reporter.best.end())
                std::printf(" %14s", "-");
            else
                std::printf("    %4.2f [%4.2f]", m->second / fm->second, b->second / fb->second);
        }
        std::printf("\n");
    }
    return 0;
}
