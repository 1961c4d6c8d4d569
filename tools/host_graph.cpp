#include "tools/host_graph.h"

#include "avi/avi_reader.h"

#include <io.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace nzhost {
namespace {

// {E2510970-F137-11CE-8B67-00AA00A3F1A6}
const CLSID kAviMux = {0xe2510970, 0xf137, 0x11ce, {0x8b, 0x67, 0x00, 0xaa, 0x00, 0xa3, 0xf1, 0xa6}};
// {C1F400A0-3F08-11d3-9F0B-006008039E37}
const CLSID kSampleGrabber = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

class SampleTap : public ISampleGrabberCB {
public:
    explicit SampleTap(SampleHandler handler) : m_handler(std::move(handler)) {}
    virtual ~SampleTap() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_refs.Add(); }
    STDMETHODIMP_(ULONG) Release() override { return m_refs.Drop(this); }
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override
    {
        if (sample)
            m_handler(sample);
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return S_OK; }

private:
    RefCount m_refs;
    SampleHandler m_handler;
};

std::vector<HMODULE>& LoadedModules()
{
    static std::vector<HMODULE> modules;  // kept loaded until the process ends
    return modules;
}

bool Fail(Failure* failure, std::wstring what, HRESULT hr)
{
    failure->what = std::move(what);
    failure->hr = hr;
    return false;
}

// What the file's own header says of its video, for the message when the splitter gives up.
std::wstring DescribeStoredFormat(const std::wstring& path)
{
    nz::avi::AviClip clip;
    if (FAILED(nz::avi::ReadAvi(path.c_str(), &clip)))
        return L"no readable video stream";
    const BITMAPINFOHEADER& h = clip.format;
    if (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS)
        return Format(L"%u-bit RGB video", unsigned(h.biBitCount));
    return SubtypeName(FourccSubtype(h.biCompression)) + L" video is compressed";
}

}  // namespace

bool GetDllClassFactory(const std::wstring& dll, const CLSID& clsid, Com<IClassFactory>* factory, Failure* failure)
{
    wchar_t full[MAX_PATH * 4] = {};
    const DWORD n = GetFullPathNameW(dll.c_str(), DWORD(sizeof full / sizeof full[0]), full, nullptr);
    if (n == 0 || n >= sizeof full / sizeof full[0])
        return Fail(failure, L"cannot resolve the path " + dll, HRESULT_FROM_WIN32(GetLastError()));
    const DWORD attributes = GetFileAttributesW(full);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail(failure, std::wstring(L"no such file: ") + full, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    HMODULE module = LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        const DWORD error = GetLastError();
        std::wstring what = std::wstring(L"cannot load ") + full;
        if (error == ERROR_BAD_EXE_FORMAT)
            what += sizeof(void*) == 8 ? L" (a 32-bit DLL needs the 32-bit nzhost)" : L" (a 64-bit DLL needs the 64-bit nzhost)";
        return Fail(failure, what, HRESULT_FROM_WIN32(error));
    }
    LoadedModules().push_back(module);
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto entry = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!entry)
        return Fail(failure, std::wstring(full) + L" exports no DllGetClassObject", HRESULT_FROM_WIN32(GetLastError()));
    const HRESULT hr = entry(clsid, IID_IClassFactory, factory->PutVoid());
    if (FAILED(hr) || !*factory)
        return Fail(failure, std::wstring(full) + L" has no class factory for this filter", FAILED(hr) ? hr : E_POINTER);
    return true;
}

