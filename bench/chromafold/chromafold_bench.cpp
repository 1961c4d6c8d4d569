// Time per 1920x1080 frame of the converter filter in a graph, against its converter alone on the
// same buffers, the same graph with a copying one-input transform in its place, and memcpy of one
// picture on the copying graph's buffers. Each figure, in milliseconds per frame:
//   chromafold  Run to EC_COMPLETE of a push source (three buffers, each written once and then sent
//               as it is), the filter and a recording sink, without a reference clock, divided by
//               the frames.
//   kernel      the filter's converter alone, replaying that run's frames in order: for each frame
//               the source and output picture are those of the buffers the graph used (each graph
//               buffer stands for a picture of ours at the same offset in its page), so the pictures
//               rotate through as many buffers, in the same order, as in the graph, and the cache
//               holds what it held there.
//   copy        the same graph with CopyingTransform (copying_transform.h) in the filter's place.
//   memcpy      memcpy of one source picture, replaying the copying graph's frames the same way.
// Beside them, for reference, the converter and memcpy "hot" (the same pictures every time).
// The four are measured in turn, kOverheadRounds times, and each figure is its best round (the
// machine is shared). Then, for pictures of 8 megapixels and more, the filter converts in bands on
// threads of its own: the converter on one thread against the bands on 2, 4 and 8 threads
// (replaying the graph's rotation of three source buffers and one output buffer), and the filter
// in the graph with one thread against its own choice (from the frame after the source has
// written each of its buffers, to EC_COMPLETE: writing them the first time takes longer than
// converting at 8K).
// Arguments: [PAIR] to run only that pair (RGB24toI420, ...); --overhead or --bands for one part.
// Plain text on stdout; one "overhead" and one "bands" line per pair and size for scripts.
#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/chromafold/copying_transform.h"
#include "converter/chromafold.h"
#include "converter/video_converter.h"
#include "framework/band_workers.h"
#include "framework/media_subtypes.h"
#include "framework/media_types.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/push_source.h"
#include "tests/support/recording_sink.h"

using namespace nz::test;

namespace {

// Rounds of the 1080p figures (a few tens of microseconds apart, so more of them) and of the big ones.
constexpr int kOverheadRounds = 5;
constexpr int kRounds = 3;
constexpr long kSourceBuffers = 3;

struct Pair {
    const char* name;
    const GUID* input;
    WORD inputBits;
    const GUID* output;
    WORD outputBits;
    DWORD fourcc;
};

const Pair kPairs[] = {
    {"RGB24toYUY2", &MEDIASUBTYPE_RGB24, 24, &MEDIASUBTYPE_YUY2, 16, nz::Fourcc("YUY2")},
    {"RGB24toI420", &MEDIASUBTYPE_RGB24, 24, &MEDIASUBTYPE_I420, 12, nz::Fourcc("I420")},
    {"RGB32toYUY2", &MEDIASUBTYPE_RGB32, 32, &MEDIASUBTYPE_YUY2, 16, nz::Fourcc("YUY2")},
    {"RGB32toI420", &MEDIASUBTYPE_RGB32, 32, &MEDIASUBTYPE_I420, 12, nz::Fourcc("I420")},
};

double Now()
{
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) / double(frequency);
}

size_t RgbBytes(const Pair& p, LONG w, LONG h)
{
    std::uint32_t stride = 0;
    DibStride(w, p.inputBits, &stride);
    return size_t(stride) * size_t(h);
}

size_t YuvBytes(const Pair& p, LONG w, LONG h) { return size_t(w) * size_t(h) * p.outputBits / 8; }

CMediaType VideoType(const GUID& subtype, LONG w, LONG h, WORD bits, DWORD compression, size_t size)
{
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    ZeroMemory(vih, sizeof(VIDEOINFOHEADER));
    vih->AvgTimePerFrame = 400000;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = w;
    vih->bmiHeader.biHeight = h;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = bits;
    vih->bmiHeader.biCompression = compression;
    vih->bmiHeader.biSizeImage = DWORD(size);
    mt.SetSampleSize(ULONG(size));
    return mt;
}

