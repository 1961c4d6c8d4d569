// The figures of a compare run as they come: a line a frame on stdout, the same record in the
// JSON and CSV files when asked for, and the whole run's figures at the end (on stdout, in JSON,
// and as one row of their own CSV file). Each frame names the two input frames it was compared
// from. PSNR of equal pictures is infinite: "inf" on stdout and in CSV, the string "inf" in JSON;
// a figure that was not measured is "n/a" (null in JSON), an unknown input frame -1.
#pragma once

#include "tools/compare_observer.h"
#include "tools/host_common.h"
#include "tools/picture_figures.h"
#include "tools/run_figures.h"

#include <string>

namespace nzhost {

struct ReportSetup {
    std::wstring first, second, output;  // the file names as given
    std::wstring format;                 // "160x120 RGB24"
    long synchronisation = 0;
    double fps = 0;                      // of the difference clip
    const nz::figures::PictureFigures* figures = nullptr;  // plane names
};

class FiguresReport : public CompareObserver {
public:
    // json, csv, overall: created, or not open.
    FiguresReport(TextFile* json, TextFile* csv, TextFile* overall) : m_json(json), m_csv(csv), m_overall(overall) {}

    void Begin(const ReportSetup& setup);
    HRESULT Frame(const ComparedFrame& frame) override;
    // The overall lines on stdout and the files' endings.
    HRESULT End();

    long Frames() const { return m_run.Frames(); }
    long Differing() const { return m_run.Totals().differing; }

private:
    std::wstring Number(double value, const wchar_t* format, bool json) const;

    TextFile* m_json;
    TextFile* m_csv;
    TextFile* m_overall;
    const wchar_t* m_planes[3] = {};
    const wchar_t* m_luma = L"";
    nz::figures::RunFigures m_run;
};

}  // namespace nzhost
