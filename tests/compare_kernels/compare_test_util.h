// Helpers for the comparison kernel tests: the variants this processor runs, guarded buffers and
// an independent model of the output layout.
#pragma once

#include "compare/pic_compare.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define NZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define NZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define NZ_POISON(p, n) ((void)(p), (void)(n))
#define NZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace cmpk {

// The rule written out independently of the kernels' header.
inline std::uint8_t Expected(int a, int b)
{
    int d = a - b;
    if (d > 127)
        d = 127;
    if (d < -128)
        d = -128;
    return std::uint8_t(d + 128);
}

// Every level the processor runs, plain first; each level it lacks is named once, with the
// reason, on the first call.
inline std::vector<SimdLevel> AvailableLevels()
{
    static const std::vector<SimdLevel> levels = [] {
        std::vector<SimdLevel> usable;
        for (int l = 0; l < kSimdLevels; ++l) {
            if (const char* why = SimdLevelMissing(SimdLevel(l)))
                std::printf("[  SKIP    ] %s kernels: %s\n", SimdLevelName(SimdLevel(l)), why);
            else
                usable.push_back(SimdLevel(l));
        }
        return usable;
    }();
    return levels;
}

inline const char* LevelName(SimdLevel level) { return SimdLevelName(level); }

inline const char* FamilyName(CompareFamily family)
{
    switch (family) {
    case CompareFamily::Planar420: return "planar420";
    case CompareFamily::Packed422: return "packed422";
    case CompareFamily::Bytes3: return "bytes3";
    case CompareFamily::Bytes4: return "bytes4";
    }
    return "?";
}

// Caps the kernel choice for the life of the object; the planar kernel reads the cap per call.
class ScopedLevel {
public:
    explicit ScopedLevel(SimdLevel level) { SetKernelSimdLimit(level); }
    ~ScopedLevel() { SetKernelSimdLimit(kTopSimdLevel); }
    ScopedLevel(const ScopedLevel&) = delete;
    ScopedLevel& operator=(const ScopedLevel&) = delete;
};

// Bytes with canaries before and after, the data starting `offset` bytes past a 64-byte boundary.
// Under AddressSanitizer the canaries are poisoned, so a stray read is reported too.
class GuardedBuffer {
public:
    static constexpr std::size_t kGuard = 64;
    static constexpr std::uint8_t kCanary = 0xA5;

