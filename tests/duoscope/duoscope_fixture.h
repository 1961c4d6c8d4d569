// A compare filter made in this process (so tests can drive its clock) in a real filter graph
// between two scripted sources and a recording sink, and the expected pictures from the kernel.
#pragma once

#include "compare/duoscope.h"
#include "framework/media_types.h"
#include "framework/settings_interface.h"
#include "tests/duoscope/duoscope_test_filters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace duotest {

constexpr REFERENCE_TIME kMs = 10000;

struct Clip {
    CMediaType type;
    std::vector<ScriptFrame> frames;
};

inline std::uint32_t FrameBytes(const CMediaType& type) { return type.GetSampleSize(); }

// Bytes that differ from frame to frame and from seed to seed.
inline std::vector<BYTE> Pattern(size_t size, int seed)
{
    std::vector<BYTE> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = BYTE((i * 7 + size_t(seed) * 53 + (i >> 3) * 3) & 0xFF);
    return bytes;
}

// count frames of frameMs each, stamped back to back from 0.
inline Clip MakeClip(const GUID& subtype, LONG width, LONG height, WORD bitCount, int count, int frameMs, int seed)
{
    Clip clip{VideoType(subtype, width, height, bitCount, frameMs * kMs), {}};
    const std::uint32_t size = FrameBytes(clip.type);
    for (int k = 0; k < count; ++k) {
        ScriptFrame f;
        f.bytes = Pattern(size, seed + k);
        f.start = k * frameMs * kMs;
        f.stop = (k + 1) * frameMs * kMs;
        clip.frames.push_back(std::move(f));
    }
    return clip;
}

inline Clip Rgb32Clip(int count, int frameMs, int seed) { return MakeClip(MEDIASUBTYPE_RGB32, 8, 4, 32, count, frameMs, seed); }

// first - second + 128, clamped, byte by byte.
inline std::vector<BYTE> Difference(const std::vector<BYTE>& first, const std::vector<BYTE>& second)
{
    std::vector<BYTE> out(first.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const int d = int(first[i]) - int(i < second.size() ? second[i] : 0) + 128;
        out[i] = BYTE(d < 0 ? 0 : d > 255 ? 255 : d);
    }
    return out;
}

// The padding at the end of each DIB row of a packed picture, set to zero as the filter writes it.
inline void ZeroRowPadding(std::vector<BYTE>* bytes, LONG width, WORD bits)
{
    std::uint32_t stride = 0;
    DibStride(width, bits, &stride);
    const size_t row = size_t(width) * bits / 8;
    for (size_t at = 0; at + stride <= bytes->size(); at += stride)
        std::fill(bytes->begin() + long(at + row), bytes->begin() + long(at + stride), BYTE(0));
}

inline bool AllBytes(const std::vector<BYTE>& bytes, BYTE value)
{
    for (BYTE b : bytes)
        if (b != value)
            return false;
    return !bytes.empty();
}

class DuoGraph {
public:
    explicit DuoGraph(bool withClock = false) : graph(withClock)
    {
        HRESULT hr = E_FAIL;
        CUnknown* unknown = Duoscope::CreateInstance(nullptr, &hr);
        EXPECT_EQ(hr, S_OK);
        if (unknown)
            unknown->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&duo));
        sink = new RecordingSink();
        static_cast<IBaseFilter*>(sink)->AddRef();
    }
    ~DuoGraph()
    {
        graph.Stop();
        // Our references go first; the graph releases the filters when it goes.
        for (ScriptedSource* s : src)
            if (s)
                static_cast<IBaseFilter*>(s)->Release();
        static_cast<IBaseFilter*>(sink)->Release();
        if (duo)
            duo->Release();
    }

    IPin* DuoPin(const wchar_t* name)
    {
        IPin* pin = nullptr;
        duo->FindPin(name, &pin);
        if (pin)
            pin->Release(); // the filter keeps its own reference
        return pin;
    }

    void SetSync(int value)
    {
        ISettingsInterface* settings = nullptr;
        ASSERT_EQ(duo->QueryInterface(IID_ISettingsInterface, reinterpret_cast<void**>(&settings)), S_OK);
        EXPECT_EQ(settings->SetParameter("synchronisation", std::to_string(value).c_str()), S_OK);
        settings->Release();
    }

    // Adds a source for input `index` (not connected when clip has no type).
    HRESULT AddSource(int index, const Clip& clip, long buffers = 64, bool honourRequest = true)
    {
        RemoveSource(index);
        src[index] = new ScriptedSource(clip.type, clip.frames, buffers, honourRequest);
        static_cast<IBaseFilter*>(src[index])->AddRef();
        HRESULT hr = graph.Add(src[index], index == 0 ? L"source 0" : L"source 1");
        if (FAILED(hr))
            return hr;
        return graph.Connect(src[index]->Pin(), DuoPin(index == 0 ? L"Input 0" : L"Input 1"), &clip.type);
    }

    // Takes a source out of the graph, which disconnects its input.
    void RemoveSource(int index)
    {
        if (!src[index])
            return;
        graph.graph->RemoveFilter(src[index]);
        static_cast<IBaseFilter*>(src[index])->Release();
        src[index] = nullptr;
    }

    HRESULT ConnectOutput(const AM_MEDIA_TYPE* mt = nullptr)
    {
        if (!sinkAdded) {
            HRESULT hr = graph.Add(sink, L"sink");
            if (FAILED(hr))
                return hr;
            sinkAdded = true;
        }
        return graph.Connect(DuoPin(L"Output 0"), sink->Pin(), mt);
    }

    // The usual set-up: both inputs, the output to the sink, the mode.
    void Build(const Clip& c0, const Clip& c1, int sync, long buffers0 = 64, long buffers1 = 64, bool honour = true)
    {
        ASSERT_EQ(graph.Add(duo, L"Duoscope"), S_OK);
        ASSERT_EQ(AddSource(0, c0, buffers0, honour), S_OK);
        ASSERT_EQ(AddSource(1, c1, buffers1, honour), S_OK);
        ASSERT_EQ(ConnectOutput(), S_OK);
        SetSync(sync);
    }

    // Runs the graph, lets input 1 deliver all its frames and end, then input 0; true once both
    // sources are done (the graph still runs).
    bool RunSecondThenFirst(DWORD ms = 5000)
    {
        if (graph.Run() != S_OK)
            return false;
        src[1]->AllowAll();
        if (!src[1]->WaitDone(ms))
            return false;
        src[0]->AllowAll();
        return src[0]->WaitDone(ms);
    }

    TestGraph graph;
    IBaseFilter* duo = nullptr;
    ScriptedSource* src[2] = {nullptr, nullptr};
    RecordingSink* sink = nullptr;
    bool sinkAdded = false;
};

} // namespace duotest
