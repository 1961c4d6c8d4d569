// Every converter against a per-pixel model written from the formulas, on random frames of even
// and odd sizes, with and without flip and row padding. Output buffers carry canaries on both
// sides and start filled, so a write outside the layout or to a byte the kernel must leave alone
// shows; the source buffer ends at the last byte of the last row, so a read past it is caught by
// AddressSanitizer in the native build.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "converter_test_util.h"

using namespace convtest;

namespace {

struct Weights {
    long long wR, wG, wB, uB, uG, uR, vR, vG, vB;
};

Weights WeightsOf(Kind k)
{
    const bool packed = k.layout == Layout::Packed;
    switch (k.src) {
    case Src::RGB24:
    case Src::RGB32: return {2449, 4809, 934, 3572, 2366, 1203, 5038, 4218, 818};
    case Src::RGB555:
        return packed ? Weights{20148, 39555, 7682, 58760, 38948, 19810, 82884, 69406, 13476}
                      : Weights{20148, 39555, 7682, 117521, 77897, 39622, 165769, 138814, 26953};
    case Src::RGB565:
        return packed ? Weights{20148, 19464, 7682, 58760, 19164, 19810, 82884, 34152, 13476}
                      : Weights{20148, 19464, 7682, 117521, 38330, 39622, 165769, 68305, 26953};
    }
    return {};
}

struct Comp {
    long long r, g, b;
};

Comp Decode(Src s, const std::uint8_t* p)
{
    const long long word = p[0] + 256 * p[1];
    switch (s) {
    case Src::RGB24:
    case Src::RGB32: return {p[2], p[1], p[0]};
    case Src::RGB555: return {word / 1024 % 32, word / 32 % 32, word % 32};
    case Src::RGB565: return {word / 2048, word / 32 % 64, word % 32};
    }
    return {};
}

long long FloorDiv(long long a, long long b)
{
    long long q = a / b;
    if (a % b != 0 && a < 0)
        --q;
    return q;
}

std::uint8_t RefLuma(Kind k, Comp c)
{
    const Weights w = WeightsOf(k);
    const long long add = k.src == Src::RGB32 && k.layout == Layout::Planar ? 0 : 4096;
    return std::uint8_t(std::min<long long>((w.wR * c.r + w.wG * c.g + w.wB * c.b + add) / 8192, 255));
}

// Sums over n pixels; result centred on 128 and clipped.
void RefChroma(Kind k, Comp sum, int n, std::uint8_t* u, std::uint8_t* v)
{
    const Weights w = WeightsOf(k);
    auto finish = [n](long long s) {
        const long long t = FloorDiv(s, 8192) + (n == 2 ? 257 : 514);
        return std::uint8_t(t <= 0 ? 0 : t >= 255 * n ? 255 : t / n);
    };
    *u = finish(w.uB * sum.b - w.uG * sum.g - w.uR * sum.r);
    *v = finish(w.vR * sum.r - w.vG * sum.g - w.vB * sum.b);
}

struct Frame {
    Src src;
    int w, h, stride;
    const std::uint8_t* data;
    // Output row o of the frame comes from this source row.
    Comp At(int o, int x, bool flip) const
    {
        const int row = flip ? h - 1 - o : o;
        return Decode(src, data + std::size_t(row) * stride + std::size_t(x) * Bpp(src));
    }
};

void RefPacked(Kind k, const Frame& f, bool flip, std::uint8_t* out)
{
    for (int o = 0; o < f.h; ++o)
        for (int j = 0; j < f.w / 2; ++j) {
            const Comp a = f.At(o, 2 * j, flip), b = f.At(o, 2 * j + 1, flip);
            std::uint8_t* g = out + std::size_t(o) * 2 * f.w + 4 * j;
            g[0] = RefLuma(k, a);
            g[2] = RefLuma(k, b);
            RefChroma(k, {a.r + b.r, a.g + b.g, a.b + b.b}, 2, &g[1], &g[3]);
        }
}

// The two output rows of chroma row `by`: 2by and 2by + 1, or with field rows the rows of one field
// (4g + p and 4g + p + 2 for by = 2g + p) while a whole group of four rows is left.
std::array<int, 2> ChromaSourceRows(int by, int h, bool fields)
{
    const int g = by / 2, p = by % 2;
    if (fields && 4 * g + 3 < h)
        return {4 * g + p, 4 * g + p + 2};
    return {2 * by, 2 * by + 1};
}

// uStep 2 with v = u + 1: NV12's interleaved plane.
void RefPlanar(Kind k, const Frame& f, bool flip, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v,
               bool fields = false, int uStep = 1)
{
    const int cw = f.w / 2;
    for (int o = 0; o < f.h / 2 * 2; ++o)
        for (int x = 0; x < cw * 2; ++x)
            y[std::size_t(o) * f.w + x] = RefLuma(k, f.At(o, x, flip));
    for (int by = 0; by < f.h / 2; ++by)
        for (int bx = 0; bx < cw; ++bx) {
            Comp s{0, 0, 0};
            for (int row : ChromaSourceRows(by, f.h, fields))
                for (int dx = 0; dx < 2; ++dx) {
                    const Comp c = f.At(row, 2 * bx + dx, flip);
                    s = {s.r + c.r, s.g + c.g, s.b + c.b};
                }
            const std::size_t at = (std::size_t(by) * cw + bx) * uStep;
            RefChroma(k, s, 4, &u[at], &v[at]);
        }
}

struct Size {
    int w, h;
};

const Size kSizes[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 2}, {2, 3}, {3, 3}, {5, 4},
                       {4, 5}, {6, 6}, {17, 7}, {64, 34}, {99, 13}};

