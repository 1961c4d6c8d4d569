// Every SIMD row variant against the plain routine, byte for byte: the converters of every layout
// (NV12 too) and colour setting on random frames (widths 1-70, 96-254 and 1920, padded rows, odd
// heights, both row orders, field rows, five misaligned starts, guard bytes around every output
// plane), every value of the 16-bit formats, and the rows alone with every table the converters
// carry and tables far from them (negative and 18-bit weights, other offsets). Source buffers end
// at the last byte the frame holds, so AddressSanitizer sees any read past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <numeric>
#include <random>

#include "converter/rgb_yuv_rows.h"
#include "converter_test_util.h"

using namespace convtest;
using nz::rgbyuv::Coefficients;
using nz::rgbyuv::RgbFormat;

namespace {

std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = std::uint8_t(rng());
    return v;
}

// One frame through the converter at `level`: the output planes (packed: one) and whether every
// guard byte survived. The source is `frame` from byte `offset` on.
struct Result {
    std::vector<std::vector<std::uint8_t>> planes;
    bool guardsIntact = true;
};

Result ConvertAt(Kind k, int w, int h, int stride, bool flip, SimdLevel level, const std::vector<std::uint8_t>& frame,
                 int offset, nz::rgbyuv::Colour colour = nz::rgbyuv::Colour::Default, bool fields = false)
{
    auto c = Make(k, w, h);
    c->m_Flip = flip;
    c->m_FieldRows = fields;
    c->m_SrcStride = stride;
    c->m_Simd = level;
    c->m_Colour = colour;
    const std::size_t pixels = std::size_t(w) * h, chroma = std::size_t(w / 2) * (h / 2);
    Result r;
    if (k.layout == Layout::Packed) {
        Guarded out(2 * pixels, 0x5A, offset);
        c->Convert(frame.data() + offset, out.Data());
        r.planes = {out.Contents()};
        r.guardsIntact = out.CanariesIntact();
    } else if (k.layout == Layout::NV12) {
        Guarded y(pixels, 0x5A, offset), uv(2 * chroma, 0x5A, offset + 1);
        NV12(c.get())->ConvertPlanes(frame.data() + offset, y.Data(), uv.Data());
        r.planes = {y.Contents(), uv.Contents()};
        r.guardsIntact = y.CanariesIntact() && uv.CanariesIntact();
    } else {
        Guarded y(pixels, 0x5A, offset), u(chroma, 0x5A, offset + 1), v(chroma, 0x5A, offset + 2);
        Planar(c.get())->ConvertPlanes(frame.data() + offset, y.Data(), u.Data(), v.Data());
        r.planes = {y.Contents(), u.Contents(), v.Contents()};
        r.guardsIntact = y.CanariesIntact() && u.CanariesIntact() && v.CanariesIntact();
    }
    return r;
}

struct FrameCase {
    int w, h;
    bool dibStride;
    bool fields = false; // 4:2:0 chroma from rows of one field
};

std::vector<FrameCase> FrameCases()
{
    std::vector<FrameCase> cases;
    for (int w = 1; w <= 70; ++w)
        for (int h : {1, 3})
            cases.push_back({w, h, w % 3 == 0});
    // Whole 64-pixel steps followed by a 32-pixel step and by pixels of the plain routine.
    for (int w : {96, 102, 130, 190, 254})
        cases.push_back({w, 3, w % 4 == 2});
    cases.push_back({1920, 4, false});
    cases.push_back({1920, 3, true});
    cases.push_back({642, 5, true}); // RGB24 rows of 1926 bytes padded to 1928
    cases.push_back({642, 4, false});
    cases.push_back({1920, 8, false, true});
    cases.push_back({642, 12, true, true});
    cases.push_back({70, 8, true, true});
    return cases;
}

std::vector<Kind> EveryKind()
{
    std::vector<Kind> kinds(std::begin(kAllKinds), std::end(kAllKinds));
    kinds.insert(kinds.end(), std::begin(kNV12Kinds), std::end(kNV12Kinds));
    return kinds;
}