CMediaType InputType(const Pair& p, LONG w, LONG h)
{
    return VideoType(*p.input, w, h, p.inputBits, BI_RGB, RgbBytes(p, w, h));
}

CMediaType OutputType(const Pair& p, LONG w, LONG h)
{
    return VideoType(*p.output, w, h, p.outputBits, p.fourcc, YuvBytes(p, w, h));
}

// A picture of ours at the offset in its page of the graph buffer it stands for (`like`), so that
// the cache sees the same addresses but for the page; written once (pages never written read
// faster than real pictures).
struct Picture {
    Picture(size_t size, int seed, std::uintptr_t like = 0) : storage(size + 4096)
    {
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(storage.data());
        bytes = storage.data() + (like % 4096 + 4096 - base % 4096) % 4096;
        std::uint32_t x = 2463534242u + std::uint32_t(seed) * 7919u;
        for (size_t i = 0; i < size; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            bytes[i] = BYTE(x);
        }
    }
    std::vector<BYTE> storage;
    BYTE* bytes;
};

// The buffers of one frame: the source's and the output's.
struct Use {
    const BYTE* in;
    const BYTE* out;
};

struct GraphRun {
    double ms = 0;       // per frame; 0 when the run failed
    double steadyMs = 0; // per frame once every source buffer has been written (from the next frame on)
    std::vector<Use> uses;
};

// One run of `filter` (one reference, taken over) between the push source and the recording sink:
// the sink connects with outType.
// bandThreads (when given): the threads the filter (a Chromafold) converted on while running.
GraphRun RunGraph(IBaseFilter* filter, const CMediaType& inType, const CMediaType& outType, int frames,
                  const Picture& picture, size_t pictureBytes, int* bandThreads = nullptr)
{
    std::vector<const BYTE*> delivered;
    delivered.reserve(size_t(frames));
    double steadyStart = 0;
    PushSourceConfig config;
    config.types = {inType};
    config.frameCount = frames;
    config.bufferCount = kSourceBuffers;
    config.fill = [&](int, BYTE* data, long length) {
        // Each buffer gets the picture once; later frames send the bytes as they are.
        if (std::find(delivered.begin(), delivered.end(), data) == delivered.end())
            std::memcpy(data, picture.bytes, std::min(pictureBytes, size_t(length)));
        delivered.push_back(data);
        if (delivered.size() == size_t(kSourceBuffers) + 1)
            steadyStart = Now();
        if (bandThreads && delivered.size() == 2)
            *bandThreads = static_cast<Chromafold*>(filter)->BandThreads();
    };
    SinkConfig sinkConfig;
    sinkConfig.acceptMajor = MEDIATYPE_Video;
    sinkConfig.recordBytes = false;
    TestPushSource* source = TestPushSource::Create(config);
    TestRecordingSink* sink = TestRecordingSink::Create(sinkConfig);

    GraphRun run;
    {
        ComPtr<IGraphBuilder> graph;
        if (SUCCEEDED(CreateGraph(&graph))) {
            ComPtr<IMediaFilter> clock;
            if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, clock.PutVoid())))
                clock->SetSyncSource(nullptr);
            AddFilter(graph.Get(), source, L"source");
            AddFilter(graph.Get(), filter, L"filter");
            AddFilter(graph.Get(), sink, L"sink");
            if (SUCCEEDED(ConnectDirect(graph.Get(), source, filter, &inType)) &&
                SUCCEEDED(ConnectDirect(graph.Get(), filter, sink, &outType))) {
                const double start = Now();
                if (RunToCompletion(graph.Get(), 120000) == S_OK) {
                    const double end = Now(), seconds = end - start;
                    const std::vector<RecordedSample> samples = sink->Samples();
                    if (samples.size() == size_t(frames) && delivered.size() == size_t(frames)) {
                        for (size_t k = 0; k < samples.size(); ++k)
                            run.uses.push_back({delivered[k], samples[k].buffer});
                        run.ms = seconds * 1000.0 / frames;
                        run.steadyMs = (end - steadyStart) * 1000.0 / (frames - kSourceBuffers);
                    }
                }
                GraphStop(graph.Get());
            }
            graph->RemoveFilter(sink);
            graph->RemoveFilter(filter);
            graph->RemoveFilter(source);
        }
    }
    sink->Release();
    source->Release();
    filter->Release();
    return run;
}

