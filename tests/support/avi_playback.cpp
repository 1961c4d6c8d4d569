/*
 * Plays an AVI file through a DirectShow graph of file source, AVI splitter, sample grabber and
 * null renderer, and hands back copies of the samples that arrive. PlayAviIntoGrabber owns the
 * collecting callback, and Play builds the graph, runs it and tears it down, noting each step's
 * result so that a failure names its place. COM must be initialised on the calling thread
 * beforehand. The rest prepares input: PatternFrames makes repeatable frame contents,
 * AudioFirstAvi lays frames out as a file image with an audio stream in front, and small file
 * helpers write, read and delete such files.
 */
#include "tests/support/avi_playback.h"

#include <qedit.h>

#include <cstdint>
#include <utility>

#include "avi/riff.h"
#include "tests/support/com_ptr.h"

namespace nz::test {

using nz::avi::Fcc;
using nz::avi::RiffBytes;

namespace {

// A pure function of frame and position, so a test can recompute any expected byte. The 32-bit
// products wrap on purpose of the mixing, and the best mixed top byte is returned: frame 0 starts
// with 0, then 216.
std::uint8_t PatternByte(std::size_t frame, std::size_t i)
{
    std::uint32_t x = std::uint32_t(frame * 2654435761u) ^ std::uint32_t(i * 40503u);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    return std::uint8_t(x >> 24);
}

const CLSID kClsidGrabber = {0xC1F400A0, 0x3F08, 0x11d3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kClsidNull = {0xC1F400A4, 0x3F08, 0x11d3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// Copies every sample; lives on PlayAviIntoGrabber's stack, beyond the graph.
class Grabbed : public ISampleGrabberCB {
public:
    Grabbed() { InitializeCriticalSection(&m_cs); }
    ~Grabbed() { DeleteCriticalSection(&m_cs); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISampleGrabberCB)) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the stack, so the counts are fixed numbers and Release never deletes
    // anything.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Called on the graph's streaming thread. The sample's buffer goes back to its allocator for
    // reuse after the call, so the bytes must be copied here. The result of GetTime is stored too,
    // because a sample may carry no time stamps and start and stop then mean nothing.
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override
    {
        GrabbedFrame f;
        f.timeResult = sample->GetTime(&f.start, &f.stop);
        BYTE* data = nullptr;
        if (SUCCEEDED(sample->GetPointer(&data)) && data)
            f.bytes.assign(data, data + sample->GetActualDataLength());
        // Only the append needs the lock; the slow copy of the bytes is already done.
        EnterCriticalSection(&m_cs);
        frames.push_back(std::move(f));
        LeaveCriticalSection(&m_cs);
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

    std::vector<GrabbedFrame> frames;

private:
    CRITICAL_SECTION m_cs;
};

// Builds and runs the graph; the graph is released before the caller takes grabbed's frames.
void Play(const std::wstring& path, const GUID& subtype, Grabbed* grabbed, AviPlayback& r)
{
    // Stores the result and name of the step just tried. Since the callers below stop at the first
    // failure, r ends up describing exactly that step, or the final wait when all went well.
    auto check = [&r](HRESULT hr, const char* step) {
        r.hr = hr;
        r.step = step;
        return SUCCEEDED(hr);
    };
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> source, splitter, grabberFilter, renderer;
    ComPtr<ISampleGrabber> grabber;
    ComPtr<IFileSourceFilter> file;
    ComPtr<IPin> sourceOut, splitterIn, splitterOut, grabberIn, grabberOut, rendererIn;
    ComPtr<IMediaFilter> mediaFilter;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;

    if (!check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graph.PutVoid()),
               "graph") ||
        !check(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.PutVoid()),
               "source") ||
        !check(CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                splitter.PutVoid()),
               "splitter") ||
        !check(CoCreateInstance(kClsidGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                grabberFilter.PutVoid()),
               "grabber") ||
        !check(CoCreateInstance(kClsidNull, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid()),
               "renderer") ||
        !check(source->QueryInterface(IID_IFileSourceFilter, file.PutVoid()), "IFileSourceFilter") ||
        !check(file->Load(path.c_str(), nullptr), "Load") ||
        !check(grabberFilter->QueryInterface(IID_ISampleGrabber, grabber.PutVoid()), "ISampleGrabber"))
        return;

