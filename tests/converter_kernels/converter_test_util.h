// Shared helpers of the converter kernel tests: the eight converters by source and layout, pixel
// encoding, guarded output buffers and the row variants this processor runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "converter/video_converter.h"

namespace convtest {

enum class Src { RGB24, RGB32, RGB555, RGB565 };
enum class Layout { Packed, Planar, NV12 };

struct Kind {
    Src src;
    Layout layout;
};

inline const Kind kAllKinds[] = {
    {Src::RGB24, Layout::Packed},  {Src::RGB32, Layout::Packed},  {Src::RGB555, Layout::Packed},
    {Src::RGB565, Layout::Packed}, {Src::RGB24, Layout::Planar},  {Src::RGB32, Layout::Planar},
    {Src::RGB555, Layout::Planar}, {Src::RGB565, Layout::Planar},
};

inline const char* SrcName(Src s)
{
    switch (s) {
    case Src::RGB24: return "RGB24";
    case Src::RGB32: return "RGB32";
    case Src::RGB555: return "RGB555";
    case Src::RGB565: return "RGB565";
    }
    return "?";
}

// The NV12 converters, apart from the eight of the design's layouts.
inline const Kind kNV12Kinds[] = {
    {Src::RGB24, Layout::NV12}, {Src::RGB32, Layout::NV12}, {Src::RGB555, Layout::NV12}, {Src::RGB565, Layout::NV12}};

inline std::string Name(Kind k)
{
    const char* to = k.layout == Layout::Packed ? " to YUYV" : k.layout == Layout::Planar ? " to YUV420" : " to NV12";
    return std::string(SrcName(k.src)) + to;
}

inline int Bpp(Src s)
{
    switch (s) {
    case Src::RGB24: return 3;
    case Src::RGB32: return 4;
    default: return 2;
    }
}

inline nz::rgbyuv::RgbFormat FormatOfSrc(Src s)
{
    switch (s) {
    case Src::RGB24: return nz::rgbyuv::RgbFormat::RGB24;
    case Src::RGB32: return nz::rgbyuv::RgbFormat::RGB32;
    case Src::RGB555: return nz::rgbyuv::RgbFormat::RGB555;
    case Src::RGB565: return nz::rgbyuv::RgbFormat::RGB565;
    }
    return nz::rgbyuv::RgbFormat::RGB24;
}

// Bytes per DWORD-aligned DIB row.
inline int DibStride(Src s, int width) { return (Bpp(s) * 8 * width + 31) / 32 * 4; }

inline std::unique_ptr<CVideoConverter> Make(Kind k, int w, int h)
{
    if (k.layout == Layout::Packed) {
        switch (k.src) {
        case Src::RGB24: return std::make_unique<ConvRGB24toYUYV_FixP>(w, h);
        case Src::RGB32: return std::make_unique<ConvRGB32toYUYV_FixP>(w, h);
        case Src::RGB555: return std::make_unique<ConvRGB555toYUYV_FixP>(w, h);
        case Src::RGB565: return std::make_unique<ConvRGB565toYUYV_FixP>(w, h);
        }
    } else if (k.layout == Layout::Planar) {
        switch (k.src) {
        case Src::RGB24: return std::make_unique<ConvRGB24toYUV420FixP>(w, h);
        case Src::RGB32: return std::make_unique<ConvRGB32toYUV420FixP>(w, h);
        case Src::RGB555: return std::make_unique<ConvRGB555toYUV420FixP>(w, h);
        case Src::RGB565: return std::make_unique<ConvRGB565toYUV420FixP>(w, h);
        }
    } else {
        switch (k.src) {
        case Src::RGB24: return std::make_unique<ConvRGB24toNV12FixP>(w, h);
        case Src::RGB32: return std::make_unique<ConvRGB32toNV12FixP>(w, h);
        case Src::RGB555: return std::make_unique<ConvRGB555toNV12FixP>(w, h);
        case Src::RGB565: return std::make_unique<ConvRGB565toNV12FixP>(w, h);
        }
    }
    return nullptr;
}

inline RGBtoYUV420Converter* Planar(CVideoConverter* c) { return static_cast<RGBtoYUV420Converter*>(c); }
inline RGBtoNV12Converter* NV12(CVideoConverter* c) { return static_cast<RGBtoNV12Converter*>(c); }

inline const nz::rgbyuv::Colour kColours[] = {nz::rgbyuv::Colour::Default, nz::rgbyuv::Colour::BT601Limited,
                                              nz::rgbyuv::Colour::BT709Limited, nz::rgbyuv::Colour::BT601Full,
                                              nz::rgbyuv::Colour::BT709Full};

inline const char* ColourName(nz::rgbyuv::Colour c)
{
    switch (c) {
    case nz::rgbyuv::Colour::Default: return "default";
    case nz::rgbyuv::Colour::BT601Limited: return "BT.601 limited";
    case nz::rgbyuv::Colour::BT709Limited: return "BT.709 limited";
    case nz::rgbyuv::Colour::BT601Full: return "BT.601 full";
    case nz::rgbyuv::Colour::BT709Full: return "BT.709 full";
    }
    return "?";
}

// Every row variant the processor runs, plain first; each level it lacks is named once, with the
// reason, on the first call.
inline std::vector<SimdLevel> UsableLevels()
{
    static const std::vector<SimdLevel> levels = [] {
        std::vector<SimdLevel> usable;
        for (int l = 0; l < kSimdLevels; ++l) {
            if (const char* why = SimdLevelMissing(SimdLevel(l)))
                std::printf("[  SKIP    ] %s rows: %s\n", SimdLevelName(SimdLevel(l)), why);
            else
                usable.push_back(SimdLevel(l));
        }
        return usable;
    }();
    return levels;
}

inline const char* LevelName(SimdLevel l) { return SimdLevelName(l); }

// Writes raw components (5/6/5 or 5/5/5 bits for the 16-bit formats) in the format's byte order.
// The unused RGB32 byte and RGB555 bit 15 are set, which the kernels must ignore.
inline void PutPixel(Src s, std::uint8_t* p, int r, int g, int b)
{
    switch (s) {
    case Src::RGB24: p[0] = std::uint8_t(b); p[1] = std::uint8_t(g); p[2] = std::uint8_t(r); break;
    case Src::RGB32: p[0] = std::uint8_t(b); p[1] = std::uint8_t(g); p[2] = std::uint8_t(r); p[3] = 0xA7; break;
    case Src::RGB555: {
        const unsigned w = 0x8000u | unsigned(r) << 10 | unsigned(g) << 5 | unsigned(b);
        p[0] = std::uint8_t(w); p[1] = std::uint8_t(w >> 8);
        break;
    }
    case Src::RGB565: {
        const unsigned w = unsigned(r) << 11 | unsigned(g) << 5 | unsigned(b);
        p[0] = std::uint8_t(w); p[1] = std::uint8_t(w >> 8);
        break;
    }
    }
}

// A packed source frame (stride width * bpp, or `stride`), every pixel filled by `pick(x, y)`.
template <class Pick>
std::vector<std::uint8_t> MakeFrame(Src s, int w, int h, Pick pick, int stride = 0)
{
    const int rowBytes = stride ? stride : w * Bpp(s);
    std::vector<std::uint8_t> f(std::size_t(rowBytes) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto c = pick(x, y);
            PutPixel(s, &f[std::size_t(y) * rowBytes + std::size_t(x) * Bpp(s)], c[0], c[1], c[2]);
        }
    return f;
}

// A byte buffer with canaries before and after; Data() is the buffer proper, filled with `fill`.
// `misalign` more canary bytes in front move its start off the allocator's alignment.
class Guarded {
public:
    static constexpr std::size_t kGuard = 32;
    static constexpr std::uint8_t kCanary = 0xCD;

