// nzhost: runs the compare and converter filters on AVI files from the command line.
#include "tools/host_common.h"
#include "tools/host_graph.h"
#include "tools/host_png.h"
#include "tools/host_relay.h"

#include "framework/settings_interface.h"
#include "framework/status_interface.h"
#include "avi/avi_reader.h"
#include "avi/avi_writer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

using namespace nzhost;

namespace {

// {598fb8f7-c4c5-47b8-8461-95962919a7d1}
const CLSID kDuoscope = {0x598fb8f7, 0xc4c5, 0x47b8, {0x84, 0x61, 0x95, 0x96, 0x29, 0x19, 0xa7, 0xd1}};
// {07807c54-ca6e-47ea-bb29-2ef1ac33af2b}
const CLSID kDuoscopePage = {0x07807c54, 0xca6e, 0x47ea, {0xbb, 0x29, 0x2e, 0xf1, 0xac, 0x33, 0xaf, 0x2b}};
// {D710F353-A342-4335-AA5F-4C9BE46F019A}
const CLSID kChromafold = {0xd710f353, 0xa342, 0x4335, {0xaa, 0x5f, 0x4c, 0x9b, 0xe4, 0x6f, 0x01, 0x9a}};
// {650BCC5F-4424-40AA-BA2A-08BCA0F204E1}
const CLSID kChromafoldPage = {0x650bcc5f, 0x4424, 0x40aa, {0xba, 0x2a, 0x08, 0xbc, 0xa0, 0xf2, 0x04, 0xe1}};
// {c528b79f-f025-4eb7-92b0-46ce8167e9f8}
const GUID kPlanar420 = {0xc528b79f, 0xf025, 0x4eb7, {0x92, 0xb0, 0x46, 0xce, 0x81, 0x67, 0xe9, 0xf8}};
// {083863F1-70DE-11d0-BD40-00A0C911CE86}
const wchar_t kFilterCategoryKey[] = L"CLSID\\{083863F1-70DE-11d0-BD40-00A0C911CE86}\\Instance\\";

const wchar_t kUsage[] =
    L"usage:\n"
    L"  nzhost compare A.avi B.avi -o diff.avi [--sync 0|1|2|N] [--frames N] [--png frame.png [--at N]] [--dll Duoscope.dll]\n"
    L"  nzhost convert IN.avi -o out.avi --to yuy2|yuyv|i420|iyuv|yv12 [--no-invert] [--dll Chromafold.dll]\n"
    L"  nzhost info FILE.dll\n"
    L"  nzhost make-clips DIR [--frames N]\n";

struct UsageError {
    std::wstring text;
};

int Usage(const std::wstring& problem)
{
    Err(L"nzhost: " + problem + L"\n" + kUsage);
    return kExitUsage;
}

int Fails(const Failure& failure)
{
    std::wstring line = L"nzhost: error: " + failure.what;
    if (failure.HasCode())
        line += L": " + DescribeHresult(failure.hr);
    Err(line + L"\n");
    return kExitFailure;
}

bool ParseInt(const std::wstring& text, long minimum, long* value)
{
    if (text.empty())
        return false;
    wchar_t* end = nullptr;
    errno = 0;
    const long v = wcstol(text.c_str(), &end, 10);
    if (errno || !end || *end || v < minimum)
        return false;
    *value = v;
    return true;
}

// Command-line arguments: positional ones and options with or without a value.
class Arguments {
public:
    Arguments(int argc, wchar_t** argv, std::initializer_list<const wchar_t*> valued,
              std::initializer_list<const wchar_t*> flags)
    {
        for (int i = 0; i < argc; ++i) {
            const std::wstring a = argv[i];
            if (a.size() > 1 && a[0] == L'-') {
                if (std::find_if(valued.begin(), valued.end(), [&](const wchar_t* v) { return a == v; }) != valued.end()) {
                    if (i + 1 >= argc)
                        throw UsageError{a + L" needs a value"};
                    m_values.emplace_back(a, argv[++i]);
                } else if (std::find_if(flags.begin(), flags.end(), [&](const wchar_t* v) { return a == v; }) != flags.end()) {
                    m_values.emplace_back(a, L"");
                } else {
                    throw UsageError{L"unknown option " + a};
                }
            } else {
                positional.push_back(a);
            }
        }
    }
    bool Has(const wchar_t* name) const
    {
        return std::any_of(m_values.begin(), m_values.end(), [&](const auto& v) { return v.first == name; });
    }
    std::wstring Value(const wchar_t* name) const
    {
        std::wstring value;
        for (const auto& v : m_values)
            if (v.first == name)
                value = v.second;  // the last one counts
        return value;
    }
    long Number(const wchar_t* name, long fallback, long minimum) const
    {
        if (!Has(name))
            return fallback;
        long v = 0;
        if (!ParseInt(Value(name), minimum, &v))
            throw UsageError{std::wstring(name) + L" needs a whole number of at least " + std::to_wstring(minimum) +
                             L", not \"" + Value(name) + L"\""};
        return v;
    }
    std::vector<std::wstring> positional;

private:
    std::vector<std::pair<std::wstring, std::wstring>> m_values;
};

struct ComScope {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComScope()
    {
        if (SUCCEEDED(hr))
            CoUninitialize();
    }
};

bool NewGraph(Com<IGraphBuilder>* graph, Failure* failure)
{
    const HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph->PutVoid());
    if (FAILED(hr)) {
        failure->what = L"cannot create the filter graph";
        failure->hr = hr;
        return false;
    }
    return true;
}

