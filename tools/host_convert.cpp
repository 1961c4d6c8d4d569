// nzhost convert: an RGB clip through the converter filter into a YUV clip.
// Graph: the AVI source -> "XForm In", "XForm Out" -> the AVI sink, run without a clock; the
// output keeps the input's frame rate and timing (its dropped frames are dropped frames again).
#include "tools/host_command.h"
#include "tools/host_graph.h"
#include "tools/host_input.h"

#include "framework/media_subtypes.h"
#include "framework/settings_interface.h"
#include "tools/avi_sink.h"
#include "tools/avi_source.h"
#include "tools/convert_report.h"

#include <algorithm>
#include <cwctype>
#include <memory>

namespace nzhost {
namespace {

// Turns one RGB clip into a YUV clip by running a file source, the converter filter and an AVI
// sink as a single graph. Convert checks its options against the two tables below, connects the
// source to the converter, takes one of the converter's output proposals, rewrites its codes for
// the wanted format and connects the sink with the result. With --report, callbacks on the source
// and the sink feed one shared page during the run, and it is written afterwards. The page must
// therefore exist before the graph runs, and the input must be connected before the output types
// are read.
struct TargetFormat {
    // Must be lower case: the --to value is lowered before it is compared with this.
    const wchar_t* name;
    // Becomes the subtype of the type the sink is connected with, so it can differ from both the
    // file's code and the proposal's subtype.
    DWORD fourcc;
    DWORD compression;      // stored in the file
    const GUID* proposal;   // the converter's proposal it is built from
};

// Two rows need care. yuyv connects as YUYV but the file's header says YUY2. iyuv has no proposal
// of its own here: it is built from the I420 proposal, and its subtype and compression are then
// both changed to IYUV.
const TargetFormat kTargets[] = {
    {L"yuy2", nz::Fourcc("YUY2"), nz::Fourcc("YUY2"), &nz::subtype::YUY2},
    {L"yuyv", nz::Fourcc("YUYV"), nz::Fourcc("YUY2"), &nz::subtype::YUYV},
    {L"i420", nz::Fourcc("I420"), nz::Fourcc("I420"), &nz::subtype::I420},
    {L"iyuv", nz::Fourcc("IYUV"), nz::Fourcc("IYUV"), &nz::subtype::I420},
    {L"yv12", nz::Fourcc("YV12"), nz::Fourcc("YV12"), &nz::subtype::YV12},
    {L"nv12", nz::Fourcc("NV12"), nz::Fourcc("NV12"), &nz::subtype::NV12},
};

// --colour: the converter's "colour" values; without the option its default, 0.
struct ColourName {
    const wchar_t* name;
    // Passed to the filter as text and also turned into a number for the report from its first
    // character, so it has to stay a single digit.
    const char* value;
};

const ColourName kColours[] = {{L"601", "1"}, {L"709", "2"}, {L"601-full", "3"}, {L"709-full", "4"}};

}  // namespace

// The way out depends on how far the run got: a bad command line returns through Usage, a failure
// before the outputs are set up through Fails, and any later one through outputs.Fail, which also
// has the output files to deal with.
int Convert(int argc, wchar_t** argv)
{
    const ULONGLONG started = GetTickCount64();
    Arguments args(argc, argv, {L"-o", L"--to", L"--colour", L"--dll", L"--report"}, {L"--no-invert", L"--keep-partial"});
    if (args.positional.size() != 1)
        return Usage(L"convert takes one input file");
    if (!args.Has(L"-o"))
        return Usage(L"convert needs -o OUTPUT.avi");
    std::wstring to = args.Value(L"--to");
    std::transform(to.begin(), to.end(), to.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    const TargetFormat* target = nullptr;
    // A missing --to ends up here as well: it matches no name, target stays null, and the message
    // below tells the two cases apart.
    for (const TargetFormat& t : kTargets)
        if (to == t.name)
            target = &t;
    if (!target)
        return Usage(args.Has(L"--to") ? L"unknown output format \"" + args.Value(L"--to") + L"\""
                                       : std::wstring(L"convert needs --to FORMAT"));
    // Null means the option was not given. The filter's setting is then left untouched, the report
    // gets 0 and the summary says "default".
    const ColourName* colour = nullptr;
    if (args.Has(L"--colour")) {
        for (const ColourName& c : kColours)
            if (args.Value(L"--colour") == c.name)
                colour = &c;
        if (!colour)
            return Usage(L"unknown colour \"" + args.Value(L"--colour") + L"\" (601, 709, 601-full or 709-full)");
    }
    const std::wstring output = args.Value(L"-o");
    // An option given with an empty value has to be refused here, because further down an empty
    // report path simply means that no report was asked for.
    for (const wchar_t* option : {L"-o", L"--dll", L"--report"})
        if (args.Has(option) && args.Value(option).empty())
            return Usage(std::wstring(option) + L" needs a file name");
    const bool invert = !args.Has(L"--no-invert");
    const bool keepPartial = args.Has(L"--keep-partial");

    // Declared ahead of the COM pointers in this function, so it is destroyed after they have
    // released their objects.
    ComScope com;
    if (FAILED(com.hr))
        return Fails({L"cannot initialise COM", com.hr});
    Failure failure;
    InputClip clip;
    if (!OpenInput(args.positional[0], &clip, &failure))
        return Fails(failure);
    const nz::avi::PictureFormat& f = clip.format;
    if (!f.rgb)
        return Fails({L"unsupported format in " + clip.path + L": " + f.name +
                          L" video; convert takes uncompressed RGB24, RGB32, RGB555 or RGB565 video",
                      VFW_E_TYPE_NOT_ACCEPTED});
    // Applies to every target format, whereas an odd height is not refused here: it only matters
    // if the wanted proposal turns out to be missing.
    if (f.width % 2)
        return Fails({L"the picture of " + clip.path + L" is " + clip.Describe() + L": convert needs an even width",
                      VFW_E_TYPE_NOT_ACCEPTED});

    RunOutputs outputs;
    outputs.Protect(clip.path);
    const std::wstring reportPath = args.Value(L"--report");
    std::wstring reportTemporary;
    if (!outputs.AddClip(output, &failure) || (!reportPath.empty() && !outputs.Add(reportPath, &reportTemporary, &failure)))
        return outputs.Fail(failure, false);
    // Source, sink and RunGraph all report into this one object. It is declared before the graph
    // so that it outlives it.
    RunFailures failures;
    Com<IGraphBuilder> graph;
    Com<IBaseFilter> chroma;
    if (!NewGraph(&graph, &failure) ||
        !CreateFilter({kChromafold, L"Nerio Zemo RGB to YUV Converter", args.Value(L"--dll")}, &chroma, &failure))
        return outputs.Fail(failure, false);
    HRESULT hr = graph->AddFilter(chroma.Get(), L"Nerio Zemo RGB to YUV Converter");
    if (FAILED(hr))
        return outputs.Fail({L"cannot add the converter", hr}, false);
    Com<ISettingsInterface> settings;
    if (FAILED(hr = chroma.As(IID_ISettingsInterface, &settings)))
        return outputs.Fail({L"the converter has no ISettingsInterface", hr}, false);
    // Both settings are made before any pin is connected, so the connections and the proposals
    // read later already reflect them.
    if (FAILED(hr = settings->SetParameter("invert", invert ? "true" : "false")))
        return outputs.Fail({L"cannot set invert", hr}, false);
    if (colour && FAILED(hr = settings->SetParameter("colour", colour->value)))
        return outputs.Fail({L"the converter cannot set colour " + std::wstring(colour->name), hr}, false);
    Com<IPin> in = FindPinById(chroma.Get(), L"In"), out = FindPinById(chroma.Get(), L"Out");
    if (!in || !out)
        return outputs.Fail({L"the converter lacks its pins \"In\" and \"Out\"", VFW_E_NOT_FOUND}, false);
    // Two frames read ahead while the converter works on a third.
    // The report's pictures: the input's as they go out, the output's found by their time (the
    // converter keeps the input's times).
    std::unique_ptr<ConvertReport> page;
    AviSourceOptions options;
    // Captures the pointer by reference because the page is created further down, once the sink's
    // format is known. A sample without a pixel pointer or a time is left out of the report but
    // does not stop the run.
    if (!reportPath.empty())
        options.delivering = [&page](IMediaSample* sample, std::size_t frame) {
            REFERENCE_TIME start = 0, stop = 0;
            BYTE* pixels = nullptr;
            if (SUCCEEDED(sample->GetPointer(&pixels)) && SUCCEEDED(sample->GetTime(&start, &stop)))
                page->Input(long(frame), start, pixels);
        };
    options.extraBuffers = 2;
    options.failures = &failures;
    options.name = clip.path;
    Com<AviSource> source;
    *source.Put() = AviSource::Create(&clip.reader, f, options);
    if (!source)
        return outputs.Fail({L"cannot create the file source", E_OUTOFMEMORY}, false);
    if (FAILED(hr = graph->AddFilter(source.Get(), L"input")))
        return outputs.Fail({L"cannot add the file source", hr}, false);
    // ConnectDirect puts no other filter in between, so a refusal means that the converter itself
    // rejects the clip's type. This comes before the output types are enumerated, so that the
    // proposals are for this clip's picture size.
    if (FAILED(hr = graph->ConnectDirect(source->OutputPin(), in.Get(), &source->Type())))
        return outputs.Fail({L"the converter does not accept " + clip.Describe(), hr}, false);

    // The converter's VIDEOINFOHEADER proposal with the subtype and compression code wanted (an
    // AVI stream format is a bitmap header: what a VIDEOINFOHEADER2 adds has no place there).
    CMediaType type;
    {
        Com<IEnumMediaTypes> types;
        if (FAILED(hr = out->EnumMediaTypes(types.Put())))
            return outputs.Fail({L"the converter offers no output types", hr}, false);
        AM_MEDIA_TYPE* proposal = nullptr;
        ULONG fetched = 0;
        bool found = false;
        // Testing found first ends the loop without fetching another proposal after a match, which
        // would otherwise have to be freed too.
        while (!found && types->Next(1, &proposal, &fetched) == S_OK && fetched == 1) {
            // The format type is compared as well, since the same subtype may be offered with a
            // different header, which the cast further down could not read.
            if (IsEqualGUID(proposal->subtype, *target->proposal) && IsEqualGUID(proposal->formattype, FORMAT_VideoInfo)) {
                found = true;
                // Set makes a copy, so the proposal can be freed below whether it matched or not.
                // A failed copy leaves found true and is reported after the loop through hr.
                hr = type.Set(*proposal);
            }
            DeleteMediaType(proposal);
        }
        if (!found)
            return outputs.Fail({L"the converter proposes no " + SubtypeName(*target->proposal) + L" output for " +
                                     clip.Describe() + (f.height % 2 ? L" (4:2:0 needs an even height)" : L""),
                                 VFW_E_NO_ACCEPTABLE_TYPES},
                                false);
        if (FAILED(hr))
            return outputs.Fail({L"cannot copy the converter's output type", hr}, false);
    }
    // Guards the cast below: the format block must be at least as large as the header that is
    // written through.
    if (!IsEqualGUID(type.formattype, FORMAT_VideoInfo) || type.cbFormat < sizeof(VIDEOINFOHEADER))
        return outputs.Fail({L"the converter's output type has no video header", VFW_E_INVALIDMEDIATYPE}, false);
    // The subtype is what the pins agree on, the compression code what the file carries. For yuyv
    // these become YUYV and YUY2; for the other targets they are the same code.
    type.subtype = nz::FourccSubtype(target->fourcc);
    reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader.biCompression = target->compression;

    AviSinkOptions sinkOptions;
    // Rate divided by scale is the frame rate, so 30000 and 1001 give about 29.97 fps. Passing the
    // pair on avoids rounding it.
    sinkOptions.scale = clip.reader.Scale();
    sinkOptions.rate = clip.reader.Rate();
    sinkOptions.origin = clip.reader.FrameTime(0);
    sinkOptions.frames = clip.Frames();
    sinkOptions.queue = 2;
    sinkOptions.failures = &failures;
    sinkOptions.name = output;
    if (!reportPath.empty())
        sinkOptions.handler = [&page, &clip](IMediaSample* sample) -> PictureHandler {
            // Done on arrival, while the sample is at hand; the returned function gets just the
            // pixels, so number and start are copied into it. The times must match exactly: at 25
            // fps from time 0, frame 10 starts at 4,000,000 units of 100 ns. Without a time or a
            // match, number stays -1.
            REFERENCE_TIME start = 0, stop = 0;
            long number = -1;
            if (SUCCEEDED(sample->GetTime(&start, &stop)))
                for (long k : page->Pictured())
                    if (clip.reader.FrameTime(std::size_t(k)) == start)
                        number = k;
            return [&page, number, start](const BYTE* pixels) -> HRESULT {
                page->Output(number, start, pixels);
                return S_OK;
            };
        };
    Com<AviSink> sink;
    *sink.Put() = AviSink::Create(&outputs.clip, std::move(sinkOptions));
    if (!sink)
        return outputs.Fail({L"cannot create the file writer", E_OUTOFMEMORY}, false);
    if (FAILED(hr = graph->AddFilter(sink.Get(), L"output")))
        return outputs.Fail({L"cannot add the file writer", hr}, false);
    if (FAILED(hr = graph->ConnectDirect(out.Get(), sink->InputPin(), &type)))
        return outputs.Fail({L"cannot connect the converter's " + SubtypeName(type.subtype) + L" output to the file writer", hr},
                            false);
    if (!reportPath.empty()) {
        // Filled in after the sink is connected, because the output's entry takes its format from
        // the sink.
        ConvertReportSetup r;
        r.input = {clip.path, f, clip.Fps(), clip.Frames(), double(clip.End()) / 1e7};
        r.output = {output, sink->Format(), clip.Fps(), 0, 0};
        // Turns the digit into its number: "709" has the value "2", which gives 2.
        r.colour = colour ? colour->value[0] - '0' : 0;
        r.invert = invert;
        r.host = Format(L"nzhost %hs (%ls)", NZHOST_VERSION, sizeof(void*) == 8 ? L"64-bit" : L"32-bit");
        r.filter = DescribeFilter(chroma.Get(), {kChromafold, L"", args.Value(L"--dll")});
        r.date = LocalDate();
        page = std::make_unique<ConvertReport>(r);
    }
    auto writePage = [&](bool complete, const std::wstring& why) {
        return WritePageFile(reportTemporary, [&](const PageSink& to) { return page->Write(to, complete, why); });
    };
    if (!RunGraph(graph.Get(), L"convert", [&] { return sink->Written(); }, clip.Frames(), sink->Ended(), IsTerminal(stderr),
                  &failures)) {
        failures.First(&failure);
        // A problem with the partial report is only printed. The function still ends with the
        // failure that stopped the run.
        if (keepPartial && page) {
            std::wstring kept;
            Failure problem;
            if (FAILED(hr = writePage(false, failure.what + L": " + DescribeHresult(failure.hr))))
                Err(L"nzhost: cannot write the partial report " + reportPath + L": " + DescribeHresult(hr) + L"\n");
            else if (!outputs.Keep(reportPath, &kept, &problem))
                Err(L"nzhost: " + problem.what + L": " + DescribeHresult(problem.hr) + L"\n");
            else
                Err(L"nzhost: kept " + kept + L": the report of the frames converted before the failure (" + reportPath +
                    L" is as it was)\n");
        }
        // The one exit that passes keepPartial on; the others pass false, even with the option
        // given.
        return outputs.Fail(failure, keepPartial);
    }
    // Written before Finish, while the report still goes to its temporary path, so a failed write
    // is caught before the outputs are completed.
    if (page && FAILED(hr = writePage(true, L"")))
        return outputs.Fail({L"cannot write the report " + reportPath, hr}, false);
    if (!outputs.Finish(&failure))
        return outputs.Fail(failure, false);
    // The file's FourCC, and the converter's layout where it goes by another name.
    const std::wstring stored = nz::avi::FourccText(target->compression);
    const std::wstring layout = SubtypeName(type.subtype);
    // The string built for the layout is a temporary, but it lives until the whole statement ends,
    // so its c_str() is still valid inside Format.
    Out(Format(L"converted %ld frames: %ls (%ls) -> %ls (%ls%ls, invert %ls, colour %ls)\n", sink->Written(),
               clip.path.c_str(), clip.Describe().c_str(), output.c_str(), stored.c_str(),
               layout == stored ? L"" : (L", the " + layout + L" layout").c_str(), invert ? L"on" : L"off",
               colour ? colour->name : L"default"));
    if (sink->Dropped())
        Out(Format(L"the input's %ld dropped frames are dropped frames in %ls too\n", sink->Dropped(), output.c_str()));
    if (page)
        Out(L"report: " + reportPath + L"\n");
    HostWork work;
    work.frames = sink->Written();
    work.reading = source->ReadSeconds();
    work.writing = sink->WriteSeconds();
    Out(RunCost(started, work) + L"\n");
    return kExitOk;
}

}  // namespace nzhost
