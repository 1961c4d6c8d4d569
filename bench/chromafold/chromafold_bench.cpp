// Frames per second of Chromafold in a graph (push source, Chromafold, Wine's Null Renderer, run
// without a clock) at 1920 x 1080, and of its converter kernel alone on the same frames.
// Each figure is the best of three rounds. Usage: chromafold_bench [frames]   (default 120)
#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "converter/chromafold.h"
#include "converter/video_converter.h"
#include "framework/media_subtypes.h"
#include "tests/support/push_source.h"

namespace {

// This one frame size fixes the media types, the random picture and the converters alike, so the
// graph figure and the kernel figure cover the same pixels and can be divided by each other.
constexpr LONG kWidth = 1920, kHeight = 1080;
const CLSID kClsidNullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// The counter frequency is read once, on the first call, and kept. The result has no meaningful
// zero point; only the difference of two calls is a duration.
double Seconds()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

// Builds a complete media type for either side of the filter. The positive biHeight marks RGB
// input as bottom-up.
CMediaType VideoType(const GUID& subtype, WORD bitCount, DWORD compression)
{
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->AvgTimePerFrame = 400000;
    BITMAPINFOHEADER& bih = vih->bmiHeader;
    bih.biSize = sizeof(BITMAPINFOHEADER);
    bih.biWidth = kWidth;
    bih.biHeight = kHeight;
    bih.biPlanes = 1;
    bih.biBitCount = bitCount;
    bih.biCompression = compression;
    // Rows are rounded up to whole 32-bit words: for 24 bits, (1920 * 24 + 31) / 32 * 4 = 5760
    // bytes, times 1080 = 6220800.
    bih.biSizeImage = DWORD((kWidth * bitCount + 31) / 32 * 4 * kHeight);
    // A 4:2:0 picture is a full luma plane plus two quarter-size chroma planes, hence 3 / 2 bytes
    // per pixel, 3110400 here. The row formula above agrees at this width only because 1920 * 12
    // bits fills whole 32-bit words.
    if (bitCount == 12)
        bih.biSizeImage = DWORD(kWidth * kHeight * 3 / 2);
    mt.SetSampleSize(bih.biSizeImage);
    return mt;
}

// Returns the first pin of the given direction with the reference that Next added, so the caller
// must release it. Pins passed over are released in the loop. The result is null when enumeration
// fails or no pin matches.
IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION direction)
{
    IEnumPins* pins = nullptr;
    IPin* found = nullptr;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin* pin = nullptr;
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// A xorshift generator with a fixed seed: every run converts the same noise, which keeps figures
// comparable. The seed must not be 0, since the shifts and XORs would then yield 0 forever.
std::vector<BYTE> RandomBytes(size_t n)
{
    std::vector<BYTE> bytes(n);
    std::uint32_t x = 2463534242u;
    for (BYTE& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = BYTE(x);
    }
    return bytes;
}

// Seconds for `frames` frames through source -> Chromafold -> Null Renderer; negative on failure.
double GraphSeconds(const CMediaType& input, const CMediaType& output, int frames, const std::vector<BYTE>& picture)
{
    nz::test::PushSourceConfig config;
    config.types = {input};
    config.frameCount = frames;
    config.bufferCount = 3;
    // Each of the source's buffers gets the picture once; later frames reuse the bytes in place.
    int filled = 0;
    // The lambda refers to the local counter and the caller's picture, so both must outlive the
    // streaming. It stops copying after 8 calls, more than the 3 buffers asked for, to keep the
    // cost of filling out of most of a long run. The min keeps the copy within both the picture
    // and the buffer.
    config.fill = [&](int, BYTE* data, long length) {
        if (filled < 8) {
            std::memcpy(data, picture.data(), std::min<size_t>(picture.size(), size_t(length)));
            ++filled;
        }
    };
    nz::test::TestPushSource* source = nz::test::TestPushSource::Create(config);
    HRESULT hr = S_OK;
    CUnknown* object = Chromafold::CreateInstance(nullptr, &hr);
    auto* filter = static_cast<Chromafold*>(object);
    // Takes the reference that the NonDelegatingRelease at the end gives back, so the filter
    // outlives its removal from the graph.
    filter->NonDelegatingAddRef();
    IBaseFilter* chromafold = static_cast<IBaseFilter*>(filter);

    double seconds = -1;
    IGraphBuilder* graph = nullptr;
    IBaseFilter* renderer = nullptr;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&renderer));
    if (graph && renderer) {
        IMediaFilter* mediaFilter = nullptr;
        graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter));
        // With a clock, a renderer would hold each frame until its time stamp: at 400000 units of
        // 100 ns, 120 frames would take about 4.8 seconds however fast the filter is.
        mediaFilter->SetSyncSource(nullptr);
        mediaFilter->Release();
        graph->AddFilter(static_cast<IBaseFilter*>(source), L"Source");
        graph->AddFilter(chromafold, L"Chromafold");
        graph->AddFilter(renderer, L"Null");
        IPin* sourceOut = FindPin(static_cast<IBaseFilter*>(source), PINDIR_OUTPUT);
        IPin* filterIn = FindPin(chromafold, PINDIR_INPUT);
        IPin* filterOut = FindPin(chromafold, PINDIR_OUTPUT);
        IPin* rendererIn = FindPin(renderer, PINDIR_INPUT);
        // ConnectDirect inserts no other filter and insists on the given types, so the run
        // measures exactly this conversion.
        if (SUCCEEDED(graph->ConnectDirect(sourceOut, filterIn, &input)) &&
            SUCCEEDED(graph->ConnectDirect(filterOut, rendererIn, &output))) {
            IMediaControl* control = nullptr;
            IMediaEvent* events = nullptr;
            graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
            graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
            long code = 0;
            // The time includes starting the graph, which weighs less the more frames are run, but
            // not stopping it. A timeout after 120 seconds or an event other than EC_COMPLETE
            // leaves seconds at -1.
            const double start = Seconds();
            if (SUCCEEDED(control->Run()) && SUCCEEDED(events->WaitForCompletion(120000, &code)) &&
                code == EC_COMPLETE)
                seconds = Seconds() - start;
            control->Stop();
            control->Release();
            events->Release();
        }
        for (IPin* pin : {sourceOut, filterIn, filterOut, rendererIn})
            if (pin)
                pin->Release();
        // The graph's hold on these two filters ends here, while this function still owns a
        // reference to each. The renderer stays in the graph and goes with it.
        graph->RemoveFilter(chromafold);
        graph->RemoveFilter(static_cast<IBaseFilter*>(source));
    }
    if (renderer)
        renderer->Release();
    if (graph)
        graph->Release();
    source->NonDelegatingRelease();
    filter->NonDelegatingRelease();
    return seconds;
}

