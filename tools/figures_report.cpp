/*
 * Formats the figures of a compare run as text for stdout and for the JSON, CSV and overall files.
 * Begin must run first: it takes the plane names the other two methods print, opens the JSON
 * "frames" array and writes the CSV header. Frame then adds one record to both files and feeds the
 * same figures to m_run. End reads the totals out of m_run, closes the array and writes the
 * overall row, so the JSON text is not well formed until End has run.
 */
#include "tools/figures_report.h"

#include <cmath>

namespace nzhost {
namespace {

// Returns text as a quoted JSON string: C:\a becomes "C:\\a", with the quotes included, so callers
// add none.
std::wstring JsonString(const std::wstring& text)
{
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\')
            out += L'\\';
        if (c < 0x20)
            out += Format(L"\\u%04x", unsigned(c));
        else
            out += c;
    }
    return out + L"\"";
}

}  // namespace

// The text of one figure; format must take exactly one double. JSON has no literal for NaN or
// infinity, hence null and a quoted string there. The quotes are part of the result, so the JSON
// templates insert it with a bare %ls.
std::wstring FiguresReport::Number(double value, const wchar_t* format, bool json) const
{
    if (std::isnan(value))
        return json ? L"null" : L"n/a";
    if (std::isinf(value))
        return json ? L"\"inf\"" : L"inf";
    return Format(format, value);
}

// s.figures must not be null. The name pointers are kept as they are, not copied as strings, so
// what they point to must stay valid until End has printed them.
void FiguresReport::Begin(const ReportSetup& s)
{
    for (int p = 0; p < 3; ++p)
        m_planes[p] = s.figures->PlaneName(p);
    m_luma = s.figures->LumaName();
    // The column widths match the row format in Frame: "PSNR " plus 3 characters is its %8ls,
    // "SSIM " plus 4 its %9ls. Change both together.
    Out(Format(L"frame  mean|d-128|  max|d-128|  PSNR %-3ls  PSNR %-3ls  PSNR %-3ls  PSNR all  SSIM %-4ls  frames A:B\n",
               m_planes[0], m_planes[1], m_planes[2], m_luma));
    // The text ends inside the open "frames" array; Frame appends the elements and End writes the
    // closing bracket.
    m_json->Write(L"{\n  \"first\": " + JsonString(s.first) + L",\n  \"second\": " + JsonString(s.second) +
                  L",\n  \"output\": " + JsonString(s.output) + L",\n  \"format\": " + JsonString(s.format) +
                  Format(L",\n  \"synchronisation\": %ld,\n  \"fps\": %.6g,\n", s.synchronisation, s.fps) +
                  Format(L"  \"planes\": [\"%ls\", \"%ls\", \"%ls\"],\n  \"ssim_of\": \"%ls\",\n  \"frames\": [", m_planes[0],
                         m_planes[1], m_planes[2], m_luma));
    // Eleven columns, in the order in which Frame writes its values.
    m_csv->Write(Format(L"frame,time,mean_deviation,max_deviation,psnr_%ls,psnr_%ls,psnr_%ls,psnr_all,ssim_%ls,frame_a,frame_b\n",
                        m_planes[0], m_planes[1], m_planes[2], m_luma));
}

