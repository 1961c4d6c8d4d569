/*
 * Compares two pictures by splitting the work into two halves that share no results. Measure hands
 * the lower half to a helper thread that lives as long as the object, computes the upper half
 * itself, waits, and then adds both parts up. Squared errors are gathered by byte position and
 * assigned to planes afterwards, while SSIM is built from sums over 4x4 luma blocks. One lock and
 * one condition variable carry the task to the helper and its completion back, which is why only
 * one Measure may run at a time.
 */
#include "tools/picture_figures.h"

#include "framework/media_subtypes.h"

#include <cmath>
#include <limits>

namespace nz::figures {
namespace {

bool Is(const GUID& a, const GUID& b) { return nz::SameGuid(a, b); }

}  // namespace

double Psnr(std::uint64_t squaredErrors, std::uint64_t samples)
{
    // Tested before squaredErrors, because an empty picture also has no errors and would otherwise
    // count as a perfect match. As an example of the formula below, a mean squared error of 1
    // gives 10 log10(65025), about 48.13 dB.
    if (!samples)
        return std::numeric_limits<double>::quiet_NaN();
    if (!squaredErrors)
        return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 * double(samples) / double(squaredErrors));
}

PictureFigures::PictureFigures(const nz::avi::PictureFormat& f, bool firstTopDown, bool secondTopDown)
    : m_kernels(FigureKernels()),
      m_rgb(f.rgb),
      m_packed(true),
      m_topDown{firstTopDown, secondTopDown},
      m_width(std::size_t(f.width)),
      m_height(std::size_t(f.height)),
      m_pixelBytes(f.bitCount / 8),
      m_rowBytes(0),
      m_stride(0),
      m_planes{},
      m_luma{}
{
    const std::size_t w = m_width;
    const nzhost::PicturePlanes planes = nzhost::PlanesOf(f);
    for (int p = 0; p < 3; ++p)
        m_planes[p] = planes.planes[p];
    if (m_rgb) {
        m_rowBytes = w * m_pixelBytes;
        // DIB rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and a
        // stride of 16. m_rowBytes leaves the padding out, so it never enters a figure.
        m_stride = (m_rowBytes + 3) / 4 * 4;
    } else if (f.bitCount == 16 || Is(f.subtype, nz::subtype::AYUV)) {
        m_rowBytes = m_stride = m_planes[0].stride;
    } else {
        // Planar; NV12 holds U and V interleaved in the plane after Y.
        m_packed = false;
        m_interleavedChroma = m_planes[1].step == 2;
    }
    m_luma = m_planes[0];
    for (Part& part : m_parts) {
        // Room for four luma rows of each picture, eight in all. Each part has its own buffers, so
        // the two threads never write to the same memory.
        part.scratch.resize(8 * w);
        part.sums[0].resize(w / 4 + 1);
        part.sums[1].resize(w / 4 + 1);
    }
    InitializeSRWLock(&m_lock);
    InitializeConditionVariable(&m_changed);
    // Started last, since the new thread uses the lock, the condition variable and the flags at
    // once.
    m_helper = std::thread([this] { Helper(); });
}

PictureFigures::~PictureFigures()
{
    AcquireSRWLockExclusive(&m_lock);
    // Set under the lock so that the helper cannot miss it between testing its condition and going
    // to sleep. The join must come before the members are destroyed.
    m_stopping = true;
    ReleaseSRWLockExclusive(&m_lock);
    WakeAllConditionVariable(&m_changed);
    m_helper.join();
}

void PictureFigures::Helper()
{
    AcquireSRWLockExclusive(&m_lock);
    for (;;) {
        // The loop is needed because the condition variable also signals finished tasks and may
        // wake without cause.
        while (!m_stopping && !m_task)
            SleepConditionVariableSRW(&m_changed, &m_lock, INFINITE, 0);
        if (m_stopping)
            break;
        std::function<void()> task = std::move(m_task);
        // Cleared explicitly, since a moved-from function may still hold a target and the task
        // would then run twice. The lock is released during the task so that Measure can take it
        // meanwhile.
        m_task = nullptr;
        ReleaseSRWLockExclusive(&m_lock);
        task();
        AcquireSRWLockExclusive(&m_lock);
        m_taskDone = true;
        WakeAllConditionVariable(&m_changed);
    }
    ReleaseSRWLockExclusive(&m_lock);
}

