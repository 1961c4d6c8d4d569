// Per-sample cost of our base-class layer in Wine's filter graph: samples per second from our push
// source through our pass-through transform into our recording sink (counting only), with a tiny
// frame (16x16 RGB32, 1 KB), so that the per-sample overhead of the layer and the graph dominates.
//
// Usage: graph_bench [frames [repeats]]   (defaults 20000 and 5); prints plain text.
// Run under Wine by hand, e.g. cmake/wine-run.sh <prefix> build/win64/bench/graph/graph_bench.exe
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/graph_helpers.h"
#include "tests/support/pass_through_transform.h"
#include "tests/support/push_source.h"
#include "tests/support/recording_sink.h"

using namespace nz::test;

namespace {

enum class Chain { SourceSink, SourcePassThroughSink, SourceNullRenderer, SourcePassThroughNullRenderer };

const char* ChainName(Chain c)
{
    switch (c) {
    case Chain::SourceSink:
        return "source -> sink";
    case Chain::SourcePassThroughSink:
        return "source -> pass-through -> sink";
    case Chain::SourceNullRenderer:
        return "source -> Wine Null Renderer";
    case Chain::SourcePassThroughNullRenderer:
        return "source -> pass-through -> Wine Null Renderer";
    }
    return "?";
}

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER f)
{
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

// One graph life: build, connect, run to EC_COMPLETE. Returns the seconds from Run to EC_COMPLETE,
// or a negative value on failure.
double RunOnce(Chain chain, int frames, long buffers)
{
    ComPtr<IGraphBuilder> graph;
    if (FAILED(CreateGraph(&graph)))
        return -1;
    PushSourceConfig sc;
    sc.types = {MakeVideoType(MEDIASUBTYPE_RGB32, 16, 16, 32, 400000)};
    sc.frameCount = frames;
    sc.bufferCount = buffers;
    sc.fill = [](int, BYTE*, long) {};  // the bytes do not matter here
    auto source = ComPtr<TestPushSource>::Attach(TestPushSource::Create(sc));
    graph->AddFilter(source.Get(), L"Source");

    ComPtr<IBaseFilter> last;
    ComPtr<TestRecordingSink> sink;
    if (chain == Chain::SourceSink || chain == Chain::SourcePassThroughSink) {
        SinkConfig kc;
        kc.recordSamples = false;
        kc.recordBytes = false;
        sink = ComPtr<TestRecordingSink>::Attach(TestRecordingSink::Create(kc));
        last = ComPtr<IBaseFilter>(sink.Get());
    } else if (FAILED(CreateFilter(kClsidNullRenderer, &last))) {
        return -1;
    }
    graph->AddFilter(last.Get(), L"Sink");

    HRESULT hr;
    ComPtr<TestPassThrough> pass;
    if (chain == Chain::SourcePassThroughSink || chain == Chain::SourcePassThroughNullRenderer) {
        PassThroughConfig pc;
        pc.bufferCount = buffers;
        pass = ComPtr<TestPassThrough>::Attach(TestPassThrough::Create(pc));
        graph->AddFilter(pass.Get(), L"PassThrough");
        hr = ConnectDirect(graph.Get(), source.Get(), pass.Get());
        if (SUCCEEDED(hr))
            hr = ConnectDirect(graph.Get(), pass.Get(), last.Get());
    } else {
        hr = ConnectDirect(graph.Get(), source.Get(), last.Get());
    }
    if (FAILED(hr))
        return -1;
    // No reference clock: renderers (Wine's Null Renderer) then present at once instead of waiting
    // for each sample's time.
    ComPtr<IMediaFilter> mediaFilter;
    if (FAILED(graph->QueryInterface(IID_IMediaFilter, mediaFilter.PutVoid())) ||
        FAILED(mediaFilter->SetSyncSource(nullptr)))
        return -1;

    // From Run (which pauses first and starts the source thread) to EC_COMPLETE.
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    hr = RunToCompletion(graph.Get(), 600000);
    QueryPerformanceCounter(&t1);
    GraphStop(graph.Get());
    if (FAILED(hr))
        return -1;
    if (sink && sink->SampleCount() != frames)
        return -1;
    return Seconds(t0, t1, f);
}

// Microseconds per call of fn, over n calls.
template <class F>
double MicrosPerCall(int n, F fn)
{
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; i++)
        fn(i);
    QueryPerformanceCounter(&t1);
    return Seconds(t0, t1, f) * 1e6 / n;
}

