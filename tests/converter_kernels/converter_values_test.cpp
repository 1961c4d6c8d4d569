// Exact values, row order, plane placement, source strides and subtype pairs of the converters.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "converter_test_util.h"

using namespace convtest;

namespace {

using Rgb = std::array<int, 3>;

// An empty vector counts as a mismatch, so a conversion that yields no samples fails instead of
// passing for want of anything to compare. The bytes are promoted to int for the comparison, so a
// negative `value` can match nothing.
bool AllEqual(const std::vector<std::uint8_t>& v, int value)
{
    for (std::uint8_t b : v)
        if (b != value)
            return false;
    return !v.empty();
}

// One colour in raw components and what every pixel, pair or block of a frame of it gives.
// -1: not checked.
struct ColourCase {
    const char* name;
    Src src;
    Layout layout;
    // Full scale depends on the source: 255 for the 8-bit formats, 31 for 5-bit components and 63
    // for RGB565 green. That is why {16, 32, 16} in RGB565 is not quite grey: 16/31 is 0.516 but
    // 32/63 is 0.508, which leaves the expected chroma just off 128.
    Rgb rgb;
    // The luma is compared in every case. A negative `u` switches off both chroma checks, so `v`
    // is not looked at on its own.
    int y, u, v;
};

// The numbers fit Y = 0.299 R + 0.587 G + 0.114 B, U = 128 + 0.492 (B - Y) and V = 128 + 0.877 (R
// - Y), clipped to 0..255. Red 255 gives Y 76.2, U 128 - 37.5 = 91 and V 285, clipped to 255. With
// the 16-bit gain the same red gives U 128 - 75 = 53 packed and 128 - 150, clipped to 0, planar.
// R2 and green tell rounding from truncation: 0.598 becomes 1 or 0, and 149.685 becomes 150 or
// 149.
const ColourCase kColourCases[] = {
    // 8-bit sources, packed and planar alike except the planar RGB32 luma, which truncates.
    {"black", Src::RGB24, Layout::Packed, {0, 0, 0}, 0, 128, 128},
    {"white", Src::RGB24, Layout::Packed, {255, 255, 255}, 255, 128, 128},
    {"red", Src::RGB24, Layout::Packed, {255, 0, 0}, 76, 91, 255},
    {"green", Src::RGB24, Layout::Packed, {0, 255, 0}, 150, 54, 0},
    {"blue", Src::RGB24, Layout::Packed, {0, 0, 255}, 29, 239, 103},
    {"grey 128", Src::RGB24, Layout::Packed, {128, 128, 128}, 128, 128, 128},
    {"R2", Src::RGB24, Layout::Packed, {2, 0, 0}, 1, -1, -1},
    {"black", Src::RGB32, Layout::Packed, {0, 0, 0}, 0, 128, 128},
    {"white", Src::RGB32, Layout::Packed, {255, 255, 255}, 255, 128, 128},
    {"red", Src::RGB32, Layout::Packed, {255, 0, 0}, 76, 91, 255},
    {"green", Src::RGB32, Layout::Packed, {0, 255, 0}, 150, 54, 0},
    {"blue", Src::RGB32, Layout::Packed, {0, 0, 255}, 29, 239, 103},
    {"grey 128", Src::RGB32, Layout::Packed, {128, 128, 128}, 128, 128, 128},
    {"R2", Src::RGB32, Layout::Packed, {2, 0, 0}, 1, -1, -1},
    {"black", Src::RGB24, Layout::Planar, {0, 0, 0}, 0, 128, 128},
    {"white", Src::RGB24, Layout::Planar, {255, 255, 255}, 255, 128, 128},
    {"red", Src::RGB24, Layout::Planar, {255, 0, 0}, 76, 91, 255},
    {"green", Src::RGB24, Layout::Planar, {0, 255, 0}, 150, 54, 0},
    {"blue", Src::RGB24, Layout::Planar, {0, 0, 255}, 29, 239, 103},
    {"grey 128", Src::RGB24, Layout::Planar, {128, 128, 128}, 128, 128, 128},
    {"R2", Src::RGB24, Layout::Planar, {2, 0, 0}, 1, -1, -1},
    {"black", Src::RGB32, Layout::Planar, {0, 0, 0}, 0, 128, 128},
    {"white", Src::RGB32, Layout::Planar, {255, 255, 255}, 255, 128, 128},
    {"red", Src::RGB32, Layout::Planar, {255, 0, 0}, 76, 91, 255},
    {"green", Src::RGB32, Layout::Planar, {0, 255, 0}, 149, 54, 0},
    {"blue", Src::RGB32, Layout::Planar, {0, 0, 255}, 29, 239, 103},
    {"grey 128", Src::RGB32, Layout::Planar, {128, 128, 128}, 128, 128, 128},
    {"R2", Src::RGB32, Layout::Planar, {2, 0, 0}, 0, -1, -1},
    // 16-bit sources: chroma moves 2x (packed) or 4x (planar) as far from 128 before clipping.
    {"black", Src::RGB555, Layout::Packed, {0, 0, 0}, 0, 128, 128},
    {"white", Src::RGB555, Layout::Packed, {31, 31, 31}, 255, 128, 128},
    {"red", Src::RGB555, Layout::Packed, {31, 0, 0}, 76, 53, 255},
    {"green", Src::RGB555, Layout::Packed, {0, 31, 0}, 150, 0, 0},
    {"blue", Src::RGB555, Layout::Packed, {0, 0, 31}, 29, 255, 77},
    {"grey 16", Src::RGB555, Layout::Packed, {16, 16, 16}, 132, 128, 128},
    {"black", Src::RGB555, Layout::Planar, {0, 0, 0}, 0, 128, 128},
    {"white", Src::RGB555, Layout::Planar, {31, 31, 31}, 255, 128, 128},
    {"red", Src::RGB555, Layout::Planar, {31, 0, 0}, 76, 0, 255},
    {"green", Src::RGB555, Layout::Planar, {0, 31, 0}, 150, 0, 0},
    {"blue", Src::RGB555, Layout::Planar, {0, 0, 31}, 29, 255, 26},
    {"grey 16", Src::RGB555, Layout::Planar, {16, 16, 16}, 132, 128, 128},
    {"black", Src::RGB565, Layout::Packed, {0, 0, 0}, 0, 128, 128},
    {"white", Src::RGB565, Layout::Packed, {31, 63, 31}, 255, 128, 128},
    {"red", Src::RGB565, Layout::Packed, {31, 0, 0}, 76, 53, 255},
    {"green", Src::RGB565, Layout::Packed, {0, 63, 0}, 150, 0, 0},
    {"blue", Src::RGB565, Layout::Packed, {0, 0, 31}, 29, 255, 77},
    {"R16 G32 B16", Src::RGB565, Layout::Packed, {16, 32, 16}, 130, 129, 130},
    {"black", Src::RGB565, Layout::Planar, {0, 0, 0}, 0, 128, 128},
    {"white", Src::RGB565, Layout::Planar, {31, 63, 31}, 255, 128, 128},
    {"red", Src::RGB565, Layout::Planar, {31, 0, 0}, 76, 0, 255},
    {"green", Src::RGB565, Layout::Planar, {0, 63, 0}, 150, 0, 0},
    {"blue", Src::RGB565, Layout::Planar, {0, 0, 31}, 29, 255, 26},
    {"R16 G32 B16", Src::RGB565, Layout::Planar, {16, 32, 16}, 130, 130, 132},
};

// 70 pixels a row: whole SIMD blocks and a tail, in every row variant.
TEST(ConverterValues, SolidColourFrames)
{
    for (const ColourCase& c : kColourCases) {
        const Kind k{c.src, c.layout};
        // The frame is built once per case, since its bytes depend on neither the row variant nor
        // the flip. Rows are tight: for RGB24 that is 210 bytes, not a multiple of 4, so row
        // starts after the first are not DWORD-aligned.
        const auto frame = MakeFrame(c.src, 70, 4, [&](int, int) { return c.rgb; });
        for (SimdLevel level : UsableLevels())
            for (bool flip : {false, true}) {
                SCOPED_TRACE(Name(k) + " " + c.name + " " + LevelName(level));
                const Planes p = ConvertFrame(k, 70, 4, frame, flip, 0, level);
                EXPECT_TRUE(AllEqual(p.y, c.y));
                // Cases with -1 are there for their luma rounding alone.
                if (c.u >= 0) {
                    EXPECT_TRUE(AllEqual(p.u, c.u));
                    EXPECT_TRUE(AllEqual(p.v, c.v));
                }
            }
    }
}

// Source row 0 white, row 1 black: the flip moves luma rows, planar chroma stays.
TEST(ConverterValues, TwoByTwoFlip)
{
    // The rows differ only in brightness, so luma shows the row order: 255, 255 followed by 0, 0
    // or the reverse.
    const auto frame = MakeFrame(Src::RGB24, 2, 2, [](int, int y) { return y == 0 ? Rgb{255, 255, 255} : Rgb{0, 0, 0}; });
    for (Layout layout : {Layout::Packed, Layout::Planar}) {
        SCOPED_TRACE(layout == Layout::Packed ? "packed" : "planar");
        const Planes upright = ConvertFrame({Src::RGB24, layout}, 2, 2, frame, false);
        const Planes flipped = ConvertFrame({Src::RGB24, layout}, 2, 2, frame, true);
        EXPECT_EQ(upright.y, (std::vector<std::uint8_t>{255, 255, 0, 0}));
        EXPECT_EQ(flipped.y, (std::vector<std::uint8_t>{0, 0, 255, 255}));
        // The single 2x2 block covers both source rows, so its chroma comes from the same four
        // pixels in either order. Packed output has a chroma pair for each row, which moves with
        // its row, so the comparison is not made there.
        if (layout == Layout::Planar) {
            EXPECT_EQ(upright.u, flipped.u);
            EXPECT_EQ(upright.v, flipped.v);
        }
    }
}

// Flipped conversion of a frame equals upright conversion of the frame with its rows reversed:
// every packed row and every planar plane row lands where the row order puts it.
TEST(ConverterValues, FlipReversesRowsInEveryLayout)
{
    // A fixed seed makes a failure repeatable; the standard defines the output sequence of
    // mt19937, so it does not vary with the library.
    std::mt19937 rng(7);
    const int w = 6, h = 6;
    for (const Kind& k : kAllKinds) {
        SCOPED_TRACE(Name(k));
        const int stride = w * Bpp(k.src);
        std::vector<std::uint8_t> frame(std::size_t(stride) * h), mirrored(frame.size());
        // Raw bytes are drawn instead of going through PutPixel, so the unused RGB32 byte and
        // RGB555 bit 15 vary too.
        for (auto& b : frame)
            b = std::uint8_t(rng());
        // Source row r goes to row h - 1 - r: row 0 lands in row 5, row 1 in row 4.
        for (int r = 0; r < h; ++r)
            std::copy_n(&frame[std::size_t(r) * stride], stride, &mirrored[std::size_t(h - 1 - r) * stride]);
        const Planes flipped = ConvertFrame(k, w, h, frame, true);
        const Planes reference = ConvertFrame(k, w, h, mirrored, false);
        EXPECT_EQ(flipped.y, reference.y);
        EXPECT_EQ(flipped.u, reference.u);
        EXPECT_EQ(flipped.v, reference.v);
        // Guards against a frame whose luma reads the same from top and bottom, for which the
        // comparisons above would hold even if the flip did nothing.
        EXPECT_NE(flipped.y, ConvertFrame(k, w, h, frame, false).y);
    }
}

// One 2x2 RGB555 block of four colours: both row orders give the same chroma, luma rows swap.
TEST(ConverterValues, FlippedAndUprightShareChromaOfABlock)
{
    // Indexed as [y][x]: red and green above, blue and a mixed colour below. Four different pixels
    // make the shared chroma depend on the whole block and not on one repeated colour.
    const Rgb colours[2][2] = {{{31, 0, 0}, {0, 31, 0}}, {{0, 0, 31}, {20, 25, 5}}};
    const auto frame = MakeFrame(Src::RGB555, 2, 2, [&](int x, int y) { return colours[y][x]; });
    ConvRGB555toYUV420FixP c(2, 2);
    std::uint8_t y1[4], u1, v1, y2[4], u2, v2;
    // The two row orders are called directly, so `m_Flip` is not set here. A 2x2 frame has one U
    // and one V sample, so single bytes serve as the chroma planes.
    c.ConvertUpright(frame.data(), y1, &u1, &v1);
    c.ConvertFlipped(frame.data(), y2, &u2, &v2);
    EXPECT_EQ(u1, u2);
    EXPECT_EQ(v1, v2);
    EXPECT_EQ((std::vector<std::uint8_t>{y1[2], y1[3], y1[0], y1[1]}), std::vector<std::uint8_t>(y2, y2 + 4));
    // The top left pixel is red and the one below it blue, with lumas 76 and 29. Were the rows
    // equal, the swap checked above would prove nothing.
    EXPECT_NE(y1[0], y1[2]);
}

// Left half blue, right half red. Convert writes I420 order (U plane first); ConvertPlanes writes
// each plane where it is told, YV12 putting V at w * h.
TEST(ConverterValues, PlaneOrder)
{
    // n is 8, so each chroma plane takes n / 4 = 2 bytes and a whole frame 12.
    const int w = 4, h = 2, n = w * h;
    // RGB32 can share the expected luma because blue (29.07) and red (76.2) give the same byte
    // whether rounded or truncated.
    for (Src src : {Src::RGB24, Src::RGB32}) {
        SCOPED_TRACE(SrcName(src));
        // Both rows are alike, so the expected bytes do not depend on the row order. Each half is
        // two pixels wide, so no 2x2 block mixes the colours and each chroma sample is a pure one.
        const auto frame = MakeFrame(src, w, h, [](int x, int) { return x < 2 ? Rgb{0, 0, 255} : Rgb{255, 0, 0}; });
        auto c = Make({src, Layout::Planar}, w, h);
        std::vector<std::uint8_t> i420(n * 3 / 2), yv12(n * 3 / 2);
        c->Convert(frame.data(), i420.data());
        // The arguments are in Y, U, V order whatever the memory order: U goes to offset 8 + 2 =
        // 10 and V to offset 8, behind the luma.
        Planar(c.get())->ConvertPlanes(frame.data(), yv12.data(), yv12.data() + n + n / 4, yv12.data() + n);
        // U: blue 239, red 91; V: blue 103, red 255.
        EXPECT_EQ(i420, (std::vector<std::uint8_t>{29, 29, 76, 76, 29, 29, 76, 76, 239, 91, 103, 255}));
        EXPECT_EQ(yv12, (std::vector<std::uint8_t>{29, 29, 76, 76, 29, 29, 76, 76, 103, 255, 239, 91}));
    }
}

// Convert's I420 planes are the ConvertPlanes planes, for every planar converter and row order.
TEST(ConverterValues, ConvertMatchesConvertPlanes)
{
    std::mt19937 rng(11);
    // Both sides are even, so the n / 4 = 15 chroma samples are exactly 5 x 3 blocks. In the whole
    // buffer Y takes bytes 0 to 59, U 60 to 74 and V 75 to 89.
    const int w = 10, h = 6, n = w * h;
    for (const Kind& k : kAllKinds) {
        if (k.layout != Layout::Planar)
            continue;
        SCOPED_TRACE(Name(k));
        std::vector<std::uint8_t> frame(std::size_t(n) * Bpp(k.src));
        for (auto& b : frame)
            b = std::uint8_t(rng());
        for (bool flip : {false, true}) {
            // Only `m_Flip` is set on this converter, while ConvertFrame also sets the row
            // variant, colour and stride. The comparison therefore relies on the constructor's
            // values giving the same output as ConvertFrame's defaults.
            auto c = Make(k, w, h);
            c->m_Flip = flip;
            std::vector<std::uint8_t> whole(n * 3 / 2);
            c->Convert(frame.data(), whole.data());
            const Planes p = ConvertFrame(k, w, h, frame, flip);
            EXPECT_EQ(std::vector<std::uint8_t>(whole.begin(), whole.begin() + n), p.y);
            EXPECT_EQ(std::vector<std::uint8_t>(whole.begin() + n, whole.begin() + n + n / 4), p.u);
            EXPECT_EQ(std::vector<std::uint8_t>(whole.begin() + n + n / 4, whole.end()), p.v);
        }
    }
}

// RGB24 rows at the DIB stride convert as the same pixels packed; the padding bytes are not read
// as pixels.
TEST(ConverterValues, PaddedRGB24Rows)
{
    std::mt19937 rng(3);
    // These widths leave 3 * w two bytes short of a multiple of 4: 6 pads to 8, 18 to 20 and 1926
    // to 1928. A width divisible by 4 would have no padding and would stop at the assertion below.
    for (int w : {2, 6, 642}) {
        const int h = 4, stride = DibStride(Src::RGB24, w);
        ASSERT_GT(stride, 3 * w);
        // The braces fix the order of the three draws as red, green, blue; as function arguments
        // they could be evaluated in any order.
        auto pick = [&](int, int) { return Rgb{int(rng() & 255), int(rng() & 255), int(rng() & 255)}; };
        std::vector<std::uint8_t> padded = MakeFrame(Src::RGB24, w, h, pick, stride);
        // The packed frame is copied from the padded one, not built by a second MakeFrame call,
        // because `pick` would draw new random pixels.
        std::vector<std::uint8_t> packed(std::size_t(3) * w * h);
        for (int r = 0; r < h; ++r) {
            std::copy_n(&padded[std::size_t(r) * stride], 3 * w, &packed[std::size_t(r) * 3 * w]);
            // Replaces MakeFrame's constant fill with random bytes, which differ from row to row,
            // so padding taken for pixels would upset the comparison.
            for (int i = 3 * w; i < stride; ++i)
                padded[std::size_t(r) * stride + i] = std::uint8_t(rng());
        }
        for (Layout layout : {Layout::Packed, Layout::Planar})
            for (bool flip : {false, true}) {
                SCOPED_TRACE(std::to_string(w) + (layout == Layout::Packed ? " packed" : " planar") +
                             (flip ? " flipped" : " upright"));
                // Only the padded frame passes its stride; the packed one leaves it at 0,
                // ConvertFrame's default for tight rows.
                const Planes a = ConvertFrame({Src::RGB24, layout}, w, h, padded, flip, stride);
                const Planes b = ConvertFrame({Src::RGB24, layout}, w, h, packed, flip);
                EXPECT_EQ(a.y, b.y);
                EXPECT_EQ(a.u, b.u);
                EXPECT_EQ(a.v, b.v);
            }
    }
}

// Width 2, height 1: one packed group; the planar kernels have no row pair and write nothing.
TEST(ConverterValues, SingleRowFrame)
{
    const auto frame = MakeFrame(Src::RGB24, 2, 1, [](int, int) { return Rgb{255, 0, 0}; });
    for (bool flip : {false, true}) {
        ConvRGB24toYUYV_FixP packed(2, 1);
        packed.m_Flip = flip;
        Guarded out(4);
        packed.Convert(frame.data(), out.Data());
        // Byte order is Y, U, Y, V: both pixels are red with luma 76 and share U 91 and V 255.
        EXPECT_EQ(out.Contents(), (std::vector<std::uint8_t>{76, 91, 76, 255}));
        EXPECT_TRUE(out.CanariesIntact());

        ConvRGB24toYUV420FixP planar(2, 1);
        planar.m_Flip = flip;
        // Three bytes is w * h * 3 / 2 for this size: two luma samples and no room for a full
        // chroma pair, so a stray chroma write would reach the canaries.
        Guarded whole(3);
        planar.Convert(frame.data(), whole.Data());
        // 0x5A is the fill Guarded puts in the buffer, so finding it again shows that nothing was
        // written.
        EXPECT_EQ(whole.Contents(), (std::vector<std::uint8_t>{0x5A, 0x5A, 0x5A}));
        EXPECT_TRUE(whole.CanariesIntact());
    }
}

// An odd planar height converts the first h - 1 rows (flipped: the last h - 1 source rows) and
// leaves the last output row as it was.
TEST(ConverterValues, OddPlanarHeightLeavesLastRow)
{
    const int w = 2, h = 3;
    // Each row has its own luma, so the output tells which source rows were used: upright takes
    // rows 0 and 1, flipped takes row 2 and then row 1.
    const Rgb rows[3] = {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}};
    const auto frame = MakeFrame(Src::RGB24, w, h, [&](int, int y) { return rows[y]; });
    const Planes upright = ConvertFrame({Src::RGB24, Layout::Planar}, w, h, frame, false);
    const Planes flipped = ConvertFrame({Src::RGB24, Layout::Planar}, w, h, frame, true);
    // ConvertFrame fills the luma plane with 0x5A before converting, which is what the untouched
    // third row still holds.
    EXPECT_EQ(upright.y, (std::vector<std::uint8_t>{255, 255, 0, 0, 0x5A, 0x5A}));
    EXPECT_EQ(flipped.y, (std::vector<std::uint8_t>{128, 128, 0, 0, 0x5A, 0x5A}));
    // Chroma has h / 2 = 1 row, so the odd row adds no sample; white and black are both neutral
    // and give 128.
    EXPECT_EQ(upright.u, (std::vector<std::uint8_t>{128}));
}

