// The compare report fed known frames without a graph: its series stay flat past thousands of
// frames, the pictures it shows are the pictures it was given (every layout, stretched, scaled,
// through PNG and back), and the page holds the figures, plots, worst frames and histogram.
#include "tools/compare_report.h"
#include "tools/convert_report.h"
#include "tools/picture_figures.h"
#include "tools/report_images.h"
#include "tools/report_plots.h"

#include "avi/avi_writer.h"
#include "framework/media_subtypes.h"

#include <gtest/gtest.h>

#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace {

using nz::avi::PictureFormat;
using nzhost::Image;

// A negative height is how a DIB says its rows run top-down, so topDown only flips the sign. A
// refused format is recorded as a failure and names the compression, but the function still
// returns f, so the calling test runs on.
PictureFormat Format(DWORD compression, LONG w, LONG h, WORD bits, bool topDown = false)
{
    nz::avi::AviVideoFormat v;
    v.width = w;
    v.height = topDown ? -h : h;
    v.bitCount = bits;
    v.compression = compression;
    v.frameDuration = 400000;
    // Bit-field RGB needs its channel masks. These select 5, 6 and 5 bits, and the RGB layout test
    // packs its 16-bit words to match.
    if (compression == BI_BITFIELDS) {
        v.masks[0] = 0xF800;
        v.masks[1] = 0x07E0;
        v.masks[2] = 0x001F;
    }
    PictureFormat f;
    DWORD scale = 0, rate = 0;
    EXPECT_EQ(nz::avi::DescribeTestFormat(v, &f, &scale, &rate), S_OK) << compression;
    return f;
}

// Counts matches that do not overlap, because the search resumes after the whole part. The part
// must not be empty, or the search would stay at the same place.
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The element with this id, up to its closing tag.
std::string Element(const std::string& page, const std::string& tag, const std::string& id)
{
    // The match is on literal text, so id has to be the first attribute, one space after the tag
    // name. A missing element gives an empty string, which callers can assert on.
    const size_t at = page.find("<" + tag + " id=\"" + id + "\"");
    if (at == std::string::npos)
        return {};
    // Stops at the first closing tag of that name, so an element that nests another of the same
    // tag would be cut short. With no closing tag the rest of the page is returned.
    const size_t end = page.find("</" + tag + ">", at);
    return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Balances COM initialisation around each test that uses WIC. A failed ASSERT in SetUp keeps the
// test body from running. SUCCEEDED also accepts S_FALSE, which needs a matching CoUninitialize
// just as S_OK does.
class ComTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

// Gathers six bits a character and emits a byte once eight are waiting. "TWE=" gives 18 bits: one
// byte after W with 4 bits left, one after E with 2 left, and those last two are dropped, leaving
// "Ma".
std::string Base64Decode(const std::string& text)
{
    std::string out;
    unsigned bits = 0, value = 0;
    for (char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // strchr also finds the terminating zero, so a zero character is ruled out first.
        // Characters outside the alphabet, the '=' padding among them, give null and are skipped.
        const char* at = c ? std::strchr(digits, c) : nullptr;
        if (!at)
            continue;
        // Bits already emitted stay in value and move off the top of the unsigned number. The mask
        // below picks out the eight that matter.
        value = value << 6 | unsigned(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((value >> bits) & 0xFF);
        }
    }
    return out;
}

// A PNG's pixels through WIC, as B, G, R or grey.
Image DecodePng(const std::string& png)
{
    // Each step runs only if the ones before it succeeded, so hr ends up holding the first failure
    // and the single check near the end reports it.
    Image image;
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr))
        hr = factory->CreateStream(&stream);
    // The stream reads straight from the string's memory, so png has to outlive it. It does, since
    // the stream is released before this function returns.
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(png.data())), DWORD(png.size()));
    if (SUCCEEDED(hr))
        hr = factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
    if (SUCCEEDED(hr))
        hr = decoder->GetFrame(0, &frame);
    WICPixelFormatGUID format{};
    if (SUCCEEDED(hr))
        hr = frame->GetSize(&image.width, &image.height);
    if (SUCCEEDED(hr))
        hr = frame->GetPixelFormat(&format);
    if (SUCCEEDED(hr)) {
        // The grey flag must be set before the buffer is sized: a grey pixel takes one byte and a
        // colour pixel three, so the row length depends on it.
        image.grey = format == GUID_WICPixelFormat8bppGray;
        EXPECT_TRUE(image.grey || format == GUID_WICPixelFormat24bppBGR);
        image.pixels.resize(size_t(image.Stride()) * image.height);
        hr = frame->CopyPixels(nullptr, image.Stride(), UINT(image.pixels.size()), image.pixels.data());
    }
    EXPECT_EQ(hr, S_OK) << "the PNG does not decode";
    // Interfaces not reached because of an earlier failure are still null and are skipped. The
    // frame goes first and the factory last, the reverse of their creation.
    for (IUnknown* p : std::initializer_list<IUnknown*>{frame, decoder, stream, factory})
        if (p)
            p->Release();
    return image;
}

