// nzhost's renderer: writes every picture it receives to an AVI file, frame by frame (OpenDML
// past 1 GiB, through AviWriter), or only counts and hands them on when it has no file. Its one
// input pin "In" takes uncompressed video of any layout of avi_format and stores the type's FourCC
// (BI_BITFIELDS with masks for RGB565) and the frame rate it is given.
//
// Each picture goes to the frame of the clip its start time falls on (rounded to the nearest
// frame); the frames it skips are written as dropped frames, so the clip keeps its input's timing
// (a picture due at a frame already written goes to the next one). At the end of the stream the
// clip is filled with dropped frames up to the length it was given. Untimed pictures follow one
// another.
//
// Receive only queues the sample: a thread of the sink's own writes the pictures in order, and a
// second one runs the caller's handler on each in order, so the streaming thread goes back upstream
// at once and writing and handling overlap. A sample is released when both are done with it; the
// queue is as deep as the buffers the sink asks its upstream allocator for. End of stream, once
// everything before it is written and handled, sets an event and reports EC_COMPLETE.
#pragma once

#include "avi/avi_format.h"
#include "avi/avi_writer.h"
#include "platform/streams.h"
#include "tools/host_common.h"
#include "tools/work_queue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace nzhost {

// Runs on the sink's thread after a picture was written, with its pixels (format.frameBytes
// bytes). A failure stops the stream like a write error.
using PictureHandler = std::function<HRESULT(const BYTE* pixels)>;
// Runs on the streaming thread as a picture arrives; what it returns runs once it is written.
using ArrivalHandler = std::function<PictureHandler(IMediaSample* sample)>;

struct AviSinkOptions {
    // The clip's frame rate, rate / scale per second; the stream time of its frame 0; its length
    // in frames at least.
    DWORD scale = 1, rate = 25;
    REFERENCE_TIME origin = 0;
    long frames = 0;
    long queue = 1;  // pictures waiting to be written at most
    ArrivalHandler handler;
    // Where failures go, named after `name` (the file as the user gave it).
    RunFailures* failures = nullptr;
    std::wstring name;
};

class AviSinkPin;

class AviSink : public CBaseFilter {
public:
    // writer: created (the file is open) and not started, or null (nothing is written); owned by
    // the caller, who finishes or discards it after the graph has stopped. With one reference for
    // the caller.
    static AviSink* Create(nz::avi::AviWriter* writer, AviSinkOptions options);

    DECLARE_IUNKNOWN

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    IPin* InputPin();

    HANDLE Ended() const { return m_ended; }  // manual reset: end of stream, everything written
    long Written() const { return m_written.load(); }               // pictures
    long Dropped() const { return m_dropped.load(); }               // dropped frames written
    long Replaced() const { return m_replaced.load(); }             // pictures written over
    double WriteSeconds() const { return m_writeSeconds.load(); }  // spent writing the pictures
    const nz::avi::PictureFormat& Format() const { return m_format; }

private:
    friend class AviSinkPin;
    // A received picture, released when both stages are done with it; null for end of stream.
    struct Picture {
        Picture(IMediaSample* s, PictureHandler d) : sample(s), done(std::move(d)) {}
        Picture(const Picture&) = delete;
        Picture& operator=(const Picture&) = delete;
        ~Picture();
        IMediaSample* sample;  // one reference
        PictureHandler done;
    };
    using Job = std::shared_ptr<Picture>;
    AviSink(nz::avi::AviWriter* writer, AviSinkOptions options);
    ~AviSink() override;
    HRESULT Fail(HRESULT hr, const std::wstring& what);
    void StartStages();
    void StopStages();
    void Queue(Job job);
    void Write(const Job& job);
    // Dropped frames until the clip's next frame is `frame`.
    bool DropUntil(long frame);
    void Handle(const Job& job);
    void StageEnded();

    CCritSec m_csFilter;
    nz::avi::AviWriter* m_writer;
    const AviSinkOptions m_options;
    nz::avi::PictureFormat m_format;
    AviSinkPin* m_pin;
    HANDLE m_ended;
    long m_nextFrame = 0;  // of the clip, on the writing thread
    std::atomic<long> m_written{0}, m_dropped{0}, m_replaced{0};
    std::atomic<double> m_writeSeconds{0};
    std::atomic<HRESULT> m_streamError{S_OK};  // what Receive answers once a stage failed
    std::atomic<int> m_ends{0};                // end-of-stream marks the stages have taken
    WorkQueue<Job> m_writing, m_handling;
};

}  // namespace nzhost
