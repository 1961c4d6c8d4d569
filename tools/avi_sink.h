// nzhost's renderer: writes every picture it receives to an AVI file, frame by frame, as it comes
// (OpenDML past 1 GiB, through AviWriter). Its one input pin "In" takes uncompressed video of any
// layout of avi_format, stores the type's FourCC (BI_BITFIELDS with masks for RGB565) and the
// frame rate it is given, and hands each written picture to a callback. End of stream sets an event
// and reports EC_COMPLETE.
#pragma once

#include "avi/avi_format.h"
#include "avi/avi_writer.h"
#include "platform/streams.h"

#include <atomic>
#include <functional>
#include <string>

namespace nzhost {

// Called on the streaming thread after each picture was written: the sample and its pixels
// (format.frameBytes bytes). A failure stops the stream like a write error.
using PictureHandler = std::function<HRESULT(IMediaSample* sample, const BYTE* pixels)>;

class AviSinkPin;

class AviSink : public CBaseFilter {
public:
    // writer: created (the file is open) and not started; owned by the caller, who finishes or
    // discards it after the graph has stopped. scale, rate: the clip's frame rate, rate / scale.
    // With one reference for the caller.
    static AviSink* Create(nz::avi::AviWriter* writer, DWORD scale, DWORD rate, PictureHandler handler);

    DECLARE_IUNKNOWN

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    IPin* InputPin();

    HANDLE Ended() const { return m_ended; }      // manual reset: end of stream arrived
    long Written() const { return m_written.load(); }
    const nz::avi::PictureFormat& Format() const { return m_format; }
    // The first failure of the stream and what it was doing.
    HRESULT Error(std::wstring* what) const;

private:
    friend class AviSinkPin;
    AviSink(nz::avi::AviWriter* writer, DWORD scale, DWORD rate, PictureHandler handler);
    ~AviSink() override;
    HRESULT Fail(HRESULT hr, std::wstring what);

    CCritSec m_csFilter;
    CCritSec m_csReceive;
    nz::avi::AviWriter* m_writer;
    const DWORD m_scale, m_rate;
    PictureHandler m_handler;
    nz::avi::PictureFormat m_format;
    AviSinkPin* m_pin;
    HANDLE m_ended;
    std::atomic<long> m_written{0};
    mutable CCritSec m_csError;
    HRESULT m_error = S_OK;
    std::wstring m_errorWhat;
};

}  // namespace nzhost
