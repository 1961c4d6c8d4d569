/*
 * Implements a DirectShow filter with one video input pin and one output pin, put into a stream to
 * learn when the downstream pin has finished with a sample. Stream calls arriving at the input
 * fetch a counted reference to the output's peer under that pin's lock, then call the peer with
 * the lock released. Allocator negotiation takes the same path and its result is not stored, so
 * the output has to be connected before the upstream pin negotiates if the downstream pin is to
 * take part. Both pins are members of the filter and live exactly as long as it does.
 */
#include "tools/host_relay.h"

#include <atomic>
#include <mutex>

namespace nzhost {
namespace {

// {6f1e3a52-9c0d-4b7e-a5d1-2c84e0b7f913}
const CLSID kRelayClsid = {0x6f1e3a52, 0x9c0d, 0x4b7e, {0xa5, 0xd1, 0x2c, 0x84, 0xe0, 0xb7, 0xf9, 0x13}};

class Relay;

// The pin parts share the filter's reference count.
class RelayPin : public IPin {
public:
    RelayPin(Relay* filter, PIN_DIRECTION direction) : m_filter(filter), m_direction(direction) {}
    // Gives back the peer references of a pin that is still connected. Disconnect does nothing on
    // an unconnected pin, so an earlier explicit call does no harm.
    virtual ~RelayPin() { Disconnect(); }

    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Disconnect() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // S_FALSE tells the caller there was nothing to undo; it still passes a SUCCEEDED test.
        if (!m_peer)
            return S_FALSE;
        m_peer->Release();
        m_peer = nullptr;
        if (m_memInput) {
            m_memInput->Release();
            m_memInput = nullptr;
        }
        // Attach made a deep copy of the type, so its format block belongs to this pin and is
        // released with the connection.
        FreeMediaType(&m_type);
        return S_OK;
    }
    STDMETHODIMP ConnectedTo(IPin** pin) override
    {
        if (!pin)
            return E_POINTER;
        // The out pointer is written even when unconnected, so the caller reads null along with
        // the error. On success the caller owns the added reference.
        std::lock_guard<std::mutex> lock(m_lock);
        *pin = m_peer;
        if (!m_peer)
            return VFW_E_NOT_CONNECTED;
        m_peer->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override
    {
        if (!mt)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_peer) {
            *mt = AM_MEDIA_TYPE{};
            return VFW_E_NOT_CONNECTED;
        }
        // The caller gets its own copy, format block included, and has to free it; the pin's copy
        // may vanish at the next Disconnect.
        return CopyMediaType(mt, &m_type);
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override
    {
        if (!direction)
            return E_POINTER;
        *direction = m_direction;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR* id) override
    {
        if (!id)
            return E_POINTER;
        // These names are the ones Relay::FindPin compares with, so an id from here finds the same
        // pin again. The caller frees the string with CoTaskMemFree; for "Out" it takes (3 + 1) *
        // 2 = 8 bytes.
        const wchar_t* name = m_direction == PINDIR_INPUT ? L"In" : L"Out";
        *id = static_cast<LPWSTR>(CoTaskMemAlloc((wcslen(name) + 1) * sizeof(wchar_t)));
        if (!*id)
            return E_OUTOFMEMORY;
        wcscpy(*id, name);
        return S_OK;
    }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override
    {
        // Only the major type is tested: any video subtype or format block passes. A null type is
        // answered with S_FALSE, not with an error code.
        return mt && mt->majortype == MEDIATYPE_Video ? S_OK : S_FALSE;
    }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }

    // Returns a counted reference, or null when unconnected. The reference keeps the peer alive
    // after the lock is dropped, even if another thread disconnects the pin meanwhile; the caller
    // must release it.
    IPin* Peer()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_peer)
            m_peer->AddRef();
        return m_peer;
    }
    IMemInputPin* MemInput()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_memInput)
            m_memInput->AddRef();
        return m_memInput;
    }