    AM_MEDIA_TYPE want{};
    want.majortype = MEDIATYPE_Video;
    want.subtype = subtype;
    want.formattype = FORMAT_VideoInfo;
    // The wanted type is set before any pin is connected, because it decides what the grabber's
    // input accepts. The 0 in SetCallback selects SampleCB over BufferCB. The splitter's output
    // pin is looked up only after its input is connected, as it creates its outputs from the
    // file's streams.
    if (!check(grabber->SetMediaType(&want), "SetMediaType") || !check(grabber->SetBufferSamples(FALSE), "buffer") ||
        !check(grabber->SetOneShot(FALSE), "one shot") || !check(grabber->SetCallback(grabbed, 0), "callback") ||
        !check(graph->AddFilter(source.Get(), L"Source"), "add source") ||
        !check(graph->AddFilter(splitter.Get(), L"Splitter"), "add splitter") ||
        !check(graph->AddFilter(grabberFilter.Get(), L"Grabber"), "add grabber") ||
        !check(graph->AddFilter(renderer.Get(), L"Renderer"), "add renderer") ||
        !check(FirstFreePin(source.Get(), PINDIR_OUTPUT, sourceOut.Put()), "source pin") ||
        !check(FirstFreePin(splitter.Get(), PINDIR_INPUT, splitterIn.Put()), "splitter input") ||
        !check(graph->ConnectDirect(sourceOut.Get(), splitterIn.Get(), nullptr), "connect splitter") ||
        !check(FirstFreePin(splitter.Get(), PINDIR_OUTPUT, splitterOut.Put()), "splitter output") ||
        !check(FirstFreePin(grabberFilter.Get(), PINDIR_INPUT, grabberIn.Put()), "grabber input") ||
        !check(graph->ConnectDirect(splitterOut.Get(), grabberIn.Get(), nullptr), "connect grabber"))
        return;

    // The renderer gets exactly the grabber's type, so the grabber does not reconnect its input.
    AM_MEDIA_TYPE mt{};
    if (!check(grabber->GetConnectedMediaType(&mt), "connected type"))
        return;
    // The header is copied by value because the format block is freed a few lines below. The size
    // check keeps a shorter block from being read as a VIDEOINFOHEADER.
    if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
        r.connected = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    // The outcome is held in ok instead of returning at once, so that the format block and pUnk of
    // mt are released on success and failure alike.
    bool ok = check(FirstFreePin(grabberFilter.Get(), PINDIR_OUTPUT, grabberOut.Put()), "grabber output") &&
              check(FirstFreePin(renderer.Get(), PINDIR_INPUT, rendererIn.Put()), "renderer input") &&
              check(graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), &mt), "connect renderer");
    CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk)
        mt.pUnk->Release();
    if (!ok)
        return;

    // Without a reference clock the samples run through as fast as they can be read, not at the
    // file's frame rate.
    if (!check(graph->QueryInterface(IID_IMediaFilter, mediaFilter.PutVoid()), "IMediaFilter") ||
        !check(mediaFilter->SetSyncSource(nullptr), "no clock") ||
        !check(graph->QueryInterface(IID_IMediaControl, control.PutVoid()), "IMediaControl") ||
        !check(graph->QueryInterface(IID_IMediaEvent, events.PutVoid()), "IMediaEvent") ||
        !check(control->Run(), "Run"))
        return;
    // Waits at most ten seconds; a timeout comes back as a failure code. The result is kept aside
    // so that the graph is stopped in either case, and no callback can still be adding frames when
    // Play returns.
    HRESULT wait = events->WaitForCompletion(10000, &r.eventCode);
    control->Stop();
    check(wait, "WaitForCompletion");
}

}  // namespace