// Returns the first failure of the two file writes; the stdout line has been printed by then.
HRESULT FiguresReport::Frame(const ComparedFrame& frame)
{
    const nz::figures::FrameFigures& f = *frame.figures;
    const long index = frame.index;
    const nz::figures::PairValues v = nz::figures::ValuesOf(f, frame.measured);
    const double* psnr = v.psnr;
    const double ssim = v.ssim;
    // Added before anything is written, so a frame whose record fails to be written still counts
    // in the totals.
    m_run.Add(f, frame.measured);

    Out(Format(L"%5ld  %11.3f  %10d  %8ls  %8ls  %8ls  %8ls  %9ls  %ld:%ld\n", index, f.meanDeviation, f.maxDeviation,
               Number(psnr[0], L"%.3f", false).c_str(), Number(psnr[1], L"%.3f", false).c_str(),
               Number(psnr[2], L"%.3f", false).c_str(), Number(psnr[3], L"%.3f", false).c_str(),
               Number(ssim, L"%.6f", false).c_str(), frame.frames[0], frame.frames[1]));
    // Reference time runs in units of 100 ns: a start of 400000 is 0.04 seconds.
    const double seconds = double(frame.start) / 1e7;
    // The comma goes before a record, not after it, so the array never ends in one. This needs the
    // first frame to have index 0 and later ones another index.
    HRESULT hr = m_json->Write(
        Format(L"%ls\n    {\"frame\": %ld, \"time\": %.6f, \"frame_a\": %ld, \"frame_b\": %ld, ", index ? L"," : L"", index,
               seconds, frame.frames[0], frame.frames[1]) +
        Format(L"\"mean_deviation\": %.6f, \"max_deviation\": %d, ", f.meanDeviation, f.maxDeviation) +
        Format(L"\"psnr\": {\"%ls\": %ls, \"%ls\": %ls, \"%ls\": %ls, \"all\": %ls}, \"ssim\": %ls}", m_planes[0],
               Number(psnr[0], L"%.6f", true).c_str(), m_planes[1], Number(psnr[1], L"%.6f", true).c_str(), m_planes[2],
               Number(psnr[2], L"%.6f", true).c_str(), Number(psnr[3], L"%.6f", true).c_str(),
               Number(ssim, L"%.8f", true).c_str()));
    // Same digits as the JSON record, but json is false, so an infinite PSNR stands unquoted and
    // an unmeasured figure is n/a.
    if (SUCCEEDED(hr))
        hr = m_csv->Write(Format(L"%ld,%.6f,%.6f,%d,%ls,%ls,%ls,%ls,%ls,%ld,%ld\n", index, seconds, f.meanDeviation,
                                 f.maxDeviation, Number(psnr[0], L"%.6f", false).c_str(),
                                 Number(psnr[1], L"%.6f", false).c_str(), Number(psnr[2], L"%.6f", false).c_str(),
                                 Number(psnr[3], L"%.6f", false).c_str(), Number(ssim, L"%.8f", false).c_str(),
                                 frame.frames[0], frame.frames[1]));
    return hr;
}

// To be called once, after the last Frame: it ends the JSON document.
HRESULT FiguresReport::End()
{
    // Over the run: PSNR of the mean squared error of the frames, the mean SSIM.
    const nz::figures::RunTotals t = m_run.Totals();
    const double* psnr = t.psnr;
    const double ssim = t.ssim, mean = t.meanDeviation;
    const long frames = t.frames, differing = t.differing;
    const int maxDeviation = t.maxDeviation;
    Out(Format(L"overall: mean |d-128| %.3f, max |d-128| %d, %ld of %ld frames differ\n", mean, maxDeviation,
               differing, frames));
    Out(Format(L"overall: PSNR %ls %ls, %ls %ls, %ls %ls, all %ls dB; SSIM %ls %ls\n", m_planes[0],
               Number(psnr[0], L"%.3f", false).c_str(), m_planes[1], Number(psnr[1], L"%.3f", false).c_str(), m_planes[2],
               Number(psnr[2], L"%.3f", false).c_str(), Number(psnr[3], L"%.3f", false).c_str(), m_luma,
               Number(ssim, L"%.6f", false).c_str()));
    // Closes the array that Begin opened. With no frames at all the array is empty, which is still
    // valid JSON.
    HRESULT hr = m_json->Write(
        Format(L"\n  ],\n  \"overall\": {\"frames\": %ld, \"differing\": %ld, \"mean_deviation\": %.6f, "
               L"\"max_deviation\": %d, ",
               frames, differing, mean, maxDeviation) +
        Format(L"\"psnr\": {\"%ls\": %ls, \"%ls\": %ls, \"%ls\": %ls, \"all\": %ls}, \"ssim\": %ls}\n}\n", m_planes[0],
               Number(psnr[0], L"%.6f", true).c_str(), m_planes[1], Number(psnr[1], L"%.6f", true).c_str(), m_planes[2],
               Number(psnr[2], L"%.6f", true).c_str(), Number(psnr[3], L"%.6f", true).c_str(),
               Number(ssim, L"%.8f", true).c_str()));
    // A table of its own, header and one row, since its columns differ from those of the frame
    // records.
    if (SUCCEEDED(hr))
        hr = m_overall->Write(
            Format(L"frames,differing,mean_deviation,max_deviation,psnr_%ls,psnr_%ls,psnr_%ls,psnr_all,ssim_%ls\n", m_planes[0],
                   m_planes[1], m_planes[2], m_luma) +
            Format(L"%ld,%ld,%.6f,%d,%ls,%ls,%ls,%ls,%ls\n", frames, differing, mean, maxDeviation,
                   Number(psnr[0], L"%.6f", false).c_str(), Number(psnr[1], L"%.6f", false).c_str(),
                   Number(psnr[2], L"%.6f", false).c_str(), Number(psnr[3], L"%.6f", false).c_str(),
                   Number(ssim, L"%.8f", false).c_str()));
    return hr;
}

}  // namespace nzhost