enum class StrideKind { Packed, Dib, Wide };

TEST(ConverterReference, AllConvertersMatchModelInsideGuards)
{
    std::mt19937 rng(20261222);
    for (const Kind& k : kAllKinds)
        for (const Size& size : kSizes)
            for (StrideKind sk : {StrideKind::Packed, StrideKind::Dib, StrideKind::Wide})
                for (bool flip : {false, true}) {
                    const int w = size.w, h = size.h, rowBytes = w * Bpp(k.src);
                    const int stride = sk == StrideKind::Packed ? 0 : sk == StrideKind::Dib ? DibStride(k.src, w) : rowBytes + 7;
                    const int step = stride ? stride : rowBytes;
                    SCOPED_TRACE(Name(k) + " " + std::to_string(w) + "x" + std::to_string(h) + " stride " +
                                 std::to_string(step) + (flip ? " flipped" : " upright"));
                    // Exactly the bytes of the layout: the last row ends the buffer.
                    std::vector<std::uint8_t> source(std::size_t(h - 1) * step + rowBytes);
                    for (auto& b : source)
                        b = std::uint8_t(rng());
                    const Frame f{k.src, w, h, step, source.data()};

                    auto c = Make(k, w, h);
                    c->m_Flip = flip;
                    c->m_SrcStride = stride;
                    const std::size_t pixels = std::size_t(w) * h;
                    if (k.layout == Layout::Packed) {
                        Guarded out(2 * pixels);
                        std::vector<std::uint8_t> expect = out.Contents();
                        c->Convert(source.data(), out.Data());
                        RefPacked(k, f, flip, expect.data());
                        EXPECT_TRUE(out.CanariesIntact());
                        EXPECT_EQ(out.Contents(), expect);
                        continue;
                    }
                    // I420 through Convert, in the frame size the filter allocates (12 bits a pixel).
                    Guarded whole(pixels * 12 / 8);
                    std::vector<std::uint8_t> expect = whole.Contents();
                    c->Convert(source.data(), whole.Data());
                    RefPlanar(k, f, flip, expect.data(), expect.data() + pixels, expect.data() + pixels + pixels / 4);
                    EXPECT_TRUE(whole.CanariesIntact());
                    EXPECT_EQ(whole.Contents(), expect);

                    // Separate planes of exactly their size through ConvertPlanes.
                    const std::size_t chroma = std::size_t(w / 2) * (h / 2);
                    Guarded y(pixels), u(chroma), v(chroma);
                    std::vector<std::uint8_t> ey = y.Contents(), eu = u.Contents(), ev = v.Contents();
                    Planar(c.get())->ConvertPlanes(source.data(), y.Data(), u.Data(), v.Data());
                    RefPlanar(k, f, flip, ey.data(), eu.data(), ev.data());
                    EXPECT_TRUE(y.CanariesIntact() && u.CanariesIntact() && v.CanariesIntact());
                    EXPECT_EQ(y.Contents(), ey);
                    EXPECT_EQ(u.Contents(), eu);
                    EXPECT_EQ(v.Contents(), ev);
                }
}