std::vector<std::vector<BYTE>> PatternFrames(const nz::avi::AviVideoFormat& format, int count)
{
    // All frames get the same size, on which the index in AudioFirstAvi relies.
    std::vector<std::vector<BYTE>> frames(count, std::vector<BYTE>(nz::avi::FrameBytes(format)));
    for (int k = 0; k < count; ++k)
        for (std::size_t i = 0; i < frames[k].size(); ++i)
            frames[k][i] = PatternByte(k, i);
    return frames;
}

// On success the caller owns the reference in pin; otherwise pin is null.
HRESULT FirstFreePin(IBaseFilter* filter, PIN_DIRECTION dir, IPin** pin)
{
    *pin = nullptr;
    ComPtr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(pins.Put());
    if (FAILED(hr))
        return hr;
    IPin* p = nullptr;
    while (pins->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d;
        IPin* peer = nullptr;
        // When the pin is connected, ConnectedTo hands out a reference to the other pin, which
        // must be released although only the result is of interest.
        const bool free = p->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED;
        if (peer)
            peer->Release();
        // The matching pin keeps the reference from Next and passes it to the caller; the others
        // are released at the end of the loop body.
        if (SUCCEEDED(p->QueryDirection(&d)) && d == dir && free) {
            *pin = p;
            return S_OK;
        }
        p->Release();
    }
    return VFW_E_NOT_FOUND;
}

AviPlayback PlayAviIntoGrabber(const std::wstring& path, const GUID& subtype)
{
    AviPlayback r;
    Grabbed grabbed;
    // After a failure r still returns the frames that had arrived by then, so callers should look
    // at r.hr before judging them.
    Play(path, subtype, &grabbed, r);
    r.frames = std::move(grabbed.frames);
    return r;
}