TEST(ConverterSimd, RandomFramesMatchPlain)
{
    std::mt19937 rng(140);
    for (const Kind& k : EveryKind())
        for (const FrameCase& f : FrameCases()) {
            const int rowBytes = f.w * Bpp(k.src), stride = f.dibStride ? DibStride(k.src, f.w) : 0;
            const int step = stride ? stride : rowBytes;
            for (int offset = 0; offset < 5; ++offset) {
                // Exactly the bytes of the layout after the offset: the last row ends the buffer.
                const auto frame = RandomBytes(rng, offset + std::size_t(f.h - 1) * step + rowBytes);
                // Each colour setting in turn, so that every table meets every kind of frame.
                const nz::rgbyuv::Colour colour = kColours[(f.w + f.h + offset) % 5];
                for (bool flip : {false, true}) {
                    const Result plain =
                        ConvertAt(k, f.w, f.h, stride, flip, SimdLevel::Plain, frame, offset, colour, f.fields);
                    ASSERT_TRUE(plain.guardsIntact);
                    for (SimdLevel level : UsableLevels()) {
                        if (level == SimdLevel::Plain)
                            continue;
                        SCOPED_TRACE(Name(k) + " " + std::to_string(f.w) + "x" + std::to_string(f.h) + " stride " +
                                     std::to_string(step) + " offset " + std::to_string(offset) +
                                     (flip ? " flipped " : " upright ") + (f.fields ? "fields " : "") +
                                     LevelName(level) + " " + ColourName(colour));
                        const Result simd = ConvertAt(k, f.w, f.h, stride, flip, level, frame, offset, colour, f.fields);
                        EXPECT_TRUE(simd.guardsIntact);
                        ASSERT_EQ(simd.planes, plain.planes);
                    }
                }
            }
        }
}

// Every 16-bit value, in order and shuffled so that each pair and block mixes other values.
TEST(ConverterSimd, EveryWordOfThe16BitFormats)
{
    std::vector<std::uint8_t> ordered(2 * 65536), shuffled(ordered.size());
    std::vector<unsigned> words(65536);
    std::iota(words.begin(), words.end(), 0u);
    for (unsigned i = 0; i < 65536; ++i) {
        ordered[2 * i] = std::uint8_t(i);
        ordered[2 * i + 1] = std::uint8_t(i >> 8);
    }
    std::shuffle(words.begin(), words.end(), std::mt19937(16));
    for (unsigned i = 0; i < 65536; ++i) {
        shuffled[2 * i] = std::uint8_t(words[i]);
        shuffled[2 * i + 1] = std::uint8_t(words[i] >> 8);
    }
    for (const Kind& k : kAllKinds) {
        if (Bpp(k.src) != 2)
            continue;
        for (nz::rgbyuv::Colour colour : kColours)
            for (const auto* frame : {&ordered, &shuffled}) {
                const Result plain = ConvertAt(k, 256, 256, 0, false, SimdLevel::Plain, *frame, 0, colour);
                for (SimdLevel level : UsableLevels()) {
                    SCOPED_TRACE(Name(k) + " " + LevelName(level) + " " + ColourName(colour) +
                                 (frame == &ordered ? " ordered" : " shuffled"));
                    EXPECT_EQ(ConvertAt(k, 256, 256, 0, false, level, *frame, 0, colour).planes, plain.planes);
                }
            }
    }
}

// Tables that no converter carries: every weight random in 16 bits (used as they are), or up to
// 2^18 in magnitude (split into halves), with random luma additions and chroma offsets.
std::vector<Coefficients> OtherTables(std::mt19937& rng)
{
    std::vector<Coefficients> tables;
    for (std::int32_t limit : {32767, 1 << 18})
        for (int t = 0; t < 4; ++t) {
            std::uniform_int_distribution<std::int32_t> weight(-limit, limit), add(-(1 << 20), 1 << 20),
                offset(-600, 1200);
            tables.push_back({weight(rng), weight(rng), weight(rng), weight(rng), weight(rng), weight(rng),
                              weight(rng), weight(rng), weight(rng), add(rng), offset(rng)});
        }
    const std::int32_t m = (1 << 18) - 1;
    tables.push_back({m, m, m, -m, -m, -m, m, -m, m, 1 << 20, 514});
    // Split luma with direct chroma and the other way round, at the edges of 16 bits.
    tables.push_back({32768, -32768, 32767, -32768, 32767, 100, 5, -7, 32767, 4096, 257});
    tables.push_back({-32768, 32767, 1, 32768, -32769, 3, -32768, 32767, 0, 0, 514});
    // Luma rounding by 2^12 with a negative weight (below 0 and above 255), and with positive
    // weights far above 255.
    tables.push_back({9000, -12000, 30000, 100, -200, 300, -300, 200, 100, 4096, 514});
    tables.push_back({32767, 30000, 32767, 100, -200, 300, -300, 200, 100, 4096, 257});
    return tables;
}

// The outputs of one row call, in fresh guarded buffers of the given sizes, each starting off the
// allocator's alignment by one more byte.
struct RowOutput {
    std::vector<std::vector<std::uint8_t>> bytes;
    bool guardsIntact = true;
};

