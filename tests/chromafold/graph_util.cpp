#include "graph_util.h"

namespace cftest {

namespace {

const CLSID kClsidSampleGrabber = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const CLSID kClsidNullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const IID kIidSampleGrabber = {0x6b652fff, 0x11fe, 0x4fce, {0x92, 0xad, 0x02, 0x66, 0xb5, 0xd7, 0xc7, 0x8f}};
const IID kIidSampleGrabberCB = {0x0579154a, 0x2b53, 0x4994, {0xb0, 0xd0, 0xe7, 0x73, 0x14, 0x8e, 0xff, 0x85}};

} // namespace

IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION direction, int n)
{
    Com<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        // The index n drops only on pins of the wanted direction, because the && stops earlier for
        // the others. With n = 1 and pins in, out, out, the input leaves n at 1, the first output
        // lowers it to 0 and the second is returned. That return skips the Release below, which
        // passes the enumerator's reference to the caller.
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction && n-- == 0)
            return pin;
        pin->Release();
    }
    return nullptr;
}

RecordingSink::RecordingSink(IGraphBuilder* graph) : m_Graph(graph)
{
    // A failed creation is not reported here: the member stays null and Connect later returns
    // E_FAIL.
    CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, m_Grabber.out());
    CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, m_Renderer.out());
    if (m_Grabber)
        m_Graph->AddFilter(m_Grabber.get(), L"Grabber");
    if (m_Renderer)
        m_Graph->AddFilter(m_Renderer.get(), L"Null");
}

RecordingSink::~RecordingSink()
{
    // The grabber holds a pointer to this object that AddRef and Release do not count, so the
    // callback is cleared before the object goes away.
    Com<ISampleGrabber> grabber;
    if (m_Grabber && SUCCEEDED(m_Grabber->QueryInterface(kIidSampleGrabber, grabber.out())))
        grabber->SetCallback(nullptr, 0);
}

HRESULT RecordingSink::Connect(IPin* upstream, const AM_MEDIA_TYPE& type)
{
    Com<ISampleGrabber> grabber;
    if (!m_Grabber || !m_Renderer)
        return E_FAIL;
    HRESULT hr = m_Grabber->QueryInterface(kIidSampleGrabber, grabber.out());
    if (FAILED(hr))
        return hr;
    // A shallow copy: it shares the format block with the caller's type and must not free it.
    AM_MEDIA_TYPE copy = type;
    if (FAILED(hr = grabber->SetMediaType(&copy)))
        return hr;
    grabber->SetBufferSamples(FALSE);
    grabber->SetOneShot(FALSE);
    // Method 0 selects SampleCB; BufferCB is not implemented.
    if (FAILED(hr = grabber->SetCallback(this, 0)))
        return hr;
    Com<IPin> in(FindPin(m_Grabber.get(), PINDIR_INPUT));
    Com<IPin> out(FindPin(m_Grabber.get(), PINDIR_OUTPUT));
    Com<IPin> renderIn(FindPin(m_Renderer.get(), PINDIR_INPUT));
    if (!in || !out || !renderIn)
        return E_FAIL;
    // ConnectDirect inserts no converters, so a type that the upstream pin refuses shows up as an
    // error. If the second link fails, the first stays connected.
    if (FAILED(hr = m_Graph->ConnectDirect(upstream, in.get(), &type)))
        return hr;
    if (FAILED(hr = m_Graph->ConnectDirect(out.get(), renderIn.get(), &type)))
        return hr;
    return S_OK;
}

std::vector<Received> RecordingSink::Samples()
{
    // Returns a copy made under the lock, so the caller can read it while streaming goes on.
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Samples;
}

void RecordingSink::Clear()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Samples.clear();
}

STDMETHODIMP RecordingSink::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIidSampleGrabberCB)) {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP RecordingSink::SampleCB(double, IMediaSample* sample)
{
    BYTE* data = nullptr;
    if (!m_Record) {
        if (m_OnCheck && SUCCEEDED(sample->GetPointer(&data)))
            m_OnCheck(data, sample->GetActualDataLength());
        return S_OK;
    }
    Received r;
    if (SUCCEEDED(sample->GetPointer(&data)) && data)
        r.data.assign(data, data + sample->GetActualDataLength());
    r.timed = sample->GetTime(&r.start, &r.stop) == S_OK;
    r.sync = sample->IsSyncPoint() == S_OK;
    r.mediaTimed = sample->GetMediaTime(&r.mediaStart, &r.mediaStop) == S_OK;
    size_t index;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Samples.push_back(std::move(r));
        index = m_Samples.size() - 1;
    }
    if (m_OnSample)
        m_OnSample(index);
    return S_OK;
}

Graph::Graph()
{
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, m_Graph.out());
    if (!m_Graph)
        return;
    m_Graph->QueryInterface(IID_IMediaControl, m_Control.out());
    m_Graph->QueryInterface(IID_IMediaEvent, m_Event.out());
    Com<IMediaFilter> mediaFilter;
    // With no reference clock, renderers do not wait for each sample's time stamp.
    if (SUCCEEDED(m_Graph->QueryInterface(IID_IMediaFilter, mediaFilter.out())))
        mediaFilter->SetSyncSource(nullptr);
}

long Graph::RunToCompletion(DWORD timeoutMs)
{
    // Events of an earlier run would end the wait at once.
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (m_Event->GetEvent(&code, &p1, &p2, 0) == S_OK)
        m_Event->FreeEventParams(code, p1, p2);
    code = 0;
    // A timeout of INFINITE turns into -1 as a long, which WaitForCompletion also takes as no
    // limit. If Run fails or the time runs out, code remains 0.
    if (SUCCEEDED(m_Control->Run()))
        m_Event->WaitForCompletion(long(timeoutMs), &code);
    m_Control->Stop();
    return code;
}

HRESULT Graph::Connect(IBaseFilter* from, IBaseFilter* to, const AM_MEDIA_TYPE* type)
{
    Com<IPin> out(FindPin(from, PINDIR_OUTPUT));
    Com<IPin> in(FindPin(to, PINDIR_INPUT));
    if (!out || !in)
        return E_FAIL;
    return m_Graph->ConnectDirect(out.get(), in.get(), type);
}

HRESULT AddAviSource(IGraphBuilder* graph, const wchar_t* path, IPin** videoOut)
{
    *videoOut = nullptr;
    Com<IBaseFilter> reader, splitter;
    HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reader.out());
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     splitter.out())))
        return hr;
    Com<IFileSourceFilter> file;
    if (FAILED(hr = reader->QueryInterface(IID_IFileSourceFilter, file.out())))
        return hr;
    // The file is loaded before pins are looked up, since the reader offers its output pin only
    // once it has a file.
    if (FAILED(hr = graph->AddFilter(reader.get(), L"File Source")) ||
        FAILED(hr = file->Load(path, nullptr)) || FAILED(hr = graph->AddFilter(splitter.get(), L"AVI Splitter")))
        return hr;
    Com<IPin> readerOut(FindPin(reader.get(), PINDIR_OUTPUT));
    Com<IPin> splitterIn(FindPin(splitter.get(), PINDIR_INPUT));
    if (!readerOut || !splitterIn)
        return E_FAIL;
    // The splitter creates its output pins while its input is being connected, so the lookup below
    // has to follow this. It takes the first output pin without checking its media type.
    if (FAILED(hr = graph->ConnectDirect(readerOut.get(), splitterIn.get(), nullptr)))
        return hr;
    *videoOut = FindPin(splitter.get(), PINDIR_OUTPUT);
    return *videoOut ? S_OK : E_FAIL;
}

} // namespace cftest
