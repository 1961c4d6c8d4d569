// Time per 1920x1080 frame of the compare filter in a graph in modes 0, 1 and 2, against its kernel
// alone on the same buffers, the same graph with a copying two-input filter in its place, and
// memcpy of one picture on the copying graph's buffers. Each figure, in milliseconds per output
// frame:
//   duoscope  Run to EC_COMPLETE of two scripted sources (eight buffers each, 300 frames, each
//             buffer written once while the graph is paused, before the clock starts, and then sent
//             as it is), the compare filter and a counting sink, without a reference clock, divided
//             by the outputs. The sources' type carries no frame
//             duration, so mode 2 runs without its rate limit and answers every frame of either input.
//   kernel    the filter's kernel alone, replaying that run's outputs in order: for each output the
//             first, second and output picture are those of the buffers the graph used for it (each
//             graph buffer stands for a picture of ours, the zero picture of the start of streaming
//             for one more). So the pictures rotate through as many buffers, in the same order, as
//             in the graph, and the cache holds what it held there.
//   copy      the same graph with CopyTransform (copy_transform.h) in the filter's place: it pairs
//             by arrival as the modes do and copies the triggering picture into the output buffer.
//   memcpy    memcpy of one picture, replaying the copying graph's outputs the same way (the
//             trigger's buffer into the output buffer).
// Beside them, for reference: the kernel and memcpy replays with each output made on the thread of
// the input that made it in the graph ("2t": in mode 2 two threads take turns, as the sources'
// threads take the receive lock in turn, so each picture is read and written by the core that did
// so there; only the kernel or memcpy calls are timed), the kernel and memcpy "hot" (the same
// pictures every time), and the number of buffers of each input the graph's outputs used. The
// buffers come from the sources' and the sink's records; in mode 2 input 1's frames are stamped
// 100 ns after input 0's, so an output's stamps tell which frame it answers (in modes 0 and 1
// output k answers frame k of both, the inputs being stamped alike).
// The four are measured in turn, kRounds times, and each figure is its best round (the machine is
// shared). Arguments: [FORMAT [MODE [WIDTHxHEIGHT]]] to run only those (RGB32, YUY2, I420; 0, 1,
// 2) and at another size (pictures of 8 megapixels and more are compared in bands).
// Plain text on stdout, one "overhead" line per format and mode for scripts.
#include "bench/duoscope/copy_transform.h"
#include "compare/duoscope.h"
#include "framework/media_types.h"
#include "framework/settings_interface.h"
#include "tests/duoscope/duoscope_test_filters.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

using namespace duotest;

