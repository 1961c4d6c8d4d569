// Bands: output rows [first, first + count) converted into the whole frame's destination. Every
// split of a frame into consecutive bands, aligned to BandRows() or not, must write each byte of
// the whole-frame conversion exactly once and nothing else, in every layout (YV12's plane order
// too), both row orders, with and without field rows.
#include <gtest/gtest.h>

#include <random>

#include "converter_test_util.h"

using namespace convtest;

namespace {

std::vector<Kind> EveryKind()
{
    std::vector<Kind> kinds(std::begin(kAllKinds), std::end(kAllKinds));
    kinds.insert(kinds.end(), std::begin(kNV12Kinds), std::end(kNV12Kinds));
    return kinds;
}

std::size_t FrameBytes(Kind k, int w, int h)
{
    // Convert's I420 places V at w * h / 4 after U, which leaves a gap for odd heights.
    const std::size_t pixels = std::size_t(w) * h, chroma = std::size_t(w / 2) * (h / 2);
    return k.layout == Layout::Packed ? 2 * pixels
           : k.layout == Layout::NV12 ? pixels + 2 * chroma
                                      : pixels + pixels / 4 + chroma;
}

// The converter's rows [first, first + count) into `dst`; vFirst: the planar planes in YV12 order.
void Band(CVideoConverter* c, Kind k, const std::uint8_t* src, std::uint8_t* dst, bool vFirst, int first, int count)
{
    const std::size_t pixels = std::size_t(c->m_Width) * c->m_Height;
    const std::size_t chroma = std::size_t(c->m_Width / 2) * (c->m_Height / 2);
    if (vFirst)
        Planar(c)->ConvertPlanesBand(src, dst, dst + pixels + chroma, dst + pixels, first, count);
    else if (k.layout == Layout::NV12 && first % 3 == 0)
        NV12(c)->ConvertPlanesBand(src, dst, dst + pixels, first, count);
    else
        c->ConvertBand(src, dst, first, count);
}

void Whole(CVideoConverter* c, const std::uint8_t* src, std::uint8_t* dst, bool vFirst)
{
    const std::size_t pixels = std::size_t(c->m_Width) * c->m_Height;
    const std::size_t chroma = std::size_t(c->m_Width / 2) * (c->m_Height / 2);
    if (vFirst)
        Planar(c)->ConvertPlanes(src, dst, dst + pixels + chroma, dst + pixels);
    else
        c->Convert(src, dst);
}

// Consecutive bands covering [0, h): of whole units (`aligned`) or of any row counts, with a
// last band that may reach past the frame.
std::vector<std::pair<int, int>> Split(std::mt19937& rng, int h, int unit, bool aligned)
{
    std::vector<std::pair<int, int>> bands;
    std::uniform_int_distribution<int> units(1, 3), rows(1, 7);
    for (int first = 0; first < h;) {
        int count = aligned ? unit * units(rng) : rows(rng);
        if (first + count >= h && rng() % 2)
            count += unit; // past the last row: clipped
        bands.push_back({first, count});
        first += count;
    }
    return bands;
}

struct Size {
    int w, h;
};

TEST(ConverterBands, BandsWriteEachByteOfTheWholeFrameOnce)
{
    std::mt19937 rng(24);
    const Size sizes[] = {{64, 36}, {30, 17}, {18, 16}, {2, 1}, {6, 3}, {100, 24}, {70, 22}};
    for (const Kind& k : EveryKind())
        for (const Size& size : sizes)
            for (bool flip : {false, true})
                for (bool fields : {false, true})
                    for (bool vFirst : {false, true}) {
                        if ((vFirst || fields) && k.layout == Layout::Packed)
                            continue;
                        if (vFirst && k.layout == Layout::NV12)
                            continue;
                        const int w = size.w, h = size.h;
                        std::vector<std::uint8_t> src(std::size_t(w) * h * Bpp(k.src));
                        for (auto& b : src)
                            b = std::uint8_t(rng());
                        auto c = Make(k, w, h);
                        c->m_Flip = flip;
                        c->m_FieldRows = fields;
                        const std::size_t n = FrameBytes(k, w, h);
                        std::vector<std::uint8_t> whole(n, 0x5A);
                        Whole(c.get(), src.data(), whole.data(), vFirst);
                        // What Convert leaves alone (an odd last row) no band may write either.
                        std::vector<std::uint8_t> untouched(n, 0xA5);
                        Whole(c.get(), src.data(), untouched.data(), vFirst);
                        for (bool aligned : {true, false})
                            for (int trial = 0; trial < 3; ++trial) {
                                const auto bands = Split(rng, h, c->BandRows(), aligned);
                                std::string trace = Name(k) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                                    (flip ? " flipped" : "") + (fields ? " fields" : "") +
                                                    (vFirst ? " V first" : "") + " bands";
                                for (const auto& b : bands)
                                    trace += " " + std::to_string(b.first) + "+" + std::to_string(b.second);
                                SCOPED_TRACE(trace);
                                // Each band over the complement of the whole result: the bytes it
                                // writes are the ones equal to the whole result.
                                std::vector<int> writes(n, 0);
                                for (const auto& b : bands) {
                                    Guarded out(n);
                                    for (std::size_t i = 0; i < n; ++i)
                                        out.Data()[i] = std::uint8_t(~whole[i]);
                                    Band(c.get(), k, src.data(), out.Data(), vFirst, b.first, b.second);
                                    ASSERT_TRUE(out.CanariesIntact());
                                    const std::vector<std::uint8_t> got = out.Contents();
                                    for (std::size_t i = 0; i < n; ++i) {
                                        if (got[i] == whole[i])
                                            ++writes[i];
                                        else
                                            ASSERT_EQ(got[i], std::uint8_t(~whole[i])) << "byte " << i;
                                    }
                                    // Aligned bands write luma in their own rows only.
                                    const std::size_t lumaRow = k.layout == Layout::Packed ? 2 * w : w;
                                    if (aligned)
                                        for (std::size_t i = 0; i < lumaRow * h; ++i) {
                                            const int row = int(i / lumaRow);
                                            if (got[i] == whole[i]) {
                                                ASSERT_TRUE(row >= b.first && row < b.first + b.second)
                                                    << "luma row " << row;
                                            }
                                        }
                                }
                                for (std::size_t i = 0; i < n; ++i)
                                    ASSERT_EQ(writes[i], whole[i] == untouched[i] ? 1 : 0) << "byte " << i;
                            }
                    }
}

// Bands outside the frame or empty write nothing.
TEST(ConverterBands, EmptyAndOutsideBandsWriteNothing)
{
    const int w = 16, h = 8;
    std::vector<std::uint8_t> src(std::size_t(w) * h * 4, 0x40);
    const std::pair<int, int> bands[] = {{0, 0}, {3, 0}, {8, 4}, {100, 2}, {-4, 4}, {-4, 0}, {2, -1}};
    for (const Kind& k : EveryKind())
        for (const auto& b : bands) {
            SCOPED_TRACE(Name(k) + " band " + std::to_string(b.first) + "+" + std::to_string(b.second));
            auto c = Make(k, w, h);
            Guarded out(FrameBytes(k, w, h));
            const std::vector<std::uint8_t> before = out.Contents();
            c->ConvertBand(src.data(), out.Data(), b.first, b.second);
            EXPECT_TRUE(out.CanariesIntact());
            EXPECT_EQ(out.Contents(), before);
        }
}

// A band that starts before the frame converts from row 0; one that ends past it, to the last row.
TEST(ConverterBands, BandsAreClippedToTheFrame)
{
    const int w = 8, h = 12;
    std::mt19937 rng(7);
    std::vector<std::uint8_t> src(std::size_t(w) * h * 3);
    for (auto& b : src)
        b = std::uint8_t(rng());
    for (const Kind& k : {Kind{Src::RGB24, Layout::Packed}, Kind{Src::RGB24, Layout::Planar}}) {
        auto c = Make(k, w, h);
        std::vector<std::uint8_t> whole(FrameBytes(k, w, h), 0x5A), bands(whole.size(), 0x5A);
        c->Convert(src.data(), whole.data());
        c->ConvertBand(src.data(), bands.data(), -6, 10);
        c->ConvertBand(src.data(), bands.data(), 4, 0x7FFFFFFF);
        EXPECT_EQ(bands, whole) << Name(k);
    }
}

} // namespace