bool CreateFilter(const FilterSource& source, Com<IBaseFilter>* filter, Failure* failure)
{
    if (source.dll.empty()) {
        const HRESULT hr = CoCreateInstance(source.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter->PutVoid());
        if (hr == REGDB_E_CLASSNOTREG || hr == CLASS_E_CLASSNOTAVAILABLE)
            return Fail(failure, std::wstring(source.name) + L" is not registered (register its DLL with regsvr32, or give --dll PATH)", hr);
        if (FAILED(hr))
            return Fail(failure, std::wstring(L"cannot create ") + source.name, hr);
        return true;
    }
    Com<IClassFactory> factory;
    if (!GetDllClassFactory(source.dll, source.clsid, &factory, failure))
        return false;
    const HRESULT hr = factory->CreateInstance(nullptr, IID_IBaseFilter, filter->PutVoid());
    if (FAILED(hr) || !*filter)
        return Fail(failure, std::wstring(L"cannot create ") + source.name + L" from " + source.dll, FAILED(hr) ? hr : E_POINTER);
    return true;
}

Com<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction)
{
    Com<IPin> found;
    Com<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())))
        return found;
    Com<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION d;
        Com<IPin> peer;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction && pin->ConnectedTo(peer.Put()) == VFW_E_NOT_CONNECTED) {
            found = pin;
            break;
        }
    }
    return found;
}

Com<IPin> FindPinById(IBaseFilter* filter, const wchar_t* id)
{
    Com<IPin> pin;
    if (SUCCEEDED(filter->FindPin(id, pin.Put())) && pin)
        return pin;
    Com<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())))
        return {};
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_INFO info{};
        if (SUCCEEDED(pin->QueryPinInfo(&info))) {
            if (info.pFilter)
                info.pFilter->Release();
            if (wcscmp(info.achName, id) == 0)
                return pin;
        }
    }
    return {};
}

HRESULT FirstMediaType(IPin* pin, MediaType* type)
{
    Com<IEnumMediaTypes> types;
    HRESULT hr = pin->EnumMediaTypes(types.Put());
    if (FAILED(hr))
        return hr;
    AM_MEDIA_TYPE* mt = nullptr;
    hr = types->Next(1, &mt, nullptr);
    if (hr != S_OK || !mt)
        return FAILED(hr) ? hr : VFW_E_NO_ACCEPTABLE_TYPES;
    FreeMediaType(&type->mt);
    type->mt = *mt;  // takes over the format block
    CoTaskMemFree(mt);
    return S_OK;
}

bool AddFileSource(IGraphBuilder* graph, const std::wstring& path, const wchar_t* label, SourceChain* chain,
                   Failure* failure)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail(failure, L"cannot open " + path, HRESULT_FROM_WIN32(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY));
    Com<IBaseFilter> reader, splitter;
    HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reader.PutVoid());
    if (FAILED(hr))
        return Fail(failure, L"cannot create the File Source", hr);
    hr = CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.PutVoid());
    if (FAILED(hr))
        return Fail(failure, L"cannot create the AVI splitter", hr);
    const std::wstring readerName = std::wstring(label) + L" source";
    const std::wstring splitterName = std::wstring(label) + L" splitter";
    if (FAILED(hr = graph->AddFilter(reader.Get(), readerName.c_str())) ||
        FAILED(hr = graph->AddFilter(splitter.Get(), splitterName.c_str())))
        return Fail(failure, L"cannot add the file source filters", hr);
    Com<IFileSourceFilter> file;
    if (FAILED(hr = reader.As(IID_IFileSourceFilter, &file)) || FAILED(hr = file->Load(path.c_str(), nullptr)))
        return Fail(failure, L"cannot open " + path, hr);
    Com<IPin> readerOut = FindPin(reader.Get(), PINDIR_OUTPUT);
    Com<IPin> splitterIn = FindPin(splitter.Get(), PINDIR_INPUT);
    if (!readerOut || !splitterIn)
        return Fail(failure, L"the file source filters have no pins", E_UNEXPECTED);
    if (FAILED(hr = graph->ConnectDirect(readerOut.Get(), splitterIn.Get(), nullptr)))
        return Fail(failure, L"cannot read " + path + L" as an AVI file", hr);
    chain->out = FindPin(splitter.Get(), PINDIR_OUTPUT);
    if (!chain->out)
        return Fail(failure, path + L" has no stream", VFW_E_NOT_FOUND);
    if (FAILED(hr = FirstMediaType(chain->out.Get(), &chain->type)))
        return Fail(failure, L"unsupported format in " + path + L": " + DescribeStoredFormat(path) +
                                 L"; the AVI splitter offers no media type for it", hr);
    const AM_MEDIA_TYPE& mt = chain->type.mt;
    if (mt.majortype != MEDIATYPE_Video)
        return Fail(failure, L"unsupported format in " + path + L": the first stream is not video", VFW_E_UNSUPPORTED_STREAM);
    const BITMAPINFOHEADER* header = chain->type.Header();
    if (!header)
        return Fail(failure, L"unsupported format in " + path + L": no video header", VFW_E_INVALIDMEDIATYPE);
    if (mt.formattype == FORMAT_VideoInfo)
        chain->frameDuration = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
    else
        chain->frameDuration = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
    Com<IMediaSeeking> seeking;
    LONGLONG duration = 0;
    if (SUCCEEDED(chain->out.As(IID_IMediaSeeking, &seeking)) && SUCCEEDED(seeking->GetDuration(&duration)) &&
        chain->frameDuration > 0)
        chain->frames = long((duration + chain->frameDuration / 2) / chain->frameDuration);
    return true;
}

