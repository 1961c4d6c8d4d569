/*
 * Gathers the results of a compare run frame by frame and turns them into one HTML page. Each
 * output frame enters through Frame, which feeds the run totals, the plot series and the deviation
 * histogram, and hands a frame with a finite overall PSNR and a difference picture on to Hold.
 * Hold keeps a bounded, sorted list with its own copies of the pictures. Write reads this gathered
 * state without changing it, so it belongs after the last frame, also when the run broke off
 * early. Nothing here takes a lock: feeding and writing must not overlap.
 */
#include "tools/compare_report.h"

#include "tools/host_common.h"
#include "tools/report_images.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nzhost {
namespace {

// The series of the plots: PSNR of each plane and of all samples, SSIM, mean |d - 128|.
enum { kPsnr0 = 0, kPsnrAll = 3, kSsim = 4, kMeanDeviation = 5, kSeries = 6 };
// Also the limit in Write above which the page explains that columns are shared by several frames.
constexpr std::size_t kColumns = 870;  // the plots' pixel columns
const char kMinus[] = "\xE2\x88\x92";

// Indexed like the PSNR values: three planes, then all samples at index 3. Write picks the table
// by the pixel format of input A.
const char* const kRgbColours[4] = {"#d62728", "#2ca02c", "#1f77b4", "#222222"};
const char* const kYuvColours[4] = {"#e08a00", "#1f77b4", "#d62728", "#222222"};

// Any value other than 0 and 1 counts as mixed, the same split that Write makes for its labels.
// For example, 2 names the limit per frame duration of A, while -1 gives the mixed text without
// it.
std::string ModeText(long sync)
{
    if (sync == 0)
        return "synchronisation 0: each frame of A compared with the frame of B shown at its start";
    if (sync == 1)
        return "synchronisation 1: each frame of B compared with the frame of A shown at its start";
    std::string text = Printf("synchronisation %ld: mixed; each frame of either input gives an output of the latest "
                              "frame of each",
                              sync);
    if (sync >= 2)
        text += ", at most one per frame duration of A";
    return text;
}

// "Y 38.127, U inf, V inf, all 42.913 dB"
std::string PsnrText(const double psnr[4], const wchar_t* const planes[3])
{
    std::string text;
    for (int p = 0; p < 4; ++p)
        text += (p ? ", " : "") + (p < 3 ? Narrow(planes[p]) : std::string("all")) + " " + Number(psnr[p], 3);
    return text + " dB";
}

}  // namespace

// One frame kept for the page. The pictures are copies, so the entry does not depend on the
// caller's buffers after Frame returns.
struct CompareReport::Held {
    long index = 0;
    double seconds = 0;
    long inputs[2] = {-1, -1};
    nz::figures::PairValues values{};
    std::vector<BYTE> pictures[3];  // A, B, difference
};

CompareReport::CompareReport(const CompareReportSetup& setup) : m_setup(setup), m_series(kSeries, kColumns)
{
    // A negative count becomes 0 before the cast below: -1 as std::size_t would be the largest
    // value there is, and reserve would throw.
    m_setup.worstFrames = std::max(0, m_setup.worstFrames);
    m_worst.reserve(std::size_t(m_setup.worstFrames));
}

// Defined here because the list of unique_ptr needs the complete Held to delete its entries; the
// header only declares that type.
CompareReport::~CompareReport() = default;

// Passes the observer's struct on to the longer overload. The figures are dereferenced untested,
// so they must be set even for a frame that was not measured; the pictures may be null.
HRESULT CompareReport::Frame(const ComparedFrame& c)
{
    Frame(c.index, c.start, c.pictures[0], c.pictures[1], c.difference, *c.figures, c.measured, c.frames[0], c.frames[1]);
    return S_OK;
}