bool IsUncompressedRgb(const GUID& s)
{
    return s == MEDIASUBTYPE_RGB24 || s == MEDIASUBTYPE_RGB32 || s == MEDIASUBTYPE_ARGB32 || s == MEDIASUBTYPE_RGB555 ||
           s == MEDIASUBTYPE_RGB565;
}

bool IsCompareSubtype(const GUID& s)
{
    if (s == MEDIASUBTYPE_RGB24 || s == MEDIASUBTYPE_RGB32 || s == MEDIASUBTYPE_ARGB32 || s == kPlanar420)
        return true;
    for (const char* f : {"AYUV", "YV24", "YVYU", "YUYV", "YUY2", "UYVY", "HDYC", "I420", "YV12", "IYUV"}) {
        const DWORD code = DWORD(BYTE(f[0])) | DWORD(BYTE(f[1])) << 8 | DWORD(BYTE(f[2])) << 16 | DWORD(BYTE(f[3])) << 24;
        if (s == FourccSubtype(code))
            return true;
    }
    return false;
}

std::wstring Size(const BITMAPINFOHEADER& h) { return Format(L"%ldx%ld", h.biWidth, std::labs(h.biHeight)); }

std::wstring UnsupportedText(const std::wstring& path, const SourceChain& chain, const wchar_t* wanted)
{
    const BITMAPINFOHEADER* h = chain.type.Header();
    std::wstring what = L"unsupported format in " + path + L": " + SubtypeName(chain.type.mt.subtype) + L" video";
    if (h && h->biCompression != BI_RGB && h->biCompression != BI_BITFIELDS && !IsCompareSubtype(chain.type.mt.subtype))
        what += L" is compressed";
    return what + L"; " + wanted;
}

// The difference picture: the mean and largest |byte - 128| of each frame.
struct FrameStats {
    double mean = 0;
    int max = 0;
};

struct PictureLayout {
    GUID subtype{};
    LONG width = 0, height = 0;  // height as the type has it
    WORD bitCount = 0;
    // Bytes of each row that carry pixels, and the row step; RGB rows are DWORD-aligned.
    size_t rowBytes = 0, stride = 0, rows = 0;
    bool rgb = false;
};

PictureLayout LayoutOf(const MediaType& type)
{
    PictureLayout l;
    const BITMAPINFOHEADER* h = type.Header();
    l.subtype = type.mt.subtype;
    if (!h)
        return l;
    l.width = h->biWidth;
    l.height = h->biHeight;
    l.bitCount = h->biBitCount;
    l.rgb = IsUncompressedRgb(l.subtype);
    const size_t w = size_t(std::labs(h->biWidth)), rows = size_t(std::labs(h->biHeight));
    if (l.rgb) {
        l.rowBytes = w * h->biBitCount / 8;
        l.stride = (w * h->biBitCount + 31) / 32 * 4;
        l.rows = rows;
    } else {
        // YUV pictures are taken as one block of bytes.
        l.rowBytes = l.stride = w * h->biBitCount / 8;
        l.rows = rows;
        if (h->biBitCount == 12) {
            l.rowBytes = l.stride = w;
            l.rows = rows * 3 / 2;
        }
    }
    return l;
}

FrameStats Measure(const PictureLayout& l, const BYTE* data, size_t length)
{
    FrameStats s;
    std::uint64_t sum = 0, count = 0;
    for (size_t r = 0; r < l.rows && r * l.stride + l.rowBytes <= length; ++r) {
        const BYTE* row = data + r * l.stride;
        for (size_t i = 0; i < l.rowBytes; ++i) {
            const int d = std::abs(int(row[i]) - 128);
            sum += unsigned(d);
            s.max = std::max(s.max, d);
        }
        count += l.rowBytes;
    }
    s.mean = count ? double(sum) / double(count) : 0.0;
    return s;
}