// Interlaced frames with field rows: every chroma sample from the rows of its own field, in the
// three 4:2:0 layouts and both row orders; heights that are not a multiple of 4 pair their last
// rows as progressive ones. Luma is as without field rows.
TEST(ConverterReference, FieldRowsTakeChromaFromOneField)
{
    std::mt19937 rng(4);
    const Size sizes[] = {{2, 4}, {6, 8}, {34, 12}, {64, 20}, {10, 6}, {8, 7}, {4, 2}};
    for (Src src : {Src::RGB24, Src::RGB32, Src::RGB555, Src::RGB565})
        for (Layout layout : {Layout::Planar, Layout::NV12})
            for (const Size& size : sizes)
                for (bool flip : {false, true}) {
                    const Kind k{src, layout};
                    const int w = size.w, h = size.h, rowBytes = w * Bpp(src);
                    SCOPED_TRACE(Name(k) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                 (flip ? " flipped" : " upright"));
                    std::vector<std::uint8_t> source(std::size_t(h) * rowBytes);
                    for (auto& b : source)
                        b = std::uint8_t(rng());
                    const Frame f{src, w, h, rowBytes, source.data()};
                    auto c = Make(k, w, h);
                    c->m_Flip = flip;
                    c->m_FieldRows = true;
                    const std::size_t pixels = std::size_t(w) * h, chroma = std::size_t(w / 2) * (h / 2);
                    // Convert's I420 places V at w * h / 4 after U.
                    const std::size_t vAt = layout == Layout::NV12 ? pixels + 1 : pixels + pixels / 4;
                    Guarded out(layout == Layout::NV12 ? pixels + 2 * chroma : vAt + chroma);
                    std::vector<std::uint8_t> expect = out.Contents();
                    c->Convert(source.data(), out.Data());
                    RefPlanar({src, Layout::Planar}, f, flip, expect.data(), expect.data() + pixels, expect.data() + vAt,
                              true, layout == Layout::NV12 ? 2 : 1);
                    EXPECT_TRUE(out.CanariesIntact());
                    EXPECT_EQ(out.Contents(), expect);
                }
}

// Frames of saturated and dark colours reach every clip of the chroma and the luma top.
TEST(ConverterReference, ExtremeComponentsMatchModel)
{
    for (const Kind& k : kAllKinds) {
        SCOPED_TRACE(Name(k));
        const int w = 16, h = 16;
        const int top = k.src == Src::RGB24 || k.src == Src::RGB32 ? 255 : 31;
        const int topG = k.src == Src::RGB565 ? 63 : top;
        // Each component at 0, 1, top - 1 or top, walked so every 2x2 block mixes them.
        const int levels[4] = {0, 1, top - 1, top}, levelsG[4] = {0, 1, topG - 1, topG};
        const auto frame = MakeFrame(k.src, w, h, [&](int x, int y) {
            return std::array<int, 3>{levels[(x + y) % 4], levelsG[(x / 2 + y) % 4], levels[(x + y / 2 * 3) % 4]};
        });
        const Frame f{k.src, w, h, w * Bpp(k.src), frame.data()};
        auto c = Make(k, w, h);
        const std::size_t pixels = std::size_t(w) * h;
        std::vector<std::uint8_t> out(k.layout == Layout::Packed ? 2 * pixels : pixels * 3 / 2), expect(out.size());
        c->Convert(frame.data(), out.data());
        if (k.layout == Layout::Packed)
            RefPacked(k, f, false, expect.data());
        else
            RefPlanar(k, f, false, expect.data(), expect.data() + pixels, expect.data() + pixels + pixels / 4);
        EXPECT_EQ(out, expect);
    }
}

} // namespace