TEST(FrameSeries, FoldsPastTwiceTheColumnsAndKeepsEveryFramesExtremes)
{
    constexpr size_t kColumns = 10;
    // The lengths sit on and just past the column count (10, 11) and twice it (20, 21), where
    // folding would begin. The others are a single frame, an uneven length and a long run.
    for (long frames : {1L, 10L, 11L, 20L, 21L, 57L, 10007L}) {
        SCOPED_TRACE(frames);
        nzhost::FrameSeries series(2, kColumns);
        for (long k = 0; k < frames; ++k) {
            // Series 0 is the frame number, series 1 +infinity at frame 7 only.
            const double values[2] = {double(k), k == 7 ? INFINITY : 0.0};
            // Since series 0 holds the frame number itself, a span's minimum and maximum must
            // equal its first and last frame. A value lost while spans are merged shows up at
            // once.
            series.Add(k, k * 0.04, values);
            // Checked after every frame, not just at the end, so that a brief overshoot is caught
            // too. ASSERT stops the test at the first one.
            ASSERT_LE(series.Spans().size(), series.Capacity());
        }
        // Holds the frame the next span must start with. Together with the final comparison to
        // frames, it proves that the spans cover the run with no gap and no overlap.
        long next = 0;
        for (const auto& s : series.Spans()) {
            EXPECT_EQ(s.firstFrame, next);
            EXPECT_EQ(s.count, s.lastFrame - s.firstFrame + 1);
            EXPECT_EQ(s.min[0], double(s.firstFrame));
            EXPECT_EQ(s.max[0], double(s.lastFrame));
            // The infinity must stay confined to the span that holds frame 7. In the one-frame run
            // no span has it.
            EXPECT_EQ(s.infinite[1], s.firstFrame <= 7 && 7 <= s.lastFrame);
            next = s.lastFrame + 1;
        }
        EXPECT_EQ(next, frames);
        // Asks for the whole run, from time 0 to the last frame's time. For a single frame that
        // range has no width, and one column must still come back.
        const auto columns = series.Columns(0, (frames - 1) * 0.04);
        if (size_t(frames) <= kColumns) {
            EXPECT_EQ(columns.size(), size_t(frames));
        } else {
            EXPECT_LE(columns.size(), kColumns);
            EXPECT_EQ(columns.front().firstFrame, 0);
            EXPECT_EQ(columns.back().lastFrame, frames - 1);
        }
    }
}

TEST(DeviationHistogram, CountsThePixelBytesOfRgbRowsAndEveryByteOfYuv)
{
    // 3 x 2 RGB24: 9 pixel bytes and 3 padding bytes a row; padding must not count.
    const PictureFormat rgb = Format(BI_RGB, 3, 2, 24);
    // The padding stays 0, which would count as a deviation of 128. The zero expected at level 128
    // is therefore what proves that padding is left out.
    std::vector<BYTE> picture(rgb.frameBytes, 0);
    for (size_t y = 0; y < 2; ++y)
        for (size_t i = 0; i < 9; ++i)
            picture[y * 12 + i] = BYTE(i < 3 ? 128 : i < 6 ? 138 : 118);
    nzhost::DeviationHistogram h;
    h.AddPicture(rgb, picture.data());
    // Levels are distances from 128 without the sign. Three bytes a row at 128 give 6 at level 0,
    // while 138 and 118 both lie 10 away and give 12 at level 10.
    EXPECT_EQ(h.Counts()[0], 6u);
    EXPECT_EQ(h.Counts()[10], 12u);
    EXPECT_EQ(h.Counts()[128], 0u);
    EXPECT_EQ(h.Samples(), 18u);

    const PictureFormat i420 = Format(nz::Fourcc("I420"), 4, 2, 12);
    std::vector<BYTE> yuv(i420.frameBytes, 255);  // 12 bytes
    yuv[0] = 0;
    // Adds to the same histogram, so the total grows from 18 to 30. The 0 lies 128 away and the
    // eleven 255s lie 127 away, which covers both ends of the range.
    h.AddPicture(i420, yuv.data());
    EXPECT_EQ(h.Counts()[128], 1u);
    EXPECT_EQ(h.Counts()[127], 11u);
    EXPECT_EQ(h.Samples(), 30u);
}

