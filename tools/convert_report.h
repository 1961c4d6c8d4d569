// The report of a convert run as one HTML page: the input and output clips, the colour standard
// the converter used, and the input and output pictures of the first, middle and last frame side
// by side (the output shown through the inverse of that standard). Fed the input pictures on the
// source's thread and the output pictures on the sink's; each keeps only its three frames.
#pragma once

#include "tools/report_images.h"
#include "tools/report_page.h"

#include <dshow.h>

#include <atomic>
#include <string>
#include <vector>

namespace nzhost {

struct ConvertReportSetup {
    ReportClip input;
    ReportClip output;  // its path and format; the counts are the run's
    int colour = 0;     // the converter's "colour" value, 0 to 4
    bool invert = true;
    std::wstring host, filter, date;
};

// The colour standard of a "colour" value, in words, and its inverse for showing YUV pictures.
std::string ColourText(int colour);
const YuvMatrix& ColourMatrix(int colour);

class ConvertReport {
public:
    explicit ConvertReport(const ConvertReportSetup& setup);

    // Frame index of the input (or the output), starting at start; its picture is copied when it
    // is one the page shows.
    void Input(long index, REFERENCE_TIME start, const BYTE* picture);
    void Output(long index, REFERENCE_TIME start, const BYTE* picture);

    // The input frames pictured: the first, the middle and the last.
    const std::vector<long>& Pictured() const { return m_frames; }

    HRESULT Write(const PageSink& sink, bool complete, const std::wstring& failure) const;

private:
    struct Shot {
        bool held = false;
        double seconds = 0;
        std::vector<BYTE> picture;
    };
    int Slot(long index) const;

    ConvertReportSetup m_setup;
    std::vector<long> m_frames;
    std::vector<Shot> m_inputs, m_outputs;
    std::atomic<long> m_converted{0};
};

}  // namespace nzhost