// Tries each of the eight converters with 72 pairs of input and output subtype, rejected ones and
// null pointers included, against a rule written out separately in `accepts`. Widening what a
// converter takes means changing that rule as well.
TEST(ConverterValues, CanConvertPairs)
{
    namespace st = nz::subtype;
    const GUID* inputs[] = {&st::RGB24, &st::RGB32, &st::ARGB32, &st::RGB555, &st::RGB565, &st::ARGB1555, &st::YUY2, nullptr};
    const GUID* outputs[] = {&st::YUYV, &st::YUY2, &st::Planar420, &st::I420, &st::YV12, &st::IYUV, &st::UYVY, &st::RGB24, nullptr};
    // Works on the addresses held in the two lists, so it must be given the list entries and not
    // the copies made below. A null pointer equals none of the named subtypes and so is expected
    // to be refused on either side.
    auto accepts = [&](Kind k, const GUID* in, const GUID* out) {
        const bool inOk = (k.src == Src::RGB24 && in == &st::RGB24) ||
                          (k.src == Src::RGB32 && (in == &st::RGB32 || in == &st::ARGB32)) ||
                          (k.src == Src::RGB555 && in == &st::RGB555) || (k.src == Src::RGB565 && in == &st::RGB565);
        // Near relatives are expected to be refused: IYUV beside I420, UYVY beside YUY2 and, on
        // the input side, ARGB1555 beside RGB555.
        const bool outOk = k.layout == Layout::Packed ? (out == &st::YUYV || out == &st::YUY2)
                                                      : (out == &st::Planar420 || out == &st::I420 || out == &st::YV12);
        return inOk && outOk;
    };
    for (const Kind& k : kAllKinds) {
        auto c = Make(k, 2, 2);
        for (const GUID* in : inputs)
            for (const GUID* out : outputs) {
                // Compared by value, not by address.
                GUID inCopy{}, outCopy{};
                if (in)
                    inCopy = *in;
                if (out)
                    outCopy = *out;
                // Null entries are passed on as null, not as a zeroed GUID, so a missing subtype
                // is tested as such; the failure message prints 0 for it.
                EXPECT_EQ(c->CanConvert(in ? &inCopy : nullptr, out ? &outCopy : nullptr), accepts(k, in, out))
                    << Name(k) << " input " << (in ? in->Data1 : 0) << " output " << (out ? out->Data1 : 0);
            }
    }
}

} // namespace