// Writes the frame as a PNG with its deviation from 128 stretched so that the largest deviation
// in the picture becomes 127: out = 128 + (byte - 128) x gain. RGB pictures stay RGB; YUV pictures
// give their luma plane. *maxDeviation and *gain say what was done.
HRESULT WriteDifferencePng(const std::wstring& path, const PictureLayout& l, const std::vector<BYTE>& frame,
                           std::wstring* kind, int* maxDeviation, double* gain)
{
    const UINT w = UINT(std::labs(l.width)), h = UINT(std::labs(l.height));
    if (!w || !h)
        return E_INVALIDARG;
    std::vector<BYTE> out;
    PngPixels pixels = PngPixels::Bgr24;
    if (l.rgb) {
        if (l.bitCount != 24 && l.bitCount != 32)
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        const size_t bytes = l.bitCount / 8;
        if (frame.size() < l.stride * h)
            return E_INVALIDARG;
        out.resize(size_t(w) * 3 * h);
        for (UINT y = 0; y < h; ++y) {
            const UINT source = l.height > 0 ? h - 1 - y : y;  // bottom-up DIBs start with the last row
            const BYTE* in = frame.data() + size_t(source) * l.stride;
            BYTE* o = out.data() + size_t(y) * w * 3;
            for (UINT x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    o[x * 3 + c] = in[x * bytes + size_t(c)];
        }
        *kind = L"RGB";
    } else {
        // Where the Y bytes lie in each layout; planar pictures start with the Y plane.
        size_t first = 0, step = 1, rowStep = w;
        const DWORD fcc = l.subtype.Data1;
        if (fcc == Fourcc("YUY2") || fcc == Fourcc("YUYV") || fcc == Fourcc("YVYU")) {
            step = 2, rowStep = size_t(w) * 2;
        } else if (fcc == Fourcc("UYVY") || fcc == Fourcc("HDYC")) {
            first = 1, step = 2, rowStep = size_t(w) * 2;
        } else if (fcc == Fourcc("AYUV")) {
            first = 2, step = 4, rowStep = size_t(w) * 4;
        }
        if (frame.size() < first + (size_t(h) - 1) * rowStep + (size_t(w) - 1) * step + 1)
            return E_INVALIDARG;
        out.resize(size_t(w) * h);
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x)
                out[size_t(y) * w + x] = frame[first + y * rowStep + x * step];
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
    const UINT stride = pixels == PngPixels::Bgr24 ? w * 3 : w;
    return WritePng(path, w, h, pixels, out.data(), stride);
}

// Holds each frame of the leading input until the compare filter has taken in the following
// input's frame of the same number, so that frame is queued when the leading one looks for it (the
// two file chains push on threads of their own).
class Pacer {
public:
    void FollowerDelivered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_delivered;
        m_changed.notify_all();
    }
    void FollowerEnded()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }
    void LeaderFrame()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const long k = m_leaderFrames++;
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_delivered > k || m_ended; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long m_delivered = 0;
    long m_leaderFrames = 0;
    bool m_ended = false;
};

// Wall-clock time since the first frame, for playing the inputs at their rate.
class PlayClock {
public:
    void WaitUntil(REFERENCE_TIME t)
    {
        const ULONGLONG now = GetTickCount64();
        ULONGLONG origin = m_origin.load();
        if (origin == 0) {
            m_origin.compare_exchange_strong(origin, now);
            origin = m_origin.load();
        }
        const ULONGLONG due = origin + ULONGLONG(std::max<REFERENCE_TIME>(t, 0) / 10000);
        if (due > now)
            Sleep(DWORD(std::min<ULONGLONG>(due - now, 10000)));
    }

private:
    std::atomic<ULONGLONG> m_origin{0};
};