    explicit Guarded(std::size_t size, std::uint8_t fill = 0x5A, std::size_t misalign = 0)
        : m_Size(size), m_Lead(kGuard + misalign), m_Bytes(m_Lead, kCanary)
    {
        m_Bytes.insert(m_Bytes.end(), size, fill);
        m_Bytes.insert(m_Bytes.end(), kGuard, kCanary);
    }
    std::uint8_t* Data() { return m_Bytes.data() + m_Lead; }
    std::vector<std::uint8_t> Contents() const
    {
        return {m_Bytes.begin() + m_Lead, m_Bytes.begin() + m_Lead + m_Size};
    }
    bool CanariesIntact() const
    {
        for (std::size_t i = 0; i < m_Lead; ++i)
            if (m_Bytes[i] != kCanary)
                return false;
        for (std::size_t i = 0; i < kGuard; ++i)
            if (m_Bytes[m_Lead + m_Size + i] != kCanary)
                return false;
        return true;
    }

private:
    std::size_t m_Size, m_Lead;
    std::vector<std::uint8_t> m_Bytes;
};

} // namespace convtest

namespace convtest {

// Y, U and V samples of one converted frame, row by row: Y w x h (packed: the pairs of each row),
// U and V one per pair and row (packed) or per 2x2 block (planar and NV12).
struct Planes {
    std::vector<std::uint8_t> y, u, v;
};

inline Planes ConvertFrame(Kind k, int w, int h, const std::vector<std::uint8_t>& frame, bool flip, int stride = 0,
                           SimdLevel level = KernelSimdLevel(), nz::rgbyuv::Colour colour = nz::rgbyuv::Colour::Default)
{
    auto c = Make(k, w, h);
    c->m_Flip = flip;
    c->m_Simd = level;
    c->m_Colour = colour;
    c->m_SrcStride = stride;
    Planes p;
    const int pairs = w / 2;
    if (k.layout == Layout::Packed) {
        std::vector<std::uint8_t> out(std::size_t(2) * w * h, 0x5A);
        c->Convert(frame.data(), out.data());
        for (int r = 0; r < h; ++r)
            for (int j = 0; j < pairs; ++j) {
                const std::uint8_t* g = &out[std::size_t(r) * 2 * w + 4 * j];
                p.y.push_back(g[0]);
                p.y.push_back(g[2]);
                p.u.push_back(g[1]);
                p.v.push_back(g[3]);
            }
    } else if (k.layout == Layout::Planar) {
        p.y.assign(std::size_t(w) * h, 0x5A);
        p.u.assign(std::size_t(pairs) * (h / 2), 0x5A);
        p.v.assign(p.u.size(), 0x5A);
        Planar(c.get())->ConvertPlanes(frame.data(), p.y.data(), p.u.data(), p.v.data());
    } else {
        p.y.assign(std::size_t(w) * h, 0x5A);
        std::vector<std::uint8_t> uv(std::size_t(2) * pairs * (h / 2), 0x5A);
        NV12(c.get())->ConvertPlanes(frame.data(), p.y.data(), uv.data());
        for (std::size_t i = 0; i < uv.size(); i += 2) {
            p.u.push_back(uv[i]);
            p.v.push_back(uv[i + 1]);
        }
    }
    return p;
}

} // namespace convtest
