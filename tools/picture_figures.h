// The figures nzhost compare gives for each pair of pictures: the PSNR of every plane (Y, U, V or
// R, G, B) and of all samples together, the SSIM of luma (8x8 windows four pixels apart; the
// BT.601 luma of RGB pictures), and the mean and largest |d - 128| of their difference picture.
#pragma once

#include "avi/avi_format.h"
#include "tools/figure_kernels.h"

#include <cstdint>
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

    int Planes() const { return 3; }
    const wchar_t* PlaneName(int plane) const { return m_rgb ? kRgbNames[plane] : kYuvNames[plane]; }
    const wchar_t* LumaName() const { return m_rgb ? L"luma" : L"Y"; }

    // PSNR and SSIM of two pictures of format.frameBytes bytes each. Uses scratch rows: one
    // caller at a time.
    void Measure(const BYTE* a, const BYTE* b, FrameFigures* out);
    // Mean and largest |byte - 128| of a difference picture (the pixel bytes of each row).
    void MeasureDifference(const BYTE* d, FrameFigures* out) const;
    // Display row y of the picture's luma (the Y plane, or BT.601 luma of RGB): in place where the
    // bytes lie side by side, else gathered into scratch (width bytes).
    const BYTE* LumaRow(const BYTE* picture, std::size_t y, bool topDown, BYTE* scratch) const;

private:
    // Samples of one plane or channel: at offset + row * stride + x * step, x < width.
    struct Plane {
        std::size_t offset, step, width, height, stride;
    };
    const BYTE* Row(const BYTE* picture, const Plane& p, std::size_t y, bool topDown) const;

    static constexpr const wchar_t* kRgbNames[3] = {L"R", L"G", L"B"};
    static constexpr const wchar_t* kYuvNames[3] = {L"Y", L"U", L"V"};
    const Kernels& m_kernels;
    bool m_rgb;
    bool m_packed;  // channels interleaved in one plane
    bool m_topDown[2];
    std::size_t m_width, m_height, m_pixelBytes;
    std::size_t m_rowBytes, m_stride;  // of the packed picture
    Plane m_planes[3];                 // Y U V or R G B
    Plane m_luma;                      // YUV: the Y plane
    std::vector<BYTE> m_scratch;       // 4 luma rows of each picture
    std::vector<BlockSums> m_sums[2];
};

}  // namespace nz::figures
