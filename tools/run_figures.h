// The figures of a compare run as every output states them: each pair's PSNR of every plane and
// of all samples, the SSIM of luma and the deviation of its difference picture; and the run's
// overall figures: PSNR of the frames' mean squared error, mean SSIM, mean and largest deviation,
// the frames that differ. The printed lines, the figures files and the report read them here.
#pragma once

#include "tools/picture_figures.h"

namespace nz::figures {

// One pair's figures. PSNR +infinity for equal samples; NaN (PSNR, SSIM) when not measured.
struct PairValues {
    double psnr[4];  // planes in PlaneName order, then all samples
    double ssim;
    double meanDeviation;
    int maxDeviation;
};

PairValues ValuesOf(const FrameFigures& f, bool measured);

// The same over the frames of a run.
struct RunTotals {
    long frames = 0, differing = 0, measured = 0;
    double meanDeviation = 0;
    int maxDeviation = 0;
    double psnr[4];
    double ssim;
};

class RunFigures {
public:
    void Add(const FrameFigures& f, bool measured);
    RunTotals Totals() const;
    long Frames() const { return m_frames; }

private:
    long m_frames = 0, m_differing = 0, m_measured = 0, m_withSsim = 0;
    double m_deviationSum = 0;
    int m_maxDeviation = 0;
    double m_mse[4] = {};  // sums over the measured frames of each plane's and all samples' MSE
    double m_ssimSum = 0;
};

}  // namespace nz::figures