void LimitFrames(SourceChain* chain, long frames)
{
    if (frames <= 0 || chain->frameDuration <= 0 || (chain->frames && frames >= chain->frames))
        return;
    Com<IMediaSeeking> seeking;
    if (FAILED(chain->out.As(IID_IMediaSeeking, &seeking)))
        return;
    // Halfway into the last wanted frame: rounding in the splitter never drops or adds one.
    LONGLONG stop = LONGLONG(frames) * chain->frameDuration - chain->frameDuration / 2;
    if (SUCCEEDED(seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning)))
        chain->frames = frames;
}

bool InsertTap(IGraphBuilder* graph, IPin* upstream, IPin* downstream, const AM_MEDIA_TYPE& type,
               const wchar_t* label, SampleHandler handler, Failure* failure)
{
    Com<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid());
    if (FAILED(hr))
        return Fail(failure, L"cannot create the Sample Grabber", hr);
    Com<ISampleGrabber> grabber;
    if (FAILED(hr = filter.As(IID_ISampleGrabber, &grabber)))
        return Fail(failure, L"the Sample Grabber has no ISampleGrabber", hr);
    if (FAILED(hr = graph->AddFilter(filter.Get(), label)))
        return Fail(failure, L"cannot add the Sample Grabber", hr);
    grabber->SetMediaType(const_cast<AM_MEDIA_TYPE*>(&type));
    grabber->SetBufferSamples(FALSE);
    grabber->SetOneShot(FALSE);
    SampleTap* tap = new SampleTap(std::move(handler));
    hr = grabber->SetCallback(tap, 0);
    tap->Release();
    if (FAILED(hr))
        return Fail(failure, L"cannot set the Sample Grabber's callback", hr);
    Com<IPin> in = FindPin(filter.Get(), PINDIR_INPUT);
    Com<IPin> out = FindPin(filter.Get(), PINDIR_OUTPUT);
    if (!in || !out)
        return Fail(failure, L"the Sample Grabber has no pins", E_UNEXPECTED);
    if (FAILED(hr = graph->ConnectDirect(upstream, in.Get(), &type)))
        return Fail(failure, std::wstring(L"cannot connect the ") + label, hr);
    if (FAILED(hr = graph->ConnectDirect(out.Get(), downstream, &type)))
        return Fail(failure, std::wstring(L"cannot connect the ") + label + L" onwards", hr);
    return true;
}

AviOutput::~AviOutput()
{
    if (muxOut)
        muxOut->Disconnect();
    if (sink) {
        AsPin(sink)->Disconnect();
        ReleaseSink(sink);
    }
}

bool AviOutput::Finish(Failure* failure)
{
    if (muxOut)
        muxOut->Disconnect();
    if (!sink)
        return true;
    AsPin(sink)->Disconnect();
    const HRESULT hr = CloseSink(sink);
    if (FAILED(hr))
        return Fail(failure, L"cannot write the output file", hr);
    return true;
}