// A 4 x 4 picture in a YUV layout from the samples of a 4:4:4 one whose chroma is equal in each
// 2 x 2 block, so that every layout holds the same picture.
std::vector<BYTE> Pack(const PictureFormat& f, const BYTE (&y)[4][4], const BYTE (&u)[2][2], const BYTE (&v)[2][2])
{
    std::vector<BYTE> p(f.frameBytes);
    // The names compared below include their single quotes, as the format's own name does. They
    // are plain ASCII, so copying character by character is enough.
    const std::string name(f.name.begin(), f.name.end());
    // Halving both coordinates maps a pixel to the chroma sample its 2 x 2 block shares.
    auto chroma = [&](bool isU, int x, int r) { return isU ? u[r / 2][x / 2] : v[r / 2][x / 2]; };
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x) {
            const BYTE Y = y[r][x], U = chroma(true, x, r), V = chroma(false, x, r);
            if (name == "'YUY2'" || name == "'YVYU'" || name == "'UYVY'") {
                // Two neighbouring pixels share four bytes, and a row of four pixels takes eight.
                // Pixel x = 3 in row 1 belongs to the group at byte 8 + 4 = 12.
                BYTE* px = &p[size_t(r) * 8 + size_t(x / 2) * 4];
                const bool uyvy = name == "'UYVY'", yvyu = name == "'YVYU'";
                // Luma sits on the even bytes, or on the odd ones in UYVY. For x = 3 in row 1 that
                // is byte 14, or 15 in UYVY. The chroma bytes are written by both pixels of the
                // pair with the same value.
                px[uyvy ? 1 + 2 * (x % 2) : 2 * (x % 2)] = Y;
                px[uyvy ? 0 : yvyu ? 3 : 1] = U;
                px[uyvy ? 2 : yvyu ? 1 : 3] = V;
            } else if (name == "'AYUV'") {
                BYTE* px = &p[size_t(r) * 16 + size_t(x) * 4];
                px[0] = V, px[1] = U, px[2] = Y, px[3] = 255;
            } else if (name == "'YV24'") {
                // Three full 4 x 4 planes of 16 bytes, with V ahead of U.
                p[size_t(r) * 4 + x] = Y;
                p[16 + size_t(r) * 4 + x] = V;
                p[32 + size_t(r) * 4 + x] = U;
            } else {
                p[size_t(r) * 4 + x] = Y;
                // Index into a 2 x 2 chroma plane that follows the 16 luma bytes. Row 3, x = 1
                // gives 2 + 0 = 2. The four pixels of a block write the same sample.
                const size_t c = size_t(r / 2) * 2 + size_t(x / 2);
                if (name == "'NV12'") {
                    // One plane of U, V pairs: index 2 lands on bytes 20 and 21.
                    p[16 + 2 * c] = U, p[17 + 2 * c] = V;
                } else if (name == "'YV12'") {
                    // Two planes of four bytes, V at 16 and U at 20. The branch below swaps them
                    // and serves I420 and IYUV alike.
                    p[16 + c] = V, p[20 + c] = U;
                } else {
                    p[16 + c] = U, p[20 + c] = V;
                }
            }
        }
    return p;
}

TEST(ReportImages, EveryYuvLayoutShowsTheSamePictureThroughBt601)
{
    // White, black, BT.601 red and green, mid grey.
    const BYTE y[4][4] = {{235, 16, 81, 81}, {235, 16, 81, 81}, {145, 145, 126, 126}, {145, 145, 126, 126}};
    const BYTE u[2][2] = {{128, 90}, {54, 128}};
    const BYTE v[2][2] = {{128, 240}, {34, 128}};
    const PictureFormat i420 = Format(nz::Fourcc("I420"), 4, 4, 12);
    // I420 is checked against known colours first. The other layouts are then compared with this
    // one image, so their expected pixels need not be spelled out.
    const Image reference = nzhost::DisplayImage(i420, Pack(i420, y, u, v).data());
    ASSERT_EQ(reference.width, 4u);
    auto px = [&](int x, int r) {
        const BYTE* p = &reference.pixels[size_t(r) * reference.Stride() + size_t(x) * 3];
        return std::vector<int>{p[2], p[1], p[0]};  // R, G, B
    };
    // Neutral colours have no chroma contribution and must come out exact. Red and green get a
    // tolerance of 2, because their 8-bit YUV samples are already rounded.
    EXPECT_EQ(px(0, 0), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(px(1, 1), (std::vector<int>{0, 0, 0}));
    for (int c : px(2, 0))
        EXPECT_NEAR(c, c > 128 ? 255 : 0, 2) << "red";
    EXPECT_NEAR(px(0, 2)[1], 255, 2);
    EXPECT_NEAR(px(0, 2)[0], 0, 2);
    EXPECT_EQ(px(3, 3), (std::vector<int>{128, 128, 128}));

    struct Layout {
        const char* fourcc;
        WORD bits;
    };
    for (const Layout l : {Layout{"IYUV", 12}, Layout{"YV12", 12}, Layout{"NV12", 12}, Layout{"YUY2", 16},
                           Layout{"UYVY", 16}, Layout{"YVYU", 16}, Layout{"AYUV", 32}, Layout{"YV24", 24}}) {
        const char* fourcc = l.fourcc;
        const PictureFormat f = Format(MAKEFOURCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]), 4, 4, l.bits);
        // Exact equality is right here: the layouts hold identical samples and differ only in
        // where they put them.
        EXPECT_EQ(nzhost::DisplayImage(f, Pack(f, y, u, v).data()).pixels, reference.pixels) << fourcc;
        // The difference of a YUV picture shows its luma plane.
        const Image luma = nzhost::DifferenceImage(f, Pack(f, y, u, v).data());
        ASSERT_TRUE(luma.grey) << fourcc;
        // Sixteen bytes in display order with no row padding. For the packed layouts this means
        // the luma has to be picked out from between the chroma bytes.
        EXPECT_EQ(luma.pixels, (std::vector<BYTE>{235, 16, 81, 81, 235, 16, 81, 81, 145, 145, 126, 126, 145, 145, 126, 126}))
            << fourcc;
    }
}

