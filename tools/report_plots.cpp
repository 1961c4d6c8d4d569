/*
 * Collects per-frame values and byte deviations in bounded memory and draws them as inline SVG
 * through a PageWriter. FrameSeries::Add folds neighbouring spans when its store is full, so a
 * long clip costs resolution, not memory. DrawPlot takes the spans from Columns, fits both axes to
 * them, and draws points for up to 870 frames and bands from smallest to largest value beyond
 * that. NaN in a span's min and max means no finite value, and a separate flag records +infinity,
 * so neither disturbs the scale. DeviationHistogram counts bytes by their distance from 128, and
 * DrawHistogram shows those counts on a log scale.
 */
#include "tools/report_plots.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nzhost {
namespace {

// The drawing: 960 x 300 units, the plot area from x 70 to 940 and y 34 to 250; 870 columns.
constexpr double kWidth = 960, kHeight = 300, kLeft = 70, kRight = 940, kTop = 34, kBottom = 250;
constexpr double kCeilingGap = 20;  // between the ceiling line and the highest finite value
const char kDash[] = "\xE2\x80\x93";

// NiceAxis makes lo and hi whole multiples of step, so a tick loop can start at lo and add step
// until hi.
struct Axis {
    double lo, hi, step;
};

// Ends rounded out to a step of 1, 2 or 5 x 10^k that gives about `ticks` intervals.
Axis NiceAxis(double lo, double hi, int ticks)
{
    // Catches an empty or reversed range, such as a single frame at time 0, which becomes 0 to 1.
    // Otherwise log10 would get 0 and the axis would have no length to divide by.
    if (!(hi > lo))
        hi = lo + 1;
    // For 31.2 to 47.9 with 5 ticks, raw is 3.34, power 1 and f 3.34, so the step is 5 and the
    // axis runs from 30 to 50.
    const double raw = (hi - lo) / ticks, power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    const double step = (f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10) * power;
    // The 1e-9 keeps an end that already lies on a step from moving out by one more when the
    // division lands a hair off: 0.3 / 0.1 is slightly below 3 in doubles, and a bare floor would
    // give 2.
    return {std::floor(lo / step + 1e-9) * step, std::ceil(hi / step - 1e-9) * step, step};
}

// Step 0.05 has a log10 of about -1.3, floored to -2, so 2 decimals; step 20 would give -1 and is
// held at 0. The 1e-9 keeps a step such as 0.001 from gaining a decimal through rounding in log10.
int TickDecimals(double step) { return std::max(0, int(-std::floor(std::log10(step) + 1e-9))); }

std::string Coord(double v) { return Printf("%.1f", v); }

std::string Seconds(double t) { return Printf("%.3f s", t); }

// "38.127 dB", "inf", "n/a".
std::string Value(double v, const PlotSpec& spec)
{
    return std::isfinite(v) ? Number(v, spec.decimals) + spec.unit : Number(v, spec.decimals);
}

// Hover text for one point or column, unescaped; DrawPlot escapes it. A single frame gets its time
// and input frame numbers, a merged span its ranges of frames, times and values.
std::string SpanTitle(const FrameSeries::Span& s, const PlotSpec& spec)
{
    std::string t;
    if (s.count == 1) {
        t = Printf("frame %ld", s.firstFrame);
        if (s.inputs[0] >= 0 || s.inputs[1] >= 0)
            t += Printf(" (A %ld, B %ld)", s.inputs[0], s.inputs[1]);
        t += ", " + Seconds(s.firstTime) + ":";
    } else {
        t = Printf("frames %ld%s%ld, %.3f%s%.3f s:", s.firstFrame, kDash, s.lastFrame, s.firstTime, kDash, s.lastTime);
    }
    for (std::size_t i = 0; i < spec.lines.size(); ++i) {
        const PlotLine& line = spec.lines[i];
        const int k = line.series;
        std::string v;
        const bool finite = !std::isnan(s.min[k]);
        // One value is enough for a single frame, or when all finite values are equal and no
        // infinity joined them. Otherwise a range is shown: 36.1 to 41 prints both ends with the
        // unit after the second, and if an infinity is among the values the upper end reads "inf"
        // in place of 41.
        if (s.count == 1 || (finite && s.min[k] == s.max[k] && !s.infinite[k]))
            v = finite ? Value(s.min[k], spec) : s.infinite[k] ? "inf" : "n/a";
        else if (!finite)
            v = s.infinite[k] ? "inf" : "n/a";
        else
            v = Number(s.min[k], spec.decimals) + kDash + (s.infinite[k] ? "inf" : Value(s.max[k], spec));
        t += (i ? ", " : " ") + line.name + " " + v;
    }
    return t;
}

}  // namespace

