// The figures nzhost compare gives for each pair of pictures: the PSNR of every plane (Y, U, V or
// R, G, B) and of all samples together, the SSIM of luma (8x8 windows four pixels apart; the
// BT.601 luma of RGB pictures), and the mean and largest |d - 128| of their difference picture.
// The upper and lower half of a picture are measured at once, the lower one on a thread of the
// object's own.
#pragma once

#include "avi/avi_format.h"
#include "tools/figure_kernels.h"
#include "tools/picture_planes.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace nz::figures {

struct FrameFigures {
    std::uint64_t squaredErrors[3] = {};  // by plane, in PlaneName order
    std::uint64_t samples[3] = {};
    double ssim = 0;                      // mean over the windows; unset without a whole window
    bool hasSsim = false;
    double meanDeviation = 0;             // of the difference picture
    int maxDeviation = 0;
};

// 10 log10(255^2 / mean squared error); +infinity for equal samples, NaN for none.
double Psnr(std::uint64_t squaredErrors, std::uint64_t samples);

class PictureFigures {
public:
    // Pictures of format; the second's rows may run the other way (RGB), they are paired in
    // display order.
    PictureFigures(const nz::avi::PictureFormat& format, bool firstTopDown, bool secondTopDown);
    PictureFigures(const PictureFigures&) = delete;
    PictureFigures& operator=(const PictureFigures&) = delete;
    ~PictureFigures();

    int Planes() const { return 3; }
    const wchar_t* PlaneName(int plane) const { return m_rgb ? kRgbNames[plane] : kYuvNames[plane]; }
    const wchar_t* LumaName() const { return m_rgb ? L"luma" : L"Y"; }

    // PSNR and SSIM of two pictures of format.frameBytes bytes each. One caller at a time.
    void Measure(const BYTE* a, const BYTE* b, FrameFigures* out);
    // Mean and largest |byte - 128| of a difference picture (the pixel bytes of each row).
    void MeasureDifference(const BYTE* d, FrameFigures* out) const;
    // Display row y of the picture's luma (the Y plane, or BT.601 luma of RGB): in place where the
    // bytes lie side by side, else gathered into scratch (width bytes).
    const BYTE* LumaRow(const BYTE* picture, std::size_t y, bool topDown, BYTE* scratch) const;

private:
    using Plane = nzhost::PlaneSpan;
    // What one part of the picture adds up: squared errors by plane, SSIM summed over its windows.
    struct Part {
        std::uint64_t squaredErrors[3];
        double ssimSum;
        std::vector<BYTE> scratch;  // 4 luma rows of each picture
        std::vector<BlockSums> sums[2];
    };
    const BYTE* Row(const BYTE* picture, const Plane& p, std::size_t y, bool topDown) const;
    // Part `part` of two: its share of every plane's rows and of the window rows.
    void MeasurePart(const BYTE* a, const BYTE* b, int part, Part* out) const;
    void Helper();

    static constexpr const wchar_t* kRgbNames[3] = {L"R", L"G", L"B"};
    static constexpr const wchar_t* kYuvNames[3] = {L"Y", L"U", L"V"};
    const Kernels& m_kernels;
    bool m_rgb;
    bool m_packed;  // channels interleaved in one plane
    bool m_interleavedChroma = false; // NV12: U and V interleaved in the plane after Y
    bool m_topDown[2];
    std::size_t m_width, m_height, m_pixelBytes;
    std::size_t m_rowBytes, m_stride;  // of the packed picture
    Plane m_planes[3];                 // Y U V or R G B
    Plane m_luma;                      // YUV: the Y plane
    Part m_parts[2];

    // The lower half's thread: a task handed over and its end, under one slim lock.
    SRWLOCK m_lock;
    CONDITION_VARIABLE m_changed;
    std::function<void()> m_task;
    bool m_taskDone = true;
    bool m_stopping = false;
    std::thread m_helper;
};

}  // namespace nz::figures