int Compare(int argc, wchar_t** argv)
{
    Arguments args(argc, argv, {L"-o", L"--sync", L"--frames", L"--png", L"--at", L"--dll"}, {});
    if (args.positional.size() != 2)
        return Usage(L"compare takes two input files");
    if (!args.Has(L"-o"))
        return Usage(L"compare needs -o OUTPUT.avi");
    const std::wstring pathA = args.positional[0], pathB = args.positional[1], output = args.Value(L"-o");
    long sync = 0;
    if (args.Has(L"--sync") && !ParseInt(args.Value(L"--sync"), LONG_MIN, &sync))
        return Usage(L"--sync needs a whole number, not \"" + args.Value(L"--sync") + L"\"");
    const long limit = args.Number(L"--frames", 0, 1);
    const long at = args.Number(L"--at", -1, 0);
    const std::wstring png = args.Value(L"--png");
    if (args.Has(L"--at") && png.empty())
        return Usage(L"--at needs --png FILE");

    ComScope com;
    Failure failure;
    if (FAILED(com.hr))
        return Fails({L"cannot initialise COM", com.hr});
    Com<IGraphBuilder> graph;
    SourceChain a, b;
    Com<IBaseFilter> duo;
    if (!NewGraph(&graph, &failure) || !AddFileSource(graph.Get(), pathA, L"A", &a, &failure) ||
        !AddFileSource(graph.Get(), pathB, L"B", &b, &failure))
        return Fails(failure);
    const wchar_t* wanted = L"compare takes uncompressed RGB24, RGB32 or YUV video";
    for (const auto* c : {&a, &b}) {
        if (!IsCompareSubtype(c->type.mt.subtype))
            return Fails({UnsupportedText(c == &a ? pathA : pathB, *c, wanted), VFW_E_TYPE_NOT_ACCEPTED});
    }
    const BITMAPINFOHEADER& ha = *a.type.Header();
    const BITMAPINFOHEADER& hb = *b.type.Header();
    if (ha.biWidth != hb.biWidth || std::labs(ha.biHeight) != std::labs(hb.biHeight))
        return Fails({L"frame sizes differ: " + pathA + L" is " + Size(ha) + L", " + pathB + L" is " + Size(hb),
                      VFW_E_TYPE_NOT_ACCEPTED});
    if (a.type.mt.subtype != b.type.mt.subtype)
        return Fails({L"formats differ: " + pathA + L" is " + SubtypeName(a.type.mt.subtype) + L", " + pathB + L" is " +
                          SubtypeName(b.type.mt.subtype),
                      VFW_E_TYPE_NOT_ACCEPTED});
    LimitFrames(&a, limit);
    LimitFrames(&b, limit);

    if (!CreateFilter({kDuoscope, L"Nerio Zemo Video Compare", args.Value(L"--dll")}, &duo, &failure))
        return Fails(failure);
    HRESULT hr = graph->AddFilter(duo.Get(), L"Nerio Zemo Video Compare");
    if (FAILED(hr))
        return Fails({L"cannot add the compare filter", hr});
    Com<ISettingsInterface> settings;
    if (FAILED(hr = duo.As(IID_ISettingsInterface, &settings)))
        return Fails({L"the compare filter has no ISettingsInterface", hr});
    if (FAILED(hr = settings->SetParameter("synchronisation", std::to_string(sync).c_str())))
        return Fails({L"cannot set synchronisation", hr});

    // Input 0 leads with 0, input 1 with 1: the leading chain waits in a Sample Grabber's callback
    // for the following chain's relay. Any other value mixes the inputs as they come.
    const bool paced = sync == 0 || sync == 1;
    const int leader = sync == 1 ? 1 : 0;
    auto pacer = std::make_shared<Pacer>();
    const bool realTime = sync >= 2;
    auto clock = std::make_shared<PlayClock>();
    Com<IPin> in0 = FindPinById(duo.Get(), L"Input 0"), in1 = FindPinById(duo.Get(), L"Input 1");
    Com<IPin> out0 = FindPinById(duo.Get(), L"Output 0");
    if (!in0 || !in1 || !out0)
        return Fails({L"the compare filter lacks its pins \"Input 0\", \"Input 1\", \"Output 0\"", VFW_E_NOT_FOUND});
    std::atomic<long> done{0};
    for (int i = 0; i < 2; ++i) {
        SourceChain& c = i ? b : a;
        IPin* input = (i ? in1 : in0).Get();
        if (i == leader || realTime) {
            // Values of 2 and above let one frame per frame duration of running time through, so
            // the inputs are then played at their own rate.
            SampleHandler handler = [pacer, paced, realTime, leads = i == leader, clock, &done](IMediaSample* sample) {
                if (paced)
                    pacer->LeaderFrame();
                REFERENCE_TIME start = 0, stop = 0;
                if (realTime && SUCCEEDED(sample->GetTime(&start, &stop)))
                    clock->WaitUntil(start);
                if (leads)
                    ++done;
            };
            if (!InsertTap(graph.Get(), c.out.Get(), input, c.type.mt, i ? L"pacer B" : L"pacer A", handler, &failure))
                return Fails(failure);
            continue;
        }
        RelayEvents events;
        if (paced) {
            events.delivered = [pacer] { pacer->FollowerDelivered(); };
            events.ended = [pacer] { pacer->FollowerEnded(); };
        }
        Com<IBaseFilter> relay;
        Com<IPin> relayIn, relayOut;
        if (FAILED(hr = CreateRelay(events, relay.Put())) ||
            FAILED(hr = graph->AddFilter(relay.Get(), i ? L"relay B" : L"relay A")) ||
            FAILED(hr = relay->FindPin(L"In", relayIn.Put())) || FAILED(hr = relay->FindPin(L"Out", relayOut.Put())))
            return Fails({L"cannot add the relay", hr});
        if (FAILED(hr = graph->ConnectDirect(c.out.Get(), relayIn.Get(), &c.type.mt)) ||
            FAILED(hr = graph->ConnectDirect(relayOut.Get(), input, &c.type.mt)))
            return Fails({Format(L"the compare filter does not accept input %d", i), hr});
    }
    MediaType outType;
    if (FAILED(hr = FirstMediaType(out0.Get(), &outType)))
        return Fails({L"the compare filter offers no output type", hr});
    const PictureLayout layout = LayoutOf(outType);
    AviOutput writer;
    if (!AddAviOutput(graph.Get(), output, &writer, &failure))
        return Fails(failure);
    if (FAILED(hr = graph->ConnectDirect(out0.Get(), writer.muxIn.Get(), &outType.mt)))
        return Fails({L"cannot connect the compare filter to the AVI mux", hr});
    const long total = sync == 1 ? b.frames : a.frames;
    if (!RunGraph(graph.Get(), L"compare", done, total, EndOfStreamEvent(writer.sink), &failure) ||
        !writer.Finish(&failure))
        return Fails(failure);

    // The difference frames as written.
    nz::avi::AviClip clip;
    if (FAILED(hr = nz::avi::ReadAvi(output.c_str(), &clip)))
        return Fails({L"cannot read back " + output + L" (were any difference frames written?)", hr});
    std::vector<FrameStats> frames;
    long pictureFrame = -1;
    int pictureMax = -1;
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        const FrameStats st = Measure(layout, clip.frames[i].data(), clip.frames[i].size());
        frames.push_back(st);
        if ((at < 0 && st.max > pictureMax) || long(i) == at) {
            pictureFrame = long(i);
            pictureMax = st.max;
        }
    }
    Out(Format(L"compared %zu frames: %ls - %ls (%ls %ls, synchronisation %ld)\n", frames.size(), pathA.c_str(),
               pathB.c_str(), Size(ha).c_str(), SubtypeName(a.type.mt.subtype).c_str(), sync));
    Out(L"frame  mean|d-128|  max|d-128|\n");
    double sum = 0;
    int max = 0;
    size_t differing = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        Out(Format(L"%5zu  %11.3f  %10d\n", i, frames[i].mean, frames[i].max));
        sum += frames[i].mean;
        max = std::max(max, frames[i].max);
        differing += frames[i].max > 0;
    }
    Out(Format(L"overall: mean |d-128| %.3f, max |d-128| %d, %zu of %zu frames differ\n",
               frames.empty() ? 0.0 : sum / double(frames.size()), max, differing, frames.size()));
    Out(L"difference clip: " + output + L"\n");
    if (!png.empty()) {
        if (pictureFrame < 0)
            return Fails({Format(L"no frame %ld to picture: %zu frames compared", at, frames.size()), S_OK});
        std::wstring kind;
        int dev = 0;
        double gain = 1.0;
        hr = WriteDifferencePng(png, layout, clip.frames[size_t(pictureFrame)], &kind, &dev, &gain);
        if (FAILED(hr))
            return Fails({L"cannot write the picture " + png, hr});
        Out(Format(L"picture: frame %ld as %ls in %ls; stretch out = 128 + (byte - 128) x %.3f (max |d-128| %d shown as %d)\n",
                   pictureFrame, kind.c_str(), png.c_str(), gain, dev, dev > 0 ? 127 : 0));
    }
    return kExitOk;
}