TEST(ReportImages, RgbLayoutsShowDisplayRowsInOrder)
{
    // 2 x 2: top row red, green; bottom row blue, white.
    const BYTE rgb[2][2][3] = {{{255, 0, 0}, {0, 255, 0}}, {{0, 0, 255}, {255, 255, 255}}};
    // Expected bytes are in B, G, R order with rows from the top and no padding. All channels are
    // 0 or 255, so even five bits a channel must expand back to the exact value.
    std::vector<BYTE> expected;
    for (auto& row : rgb)
        for (auto& p : row)
            expected.insert(expected.end(), {p[2], p[1], p[0]});
    struct Case {
        DWORD compression;
        WORD bits;
        bool topDown;
    };
    for (const Case c : {Case{BI_RGB, 24, false}, Case{BI_RGB, 24, true}, Case{BI_RGB, 32, false}, Case{BI_RGB, 16, false},
                         Case{BI_BITFIELDS, 16, true}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, top-down " << c.topDown);
        const PictureFormat f = Format(c.compression, 2, 2, c.bits, c.topDown);
        std::vector<BYTE> picture(f.frameBytes);
        // Rows are padded to four bytes: two 24-bit pixels take 6 bytes and a stride of 8.
        const size_t stride = nz::avi::DibStride(2, c.bits);
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < 2; ++x) {
                // A bottom-up picture stores its last row first, so display row 0 goes to row 1 of
                // the buffer.
                BYTE* p = &picture[size_t(c.topDown ? r : 1 - r) * stride + size_t(x) * (c.bits / 8)];
                const BYTE* s = rgb[r][x];
                if (c.bits == 16 && c.compression == BI_RGB) {
                    // Five bits a channel with the top bit unused. Red is 31 << 10 = 0x7C00,
                    // stored low byte first as 00 7C.
                    const unsigned w = unsigned(s[0] >> 3) << 10 | unsigned(s[1] >> 3) << 5 | unsigned(s[2] >> 3);
                    p[0] = BYTE(w), p[1] = BYTE(w >> 8);
                } else if (c.bits == 16) {
                    // Green has six bits here, so it loses two low bits instead of three and red
                    // moves up to bit 11. Red becomes 0xF800 and green 0x07E0, the masks set in
                    // Format.
                    const unsigned w = unsigned(s[0] >> 3) << 11 | unsigned(s[1] >> 2) << 5 | unsigned(s[2] >> 3);
                    p[0] = BYTE(w), p[1] = BYTE(w >> 8);
                } else {
                    // Serves 24 and 32 bits. In 32 bits the fourth byte stays 0 and must not
                    // affect the picture.
                    p[0] = s[2], p[1] = s[1], p[2] = s[0];
                }
            }
        EXPECT_EQ(nzhost::DisplayImage(f, picture.data()).pixels, expected);
    }
}

TEST(ReportImages, StretchThumbnailAndPngRoundTrip)
{
    Image d;
    d.width = 1300;
    d.height = 4;
    d.grey = true;
    d.pixels.assign(size_t(d.width) * d.height, 128);
    // The largest deviation sets the gain. 127 / 24 carries this pixel to 128 - 127 = 1 and leaves
    // neutral 128 where it is.
    d.pixels[5] = 104;  // -24: stretched to 1
    d.pixels[d.width + 700] = 140;
    int dev = 0;
    double gain = 0;
    nzhost::StretchDeviation(&d, &dev, &gain);
    EXPECT_EQ(dev, 24);
    EXPECT_NEAR(gain, 127.0 / 24, 1e-12);
    EXPECT_EQ(d.pixels[5], 1);
    // Half rounds up: 63.5 becomes 64, giving 192.
    EXPECT_EQ(d.pixels[d.width + 700], 128 + 64);  // 12 x 5.29 = 63.5
    EXPECT_EQ(d.pixels[6], 128);

    // 1300 wide: thirds, 433 x 1; the extremes of each 3 x 3 block survive, the mean dilutes them.
    const Image extremes = nzhost::Thumbnail(d, 640, true), mean = nzhost::Thumbnail(d, 640, false);
    EXPECT_EQ(extremes.width, 433u);
    EXPECT_EQ(extremes.height, 1u);
    EXPECT_EQ(extremes.pixels[1], 1);
    EXPECT_EQ(extremes.pixels[233], 192);
    // The 4 is half the divisor, rounded down, and makes the division round to nearest: 1029 / 9
    // gives 114.
    EXPECT_EQ(mean.pixels[1], (6 * 128 + 128 + 128 + 1 + 4) / 9);  // one of nine at 1: rounded mean
    EXPECT_EQ(mean.pixels[0], 128);
    EXPECT_EQ(nzhost::Thumbnail(d, 1300, false).width, 1300u) << "small enough: as it is";

    // Three, two and one input bytes cover the endings with no, one and two padding characters.
    EXPECT_EQ(nzhost::DataUri("Man"), "data:image/png;base64,TWFu");
    EXPECT_EQ(nzhost::DataUri("Ma"), "data:image/png;base64,TWE=");
    EXPECT_EQ(nzhost::DataUri("M"), "data:image/png;base64,TQ==");
}

