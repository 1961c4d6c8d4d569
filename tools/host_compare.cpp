// nzhost compare: two clips through the compare filter into a difference clip, with the figures
// of every picture as it passes and of the whole run.
//
// Graph: source A -> "Input 0", source B -> "Input 1", "Output 0" -> the AVI sink, run without a
// clock. The sources deliver the files' own time stamps; which frames are paired is the filter's
// business (synchronisation 0 or 1: the leading input's frames, each with the following input's
// frame at the same time, the sources on threads of their own). In the mixed modes the sources
// take turns in time order (DeliveryOrder), so the filter's "latest frame of each" is what each
// clip shows then and every run pairs the same frames. The difference clip takes the leading
// input's type and frame rate; the figures of each picture come from the two input pictures it
// was compared from (FramePairs).
#include "tools/host_command.h"
#include "tools/host_graph.h"
#include "tools/host_input.h"
#include "tools/host_png.h"

#include "framework/settings_interface.h"
#include "tools/avi_sink.h"
#include "tools/avi_source.h"
#include "tools/compare_report.h"
#include "tools/compare_observer.h"
#include "tools/delivery_order.h"
#include "tools/figures_report.h"
#include "tools/frame_pairs.h"
#include "tools/picture_figures.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#include <memory>
#include <vector>