const BYTE* PictureFigures::Row(const BYTE* picture, const Plane& p, std::size_t y, bool topDown) const
{
    // Bottom-up RGB stores the last display row first.
    const std::size_t stored = m_rgb && !topDown ? p.height - 1 - y : y;
    return picture + p.offset + stored * p.stride;
}

const BYTE* PictureFigures::LumaRow(const BYTE* picture, std::size_t y, bool topDown, BYTE* scratch) const
{
    if (!m_rgb && m_luma.step == 1)
        return Row(picture, m_luma, y, topDown);
    if (!m_rgb) {
        const BYTE* in = Row(picture, m_luma, y, topDown);
        for (std::size_t x = 0; x < m_width; ++x)
            scratch[x] = in[x * m_luma.step];
        return scratch;
    }
    m_kernels.bt601LumaRow(picture + (topDown ? y : m_height - 1 - y) * m_stride, m_pixelBytes, m_width, scratch);
    return scratch;
}

void PictureFigures::MeasurePart(const BYTE* a, const BYTE* b, int part, Part* out) const
{
    // Halves n rows without gap or overlap, odd counts included: 5 rows give 0 to 2 for part 0 and
    // 2 to 5 for part 1, the end being exclusive.
    auto share = [part](std::size_t n, std::size_t* from, std::size_t* to) {
        *from = n * std::size_t(part) / 2;
        *to = n * std::size_t(part + 1) / 2;
    };
    std::size_t from = 0, to = 0;
    std::uint64_t sums[kPeriod];
    for (std::uint64_t& e : out->squaredErrors)
        e = 0;
    if (m_packed) {
        // One pass over each row's bytes; each position belongs to the channel whose offset it
        // matches modulo the channel's step (the period is a multiple of every step).
        const Plane whole{0, 1, m_rowBytes, m_height, m_stride};
        share(m_height, &from, &to);
        std::fill(std::begin(sums), std::end(sums), 0);
        for (std::size_t y = from; y < to; ++y)
            m_kernels.squaredDiffs(Row(a, whole, y, m_topDown[0]), Row(b, whole, y, m_topDown[1]), m_rowBytes, sums);
        // With 24-bit RGB (step 3, R at offset 2), position 5 goes to R because 5 % 3 is 2. The
        // fourth byte of 32-bit RGB and of AYUV matches no plane and is left out.
        for (std::size_t i = 0; i < kPeriod; ++i)
            for (int p = 0; p < 3; ++p)
                if (i % m_planes[p].step == m_planes[p].offset % m_planes[p].step)
                    out->squaredErrors[p] += sums[i];
    } else {
        for (int p = 0; p < (m_interleavedChroma ? 2 : 3); ++p) {
            const Plane& plane = m_planes[p];
            // NV12's chroma rows: U at the even positions, V at the odd ones.
            const std::size_t rowBytes = plane.width * plane.step;
            share(plane.height, &from, &to);
            std::fill(std::begin(sums), std::end(sums), 0);
            for (std::size_t y = from; y < to; ++y)
                m_kernels.squaredDiffs(Row(a, plane, y, true), Row(b, plane, y, true), rowBytes, sums);
            for (std::size_t i = 0; i < kPeriod; ++i)
                out->squaredErrors[plane.step == 2 ? 1 + int(i % 2) : p] += sums[i];
        }
    }

    // SSIM over block rows of 4 luma rows: the windows of 2x2 blocks between block rows z - 1
    // and z, for this part's share of z = 1 .. blockRows - 1.
    out->ssimSum = 0;
    const std::size_t blocks = m_width / 4, blockRows = m_height / 4;
    if (blocks < 2 || blockRows < 2)
        return;
    share(blockRows - 1, &from, &to);
    BYTE* scratch = out->scratch.data();
    // The end is inclusive: block row `from` only primes the sums, and each later row closes one
    // row of windows. With 5 block rows, part 0 reads rows 0 to 2 and part 1 rows 2 to 4, so row 2
    // is summed by both but no window is counted twice.
    for (std::size_t z = from; z <= to; ++z) {
        const BYTE* ra[4];
        const BYTE* rb[4];
        for (std::size_t r = 0; r < 4; ++r) {
            ra[r] = LumaRow(a, 4 * z + r, m_topDown[0], scratch + r * m_width);
            rb[r] = LumaRow(b, 4 * z + r, m_topDown[1], scratch + (4 + r) * m_width);
        }
        // The two sum buffers alternate, so the previous block row is still there when the windows
        // are formed.
        m_kernels.ssimBlockSums(ra, rb, blocks, out->sums[z % 2].data());
        if (z > from)
            out->ssimSum += SsimWindows(out->sums[(z - 1) % 2].data(), out->sums[z % 2].data(), blocks - 1);
    }
}

