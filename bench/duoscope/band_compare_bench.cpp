// Whether comparing a big picture in horizontal bands over worker threads (framework/band_workers)
// pays: milliseconds per 3840x2160 and 7680x4320 picture of the compare kernel on one thread, and
// of its CompareUnits split into 2, 4 and 8 bands (row pairs for 4:2:0) run by 2, 4 and 8
// threads, with the speed-up over one thread. Every picture is larger than the last-level cache, as a
// stream of frames is. Each figure is the best of kRuns runs of kFrames frames; the program is run
// three times for means and spread (the machine is shared). Arguments: [FORMAT] to run one.
#include "compare/pic_compare.h"
#include "framework/band_workers.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kFrames = 20;
constexpr int kRuns = 5;

struct Format {
    const char* name;
    CompareFamily family;
    int bits;
};

double Now()
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

struct Job {
    const PicCompareBase* kernel;
    const std::uint8_t* first;
    const std::uint8_t* second;
    std::uint8_t* out;
};

void CompareBand(void* context, int band, int bands)
{
    const Job& job = *static_cast<const Job*>(context);
    const BandRange range = SplitBand(job.kernel->Units(), band, bands);
    job.kernel->CompareUnits(job.first, job.second, job.out, false, range.first, range.first + range.count);
}

} // namespace

int main(int argc, char** argv)
{
    const Format formats[] = {
        {"I420", CompareFamily::Planar420, 12},
        {"YUY2", CompareFamily::Packed422, 16},
        {"RGB32", CompareFamily::Bytes4, 32},
    };
    const struct {
        int width, height;
    } sizes[] = {{3840, 2160}, {7680, 4320}};
    const int threadCounts[] = {2, 4, 8};
    std::printf("Compare in bands: ms per picture (best of %d runs of %d frames), one thread against 2, 4, 8 "
                "threads; %d processors usable\n",
                kRuns, kFrames, CBandWorkers::UsableProcessors());
    std::printf("%-6s %-10s %8s %14s %14s %14s\n", "format", "size", "1 thread", "2 threads", "4 threads", "8 threads");
    CBandWorkers workers;
    for (const Format& f : formats) {
        if (argc > 1 && std::strcmp(argv[1], f.name) != 0)
            continue;
        for (const auto& s : sizes) {
            PicCompareBase* kernel = CreatePicCompare(f.family);
            kernel->width = s.width;
            kernel->height = s.height;
            kernel->stride = f.family == CompareFamily::Planar420 ? 0 : s.width * (f.bits / 8);
            const std::size_t w = std::size_t(s.width), h = std::size_t(s.height);
            const std::size_t bytes = f.family == CompareFamily::Planar420 ? w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2)
                                                                           : w * h * std::size_t(f.bits / 8);
            std::vector<std::uint8_t> a(bytes), b(bytes), out(bytes, 0), whole(bytes);
            for (std::size_t i = 0; i < bytes; ++i) {
                a[i] = std::uint8_t(i * 7);
                b[i] = std::uint8_t(i * 13 + 5);
            }
            Job job{kernel, a.data(), b.data(), out.data()};
            double one = 1e9;
            for (int run = 0; run < kRuns; ++run) {
                const double t0 = Now();
                for (int k = 0; k < kFrames; ++k)
                    kernel->Compare(a.data(), b.data(), out.data(), false);
                one = std::min(one, (Now() - t0) * 1000.0 / kFrames);
            }
            // The bands give the kernel's bytes.
            std::memcpy(whole.data(), out.data(), bytes);
            std::memset(out.data(), 0, bytes);
            workers.Start(4);
            workers.Run(CompareBand, &job, 7);
            if (std::memcmp(out.data(), whole.data(), bytes) != 0) {
                std::printf("%s %dx%d: the bands differ from the kernel\n", f.name, s.width, s.height);
                return 1;
            }
            char size[16];
            std::snprintf(size, sizeof size, "%dx%d", s.width, s.height);
            std::printf("%-6s %-10s %8.2f", f.name, size, one);
            for (int threads : threadCounts) {
                const int used = workers.Start(threads);
                double best = 1e9;
                for (int run = 0; run < kRuns; ++run) {
                    const double t0 = Now();
                    for (int k = 0; k < kFrames; ++k)
                        workers.Run(CompareBand, &job, used);
                    best = std::min(best, (Now() - t0) * 1000.0 / kFrames);
                }
                std::printf(" %7.2f %5.2fx", best, one / best);
            }
            std::printf("\n");
            delete kernel;
            std::fflush(stdout);
        }
    }
    workers.Stop();
    return 0;
}