namespace nzhost {
namespace {

// The compare filter takes 24- and 32-bit RGB and every YUV layout the files can hold.
bool CompareTakes(const nz::avi::PictureFormat& f) { return !f.rgb || f.bitCount == 24 || f.bitCount == 32; }

std::wstring Seconds(REFERENCE_TIME t) { return Format(L"%.3f s", double(t) / 1e7); }

// Keeps the difference picture --png shows: number `at`, else the first that differs most.
class PicturePick : public CompareObserver {
public:
    PicturePick(long at, std::size_t bytes) : m_at(at), m_bytes(bytes) {}
    HRESULT Frame(const ComparedFrame& frame) override
    {
        if ((m_at < 0 && frame.figures->maxDeviation > m_max) || frame.index == m_at) {
            picture.assign(frame.difference, frame.difference + m_bytes);
            index = frame.index;
            m_max = frame.figures->maxDeviation;
        }
        return S_OK;
    }
    std::vector<BYTE> picture;
    long index = -1;

private:
    const long m_at;
    const std::size_t m_bytes;
    int m_max = -1;
};

}  // namespace

int Compare(int argc, wchar_t** argv)
{
    const ULONGLONG started = GetTickCount64();
    Arguments args(argc, argv,
                   {L"-o", L"--sync", L"--frames", L"--png", L"--at", L"--dll", L"--json", L"--csv", L"--overall-csv",
                    L"--report", L"--report-frames"},
                   {L"--keep-partial"});
    if (args.positional.size() != 2)
        return Usage(L"compare takes two input files");
    const std::wstring output = args.Value(L"-o");
    for (const wchar_t* option : {L"-o", L"--png", L"--json", L"--csv", L"--overall-csv", L"--report", L"--dll"})
        if (args.Has(option) && args.Value(option).empty())
            return Usage(std::wstring(option) + L" needs a file name");
    long sync = 0;
    if (args.Has(L"--sync") && !ParseInt(args.Value(L"--sync"), LONG_MIN, &sync))
        return Usage(L"--sync needs a whole number (0, 1, 2 or more, or below 0), not \"" + args.Value(L"--sync") + L"\"");
    const long limit = args.Number(L"--frames", 0, 1);
    const long at = args.Number(L"--at", -1, 0);
    const std::wstring png = args.Value(L"--png");
    if (args.Has(L"--at") && png.empty())
        return Usage(L"--at needs --png FILE");
    const std::wstring reportPath = args.Value(L"--report");
    const long worstFrames = args.Number(L"--report-frames", 5, 0);
    if (args.Has(L"--report-frames") && reportPath.empty())
        return Usage(L"--report-frames needs --report FILE");
    const bool keepPartial = args.Has(L"--keep-partial");
    if (keepPartial && output.empty())
        return Usage(L"--keep-partial needs -o FILE");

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
    const int leader = sync == 1 ? 1 : 0;  // mixed modes: input 0's rate and length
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
    if (!mixed && at >= 0) {
        long pictures = 0;  // one for each leading frame that holds a picture
        for (long k = 0; k < leadFrames; ++k)
            pictures += lead.reader.Frame(std::size_t(k)).size != 0;
        if (at >= pictures)
            return Fails({Format(L"--at %ld: the run gives %ld difference pictures, numbered from 0", at, pictures),
                          E_INVALIDARG});
    }

    RunOutputs outputs;
    outputs.Protect(clips[0].path);
    outputs.Protect(clips[1].path);
    std::wstring pngTemporary, reportTemporary;
    if ((!output.empty() && !outputs.AddClip(output, &failure)) ||
        (!reportPath.empty() && !outputs.Add(reportPath, &reportTemporary, &failure)) ||
        !outputs.AddText(&outputs.json, args.Value(L"--json"), &failure) ||
        !outputs.AddText(&outputs.csv, args.Value(L"--csv"), &failure) ||
        !outputs.AddText(&outputs.overall, args.Value(L"--overall-csv"), &failure) ||
        (!png.empty() && !outputs.Add(png, &pngTemporary, &failure)))
        return outputs.Fail(failure, false);

    // What the filters' threads share with this one; it outlives the graph below.
    RunFailures failures;
    DeliveryOrder order;
    FramePairs pairs(mixed ? -1 : leader);
    nz::figures::PictureFigures figures(fa, fa.topDown, fb.topDown);
    FiguresReport report(&outputs.json, &outputs.csv, &outputs.overall);
    PicturePick pick(at, fa.frameBytes);
    std::vector<CompareObserver*> observers = {&report};
    if (!png.empty())
        observers.push_back(&pick);
    long pictures = 0;
    double figuresSeconds = 0;
    const std::vector<BYTE> zero(fa.frameBytes, 0);
    // Pictures queued for the sink's thread, and the input frames their figures hold on to: a few
    // of a small frame, one of a large one.
    const long queue = std::clamp(long((48u << 20) / fa.frameBytes), 1L, 3L);
    // On arrival the input frames it was made of are found; once it is written, the figures (on
    // the sink's thread, one picture after the other).
    ArrivalHandler handler = [&](IMediaSample* sample) -> PictureHandler {
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
        FramePairs::Pair pair = pairs.Find(sample);
        return [&, start, timed, pair](const BYTE* pixels) -> HRESULT {
            nz::figures::FrameFigures f;
            figures.MeasureDifference(pixels, &f);
            ComparedFrame frame;
            frame.index = pictures++;
            frame.start = timed ? start : lead.reader.FrameTime(std::size_t(frame.index));
            // An input that has delivered nothing yet is compared as the zero picture.
            const BYTE* in[2] = {};
            frame.measured = pair.sample[0] || pair.sample[1];
            for (int i = 0; i < 2 && frame.measured; ++i) {
                BYTE* p = nullptr;
                if (!pair.sample[i])
                    in[i] = zero.data();
                else if (SUCCEEDED(pair.sample[i]->GetPointer(&p)) && p)
                    in[i] = p;
                else
                    frame.measured = false;
            }
            const double began = Seconds();
            if (frame.measured) {
                figures.Measure(in[0], in[1], &f);
                frame.pictures[0] = in[0];
                frame.pictures[1] = in[1];
            }
            frame.frames[0] = pair.frame[0];
            frame.frames[1] = pair.frame[1];
            frame.difference = pixels;
            frame.figures = &f;
            HRESULT hr = S_OK;
            for (CompareObserver* observer : observers)
                if (SUCCEEDED(hr))
                    hr = observer->Frame(frame);
            figuresSeconds += Seconds() - began;
            return hr;
        };
    };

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

    Com<AviSource> sources[2];
    for (int i = 0; i < 2; ++i) {
        AviSourceOptions options;
        options.stopTime = stopTime;
        // The frames of the picture being compared and the other input's latest, those of the
        // pictures queued, and in the mixed modes one more that the pairs keep.
        options.extraBuffers = 2 + queue + (mixed ? 1 : 0);
        options.delivering = [&pairs, i](IMediaSample* sample, std::size_t frame) { pairs.Add(i, frame, sample); };
        options.order = mixed ? &order : nullptr;
        options.input = i;
        options.failures = &failures;
        options.name = clips[i].path;
        *sources[i].Put() = AviSource::Create(&clips[i].reader, clips[i].format, std::move(options));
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

    AviSinkOptions sinkOptions;
    sinkOptions.scale = lead.reader.Scale();
    sinkOptions.rate = lead.reader.Rate();
    sinkOptions.origin = lead.reader.FrameTime(0);
    sinkOptions.frames = leadFrames;
    sinkOptions.queue = queue;
    sinkOptions.handler = handler;
    sinkOptions.failures = &failures;
    sinkOptions.name = output.empty() ? std::wstring(L"the difference pictures") : output;
    Com<AviSink> sink;
    *sink.Put() = AviSink::Create(outputs.HasClip() ? &outputs.clip : nullptr, std::move(sinkOptions));
    if (!sink)
        return outputs.Fail({L"cannot create the file writer", E_OUTOFMEMORY}, false);
    if (FAILED(hr = graph->AddFilter(sink.Get(), L"difference clip")))
        return outputs.Fail({L"cannot add the file writer", hr}, false);
    // The leading input's own type (FourCC, rows, frame rate), else the filter's proposal.
    if (FAILED(hr = graph->ConnectDirect(out0.Get(), sink->InputPin(), &sources[leader]->Type())) &&
        FAILED(hr = graph->ConnectDirect(out0.Get(), sink->InputPin(), nullptr)))
        return outputs.Fail({L"cannot connect the compare filter's output to the file writer", hr}, false);

    // The page: fed on the sink's thread with the other observers, written once the run is over.
    std::unique_ptr<CompareReport> page;
    if (!reportPath.empty()) {
        CompareReportSetup r;
        for (int i = 0; i < 2; ++i)
            r.inputs[i] = {clips[i].path, clips[i].format, clips[i].Fps(), clips[i].Frames(), double(clips[i].End()) / 1e7};
        r.difference = sink->Format();
        r.output = output;
        r.synchronisation = sync;
        r.frameLimit = limit;
        r.host = Format(L"nzhost %hs (%ls)", NZHOST_VERSION, sizeof(void*) == 8 ? L"64-bit" : L"32-bit");
        r.filter = DescribeFilter(duo.Get(), {kDuoscope, L"", args.Value(L"--dll")});
        r.date = LocalDate();
        for (int p = 0; p < 3; ++p)
            r.planes[p] = figures.PlaneName(p);
        r.luma = figures.LumaName();
        r.worstFrames = int(std::min(worstFrames, 1000L));
        page = std::make_unique<CompareReport>(r);
        observers.push_back(page.get());
    }
    auto writePage = [&](const ReportEnding& ending) {
        return WritePageFile(reportTemporary, [&](const PageSink& to) { return page->Write(to, ending); });
    };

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
                              sink->Ended(), IsTerminal(stderr) && !IsTerminal(stdout), &failures);
    pairs.Clear();
    if (!ran) {
        failures.First(&failure);
        if (keepPartial && page) {
            // The report of the frames compared before the failure, kept as the clip is.
            std::wstring kept;
            Failure problem;
            if (FAILED(hr = writePage({false, failure.what + L": " + DescribeHresult(failure.hr)})))
                Err(L"nzhost: cannot write the partial report " + reportPath + L": " + DescribeHresult(hr) + L"\n");
            else if (!outputs.Keep(reportPath, &kept, &problem))
                Err(L"nzhost: " + problem.what + L": " + DescribeHresult(problem.hr) + L"\n");
            else
                Err(Format(L"nzhost: kept %ls: the report of the %ld frames compared before the failure (%ls is as it was)\n",
                           kept.c_str(), page->Frames(), reportPath.c_str()));
        }
        return outputs.Fail(failure, keepPartial);
    }
    Out(Format(L"compared %ld frames: %ls - %ls (%ls, synchronisation %ld)\n", report.Frames(), clips[0].path.c_str(),
               clips[1].path.c_str(), clips[0].Describe().c_str(), sync));
    if (report.Frames() == 0)
        Err(L"nzhost: warning: the compare filter gave no difference picture\n");
    if (FAILED(hr = report.End()))
        return outputs.Fail({L"cannot write the figures file", hr}, false);
    std::wstring kind;
    int dev = 0;
    double gain = 1.0;
    if (!png.empty()) {
        if (pick.index < 0)
            return outputs.Fail({Format(L"--at %ld: the run gave %ld difference pictures, numbered from 0", at, report.Frames()),
                                 E_INVALIDARG},
                                false);
        if (FAILED(hr = WriteDifferencePng(pngTemporary, sink->Format(), pick.picture.data(), &kind, &dev, &gain)))
            return outputs.Fail({L"cannot write the picture " + png, hr}, false);
    }
    if (page && FAILED(hr = writePage({})))
        return outputs.Fail({L"cannot write the report " + reportPath, hr}, false);
    if (!outputs.Finish(&failure))
        return outputs.Fail(failure, false);
    if (outputs.HasClip())
        Out(L"difference clip: " + output +
            (sink->Dropped() ? Format(L" (%ld pictures and %ld dropped frames, in the leading clip's timing)", sink->Written(),
                                      sink->Dropped())
                             : std::wstring()) +
            (sink->Replaced() ? Format(L"; pictures replaced by a later one of the same frame time: %ld",
                                       sink->Replaced())
                              : std::wstring()) +
            L"\n");
    else
        Out(L"difference clip: none written (no -o)\n");
    if (!png.empty())
        Out(Format(L"picture: frame %ld as %ls in %ls; stretch out = 128 + (byte - 128) x %.3f (max |d-128| %d shown as %d)\n",
                   pick.index, kind.c_str(), png.c_str(), gain, dev, dev > 0 ? 127 : 0));
    if (page)
        Out(L"report: " + reportPath + Format(L" (%zu worst frames pictured)\n", page->WorstFrames().size()));
    HostWork work;
    work.frames = report.Frames();
    work.reading = sources[0]->ReadSeconds() + sources[1]->ReadSeconds();
    work.writing = sink->WriteSeconds();
    work.figures = figuresSeconds;
    Out(RunCost(started, work) + L"\n");
    return kExitOk;
}

}  // namespace nzhost