// An empty fixture gives these tests their own suite name while keeping the COM set-up.
class ReportPng : public ComTest {};

TEST_F(ReportPng, EncodedImagesDecodeToTheirPixels)
{
    for (bool grey : {false, true}) {
        Image image;
        // At 7 pixels a row is 7 or 21 bytes, neither a multiple of four, so mistaken row padding
        // would shift the pixels and show.
        image.width = 7;
        image.height = 3;
        image.grey = grey;
        // 37 is odd, so its multiples do not repeat modulo 256 within the 63 bytes at most. A
        // swapped channel or row cannot go unnoticed.
        for (UINT i = 0; i < image.Stride() * image.height; ++i)
            image.pixels.push_back(BYTE(i * 37));
        std::string png;
        ASSERT_EQ(nzhost::EncodePng(image, &png), S_OK);
        const std::string uri = nzhost::DataUri(png);
        // Decodes what follows the comma, which tests the data URI and the PNG in one go.
        const Image back = DecodePng(Base64Decode(uri.substr(uri.find(',') + 1)));
        EXPECT_EQ(back.width, 7u);
        EXPECT_EQ(back.grey, grey);
        EXPECT_EQ(back.pixels, image.pixels);
    }
}

// Frames of a 16 x 8 RGB24 pair; B's 4 x 4 square at (8, 2) is brighter by kStep[k] in frames
// 10 to 19, equal elsewhere.
constexpr int kStep[10] = {4, 8, 8, 2, 16, 16, 1, 8, 3, 5};

// One frame's three pictures: a and b are the inputs, and d is a - b + 128, clamped to a byte.
struct Pair {
    std::vector<BYTE> a, b, d;
};

// Builds frame k from its number alone, so a test can recreate any frame later and compare it with
// the page. Rows are written bottom-up, with r counted from the top.
Pair MakePair(const PictureFormat& f, long k)
{
    Pair p;
    p.a.assign(f.frameBytes, 0);
    const size_t stride = nz::avi::DibStride(f.width, 24);
    for (LONG r = 0; r < f.height; ++r)
        for (LONG x = 0; x < f.width; ++x)
            for (int c = 0; c < 3; ++c)
                p.a[size_t(f.height - 1 - r) * stride + size_t(x) * 3 + size_t(c)] = BYTE((40 + 9 * x + 13 * r + 20 * c + k) % 200);
    p.b = p.a;
    // The pattern stays below 200 and the largest step is 16, so the brighter square cannot wrap
    // past 255.
    if (k >= 10 && k <= 19)
        for (LONG r = 2; r < 6; ++r)
            for (LONG x = 8; x < 12; ++x)
                for (int c = 0; c < 3; ++c)
                    p.b[size_t(f.height - 1 - r) * stride + size_t(x) * 3 + size_t(c)] += BYTE(kStep[k - 10]);
    p.d.resize(f.frameBytes);
    // Equal samples give 128. B is the brighter one, so a step of 16 gives 112.
    for (size_t i = 0; i < f.frameBytes; ++i)
        p.d[i] = BYTE(std::clamp(int(p.a[i]) - int(p.b[i]) + 128, 0, 255));
    return p;
}

class CompareReportTest : public ComTest {
protected:
    nzhost::CompareReportSetup Setup(const PictureFormat& f)
    {
        nzhost::CompareReportSetup s;
        for (int i = 0; i < 2; ++i) {
            // The second path carries characters that HTML must escape. The page test looks for
            // their escaped form.
            s.inputs[i].path = i ? L"dir/b <&> \"x\".avi" : L"clip-a.avi";
            s.inputs[i].format = f;
            s.inputs[i].fps = 25;
            s.inputs[i].frames = 30;
            // 30 frames at 25 a second last 1.2 s.
            s.inputs[i].seconds = 1.2;
        }
        s.difference = f;
        s.output = L"diff.avi";
        s.host = L"nzhost test";
        s.filter = L"Duoscope.dll test";
        s.date = L"2024-01-02 03:04:05";
        // These labels, in this order, reappear in the point titles of the PSNR plot.
        s.planes[0] = L"R", s.planes[1] = L"G", s.planes[2] = L"B";
        s.luma = L"luma";
        return s;
    }