void CompareReport::Frame(long index, REFERENCE_TIME start, const BYTE* a, const BYTE* b, const BYTE* d,
                          const nz::figures::FrameFigures& f, bool measured, long inputA, long inputB)
{
    // REFERENCE_TIME counts units of 100 ns, so 15,000,000 becomes 1.5 s.
    const double seconds = double(start) / 1e7;
    // PSNR and SSIM count as measured only with both input pictures at hand. The totals below get
    // the same condition, so the page's overall figures and its plots agree on which frames were
    // measured.
    const nz::figures::PairValues v = nz::figures::ValuesOf(f, measured && a && b);
    m_figures.Add(f, measured && a && b);
    // The order must follow the enum of the series: psnr[3], all samples, lands at kPsnrAll, then
    // SSIM and the mean deviation.
    const double values[kSeries] = {v.psnr[0], v.psnr[1], v.psnr[2], v.psnr[3], v.ssim, v.meanDeviation};
    m_series.Add(index, seconds, values, inputA, inputB);
    if (d)
        m_histogram.AddPicture(m_setup.difference, d);
    // Equal pictures have infinite PSNR and are no candidates for the worst frame. Hold copies
    // from a and b without testing them, so a finite value here has to mean that both are present.
    if (std::isfinite(v.psnr[kPsnrAll])) {
        // Kept apart from the list of held frames, so the verdict can name the worst frame even
        // when no pictures are asked for. The strict comparison leaves the earliest of equal
        // frames in place.
        if (v.psnr[kPsnrAll] < m_worstPsnr) {
            m_worstPsnr = v.psnr[kPsnrAll];
            m_worstIndex = index;
            m_worstSeconds = seconds;
        }
        if (d)
            Hold(index, seconds, v, inputA, inputB, a, b, d);
    }
}

// Inserts the frame into the sorted list if it is among the n worst so far. With n = 2 and 30 and
// 35 dB held, a frame of 33 dB takes over the entry of 35, and the list becomes 30, 33.
void CompareReport::Hold(long index, double seconds, const nz::figures::PairValues& v, long inputA, long inputB,
                         const BYTE* a, const BYTE* b, const BYTE* d)
{
    const std::size_t n = std::size_t(m_setup.worstFrames);
    if (!n)
        return;
    // Worst first; of equal PSNR the earlier frame stays.
    const double psnr = v.psnr[kPsnrAll];
    // back() is the best frame held, and it exists because n is not 0 here. Once the list is full,
    // a newcomer has to be strictly worse than it to get in.
    if (m_worst.size() == n && !(psnr < m_worst.back()->values.psnr[kPsnrAll]))
        return;
    std::unique_ptr<Held> held;
    // A full list gives up its last entry for reuse. The picture vectors keep their capacity, so a
    // long run does not allocate three pictures for each new candidate.
    if (m_worst.size() == n) {
        held = std::move(m_worst.back());
        m_worst.pop_back();
    } else {
        held = std::make_unique<Held>();
    }
    held->index = index;
    held->seconds = seconds;
    held->inputs[0] = inputA;
    held->inputs[1] = inputB;
    held->values = v;
    const BYTE* sources[3] = {a, b, d};
    const std::size_t bytes[3] = {m_setup.inputs[0].format.frameBytes, m_setup.inputs[1].format.frameBytes,
                                  m_setup.difference.frameBytes};
    // Copies as many bytes as the formats in the setup state, so each source must hold a whole
    // picture of its format.
    for (int i = 0; i < 3; ++i)
        held->pictures[i].assign(sources[i], sources[i] + bytes[i]);
    // upper_bound finds the first entry with a higher PSNR, which puts a newcomer behind its
    // equals: with 30 and 35 held, another 30 goes between them.
    const auto at = std::upper_bound(m_worst.begin(), m_worst.end(), psnr,
                                     [](double p, const std::unique_ptr<Held>& h) { return p < h->values.psnr[kPsnrAll]; });
    m_worst.insert(at, std::move(held));
}

std::vector<long> CompareReport::WorstFrames() const
{
    std::vector<long> frames;
    for (const auto& h : m_worst)
        frames.push_back(h->index);
    return frames;
}