bool AddAviOutput(IGraphBuilder* graph, const std::wstring& path, AviOutput* output, Failure* failure)
{
    HRESULT hr = CoCreateInstance(kAviMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, output->mux.PutVoid());
    if (FAILED(hr))
        return Fail(failure, L"cannot create the AVI mux", hr);
    // Full interleaving, set before any connection: changing the mode reconnects the pins.
    Com<IConfigInterleaving> interleaving;
    if (SUCCEEDED(output->mux.As(IID_IConfigInterleaving, &interleaving)))
        interleaving->put_Mode(INTERLEAVE_FULL);
    if (FAILED(hr = graph->AddFilter(output->mux.Get(), L"AVI mux")))
        return Fail(failure, L"cannot add the AVI mux", hr);
    if (FAILED(hr = CreateFileSinkPin(path, &output->sink)))
        return Fail(failure, L"cannot create " + path, hr);
    output->muxOut = FindPin(output->mux.Get(), PINDIR_OUTPUT);
    if (!output->muxOut)
        return Fail(failure, L"the AVI mux has no output pin", E_UNEXPECTED);
    if (FAILED(hr = output->muxOut->Connect(AsPin(output->sink), nullptr)))
        return Fail(failure, L"cannot connect the AVI mux to the output file", hr);
    output->muxIn = FindPin(output->mux.Get(), PINDIR_INPUT);
    if (!output->muxIn)
        return Fail(failure, L"the AVI mux has no input pin", E_UNEXPECTED);
    return true;
}

bool RunGraph(IGraphBuilder* graph, const wchar_t* label, const std::atomic<long>& done, long total,
              HANDLE finished, Failure* failure, DWORD stallMs)
{
    Com<IMediaControl> control;
    Com<IMediaEvent> events;
    Com<IMediaFilter> timing;
    HRESULT hr;
    if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, control.PutVoid())) ||
        FAILED(hr = graph->QueryInterface(IID_IMediaEvent, events.PutVoid())))
        return Fail(failure, L"the filter graph has no control interfaces", hr);
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, timing.PutVoid())))
        timing->SetSyncSource(nullptr);  // as fast as the filters go
    const bool progress = _isatty(_fileno(stderr)) != 0;
    if (FAILED(hr = control->Run())) {
        control->Stop();
        return Fail(failure, L"cannot run the graph", hr);
    }
    bool ok = true;
    long lastDone = -1;
    DWORD lastChange = GetTickCount();
    for (;;) {
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (WaitForSingleObject(finished, 0) == WAIT_OBJECT_0)
            break;
        if (events->GetEvent(&code, &p1, &p2, 100) == S_OK) {
            events->FreeEventParams(code, p1, p2);
            if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED || code == EC_ERRORABORTEX) {
                ok = Fail(failure, L"the graph stopped with an error", HRESULT(p1));
                break;
            }
            if (code == EC_USERABORT) {
                ok = Fail(failure, L"the graph was aborted", E_ABORT);
                break;
            }
        }
        const long now = done.load();
        if (now != lastDone) {
            lastDone = now;
            lastChange = GetTickCount();
            if (progress) {
                if (total > 0)
                    Err(Format(L"\r%ls: %ld of %ld frames", label, now, total));
                else
                    Err(Format(L"\r%ls: %ld frames", label, now));
            }
        } else if (GetTickCount() - lastChange > stallMs) {
            ok = Fail(failure, Format(L"the graph stalled after %ld frames", now), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
            break;
        }
    }
    if (progress) {
        const long now = done.load();
        Err(total > 0 ? Format(L"\r%ls: %ld of %ld frames\n", label, now, total) : Format(L"\r%ls: %ld frames\n", label, now));
    }
    hr = control->Stop();
    if (ok && FAILED(hr))
        ok = Fail(failure, L"cannot stop the graph", hr);
    return ok;
}

}  // namespace nzhost
