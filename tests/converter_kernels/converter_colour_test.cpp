// The colour settings against the standards' real-valued formulas (reference colours and random
// frames, every source format, layout and row variant), NV12 against I420 of the same frame, and
// the converter factory. The reference takes each component widened to 0..1 (c / 255, or c / 31,
// c / 63 for the 16-bit formats) and chroma of the mean of the sample's pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <typeinfo>

#include "converter_test_util.h"

using namespace convtest;
using nz::rgbyuv::Colour;

namespace {

const Colour kStandardColours[] = {Colour::BT601Limited, Colour::BT709Limited, Colour::BT601Full, Colour::BT709Full};

struct Yuv {
    double y, u, v;
};

std::array<double, 3> MaxOf(Src s)
{
    switch (s) {
    case Src::RGB555: return {31, 31, 31};
    case Src::RGB565: return {31, 63, 31};
    default: return {255, 255, 255};
    }
}

// E = Kr R + Kg G + Kb B; limited: Y = 16 + 219 E, C = 128 + 224 (X - E) / (2 (1 - Kx));
// full: Y = 255 E, C = 128 + 255 (X - E) / (2 (1 - Kx)); clipped to 0..255.
Yuv Reference(Colour c, Src s, std::array<double, 3> rgb)
{
    const bool bt709 = c == Colour::BT709Limited || c == Colour::BT709Full;
    const bool full = c == Colour::BT601Full || c == Colour::BT709Full;
    const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
    const auto max = MaxOf(s);
    const double r = rgb[0] / max[0], g = rgb[1] / max[1], b = rgb[2] / max[2];
    const double e = kr * r + kg * g + kb * b;
    const double ys = full ? 255 : 219, cs = full ? 255 : 224, yo = full ? 0 : 16;
    auto clip = [](double x) { return std::min(255.0, std::max(0.0, x)); };
    return {clip(yo + ys * e), clip(128 + cs * (b - e) / (2 * (1 - kb))), clip(128 + cs * (r - e) / (2 * (1 - kr)))};
}

using Rgb = std::array<int, 3>;

// Black, white, the 75% bars and the primaries, in the format's component range.
std::vector<std::pair<const char*, Rgb>> ReferenceColours(Src s)
{
    const auto max = MaxOf(s);
    auto at = [&](double r, double g, double b) {
        return Rgb{int(std::lround(r * max[0])), int(std::lround(g * max[1])), int(std::lround(b * max[2]))};
    };
    return {{"black", at(0, 0, 0)},          {"white", at(1, 1, 1)},           {"75% white", at(.75, .75, .75)},
            {"75% yellow", at(.75, .75, 0)}, {"75% cyan", at(0, .75, .75)},    {"75% green", at(0, .75, 0)},
            {"75% magenta", at(.75, 0, .75)}, {"75% red", at(.75, 0, 0)},      {"75% blue", at(0, 0, .75)},
            {"red", at(1, 0, 0)},            {"green", at(0, 1, 0)},           {"blue", at(0, 0, 1)}};
}

std::vector<Kind> EveryKind()
{
    std::vector<Kind> kinds(std::begin(kAllKinds), std::end(kAllKinds));
    kinds.insert(kinds.end(), std::begin(kNV12Kinds), std::end(kNV12Kinds));
    return kinds;
}

// Each sample within 1 of the formula; the rounded formula itself wherever it is not within 0.05
// of a half (the weights are rounded to 1/8192).
void ExpectNear(const std::vector<std::uint8_t>& samples, double ref, const char* what)
{
    ASSERT_FALSE(samples.empty());
    for (std::uint8_t s : samples) {
        EXPECT_LE(std::fabs(s - ref), 1.0) << what << " " << int(s) << " for " << ref;
        if (std::fabs(ref - std::floor(ref) - 0.5) > 0.05) {
            EXPECT_EQ(s, std::lround(ref)) << what << " for " << ref;
        }
    }
}

// Every weight of the standard tables is its coefficient x the range scale x 8192 (x 255/31 or
// 255/63 for 5- and 6-bit components), rounded to nearest: a slip that stays within 1 of the
// formula still shows here.
TEST(ConverterColour, TablesAreTheRoundedCoefficients)
{
    for (Colour colour : kStandardColours)
        for (Src s : {Src::RGB24, Src::RGB32, Src::RGB555, Src::RGB565})
            for (bool planar : {false, true}) {
                SCOPED_TRACE(std::string(SrcName(s)) + " " + ColourName(colour) + (planar ? " planar" : " packed"));
                const bool bt709 = colour == Colour::BT709Limited || colour == Colour::BT709Full;
                const bool full = colour == Colour::BT601Full || colour == Colour::BT709Full;
                const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
                const double ys = (full ? 255 : 219) / 255.0 * 8192, cs = (full ? 255 : 224) / 255.0 * 8192;
                const auto max = MaxOf(s);
                const double r = 255 / max[0], g = 255 / max[1], b = 255 / max[2];
                const double du = 2 * (1 - kb), dv = 2 * (1 - kr);
                const double want[9] = {kr * ys * r,        kg * ys * g,      kb * ys * b,
                                        -kr / du * cs * r,  -kg / du * cs * g, 0.5 * cs * b,
                                        0.5 * cs * r,       -kg / dv * cs * g, -kb / dv * cs * b};
                const nz::rgbyuv::Coefficients& k = nz::rgbyuv::CoefficientsFor(FormatOfSrc(s), planar, colour);
                const std::int32_t have[9] = {k.yR, k.yG, k.yB, k.uR, k.uG, k.uB, k.vR, k.vG, k.vB};
                for (int i = 0; i < 9; ++i)
                    EXPECT_EQ(have[i], std::lround(want[i])) << i << ": " << want[i];
                EXPECT_EQ(k.yAdd, full ? 4096 : 16 * 8192 + 4096);
                EXPECT_EQ(k.cOffset, planar ? 514 : 257);
            }
}

// 70 pixels a row: whole SIMD blocks and a tail.
TEST(ConverterColour, ReferenceColoursFollowTheFormulas)
{
    for (Colour colour : kStandardColours)
        for (const Kind& k : EveryKind())
            for (const auto& [name, rgb] : ReferenceColours(k.src)) {
                const auto frame = MakeFrame(k.src, 70, 4, [&](int, int) { return rgb; });
                const Yuv ref = Reference(colour, k.src, {double(rgb[0]), double(rgb[1]), double(rgb[2])});
                for (SimdLevel level : UsableLevels()) {
                    SCOPED_TRACE(Name(k) + " " + ColourName(colour) + " " + name + " " + LevelName(level));
                    const Planes p = ConvertFrame(k, 70, 4, frame, true, 0, level, colour);
                    ExpectNear(p.y, ref.y, "Y");
                    ExpectNear(p.u, ref.u, "U");
                    ExpectNear(p.v, ref.v, "V");
                }
            }
}

// The 75% bars (component 191) of the limited ranges, as published for BT.601 and BT.709, but
// for BT.601 yellow, whose Y is 161.3 at 191 (162 at exactly 75%).
TEST(ConverterColour, SeventyFivePercentBars)
{
    struct Bar {
        Colour colour;
        Rgb rgb;
        int y, u, v;
    } const bars[] = {
        {Colour::BT601Limited, {191, 191, 191}, 180, 128, 128}, {Colour::BT601Limited, {191, 191, 0}, 161, 44, 142},
        {Colour::BT601Limited, {0, 191, 191}, 131, 156, 44},    {Colour::BT601Limited, {0, 191, 0}, 112, 72, 58},
        {Colour::BT601Limited, {191, 0, 191}, 84, 184, 198},    {Colour::BT601Limited, {191, 0, 0}, 65, 100, 212},
        {Colour::BT601Limited, {0, 0, 191}, 35, 212, 114},      {Colour::BT601Limited, {0, 0, 0}, 16, 128, 128},
        {Colour::BT709Limited, {191, 191, 191}, 180, 128, 128}, {Colour::BT709Limited, {191, 191, 0}, 168, 44, 136},
        {Colour::BT709Limited, {0, 191, 191}, 145, 147, 44},    {Colour::BT709Limited, {0, 191, 0}, 133, 63, 52},
        {Colour::BT709Limited, {191, 0, 191}, 63, 193, 204},    {Colour::BT709Limited, {191, 0, 0}, 51, 109, 212},
        {Colour::BT709Limited, {0, 0, 191}, 28, 212, 120},      {Colour::BT709Limited, {0, 0, 0}, 16, 128, 128},
    };
    for (const Bar& b : bars) {
        const auto frame = MakeFrame(Src::RGB32, 64, 2, [&](int, int) { return b.rgb; });
        for (Layout layout : {Layout::Packed, Layout::Planar, Layout::NV12}) {
            SCOPED_TRACE(std::string(ColourName(b.colour)) + " " + std::to_string(b.rgb[0]) + " " +
                         std::to_string(b.rgb[1]) + " " + std::to_string(b.rgb[2]));
            const Planes p = ConvertFrame({Src::RGB32, layout}, 64, 2, frame, false, 0, KernelSimdLevel(), b.colour);
            EXPECT_EQ(p.y, std::vector<std::uint8_t>(p.y.size(), std::uint8_t(b.y)));
            EXPECT_EQ(p.u, std::vector<std::uint8_t>(p.u.size(), std::uint8_t(b.u)));
            EXPECT_EQ(p.v, std::vector<std::uint8_t>(p.v.size(), std::uint8_t(b.v)));
        }
    }
}

// Every sample of random frames within 1 of the formula, and their mean distance below 0.5.
TEST(ConverterColour, RandomFramesWithinOneOfTheFormulas)
{
    std::mt19937 rng(601709);
    const int w = 66, h = 6;
    for (Colour colour : kStandardColours)
        for (const Kind& k : kAllKinds) {
            SCOPED_TRACE(Name(k) + " " + ColourName(colour));
            const auto max = MaxOf(k.src);
            std::vector<Rgb> pixels(std::size_t(w) * h);
            for (Rgb& p : pixels)
                p = {int(rng() % int(max[0] + 1)), int(rng() % int(max[1] + 1)), int(rng() % int(max[2] + 1))};
            const auto frame = MakeFrame(k.src, w, h, [&](int x, int y) { return pixels[std::size_t(y) * w + x]; });
            const Planes p = ConvertFrame(k, w, h, frame, false, 0, KernelSimdLevel(), colour);
            auto at = [&](int x, int y) {
                const Rgb& c = pixels[std::size_t(y) * w + x];
                return std::array<double, 3>{double(c[0]), double(c[1]), double(c[2])};
            };
            double sum = 0, worst = 0;
            int count = 0;
            auto check = [&](std::uint8_t sample, double ref) {
                const double d = std::fabs(sample - ref);
                sum += d;
                worst = std::max(worst, d);
                ++count;
            };
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    check(p.y[std::size_t(y) * w + x], Reference(colour, k.src, at(x, y)).y);
            // Packed: one sample per pixel pair and row; planar: per 2x2 block.
            const int rows = k.layout == Layout::Packed ? 1 : 2;
            for (int by = 0; by < h / rows; ++by)
                for (int bx = 0; bx < w / 2; ++bx) {
                    std::array<double, 3> mean{0, 0, 0};
                    for (int dy = 0; dy < rows; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            for (int i = 0; i < 3; ++i)
                                mean[i] += at(2 * bx + dx, rows * by + dy)[i] / (2 * rows);
                    const Yuv ref = Reference(colour, k.src, mean);
                    check(p.u[std::size_t(by) * (w / 2) + bx], ref.u);
                    check(p.v[std::size_t(by) * (w / 2) + bx], ref.v);
                }
            EXPECT_LE(worst, 1.0);
            EXPECT_LT(sum / count, 0.5);
        }
}

// Same Y plane as the planar converter, and its U and V bytes interleaved; Convert puts the U, V
// plane right after Y.
TEST(ConverterColour, NV12IsI420Interleaved)
{
    std::mt19937 rng(12);
    const int w = 70, h = 6, n = w * h;
    for (Colour colour : kColours)
        for (const Kind& k : kNV12Kinds) {
            std::vector<std::uint8_t> frame(std::size_t(n) * Bpp(k.src));
            for (auto& b : frame)
                b = std::uint8_t(rng());
            for (bool flip : {false, true}) {
                SCOPED_TRACE(Name(k) + " " + ColourName(colour) + (flip ? " flipped" : " upright"));
                auto nv12 = Make(k, w, h), i420 = Make({k.src, Layout::Planar}, w, h);
                for (CVideoConverter* c : {nv12.get(), i420.get()}) {
                    c->m_Flip = flip;
                    c->m_Colour = colour;
                }
                std::vector<std::uint8_t> a(n * 3 / 2, 0x5A), b(n * 3 / 2, 0x5A), expect(n * 3 / 2);
                nv12->Convert(frame.data(), a.data());
                i420->Convert(frame.data(), b.data());
                std::copy_n(b.begin(), n, expect.begin());
                for (int i = 0; i < n / 4; ++i) {
                    expect[n + 2 * i] = b[n + i];
                    expect[n + 2 * i + 1] = b[n + n / 4 + i];
                }
                EXPECT_EQ(a, expect);
            }
        }
}

// The factory: the converter of each subtype pair Chromafold takes, at the colour asked for; none
// for other pairs or colours. Its default converters give the named classes' bytes.
TEST(ConverterColour, FactoryPicksTheConverter)
{
    namespace st = nz::subtype;
    struct Case {
        const GUID* in;
        const GUID* out;
        const std::type_info* type; // null: no converter
    } const cases[] = {
        {&st::RGB24, &st::YUY2, &typeid(ConvRGB24toYUYV_FixP)},
        {&st::RGB32, &st::YUYV, &typeid(ConvRGB32toYUYV_FixP)},
        {&st::ARGB32, &st::YUY2, &typeid(ConvRGB32toYUYV_FixP)},
        {&st::RGB555, &st::YUY2, &typeid(ConvRGB555toYUYV_FixP)},
        {&st::ARGB1555, &st::YUYV, &typeid(ConvRGB555toYUYV_FixP)},
        {&st::RGB565, &st::YUY2, &typeid(ConvRGB565toYUYV_FixP)},
        {&st::RGB24, &st::I420, &typeid(ConvRGB24toYUV420FixP)},
        {&st::RGB32, &st::IYUV, &typeid(ConvRGB32toYUV420FixP)},
        {&st::RGB555, &st::YV12, &typeid(ConvRGB555toYUV420FixP)},
        {&st::RGB565, &st::Planar420, &typeid(ConvRGB565toYUV420FixP)},
        {&st::RGB24, &st::NV12, &typeid(ConvRGB24toNV12FixP)},
        {&st::ARGB32, &st::NV12, &typeid(ConvRGB32toNV12FixP)},
        {&st::ARGB1555, &st::NV12, &typeid(ConvRGB555toNV12FixP)},
        {&st::RGB565, &st::NV12, &typeid(ConvRGB565toNV12FixP)},
        {&st::YUY2, &st::I420, nullptr},
        {&st::RGB24, &st::UYVY, nullptr},
        {&st::RGB24, &st::RGB24, nullptr},
        {nullptr, &st::I420, nullptr},
        {&st::RGB24, nullptr, nullptr},
    };
    for (const Case& c : cases)
        for (Colour colour : kColours) {
            SCOPED_TRACE(std::string(c.type ? c.type->name() : "none") + " " + ColourName(colour));
            const std::unique_ptr<CVideoConverter> made(CreateVideoConverter(c.in, c.out, 8, 4, colour));
            ASSERT_EQ(made != nullptr, c.type != nullptr);
            if (!made)
                continue;
            EXPECT_EQ(typeid(*made), *c.type);
            EXPECT_EQ(made->m_Colour, colour);
            EXPECT_EQ(made->m_Width, 8);
            EXPECT_EQ(made->m_Height, 4);
            EXPECT_FALSE(made->m_Flip);
        }
    EXPECT_EQ(CreateVideoConverter(&st::RGB24, &st::I420, 8, 4, Colour(5)), nullptr);
    EXPECT_EQ(CreateVideoConverter(&st::RGB24, &st::I420, 8, 4, Colour(-1)), nullptr);
    EXPECT_FALSE(nz::rgbyuv::IsColour(5));
    EXPECT_TRUE(nz::rgbyuv::IsColour(4));

    // NV12 converters answer for their inputs and NV12 only.
    auto nv12 = Make({Src::RGB32, Layout::NV12}, 8, 4);
    EXPECT_TRUE(nv12->CanConvert(&st::ARGB32, &st::NV12));
    EXPECT_FALSE(nv12->CanConvert(&st::RGB32, &st::I420));
    EXPECT_FALSE(nv12->CanConvert(&st::RGB24, &st::NV12));
}

// The default colour set back after another, and a value outside the settings: the bytes of a
// converter that was never given one.
TEST(ConverterColour, DefaultColourKeepsTheConvertersBytes)
{
    std::mt19937 rng(0);
    const int w = 70, h = 4;
    for (const Kind& k : EveryKind()) {
        SCOPED_TRACE(Name(k));
        std::vector<std::uint8_t> frame(std::size_t(w) * h * Bpp(k.src));
        for (auto& b : frame)
            b = std::uint8_t(rng());
        const Planes untouched = ConvertFrame(k, w, h, frame, false);
        const Planes unknown = ConvertFrame(k, w, h, frame, false, 0, KernelSimdLevel(), Colour(9));
        EXPECT_EQ(unknown.y, untouched.y);
        EXPECT_EQ(unknown.u, untouched.u);
        EXPECT_EQ(unknown.v, untouched.v);

        auto c = Make(k, w, h);
        std::vector<std::uint8_t> once(w * h * 2), again(once.size());
        c->Convert(frame.data(), once.data());
        c->m_Colour = Colour::BT709Full;
        c->Convert(frame.data(), again.data());
        EXPECT_NE(again, once);
        c->m_Colour = Colour::Default;
        c->Convert(frame.data(), again.data());
        EXPECT_EQ(again, once);
    }
}

} // namespace