    // Feeds frames 0..n-1 measured as the host measures them.
    void Feed(nzhost::CompareReport* report, const PictureFormat& f, long n, nz::figures::RunFigures* run = nullptr)
    {
        // Built once for the whole run, while the figures of a frame start fresh on each pass
        // through the loop.
        nz::figures::PictureFigures figures(f, false, false);
        for (long k = 0; k < n; ++k) {
            // Pictures repeat after 30 frames, so a longer run holds many exact ties for the worst
            // frame.
            const Pair p = MakePair(f, k % 30);
            nz::figures::FrameFigures ff;
            figures.MeasureDifference(p.d.data(), &ff);
            figures.Measure(p.a.data(), p.b.data(), &ff);
            // Times count units of 100 ns: frame 14 is at 5,600,000, shown as 0.560 s. The last
            // two arguments are the frame numbers in A and B, which the titles show as "(A 5, B
            // 5)".
            report->Frame(k, k * 400000LL, p.a.data(), p.b.data(), p.d.data(), ff, true, k, k);
            // The same figures go to the caller's own totals, which the page's summary can then be
            // held against.
            if (run)
                run->Add(ff, true);
        }
    }

    std::string Page(const nzhost::CompareReport& report, const nzhost::ReportEnding& ending = {})
    {
        std::string page;
        // The page arrives in blocks that are joined here. Write is const, so a test may take a
        // page, feed more frames and take another.
        EXPECT_EQ(report.Write([&](const std::string& block) { page += block; return S_OK; }, ending), S_OK);
        return page;
    }
};

TEST_F(CompareReportTest, PageHoldsEveryFrameTheWorstPicturesAndTheRunsFigures)
{
    const PictureFormat f = Format(BI_RGB, 16, 8, 24);
    nzhost::CompareReport report(Setup(f));
    nz::figures::RunFigures run;
    Feed(&report, f, 30, &run);
    // Steps of 16 at frames 14 and 15 come first, then the 8s at 11, 12 and 17, which fills the
    // five places.
    EXPECT_EQ(report.WorstFrames(), (std::vector<long>{14, 15, 11, 12, 17})) << "lowest PSNR first, ties in frame order";
    const std::string page = Page(report);

    // Self-contained: nothing fetched, no script.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // This also rules out a namespace address on the SVG elements, not just links and fetched
    // images.
    EXPECT_EQ(page.find("http"), std::string::npos);
    EXPECT_NE(page.find("dir/b &lt;&amp;&gt; &quot;x&quot;.avi"), std::string::npos) << "paths escaped";
    EXPECT_EQ(page.find("<&>"), std::string::npos);

    const nz::figures::RunTotals t = run.Totals();
    // Frame 14 is measured again here, apart from the report. 48 of its 384 samples differ by 16,
    // so the mean squared error is 32 and the PSNR about 33.08 dB. Index 3 is the figure over all
    // planes.
    EXPECT_NE(page.find("10 of 30 frames differ; the worst PSNR is " + nzhost::Number(
                  nz::figures::ValuesOf([&] {
                      nz::figures::PictureFigures figures(f, false, false);
                      const Pair p = MakePair(f, 14);
                      nz::figures::FrameFigures ff;
                      figures.Measure(p.a.data(), p.b.data(), &ff);
                      return ff;
                  }(), true).psnr[3], 3) + " dB, at frame 14 (0.560 s)"),
              std::string::npos);
    EXPECT_NE(page.find("<th>PSNR all (dB)</th><td class=\"n\">" + nzhost::Number(t.psnr[3], 3) + "</td>"), std::string::npos);
    EXPECT_NE(page.find("<th>SSIM luma</th><td class=\"n\">" + nzhost::Number(t.ssim, 6) + "</td>"), std::string::npos);

    // One point a frame in each plot; equal frames' PSNR on the ceiling, each point titled.
    for (const char* plot : {"plot-psnr", "plot-ssim", "plot-deviation"}) {
        const std::string svg = Element(page, "svg", plot);
        ASSERT_FALSE(svg.empty()) << plot;
        EXPECT_EQ(Count(svg, "<g class=\"point\""), 30u) << plot;
        EXPECT_EQ(Count(svg, "<g class=\"column\""), 0u) << plot;
    }
    const std::string psnr = Element(page, "svg", "plot-psnr");
    EXPECT_NE(psnr.find("class=\"ceiling\""), std::string::npos);
    // The lazy group ends at the first closing g tag. A dot does not match a line break, so the
    // group has to sit on one line.
    const std::regex frame5("<g class=\"point\" data-frame=\"5\"><title>([^<]*)</title>(.*?)</g>");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(psnr, m, frame5));
    // Frame 5 comes before the brighter frames, so A equals B and the PSNR is infinite. Such a
    // value is drawn on the ceiling line instead of being dropped.
    EXPECT_EQ(m[1].str(), "frame 5 (A 5, B 5), 0.200 s: R inf, G inf, B inf, all inf");
    EXPECT_EQ(Count(m[2].str(), "cy=\"34.0\""), 4u) << "all four on the ceiling line: " << m[2].str();
    EXPECT_NE(psnr.find("<title>frame 14 (A 14, B 14), 0.560 s: R "), std::string::npos);

    // The worst frames: A, B and the difference, each decoding to what it was given.
    const std::string worst = Element(page, "section", "worst");
    EXPECT_EQ(Count(worst, "<div class=\"worst\""), 5u);
    // The back reference demands that a picture's link points to that same picture's id.
    const std::regex thumb("<figure class=\"pic\" id=\"frame-14-([abd])\"><a href=\"#frame-14-\\1\"><img class=\"thumb\" "
                           "src=\"data:image/png;base64,([^\"]*)\"");
    const Pair p14 = MakePair(f, 14);
    int found = 0;
    for (auto it = std::sregex_iterator(worst.begin(), worst.end(), thumb); it != std::sregex_iterator(); ++it, ++found) {
        const Image image = DecodePng(Base64Decode((*it)[2].str()));
        const char which = (*it)[1].str()[0];
        Image expected = which == 'a' ? nzhost::DisplayImage(f, p14.a.data()) : which == 'b' ? nzhost::DisplayImage(f, p14.b.data())
                                                                                            : nzhost::DifferenceImage(f, p14.d.data());
        if (which == 'd') {
            // -16 in the square becomes -127; 128 elsewhere.
            int dev = 0;
            double gain = 0;
            // The page shows the difference stretched, so the expected picture goes through the
            // same step. The gain is 127 / 16, which takes 112 to 1.
            nzhost::StretchDeviation(&expected, &dev, &gain);
            EXPECT_EQ(dev, 16);
            // Row 3, column 9 lies inside the square at (8, 2). Rows are 16 pixels and pixels
            // three bytes, so the index is (48 + 9) x 3 = 171.
            EXPECT_EQ(expected.pixels[(3 * 16 + 9) * 3], 1);
        }
        // At 16 pixels wide the thumbnail is not scaled down, so the bytes must match exactly.
        EXPECT_EQ(image.pixels, expected.pixels) << which;
    }
    // Without this count, a picture missing from the page would pass unseen, since the loop checks
    // just those it finds.
    EXPECT_EQ(found, 3);

    // The histogram: every sample of the 30 difference pictures, 16 x 8 x 3 each.
    const std::string histogram = Element(page, "svg", "histogram-plot");
    long long samples = 0;
    // Adding up the bars must give 30 x 384 = 11,520 samples, so a sample lost or counted twice is
    // noticed even if single bars look plausible.
    const std::regex bar("data-count=\"(\\d+)\"");
    for (auto it = std::sregex_iterator(histogram.begin(), histogram.end(), bar); it != std::sregex_iterator(); ++it)
        samples += std::stoll((*it)[1].str());
    EXPECT_EQ(samples, 30LL * 16 * 8 * 3);
    EXPECT_NE(histogram.find("data-level=\"16\" data-count=\"" + std::to_string(2 * 48) + "\""), std::string::npos)
        << "frames 14 and 15: 4 x 4 x 3 samples each";
}