struct TargetFormat {
    const wchar_t* name;
    const char* fourcc;
    int proposal;  // Chromafold's proposal it is built from: 0 planar, 1 packed
};

const TargetFormat kTargets[] = {
    {L"yuy2", "YUY2", 1}, {L"yuyv", "YUYV", 1}, {L"i420", "I420", 0}, {L"iyuv", "IYUV", 0}, {L"yv12", "YV12", 0},
};

int Convert(int argc, wchar_t** argv)
{
    Arguments args(argc, argv, {L"-o", L"--to", L"--dll"}, {L"--no-invert"});
    if (args.positional.size() != 1)
        return Usage(L"convert takes one input file");
    if (!args.Has(L"-o"))
        return Usage(L"convert needs -o OUTPUT.avi");
    std::wstring to = args.Value(L"--to");
    std::transform(to.begin(), to.end(), to.begin(), [](wchar_t c) { return wchar_t(towlower(c)); });
    const TargetFormat* target = nullptr;
    for (const TargetFormat& t : kTargets)
        if (to == t.name)
            target = &t;
    if (!target)
        return Usage(args.Has(L"--to") ? L"unknown output format \"" + args.Value(L"--to") + L"\""
                                       : std::wstring(L"convert needs --to FORMAT"));
    const std::wstring input = args.positional[0], output = args.Value(L"-o");
    const bool invert = !args.Has(L"--no-invert");

    ComScope com;
    if (FAILED(com.hr))
        return Fails({L"cannot initialise COM", com.hr});
    Failure failure;
    Com<IGraphBuilder> graph;
    SourceChain source;
    Com<IBaseFilter> chroma;
    if (!NewGraph(&graph, &failure) || !AddFileSource(graph.Get(), input, L"input", &source, &failure))
        return Fails(failure);
    if (!IsUncompressedRgb(source.type.mt.subtype))
        return Fails({UnsupportedText(input, source, L"convert takes uncompressed RGB24, RGB32, RGB555 or RGB565 video"),
                      VFW_E_TYPE_NOT_ACCEPTED});
    const BITMAPINFOHEADER& hin = *source.type.Header();
    if (hin.biWidth % 2)
        return Fails({L"the picture of " + input + L" is " + Size(hin) + L": convert needs an even width", VFW_E_TYPE_NOT_ACCEPTED});
    if (!CreateFilter({kChromafold, L"Nerio Zemo RGB to YUV Converter", args.Value(L"--dll")}, &chroma, &failure))
        return Fails(failure);
    HRESULT hr = graph->AddFilter(chroma.Get(), L"Nerio Zemo RGB to YUV Converter");
    if (FAILED(hr))
        return Fails({L"cannot add the converter", hr});
    Com<ISettingsInterface> settings;
    if (FAILED(hr = chroma.As(IID_ISettingsInterface, &settings)))
        return Fails({L"the converter has no ISettingsInterface", hr});
    if (FAILED(hr = settings->SetParameter("invert", invert ? "true" : "false")))
        return Fails({L"cannot set invert", hr});
    Com<IPin> in = FindPinById(chroma.Get(), L"In"), out = FindPinById(chroma.Get(), L"Out");
    if (!in || !out)
        return Fails({L"the converter lacks its pins \"In\" and \"Out\"", VFW_E_NOT_FOUND});
    // The Sample Grabber counts the frames on their way in (Wine's grabber cannot feed the AVI mux).
    std::atomic<long> done{0};
    if (!InsertTap(graph.Get(), source.out.Get(), in.Get(), source.type.mt, L"counter", [&done](IMediaSample*) { ++done; },
                   &failure)) {
        failure.what = L"the converter does not accept " + SubtypeName(source.type.mt.subtype) + L" " + Size(hin);
        return Fails(failure);
    }

    // The converter's proposal with the subtype and compression code wanted.
    MediaType type;
    {
        Com<IEnumMediaTypes> types;
        if (FAILED(hr = out->EnumMediaTypes(types.Put())))
            return Fails({L"the converter offers no output types", hr});
        AM_MEDIA_TYPE* proposals[2] = {};
        ULONG fetched = 0;
        hr = types->Next(2, proposals, &fetched);
        AM_MEDIA_TYPE* chosen = fetched > ULONG(target->proposal) ? proposals[target->proposal] : nullptr;
        if (chosen)
            hr = CopyMediaType(&type.mt, chosen);
        for (ULONG i = 0; i < fetched; ++i)
            DeleteMediaType(proposals[i]);
        if (!chosen || FAILED(hr))
            return Fails({L"the converter does not propose an output type", FAILED(hr) ? hr : VFW_E_NO_ACCEPTABLE_TYPES});
    }
    BITMAPINFOHEADER* hout = type.Header();
    if (!hout)
        return Fails({L"the converter's output type has no video header", VFW_E_INVALIDMEDIATYPE});
    const DWORD fourcc = DWORD(BYTE(target->fourcc[0])) | DWORD(BYTE(target->fourcc[1])) << 8 |
                         DWORD(BYTE(target->fourcc[2])) << 16 | DWORD(BYTE(target->fourcc[3])) << 24;
    type.mt.subtype = FourccSubtype(fourcc);
    hout->biCompression = fourcc == Fourcc("YUYV") ? Fourcc("YUY2") : fourcc;

    AviOutput writer;
    if (!AddAviOutput(graph.Get(), output, &writer, &failure))
        return Fails(failure);
    if (FAILED(hr = graph->ConnectDirect(out.Get(), writer.muxIn.Get(), &type.mt)))
        return Fails({L"cannot connect the converter's " + SubtypeName(type.mt.subtype) + L" output to the AVI mux", hr});
    if (!RunGraph(graph.Get(), L"convert", done, source.frames, EndOfStreamEvent(writer.sink), &failure) ||
        !writer.Finish(&failure))
        return Fails(failure);
    Out(Format(L"converted %ld frames: %ls (%ls %ls) -> %ls (%ls, invert %ls)\n", done.load(), input.c_str(),
               Size(hin).c_str(), SubtypeName(source.type.mt.subtype).c_str(), output.c_str(), SubtypeName(type.mt.subtype).c_str(),
               invert ? L"on" : L"off"));
    return kExitOk;
}