namespace {

LONG g_width = 1920, g_height = 1080; // the pictures, 1080p unless the arguments say
constexpr int kGraphFrames = 300;
constexpr int kRounds = 3;
constexpr REFERENCE_TIME kFrameTime = 400000;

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

// The buffers one output was made from: the first and second input picture (null: the zero
// picture; the copying filter reads only `first`) and the output buffer, and the input whose
// streaming thread made it.
struct Use {
    const BYTE* first;
    const BYTE* second;
    const BYTE* out;
    int thread;
};

struct GraphRun {
    double ms = 0; // per output frame; 0 when the run failed
    std::vector<Use> uses;
};

// Which buffers each output used, from the sources' deliveries and the sink's outputs (see the
// header). pairs: both pictures are read (the compare filter), else only the trigger's.
std::vector<Use> Uses(int mode, const std::vector<const BYTE*> delivered[2], const std::vector<RecordedSample>& out,
                      bool pairs)
{
    std::vector<Use> uses;
    int latest[2] = {-1, -1};
    for (size_t j = 0; j < out.size(); ++j) {
        int trigger = mode == 1 ? 1 : 0;
        int k = int(j);
        if (mode != 0 && mode != 1) {
            trigger = int(out[j].start % kFrameTime);
            k = int(out[j].start / kFrameTime);
        }
        if (trigger > 1 || size_t(k) >= delivered[trigger].size())
            return {};
        if (mode == 0 || mode == 1)
            latest[0] = latest[1] = k;
        else
            latest[trigger] = k;
        const BYTE* frame[2];
        for (int i = 0; i < 2; ++i)
            frame[i] = latest[i] >= 0 && size_t(latest[i]) < delivered[i].size() ? delivered[i][size_t(latest[i])] : nullptr;
        uses.push_back(pairs ? Use{frame[0], frame[1], out[j].buffer, trigger}
                             : Use{frame[trigger], nullptr, out[j].buffer, trigger});
    }
    return uses;
}

// One run of `filter` (one reference, taken over) between two sources.
GraphRun RunGraph(IBaseFilter* filter, const Format& format, int mode, bool pairs)
{
    const CMediaType type = VideoType(format.subtype, g_width, g_height, format.bits, 0);
    std::vector<ScriptFrame> frames[2];
    for (int i = 0; i < 2; ++i) {
        frames[i].resize(kGraphFrames);
        const REFERENCE_TIME late = mode != 0 && mode != 1 ? i : 0;
        for (int k = 0; k < kGraphFrames; ++k) {
            frames[i][size_t(k)].start = k * kFrameTime + late;
            frames[i][size_t(k)].stop = (k + 1) * kFrameTime + late;
        }
    }
    GraphRun run;
    {
        TestGraph graph;
        auto* src0 = new ScriptedSource(type, frames[0], 8);
        auto* src1 = new ScriptedSource(type, frames[1], 8);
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
            // Paused first: the sources write their buffers then, before the clock starts.
            graph.Pause();
            LARGE_INTEGER a, b;
            QueryPerformanceCounter(&a);
            graph.Run();
            src1->AllowAll();
            src0->AllowAll();
            if (graph.WaitForCompletion(120000) == S_OK) {
                QueryPerformanceCounter(&b);
                const std::vector<RecordedSample> samples = sink->Samples();
                const std::vector<const BYTE*> delivered[2] = {src0->DeliveredBuffers(), src1->DeliveredBuffers()};
                run.uses = Uses(mode, delivered, samples, pairs);
                if (!run.uses.empty())
                    run.ms = Seconds(a, b) * 1000.0 / double(samples.size());
            }
            graph.Stop();
        }
        in0->Release();
        in1->Release();
        out->Release();
    }
    filter->Release();
    return run;
}

// A picture of ours on a 64-byte boundary, as the allocators' buffers are, written once (pages
// never written read faster than real pictures).
struct Picture {
    Picture(size_t size, int seed) : storage(size + 64)
    {
        bytes = storage.data() + (64 - reinterpret_cast<std::uintptr_t>(storage.data()) % 64) % 64;
        for (size_t i = 0; i < size; ++i)
            bytes[i] = BYTE(i * 7 + size_t(seed) * 13);
    }
    std::vector<BYTE> storage;
    BYTE* bytes;
};

// Distinct buffers of input 0 (first) or input 1 (second) among the outputs; the zero picture is
// not counted.
int DistinctBuffers(const std::vector<Use>& uses, int input)
{
    std::vector<const BYTE*> seen;
    for (const Use& u : uses) {
        const BYTE* p = input == 0 ? u.first : u.second;
        if (p && std::find(seen.begin(), seen.end(), p) == seen.end())
            seen.push_back(p);
    }
    return int(seen.size());
}

// The outputs again on pictures of ours, one per distinct buffer (and one for the zero picture).
// compare: both input pictures are read, else only the first.
class Replay {
public:
    struct Step {
        BYTE* first;
        BYTE* second;
        BYTE* out;
        int thread;
    };

    Replay(const std::vector<Use>& uses, size_t size, bool compare) : m_size(size)
    {
        for (const Use& u : uses) {
            BYTE* first = Of(u.first);
            BYTE* second = compare ? Of(u.second) : nullptr;
            m_steps.push_back({first, second, Of(u.out), u.thread});
        }
    }
    const std::vector<Step>& Steps() const { return m_steps; }

private:
    BYTE* Of(const BYTE* buffer)
    {
        auto it = m_index.find(buffer);
        if (it == m_index.end()) {
            m_pictures.emplace_back(m_size, int(m_pictures.size()));
            it = m_index.emplace(buffer, &m_pictures.back()).first;
        }
        return it->second->bytes;
    }

    size_t m_size;
    std::deque<Picture> m_pictures;
    std::map<const BYTE*, Picture*> m_index;
    std::vector<Step> m_steps;
};