// The clamps protect later indexing: Add fills arrays of kMaxSeries entries, and Columns clamps to
// m_columns - 1, which must not fall below 0. Add folds before the store would exceed Capacity(),
// so the reserved memory is not outgrown.
FrameSeries::FrameSeries(int series, std::size_t columns)
    : m_series(std::clamp(series, 1, kMaxSeries)), m_columns(std::max<std::size_t>(columns, 1))
{
    m_spans.reserve(Capacity());
}

// from has to follow directly after into in time, because into keeps its first frame and time and
// takes over the last ones.
void FrameSeries::Merge(Span* into, const Span& from, int series)
{
    into->lastFrame = from.lastFrame;
    into->lastTime = from.lastTime;
    into->count += from.count;
    // The input frame numbers describe one frame only, so a merged span drops them.
    into->inputs[0] = into->inputs[1] = -1;
    for (int k = 0; k < series; ++k) {
        // NaN is tested explicitly because std::min and std::max with a NaN return whichever
        // argument comes first, which could let it replace a real value.
        if (!std::isnan(from.min[k])) {
            into->min[k] = std::isnan(into->min[k]) ? from.min[k] : std::min(into->min[k], from.min[k]);
            into->max[k] = std::isnan(into->max[k]) ? from.max[k] : std::max(into->max[k], from.max[k]);
        }
        into->infinite[k] = into->infinite[k] || from.infinite[k];
    }
}

// Frames have to arrive in rising time order, and values must hold at least m_series numbers.
void FrameSeries::Add(long frame, double seconds, const double* values, long inputA, long inputB)
{
    Span s;
    s.firstFrame = s.lastFrame = frame;
    s.count = 1;
    s.firstTime = s.lastTime = seconds;
    s.inputs[0] = inputA;
    s.inputs[1] = inputB;
    for (int k = 0; k < kMaxSeries; ++k) {
        const double v = k < m_series ? values[k] : NAN;
        // Only finite values enter min and max. +infinity sets the flag instead, while -infinity
        // leaves neither and so counts as no value, like NaN.
        s.min[k] = s.max[k] = std::isfinite(v) ? v : NAN;
        s.infinite[k] = std::isinf(v) && v > 0;
    }
    ++m_frames;
    // The last span is filled up to m_spanFrames frames before a new one starts.
    if (!m_spans.empty() && m_spans.back().count < m_spanFrames) {
        Merge(&m_spans.back(), s, m_series);
        return;
    }
    // A full store halves its resolution in place. With room for 4 spans of one frame each, frames
    // 0 to 3 fill it; frame 4 folds them into 0-1 and 2-3, the span length becomes 2, and frame 4
    // opens a third span.
    if (m_spans.size() == Capacity()) {
        // Neighbours folded in pairs: half as many spans, each twice as long.
        std::size_t n = 0;
        // n is half of i, so a write to m_spans[n] touches no span that is still to be read.
        for (std::size_t i = 0; i < m_spans.size(); i += 2, ++n) {
            m_spans[n] = m_spans[i];
            if (i + 1 < m_spans.size())
                Merge(&m_spans[n], m_spans[i + 1], m_series);
        }
        m_spans.resize(n);
        m_spanFrames *= 2;
        // With an odd number of spans the last one had no partner and is only half full, so the
        // new frame belongs in it.
        if (m_spans.back().count < m_spanFrames) {
            Merge(&m_spans.back(), s, m_series);
            return;
        }
    }
    m_spans.push_back(s);
}

