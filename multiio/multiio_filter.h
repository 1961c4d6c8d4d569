// Abstract base of filters with any number of numbered input and output pins. Every pin event
// reaches one of the filter's own virtual operations together with the pin's index, so a derived
// filter handles all of its pins in one place.
#pragma once

#include <vector>

#include "platform/streams.h"
#include "framework/media_types.h"
#include "framework/settings.h"
#include "framework/status.h"

class CMultiIOInputPin;
class CMultiIOOutputPin;

class CMultiIOBaseFilter : public CBaseFilter, public CSettingsInterface, public CStatusInterface {
    friend class CMultiIOInputPin;
    friend class CMultiIOOutputPin;

public:
    // The filter is its own controlling unknown (never aggregated); m_csFilter is the filter lock.
    explicit CMultiIOBaseFilter(REFCLSID clsid);
    ~CMultiIOBaseFilter() override;

    DECLARE_IUNKNOWN;
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // IPersist is reached through both IBaseFilter and IPersistStream.
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // CBaseFilter: all input pins by index, then all output pins by index. No reference added.
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // "Input <n>" / "Output <n>"; the character after "Input"/"Output" is skipped whatever it is.
    // E_POINTER on a null ppPin, VFW_E_NOT_FOUND for an unknown prefix, E_OUTOFMEMORY when the
    // number is missing or names no pin. Takes no lock.
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

    // Pin access for derived filters; NULL when out of range. No reference added.
    int GetInputPinCount() const { return static_cast<int>(m_inputPins.size()); }
    int GetOutputPinCount() const { return static_cast<int>(m_outputPins.size()); }
    CMultiIOInputPin* GetInputPin(int index) const;
    CMultiIOOutputPin* GetOutputPin(int index) const;

    // Type check of every input pin (the index is not passed: all inputs accept the same types).
    // Default: list match on m_inputTypes, S_OK or VFW_E_TYPE_NOT_ACCEPTED.
    virtual HRESULT CheckInputType(const CMediaType* mt);
    // After a pin connected (an output pin: after its allocator was agreed). Default: adds a spare
    // pin when dynamic pins of that direction are allowed and the last pin connected.
    virtual void CompleteConnect(int index, PIN_DIRECTION direction);
    // When a pin disconnects. Default: drops the spare last pin when dynamic pins are allowed.
    virtual void BreakConnect(int index, PIN_DIRECTION direction);
    // A sample that passed the input pin's checks, with m_csReceive held; result goes upstream.
    virtual HRESULT Receive(IMediaSample* sample, int inputIndex) = 0;
    // On the thread of every Receive of input pin inputIndex (whatever its result), once the pin
    // has left m_csReceive: work that need not hold up the other inputs. Default: nothing.
    virtual void ReceiveDone(int inputIndex);
    // Gets a buffer from output pin outputIndex and stamps it with the times and flags that input
    // pin inputIndex captured for the sample it is delivering, and inSample's media times.
    // *outSample is always written.
    virtual HRESULT InitializeOutputSample(IMediaSample* inSample, IMediaSample** outSample,
                                           int inputIndex, int outputIndex);
    // The same from a copy of the properties an input pin captured (for a thread that gets the
    // buffer after leaving the receive lock); without inSample no media times are set.
    HRESULT InitializeOutputSampleFrom(const AM_SAMPLE2_PROPERTIES& props, IMediaSample* inSample,
                                       IMediaSample** outSample, int outputIndex);
    // Pins created by InitializePins, and the floor for dropping dynamic pins. Default 1.
    virtual int GetInitialInputPinCount();
    virtual int GetInitialOutputPinCount();
    // Whether spare pins are added and dropped on connection. Default false.
    virtual bool AllowDynamicInputPins();
    virtual bool AllowDynamicOutputPins();
    // Fill m_inputTypes / m_outputTypes with entries allocated by new (the filter deletes them).
    virtual void InitInputMediaTypes() = 0;
    virtual void InitOutputMediaTypes() = 0;
    // Sets the properties of output pin outputIndex's allocator.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request,
                                     int outputIndex) = 0;
    // Default: list match on m_outputTypes, S_OK or VFW_E_TYPE_NOT_ACCEPTED.
    virtual HRESULT CheckOutputType(const CMediaType* mt);
    // Preferred types of output pin outputIndex; asked only while input 0 or 1 is connected.
    virtual HRESULT GetMediaType(int position, CMediaType* mt, int outputIndex) = 0;
    // After a pin stored its connection type. Default: list match on the direction's list, S_OK or
    // E_FAIL. Overrides call the base first and stop on its failure.
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt, int index);
    // Stream events of input pin inputIndex, called with no lock held. Defaults: S_OK.
    virtual HRESULT EndOfStream(int inputIndex);
    virtual HRESULT BeginFlush(int inputIndex);
    virtual HRESULT EndFlush(int inputIndex);
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate, int inputIndex);
    // Answer of input pin inputIndex to IMemInputPin::GetAllocatorRequirements. Default E_NOTIMPL.
    virtual HRESULT GetInputAllocatorRequirements(int inputIndex, ALLOCATOR_PROPERTIES* props);
    // The upstream output pins whose stream positions output pin outputIndex answers for
    // (IMediaSeeking, IMediaPosition), the leading one first, each with a reference added. Called
    // on any thread; it must not wait for the filter or receive lock. Default: the peers of the
    // connected input pins in index order.
    virtual void GetUpstreamPins(int outputIndex, std::vector<IPin*>* pins);

protected:
    // Called once by the most-derived constructor when the pin counts and type lists can be
    // answered; a second call does nothing. E_OUTOFMEMORY (or a pin's construction failure) when a
    // pin could not be created; the pins made so far stay.
    HRESULT InitializePins();
    // Create the next pin of that direction, take the filter's reference and bump the pin version.
    HRESULT AddInputPin();
    HRESULT AddOutputPin();

    std::vector<CMultiIOInputPin*> m_inputPins;
    std::vector<CMultiIOOutputPin*> m_outputPins;
    CCritSec m_csFilter;
    CCritSec m_csReceive;
    bool m_bPinsInitialized;
    std::vector<MediaTypeEntry*> m_inputTypes;
    std::vector<MediaTypeEntry*> m_outputTypes;
};
