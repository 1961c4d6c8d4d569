// The plots of a report as inline SVG: figures against time, with axes, ticks, a legend and
// +infinity drawn at a marked ceiling; and the histogram of |d - 128| over a run. Both are fed
// frame by frame and keep memory flat: the series hold each frame while there are few, and past
// that fold neighbours into spans that keep every series' extremes (drawn as min/max bands, one
// per pixel column).
#pragma once

#include "avi/avi_format.h"
#include "tools/report_page.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace nzhost {

class FrameSeries {
public:
    static constexpr int kMaxSeries = 8;

    // Frames, or spans of them, that one plot's columns hold.
    struct Span {
        long firstFrame, lastFrame, count;
        double firstTime, lastTime;  // seconds
        long inputs[2];              // input frame numbers of a single frame; -1 unknown
        double min[kMaxSeries], max[kMaxSeries];  // of the finite values; NaN when there are none
        bool infinite[kMaxSeries];                // some value was +infinity
    };

    // series: values a frame; columns: a plot's width in pixels. At most 2 x columns spans are
    // held.
    FrameSeries(int series, std::size_t columns);

    // values: series values, each finite, +infinity or NaN (none).
    void Add(long frame, double seconds, const double* values, long inputA = -1, long inputB = -1);

    int Series() const { return m_series; }
    std::size_t Capacity() const { return 2 * m_columns; }
    long Frames() const { return m_frames; }
    double LastTime() const { return m_spans.empty() ? 0.0 : m_spans.back().lastTime; }
    const std::vector<Span>& Spans() const { return m_spans; }
    // One span a frame while the frames fit the columns; else the spans merged by the column
    // their middle falls in when [t0, t1] spans the columns.
    std::vector<Span> Columns(double t0, double t1) const;

    static void Merge(Span* into, const Span& from, int series);

private:
    int m_series;
    std::size_t m_columns;
    long m_frames = 0;
    long m_spanFrames = 1;  // frames a span gathers: 1, 2, 4, ...
    std::vector<Span> m_spans;
};

// |d - 128| of every sample of a run's difference pictures: 129 counts.
class DeviationHistogram {
public:
    // The bytes the deviation figures count: each row's pixel bytes of RGB, every byte of YUV.
    void AddPicture(const nz::avi::PictureFormat& format, const BYTE* picture);
    const std::uint64_t* Counts() const { return m_counts; }
    std::uint64_t Samples() const;

private:
    void Count(const BYTE* p, std::size_t n);
    std::uint32_t m_tables[4][256] = {};  // of one picture, by byte value
    std::uint64_t m_counts[129] = {};
};

struct PlotLine {
    int series;           // index into FrameSeries values
    std::string name;     // in the legend and the titles
    const char* colour;   // CSS colour
};

struct PlotSpec {
    std::string id;        // the figure's id
    std::string yLabel;    // with its unit: "PSNR (dB)"
    std::string xLabel;    // "time of input A (s)"
    std::string unit;      // after values in titles: " dB", ""
    int decimals = 3;      // of values in titles
    bool ceiling = false;  // +infinity drawn at a dashed line marked "inf" above the axis
    double floor = NAN, top = NAN;  // fixed ends of the value axis, else from the values
    std::vector<PlotLine> lines;
};

// The plot of the lines' series against time as an <svg> element. One <g class="point"> per
// frame (circles of its values, a <title> with frame, time, values) while there are no more
// frames than pixel columns, else one <g class="column"> per column over min/max bands.
void DrawPlot(PageWriter& page, const FrameSeries& series, const PlotSpec& spec);

// The histogram as an <svg> element: a bar per |d - 128| that occurs, counts on a log scale,
// each bar with a <title>.
void DrawHistogram(PageWriter& page, const DeviationHistogram& histogram);

}  // namespace nzhost