protected:
    // Records the peer and a copy of the type for either direction. The lock is free again on
    // return, which Connect needs: the receiver may query this pin from inside ReceiveConnection,
    // and std::mutex cannot be locked twice by one thread.
    HRESULT Attach(IPin* peer, const AM_MEDIA_TYPE* mt)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_peer)
            return VFW_E_ALREADY_CONNECTED;
        // The copy comes before m_peer is set, so a failed copy leaves the pin unconnected.
        HRESULT hr = CopyMediaType(&m_type, mt);
        if (FAILED(hr))
            return hr;
        m_peer = peer;
        m_peer->AddRef();
        // Samples are pushed through the peer's IMemInputPin, so only the output asks for it. A
        // failed query leaves m_memInput null, which Connect checks for.
        if (m_direction == PINDIR_OUTPUT)
            peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_memInput));
        return S_OK;
    }

    Relay* m_filter;
    const PIN_DIRECTION m_direction;
    std::mutex m_lock;
    IPin* m_peer = nullptr;
    IMemInputPin* m_memInput = nullptr;  // output side: the downstream pin's
    AM_MEDIA_TYPE m_type{};
};

// The pushing side. It starts connections but takes no stream calls of its own: RelayInput fetches
// the peer from it and calls that peer directly.
class RelayOutput : public RelayPin {
public:
    explicit RelayOutput(Relay* filter) : RelayPin(filter, PINDIR_OUTPUT) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPin) {
            *ppv = static_cast<IPin*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) override
    {
        if (!receiver)
            return E_POINTER;
        if (!mt)
            return VFW_E_NO_ACCEPTABLE_TYPES;  // connected with an explicit type only
        // Attached first, so that the receiver already sees this pin as connected with the type if
        // it asks during ReceiveConnection.
        HRESULT hr = Attach(receiver, mt);
        if (FAILED(hr))
            return hr;
        hr = receiver->ReceiveConnection(this, mt);
        // A receiver that accepts but has no IMemInputPin could not be given samples, so it counts
        // as a failure. Disconnect returns the reference and type copy that Attach took.
        if (FAILED(hr) || !m_memInput) {
            Disconnect();
            return FAILED(hr) ? hr : E_NOINTERFACE;
        }
        return S_OK;
    }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
};