// Stream 0 is audio and stream 1 is video, so code that takes the first stream for the picture is
// put to the test. Each frame follows a short sound chunk, some pairs sit in a "rec " list, and
// the index is optional. The result is empty when the format cannot be described.
std::vector<BYTE> AudioFirstAvi(const nz::avi::AviVideoFormat& format, const std::vector<std::vector<BYTE>>& frames,
                                bool index)
{
    nz::avi::PictureFormat picture;
    DWORD scale = 0, rate = 0;
    if (FAILED(nz::avi::DescribeTestFormat(format, &picture, &scale, &rate)))
        return {};
    RiffBytes b;
    const std::size_t riff = b.Open(Fcc("RIFF"), Fcc("AVI "));
    const std::size_t hdrl = b.Open(Fcc("LIST"), Fcc("hdrl"));
    const std::size_t avih = b.Open(Fcc("avih"));
    b.U32(40000);
    // With the fields around it this fills the 56 bytes of the main header: 4 + 12 + 4 + 4 + 4 +
    // 28.
    b.Zeros(12);
    b.U32(DWORD(frames.size()));
    b.U32(0);
    b.U32(2);  // streams
    b.Zeros(28);
    b.Close(avih);
    const std::size_t audio = b.Open(Fcc("LIST"), Fcc("strl"));
    const std::size_t strh = b.Open(Fcc("strh"));
    b.U32(Fcc("auds"));
    // The stream type and these zeros make up the 56 bytes of a stream header; the audio stream
    // says nothing else about itself.
    b.Zeros(52);
    b.Close(strh);
    const std::size_t strf = b.Open(Fcc("strf"));
    b.Zeros(18);  // WAVEFORMATEX
    b.Close(strf);
    b.Close(audio);
    const std::size_t video = b.Open(Fcc("LIST"), Fcc("strl"));
    nz::avi::WriteVideoStreamHeaders(&b, picture, scale, rate, DWORD(frames.size()));
    b.Close(video);
    b.Close(hdrl);
    const std::size_t movi = b.Open(Fcc("LIST"), Fcc("movi"));
    // Taken while the RIFF and movi lists are still open. Their sizes depend on what is appended
    // later and are written into the finished bytes at the end.
    const std::vector<BYTE> head = b.Take();
    std::vector<BYTE> body;
    std::vector<std::pair<DWORD, DWORD>> entries;  // id, offset from 'movi'
    // movi is the position of the list's size field, so the list type 'movi', from which index
    // offsets count, lies four bytes on.
    const std::size_t moviType = movi + 4;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        RiffBytes c;
        // Frames 1, 4, 7 and so on are wrapped in a record list, so one file holds both layouts.
        const bool record = k % 3 == 1;
        const std::size_t rec = record ? c.Open(Fcc("LIST"), Fcc("rec ")) : 0;
        const std::size_t sound = c.Open(Fcc("00wb"));
        // Seven is odd, so a pad byte follows: 8 bytes of header, 7 of data and 1 of padding make
        // the 16 by which the video entry lies behind the sound entry.
        c.Zeros(7);
        c.Close(sound);
        const std::size_t picture = c.Open(Fcc("01dc"));
        c.Raw(frames[k].data(), frames[k].size());
        c.Close(picture);
        if (record)
            c.Close(rec);
        const std::vector<BYTE> chunk = c.Take();
        // The chunk's place in the file, relative to 'movi'. The first sound chunk is at 4 and its
        // video chunk at 20. With 100-byte frames the first pair takes 16 + 108 = 124 bytes, so
        // the second sound chunk is at 4 + 124 + 12 = 140, the 12 being the header of its record
        // list.
        const std::size_t at = head.size() + body.size() - moviType + (record ? 12 : 0);
        entries.push_back({Fcc("00wb"), DWORD(at)});
        entries.push_back({Fcc("01dc"), DWORD(at + 16)});
        body.insert(body.end(), chunk.begin(), chunk.end());
    }
    std::vector<BYTE> file = head;
    file.insert(file.end(), body.begin(), body.end());
    // Must happen before the index is appended, since the size is taken from the file's current
    // end and idx1 lies outside the movi list.
    nz::avi::Put32(&file[movi], DWORD(file.size() - movi - 4));
    if (index) {
        RiffBytes idx;
        const std::size_t idx1 = idx.Open(Fcc("idx1"));
        for (const auto& e : entries) {
            idx.U32(e.first);
            idx.U32(0x10);
            idx.U32(e.second);
            // An entry holds the data length without header or padding, hence 7 and not 8. Every
            // video entry uses the first frame's size, so all frames must be equally long.
            idx.U32(e.first == Fcc("00wb") ? 7 : DWORD(frames[0].size()));
        }
        idx.Close(idx1);
        const std::vector<BYTE> tail = idx.Take();
        file.insert(file.end(), tail.begin(), tail.end());
    }
    // The outer size leaves out its own 8 bytes of id and size but includes the index, so it is
    // written last.
    nz::avi::Put32(&file[riff], DWORD(file.size() - 8));
    return file;
}

// A file that cannot be opened or read gives an empty vector, just as an empty file does.
std::vector<BYTE> ReadFileBytes(const std::wstring& path)
{
    std::vector<BYTE> bytes;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(h, nullptr));
    DWORD got = 0;
    if (!ReadFile(h, bytes.data(), DWORD(bytes.size()), &got, nullptr))
        got = 0;
    // Cuts the buffer to what was really read, so no zero bytes from the resize remain after a
    // short or failed read.
    bytes.resize(got);
    CloseHandle(h);
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A write that stops early counts as failure, even if WriteFile itself succeeded.
    const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(h);
    return ok;
}

TempAviFiles::~TempAviFiles()
{
    // Files must be closed by now, or the delete may fail. The result is ignored, so a path that
    // was never written does no harm.
    for (const auto& p : m_paths)
        DeleteFileW(p.c_str());
}

// Only makes up and remembers a name; the file is for the caller to create. The process id keeps
// test programs running side by side apart: stem "a" in process 1234 gives a1234.avi. The same
// stem twice gives the same path.
std::wstring TempAviFiles::Make(const wchar_t* stem)
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    m_paths.push_back(std::wstring(dir) + stem + std::to_wstring(GetCurrentProcessId()) + L".avi");
    return m_paths.back();
}

}  // namespace nz::test