PicCompareBase* NewKernel(const Format& format)
{
    PicCompareBase* kernel = CreatePicCompare(format.family);
    kernel->width = g_width;
    kernel->height = g_height;
    std::uint32_t stride = 0;
    DibStride(g_width, format.bits, &stride);
    kernel->stride = format.family == CompareFamily::Planar420 ? 0 : std::int32_t(stride);
    return kernel;
}

// Runs the steps in order, each on the thread of its input as in the graph (where the two
// streaming threads take the receive lock in turn), so each picture is read and written from the
// core that did so there. Only the work is timed, not the hand-over between the threads.
class ThreadedReplay {
public:
    using Work = void (*)(const Replay::Step& step, void* context);

    // Milliseconds per step.
    static double Run(const std::vector<Replay::Step>& steps, Work work, void* context)
    {
        ThreadedReplay replay(steps, work, context);
        Thread threads[2] = {{&replay, 0}, {&replay, 1}};
        HANDLE handles[2] = {};
        for (int t = 0; t < 2; ++t)
            replay.m_turn[t] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        for (int t = 0; t < 2; ++t)
            handles[t] = CreateThread(nullptr, 0, &ThreadedReplay::ThreadProc, &threads[t], 0, nullptr);
        SetEvent(replay.m_turn[steps.front().thread & 1]);
        WaitForMultipleObjects(2, handles, TRUE, INFINITE);
        for (int t = 0; t < 2; ++t) {
            CloseHandle(handles[t]);
            CloseHandle(replay.m_turn[t]);
        }
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(replay.m_ticks) * 1000.0 / double(f.QuadPart) / double(steps.size());
    }

private:
    struct Thread {
        ThreadedReplay* replay;
        int index;
    };

    ThreadedReplay(const std::vector<Replay::Step>& steps, Work work, void* context)
        : m_steps(steps), m_work(work), m_context(context) {}

    static DWORD WINAPI ThreadProc(void* param)
    {
        ThreadedReplay& r = *static_cast<Thread*>(param)->replay;
        const int me = static_cast<Thread*>(param)->index;
        for (;;) {
            WaitForSingleObject(r.m_turn[me], INFINITE);
            // This thread's steps up to the other thread's next one.
            while (r.m_next < r.m_steps.size() && (r.m_steps[r.m_next].thread & 1) == me) {
                LARGE_INTEGER a, b;
                QueryPerformanceCounter(&a);
                r.m_work(r.m_steps[r.m_next], r.m_context);
                QueryPerformanceCounter(&b);
                r.m_ticks += b.QuadPart - a.QuadPart;
                ++r.m_next;
            }
            SetEvent(r.m_turn[1 - me]); // its turn, or (all done) its end
            if (r.m_next >= r.m_steps.size())
                return 0;
        }
    }

    const std::vector<Replay::Step>& m_steps;
    Work m_work;
    void* m_context;
    HANDLE m_turn[2] = {}; // auto reset: the thread's turn
    // Only the thread whose turn it is touches these (the events order the accesses).
    size_t m_next = 0;
    LONGLONG m_ticks = 0;
};

struct ReplayWork {
    PicCompareBase* kernel;
    size_t size;
};

void CompareStep(const Replay::Step& s, void* context)
{
    static_cast<ReplayWork*>(context)->kernel->Compare(s.first, s.second, s.out, false);
}

void CopyStep(const Replay::Step& s, void* context) { std::memcpy(s.out, s.first, static_cast<ReplayWork*>(context)->size); }

// Milliseconds per step of the kernel (compare) or of memcpy of one picture (copy), on the graph's
// threads or all on the calling thread.
double ReplayMs(const Format& format, const Replay& replay, size_t size, bool compare, bool graphThreads)
{
    const std::vector<Replay::Step>& steps = replay.Steps();
    if (steps.empty())
        return 0;
    ReplayWork work{NewKernel(format), size};
    const ThreadedReplay::Work step = compare ? CompareStep : CopyStep;
    double ms = 0;
    if (graphThreads) {
        ms = ThreadedReplay::Run(steps, step, &work);
    } else {
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        for (const Replay::Step& s : steps)
            step(s, &work);
        QueryPerformanceCounter(&t1);
        ms = Seconds(t0, t1) * 1000.0 / double(steps.size());
    }
    delete work.kernel;
    return ms;
}