// The receiving side. Each stream call is passed to whatever the output pin is connected to at
// that moment; the events are raised on the calling thread, after the downstream call has
// returned.
class RelayInput : public RelayPin, public IMemInputPin {
public:
    RelayInput(Relay* filter, RelayOutput* output, RelayEvents events)
        : RelayPin(filter, PINDIR_INPUT), m_output(output), m_events(std::move(events))
    {
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPin)
            *ppv = static_cast<IPin*>(this);
        else if (iid == IID_IMemInputPin)
            *ppv = static_cast<IMemInputPin*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // IPin and IMemInputPin each bring their own AddRef and Release. Overriding them here sends
    // both to the filter's single count.
    STDMETHODIMP_(ULONG) AddRef() override { return RelayPin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return RelayPin::Release(); }

    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override
    {
        if (!connector || !mt)
            return E_POINTER;
        // Compared with S_OK because QueryAccept refuses with S_FALSE, which SUCCEEDED would let
        // through.
        if (QueryAccept(mt) != S_OK)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return Attach(connector, mt);
    }
    STDMETHODIMP EndOfStream() override
    {
        HRESULT hr = S_OK;
        if (IPin* down = m_output->Peer()) {
            hr = down->EndOfStream();
            down->Release();
        }
        // Raised even with nothing connected downstream, and after a failing downstream call, so a
        // waiting thread learns of the end in these cases too.
        if (m_events.ended)
            m_events.ended();
        return hr;
    }
    STDMETHODIMP BeginFlush() override { return Forward([](IPin* p) { return p->BeginFlush(); }); }
    STDMETHODIMP EndFlush() override { return Forward([](IPin* p) { return p->EndFlush(); }); }
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        return Forward([=](IPin* p) { return p->NewSegment(start, stop, rate); });
    }

    // IMemInputPin: the upstream allocator is handed on; the downstream pin's needs are ours.
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override
    {
        if (!allocator)
            return E_POINTER;
        *allocator = nullptr;
        // With no allocator offered here the upstream pin has to bring its own, which
        // NotifyAllocator then passes on.
        return VFW_E_NO_ALLOCATOR;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override
    {
        IMemInputPin* down = m_output->MemInput();
        // With no downstream pin the call succeeds and the allocator is forgotten; a pin connected
        // later is not told about it.
        const HRESULT hr = down ? down->NotifyAllocator(allocator, readOnly) : S_OK;
        if (down)
            down->Release();
        return hr;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override
    {
        IMemInputPin* down = m_output->MemInput();
        const HRESULT hr = down ? down->GetAllocatorRequirements(props) : E_NOTIMPL;
        if (down)
            down->Release();
        return hr;
    }
    // Delivers on the upstream thread and blocks as long as the downstream pin does. The
    // downstream result goes back unchanged, so a refusal or a failure reaches the upstream pin.
    STDMETHODIMP Receive(IMediaSample* sample) override
    {
        IMemInputPin* down = m_output->MemInput();
        if (!down)
            return VFW_E_NOT_CONNECTED;
        const HRESULT hr = down->Receive(sample);
        down->Release();
        // Raised whatever the downstream result was, so a failed delivery also counts. Without a
        // downstream pin the method has already returned and nothing is raised.
        if (m_events.delivered)
            m_events.delivered();
        return hr;
    }
    // Batches are broken up into Receive calls so that delivered fires for each sample passed on,
    // not once per batch.
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* done) override
    {
        if (!samples || !done)
            return E_POINTER;
        HRESULT hr = S_OK;
        for (*done = 0; *done < count && hr == S_OK; ++*done)
            hr = Receive(samples[*done]);
        return hr;
    }
    STDMETHODIMP ReceiveCanBlock() override
    {
        IMemInputPin* down = m_output->MemInput();
        // S_FALSE means it cannot block: with nothing connected, Receive returns at once.
        const HRESULT hr = down ? down->ReceiveCanBlock() : S_FALSE;
        if (down)
            down->Release();
        return hr;
    }

private:
    // Runs f on the downstream pin while holding a reference to it. Unconnected counts as success,
    // unlike in Receive, since a flush or new segment then has nowhere to go.
    template <class F>
    HRESULT Forward(F f)
    {
        IPin* down = m_output->Peer();
        const HRESULT hr = down ? f(down) : S_OK;
        if (down)
            down->Release();
        return hr;
    }

    RelayOutput* m_output;
    RelayEvents m_events;
};