TEST_F(CompareReportTest, IdenticalPartialAndLongRuns)
{
    const PictureFormat f = Format(BI_RGB, 16, 8, 24);
    {
        nzhost::CompareReport report(Setup(f));
        nz::figures::PictureFigures figures(f, false, false);
        const Pair p = MakePair(f, 0);
        for (long k = 0; k < 3; ++k) {
            nz::figures::FrameFigures ff;
            figures.MeasureDifference(p.d.data(), &ff);
            figures.Measure(p.a.data(), p.a.data(), &ff);
            // A is passed as both inputs, and the frame numbers in A and B are left to their
            // defaults.
            report.Frame(k, k * 400000LL, p.a.data(), p.a.data(), p.d.data(), ff, true);
        }
        // Equal frames do not take up free places in the worst list.
        EXPECT_TRUE(report.WorstFrames().empty());
        const std::string page = Page(report);
        EXPECT_NE(page.find("Identical: all 3 frames are equal."), std::string::npos);
        EXPECT_NE(page.find("No frame differs."), std::string::npos);
        // Unmeasured frame: no values, no worst frame, no crash on null pictures.
        nz::figures::FrameFigures ff;
        report.Frame(3, 1200000, nullptr, nullptr, p.d.data(), ff, false);
        // The unmeasured frame still counts towards the length of the run, hence 4 and not 3.
        EXPECT_NE(Page(report, {false, L"the file ended"}).find(
                      "Incomplete: the run stopped after 4 frames: the file ended."),
                  std::string::npos);
    }
    {
        // 3000 frames: flat memory, and one column per pixel at most.
        nzhost::CompareReportSetup setup = Setup(f);
        setup.worstFrames = 2;
        nzhost::CompareReport report(setup);
        Feed(&report, f, 3000);
        // A hundred rounds of the pattern hold 200 frames tied for worst. The earliest keep their
        // places, so later ties must not push them out.
        EXPECT_EQ(report.WorstFrames(), (std::vector<long>{14, 15}));
        const std::string page = Page(report);
        for (const char* plot : {"plot-psnr", "plot-ssim", "plot-deviation"}) {
            const std::string svg = Element(page, "svg", plot);
            EXPECT_EQ(Count(svg, "<g class=\"point\""), 0u) << plot;
            // With more frames than the plot has room for, columns replace the points. The lower
            // bound makes sure the merging does not waste the plot's width.
            const size_t columns = Count(svg, "<g class=\"column\"");
            EXPECT_GT(columns, 800u) << plot;
            EXPECT_LE(columns, 870u) << plot;
        }
        EXPECT_NE(page.find("frames 0\xE2\x80\x93"), std::string::npos);
        // 2 MiB for 3000 frames is under 700 bytes a frame, so markup that grew with each frame
        // would soon exceed it.
        EXPECT_LT(page.size(), 2u << 20);
    }
}