// The parts of one sample's trip, each on its own: Wine's allocator, the sample setters, and our
// input pin's receive checks.
void Breakdown(int n)
{
    ComPtr<IMemAllocator> allocator;
    if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                allocator.PutVoid())))
        return;
    ALLOCATOR_PROPERTIES request{4, 1024, 1, 0}, actual{};
    allocator->SetProperties(&request, &actual);
    allocator->Commit();
    const double getRelease = MicrosPerCall(n, [&](int) {
        IMediaSample* s = nullptr;
        allocator->GetBuffer(&s, nullptr, nullptr, 0);
        s->Release();
    });

    IMediaSample* sample = nullptr;
    allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    const double stamp = MicrosPerCall(n, [&](int k) {
        REFERENCE_TIME start = REFERENCE_TIME(k) * 400000, stop = start + 400000;
        sample->SetActualDataLength(1024);
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(FALSE);
        sample->SetPreroll(FALSE);
        sample->SetMediaType(nullptr);
    });
    IMediaSample2* sample2 = nullptr;
    double props2 = 0;
    HRESULT setProps = E_NOINTERFACE;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
        props2 = MicrosPerCall(n, [&](int) {
            AM_SAMPLE2_PROPERTIES p;
            sample2->GetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p));
        });
        // Whether Wine's samples take properties in one call (CTransformFilter falls back if not).
        AM_SAMPLE2_PROPERTIES p{};
        sample2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, tStart), reinterpret_cast<BYTE*>(&p));
        p.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
        setProps = sample2->SetProperties(p.cbData, reinterpret_cast<BYTE*>(&p));
        sample2->Release();
    }

    // Our sink's input pin, paused but unconnected: the platform checks and the property capture.
    SinkConfig kc;
    kc.recordSamples = false;
    auto sink = ComPtr<TestRecordingSink>::Attach(TestRecordingSink::Create(kc));
    sink->Pause();
    const double checks = MicrosPerCall(n, [&](int) { sink->Pin()->CBaseInputPin::Receive(sample); });
    sink->Stop();
    sample->Release();
    allocator->Decommit();

    std::printf("breakdown over %d calls (us per call):\n", n);
    std::printf("  Wine allocator GetBuffer + Release          %7.2f\n", getRelease);
    std::printf("  sample stamping (6 IMediaSample setters)    %7.2f\n", stamp);
    std::printf("  IMediaSample2::GetProperties                %7.2f\n", props2);
    std::printf("  CBaseInputPin::Receive checks and capture   %7.2f\n", checks);
    std::printf("  (IMediaSample2::SetProperties on Wine's sample answers 0x%08lx)\n", static_cast<unsigned long>(setProps));
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    ComInit com;
    std::printf("graph_bench: %d frames of 16x16 RGB32 (1024 bytes) per run, %d runs, %s build\n", frames, repeats,
                sizeof(void*) == 8 ? "x64" : "x86");
    const Chain chains[] = {Chain::SourceSink, Chain::SourcePassThroughSink, Chain::SourceNullRenderer,
                            Chain::SourcePassThroughNullRenderer};
    const long bufferCounts[] = {1, 4};
    for (long buffers : bufferCounts) {
        for (Chain chain : chains) {
            std::vector<double> rates;
            for (int r = 0; r < repeats; r++) {
                const double s = RunOnce(chain, frames, buffers);
                if (s <= 0) {
                    std::printf("%-46s buffers %ld: run failed\n", ChainName(chain), buffers);
                    break;
                }
                rates.push_back(frames / s);
            }
            if (rates.empty())
                continue;
            std::sort(rates.begin(), rates.end());
            const double median = rates[rates.size() / 2];
            std::printf("%-46s buffers %ld: median %9.0f samples/s (%.2f us/sample), best %9.0f, worst %9.0f\n",
                        ChainName(chain), buffers, median, 1e6 / median, rates.back(), rates.front());
        }
    }
    Breakdown(frames);
    std::printf("live objects of our layer after all runs: %ld\n", long(LiveObjects()));
    return 0;
}