// Writes one block of the page. Its id is built from the frame index, and the three pictures add a
// suffix: frame 12 gives frame-12-a, frame-12-b and frame-12-d.
void CompareReport::WriteWorst(PageWriter& page, const Held& held) const
{
    const CompareReportSetup& s = m_setup;
    const std::string id = Printf("frame-%ld", held.index);
    page << "<div class=\"worst\" id=\"" << id << "\">\n<h3>" << Printf("frame %ld at %.3f s", held.index, held.seconds);
    // One known number is enough for the line; the other then prints as -1.
    if (held.inputs[0] >= 0 || held.inputs[1] >= 0)
        page << Printf(" (A frame %ld, B frame %ld)", held.inputs[0], held.inputs[1]);
    page << "</h3>\n<p>PSNR " << PsnrText(held.values.psnr, s.planes) << "; SSIM " << Narrow(s.luma) << " "
         << Number(held.values.ssim, 6) << "; mean |d" << kMinus << "128| " << Number(held.values.meanDeviation, 3)
         << ", max " << std::to_string(held.values.maxDeviation) << "</p>\n<div class=\"frames\">\n";

    for (int i = 0; i < 3; ++i) {
        Image image = i < 2 ? DisplayImage(s.inputs[i].format, held.pictures[i].data())
                            : DifferenceImage(s.difference, held.pictures[i].data());
        std::string caption;
        if (i < 2) {
            caption = (i ? "B: " : "A: ") + Escape(s.inputs[i].path);
        } else {
            int dev = 0;
            double gain = 1;
            // Changes the image in place and reports the gain that the caption quotes, so it has
            // to come before both. With a gain of 4, a sample of 130 is shown as 128 + 2 x 4 =
            // 136.
            StretchDeviation(&image, &dev, &gain);
            caption = Printf("difference%s, stretched: 128 + (d %s 128) x %.3f", image.grey ? " (luma)" : "", kMinus, gain);
        }
        PictureFigure(page, id + (i == 0 ? "-a" : i == 1 ? "-b" : "-d"), id, image, caption, i == 2);
    }
    page << "</div>\n</div>\n";
}