IBaseFilter* NewChromafold(int bandThreads)
{
    HRESULT hr = S_OK;
    auto* filter = static_cast<Chromafold*>(Chromafold::CreateInstance(nullptr, &hr));
    filter->NonDelegatingAddRef();
    if (bandThreads > 0)
        filter->SetBandThreadLimit(bandThreads);
    return static_cast<IBaseFilter*>(filter);
}

// The frames again on pictures of ours, one per distinct graph buffer.
class Replay {
public:
    struct Step {
        const BYTE* in;
        BYTE* out;
    };

    Replay(const std::vector<Use>& uses, size_t inBytes, size_t outBytes) : m_inBytes(inBytes), m_outBytes(outBytes)
    {
        for (const Use& u : uses)
            m_steps.push_back({Of(u.in, m_inBytes), Of(u.out, m_outBytes)});
    }
    const std::vector<Step>& Steps() const { return m_steps; }

private:
    BYTE* Of(const BYTE* buffer, size_t size)
    {
        auto it = m_index.find(buffer);
        if (it == m_index.end()) {
            m_pictures.emplace_back(size, int(m_pictures.size()), reinterpret_cast<std::uintptr_t>(buffer));
            it = m_index.emplace(buffer, &m_pictures.back()).first;
        }
        return it->second->bytes;
    }

    size_t m_inBytes, m_outBytes;
    std::deque<Picture> m_pictures;
    std::map<const BYTE*, Picture*> m_index;
    std::vector<Step> m_steps;
};

// The converter the filter picks for the pair, set up as the filter sets it for a bottom-up source.
std::unique_ptr<CVideoConverter> NewConverter(const Pair& p, LONG w, LONG h)
{
    std::unique_ptr<CVideoConverter> converter(CreateVideoConverter(p.input, p.output, w, h));
    std::uint32_t stride = 0;
    DibStride(w, p.inputBits, &stride);
    converter->m_SrcStride = std::int32_t(stride);
    converter->m_Flip = true;
    return converter;
}

double KernelMs(const Pair& p, LONG w, LONG h, const Replay& replay)
{
    const std::vector<Replay::Step>& steps = replay.Steps();
    if (steps.empty())
        return 0;
    std::unique_ptr<CVideoConverter> converter = NewConverter(p, w, h);
    const double start = Now();
    for (const Replay::Step& s : steps)
        converter->Convert(s.in, s.out);
    return (Now() - start) * 1000.0 / double(steps.size());
}

double MemcpyMs(const Replay& replay, size_t bytes)
{
    const std::vector<Replay::Step>& steps = replay.Steps();
    if (steps.empty())
        return 0;
    const double start = Now();
    for (const Replay::Step& s : steps)
        std::memcpy(s.out, s.in, bytes);
    return (Now() - start) * 1000.0 / double(steps.size());
}

// The same two pictures n times.
std::vector<Use> HotUses(int n)
{
    static const BYTE in = 0, out = 0;
    return std::vector<Use>(size_t(n), Use{&in, &out});
}

double Fps(double ms) { return ms > 0 ? 1000.0 / ms : 0; }

// The better of two times; a failed measurement (0) never wins.
double Best(double a, double b) { return a <= 0 ? b : b <= 0 ? a : std::min(a, b); }

