// The kernels: values in every layout and variant, row and plane placement with flip, padded
// strides, odd planar sizes, and guard bytes around every buffer.
#include "compare_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>

namespace {

using namespace cmpk;

// The layouts the empty-picture and bad-argument test walks through; a family missing here is not
// covered there.
const CompareFamily kFamilies[] = {CompareFamily::Planar420, CompareFamily::Packed422, CompareFamily::Bytes3,
                                   CompareFamily::Bytes4};

// Fills both pictures with one value each, so every pixel byte must come out the same wherever the
// kernel puts it. Only the arithmetic and the row padding are judged; placement is left to the
// tests below.
TEST(PicCompare, WorkedValuesInEveryLayout)
{
    // The output is the difference clamped to -128..127, plus 128. The last rows sit on the
    // clamp's edges: 227 - 100 = 127 gives 255, 226 - 100 = 126 gives 254, 100 - 227 = -127 gives
    // 1 and 100 - 228 = -128 gives 0.
    struct Case {
        int a, b, out;
    } const cases[] = {
        {0, 0, 128},     {128, 128, 128}, {255, 255, 128}, {255, 0, 255}, {0, 255, 0}, {200, 100, 228},
        {100, 200, 28},  {227, 100, 255}, {226, 100, 254}, {100, 227, 1}, {100, 228, 0},
    };
    // The 5x3 Bytes3 picture at stride 16 has 15 pixel bytes and one padding byte in each row. The
    // 5x3 planar one has chroma planes of 3x2, so 15 + 6 + 6 = 27 bytes.
    const Geometry geometries[] = {
        {CompareFamily::Planar420, 6, 4, 0, false}, {CompareFamily::Planar420, 5, 3, 0, false},
        {CompareFamily::Packed422, 6, 4, 0, false}, {CompareFamily::Bytes3, 6, 4, 0, false},
        {CompareFamily::Bytes3, 5, 3, 16, false},   {CompareFamily::Bytes3, 5, 4, 0, true},
        {CompareFamily::Bytes4, 6, 4, 0, false},
    };
    for (SimdLevel level : AvailableLevels()) {
        // Has to be in place before the kernel is made and stay until the last Compare: the
        // factory chooses a class by the cap, while the planar kernel looks at it during each
        // call.
        const ScopedLevel scoped(level);
        for (const Geometry& g : geometries)
            for (bool flip : {false, true}) {
                const auto k = MakeKernel(g);
                // Serves as the output size too, because none of these geometries sets an output
                // stride.
                const std::size_t n = PictureBytes(g);
                // Which output bytes are row padding (always written 0).
                const std::vector<std::uint8_t> ones(n, 255), zeros(n, 0);
                // 255 against 0 gives 255 at each pixel byte and leaves padding at 0, so the
                // result works as a mask. The unflipped mask also fits flipped output, since
                // padding stays at the end of its row.
                const std::vector<std::uint8_t> pixels = ModelOutput(g, ones.data(), zeros.data(), false);
                for (const Case& c : cases) {
                    // 0x11 is 17, which is not an expected result in the table, so a byte the
                    // kernel skipped cannot pass as correct.
                    std::vector<std::uint8_t> a(n, std::uint8_t(c.a)), b(n, std::uint8_t(c.b)), out(n, 0x11);
                    ASSERT_EQ(1, k->Compare(a.data(), b.data(), out.data(), flip));
                    for (std::size_t i = 0; i < n; ++i)
                        ASSERT_EQ(pixels[i] ? c.out : 0, out[i])
                            << Describe(g, level, flip) << ": " << c.a << " - " << c.b << " at " << i;
                }
            }
    }
}

TEST(PicCompare, TwoByTwoFlipPlacement)
{
    // RGB32 2x2: pixel bytes 10*(pixel+1)+byte in first, 0 in second (differences 10..43 -> 138..171).
    std::uint8_t first[16], second[16] = {}, out[16];
    // Byte 5, for example, belongs to pixel 1: 10 * 2 + 1 = 21, which is 149 in the output.
    for (int i = 0; i < 16; ++i)
        first[i] = std::uint8_t(10 * (i / 4 + 1) + i % 4);
    const std::uint8_t upright[16] = {138, 139, 140, 141, 148, 149, 150, 151, 158, 159, 160, 161, 168, 169, 170, 171};
    // The two 8-byte rows change places while the bytes within each row keep their order. A flip
    // that also mirrored pixels would fail here.
    const std::uint8_t flipped[16] = {158, 159, 160, 161, 168, 169, 170, 171, 138, 139, 140, 141, 148, 149, 150, 151};
    for (SimdLevel level : AvailableLevels()) {
        const ScopedLevel scoped(level);
        const auto k = MakeKernel({CompareFamily::Bytes4, 2, 2, 0, false});
        ASSERT_EQ(1, k->Compare(first, second, out, false));
        EXPECT_EQ(0, std::memcmp(upright, out, 16)) << LevelName(level);
        ASSERT_EQ(1, k->Compare(first, second, out, true));
        EXPECT_EQ(0, std::memcmp(flipped, out, 16)) << LevelName(level);
    }
}

// Each layout, with and without flip, with the second picture's rows in either order and the
// output at its own stride, on random pictures in guarded buffers at unaligned starts: the output
// matches the row/plane model byte for byte (row padding zero), Copy matches the model of a copy,
// and no byte outside the three buffers' layout is written (or, under AddressSanitizer, read).
TEST(PicCompare, PlacementAndGuardsForEveryLayout)
{
    // The strides include rows with no padding, with a single byte of it (6 Packed422 pixels take
    // 12 bytes at output stride 13) and an output narrower than the input (15 against 16). For
    // planes444 the model ignores the stride, so the entry with 100 expects the kernel to ignore
    // it as well.
    const Geometry geometries[] = {
        // 3 bytes per pixel at DIB strides ((24 * w + 31) / 32 * 4) and packed.
        {CompareFamily::Bytes3, 3, 4, 12, false},
        {CompareFamily::Bytes3, 5, 3, 16, false},
        {CompareFamily::Bytes3, 642, 3, 1928, false},
        {CompareFamily::Bytes3, 7, 1, 24, false},
        {CompareFamily::Bytes3, 1, 1, 4, false},
        {CompareFamily::Bytes3, 4, 3, 0, false},
        {CompareFamily::Bytes3, 21, 2, 0, false},
        // YV24: three planes, each reversed within itself.
        {CompareFamily::Bytes3, 5, 4, 0, true},
        {CompareFamily::Bytes3, 33, 3, 100, true},
        {CompareFamily::Bytes3, 1, 1, 0, true},
        {CompareFamily::Bytes4, 7, 5, 0, false},
        {CompareFamily::Bytes4, 1, 3, 0, false},
        {CompareFamily::Bytes4, 40, 2, 176, false},
        {CompareFamily::Bytes4, 9, 1, 0, false},
        {CompareFamily::Packed422, 6, 3, 12, false},
        {CompareFamily::Packed422, 6, 3, 16, false},
        {CompareFamily::Packed422, 34, 5, 0, false},
        {CompareFamily::Packed422, 2, 1, 0, false},
        // Planar 4:2:0; odd sizes have chroma planes of (width + 1) / 2 x (height + 1) / 2.
        {CompareFamily::Planar420, 8, 6, 0, false},
        {CompareFamily::Planar420, 7, 5, 0, false},
        {CompareFamily::Planar420, 33, 17, 0, false},
        {CompareFamily::Planar420, 64, 2, 0, false},
        {CompareFamily::Planar420, 2, 2, 0, false},
        {CompareFamily::Planar420, 1, 1, 0, false},
        {CompareFamily::Planar420, 3, 1, 0, false},
        {CompareFamily::Planar420, 1, 3, 0, false},
        {CompareFamily::Planar420, 40, 1, 0, false},
        // NV12: the chroma as one plane of U, V pairs.
        {CompareFamily::Planar420, 8, 6, 0, false, 0, false, true},
        {CompareFamily::Planar420, 7, 5, 0, false, 0, false, true},
        {CompareFamily::Planar420, 66, 18, 0, false, 0, false, true},
        {CompareFamily::Planar420, 3, 1, 0, false, 0, false, true},
        // Output rows at a stride of their own (a renderer's wider surface), packed layouts only.
        {CompareFamily::Bytes4, 7, 3, 0, false, 32},
        {CompareFamily::Bytes3, 5, 3, 16, false, 20},
        {CompareFamily::Bytes3, 5, 3, 16, false, 15},
        {CompareFamily::Packed422, 6, 4, 0, false, 13},
        // At least kPicStreamingBytes of output: written with non-temporal stores, one span or by
        // rows, with padding.
        {CompareFamily::Bytes4, 642, 409, 0, false},
        {CompareFamily::Bytes3, 642, 545, 1928, false, 1932},
        {CompareFamily::Planar420, 1026, 682, 0, false},
        {CompareFamily::Planar420, 1025, 683, 0, false, 0, false, true},
    };
    // A fixed seed lets a failure be repeated with the same pictures. The engine is shared by all
    // the loops, so adding or moving a geometry changes the bytes of those after it.
    std::mt19937 rng(99);
    for (SimdLevel level : AvailableLevels()) {
        const ScopedLevel scoped(level);
        // Taken by value because reverseSecond is set on the copy; the table stays as written.
        for (Geometry g : geometries)
            for (bool reverse : {false, true})
                for (bool flip : {false, true}) {
                    g.reverseSecond = reverse;
                    // The two sizes differ once the output has its own stride: Bytes3 5x3 with
                    // strides 16 and 20 reads 48 bytes and writes 60.
                    const std::size_t n = PictureBytes(g), m = OutputBytes(g);
                    // The data starts 1, 2 and 3 bytes past a 64-byte boundary, so none of the
                    // buffers is aligned and no two share the same misalignment.
                    GuardedBuffer a(n, 1), b(n, 2), out(m, 3);
                    FillRandom(a.data(), n, rng);
                    FillRandom(b.data(), n, rng);
                    // Random bytes instead of zeros, so padding is only zero afterwards if Compare
                    // wrote it.
                    FillRandom(out.data(), m, rng);
                    // The model works from these copies, so a kernel that changed its inputs could
                    // not change the expected picture along with them.
                    const std::vector<std::uint8_t> a0(a.data(), a.data() + n), b0(b.data(), b.data() + n);
                    const auto k = MakeKernel(g);
                    ASSERT_EQ(1, k->Compare(a.data(), b.data(), out.data(), flip)) << Describe(g, level, flip);
                    const std::vector<std::uint8_t> got(out.data(), out.data() + m);
                    EXPECT_EQ(ModelOutput(g, a0.data(), b0.data(), flip), got) << Describe(g, level, flip);
                    EXPECT_TRUE(out.GuardsIntact()) << Describe(g, level, flip);
                    EXPECT_TRUE(a.GuardsIntact() && b.GuardsIntact()) << Describe(g, level, flip);
                    EXPECT_TRUE(std::equal(a0.begin(), a0.end(), a.data()) && std::equal(b0.begin(), b0.end(), b.data()))
                        << "input changed: " << Describe(g, level, flip);
                    // With one row, rows - 1 - r is 0 for r = 0, so flipping must make no
                    // difference. This holds for planar pictures too, whose chroma is then also
                    // one row high.
                    if (g.height == 1 && flip) {
                        std::vector<std::uint8_t> upright(m);
                        k->Compare(a.data(), b.data(), upright.data(), false);
                        EXPECT_EQ(upright, got) << "height 1 flip differs: " << Describe(g, level, flip);
                    }
                    // Reuses the output buffer. A null second picture makes the model return the
                    // first one's bytes, and reverseSecond has no effect on that.
                    ASSERT_EQ(1, k->Copy(a.data(), out.data(), flip)) << Describe(g, level, flip);
                    EXPECT_EQ(ModelOutput(g, a0.data(), nullptr, flip), std::vector<std::uint8_t>(out.data(), out.data() + m))
                        << "copy " << Describe(g, level, flip);
                    EXPECT_TRUE(out.GuardsIntact()) << "copy " << Describe(g, level, flip);
                }
    }
}

// A picture compared in bands of units (rows; row pairs of 4:2:0) is Compare's picture whatever
// the split, and a band touches only its own rows (their padding included), in every layout and
// variant, flipped and with the second picture's rows reversed.
TEST(PicCompare, BandsGiveTheWholePicture)
{
    const Geometry geometries[] = {
        {CompareFamily::Planar420, 7, 5, 0, false},
        {CompareFamily::Planar420, 8, 6, 0, false, 0, false, true},
        {CompareFamily::Planar420, 33, 17, 0, false, 0, false, true},
        {CompareFamily::Packed422, 6, 7, 16, false, 20},
        {CompareFamily::Bytes3, 5, 9, 16, false},
        {CompareFamily::Bytes3, 5, 4, 0, true},
        {CompareFamily::Bytes4, 9, 11, 0, false},
        // At least kPicStreamingBytes of output: every band streams.
        {CompareFamily::Planar420, 1025, 683, 0, false},
    };
    // Separate engine and seed, so this test's pictures do not depend on the other test's table.
    std::mt19937 rng(7);
    for (SimdLevel level : AvailableLevels()) {
        const ScopedLevel scoped(level);
        for (Geometry g : geometries)
            for (bool reverse : {false, true})
                for (bool flip : {false, true}) {
                    g.reverseSecond = reverse;
                    const std::size_t n = PictureBytes(g), m = OutputBytes(g);
                    std::vector<std::uint8_t> a(n), b(n), before(m);
                    FillRandom(a.data(), n, rng);
                    FillRandom(b.data(), n, rng);
                    FillRandom(before.data(), m, rng);
                    const auto k = MakeKernel(g);
                    const std::int32_t units = k->Units();
                    // An odd 4:2:0 height rounds up: 5 rows make 3 units, the last one holding a
                    // single luma row and its chroma row.
                    ASSERT_EQ(units, g.family == CompareFamily::Planar420 ? (g.height + 1) / 2 : g.height);
                    const std::vector<std::uint8_t> whole = ModelOutput(g, a.data(), b.data(), flip);
                    // Splits: 1 to 5 equal bands, and an awkward one of a first unit, the middle, a last unit.
                    std::vector<std::vector<std::int32_t>> splits;
                    // With more bands than units some come out empty. Three units in five bands
                    // give the edges 0, 0, 1, 1, 2, 3, so 0 to 0 and 1 to 1 must succeed without
                    // writing. The product is formed in 64 bits and divided before it is narrowed.
                    for (int bands = 1; bands <= 5; ++bands) {
                        std::vector<std::int32_t> edges;
                        for (int i = 0; i <= bands; ++i)
                            edges.push_back(std::int32_t(std::int64_t(units) * i / bands));
                        splits.push_back(edges);
                    }
                    // The max keeps the edges from running backwards if a picture has only one
                    // unit; the later bands are then empty.
                    splits.push_back({0, 1, std::max(1, units - 1), units});
                    for (const auto& edges : splits) {
                        // Each split starts again from the same random bytes, so a row that no
                        // band wrote stays random and differs from the whole picture.
                        GuardedBuffer out(m);
                        std::copy(before.begin(), before.end(), out.data());
                        // Neighbouring bands share an edge: each covers its begin unit and stops
                        // before its end unit, so no row is done twice or left out.
                        for (size_t i = 0; i + 1 < edges.size(); ++i)
                            ASSERT_EQ(1, k->CompareUnits(a.data(), b.data(), out.data(), flip, edges[i], edges[i + 1]));
                        EXPECT_EQ(std::vector<std::uint8_t>(out.data(), out.data() + m), whole)
                            << Describe(g, level, flip) << ", " << edges.size() - 1 << " bands";
                        EXPECT_TRUE(out.GuardsIntact()) << Describe(g, level, flip);
                    }
                    // One band alone: its rows of every plane change, nothing else.
                    const std::int32_t begin = units / 3, end = std::max(begin + 1, 2 * units / 3);
                    // Starts as the untouched output and receives only the rows the band owns, so
                    // a write outside the band shows as a difference.
                    std::vector<std::uint8_t> want = before;
                    for (const Plane& p : PlanesOf(g)) {
                        // Offset 0 marks the luma plane, which has two rows to a unit; chroma has
                        // one. In the 7x5 picture the band from 1 to 2 covers luma rows 2 and 3
                        // and chroma row 1.
                        const std::size_t perUnit = g.family == CompareFamily::Planar420 && p.inOffset == 0 ? 2 : 1;
                        // The min stops at the plane's last row, as the final unit of an odd
                        // height has only one luma row.
                        for (std::size_t r = std::size_t(begin) * perUnit; r < std::min(p.rows, std::size_t(end) * perUnit); ++r) {
                            // Units count input rows. When flipped, a band at the top of the input
                            // lands at the bottom of each output plane, mirrored within that
                            // plane.
                            const std::size_t row = p.outOffset + (flip ? p.rows - 1 - r : r) * p.outStride;
                            // Copies the full output stride, not just the pixel bytes, because a
                            // band also zeroes the padding of its own rows.
                            std::copy(whole.begin() + long(row), whole.begin() + long(row + p.outStride), want.begin() + long(row));
                        }
                    }
                    std::vector<std::uint8_t> got = before;
                    ASSERT_EQ(1, k->CompareUnits(a.data(), b.data(), got.data(), flip, begin, end));
                    EXPECT_EQ(got, want) << "band " << begin << " to " << end << " of " << Describe(g, level, flip);
                }
    }
}

// An RGB24 picture whose rows are padded to the DIB stride keeps its columns when flipped.
TEST(PicCompare, FlippedPaddedRGB24IsNotSheared)
{
    // Five pixels take 15 bytes, so each row ends in one padding byte. Stepping by 15 instead of
    // 16 would shift the columns a little further with every row.
    const int w = 5, h = 3, stride = 16;
    std::vector<std::uint8_t> a(stride * h, 0), b(stride * h, 0), out(stride * h, 0);
    // The rows are marked 10, 20 and 30 in their first byte; everything else is zero in both
    // pictures.
    for (int r = 0; r < h; ++r)
        a[r * stride] = std::uint8_t(10 * (r + 1)); // first byte of each row marks the row
    for (SimdLevel level : AvailableLevels()) {
        const ScopedLevel scoped(level);
        const auto k = MakeKernel({CompareFamily::Bytes3, w, h, stride, false});
        ASSERT_EQ(1, k->Compare(a.data(), b.data(), out.data(), true));
        for (int r = 0; r < h; ++r) {
            // Output row r comes from input row h - 1 - r, whose mark is 10 * (h - r). Row 0
            // therefore shows 128 + 30 = 158.
            EXPECT_EQ(128 + 10 * (h - r), out[r * stride]) << LevelName(level) << " row " << r;
            // Equal inputs give 128, so a mark that slid to another column is caught here. The
            // loop ends before the padding byte.
            for (int i = 1; i < w * 3; ++i)
                EXPECT_EQ(128, out[r * stride + i]) << LevelName(level) << " row " << r << " byte " << i;
        }
    }
}

// Separates two outcomes that both write nothing: an empty picture counts as done and returns 1,
// while an unusable stride or a null buffer returns 0.
TEST(PicCompare, EmptyPictureOrBadArgumentsTouchNothing)
{
    struct Case {
        const char* what;
        int width, height, stride;
        int result;
    } const cases[] = {
        {"width 0", 0, 4, 0, 1},          {"height 0", 4, 0, 0, 1},      {"negative width", -4, 4, 0, 1},
        {"negative height", 4, -4, 0, 1}, {"negative stride", 4, 4, -16, 0},
    };
    std::vector<std::uint8_t> a(256, 200), b(256, 100);
    for (SimdLevel level : AvailableLevels()) {
        const ScopedLevel scoped(level);
        for (CompareFamily family : kFamilies) {
            const std::string name = std::string(FamilyName(family)) + " " + LevelName(level);
            for (const Case& c : cases) {
                if (c.stride != 0 && family == CompareFamily::Planar420)
                    continue; // the planar kernel has no stride
                // A buffer of size 0 still has a non-null data pointer, so the call is not turned
                // down for a null output, and a single written byte would land on a canary.
                GuardedBuffer out(0);
                const auto k = MakeKernel({family, c.width, c.height, c.stride, false});
                for (bool flip : {false, true})
                    EXPECT_EQ(c.result, k->Compare(a.data(), b.data(), out.data(), flip)) << name << " " << c.what;
                EXPECT_TRUE(out.GuardsIntact()) << name << " " << c.what;
            }
            // A null buffer: result 0, output untouched.
            const auto k = MakeKernel({family, 4, 4, 0, false});
            // Large enough for every family here: the biggest 4x4 picture, at 4 bytes per pixel,
            // takes 64 bytes.
            std::vector<std::uint8_t> out(256, 0x33);
            // Each of the three pointers is null in turn while the other two stay valid, so each
            // needs its own check in the kernel.
            for (bool flip : {false, true}) {
                EXPECT_EQ(0, k->Compare(nullptr, b.data(), out.data(), flip)) << name;
                EXPECT_EQ(0, k->Compare(a.data(), nullptr, out.data(), flip)) << name;
                EXPECT_EQ(0, k->Compare(a.data(), b.data(), nullptr, flip)) << name;
            }
            EXPECT_EQ(std::vector<std::uint8_t>(256, 0x33), out) << name;
        }
    }
    // A stride below the packed row cannot describe the picture, on either side.
    for (CompareFamily family : {CompareFamily::Packed422, CompareFamily::Bytes3, CompareFamily::Bytes4}) {
        // A row of 4 pixels takes 8, 12 or 16 bytes in these families, so 7 is too short for all
        // of them. It is tried as input stride and as output stride; the third entry is a negative
        // output stride, refused even where its size would equal the row.
        for (const Geometry& g : {Geometry{family, 4, 4, 7, false}, Geometry{family, 4, 4, 0, false, 7},
                                  Geometry{family, 4, 4, 0, false, -16}}) {
            std::vector<std::uint8_t> out(256, 0x33);
            const auto k = MakeKernel(g);
            EXPECT_EQ(0, k->Compare(a.data(), b.data(), out.data(), false)) << Describe(g, SimdLevel::Plain, false);
            // Copy has to refuse the same geometries as Compare, here with the flip on.
            EXPECT_EQ(0, k->Copy(a.data(), out.data(), true)) << Describe(g, SimdLevel::Plain, true);
            EXPECT_EQ(std::vector<std::uint8_t>(256, 0x33), out) << FamilyName(family);
        }
    }
}

// Compares the dynamic type of what the factory returns with the class expected at each level. A
// new kernel class needs its entry in the table.
TEST(PicCompare, FactoryPicksTheBestAllowedVariant)
{
    // One class per level and family. Planar420 names the same class three times because that
    // kernel picks its instructions inside the call, not by its type.
    struct Row {
        CompareFamily family;
        int bits;
        const std::type_info* plain;
        const std::type_info* sse2;
        const std::type_info* avx2;
    } const rows[] = {
        {CompareFamily::Planar420, 12, &typeid(PicCompareI420Impl), &typeid(PicCompareI420Impl), &typeid(PicCompareI420Impl)},
        {CompareFamily::Packed422, 16, &typeid(PicCompareYUYV_Impl), &typeid(PicCompareYUYV_SSE2), &typeid(PicCompareYUYV_AVX2)},
        {CompareFamily::Bytes3, 24, &typeid(PicCompareRGB24Impl), &typeid(PicCompareRGB24_SSE2), &typeid(PicCompareRGB24_AVX2)},
        {CompareFamily::Bytes4, 32, &typeid(PicCompareRGB32Impl), &typeid(PicCompareRGB32_SSE2), &typeid(PicCompareRGB32_AVX2)},
    };
    for (SimdLevel level : AvailableLevels()) {
        const ScopedLevel scoped(level);
        // The cap can only lower the choice, so it equals the level in use because AvailableLevels
        // lists just those the processor runs.
        EXPECT_EQ(level, KernelSimdLevel());
        for (const Row& r : rows) {
            const std::unique_ptr<PicCompareBase> k(CreatePicCompare(r.family));
            ASSERT_TRUE(k);
            // Levels above AVX2 are expected to give the AVX2 class as well, hence the >= in the
            // first test.
            const std::type_info& want =
                level >= SimdLevel::AVX2 ? *r.avx2 : level == SimdLevel::SSE2 ? *r.sse2 : *r.plain;
            EXPECT_EQ(want, typeid(*k)) << FamilyName(r.family) << " " << LevelName(level);
            EXPECT_EQ(r.bits, k->BitsPerPixel());
            // A new kernel has an empty size, so the caller must set width and height before
            // Compare has anything to do.
            EXPECT_EQ(0, k->width);
            EXPECT_EQ(0, k->height);
        }
    }
    // The switch is global, so it goes back off right after the kernel is made and before anything
    // is checked. Bytes4 is used because its plain class differs from its SIMD ones.
    SetKernelsForcePlain(true);
    const std::unique_ptr<PicCompareBase> plain(CreatePicCompare(CompareFamily::Bytes4));
    SetKernelsForcePlain(false);
    EXPECT_EQ(typeid(PicCompareRGB32Impl), typeid(*plain));
    // A value outside the enumeration yields null, which is why MakeKernel tests the pointer
    // before filling in the fields.
    EXPECT_EQ(nullptr, CreatePicCompare(static_cast<CompareFamily>(7)));
}

// A fresh detection must agree with the value CpuFeatures gives, and the flags must build on one
// another.
TEST(PicCompare, CpuFeaturesAreReadOnce)
{
    EXPECT_EQ(DetectCpuFeatures(), CpuFeatures());
#if defined(__x86_64__)
    // SSE2 is part of the x86-64 baseline, so its flag must be set in such a build.
    EXPECT_TRUE(CpuFeatures() & kCpuSSE2);
#endif
    // Levels are compared by order elsewhere, as in level >= SimdLevel::AVX2, which makes sense
    // only if a higher feature implies the lower ones.
    if (CpuFeatures() & kCpuAVX2) {
        EXPECT_TRUE(CpuFeatures() & kCpuSSE2);
    }
    if (CpuFeatures() & kCpuAVX512) {
        EXPECT_TRUE(CpuFeatures() & kCpuAVX2);
    }
}

} // namespace
