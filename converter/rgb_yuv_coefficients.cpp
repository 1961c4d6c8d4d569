// The coefficient tables. Each weight is the colour coefficient x 8192, rounded to nearest; for the
// 16-bit formats it carries 255/31 (or 255/63 for RGB565 green) besides, so that a full-scale
// component weighs what 255 weighs from an 8-bit source.
#include "converter/rgb_yuv_coefficients.h"

namespace nz::rgbyuv {
namespace {

struct Weights {
    std::int32_t yR, yG, yB, uR, uG, uB, vR, vG, vB;
};

constexpr Coefficients Table(const Weights& w, std::int32_t yAdd, std::int32_t cOffset)
{
    return {w.yR, w.yG, w.yB, w.uR, w.uG, w.uB, w.vR, w.vG, w.vB, yAdd, cOffset};
}

// The converters' own weights: Y 0.299 0.587 0.114 (sum 8192), U = 0.492 (B - Y) ~ 0.436 B -
// 0.289 G - 0.147 R, V = 0.877 (R - Y) ~ 0.615 R - 0.515 G - 0.100 B. The 16-bit chroma weights
// carry the number n of pixels summed besides: 58760 ~ 2 * 3572 * 255/31, 117521 ~ 4 * 3572 *
// 255/31; the RGB565 green weights are the RGB555 ones x 31/63, rounded, except the packed uG,
// 19164 (38948 * 31/63 = 19164.9), kept as the converters have always had it.
constexpr Weights kDefault8 = {2449, 4809, 934, -1203, -2366, 3572, 5038, -4218, -818};
constexpr Weights kDefault555Packed = {20148, 39555, 7682, -19810, -38948, 58760, 82884, -69406, -13476};
constexpr Weights kDefault555Planar = {20148, 39555, 7682, -39622, -77897, 117521, 165769, -138814, -26953};
constexpr Weights kDefault565Packed = {20148, 19464, 7682, -19810, -19164, 58760, 82884, -34152, -13476};
constexpr Weights kDefault565Planar = {20148, 19464, 7682, -39622, -38330, 117521, 165769, -68305, -26953};

// BT.601, limited range: Kr = 0.299, Kb = 0.114, Kg = 1 - Kr - Kb = 0.587;
// Cb = (B - Y) / 1.772, Cr = (R - Y) / 1.402;
// Y scaled by 219/255 and C by 224/255.
constexpr Weights kBT601Limited8 = {
    2104,    // yR: 0.299 * 219/255 * 8192 = 2103.61
    4130,    // yG: 0.587 * 219/255 * 8192 = 4129.83
    802,     // yB: 0.114 * 219/255 * 8192 = 802.04
    -1214,   // uR: -0.299/1.772 * 224/255 * 8192 = -1214.24
    -2384,   // uG: -0.587/1.772 * 224/255 * 8192 = -2383.81
    3598,    // uB: 0.5 * 224/255 * 8192 = 3598.05
    3598,    // vR: 0.5 * 224/255 * 8192 = 3598.05
    -3013,   // vG: -0.587/1.402 * 224/255 * 8192 = -3012.92
    -585,    // vB: -0.114/1.402 * 224/255 * 8192 = -585.13
};
constexpr Weights kBT601Limited555 = {
    17304,   // yR: 0.299 * 219/255 * 255/31 * 8192 = 17303.88
    33971,   // yG: 0.587 * 219/255 * 255/31 * 8192 = 33971.17
    6597,    // yB: 0.114 * 219/255 * 255/31 * 8192 = 6597.47
    -9988,   // uR: -0.299/1.772 * 224/255 * 255/31 * 8192 = -9988.12
    -19609,  // uG: -0.587/1.772 * 224/255 * 255/31 * 8192 = -19608.78
    29597,   // uB: 0.5 * 224/255 * 255/31 * 8192 = 29596.90
    29597,   // vR: 0.5 * 224/255 * 255/31 * 8192 = 29596.90
    -24784,  // vG: -0.587/1.402 * 224/255 * 255/31 * 8192 = -24783.71
    -4813,   // vB: -0.114/1.402 * 224/255 * 255/31 * 8192 = -4813.19
};
constexpr Weights kBT601Limited565 = {
    17304,   // yR: 0.299 * 219/255 * 255/31 * 8192 = 17303.88
    16716,   // yG: 0.587 * 219/255 * 255/63 * 8192 = 16715.97
    6597,    // yB: 0.114 * 219/255 * 255/31 * 8192 = 6597.47
    -9988,   // uR: -0.299/1.772 * 224/255 * 255/31 * 8192 = -9988.12
    -9649,   // uG: -0.587/1.772 * 224/255 * 255/63 * 8192 = -9648.77
    29597,   // uB: 0.5 * 224/255 * 255/31 * 8192 = 29596.90
    29597,   // vR: 0.5 * 224/255 * 255/31 * 8192 = 29596.90
    -12195,  // vG: -0.587/1.402 * 224/255 * 255/63 * 8192 = -12195.16
    -4813,   // vB: -0.114/1.402 * 224/255 * 255/31 * 8192 = -4813.19
};
// BT.601, full range: Kr = 0.299, Kb = 0.114, Kg = 1 - Kr - Kb = 0.587;
// Cb = (B - Y) / 1.772, Cr = (R - Y) / 1.402.
constexpr Weights kBT601Full8 = {
    2449,    // yR: 0.299 * 8192 = 2449.41
    4809,    // yG: 0.587 * 8192 = 4808.70
    934,     // yB: 0.114 * 8192 = 933.89
    -1382,   // uR: -0.299/1.772 * 8192 = -1382.28
    -2714,   // uG: -0.587/1.772 * 8192 = -2713.72
    4096,    // uB: 0.5 * 8192 = 4096.00
    4096,    // vR: 0.5 * 8192 = 4096.00
    -3430,   // vG: -0.587/1.402 * 8192 = -3429.89
    -666,    // vB: -0.114/1.402 * 8192 = -666.11
};
constexpr Weights kBT601Full555 = {
    20148,   // yR: 0.299 * 255/31 * 8192 = 20148.36
    39555,   // yG: 0.587 * 255/31 * 8192 = 39555.47
    7682,    // yB: 0.114 * 255/31 * 8192 = 7681.98
    -11370,  // uR: -0.299/1.772 * 255/31 * 8192 = -11370.40
    -22322,  // uG: -0.587/1.772 * 255/31 * 8192 = -22322.499
    33693,   // uB: 0.5 * 255/31 * 8192 = 33692.90
    33693,   // vR: 0.5 * 255/31 * 8192 = 33692.90
    -28214,  // vG: -0.587/1.402 * 255/31 * 8192 = -28213.60
    -5479,   // vB: -0.114/1.402 * 255/31 * 8192 = -5479.30
};
constexpr Weights kBT601Full565 = {
    20148,   // yR: 0.299 * 255/31 * 8192 = 20148.36
    19464,   // yG: 0.587 * 255/63 * 8192 = 19463.80
    7682,    // yB: 0.114 * 255/31 * 8192 = 7681.98
    -11370,  // uR: -0.299/1.772 * 255/31 * 8192 = -11370.40
    -10984,  // uG: -0.587/1.772 * 255/63 * 8192 = -10984.09
    33693,   // uB: 0.5 * 255/31 * 8192 = 33692.90
    33693,   // vR: 0.5 * 255/31 * 8192 = 33692.90
    -13883,  // vG: -0.587/1.402 * 255/63 * 8192 = -13882.88
    -5479,   // vB: -0.114/1.402 * 255/31 * 8192 = -5479.30
};
// BT.709, limited range: Kr = 0.2126, Kb = 0.0722, Kg = 1 - Kr - Kb = 0.7152;
// Cb = (B - Y) / 1.8556, Cr = (R - Y) / 1.5748;
// Y scaled by 219/255 and C by 224/255.
constexpr Weights kBT709Limited8 = {
    1496,    // yR: 0.2126 * 219/255 * 8192 = 1495.74
    5032,    // yG: 0.7152 * 219/255 * 8192 = 5031.78
    508,     // yB: 0.0722 * 219/255 * 8192 = 507.96
    -824,    // uR: -0.2126/1.8556 * 224/255 * 8192 = -824.47
    -2774,   // uG: -0.7152/1.8556 * 224/255 * 8192 = -2773.58
    3598,    // uB: 0.5 * 224/255 * 8192 = 3598.05
    3598,    // vR: 0.5 * 224/255 * 8192 = 3598.05
    -3268,   // vG: -0.7152/1.5748 * 224/255 * 8192 = -3268.13
    -330,    // vB: -0.0722/1.5748 * 224/255 * 8192 = -329.92
};
constexpr Weights kBT709Limited555 = {
    12304,   // yR: 0.2126 * 219/255 * 255/31 * 8192 = 12303.70
    41390,   // yG: 0.7152 * 219/255 * 255/31 * 8192 = 41390.42
    4178,    // yB: 0.0722 * 219/255 * 255/31 * 8192 = 4178.40
    -6782,   // uR: -0.2126/1.8556 * 224/255 * 255/31 * 8192 = -6781.96
    -22815,  // uG: -0.7152/1.8556 * 224/255 * 255/31 * 8192 = -22814.94
    29597,   // uB: 0.5 * 224/255 * 255/31 * 8192 = 29596.90
    29597,   // vR: 0.5 * 224/255 * 255/31 * 8192 = 29596.90
    -26883,  // vG: -0.7152/1.5748 * 224/255 * 255/31 * 8192 = -26883.04
    -2714,   // vB: -0.0722/1.5748 * 224/255 * 255/31 * 8192 = -2713.86
};
constexpr Weights kBT709Limited565 = {
    12304,   // yR: 0.2126 * 219/255 * 255/31 * 8192 = 12303.70
    20367,   // yG: 0.7152 * 219/255 * 255/63 * 8192 = 20366.72
    4178,    // yB: 0.0722 * 219/255 * 255/31 * 8192 = 4178.40
    -6782,   // uR: -0.2126/1.8556 * 224/255 * 255/31 * 8192 = -6781.96
    -11226,  // uG: -0.7152/1.8556 * 224/255 * 255/63 * 8192 = -11226.40
    29597,   // uB: 0.5 * 224/255 * 255/31 * 8192 = 29596.90
    29597,   // vR: 0.5 * 224/255 * 255/31 * 8192 = 29596.90
    -13228,  // vG: -0.7152/1.5748 * 224/255 * 255/63 * 8192 = -13228.16
    -2714,   // vB: -0.0722/1.5748 * 224/255 * 255/31 * 8192 = -2713.86
};
// BT.709, full range: Kr = 0.2126, Kb = 0.0722, Kg = 1 - Kr - Kb = 0.7152;
// Cb = (B - Y) / 1.8556, Cr = (R - Y) / 1.5748.
constexpr Weights kBT709Full8 = {
    1742,    // yR: 0.2126 * 8192 = 1741.62
    5859,    // yG: 0.7152 * 8192 = 5858.92
    591,     // yB: 0.0722 * 8192 = 591.46
    -939,    // uR: -0.2126/1.8556 * 8192 = -938.57
    -3157,   // uG: -0.7152/1.8556 * 8192 = -3157.43
    4096,    // uB: 0.5 * 8192 = 4096.00
    4096,    // vR: 0.5 * 8192 = 4096.00
    -3720,   // vG: -0.7152/1.5748 * 8192 = -3720.42
    -376,    // vB: -0.0722/1.5748 * 8192 = -375.58
};
constexpr Weights kBT709Full555 = {
    14326,   // yR: 0.2126 * 255/31 * 8192 = 14326.22
    48194,   // yG: 0.7152 * 255/31 * 8192 = 48194.33
    4865,    // yB: 0.0722 * 255/31 * 8192 = 4865.26
    -7721,   // uR: -0.2126/1.8556 * 255/31 * 8192 = -7720.53
    -25972,  // uG: -0.7152/1.8556 * 255/31 * 8192 = -25972.37
    33693,   // uB: 0.5 * 255/31 * 8192 = 33692.90
    33693,   // vR: 0.5 * 255/31 * 8192 = 33692.90
    -30603,  // vG: -0.7152/1.5748 * 255/31 * 8192 = -30603.46
    -3089,   // vB: -0.0722/1.5748 * 255/31 * 8192 = -3089.44
};
constexpr Weights kBT709Full565 = {
    14326,   // yR: 0.2126 * 255/31 * 8192 = 14326.22
    23715,   // yG: 0.7152 * 255/63 * 8192 = 23714.67
    4865,    // yB: 0.0722 * 255/31 * 8192 = 4865.26
    -7721,   // uR: -0.2126/1.8556 * 255/31 * 8192 = -7720.53
    -12780,  // uG: -0.7152/1.8556 * 255/63 * 8192 = -12780.05
    33693,   // uB: 0.5 * 255/31 * 8192 = 33692.90
    33693,   // vR: 0.5 * 255/31 * 8192 = 33692.90
    -15059,  // vG: -0.7152/1.5748 * 255/63 * 8192 = -15058.85
    -3089,   // vB: -0.0722/1.5748 * 255/31 * 8192 = -3089.44
};


// Luma adds 0.5 x 8192 = 4096 (rounding to nearest), and 16 x 8192 besides in limited range; the
// default planar RGB32 luma adds 0 (it truncates). Chroma adds 128.5 n: 257 packed, 514 planar,
// which with the division by n rounds U and V of the mean to nearest.
constexpr std::int32_t kRound = 4096, kLimitedY = 16 * 8192 + kRound;
constexpr std::int32_t kPackedC = 257, kPlanarC = 514;

// Indexed by colour, then [packed, planar].
struct FormatTables {
    Coefficients t[5][2];
};

constexpr FormatTables kTables8 = {{
    {Table(kDefault8, kRound, kPackedC), Table(kDefault8, kRound, kPlanarC)},
    {Table(kBT601Limited8, kLimitedY, kPackedC), Table(kBT601Limited8, kLimitedY, kPlanarC)},
    {Table(kBT709Limited8, kLimitedY, kPackedC), Table(kBT709Limited8, kLimitedY, kPlanarC)},
    {Table(kBT601Full8, kRound, kPackedC), Table(kBT601Full8, kRound, kPlanarC)},
    {Table(kBT709Full8, kRound, kPackedC), Table(kBT709Full8, kRound, kPlanarC)},
}};
constexpr Coefficients kDefault32Planar = Table(kDefault8, 0, kPlanarC);
constexpr FormatTables kTables555 = {{
    {Table(kDefault555Packed, kRound, kPackedC), Table(kDefault555Planar, kRound, kPlanarC)},
    {Table(kBT601Limited555, kLimitedY, kPackedC), Table(kBT601Limited555, kLimitedY, kPlanarC)},
    {Table(kBT709Limited555, kLimitedY, kPackedC), Table(kBT709Limited555, kLimitedY, kPlanarC)},
    {Table(kBT601Full555, kRound, kPackedC), Table(kBT601Full555, kRound, kPlanarC)},
    {Table(kBT709Full555, kRound, kPackedC), Table(kBT709Full555, kRound, kPlanarC)},
}};
constexpr FormatTables kTables565 = {{
    {Table(kDefault565Packed, kRound, kPackedC), Table(kDefault565Planar, kRound, kPlanarC)},
    {Table(kBT601Limited565, kLimitedY, kPackedC), Table(kBT601Limited565, kLimitedY, kPlanarC)},
    {Table(kBT709Limited565, kLimitedY, kPackedC), Table(kBT709Limited565, kLimitedY, kPlanarC)},
    {Table(kBT601Full565, kRound, kPackedC), Table(kBT601Full565, kRound, kPlanarC)},
    {Table(kBT709Full565, kRound, kPackedC), Table(kBT709Full565, kRound, kPlanarC)},
}};

struct Range {
    long long r, g, b;
};

constexpr Range MaxOf(RgbFormat format)
{
    switch (format) {
    case RgbFormat::RGB555: return {31, 31, 31};
    case RgbFormat::RGB565: return {31, 63, 31};
    default: return {255, 255, 255};
    }
}

constexpr long long Mag(std::int32_t w) { return w < 0 ? -(long long)w : (long long)w; }

constexpr bool Valid(const Coefficients& k, RgbFormat format, bool planar)
{
    const Range m = MaxOf(format);
    const long long n = planar ? 4 : 2, limit = 1LL << 31, offset = 8192 * Mag(k.cOffset);
    const long long y = Mag(k.yR) * m.r + Mag(k.yG) * m.g + Mag(k.yB) * m.b + Mag(k.yAdd);
    const long long u = n * (Mag(k.uR) * m.r + Mag(k.uG) * m.g + Mag(k.uB) * m.b) + offset;
    const long long v = n * (Mag(k.vR) * m.r + Mag(k.vG) * m.g + Mag(k.vB) * m.b) + offset;
    return y < limit && u < limit && v < limit;
}

constexpr bool AllValid(const FormatTables& t, RgbFormat format)
{
    for (int c = 0; c < 5; ++c)
        if (!Valid(t.t[c][0], format, false) || !Valid(t.t[c][1], format, true))
            return false;
    return true;
}

static_assert(AllValid(kTables8, RgbFormat::RGB24) && AllValid(kTables555, RgbFormat::RGB555) &&
                  AllValid(kTables565, RgbFormat::RGB565) && Valid(kDefault32Planar, RgbFormat::RGB32, true),
              "a table exceeds the 32-bit range");

} // namespace

int BytesPerPixel(RgbFormat format)
{
    switch (format) {
    case RgbFormat::RGB24: return 3;
    case RgbFormat::RGB32: return 4;
    case RgbFormat::RGB555:
    case RgbFormat::RGB565: return 2;
    }
    return 0;
}

bool ValidCoefficients(const Coefficients& k, RgbFormat format, bool planar)
{
    return Valid(k, format, planar);
}

bool IsColour(int value)
{
    return value >= int(Colour::Default) && value <= int(Colour::BT709Full);
}

const Coefficients& CoefficientsFor(RgbFormat format, bool planar, Colour colour)
{
    const int c = IsColour(int(colour)) ? int(colour) : 0;
    if (format == RgbFormat::RGB32 && planar && c == 0)
        return kDefault32Planar;
    const FormatTables& t =
        format == RgbFormat::RGB555 ? kTables555 : format == RgbFormat::RGB565 ? kTables565 : kTables8;
    return t.t[c][planar ? 1 : 0];
}

} // namespace nz::rgbyuv