// Seconds for `frames` conversions of the picture by the converter the filter picks for the pair.
double KernelSeconds(const GUID& input, bool planar, int frames, const std::vector<BYTE>& picture)
{
    // The cast in each conditional gives both branches the common base pointer type; two unrelated
    // derived pointers would not compile.
    std::unique_ptr<CVideoConverter> converter;
    const bool rgb24 = IsEqualGUID(input, MEDIASUBTYPE_RGB24);
    if (planar)
        converter.reset(rgb24 ? static_cast<CVideoConverter*>(new ConvRGB24toYUV420FixP(kWidth, kHeight))
                              : new ConvRGB32toYUV420FixP(kWidth, kHeight));
    else
        converter.reset(rgb24 ? static_cast<CVideoConverter*>(new ConvRGB24toYUYV_FixP(kWidth, kHeight))
                              : new ConvRGB32toYUYV_FixP(kWidth, kHeight));
    converter->m_Flip = true; // bottom-up source, as in the graph
    // Two bytes per pixel fit YUY2 exactly and are more than the 1.5 that I420 needs. The buffer
    // is allocated before the clock starts and reused for every frame.
    std::vector<BYTE> out(size_t(kWidth) * kHeight * 2);
    const double start = Seconds();
    for (int k = 0; k < frames; ++k)
        converter->Convert(picture.data(), out.data());
    return Seconds() - start;
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is no number, zero and negative counts all become one frame.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    // The input side is described as BI_RGB, so compression belongs to the output alone. An
    // outputBits of 12 also selects the planar converter in KernelSeconds.
    struct Case {
        const char* name;
        const GUID* input;
        WORD inputBits;
        const GUID* output;
        WORD outputBits;
        DWORD compression;
    } const cases[] = {
        {"RGB24 -> YUY2", &MEDIASUBTYPE_RGB24, 24, &MEDIASUBTYPE_YUY2, 16, nz::Fourcc("YUY2")},
        {"RGB24 -> I420", &MEDIASUBTYPE_RGB24, 24, &MEDIASUBTYPE_I420, 12, nz::Fourcc("I420")},
        {"RGB32 -> YUY2", &MEDIASUBTYPE_RGB32, 32, &MEDIASUBTYPE_YUY2, 16, nz::Fourcc("YUY2")},
        {"RGB32 -> I420", &MEDIASUBTYPE_RGB32, 32, &MEDIASUBTYPE_I420, 12, nz::Fourcc("I420")},
    };
    std::printf("Chromafold %ldx%ld, %d frames per run (%d-bit build)\n", kWidth, kHeight, frames,
                int(sizeof(void*) * 8));
    std::printf("%-16s %12s %12s %8s\n", "case", "graph fps", "kernel fps", "ratio");
    int status = 0;
    for (const Case& c : cases) {
        const std::vector<BYTE> picture = RandomBytes(size_t(kWidth) * kHeight * c.inputBits / 8);
        // Best of three alternating rounds: the machine is shared.
        double graph = 1e30, kernel = 1e30;
        for (int round = 0; round < 3; ++round) {
            const double g = GraphSeconds(VideoType(*c.input, c.inputBits, BI_RGB),
                                          VideoType(*c.output, c.outputBits, c.compression), frames, picture);
            // A failed round is recorded as -1, which cannot be mistaken for a best time, and ends
            // the rounds for this case once its kernel run is done.
            graph = g <= 0 ? -1 : std::min(graph, g);
            kernel = std::min(kernel, KernelSeconds(*c.input, c.outputBits == 12, frames, picture));
            if (graph <= 0)
                break;
        }
        // A failure skips only this case: the remaining ones still run, and the exit code becomes
        // 1.
        if (graph <= 0) {
            std::printf("%-16s %12s\n", c.name, "graph failed");
            status = 1;
            continue;
        }
        // The ratio equals kernel time over graph time. With 120 frames in 0.6 s through the graph
        // and 0.3 s in the kernel, it prints 200, 400 and 0.500; the nearer to 1, the less the
        // graph adds.
        const double graphFps = frames / graph, kernelFps = frames / kernel;
        std::printf("%-16s %12.1f %12.1f %8.3f\n", c.name, graphFps, kernelFps, graphFps / kernelFps);
    }
    CoUninitialize();
    return status;
}