    explicit GuardedBuffer(std::size_t size, std::size_t offset = 0)
        : m_size(size), m_offset(offset), m_bytes(new std::uint8_t[kGuard + offset + size + kGuard + 64])
    {
        m_base = m_bytes.get() + (64 - reinterpret_cast<std::uintptr_t>(m_bytes.get()) % 64) % 64;
        std::fill(m_base, m_base + Span(), kCanary);
        Poison();
    }
    ~GuardedBuffer() { NZ_UNPOISON(m_base, Span()); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    std::uint8_t* data() { return m_base + kGuard + m_offset; }
    std::size_t size() const { return m_size; }
    std::uint8_t& operator[](std::size_t i) { return data()[i]; }

    // True when every byte outside the data still holds the canary.
    bool GuardsIntact()
    {
        NZ_UNPOISON(m_base, Span());
        bool intact = true;
        for (std::size_t i = 0; i < kGuard + m_offset; ++i)
            intact = intact && m_base[i] == kCanary;
        for (std::size_t i = kGuard + m_offset + m_size; i < Span(); ++i)
            intact = intact && m_base[i] == kCanary;
        Poison();
        return intact;
    }

private:
    std::size_t Span() const { return kGuard + m_offset + m_size + kGuard; }
    void Poison()
    {
        NZ_POISON(m_base, kGuard + m_offset);
        NZ_POISON(data() + m_size, kGuard);
    }

    std::size_t m_size;
    std::size_t m_offset;
    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::uint8_t* m_base = nullptr;
};

inline void FillRandom(std::uint8_t* p, std::size_t n, std::mt19937& rng)
{
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = std::uint8_t(byte(rng));
}

// A picture's geometry as the kernels see it.
struct Geometry {
    CompareFamily family;
    int width;
    int height;
    int stride;     // packed layouts; 0 = width x bytes per pixel
    bool planes444; // bytes3 only
    int outStride = 0; // packed layouts; 0 = stride
    bool reverseSecond = false;
    bool interleavedChroma = false; // planar 4:2:0 only (NV12)
};

struct Plane {
    std::size_t inOffset, outOffset, rowBytes, rows, inStride, outStride;
};

// The planes and their rows that make up one picture, in memory order.
inline std::vector<Plane> PlanesOf(const Geometry& g)
{
    const std::size_t w = std::size_t(g.width), h = std::size_t(g.height);
    switch (g.family) {
    case CompareFamily::Planar420: {
        // Chroma rounds up: an odd last column or row has chroma of its own.
        const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2, c = cw * ch;
        if (g.interleavedChroma)
            return {{0, 0, w, h, w, w}, {w * h, w * h, 2 * cw, ch, 2 * cw, 2 * cw}};
        return {{0, 0, w, h, w, w}, {w * h, w * h, cw, ch, cw, cw}, {w * h + c, w * h + c, cw, ch, cw, cw}};
    }
    case CompareFamily::Bytes3:
        if (g.planes444)
            return {{0, 0, w, h, w, w}, {w * h, w * h, w, h, w, w}, {2 * w * h, 2 * w * h, w, h, w, w}};
        break;
    default:
        break;
    }
    const std::size_t bpp = g.family == CompareFamily::Bytes3 ? 3 : g.family == CompareFamily::Bytes4 ? 4 : 2;
    const std::size_t in = g.stride ? std::size_t(g.stride) : bpp * w;
    return {{0, 0, bpp * w, h, in, g.outStride ? std::size_t(g.outStride) : in}};
}

inline std::size_t PictureBytes(const Geometry& g)
{
    std::size_t n = 0;
    for (const Plane& p : PlanesOf(g))
        n += p.inStride * p.rows;
    return n;
}

inline std::size_t OutputBytes(const Geometry& g)
{
    std::size_t n = 0;
    for (const Plane& p : PlanesOf(g))
        n += p.outStride * p.rows;
    return n;
}

// The expected output: every plane's input row r in output row rows - 1 - r when flipped, against
// row rows - 1 - r of the second with reverseSecond; row padding zero. Without second, the first's
// bytes themselves (a copy).
inline std::vector<std::uint8_t> ModelOutput(const Geometry& g, const std::uint8_t* first, const std::uint8_t* second,
                                             bool flip)
{
    std::vector<std::uint8_t> out(OutputBytes(g), 0);
    for (const Plane& p : PlanesOf(g))
        for (std::size_t r = 0; r < p.rows; ++r) {
            const std::size_t a = p.inOffset + r * p.inStride;
            const std::size_t b = p.inOffset + (g.reverseSecond ? p.rows - 1 - r : r) * p.inStride;
            const std::size_t dst = p.outOffset + (flip ? p.rows - 1 - r : r) * p.outStride;
            for (std::size_t i = 0; i < p.rowBytes; ++i)
                out[dst + i] = second ? Expected(first[a + i], second[b + i]) : first[a + i];
        }
    return out;
}

inline std::unique_ptr<PicCompareBase> MakeKernel(const Geometry& g)
{
    std::unique_ptr<PicCompareBase> k(CreatePicCompare(g.family));
    if (k) {
        k->width = g.width;
        k->height = g.height;
        k->stride = g.stride;
        k->outStride = g.outStride;
        k->planes444 = g.planes444;
        k->reverseSecond = g.reverseSecond;
        k->interleavedChroma = g.interleavedChroma;
    }
    return k;
}

inline std::string Describe(const Geometry& g, SimdLevel level, bool flip)
{
    return std::string(FamilyName(g.family)) + " " + std::to_string(g.width) + "x" + std::to_string(g.height) +
           " stride " + std::to_string(g.stride) + " out " + std::to_string(g.outStride) +
           (g.planes444 ? " planes444" : "") + (g.interleavedChroma ? " nv12" : "") +
           (g.reverseSecond ? " reverse" : "") + " " + LevelName(level) +
           (flip ? " flip" : "");
}

} // namespace cmpk
