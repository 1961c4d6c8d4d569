// nzhost compare: two clips through the compare filter into a difference clip, with the figures
// of every frame as it passes and of the whole run.
//
// Graph: source A -> "Input 0", source B -> "Input 1", "Output 0" -> the AVI sink, run without a
// clock. The sources deliver the files' own time stamps on threads of their own; which frames are
// paired is the filter's business (synchronisation 0 or 1: the leading input's frames, each with
// the following input's frame at the same time). The difference clip takes the leading input's
// type and frame rate. Values of 2 and above let one frame per frame duration of running time
// through, so the inputs are then played at their own rate.
#include "tools/host_command.h"
#include "tools/host_graph.h"
#include "tools/host_input.h"
#include "tools/host_png.h"

#include "framework/settings_interface.h"
#include "tools/avi_sink.h"
#include "tools/avi_source.h"
#include "tools/figures_report.h"
#include "tools/frame_pairs.h"
#include "tools/picture_figures.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#include <vector>

namespace nzhost {
namespace {

// The compare filter takes 24- and 32-bit RGB and every YUV layout the files can hold.
bool CompareTakes(const nz::avi::PictureFormat& f) { return !f.rgb || f.bitCount == 24 || f.bitCount == 32; }

// Writes the frame as a PNG with its deviation from 128 stretched so that the largest deviation
// in the picture becomes 127: out = 128 + (byte - 128) x gain. RGB pictures stay RGB; YUV pictures
// give their luma plane. *maxDeviation and *gain say what was done.
HRESULT WriteDifferencePng(const std::wstring& path, const nz::figures::PictureFigures& figures,
                           const nz::avi::PictureFormat& f, const std::vector<BYTE>& frame, std::wstring* kind,
                           int* maxDeviation, double* gain)
{
    const UINT w = UINT(f.width), h = UINT(f.height);
    if (!w || !h || frame.size() < f.frameBytes)
        return E_INVALIDARG;
    std::vector<BYTE> out;
    PngPixels pixels = PngPixels::Bgr24;
    if (f.rgb) {
        const std::size_t bytes = f.bitCount / 8, stride = (w * bytes + 3) / 4 * 4;
        out.resize(std::size_t(w) * 3 * h);
        for (UINT y = 0; y < h; ++y) {
            const UINT source = f.topDown ? y : h - 1 - y;  // bottom-up DIBs start with the last row
            const BYTE* in = frame.data() + std::size_t(source) * stride;
            BYTE* o = out.data() + std::size_t(y) * w * 3;
            for (UINT x = 0; x < w; ++x)
                for (std::size_t c = 0; c < 3; ++c)
                    o[x * 3 + c] = in[x * bytes + c];
        }
        *kind = L"RGB";
    } else {
        out.resize(std::size_t(w) * h);
        std::vector<BYTE> scratch(w);
        for (UINT y = 0; y < h; ++y)
            std::memcpy(out.data() + std::size_t(y) * w, figures.LumaRow(frame.data(), y, true, scratch.data()), w);
        *kind = L"luma plane (grey)";
        pixels = PngPixels::Gray8;
    }
    int dev = 0;
    for (BYTE b : out)
        dev = std::max(dev, std::abs(int(b) - 128));
    const double k = dev > 0 ? 127.0 / dev : 1.0;
    for (BYTE& b : out)
        b = BYTE(std::clamp(std::lround(128.0 + (int(b) - 128) * k), 0L, 255L));
    *maxDeviation = dev;
    *gain = k;
    return WritePng(path, w, h, pixels, out.data(), pixels == PngPixels::Bgr24 ? w * 3 : w);
}

std::wstring Seconds(REFERENCE_TIME t) { return Format(L"%.3f s", double(t) / 1e7); }

}  // namespace

int Compare(int argc, wchar_t** argv)
{
    const ULONGLONG started = GetTickCount64();
    Arguments args(argc, argv, {L"-o", L"--sync", L"--frames", L"--png", L"--at", L"--dll", L"--json", L"--csv"},
                   {L"--keep-partial"});
    if (args.positional.size() != 2)
        return Usage(L"compare takes two input files");
    if (!args.Has(L"-o"))
        return Usage(L"compare needs -o OUTPUT.avi");
    const std::wstring output = args.Value(L"-o");
    long sync = 0;
    if (args.Has(L"--sync") && !ParseInt(args.Value(L"--sync"), LONG_MIN, &sync))
        return Usage(L"--sync needs a whole number, not \"" + args.Value(L"--sync") + L"\"");
    const long limit = args.Number(L"--frames", 0, 1);
    const long at = args.Number(L"--at", -1, 0);
    const std::wstring png = args.Value(L"--png");
    if (args.Has(L"--at") && png.empty())
        return Usage(L"--at needs --png FILE");
    const bool keepPartial = args.Has(L"--keep-partial");

    ComScope com;
    if (FAILED(com.hr))
        return Fails({L"cannot initialise COM", com.hr});
    Failure failure;
    InputClip clips[2];
    for (int i = 0; i < 2; ++i) {
        if (!OpenInput(args.positional[size_t(i)], &clips[i], &failure))
            return Fails(failure);
        if (!CompareTakes(clips[i].format))
            return Fails({L"unsupported format in " + clips[i].path + L": " + clips[i].format.name +
                              L" video; compare takes uncompressed RGB24, RGB32 or YUV video",
                          VFW_E_TYPE_NOT_ACCEPTED});
    }
    const nz::avi::PictureFormat &fa = clips[0].format, &fb = clips[1].format;
    if (fa.width != fb.width || fa.height != fb.height)
        return Fails({L"frame sizes differ: " + clips[0].path + Format(L" is %ldx%ld, ", fa.width, fa.height) +
                          clips[1].path + Format(L" is %ldx%ld", fb.width, fb.height),
                      VFW_E_TYPE_NOT_ACCEPTED});
    if (!IsEqualGUID(fa.subtype, fb.subtype))
        return Fails({L"formats differ: " + clips[0].path + L" is " + fa.name + L", " + clips[1].path + L" is " + fb.name,
                      VFW_E_TYPE_NOT_ACCEPTED});

    const bool mixed = sync != 0 && sync != 1;
    const int leader = sync == 1 ? 1 : 0;
    const InputClip& lead = clips[leader];
    const long leadFrames = limit > 0 ? std::min(limit, lead.Frames()) : lead.Frames();
    const REFERENCE_TIME stopTime = lead.reader.FrameTime(std::size_t(leadFrames));
    REFERENCE_TIME ends[2];
    for (int i = 0; i < 2; ++i)
        ends[i] = limit > 0 ? std::min(clips[i].End(), stopTime) : clips[i].End();
    if (ends[0] != ends[1])
        Err(L"nzhost: warning: the clips differ in length: " + clips[0].path + L" lasts " + Seconds(ends[0]) + L", " +
            clips[1].path + L" " + Seconds(ends[1]) + L"\n");
    if (fa.rgb && fa.topDown != fb.topDown)
        Err(L"nzhost: warning: the clips store their rows in opposite orders: " + clips[0].path +
            (fa.topDown ? L" top-down, " : L" bottom-up, ") + clips[1].path + (fb.topDown ? L" top-down\n" : L" bottom-up\n"));
    if (ULONGLONG(clips[0].reader.Rate()) * clips[1].reader.Scale() !=
        ULONGLONG(clips[1].reader.Rate()) * clips[0].reader.Scale())
        Out(Format(L"frame rates: %ls %.3f fps, %ls %.3f fps; frames are paired by time, the difference clip has %.3f fps\n",
                   clips[0].path.c_str(), clips[0].Fps(), clips[1].path.c_str(), clips[1].Fps(), lead.Fps()));

    RunOutputs outputs;
    if (!outputs.Create(output, args.Value(L"--json"), args.Value(L"--csv"), &failure))
        return Fails(failure);

    Com<IGraphBuilder> graph;
    Com<IBaseFilter> duo;
    if (!NewGraph(&graph, &failure) || !CreateFilter({kDuoscope, L"Nerio Zemo Video Compare", args.Value(L"--dll")}, &duo, &failure))
        return outputs.Fail(failure, false);
    HRESULT hr = graph->AddFilter(duo.Get(), L"Nerio Zemo Video Compare");
    if (FAILED(hr))
        return outputs.Fail({L"cannot add the compare filter", hr}, false);
    Com<ISettingsInterface> settings;
    if (FAILED(hr = duo.As(IID_ISettingsInterface, &settings)))
        return outputs.Fail({L"the compare filter has no ISettingsInterface", hr}, false);
    if (FAILED(hr = settings->SetParameter("synchronisation", std::to_string(sync).c_str())))
        return outputs.Fail({L"cannot set synchronisation", hr}, false);
    Com<IPin> inputs[2] = {FindPinById(duo.Get(), L"Input 0"), FindPinById(duo.Get(), L"Input 1")};
    Com<IPin> out0 = FindPinById(duo.Get(), L"Output 0");
    if (!inputs[0] || !inputs[1] || !out0)
        return outputs.Fail({L"the compare filter lacks its pins \"Input 0\", \"Input 1\", \"Output 0\"", VFW_E_NOT_FOUND}, false);

    // Pictures queued for the sink's thread, and the input frames their figures hold on to: a few
    // of a small frame, one of a large one.
    const long queue = std::clamp(long((48u << 20) / fa.frameBytes), 1L, 3L);
    FramePairs pairs(mixed ? -1 : leader);
    Com<AviSource> sources[2];
    for (int i = 0; i < 2; ++i) {
        AviSourceOptions options;
        options.stopTime = stopTime;
        options.realTime = sync >= 2;
        // The frames of the picture being compared and the following input's latest, and those
        // of the pictures queued.
        options.extraBuffers = 2 + queue;
        options.delivering = [&pairs, i](IMediaSample* sample) { pairs.Add(i, sample); };
        *sources[i].Put() = AviSource::Create(&clips[i].reader, clips[i].format, options);
        if (!sources[i])
            return outputs.Fail({L"cannot create the file source", E_OUTOFMEMORY}, false);
        if (FAILED(hr = graph->AddFilter(sources[i].Get(), i ? L"B" : L"A")))
            return outputs.Fail({L"cannot add the file source", hr}, false);
        if (FAILED(hr = graph->ConnectDirect(sources[i]->OutputPin(), inputs[i].Get(), &sources[i]->Type())))
            return outputs.Fail({Format(L"the compare filter does not accept %ls (%ls) on input %d", clips[i].path.c_str(),
                                        clips[i].Describe().c_str(), i),
                                 hr},
                                false);
    }

    nz::figures::PictureFigures figures(fa, fa.topDown, fb.topDown);
    FiguresReport report(&outputs.json, &outputs.csv);
    std::vector<BYTE> picture;
    long pictureFrame = -1;
    int pictureMax = -1;
    double figuresSeconds = 0;
    // On arrival the input frames it was made of are found by its time; once it is written, the
    // figures (on the sink's thread, one picture after the other).
    ArrivalHandler handler = [&](IMediaSample* sample) -> PictureHandler {
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
        Com<IMediaSample> first, second;
        if (timed)
            pairs.Match(start, first.Put(), second.Put());  // S_FALSE leaves both empty
        return [&, start, timed, first, second](const BYTE* pixels) -> HRESULT {
            nz::figures::FrameFigures f;
            figures.MeasureDifference(pixels, &f);
            const long index = report.Frames();
            BYTE* a = nullptr;
            BYTE* b = nullptr;
            const bool measured = first && SUCCEEDED(first->GetPointer(&a)) && SUCCEEDED(second->GetPointer(&b)) && a && b;
            const double began = Seconds();
            if (measured)
                figures.Measure(a, b, &f);
            if ((at < 0 && f.maxDeviation > pictureMax) || index == at) {
                picture.assign(pixels, pixels + fa.frameBytes);
                pictureFrame = index;
                pictureMax = f.maxDeviation;
            }
            figuresSeconds += Seconds() - began;
            return report.Frame(index, timed ? start : lead.reader.FrameTime(std::size_t(index)), f, measured);
        };
    };
    Com<AviSink> sink;
    *sink.Put() = AviSink::Create(&outputs.clip, lead.reader.Scale(), lead.reader.Rate(), queue, handler);
    if (!sink)
        return outputs.Fail({L"cannot create the file writer", E_OUTOFMEMORY}, false);
    if (FAILED(hr = graph->AddFilter(sink.Get(), L"difference clip")))
        return outputs.Fail({L"cannot add the file writer", hr}, false);
    // The leading input's own type (FourCC, rows, frame rate), else the filter's proposal.
    if (FAILED(hr = graph->ConnectDirect(out0.Get(), sink->InputPin(), &sources[leader]->Type())) &&
        FAILED(hr = graph->ConnectDirect(out0.Get(), sink->InputPin(), nullptr)))
        return outputs.Fail({L"cannot connect the compare filter's output to the file writer", hr}, false);

    ReportSetup setup;
    setup.first = clips[0].path;
    setup.second = clips[1].path;
    setup.output = output;
    setup.format = clips[0].Describe();
    setup.synchronisation = sync;
    setup.fps = lead.Fps();
    setup.figures = &figures;
    report.Begin(setup);
    const bool ran = RunGraph(graph.Get(), L"compare", [&] { return sink->Written(); }, mixed ? 0 : leadFrames,
                              sink->Ended(), IsTerminal(stderr) && !IsTerminal(stdout), &failure);
    pairs.Clear();
    if (!ran) {
        // What the filters saw says more than the graph's event; a writer's failure is what made
        // the sources' frames be refused.
        std::wstring what;
        for (int i = 0; i < 2; ++i)
            if (FAILED(hr = sources[i]->Error(&what)))
                failure = {clips[i].path + L": " + what, hr};
        if (FAILED(hr = sink->Error(&what)))
            failure = {output + L": " + what, hr};
        return outputs.Fail(failure, keepPartial);
    }
    Out(Format(L"compared %ld frames: %ls - %ls (%ls, synchronisation %ld)\n", report.Frames(), clips[0].path.c_str(),
               clips[1].path.c_str(), clips[0].Describe().c_str(), sync));
    if (FAILED(hr = report.End()))
        return outputs.Fail({L"cannot write the figures file", hr}, keepPartial);
    if (!outputs.Finish(&failure))
        return outputs.Fail(failure, false);
    Out(L"difference clip: " + output + L"\n");
    if (!png.empty()) {
        if (pictureFrame < 0)
            return Fails({Format(L"no frame %ld to picture: %ld frames compared", at, report.Frames()), S_OK});
        std::wstring kind;
        int dev = 0;
        double gain = 1.0;
        if (FAILED(hr = WriteDifferencePng(png, figures, sink->Format(), picture, &kind, &dev, &gain)))
            return Fails({L"cannot write the picture " + png, hr});
        Out(Format(L"picture: frame %ld as %ls in %ls; stretch out = 128 + (byte - 128) x %.3f (max |d-128| %d shown as %d)\n",
                   pictureFrame, kind.c_str(), png.c_str(), gain, dev, dev > 0 ? 127 : 0));
    }
    HostWork work;
    work.frames = report.Frames();
    work.reading = sources[0]->ReadSeconds() + sources[1]->ReadSeconds();
    work.writing = sink->WriteSeconds();
    work.figures = figuresSeconds;
    Out(RunCost(started, work) + L"\n");
    return kExitOk;
}

}  // namespace nzhost