// Takes the COM set-up from the base, as the pictures on the page are encoded and decoded through
// WIC.
class ConvertReportTest : public ComTest {};

TEST_F(ConvertReportTest, FirstMiddleAndLastFrameInAndOutThroughTheColourStandard)
{
    // 4 x 4 RGB24 (top-down) in quarters white, black, red, grey, and its BT.601 limited-range YV12.
    const PictureFormat rgb = Format(BI_RGB, 4, 4, 24, true), yv12 = Format(nz::Fourcc("YV12"), 4, 4, 12);
    const BYTE colours[4][3] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {128, 128, 128}};  // R, G, B
    // The same four colours as Y, U, V, in the same order as the RGB table, so one quarter number
    // indexes both.
    const BYTE yuv[4][3] = {{235, 128, 128}, {16, 128, 128}, {81, 90, 240}, {126, 128, 128}};
    std::vector<BYTE> in(rgb.frameBytes), out(yv12.frameBytes);
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x) {
            // Numbers the quarters 0 to 3 by rows. It doubles as the index of the quarter's chroma
            // sample, so its four pixels write the same V and U.
            const int q = (r / 2) * 2 + x / 2;
            for (int c = 0; c < 3; ++c)
                in[size_t(r) * 12 + size_t(x) * 3 + size_t(c)] = colours[q][2 - c];
            out[size_t(r) * 4 + x] = yuv[q][0];
            out[16 + size_t(q)] = yuv[q][2];  // V, then U
            out[20 + size_t(q)] = yuv[q][1];
        }
    nzhost::ConvertReportSetup setup;
    setup.input = {L"in.avi", rgb, 25, 7, 0.28};
    setup.output = {L"out.avi", yv12, 25, 0, 0};
    setup.colour = 1;
    nzhost::ConvertReport report(setup);
    // Chosen from the setup's frame count of 7 before any frame arrives: first 0, middle 3, last
    // 6.
    EXPECT_EQ(report.Pictured(), (std::vector<long>{0, 3, 6}));
    for (long k = 0; k < 7; ++k) {
        report.Input(k, k * 400000LL, in.data());
        // The output stops after frames 0 to 4. Frame 3 has its converted picture and frame 6 does
        // not, so both outcomes appear on one page.
        if (k < 5)
            report.Output(k, k * 400000LL, out.data());
    }
    std::string page;
    // False marks the run as unfinished and the text gives the reason. The count in the message is
    // that of the 5 frames written, not the 7 read.
    ASSERT_EQ(report.Write([&](const std::string& b) { page += b; return S_OK; }, false, L"disk full"), S_OK);
    EXPECT_NE(page.find("BT.601, limited range (colour 1)"), std::string::npos);
    EXPECT_NE(page.find("Incomplete: the run stopped after 5 frames: disk full."), std::string::npos);
    EXPECT_EQ(Count(page, "<p>not reached</p>"), 1u) << "frame 6's output";

    const std::regex figure("<figure class=\"pic\" id=\"frame-(\\d+)-(in|out)\"><a href=\"[^\"]*\"><img class=\"thumb\" "
                            "src=\"data:image/png;base64,([^\"]*)\"");
    int pictures = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), figure); it != std::sregex_iterator(); ++it, ++pictures) {
        const Image image = DecodePng(Base64Decode((*it)[3].str()));
        // ASSERT, not EXPECT, because the loops below index by a width of 4 and would read past a
        // smaller picture.
        ASSERT_EQ(image.width, 4u);
        // Input and output pictures are held against the same RGB colours. The output gets there
        // only if the page converts the YV12 back with the colour standard in the setup; the
        // tolerance of 2 covers rounding.
        for (int r = 0; r < 4; ++r)
            for (int x = 0; x < 4; ++x)
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(image.pixels[size_t(r) * 12 + size_t(x) * 3 + size_t(c)], colours[(r / 2) * 2 + x / 2][2 - c], 2)
                        << "frame " << (*it)[1] << " " << (*it)[2] << " at " << x << "," << r;
    }
    // Frames 0 and 3 have an input and an output picture and frame 6 an input alone, which makes
    // five.
    EXPECT_EQ(pictures, 5);
}

}  // namespace