void PictureFigures::Measure(const BYTE* a, const BYTE* b, FrameFigures* out)
{
    // The lower half on the helper thread, the upper half here.
    AcquireSRWLockExclusive(&m_lock);
    // Reset under the same lock that publishes the task; otherwise the wait below could see the
    // previous picture's completion. The task keeps the bare pointers a and b, which stay in use
    // until that wait ends.
    m_taskDone = false;
    m_task = [this, a, b] { MeasurePart(a, b, 1, &m_parts[1]); };
    ReleaseSRWLockExclusive(&m_lock);
    WakeAllConditionVariable(&m_changed);
    MeasurePart(a, b, 0, &m_parts[0]);
    AcquireSRWLockExclusive(&m_lock);
    while (!m_taskDone)
        SleepConditionVariableSRW(&m_changed, &m_lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&m_lock);

    for (int p = 0; p < 3; ++p) {
        out->squaredErrors[p] = m_parts[0].squaredErrors[p] + m_parts[1].squaredErrors[p];
        out->samples[p] = std::uint64_t(m_planes[p].width) * m_planes[p].height;
    }
    // Must match the block counts in MeasurePart, since the divisor is its number of windows:
    // 720x480 gives 180 by 120 blocks and 179 x 119 = 21301 windows.
    const std::size_t blocks = m_width / 4, blockRows = m_height / 4;
    out->hasSsim = blocks >= 2 && blockRows >= 2;
    out->ssim = out->hasSsim
                    ? (m_parts[0].ssimSum + m_parts[1].ssimSum) / double((blocks - 1) * (blockRows - 1))
                    : 0.0;
}

void PictureFigures::MeasureDifference(const BYTE* d, FrameFigures* out) const
{
    std::uint64_t sum = 0, count = 0;
    int max = 0;
    if (m_packed) {
        // Row by row to step over the padding. Stored order will do, as neither a mean nor a
        // maximum depends on it. Every pixel byte counts here, including the fourth one of 32-bit
        // formats.
        for (std::size_t y = 0; y < m_height; ++y)
            m_kernels.deviation(d + y * m_stride, m_rowBytes, &sum, &max);
        count = std::uint64_t(m_rowBytes) * m_height;
    } else {
        // Planes lie back to back; NV12's U and V share one region of pairs, counted with U.
        for (int i = 0; i < (m_interleavedChroma ? 2 : 3); ++i) {
            const Plane& p = m_planes[i];
            m_kernels.deviation(d + p.offset, p.step * p.width * p.height, &sum, &max);
            count += std::uint64_t(p.step) * p.width * p.height;
        }
    }
    out->meanDeviation = count ? double(sum) / double(count) : 0.0;
    out->maxDeviation = max;
}

}  // namespace nz::figures