template <class Call>
RowOutput RunRow(std::initializer_list<std::size_t> sizes, Call call)
{
    std::vector<Guarded> out;
    std::vector<std::uint8_t*> data;
    for (std::size_t n : sizes)
        out.emplace_back(n, 0x5A, out.size() + 1);
    for (Guarded& g : out)
        data.push_back(g.Data());
    call(data.data());
    RowOutput r;
    for (const Guarded& g : out) {
        r.bytes.push_back(g.Contents());
        r.guardsIntact = r.guardsIntact && g.CanariesIntact();
    }
    return r;
}

TEST(ConverterSimd, RowsMatchPlainForEveryTable)
{
    using namespace nz::rgbyuv;
    std::mt19937 rng(18);
    const std::vector<Coefficients> others = OtherTables(rng);
    for (Src src : {Src::RGB24, Src::RGB32, Src::RGB555, Src::RGB565}) {
        const RgbFormat format = FormatOfSrc(src);
        std::vector<Coefficients> tables = others;
        if (Bpp(src) == 2) {
            // The 16-bit formats' weights at the edge of their SIMD words (w >> 7 in 16 bits), and
            // one past it, which leaves the whole row to the plain routine.
            const std::int32_t e = (32767 << 7) + 127;
            tables.push_back({e, -e - 1, 5, -e - 1, e, -3, e, 1, -e - 1, 1 << 20, 514});
            tables.push_back({e + 1, 7, -7, 100, -(e + 2), 9, 11, 13, e + 1, 4096, 257});
        }
        for (Colour colour : kColours)
            for (bool planar : {false, true})
                tables.push_back(CoefficientsFor(format, planar, colour));
        for (const Coefficients& k : tables) {
            ASSERT_TRUE(ValidCoefficients(k, format, true));
            ASSERT_TRUE(ValidCoefficients(k, format, false));
            for (int pairs : {0, 1, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 47, 48, 63, 64, 65, 81, 95, 960}) {
                const int offset = pairs % 5;
                const std::size_t rowBytes = std::size_t(2) * pairs * Bpp(src), n = std::size_t(pairs);
                const auto rows = RandomBytes(rng, offset + 2 * rowBytes);
                const std::uint8_t *src0 = rows.data() + offset, *src1 = src0 + rowBytes;
                // Prefetches past either end of the rows, which must change nothing.
                const std::ptrdiff_t prefetch = pairs % 2 ? 4096 : -std::ptrdiff_t(rowBytes) - 64;
                auto packed = [&](SimdLevel l) {
                    return RunRow({4 * n}, [&](std::uint8_t** o) { PackedRow(format, l)(src0, o[0], pairs, k); });
                };
                auto planar = [&](SimdLevel l) {
                    return RunRow({2 * n, 2 * n, n, n}, [&](std::uint8_t** o) {
                        PlanarRows(format, l)(src0, src1, o[0], o[1], o[2], o[3], pairs, k, prefetch);
                    });
                };
                auto nv12 = [&](SimdLevel l) {
                    return RunRow({2 * n, 2 * n, 2 * n}, [&](std::uint8_t** o) {
                        NV12Rows(format, l)(src0, src1, o[0], o[1], o[2], pairs, k, prefetch);
                    });
                };
                const RowOutput plain[] = {packed(SimdLevel::Plain), planar(SimdLevel::Plain), nv12(SimdLevel::Plain)};
                for (SimdLevel level : UsableLevels()) {
                    if (level == SimdLevel::Plain)
                        continue;
                    SCOPED_TRACE(SrcName(src) + std::string(" ") + LevelName(level) + " pairs " + std::to_string(pairs));
                    const RowOutput simd[] = {packed(level), planar(level), nv12(level)};
                    for (int layout = 0; layout < 3; ++layout) {
                        EXPECT_TRUE(simd[layout].guardsIntact) << layout;
                        EXPECT_EQ(simd[layout].bytes, plain[layout].bytes) << layout;
                    }
                }
            }
        }
    }
}

TEST(ConverterSimd, NewConvertersTakeTheKernelLevel)
{
    SetKernelsForcePlain(true);
    auto plain = Make(kAllKinds[0], 64, 2);
    SetKernelsForcePlain(false);
    auto best = Make(kAllKinds[0], 64, 2);
    EXPECT_EQ(plain->m_Simd, SimdLevel::Plain);
    EXPECT_EQ(best->m_Simd, UsableSimdLevel(kTopSimdLevel));
}

} // namespace
