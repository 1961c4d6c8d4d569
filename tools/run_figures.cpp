/*
 * Turns a pair's error sums into PSNR, and accumulates figures over a run. ValuesOf keeps no
 * state; RunFigures::Add gathers sums and counts, which Totals divides without changing them, so
 * it can be read mid-run. Deviation covers every added frame, PSNR and SSIM only measured ones.
 */
#include "tools/run_figures.h"

#include <algorithm>
#include <cmath>

namespace nz::figures {
namespace {

double PsnrOfMse(double mse) { return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : INFINITY; }

}  // namespace

PairValues ValuesOf(const FrameFigures& f, bool measured)
{
    PairValues v{{NAN, NAN, NAN, NAN}, NAN, f.meanDeviation, f.maxDeviation};
    if (!measured)
        return v;
    std::uint64_t errors = 0, samples = 0;
    for (int p = 0; p < 3; ++p) {
        v.psnr[p] = Psnr(f.squaredErrors[p], f.samples[p]);
        errors += f.squaredErrors[p];
        samples += f.samples[p];
    }
    // Pooled from the summed errors, so a plane with more samples weighs more; not the mean of the
    // three PSNRs.
    v.psnr[3] = Psnr(errors, samples);
    if (f.hasSsim)
        v.ssim = f.ssim;
    return v;
}

void RunFigures::Add(const FrameFigures& f, bool measured)
{
    if (measured) {
        std::uint64_t errors = 0, samples = 0;
        for (int p = 0; p < 3; ++p) {
            m_mse[p] += f.samples[p] ? double(f.squaredErrors[p]) / double(f.samples[p]) : 0.0;
            errors += f.squaredErrors[p];
            samples += f.samples[p];
        }
        m_mse[3] += samples ? double(errors) / double(samples) : 0.0;
        ++m_measured;
        if (f.hasSsim) {
            m_ssimSum += f.ssim;
            ++m_withSsim;
        }
    }
    ++m_frames;
    m_differing += f.maxDeviation > 0;
    m_deviationSum += f.meanDeviation;
    m_maxDeviation = std::max(m_maxDeviation, f.maxDeviation);
}

RunTotals RunFigures::Totals() const
{
    RunTotals t;
    t.frames = m_frames;
    t.differing = m_differing;
    t.measured = m_measured;
    t.meanDeviation = m_frames ? m_deviationSum / m_frames : 0.0;
    t.maxDeviation = m_maxDeviation;
    // MSE is averaged before the logarithm, so one identical frame can't make the run infinite:
    // MSEs 0 and 2 average 1, about 48.13 dB.
    for (int p = 0; p < 4; ++p)
        t.psnr[p] = m_measured ? PsnrOfMse(m_mse[p] / m_measured) : NAN;
    // Needs its own divisor, as a measured frame may lack SSIM.
    t.ssim = m_withSsim ? m_ssimSum / m_withSsim : NAN;
    return t;
}

}  // namespace nz::figures