int Overhead(const Pair& p, std::vector<std::string>* lines)
{
    constexpr LONG w = 1920, h = 1080;
    constexpr int frames = 300;
    const size_t inBytes = RgbBytes(p, w, h), outBytes = YuvBytes(p, w, h);
    const Picture picture(inBytes, 1);
    const CMediaType inType = InputType(p, w, h), outType = OutputType(p, w, h);
    const Replay hotConvert(HotUses(96), inBytes, outBytes), hotCopy(HotUses(96), inBytes, inBytes);
    double chromafold = 0, kernel = 0, copy = 0, memcopy = 0, hotKernel = 0, hotMemcopy = 0;
    for (int round = 0; round < kOverheadRounds; ++round) {
        const GraphRun converted = RunGraph(NewChromafold(0), inType, outType, frames, picture, inBytes);
        const GraphRun copied = RunGraph(CopyingTransform::Create(), inType, inType, frames, picture, inBytes);
        if (converted.ms <= 0 || copied.ms <= 0)
            return 1;
        chromafold = Best(chromafold, converted.ms);
        copy = Best(copy, copied.ms);
        kernel = Best(kernel, KernelMs(p, w, h, Replay(converted.uses, inBytes, outBytes)));
        memcopy = Best(memcopy, MemcpyMs(Replay(copied.uses, inBytes, inBytes), inBytes));
        hotKernel = Best(hotKernel, KernelMs(p, w, h, hotConvert));
        hotMemcopy = Best(hotMemcopy, MemcpyMs(hotCopy, inBytes));
    }
    std::printf("%-12s %9.2f %11.1f %10.1f %10.1f %10.1f %10.1f %10.1f\n", p.name, double(inBytes) / 1e6,
                Fps(chromafold), Fps(kernel), Fps(hotKernel), Fps(copy), Fps(memcopy), Fps(hotMemcopy));
    std::fflush(stdout);
    char line[160];
    std::snprintf(line, sizeof(line), "overhead %s chromafold %.3f kernel %.3f copy %.3f memcpy %.3f", p.name,
                  chromafold, kernel, copy, memcopy);
    lines->push_back(line);
    return 0;
}

// One frame in bands, as the filter splits it: BandRows() units, a few bands a thread.
struct BandedFrame {
    CVideoConverter* converter;
    const BYTE* in;
    BYTE* out;
    int units;
    int unitRows;
};

void ConvertBand(void* context, int band, int bands)
{
    const BandedFrame& f = *static_cast<const BandedFrame*>(context);
    const BandRange r = SplitBand(f.units, band, bands);
    if (r.count > 0)
        f.converter->ConvertBand(f.in, f.out, r.first * f.unitRows, r.count * f.unitRows);
}

// Milliseconds per frame of the converter on `threads` threads (1: Convert on this one), the
// sources rotating through kSourceBuffers pictures into one output picture, as in the graph.
double BandedKernelMs(const Pair& p, LONG w, LONG h, int threads, const std::deque<Picture>& sources, Picture* out,
                      int frames)
{
    std::unique_ptr<CVideoConverter> converter = NewConverter(p, w, h);
    CBandWorkers workers;
    if (threads > 1 && workers.Start(threads) != threads)
        return 0;
    const int unitRows = converter->BandRows();
    const double start = Now();
    for (int k = 0; k < frames; ++k) {
        const BYTE* in = sources[size_t(k) % sources.size()].bytes;
        if (threads == 1) {
            converter->Convert(in, out->bytes);
        } else {
            BandedFrame frame{converter.get(), in, out->bytes, (h + unitRows - 1) / unitRows, unitRows};
            workers.Run(&ConvertBand, &frame, threads * 4);
        }
    }
    return (Now() - start) * 1000.0 / frames;
}

