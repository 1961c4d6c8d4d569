// The report of a compare run as one HTML page that holds everything it shows: the inputs and the
// run, the overall figures with a verdict, the figures of every frame plotted against time, the
// worst frames (A, B and the stretched difference, each opening at full size on a click) and the
// histogram of |d - 128|. Fed each output frame as it is measured, on one thread; it holds only
// the N worst frames' pictures and the plots' flat series, and writes the page at the end.
#pragma once

#include "avi/avi_format.h"
#include "tools/compare_observer.h"
#include "tools/report_page.h"
#include "tools/report_plots.h"
#include "tools/run_figures.h"

#include <dshow.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace nzhost {

struct CompareReportSetup {
    ReportClip inputs[2];
    nz::avi::PictureFormat difference;  // of the difference pictures
    std::wstring output;                // the difference clip; empty without one
    long synchronisation = 0;
    long frameLimit = 0;                // of the leading clip; 0 for all
    std::wstring host;                  // "nzhost 1.7.47 (x64)"
    std::wstring filter;                // the compare filter's DLL and version
    std::wstring date;
    const wchar_t* planes[3] = {L"Y", L"U", L"V"};
    const wchar_t* luma = L"Y";
    int worstFrames = 5;
};

// How the run ended: complete, or failed after the frames fed (the report of a kept partial run).
struct ReportEnding {
    bool complete = true;
    std::wstring failure;
};

class CompareReport : public CompareObserver {
public:
    explicit CompareReport(const CompareReportSetup& setup);
    CompareReport(const CompareReport&) = delete;
    CompareReport& operator=(const CompareReport&) = delete;
    ~CompareReport() override;

    // A difference picture of the run, as the host measured it.
    HRESULT Frame(const ComparedFrame& frame) override;

    // Output frame index, starting at start: a and b the pictures it was compared from (their
    // inputs' formats; null when it was not measured), d its difference picture, f its figures;
    // inputA and inputB those pictures' frame numbers (-1 when unknown).
    void Frame(long index, REFERENCE_TIME start, const BYTE* a, const BYTE* b, const BYTE* d,
               const nz::figures::FrameFigures& f, bool measured, long inputA = -1, long inputB = -1);

    long Frames() const { return m_figures.Frames(); }
    // The frames held for the page, worst first.
    std::vector<long> WorstFrames() const;

    // The page, in blocks to sink.
    HRESULT Write(const PageSink& sink, const ReportEnding& ending) const;

private:
    struct Held;
    void Hold(long index, double seconds, const nz::figures::PairValues& v, long inputA, long inputB, const BYTE* a,
              const BYTE* b, const BYTE* d);
    void WriteWorst(PageWriter& page, const Held& held) const;

    CompareReportSetup m_setup;
    nz::figures::RunFigures m_figures;
    FrameSeries m_series;
    DeviationHistogram m_histogram;
    std::vector<std::unique_ptr<Held>> m_worst;  // worst first, at most worstFrames; the best one
                                                 // pushed out gives its buffers to the newcomer
    double m_worstPsnr = INFINITY;               // and where
    long m_worstIndex = -1;
    double m_worstSeconds = 0;
};

}  // namespace nzhost