// With no more frames than columns, or no time range to divide, the stored spans are returned as
// they are. Otherwise each span goes to the column of its middle time, and neighbours in the same
// column are merged. Columns that no span falls into have no entry, so the result can be shorter
// than m_columns.
std::vector<FrameSeries::Span> FrameSeries::Columns(double t0, double t1) const
{
    if (std::size_t(m_frames) <= m_columns || !(t1 > t0))
        return m_spans;
    std::vector<Span> out;
    long last = -1;
    for (const Span& s : m_spans) {
        const double middle = (s.firstTime + s.lastTime) / 2;
        // With 870 columns over 0 to 100 s, a middle time of 10 s falls into column 87. A time
        // equal to t1 would compute 870, one past the end, and the clamp puts it into 869.
        const long column = std::clamp(long((middle - t0) / (t1 - t0) * double(m_columns)), 0L, long(m_columns) - 1);
        if (column == last && !out.empty())
            Merge(&out.back(), s, m_series);
        else
            out.push_back(s);
        last = column;
    }
    return out;
}

// Four tables take turns so that a run of equal bytes, common in a difference picture, does not
// increment the same counter each time, where every step would wait for the one before.
void DeviationHistogram::Count(const BYTE* p, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++m_tables[0][p[i]];
        ++m_tables[1][p[i + 1]];
        ++m_tables[2][p[i + 2]];
        ++m_tables[3][p[i + 3]];
    }
    for (; i < n; ++i)
        ++m_tables[0][p[i]];
}

void DeviationHistogram::AddPicture(const nz::avi::PictureFormat& f, const BYTE* picture)
{
    if (f.rgb) {
        // Rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes in a stride of 16. Only
        // rowBytes are counted, since a zero padding byte would appear as a deviation of 128.
        const std::size_t rowBytes = std::size_t(f.width) * (f.bitCount / 8), stride = (rowBytes + 3) / 4 * 4;
        for (LONG y = 0; y < f.height; ++y)
            Count(picture + std::size_t(y) * stride, rowBytes);
    } else {
        // A YUV picture is counted whole, chroma bytes as well as luma.
        Count(picture, f.frameBytes);
    }
    // Folds the 256 byte values into levels 0 to 128: 120 and 136 both go to level 8, 255 to 127,
    // and byte 0 alone reaches 128. The cast makes the sum of the four tables 64 bits wide.
    for (int v = 0; v < 256; ++v) {
        m_counts[std::abs(v - 128)] +=
            std::uint64_t(m_tables[0][v]) + m_tables[1][v] + m_tables[2][v] + m_tables[3][v];
    }
    // The tables are already added to m_counts; left standing, they would be counted again with
    // the next picture.
    std::memset(m_tables, 0, sizeof m_tables);
}

std::uint64_t DeviationHistogram::Samples() const
{
    std::uint64_t n = 0;
    for (std::uint64_t c : m_counts)
        n += c;
    return n;
}

