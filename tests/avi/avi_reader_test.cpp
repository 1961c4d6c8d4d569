// The AVI reader on our writer's files and on a clip remuxed by the system's AVI mux.
#include "tests/support/avi_playback.h"
#include "avi/avi_reader.h"
#include "avi/avi_writer.h"
#include "tests/support/com_ptr.h"

#include <dshow.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using nz::avi::AviClip;
using nz::avi::AviVideoFormat;
using nz::test::ComPtr;
using nz::avi::FrameBytes;
using nz::avi::DibStride;
using nz::test::FirstFreePin;
using nz::test::PatternFrames;
using nz::avi::ReadAvi;
using nz::test::TempAviFiles;
using nz::avi::WriteUncompressedAvi;

const CLSID kClsidAviMux = {0xE2510970, 0xF137, 0x11CE, {0x8B, 0x67, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6}};

// Input pin that takes the mux's output as an IStream and keeps the bytes in memory. The system's
// File writer exposes no IStream, which the system mux writes through.
class StreamSink : public IPin, public IMemInputPin, public IStream {
public:
    // A manual-reset event stays set once signalled, so it does not matter whether end of stream
    // arrives before or after the wait begins.
    StreamSink() { m_eos = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    virtual ~StreamSink()
    {
        // Covers a sink destroyed while still connected. After Disconnect m_peer is null and
        // nothing is released twice.
        if (m_peer) m_peer->Release();
        CloseHandle(m_eos);
    }
    bool WaitEndOfStream(DWORD ms) { return WaitForSingleObject(m_eos, ms) == WAIT_OBJECT_0; }
    const std::vector<BYTE>& Bytes() const { return m_bytes; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        // The three interfaces each bring their own IUnknown base. Answering IID_IUnknown through
        // IPin gives callers the same pointer each time, which COM needs for comparing identity.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin))
            *ppv = static_cast<IPin*>(this);
        else if (IsEqualIID(riid, IID_IMemInputPin))
            *ppv = static_cast<IMemInputPin*>(this);
        else if (IsEqualIID(riid, IID_IStream) || IsEqualIID(riid, IID_ISequentialStream))
            *ppv = static_cast<IStream*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = InterlockedDecrement(&m_refs);
        if (n == 0) delete this;
        // Returns the local count because the object, and m_refs with it, may be gone by now.
        return ULONG(n);
    }

    // IPin
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    // The mux's output pin calls this from its Connect. The sink takes one peer at a time and only
    // the stream major type, and holds a reference on the peer until Disconnect or destruction.
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override
    {
        if (!connector || !mt) return E_POINTER;
        if (m_peer) return VFW_E_ALREADY_CONNECTED;
        if (!IsEqualGUID(mt->majortype, MEDIATYPE_Stream)) return VFW_E_TYPE_NOT_ACCEPTED;
        m_peer = connector;
        m_peer->AddRef();
        m_type = *mt;
        // The struct copy still points at the caller's format block and object. Clearing those
        // fields keeps the sink from holding pointers it does not own, and lets
        // ConnectionMediaType hand out a plain copy with nothing attached to free.
        m_type.cbFormat = 0;
        m_type.pbFormat = nullptr;
        m_type.pUnk = nullptr;
        return S_OK;
    }
    STDMETHODIMP Disconnect() override
    {
        // Only this end's reference is dropped. The mux pin has to be disconnected separately, as
        // Remux does, since the two pins refer to each other.
        if (!m_peer) return S_FALSE;
        m_peer->Release();
        m_peer = nullptr;
        return S_OK;
    }
    STDMETHODIMP ConnectedTo(IPin** pin) override
    {
        *pin = m_peer;
        if (!m_peer) return VFW_E_NOT_CONNECTED;
        m_peer->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override
    {
        if (!m_peer) return VFW_E_NOT_CONNECTED;
        *mt = m_type;
        return S_OK;
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override
    {
        // The sink belongs to no filter, so there is no filter reference to give out. That is also
        // why Remux connects it pin to pin and not through the graph.
        info->pFilter = nullptr;
        info->dir = PINDIR_INPUT;
        lstrcpynW(info->achName, L"Sink", MAX_PIN_NAME);
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override
    {
        *dir = PINDIR_INPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override
    {
        return IsEqualGUID(mt->majortype, MEDIATYPE_Stream) ? S_OK : S_FALSE;
    }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override
    {
        // Wakes Remux, which waits in WaitEndOfStream.
        SetEvent(m_eos);
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IMemInputPin: samples carry their byte position as start time.
    STDMETHODIMP GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    // Whatever allocator the mux picks is accepted without being kept, because Receive copies the
    // data out before it returns.
    STDMETHODIMP NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* sample) override
    {
        REFERENCE_TIME start = 0, stop = 0;
        BYTE* data = nullptr;
        // The start time says where the bytes go, so a sample without a time cannot be placed and
        // is refused.
        if (FAILED(sample->GetTime(&start, &stop)) || FAILED(sample->GetPointer(&data))) return E_FAIL;
        // Moves the same position that the IStream calls use. A sample of 512 bytes starting at
        // 2048 fills bytes 2048 to 2559 and leaves the position at 2560. A later sample with a
        // lower start overwrites what was there.
        m_pos = std::size_t(start);
        return Write(data, ULONG(sample->GetActualDataLength()), nullptr);
    }
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long n, long* done) override
    {
        // The count lives in *done, so when a sample fails it already holds the number accepted
        // before it.
        for (*done = 0; *done < n; ++*done)
            if (HRESULT hr = Receive(samples[*done]); hr != S_OK) return hr;
        return S_OK;
    }
    // Receive only copies into memory and waits for nothing.
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

    // IStream over m_bytes
    STDMETHODIMP Read(void* out, ULONG n, ULONG* got) override
    {
        // Clamps to what is left; at or beyond the end that is zero. With 10 bytes held and the
        // position at 8, a request for 5 copies 2, moves to 10 and returns S_FALSE.
        ULONG k = m_pos < m_bytes.size() ? ULONG(std::min<std::size_t>(n, m_bytes.size() - m_pos)) : 0;
        if (k) std::memcpy(out, &m_bytes[m_pos], k);
        m_pos += k;
        if (got) *got = k;
        return k == n ? S_OK : S_FALSE;
    }
    STDMETHODIMP Write(const void* in, ULONG n, ULONG* written) override
    {
        // Grows the buffer only when the write passes its end, and a gap is filled with zeros:
        // writing at 100 into 40 bytes zeroes bytes 40 to 99. Writes inside the buffer replace
        // bytes in place, which is how headers can be completed afterwards.
        if (m_pos + n > m_bytes.size()) m_bytes.resize(m_pos + n);
        // With n at zero the position may equal the size, where indexing the vector would be out
        // of range.
        if (n) std::memcpy(&m_bytes[m_pos], in, n);
        m_pos += n;
        if (written) *written = n;
        return S_OK;
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override
    {
        // An origin other than the start or the current position counts from the end.
        LONGLONG base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? LONGLONG(m_pos)
                                                                                  : LONGLONG(m_bytes.size());
        // A target before the start is refused with the position unchanged. One beyond the end is
        // allowed, and the next Write fills the gap.
        if (base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
        m_pos = std::size_t(base + move.QuadPart);
        if (now) now->QuadPart = m_pos;
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override
    {
        // The position stays where it was, even if the stream is now shorter. Read then returns
        // nothing and Write extends the buffer again.
        m_bytes.resize(std::size_t(size.QuadPart));
        return S_OK;
    }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG* st, DWORD) override
    {
        *st = STATSTG{};
        // The other fields stay zero, including the name pointer, so the caller has no string to
        // free.
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = m_bytes.size();
        return S_OK;
    }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    // Starts at one for the creator, the reference that Remux passes to its ComPtr with Attach.
    LONG m_refs = 1;
    IPin* m_peer = nullptr;
    AM_MEDIA_TYPE m_type{};
    std::vector<BYTE> m_bytes;
    // One position shared by Read, Write, Seek and Receive.
    std::size_t m_pos = 0;
    HANDLE m_eos;
};

// The outcome of the last step tried: its result and a label, which the test prints on failure.
struct Step {
    HRESULT hr = S_OK;
    const char* what = "";
};

// File Source (in) -> AVI splitter -> AVI mux -> sink, run without a clock; the sink's bytes go to out.
Step Remux(const std::wstring& in, const std::wstring& out)
{
    Step s;
    // Records each step before judging it, so s describes the failing step when the chain stops.
    // Success codes other than S_OK let the chain go on.
    auto ok = [&s](HRESULT hr, const char* what) {
        s.hr = hr;
        s.what = what;
        return SUCCEEDED(hr);
    };
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> source, splitter, mux;
    ComPtr<IFileSourceFilter> sourceFile;
    ComPtr<IConfigInterleaving> interleaving;
    ComPtr<IPin> sourceOut, splitterIn, splitterOut, muxIn, muxOut;
    ComPtr<IMediaFilter> mediaFilter;
    ComPtr<IMediaControl> control;
    ComPtr<StreamSink> sink = ComPtr<StreamSink>::Attach(new StreamSink);
    // The steps run in order and the first failure skips the rest. Load has to come before the
    // source's output pin is looked up, and the splitter offers output pins only once its input is
    // connected. Without a clock the graph runs as fast as the data flows.
    if (!ok(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
            "graph") ||
        !ok(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.PutVoid()),
            "source") ||
        !ok(CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.PutVoid()),
            "splitter") ||
        !ok(CoCreateInstance(kClsidAviMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, mux.PutVoid()), "mux") ||
        // The system mux runs only in full interleaving; set before any connection, as changing the
        // mode reconnects the pins.
        !ok(mux->QueryInterface(IID_IConfigInterleaving, interleaving.PutVoid()), "IConfigInterleaving") ||
        !ok(interleaving->put_Mode(INTERLEAVE_FULL), "put_Mode") ||
        !ok(source->QueryInterface(IID_IFileSourceFilter, sourceFile.PutVoid()), "IFileSourceFilter") ||
        !ok(sourceFile->Load(in.c_str(), nullptr), "Load") ||
        !ok(graph->AddFilter(source.Get(), L"Source"), "add source") ||
        !ok(graph->AddFilter(splitter.Get(), L"Splitter"), "add splitter") ||
        !ok(graph->AddFilter(mux.Get(), L"Mux"), "add mux") ||
        // Mux output first: connecting it later reconnects the inputs, which crashes the system mux.
        !ok(FirstFreePin(mux.Get(), PINDIR_OUTPUT, muxOut.Put()), "mux output") ||
        !ok(muxOut->Connect(sink.Get(), nullptr), "connect sink") ||
        !ok(FirstFreePin(source.Get(), PINDIR_OUTPUT, sourceOut.Put()), "source pin") ||
        !ok(FirstFreePin(splitter.Get(), PINDIR_INPUT, splitterIn.Put()), "splitter input") ||
        !ok(graph->ConnectDirect(sourceOut.Get(), splitterIn.Get(), nullptr), "connect splitter") ||
        !ok(FirstFreePin(splitter.Get(), PINDIR_OUTPUT, splitterOut.Put()), "splitter output") ||
        !ok(FirstFreePin(mux.Get(), PINDIR_INPUT, muxIn.Put()), "mux input") ||
        !ok(graph->ConnectDirect(splitterOut.Get(), muxIn.Get(), nullptr), "connect mux") ||
        !ok(graph->QueryInterface(IID_IMediaFilter, mediaFilter.PutVoid()), "IMediaFilter") ||
        !ok(mediaFilter->SetSyncSource(nullptr), "no clock") ||
        !ok(graph->QueryInterface(IID_IMediaControl, control.PutVoid()), "IMediaControl") || !ok(control->Run(), "Run"))
        return s;
    // The result is kept and not acted on yet, so the graph is stopped and the pins are parted
    // even after a timeout of ten seconds.
    const bool ended = sink->WaitEndOfStream(10000);
    // The mux completes its headers and index when it stops.
    HRESULT stop = control->Stop();
    // Pins can be disconnected only while their filter is stopped, so this follows Stop. Both ends
    // are told, which breaks the references they hold on each other.
    muxOut->Disconnect();
    sink->Disconnect();
    // A timeout is reported ahead of a failed Stop.
    if (!ok(ended ? S_OK : VFW_E_TIMEOUT, "end of stream") || !ok(stop, "Stop")) return s;

    HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ok(HRESULT_FROM_WIN32(GetLastError()), "create output");
        return s;
    }
    DWORD written = 0;
    const auto& bytes = sink->Bytes();
    // A write that succeeds but stores fewer bytes counts as a failure. This last step also leaves
    // S_OK in s when all went well.
    ok(WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size()
           ? S_OK
           : E_FAIL,
       "write output");
    CloseHandle(file);
    return s;
}

class AviReaderTest : public ::testing::Test {
protected:
    // S_FALSE, meaning COM was already set up on this thread, passes too and needs its own
    // CoUninitialize, which TearDown supplies.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
    std::wstring TempPath(const wchar_t* stem) { return m_files.Make(stem); }
    TempAviFiles m_files;
};

TEST_F(AviReaderTest, ReadsOwnWriterExactly)
{
    struct {
        LONG width, height;
        WORD bitCount;
        DWORD masks[3];
    } cases[] = {{642, -3, 24, {}}, {5, 4, 32, {}}, {3, 2, 16, {0xF800, 0x07E0, 0x001F}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bitCount);
        AviVideoFormat format;
        format.width = c.width;
        format.height = c.height;
        format.bitCount = c.bitCount;
        std::memcpy(format.masks, c.masks, sizeof c.masks);
        format.frameDuration = 333667;
        const auto frames = PatternFrames(format, 3);
        const std::wstring path = TempPath(L"nz_avi_read_");
        ASSERT_EQ(S_OK, WriteUncompressedAvi(path.c_str(), format, frames));
        AviClip clip;
        ASSERT_EQ(S_OK, ReadAvi(path.c_str(), &clip));
        EXPECT_EQ(c.width, clip.format.biWidth);
        // The sign must survive, so a top-down clip is read back as top-down and its rows are not
        // turned over.
        EXPECT_EQ(c.height, clip.format.biHeight);
        EXPECT_EQ(c.bitCount, clip.format.biBitCount);
        EXPECT_EQ(DWORD(c.masks[0] ? BI_BITFIELDS : BI_RGB), clip.format.biCompression);
        // Three DWORD masks follow the header as 12 extra bytes, and only when masks are set.
        EXPECT_EQ(c.masks[0] ? 12u : 0u, clip.formatExtra.size());
        EXPECT_EQ(333667, clip.FrameDuration());
        EXPECT_EQ(3u, clip.length);
        EXPECT_EQ(3u, clip.totalFrames);
        EXPECT_EQ(frames, clip.frames);
    }
}

TEST_F(AviReaderTest, RejectsDamagedFiles)
{
    AviVideoFormat format;
    format.width = 4;
    format.height = 4;
    const std::wstring path = TempPath(L"nz_avi_bad_");
    ASSERT_EQ(S_OK, WriteUncompressedAvi(path.c_str(), format, PatternFrames(format, 2)));
    // OPEN_EXISTING keeps the contents, so the file is shortened and not emptied. SetEndOfFile
    // cuts at the current file pointer, which is why the pointer is moved first.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    LARGE_INTEGER cut{};
    cut.QuadPart = 300;  // inside 'movi'
    SetFilePointerEx(h, cut, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    // The handle was opened without sharing, so ReadAvi could not open the file while it is held.
    CloseHandle(h);
    AviClip clip;
    // ReadAvi is all or nothing: it hands back no frames from a cut file, whereas AviReader can
    // open one and report it as truncated.
    EXPECT_EQ(E_FAIL, ReadAvi(path.c_str(), &clip));
    EXPECT_TRUE(clip.frames.empty());
    // The system's own error for a missing file must come through, distinct from the E_FAIL of a
    // damaged one.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), ReadAvi(L"C:\\nz-no-such-file.avi", &clip));
}

// The system mux gets the clip from the splitter (top-down turned upright) and writes it back out.
TEST_F(AviReaderTest, ReadsSystemMuxOutput)
{
    AviVideoFormat format;
    format.width = 642;
    format.height = -5;
    format.bitCount = 24;
    format.frameDuration = 400000;
    const int count = 4;
    const auto frames = PatternFrames(format, count);
    const std::wstring in = TempPath(L"nz_mux_in_"), out = TempPath(L"nz_mux_out_");
    ASSERT_EQ(S_OK, WriteUncompressedAvi(in.c_str(), format, frames));

    Step s = Remux(in, out);
    ASSERT_EQ(S_OK, s.hr) << "failed at " << s.what << std::hex << " hr 0x" << s.hr;

    AviClip clip;
    ASSERT_EQ(S_OK, ReadAvi(out.c_str(), &clip));
    EXPECT_EQ(642, clip.format.biWidth);
    // The source height was -5. A positive 5 shows that the clip now has its bottom row first.
    EXPECT_EQ(5, clip.format.biHeight);
    EXPECT_EQ(24, clip.format.biBitCount);
    EXPECT_EQ(DWORD(BI_RGB), clip.format.biCompression);
    EXPECT_EQ(400000, clip.FrameDuration());
    ASSERT_EQ(std::size_t(count), clip.frames.size());
    // A row is 1926 bytes of pixels in a stride of 1928, so a frame of five rows is 9640 bytes.
    const std::size_t stride = DibStride(format.width, 24), rows = 5, rowBytes = 642 * 3;
    for (int k = 0; k < count; ++k) {
        // Fatal, because the row comparison below indexes into this buffer.
        ASSERT_EQ(stride * rows, clip.frames[k].size()) << "frame " << k;
        // Output row 0 is the bottom row, so it is compared with source row 4 at offset 7712, and
        // output row 4 with source row 0. Only the 1926 pixel bytes count, since the two padding
        // bytes need not be kept by the filters in between.
        for (std::size_t r = 0; r < rows; ++r)
            ASSERT_EQ(0, std::memcmp(&frames[k][(rows - 1 - r) * stride], &clip.frames[k][r * stride], rowBytes))
                << "frame " << k << " row " << r;
    }
}

}  // namespace
