// Graph plumbing for the Chromafold graph tests: a reference holder, pin lookup, a filter graph
// run without a clock, and a recording sink made of Wine's Sample Grabber and Null Renderer.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <functional>
#include <mutex>
#include <vector>

namespace cftest {

template <class T>
class Com {
public:
    Com() = default;
    explicit Com(T* p) : m_p(p) {}
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() { Reset(); }
    void Reset()
    {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }
    T** operator&()
    {
        Reset();
        return &m_p;
    }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void** out() { return reinterpret_cast<void**>(&*this); }

private:
    T* m_p = nullptr;
};

// The n-th pin of a direction, with a reference; null when there is none.
IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION direction, int n = 0);

// One delivered sample as the sink saw it.
struct Received {
    std::vector<BYTE> data;
    REFERENCE_TIME start = 0, stop = 0;
    bool timed = false;
    bool sync = false;
    LONGLONG mediaStart = 0, mediaStop = 0;
    bool mediaTimed = false;
};

// Sample Grabber in front of a Null Renderer, both connected with exactly the type given.
class RecordingSink : public ISampleGrabberCB {
public:
    explicit RecordingSink(IGraphBuilder* graph);
    ~RecordingSink();

    // Connects upstream (an output pin) to the grabber and the grabber to the renderer.
    HRESULT Connect(IPin* upstream, const AM_MEDIA_TYPE& type);
    IBaseFilter* Grabber() const { return m_Grabber.get(); }

    std::vector<Received> Samples();
    void Clear();
    // Called on the streaming thread after each sample is recorded, with its index.
    std::function<void(size_t)> m_OnSample;
    // Without recording, each sample only goes to m_OnCheck (and is counted).
    bool m_Record = true;
    std::function<void(const BYTE*, long)> m_OnCheck;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double time, IMediaSample* sample) override;
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

private:
    IGraphBuilder* m_Graph;
    Com<IBaseFilter> m_Grabber;
    Com<IBaseFilter> m_Renderer;
    std::mutex m_Lock;
    std::vector<Received> m_Samples;
};

// A filter graph that runs as fast as its filters allow.
class Graph {
public:
    Graph();
    IGraphBuilder* operator->() const { return m_Graph.get(); }
    IGraphBuilder* get() const { return m_Graph.get(); }
    IMediaControl* Control() const { return m_Control.get(); }
    // Runs until EC_COMPLETE (or the timeout) and stops; returns the event code or 0.
    long RunToCompletion(DWORD timeoutMs = 10000);
    HRESULT Connect(IBaseFilter* from, IBaseFilter* to, const AM_MEDIA_TYPE* type = nullptr);

private:
    Com<IGraphBuilder> m_Graph;
    Com<IMediaControl> m_Control;
    Com<IMediaEvent> m_Event;
};

// File Source and AVI splitter for path in the graph; returns the splitter's video output pin.
HRESULT AddAviSource(IGraphBuilder* graph, const wchar_t* path, IPin** videoOut);

} // namespace cftest