// Owns both pins and the one reference count they share. The run state is only recorded for
// GetState; the pins do not consult it, so samples pass in any state.
class Relay : public IBaseFilter {
public:
    explicit Relay(RelayEvents events) : m_output(this), m_input(this, &m_output, std::move(events)) {}
    virtual ~Relay() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter) {
            *ppv = static_cast<IBaseFilter*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_refs.Add(); }
    STDMETHODIMP_(ULONG) Release() override { return m_refs.Drop(this); }

    STDMETHODIMP GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = kRelayClsid;
        return S_OK;
    }
    STDMETHODIMP Stop() override { m_state = State_Stopped; return S_OK; }
    STDMETHODIMP Pause() override { m_state = State_Paused; return S_OK; }
    STDMETHODIMP Run(REFERENCE_TIME) override { m_state = State_Running; return S_OK; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override
    {
        if (!state)
            return E_POINTER;
        *state = m_state;
        return S_OK;
    }
    // The clock is accepted but not kept, and GetSyncSource reports none: samples are passed on
    // without waiting for their time.
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override
    {
        if (!clock)
            return E_POINTER;
        *clock = nullptr;
        return S_OK;
    }
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    // Ids are matched exactly, case included. The pin returned carries a reference, which is one
    // on the filter.
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override
    {
        if (!id || !pin)
            return E_POINTER;
        *pin = wcscmp(id, L"In") == 0 ? static_cast<IPin*>(&m_input) : wcscmp(id, L"Out") == 0 ? &m_output : nullptr;
        if (!*pin)
            return VFW_E_NOT_FOUND;
        (*pin)->AddRef();
        return S_OK;
    }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override
    {
        if (!info)
            return E_POINTER;
        lstrcpynW(info->achName, m_name, MAX_FILTER_NAME);
        // The caller receives a counted graph pointer and must release it, although m_graph itself
        // is not counted.
        info->pGraph = m_graph;
        if (m_graph)
            m_graph->AddRef();
        return S_OK;
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override
    {
        m_graph = graph;  // not counted: the graph owns us
        lstrcpynW(m_name, name ? name : L"", MAX_FILTER_NAME);
        return S_OK;
    }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    // Index 0 is the input, 1 the output and anything beyond is null. No reference is added;
    // RelayPins::Next does that.
    IPin* PinAt(ULONG i) { return i == 0 ? static_cast<IPin*>(&m_input) : i == 1 ? static_cast<IPin*>(&m_output) : nullptr; }

private:
    RefCount m_refs;
    FILTER_STATE m_state = State_Stopped;
    IFilterGraph* m_graph = nullptr;
    wchar_t m_name[MAX_FILTER_NAME] = {};
    // Must stay declared before m_input. Members are destroyed in reverse order, so the input,
    // which holds a plain pointer to the output, goes first.
    RelayOutput m_output;
    RelayInput m_input;
};

// Defined down here because they need the complete Relay class. A reference to either pin keeps
// the whole filter alive.
STDMETHODIMP_(ULONG) RelayPin::AddRef() { return m_filter->AddRef(); }
STDMETHODIMP_(ULONG) RelayPin::Release() { return m_filter->Release(); }

STDMETHODIMP RelayPin::QueryPinInfo(PIN_INFO* info)
{
    if (!info)
        return E_POINTER;
    info->pFilter = m_filter;
    m_filter->AddRef();
    info->dir = m_direction;
    lstrcpynW(info->achName, m_direction == PINDIR_INPUT ? L"In" : L"Out", MAX_PIN_NAME);
    return S_OK;
}

// Walks the two pins through PinAt. Its reference to the filter keeps the pins valid for as long
// as the enumerator exists.
class RelayPins : public IEnumPins {
public:
    RelayPins(Relay* filter, ULONG position) : m_filter(filter), m_position(position) { m_filter->AddRef(); }
    virtual ~RelayPins() { m_filter->Release(); }
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IEnumPins) {
            *ppv = static_cast<IEnumPins*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_refs.Add(); }
    STDMETHODIMP_(ULONG) Release() override { return m_refs.Drop(this); }
    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override
    {
        // Without fetched a caller could not tell how many of several pins it got; for a single
        // pin the return code is enough.
        if (!pins || (count > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        while (n < count && m_position < 2) {
            pins[n] = m_filter->PinAt(m_position++);
            pins[n++]->AddRef();
        }
        if (fetched)
            *fetched = n;
        // Asking for 3 pins from position 0 fills 2, sets fetched to 2 and returns S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        m_position += count;
        return m_position <= 2 ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    // The copy goes on from the current position, not from the start, and moves independently
    // afterwards.
    STDMETHODIMP Clone(IEnumPins** pins) override
    {
        if (!pins)
            return E_POINTER;
        *pins = new RelayPins(m_filter, m_position);
        return S_OK;
    }

private:
    RefCount m_refs;
    Relay* m_filter;
    ULONG m_position;
};

STDMETHODIMP Relay::EnumPins(IEnumPins** pins)
{
    if (!pins)
        return E_POINTER;
    *pins = new RelayPins(this, 0);
    return S_OK;
}

}  // namespace

// If memory runs out, new throws std::bad_alloc instead of this returning an HRESULT.
HRESULT CreateRelay(RelayEvents events, IBaseFilter** filter)
{
    if (!filter)
        return E_POINTER;
    *filter = new Relay(std::move(events));
    return S_OK;
}

}  // namespace nzhost