std::wstring RegistryText(const std::wstring& key, const wchar_t* value)
{
    wchar_t text[256] = {};
    DWORD bytes = sizeof text - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS)
        return {};
    return text;
}

int Info(int argc, wchar_t** argv)
{
    Arguments args(argc, argv, {}, {});
    if (args.positional.size() != 1)
        return Usage(L"info takes one DLL file");
    const std::wstring dll = args.positional[0];
    ComScope com;
    if (FAILED(com.hr))
        return Fails({L"cannot initialise COM", com.hr});
    struct Known {
        const CLSID* clsid;
        const wchar_t* what;
        bool filter;
    };
    const Known known[] = {{&kDuoscope, L"filter", true},
                           {&kDuoscopePage, L"property page", false},
                           {&kChromafold, L"filter", true},
                           {&kChromafoldPage, L"property page", false}};
    Out(L"DLL: " + dll + L"\n");
    int found = 0;
    Failure failure;
    for (const Known& k : known) {
        Com<IClassFactory> factory;
        Failure probe;
        if (!GetDllClassFactory(dll, *k.clsid, &factory, &probe)) {
            if (probe.hr != CLASS_E_CLASSNOTAVAILABLE && probe.hr != REGDB_E_CLASSNOTREG && probe.hr != E_POINTER &&
                probe.hr != E_INVALIDARG && probe.hr != E_NOINTERFACE)
                failure = probe;  // the DLL itself is the problem
            continue;
        }
        ++found;
        wchar_t clsid[64] = {};
        StringFromGUID2(*k.clsid, clsid, 64);
        const std::wstring registered = RegistryText(std::wstring(L"CLSID\\") + clsid, nullptr);
        Out(Format(L"class %ls: %ls%ls\n", clsid, k.what,
                   registered.empty() ? L" (not registered)" : (L", registered as \"" + registered + L"\"").c_str()));
        if (!k.filter)
            continue;
        BYTE data[512] = {};
        DWORD bytes = sizeof data;
        const std::wstring instance = std::wstring(kFilterCategoryKey) + clsid;
        if (RegGetValueW(HKEY_CLASSES_ROOT, instance.c_str(), L"FilterData", RRF_RT_REG_BINARY, nullptr, data, &bytes) ==
                ERROR_SUCCESS &&
            bytes >= 8) {
            DWORD merit = 0;
            memcpy(&merit, data + 4, 4);
            Out(Format(L"  filter name \"%ls\", merit 0x%08lX\n", RegistryText(instance, L"FriendlyName").c_str(),
                       static_cast<unsigned long>(merit)));
        }
        Com<IBaseFilter> filter;
        HRESULT hr = factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid());
        if (FAILED(hr)) {
            Out(L"  cannot create it: " + DescribeHresult(hr) + L"\n");
            continue;
        }
        Com<IEnumPins> pins;
        if (SUCCEEDED(filter->EnumPins(pins.Put()))) {
            Com<IPin> pin;
            while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
                PIN_INFO info{};
                LPWSTR id = nullptr;
                if (FAILED(pin->QueryPinInfo(&info)))
                    continue;
                if (info.pFilter)
                    info.pFilter->Release();
                pin->QueryId(&id);
                Out(Format(L"  pin \"%ls\" (id \"%ls\"): %ls\n", info.achName, id ? id : L"", info.dir == PINDIR_INPUT ? L"input" : L"output"));
                CoTaskMemFree(id);
            }
        }
        Com<IStatusInterface> status;
        char version[64] = {};
        if (SUCCEEDED(filter.As(IID_IStatusInterface, &status)) && SUCCEEDED(status->GetVersion(version, sizeof version)))
            Out(L"  version " + Widen(version) + L"\n");
        else
            Out(L"  version: no IStatusInterface\n");
        Com<ISettingsInterface> settings;
        char text[1024] = {};
        if (SUCCEEDED(filter.As(IID_ISettingsInterface, &settings)) &&
            SUCCEEDED(settings->GetParameterSettings(text, sizeof text))) {
            std::wstring lines = Widen(text);
            size_t start = 0;
            while (start < lines.size()) {
                size_t end = lines.find(L'\n', start);
                std::wstring line = lines.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
                if (!line.empty() && line.back() == L'\r')
                    line.pop_back();
                if (!line.empty())
                    Out(L"  " + line + L"\n");
                start = end == std::wstring::npos ? lines.size() : end + 1;
            }
        }
    }
    if (failure.HasCode() && !found)
        return Fails(failure);
    if (!found)
        return Fails({dll + L" serves none of the Nerio Zemo filters", CLASS_E_CLASSNOTAVAILABLE});
    return kExitOk;
}