// Writes the sections in page order between BeginPage and EndPage. A run that failed gets the same
// sections, filled from the frames fed until then, with the failure put before the verdict.
HRESULT CompareReport::Write(const PageSink& sink, const ReportEnding& ending) const
{
    const CompareReportSetup& s = m_setup;
    const nz::figures::RunTotals t = m_figures.Totals();
    const bool mixed = s.synchronisation != 0 && s.synchronisation != 1;
    // In mixed mode this stays 0 without meaning anything, so each use tests mixed first.
    const int leader = s.synchronisation == 1 ? 1 : 0;
    PageWriter page(sink);
    BeginPage(page, "nzhost compare: " + Narrow(s.inputs[0].path) + " " + kMinus + " " + Narrow(s.inputs[1].path));
    page << "<h1>Compare: " << Escape(s.inputs[0].path) << " " << kMinus << " " << Escape(s.inputs[1].path) << "</h1>\n";

    // Inputs and run.
    page << "<section id=\"run\">\n<h2>Inputs and run</h2>\n";
    ClipsTable(page, {{"A (input 0)", &s.inputs[0]}, {"B (input 1)", &s.inputs[1]}});
    std::vector<std::pair<std::string, std::string>> facts = {
        {"mode", Escape(ModeText(s.synchronisation))},
        {"leading input", mixed ? std::string("none: outputs are stamped with their own times")
                                : (leader ? "B: " : "A: ") + Escape(s.inputs[leader].path)},
    };
    // Without a limit the row is left out.
    if (s.frameLimit > 0)
        facts.push_back({"frames asked for", Printf("the first %ld of the leading input", s.frameLimit)});
    facts.push_back({"difference clip", s.output.empty() ? std::string("none written") : Escape(s.output)});
    facts.push_back({"host", Escape(s.host)});
    facts.push_back({"compare filter", Escape(s.filter)});
    facts.push_back({"date", Escape(s.date)});
    FactsTable(page, facts);
    page << "</section>\n";

    // Overall figures and the verdict.
    page << "<section id=\"overall\">\n<h2>Overall</h2>\n";
    // Selects the style of the verdict. "partial" takes precedence: a run that broke off after 10
    // frames with 3 differing reads "Incomplete" followed by "3 of 10 frames differ", and does not
    // turn into "differ".
    std::string verdict, kind = "same";
    if (!ending.complete) {
        kind = "partial";
        verdict = Printf("Incomplete: the run stopped after %ld frames: ", t.frames) + Escape(ending.failure) +
                  ". Everything below covers those frames. ";
    }
    if (!t.frames) {
        verdict += "No frames were compared.";
    } else if (!t.differing) {
        verdict += t.frames == 1 ? "Identical: the frame is equal." : Printf("Identical: all %ld frames are equal.", t.frames);
    } else {
        if (ending.complete)
            kind = "differ";
        verdict += Printf("%ld of %ld frames differ", t.differing, t.frames);
        // The index is still -1 if no frame had a finite PSNR, for instance when frames differ but
        // were not measured. There is no worst frame to name then.
        if (m_worstIndex >= 0)
            verdict += Printf("; the worst PSNR is %.3f dB, at frame %ld (%.3f s)", m_worstPsnr, m_worstIndex, m_worstSeconds);
        verdict += ".";
    }
    page << "<p class=\"verdict " << kind << "\">" << verdict << "</p>\n<table class=\"figures\">\n";
    // Puts name and value into the markup as they are, so callers escape text that comes from the
    // setup, such as the plane names.
    auto figure = [&](const std::string& name, const std::string& value) {
        page << "<tr><th>" << name << "</th><td class=\"n\">" << value << "</td></tr>\n";
    };
    figure("frames compared", std::to_string(t.frames));
    figure("frames that differ", std::to_string(t.differing));
    figure(std::string("mean |d") + kMinus + "128|", Printf("%.3f", t.meanDeviation));
    figure(std::string("max |d") + kMinus + "128|", std::to_string(t.maxDeviation));
    for (int p = 0; p < 4; ++p)
        figure("PSNR " + (p < 3 ? Escape(s.planes[p]) : std::string("all")) + " (dB)", Number(t.psnr[p], 3));
    figure("SSIM " + Escape(s.luma), Number(t.ssim, 6));
    page << "</table>\n<p>The PSNR of the run is that of the frames' mean squared error; its SSIM the mean of the "
            "frames'.</p>\n</section>\n";

    // Plots.
    const char* const* colours = s.inputs[0].format.rgb ? kRgbColours : kYuvColours;
    const std::string xLabel = mixed ? "time of the output (s)" : std::string("time of input ") + (leader ? "B" : "A") + " (s)";
    PlotSpec psnr;
    psnr.id = "plot-psnr";
    psnr.yLabel = "PSNR (dB)";
    psnr.xLabel = xLabel;
    psnr.unit = " dB";
    psnr.ceiling = true;
    // Each line names its series by number: p = 0 to 2 are the planes, and p = 3 reaches kPsnrAll.
    for (int p = 0; p < 4; ++p)
        psnr.lines.push_back({kPsnr0 + p, p < 3 ? Narrow(s.planes[p]) : std::string("all"), colours[p]});
    PlotSpec ssim;
    ssim.id = "plot-ssim";
    ssim.yLabel = "SSIM " + Narrow(s.luma) + " (1 = equal)";
    ssim.xLabel = xLabel;
    ssim.decimals = 6;
    ssim.top = 1;
    ssim.lines.push_back({kSsim, "SSIM " + Narrow(s.luma), "#6a3d9a"});
    PlotSpec deviation;
    deviation.id = "plot-deviation";
    deviation.yLabel = std::string("mean |d") + kMinus + "128| (levels)";
    deviation.xLabel = xLabel;
    deviation.floor = 0;
    deviation.lines.push_back({kMeanDeviation, std::string("mean |d") + kMinus + "128|", "#8c564b"});
    page << "<section id=\"plots\">\n<h2>Figures over time</h2>\n";
    // 870 frames still have a column each; from 871 on the note appears.
    if (std::size_t(t.frames) > kColumns)
        page << "<p>More frames than pixel columns: each column shows the smallest and largest value of its frames.</p>\n";
    page << "<h3>PSNR</h3>\n<p>Equal planes (PSNR inf) are drawn on the dashed line marked inf.</p>\n";
    DrawPlot(page, m_series, psnr);
    page << "<h3>SSIM</h3>\n";
    DrawPlot(page, m_series, ssim);
    page << "<h3>Mean |d" << kMinus << "128|</h3>\n";
    DrawPlot(page, m_series, deviation);
    page << "</section>\n";

    // Worst frames.
    page << "<section id=\"worst\">\n<h2>Worst frames</h2>\n";
    if (m_worst.empty())
        page << "<p>" << (s.worstFrames ? "No frame differs." : "None asked for.") << "</p>\n";
    else
        page << Printf("<p>The %zu frames of lowest PSNR (all samples), worst first. A click on a picture opens it at "
                       "full size.</p>\n",
                       m_worst.size());
    // Hold has already put the list in order, so no sorting is needed here.
    for (const auto& held : m_worst)
        WriteWorst(page, *held);
    page << "</section>\n";

    // Histogram.
    page << "<section id=\"histogram\">\n<h2>|d" << kMinus << "128| over the run</h2>\n"
         << Printf("<p>Every sample of the %ld difference pictures: %llu samples.</p>\n", t.frames,
                   static_cast<unsigned long long>(m_histogram.Samples()));
    DrawHistogram(page, m_histogram);
    page << "</section>\n";
    EndPage(page);
    // Single writes to the page are not checked above; the caller learns the outcome from this
    // result.
    return page.Finish();
}

}  // namespace nzhost