int Bands(const Pair& p, LONG w, LONG h, std::vector<std::string>* lines)
{
    const int frames = w * h > 16000000 ? 30 : 100;
    const size_t inBytes = RgbBytes(p, w, h), outBytes = YuvBytes(p, w, h);
    const int threadCounts[] = {1, 2, 4, 8};
    double kernel[4] = {}, graph1 = 0, graphN = 0;
    int graphThreads = 0;
    for (int round = 0; round < kRounds; ++round) {
        {
            std::deque<Picture> sources;
            for (long b = 0; b < kSourceBuffers; ++b)
                sources.emplace_back(inBytes, int(b));
            Picture out(outBytes, 99);
            for (int t = 0; t < 4; ++t)
                kernel[t] = Best(kernel[t], BandedKernelMs(p, w, h, threadCounts[t], sources, &out, frames));
        }
        const Picture picture(inBytes, 1);
        const CMediaType inType = InputType(p, w, h), outType = OutputType(p, w, h);
        graph1 = Best(graph1, RunGraph(NewChromafold(1), inType, outType, frames, picture, inBytes).steadyMs);
        graphN = Best(graphN, RunGraph(NewChromafold(0), inType, outType, frames, picture, inBytes, &graphThreads).steadyMs);
        if (graph1 <= 0 || graphN <= 0)
            return 1;
    }
    const double x = kernel[0] / kernel[3];
    std::printf("%-12s %5ldx%-5ld %8.2f %8.2f %8.2f %8.2f %6.2fx %8.2f %8.2f %6.2fx (%d threads)\n", p.name, w, h,
                kernel[0], kernel[1], kernel[2], kernel[3], x, graph1, graphN, graph1 / graphN, graphThreads);
    std::fflush(stdout);
    char line[200];
    std::snprintf(line, sizeof(line), "bands %s %ldx%ld kernel 1t %.3f 8t %.3f speedup %.2f graph 1t %.3f %dt %.3f speedup %.2f",
                  p.name, w, h, kernel[0], kernel[3], x, graph1, graphThreads, graphN, graph1 / graphN);
    lines->push_back(line);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* onlyPair = nullptr;
    bool overhead = true, bands = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--overhead") == 0)
            bands = false;
        else if (std::strcmp(argv[i], "--bands") == 0)
            overhead = false;
        else
            onlyPair = argv[i];
    }
    ComInit com;
    if (FAILED(com.Result()))
        return 1;
    int status = 0;
    std::vector<std::string> lines;
    if (overhead) {
        std::printf("Chromafold 1920x1080, %d-bit build, 300 frames per graph run, no reference clock, best of %d "
                    "rounds (frames per second; kernel and memcpy on the graphs' buffers, hot: on the same "
                    "pictures every time)\n",
                    int(sizeof(void*) * 8), kOverheadRounds);
        std::printf("%-12s %9s %11s %10s %10s %10s %10s %10s\n", "pair", "MB in", "chromafold", "kernel", "hot kernel",
                    "copy", "memcpy", "hot memcpy");
        for (const Pair& p : kPairs) {
            if (onlyPair && std::strcmp(onlyPair, p.name) != 0)
                continue;
            if (Overhead(p, &lines) != 0) {
                std::printf("%-12s graph failed\n", p.name);
                status = 1;
            }
        }
    }
    if (bands) {
        std::printf("Big pictures in bands, %d-bit build, %u processors, best of %d rounds (ms per frame; kernel: the "
                    "converter on 1, 2, 4 and 8 threads over %ld source pictures and one output; graph: the filter "
                    "held to one thread, and as it chooses)\n",
                    int(sizeof(void*) * 8), unsigned(CBandWorkers::UsableProcessors()), kRounds, kSourceBuffers);
        std::printf("%-12s %11s %8s %8s %8s %8s %7s %8s %8s %7s\n", "pair", "size", "1t", "2t", "4t", "8t", "8t x",
                    "graph 1t", "graph", "x");
        const LONG sizes[][2] = {{3840, 2160}, {7680, 4320}};
        for (const auto& size : sizes)
            for (const Pair& p : kPairs) {
                if (onlyPair && std::strcmp(onlyPair, p.name) != 0)
                    continue;
                if (Bands(p, size[0], size[1], &lines) != 0) {
                    std::printf("%-12s %ldx%ld graph failed\n", p.name, size[0], size[1]);
                    status = 1;
                }
            }
    }
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    return status;
}
