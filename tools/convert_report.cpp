/*
 * Shows a convert run as an HTML page with up to three sample frames, each as input beside output.
 * The constructor fixes which frame numbers to keep, Input and Output copy those pictures as they
 * come by, and Write lays them out with the facts of the run. The lists of frame numbers, inputs
 * and outputs run in parallel: one slot number stands for the same frame in all three.
 */
#include "tools/convert_report.h"

#include "tools/host_common.h"

#include <algorithm>

namespace nzhost {

// Values outside 1 to 4 are described as colour 0, in step with the fallback in ColourMatrix.
std::string ColourText(int colour)
{
    switch (colour) {
    case 1: return "BT.601, limited range (colour 1)";
    case 2: return "BT.709, limited range (colour 2)";
    case 3: return "BT.601, full range (colour 3)";
    case 4: return "BT.709, full range (colour 4)";
    default:
        return "the converter's own weights (colour 0): BT.601 luma in full range, U = 0.492 (B \xE2\x88\x92 Y), "
               "V = 0.877 (R \xE2\x88\x92 Y)";
    }
}

const YuvMatrix& ColourMatrix(int colour)
{
    // The position is the colour number, so the order has to match the texts in ColourText.
    // Numbers outside the table, such as -1 or 7, use entry 0.
    static const YuvMatrix* const kMatrices[5] = {&kAnalogYuv, &kBt601, &kBt709, &kBt601Full, &kBt709Full};
    return *kMatrices[colour >= 0 && colour <= 4 ? colour : 0];
}

ConvertReport::ConvertReport(const ConvertReportSetup& setup) : m_setup(setup)
{
    // At least one frame is assumed; with 0, the last index would be -1.
    const long n = std::max(1L, setup.input.frames);
    // Takes the first, middle and last frame, each number once and in rising order: 100 frames
    // give 0, 50 and 99, two frames give 0 and 1, and one frame gives 0.
    for (long k : {0L, n / 2, n - 1})
        if (std::find(m_frames.begin(), m_frames.end(), k) == m_frames.end())
            m_frames.push_back(k);
    m_inputs.resize(m_frames.size());
    m_outputs.resize(m_frames.size());
}

// Returns the position of a kept frame, or -1 for a frame the page does not show.
int ConvertReport::Slot(long index) const
{
    const auto at = std::find(m_frames.begin(), m_frames.end(), index);
    return at == m_frames.end() ? -1 : int(at - m_frames.begin());
}

// Copies the picture if its frame is one of those kept; others and null pictures are ignored. The
// picture must hold a whole frame of the input format.
void ConvertReport::Input(long index, REFERENCE_TIME start, const BYTE* picture)
{
    const int slot = Slot(index);
    if (slot < 0 || !picture)
        return;
    Shot& s = m_inputs[std::size_t(slot)];
    s.picture.assign(picture, picture + m_setup.input.format.frameBytes);
    s.seconds = double(start) / 1e7;
    s.held = true;
}

void ConvertReport::Output(long index, REFERENCE_TIME start, const BYTE* picture)
{
    // Counted before the test below, so that the total covers each output and not just those kept
    // for the page.
    ++m_converted;
    const int slot = Slot(index);
    if (slot < 0 || !picture)
        return;
    Shot& s = m_outputs[std::size_t(slot)];
    s.picture.assign(picture, picture + m_setup.output.format.frameBytes);
    s.seconds = double(start) / 1e7;
    s.held = true;
}

HRESULT ConvertReport::Write(const PageSink& sink, bool complete, const std::wstring& failure) const
{
    const ConvertReportSetup& s = m_setup;
    // Read once, so that the table and the verdict show the same number.
    const long converted = m_converted.load();
    PageWriter page(sink);
    BeginPage(page, "nzhost convert: " + Narrow(s.input.path) + " to " + Narrow(s.output.format.name));
    page << "<h1>Convert: " << Escape(s.input.path) << " to " << Escape(s.output.format.name) << "</h1>\n";
    page << "<section id=\"run\">\n<h2>Input, output and run</h2>\n";
    // A copy of the clip's description, with the frame count replaced by the number actually
    // converted. The table gets a pointer to it, so it has to outlive that call.
    ReportClip output = s.output;
    output.frames = converted;
    ClipsTable(page, {{"input", &s.input}, {"output", &output}});
    FactsTable(page, {{"colour standard", Escape(ColourText(s.colour))},
                      {"invert", s.invert ? "on: the output upright whatever the input's row order"
                                          : "off: the output upside down"},
                      {"host", Escape(s.host)},
                      {"converter", Escape(s.filter)},
                      {"date", Escape(s.date)}});
    page << "</section>\n<section id=\"overall\">\n<h2>Overall</h2>\n";
    if (complete)
        page << Printf("<p class=\"verdict same\">Converted %ld frames.</p>\n", converted);
    else
        page << Printf("<p class=\"verdict partial\">Incomplete: the run stopped after %ld frames: ", converted)
             << Escape(failure) << ".</p>\n";
    page << "</section>\n<section id=\"pictures\">\n<h2>First, middle and last frame</h2>\n<p>The output shown "
            "through the inverse of the colour standard used. A click on a picture opens it at full size.</p>\n";
    for (std::size_t i = 0; i < m_frames.size(); ++i) {
        const std::string id = Printf("frame-%ld", m_frames[i]);
        page << "<div class=\"shots\" id=\"" << id << "\">\n<h3>" << Printf("frame %ld", m_frames[i]);
        // The time in the heading is the input's; a frame whose input never arrived has none.
        if (m_inputs[i].held)
            page << Printf(" at %.3f s", m_inputs[i].seconds);
        page << "</h3>\n<div class=\"frames\">\n";
        for (int side = 0; side < 2; ++side) {
            const Shot& shot = side ? m_outputs[i] : m_inputs[i];
            const std::string pid = id + (side ? "-out" : "-in");
            const std::string caption = side ? "output, " + Escape(s.output.format.name) : "input, " + Escape(LayoutText(s.input.format));
            // A run that stopped early, or a clip shorter than announced, leaves slots empty. Each
            // side is tested by itself, so an input can appear beside an output that was not
            // reached.
            if (!shot.held) {
                page << "<figure class=\"pic\" id=\"" << pid << "\"><p>not reached</p><figcaption>" << caption
                     << "</figcaption></figure>\n";
                continue;
            }
            // The output is turned back to RGB with the matrix of the chosen colour standard; the
            // input is displayed without that choice.
            const Image image = side ? DisplayImage(s.output.format, shot.picture.data(), ColourMatrix(s.colour))
                                     : DisplayImage(s.input.format, shot.picture.data());
            PictureFigure(page, pid, id, image, caption);
        }
        page << "</div>\n</div>\n";
    }
    page << "</section>\n";
    EndPage(page);
    return page.Finish();
}

}  // namespace nzhost