// Each line's series must be a valid index into a span's arrays; one that the FrameSeries was not
// given holds only NaN, so it appears in the legend without a curve.
void DrawPlot(PageWriter& page, const FrameSeries& series, const PlotSpec& spec)
{
    const double columns = kRight - kLeft;
    const double firstTime = series.Spans().empty() ? 0.0 : series.Spans().front().firstTime;
    // The time axis starts at 0 even if the first frame comes later, and earlier only for a
    // negative first time.
    const Axis xa = NiceAxis(std::min(0.0, firstTime), series.LastTime(), 8);
    const std::vector<FrameSeries::Span> spans = series.Columns(xa.lo, xa.hi);
    const bool points = std::size_t(series.Frames()) <= std::size_t(columns);

    double lo = INFINITY, hi = -INFINITY;
    for (const FrameSeries::Span& s : spans)
        for (const PlotLine& line : spec.lines)
            if (!std::isnan(s.min[line.series])) {
                lo = std::min(lo, s.min[line.series]);
                hi = std::max(hi, s.max[line.series]);
            }
    // floor and top can widen the range but not cut it: a floor of 30 pulls a minimum of 36 down
    // to 30 and leaves a minimum of 25 alone. NaN means not set.
    if (!std::isnan(spec.floor))
        lo = std::isfinite(lo) ? std::min(lo, spec.floor) : spec.floor;
    if (!std::isnan(spec.top))
        hi = std::isfinite(hi) ? std::max(hi, spec.top) : spec.top;
    // Without finite data an end that neither floor nor top has set is still infinite. With
    // neither set, the range becomes 0 to 50 if there is a ceiling and 0 to 1 if not; a floor of
    // 20 with a ceiling gives 20 to 70.
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        lo = std::isfinite(lo) ? lo : std::isfinite(hi) ? hi - 1 : 0;
        hi = std::isfinite(hi) ? hi : spec.ceiling ? lo + 50 : lo + 1;
    }
    const Axis ya = NiceAxis(lo, hi, 5);
    // With a ceiling the finite scale ends at y 54, 20 units below the line at 34 where infinite
    // values are drawn, so a high finite value cannot be mistaken for an infinite one.
    const double finiteTop = spec.ceiling ? kTop + kCeilingGap : kTop;
    auto x = [&](double t) { return kLeft + (t - xa.lo) / (xa.hi - xa.lo) * columns; };
    auto y = [&](double v) {
        if (std::isinf(v))
            return kTop;
        return kBottom - (v - ya.lo) / (ya.hi - ya.lo) * (kBottom - finiteTop);
    };

    page << Printf("<svg id=\"%s\" viewBox=\"0 0 %.0f %.0f\" role=\"img\">\n", Escape(spec.id).c_str(), kWidth, kHeight);
    // Grid, ticks and labels.
    const int yd = TickDecimals(ya.step), xd = TickDecimals(xa.step);
    // The half step of slack lets the last tick through when repeated addition has drifted
    // slightly above hi.
    for (double v = ya.lo; v <= ya.hi + ya.step / 2; v += ya.step) {
        const std::string yy = Coord(y(v));
        // A tick that should be 0 may have drifted to a tiny negative number, which would print as
        // -0.0; anything closer to 0 than half a step is printed as 0.
        page << "<line class=\"grid\" x1=\"" << Coord(kLeft) << "\" x2=\"" << Coord(kRight) << "\" y1=\"" << yy
             << "\" y2=\"" << yy << "\"/><text x=\"" << Coord(kLeft - 6) << "\" y=\"" << yy
             << "\" dy=\"4\" text-anchor=\"end\">" << Printf("%.*f", yd, std::fabs(v) < ya.step / 2 ? 0.0 : v)
             << "</text>\n";
    }
    for (double t = xa.lo; t <= xa.hi + xa.step / 2; t += xa.step) {
        const std::string xx = Coord(x(t));
        page << "<line class=\"axis\" x1=\"" << xx << "\" x2=\"" << xx << "\" y1=\"" << Coord(kBottom) << "\" y2=\""
             << Coord(kBottom + 5) << "\"/><text x=\"" << xx << "\" y=\"" << Coord(kBottom + 18)
             << "\" text-anchor=\"middle\">" << Printf("%.*f", xd, t) << "</text>\n";
    }
    if (spec.ceiling)
        page << "<line class=\"ceiling\" x1=\"" << Coord(kLeft) << "\" x2=\"" << Coord(kRight) << "\" y1=\""
             << Coord(kTop) << "\" y2=\"" << Coord(kTop) << "\"/><text class=\"ceiling-label\" x=\"" << Coord(kLeft - 6)
             << "\" y=\"" << Coord(kTop) << "\" dy=\"4\" text-anchor=\"end\">inf</text>\n";
    page << "<path class=\"axis\" d=\"M" << Coord(kLeft) << " " << Coord(kTop) << "V" << Coord(kBottom) << "H"
         << Coord(kRight) << "\"/>\n";
    page << "<text x=\"" << Coord((kLeft + kRight) / 2) << "\" y=\"" << Coord(kHeight - 8)
         << "\" text-anchor=\"middle\">" << Escape(spec.xLabel) << "</text>\n";
    page << "<text transform=\"translate(16 " << Coord((kTop + kBottom) / 2) << ") rotate(-90)\" text-anchor=\"middle\">"
         << Escape(spec.yLabel) << "</text>\n";
    // Legend.
    double lx = kLeft;
    for (const PlotLine& line : spec.lines) {
        page << "<g class=\"legend\"><line x1=\"" << Coord(lx) << "\" x2=\"" << Coord(lx + 18) << "\" y1=\"14\" y2=\"14\" stroke=\""
             << line.colour << "\" stroke-width=\"3\"/><text x=\"" << Coord(lx + 23) << "\" y=\"18\">" << Escape(line.name)
             << "</text></g>\n";
        // The text's width is not known here, so it is estimated at 7.5 units a byte: a name of 4
        // bytes moves the next entry by 70.
        lx += 40 + 7.5 * double(line.name.size());
    }

    if (points) {
        // A line through each series' points, broken where a frame has no value.
        for (const PlotLine& line : spec.lines) {
            std::string run;
            // A run of a single point makes a polyline with nothing to stroke; the circles drawn
            // later still mark that frame.
            auto flush = [&] {
                if (!run.empty())
                    page << "<polyline fill=\"none\" stroke=\"" << line.colour << "\" stroke-width=\"1.2\" points=\""
                         << run << "\"/>\n";
                run.clear();
            };
            for (const FrameSeries::Span& s : spans) {
                const int k = line.series;
                if (std::isnan(s.min[k]) && !s.infinite[k]) {
                    flush();
                    continue;
                }
                run += (run.empty() ? "" : " ") + Coord(x(s.firstTime)) + "," +
                       Coord(y(s.infinite[k] ? INFINITY : s.min[k]));
            }
            flush();
        }
        // The hover strips share the width evenly, 8.7 units each for 100 spans, but stay at least
        // 2 units wide, so close neighbours may overlap.
        const double hit = std::max(2.0, columns / std::max<double>(1, double(spans.size())));
        for (const FrameSeries::Span& s : spans) {
            const double px = x(s.firstTime);
            page << "<g class=\"point\" data-frame=\"" << std::to_string(s.firstFrame) << "\"><title>"
                 << Escape(SpanTitle(s, spec)) << "</title><rect class=\"hit\" x=\"" << Coord(px - hit / 2) << "\" y=\""
                 << Coord(kTop) << "\" width=\"" << Coord(hit) << "\" height=\"" << Coord(kBottom - kTop) << "\"/>";
            for (const PlotLine& line : spec.lines) {
                const int k = line.series;
                if (std::isnan(s.min[k]) && !s.infinite[k])
                    continue;
                page << "<circle cx=\"" << Coord(px) << "\" cy=\"" << Coord(y(s.infinite[k] ? INFINITY : s.min[k]))
                     << "\" r=\"2.5\" fill=\"" << line.colour << "\"/>";
            }
            page << "</g>\n";
        }
    } else {
        // Each series as a band from its smallest to its largest value in each column.
        for (const PlotLine& line : spec.lines) {
            const int k = line.series;
            std::vector<std::pair<double, std::pair<double, double>>> run;  // x, (upper y, lower y)
            auto flush = [&] {
                if (run.empty())
                    return;
                // The outline follows the upper edge left to right and the lower edge back, so the
                // polygon closes without crossing itself.
                std::string d;
                for (const auto& p : run)
                    d += (d.empty() ? "" : " ") + Coord(p.first) + "," + Coord(p.second.first);
                for (auto p = run.rbegin(); p != run.rend(); ++p)
                    d += " " + Coord(p->first) + "," + Coord(p->second.second);
                page << "<polygon class=\"band\" fill=\"" << line.colour << "\" fill-opacity=\"0.35\" stroke=\""
                     << line.colour << "\" stroke-width=\"1\" points=\"" << d << "\"/>\n";
                run.clear();
            };
            for (const FrameSeries::Span& s : spans) {
                const bool finite = !std::isnan(s.min[k]);
                if (!finite && !s.infinite[k]) {
                    flush();
                    continue;
                }
                const double upper = y(s.infinite[k] ? INFINITY : s.max[k]);
                // A column with only infinite values lies flat on the ceiling line; one with both
                // kinds reaches from its smallest finite value up to that line.
                const double lower = finite ? y(s.min[k]) : kTop;
                run.push_back({x((s.firstTime + s.lastTime) / 2), {upper, lower}});
            }
            flush();
        }
        for (const FrameSeries::Span& s : spans) {
            // A column holding a single frame has equal first and last times, so it is given one
            // unit of width to remain hoverable.
            const double x0 = x(s.firstTime), x1 = std::max(x(s.lastTime), x0 + 1);
            page << "<g class=\"column\" data-frames=\"" << std::to_string(s.firstFrame) << "-"
                 << std::to_string(s.lastFrame) << "\"><title>" << Escape(SpanTitle(s, spec))
                 << "</title><rect class=\"hit\" x=\"" << Coord(x0) << "\" y=\"" << Coord(kTop) << "\" width=\""
                 << Coord(x1 - x0) << "\" height=\"" << Coord(kBottom - kTop) << "\"/></g>\n";
        }
    }
    page << "</svg>\n";
}