// Two clips of one moving gradient; the second has a square brightened by 24 in frames 10 to 19.
int MakeClips(int argc, wchar_t** argv)
{
    Arguments args(argc, argv, {L"--frames"}, {});
    if (args.positional.size() != 1)
        return Usage(L"make-clips takes one folder");
    const long count = args.Number(L"--frames", 30, 1);
    if (count > 10000)
        return Usage(L"--frames is at most 10000 here");
    const std::wstring dir = args.positional[0];
    if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return Fails({L"cannot create the folder " + dir, HRESULT_FROM_WIN32(GetLastError())});
    nz::avi::AviVideoFormat format;
    format.width = 160;
    format.height = 120;
    format.bitCount = 24;
    format.frameDuration = 400000;
    const LONG w = format.width, h = format.height;
    const size_t stride = nz::avi::DibStride(w, 24);
    const LONG sx = 100, sy = 30, side = 12;  // the square, from the top left
    const long firstChanged = 10, lastChanged = 19;
    std::vector<std::vector<BYTE>> a, b;
    for (long k = 0; k < count; ++k) {
        std::vector<BYTE> frame(nz::avi::FrameBytes(format));
        for (LONG y = 0; y < h; ++y) {
            BYTE* row = frame.data() + size_t(h - 1 - y) * stride;  // bottom-up
            for (LONG x = 0; x < w; ++x) {
                row[x * 3 + 0] = BYTE(x + 3 * k);
                row[x * 3 + 1] = BYTE(2 * y + 2 * k);
                row[x * 3 + 2] = BYTE(x + y + 5 * k);
            }
        }
        a.push_back(frame);
        if (k >= firstChanged && k <= lastChanged) {
            for (LONG y = sy; y < sy + side; ++y) {
                BYTE* row = frame.data() + size_t(h - 1 - y) * stride;
                for (LONG x = sx; x < sx + side; ++x)
                    for (int c = 0; c < 3; ++c) {
                        BYTE& v = row[x * 3 + c];
                        v = BYTE(v < 232 ? v + 24 : v - 24);
                    }
            }
        }
        b.push_back(std::move(frame));
    }
    const wchar_t* separator = dir.find(L'\\') == std::wstring::npos && dir.find(L'/') != std::wstring::npos ? L"/" : L"\\";
    const std::wstring pathA = dir + separator + L"clip-a.avi", pathB = dir + separator + L"clip-b.avi";
    HRESULT hr = nz::avi::WriteUncompressedAvi(pathA.c_str(), format, a);
    if (FAILED(hr))
        return Fails({L"cannot write " + pathA, hr});
    if (FAILED(hr = nz::avi::WriteUncompressedAvi(pathB.c_str(), format, b)))
        return Fails({L"cannot write " + pathB, hr});
    Out(Format(L"wrote %ls and %ls: %ld frames of %ldx%ld RGB24 at 25 frames per second\n", pathA.c_str(), pathB.c_str(),
               count, w, h));
    if (count > firstChanged)
        Out(Format(L"they differ in frames %ld to %ld: a %ldx%ld square at (%ld, %ld) is 24 levels brighter in clip-b\n",
                   firstChanged, std::min(lastChanged, count - 1), side, side, sx, sy));
    return kExitOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return Usage(L"no command given");
    const std::wstring command = argv[1];
    try {
        if (command == L"compare")
            return Compare(argc - 2, argv + 2);
        if (command == L"convert")
            return Convert(argc - 2, argv + 2);
        if (command == L"info")
            return Info(argc - 2, argv + 2);
        if (command == L"make-clips")
            return MakeClips(argc - 2, argv + 2);
        if (command == L"help" || command == L"--help" || command == L"-h") {
            Out(kUsage);
            return kExitOk;
        }
    } catch (const UsageError& e) {
        return Usage(e.text);
    } catch (const std::bad_alloc&) {
        return Fails({L"out of memory", E_OUTOFMEMORY});
    }
    return Usage(L"unknown command \"" + command + L"\"");
}