// The same three pictures 96 times.
std::vector<Use> HotUses()
{
    static const BYTE a = 0, b = 0, out = 0;
    return std::vector<Use>(96, Use{&a, &b, &out, 0});
}

double Fps(double ms) { return ms > 0 ? 1000.0 / ms : 0; }

// The better of two times; a failed measurement (0) never wins.
double Best(double a, double b) { return a <= 0 ? b : b <= 0 ? a : std::min(a, b); }

} // namespace

int main(int argc, char** argv)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const Format formats[] = {
        {"RGB32", MEDIASUBTYPE_RGB32, 32, CompareFamily::Bytes4},
        {"YUY2", MEDIASUBTYPE_YUY2, 16, CompareFamily::Packed422},
        {"I420", MEDIASUBTYPE_IYUV, 12, CompareFamily::Planar420},
    };
    const char* onlyFormat = argc > 1 ? argv[1] : nullptr;
    const int onlyMode = argc > 2 ? std::atoi(argv[2]) : -1;
    if (argc > 3 && std::sscanf(argv[3], "%ldx%ld", &g_width, &g_height) != 2) {
        std::printf("usage: duoscope_bench [FORMAT [MODE [WIDTHxHEIGHT]]]\n");
        return 1;
    }
    std::printf("Duoscope, %ldx%ld, %d frames per source and graph run, no reference clock, best of %d rounds "
                "(frames per second; kernel and memcpy on the graphs' buffers, hot: on the same pictures every "
                "time; buffers: of input 0 + input 1 in the compare graph)\n",
                g_width, g_height, kGraphFrames, kRounds);
    std::printf("%-6s %5s %9s %10s %10s %10s %10s %10s %10s %10s %10s %8s\n", "format", "mode", "MB/frame", "duoscope",
                "kernel", "kernel 2t", "hot kernel", "copy", "memcpy", "memcpy 2t", "hot memcpy", "buffers");
    std::vector<std::string> lines;
    for (const Format& f : formats) {
        if (onlyFormat && std::strcmp(onlyFormat, f.name) != 0)
            continue;
        const CMediaType type = VideoType(f.subtype, g_width, g_height, f.bits);
        const size_t size = type.GetSampleSize();
        const Replay hotCompare(HotUses(), size, true), hotCopy(HotUses(), size, false);
        for (int mode = 0; mode <= 2; ++mode) {
            if (onlyMode >= 0 && mode != onlyMode)
                continue;
            double duoscope = 0, copy = 0, kernel = 0, hotKernel = 0, memcopy = 0, hotMemcopy = 0;
            double kernelThreads = 0, memcopyThreads = 0;
            int buffers[2] = {0, 0};
            for (int round = 0; round < kRounds; ++round) {
                const GraphRun compared = RunGraph(NewDuoscope(mode), f, mode, true);
                const GraphRun copied = RunGraph(CopyTransform::Create(mode), f, mode, false);
                duoscope = Best(duoscope, compared.ms);
                copy = Best(copy, copied.ms);
                const Replay comparedReplay(compared.uses, size, true), copiedReplay(copied.uses, size, false);
                kernel = Best(kernel, ReplayMs(f, comparedReplay, size, true, false));
                memcopy = Best(memcopy, ReplayMs(f, copiedReplay, size, false, false));
                kernelThreads = Best(kernelThreads, ReplayMs(f, comparedReplay, size, true, true));
                memcopyThreads = Best(memcopyThreads, ReplayMs(f, copiedReplay, size, false, true));
                hotKernel = Best(hotKernel, ReplayMs(f, hotCompare, size, true, false));
                hotMemcopy = Best(hotMemcopy, ReplayMs(f, hotCopy, size, false, false));
                for (int i = 0; i < 2; ++i)
                    buffers[i] = std::max(buffers[i], DistinctBuffers(compared.uses, i));
            }
            const std::string used = std::to_string(buffers[0]) + "+" + std::to_string(buffers[1]);
            std::printf("%-6s %5d %9.2f %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %8s\n", f.name, mode,
                        double(size) / 1e6, Fps(duoscope), Fps(kernel), Fps(kernelThreads), Fps(hotKernel), Fps(copy),
                        Fps(memcopy), Fps(memcopyThreads), Fps(hotMemcopy), used.c_str());
            std::fflush(stdout);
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