void DrawHistogram(PageWriter& page, const DeviationHistogram& histogram)
{
    const std::uint64_t* counts = histogram.Counts();
    const std::uint64_t total = histogram.Samples();
    // Starting at 1 keeps log10 at 0 or above when the histogram is empty.
    std::uint64_t most = 1;
    for (int i = 0; i < 129; ++i)
        most = std::max(most, counts[i]);
    // A highest count of 1000 gives 3 decades, 1001 gives 4; the 1e-9 keeps an exact power of ten
    // from being rounded up to the next decade.
    const int decades = std::max(1, int(std::ceil(std::log10(double(most)) - 1e-9)));
    // Log scale from 10^-0.3 so that a count of 1 still shows.
    auto y = [&](double c) { return kBottom - (std::log10(c) + 0.3) / (decades + 0.3) * (kBottom - kTop); };
    const double bar = (kRight - kLeft) / 129.0;

    page << Printf("<svg id=\"histogram-plot\" viewBox=\"0 0 %.0f %.0f\" role=\"img\">\n", kWidth, kHeight);
    for (int d = 0; d <= decades; ++d) {
        const std::string yy = Coord(y(std::pow(10.0, d)));
        static const char* const kNames[] = {"1", "10", "100", "1k", "10k", "100k", "1M", "10M", "100M", "1G", "10G", "100G"};
        // The string from Printf lives until the end of this whole statement, so its c_str() is
        // still valid when the writer copies it.
        page << "<line class=\"grid\" x1=\"" << Coord(kLeft) << "\" x2=\"" << Coord(kRight) << "\" y1=\"" << yy
             << "\" y2=\"" << yy << "\"/><text x=\"" << Coord(kLeft - 6) << "\" y=\"" << yy
             << "\" dy=\"4\" text-anchor=\"end\">" << (d < 12 ? kNames[d] : Printf("1e%d", d).c_str()) << "</text>\n";
    }
    for (int level = 0; level <= 128; level += 16) {
        // Half a bar is added so that the tick points at the bar's middle: level 16 lies at 70 +
        // 16.5 x 6.74, about 181.3.
        const std::string xx = Coord(kLeft + (level + 0.5) * bar);
        page << "<line class=\"axis\" x1=\"" << xx << "\" x2=\"" << xx << "\" y1=\"" << Coord(kBottom) << "\" y2=\""
             << Coord(kBottom + 5) << "\"/><text x=\"" << xx << "\" y=\"" << Coord(kBottom + 18)
             << "\" text-anchor=\"middle\">" << std::to_string(level) << "</text>\n";
    }
    page << "<path class=\"axis\" d=\"M" << Coord(kLeft) << " " << Coord(kTop) << "V" << Coord(kBottom) << "H"
         << Coord(kRight) << "\"/>\n";
    page << "<text x=\"" << Coord((kLeft + kRight) / 2) << "\" y=\"" << Coord(kHeight - 8)
         << "\" text-anchor=\"middle\">|d\xE2\x88\x92" "128| (levels)</text>\n";
    page << "<text transform=\"translate(16 " << Coord((kTop + kBottom) / 2)
         << ") rotate(-90)\" text-anchor=\"middle\">samples (log scale)</text>\n";
    for (int level = 0; level <= 128; ++level) {
        // An empty level has no logarithm and gets no bar. Past this test total is at least 1, so
        // the percentage below does not divide by zero.
        if (!counts[level])
            continue;
        // With 4 decades a count of 1 stands 0.3 / 4.3 of the 216 units high, about 15.
        const double top = y(double(counts[level]));
        page << "<g class=\"bar\" data-level=\"" << std::to_string(level) << "\" data-count=\""
             << std::to_string(counts[level]) << "\"><title>"
             << Printf("|d-128| = %d: %llu samples (%.4f %%)", level, static_cast<unsigned long long>(counts[level]),
                       100.0 * double(counts[level]) / double(total))
             << "</title><rect x=\"" << Coord(kLeft + level * bar + 0.5) << "\" y=\"" << Coord(top) << "\" width=\""
             << Coord(std::max(1.0, bar - 1)) << "\" height=\"" << Coord(std::max(1.0, kBottom - top))
             << "\" fill=\"#4c72b0\"/></g>\n";
    }
    page << "</svg>\n";
}

}  // namespace nzhost
