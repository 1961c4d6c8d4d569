// Picture comparison kernels: every output byte is first - second + 128, clamped to 0..255, so two
// identical pictures give bytes of 128 only. The arithmetic is byte-wise and blind to what a byte
// means (colour, alpha, luma, chroma). No Windows dependency.
#pragma once

#include <cstdint>

#include "framework/cpu_features.h"

// The byte rule: clamp(a - b + 128, 0, 255). 200, 100 -> 228; 100, 200 -> 28; a - b >= 127 -> 255;
// a - b <= -128 -> 0.
inline std::uint8_t PicDiffByte(std::uint8_t a, std::uint8_t b)
{
    const int d = int(a) - int(b) + 128;
    return std::uint8_t(d < 0 ? 0 : (d > 255 ? 255 : d));
}

// Span routines: out[i] = PicDiffByte(first[i], second[i]) for i < count. A null pointer or a count
// of 0 does nothing. No alignment is needed; out must not overlap an input. The SIMD ones give the
// same bytes as the plain one; PicDiffBytes_AVX2 may only run when CpuFeatures() has kCpuAVX2.
void PicDiffBytes(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, std::uint64_t count);
void PicDiffBytes_SSE2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, std::uint64_t count);
void PicDiffBytes_AVX2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, std::uint64_t count);

// The same bytes written with non-temporal stores (past out's first 16- or 32-byte boundary), which
// skip the read for ownership and leave the caches alone: the kernels use them for an output of at
// least kPicStreamingBytes, larger than a core's L2 cache, so it would leave the cache before it is
// read again. Their stores are ordered for other threads only by PicStreamFence (SSE2 and up).
constexpr std::uint64_t kPicStreamingBytes = std::uint64_t(1) << 20;
void PicDiffBytesStream_SSE2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                             std::uint64_t count);
void PicDiffBytesStream_AVX2(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                             std::uint64_t count);
void PicStreamFence();

// A kernel for one pixel layout. The owner sets the public fields; the kernel never changes them.
class PicCompareBase {
public:
    virtual ~PicCompareBase() = default;

    // Writes the difference picture of first and second into out; with flip, out is written
    // upside down (input row r lands in output row height - 1 - r; planes keep their places and
    // are reversed within themselves). Returns 0 and writes nothing when a pointer is null or the
    // geometry is unusable (negative stride, or a stride below the packed row); width or height
    // 0 (or below): nothing is touched and the result is 1. The inputs must hold the layout's
    // bytes: stride x height for the packed layouts, 3 x width x height for planes444, and
    // width x height + 2 x ((width + 1) / 2) x ((height + 1) / 2) for planar 4:2:0; out likewise
    // at outStride.
    // The padding at the end of each packed output row is written as zero.
    virtual std::int32_t Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                                 bool flip) const = 0;
    // 24, 32, 16 or 12.
    virtual int BitsPerPixel() const = 0;

    // The units a picture is split into for CompareUnits: its rows, or its row pairs in planar
    // 4:2:0 (a chroma row and its two luma rows). 0 for an empty picture.
    std::int32_t Units() const;
    // Compare of the units [begin, end) alone (clipped to the picture): the bytes Compare writes
    // for their rows, padding included, and nothing else, so disjoint ranges compared on several
    // threads give Compare's picture. Non-temporal stores are chosen by the whole picture's size
    // and fenced before returning. Results as Compare.
    std::int32_t CompareUnits(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out, bool flip,
                              std::int32_t begin, std::int32_t end) const;

    // Copies one picture in the same geometry (second and reverseSecond play no part), upside
    // down with flip; results and padding as Compare.
    std::int32_t Copy(const std::uint8_t* in, std::uint8_t* out, bool flip) const;

    std::int32_t width = 0;  // pixels
    std::int32_t height = 0; // rows
    // Packed layouts: bytes per row of the inputs, padding included; 0 means width x bytes per
    // pixel. The planar kernels ignore it.
    std::int32_t stride = 0;
    // Packed layouts: bytes per output row; 0 means the inputs' stride.
    std::int32_t outStride = 0;
    // 3-bytes-per-pixel kernels only: the picture is three full-size planes of width bytes per
    // row, height rows each, one after the other (YV24). The strides are then ignored.
    bool planes444 = false;
    // Planar 4:2:0 kernels only: the chroma is one plane of (height + 1) / 2 rows of
    // (width + 1) / 2 U, V byte pairs after the luma (NV12), not two planes; the byte count is
    // the same.
    bool interleavedChroma = false;
    // The second picture's rows run the other way (one input bottom-up, the other top-down): its
    // row height - 1 - r (of each plane) is compared with row r of the first.
    bool reverseSecond = false;

    // A span routine: PicDiffBytes or one of its SIMD variants.
    using SpanRoutine = void (*)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint64_t);
    // A span routine and its streaming twin (none for plain).
    struct Spans {
        SpanRoutine span;
        SpanRoutine stream;
    };

protected:
    // The routines this variant compares with.
    virtual Spans Routines() const = 0;
    // The row and plane walk shared by every layout: the planes of BitsPerPixel()'s layout, each
    // row of the units [unitBegin, unitEnd) of first and second (the latter reversed with reverse)
    // through span into out; through stream instead, then PicStreamFence, when stream is given and
    // the whole output has at least kPicStreamingBytes.
    std::int32_t Walk(SpanRoutine span, SpanRoutine stream, const std::uint8_t* first, const std::uint8_t* second,
                      std::uint8_t* out, bool flip, bool reverse, std::int32_t unitBegin, std::int32_t unitEnd) const;
};

// 3 bytes per pixel (RGB24; YV24 with planes444).
class PicCompareRGB24Impl : public PicCompareBase {
public:
    std::int32_t Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                         bool flip) const override;
    int BitsPerPixel() const override { return 24; }

protected:
    Spans Routines() const override;
};
class PicCompareRGB24_SSE2 : public PicCompareBase {
public:
    std::int32_t Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                         bool flip) const override;
    int BitsPerPixel() const override { return 24; }

protected:
    Spans Routines() const override;
};
class PicCompareRGB24_AVX2 : public PicCompareBase {
public:
    std::int32_t Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                         bool flip) const override;
    int BitsPerPixel() const override { return 24; }

protected:
    Spans Routines() const override;
};

// 4 bytes per pixel (RGB32, ARGB32, AYUV).
class PicCompareRGB32Impl : public PicCompareBase {
public:
    std::int32_t Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                         bool flip) const override;
    int BitsPerPixel() const override { return 32; }

protected:
    Spans Routines() const override;
};
class PicCompareRGB32_SSE2 : public PicCompareBase {
public:
    std::int32_t Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                         bool flip) const override;
    int BitsPerPixel() const override { return 32; }

protected:
    Spans Routines() const override;
};
class PicCompareRGB32_AVX2 : public PicCompareBase {
public:
    std::int32_t Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                         bool flip) const override;
    int BitsPerPixel() const override { return 32; }

protected:
    Spans Routines() const override;
};

// Packed 4:2:2, 2 bytes per pixel (YUY2, YUYV, YVYU, UYVY, HDYC).
class PicCompareYUYV_Impl : public PicCompareBase {
public:
    std::int32_t Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                         bool flip) const override;
    int BitsPerPixel() const override { return 16; }

protected:
    Spans Routines() const override;
};
class PicCompareYUYV_SSE2 : public PicCompareBase {
public:
    std::int32_t Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                         bool flip) const override;
    int BitsPerPixel() const override { return 16; }

protected:
    Spans Routines() const override;
};
class PicCompareYUYV_AVX2 : public PicCompareBase {
public:
    std::int32_t Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                         bool flip) const override;
    int BitsPerPixel() const override { return 16; }

protected:
    Spans Routines() const override;
};

// Planar 4:2:0: a width x height luma plane, then two ((width + 1) / 2) x ((height + 1) / 2)
// chroma planes, packed (or, with interleavedChroma, one plane of their U, V pairs). Uses the best
// span routine KernelSimdLevel() allows, read per call.
class PicCompareI420Impl : public PicCompareBase {
public:
    std::int32_t Compare(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                         bool flip) const override;
    int BitsPerPixel() const override { return 12; }

protected:
    Spans Routines() const override;
};

// Kernel families; the filter maps media subtypes onto them.
enum class CompareFamily { Planar420, Packed422, Bytes3, Bytes4 };

// A new kernel of the family (width and height 0): the best SIMD variant KernelSimdLevel() allows,
// else the plain one; planar 4:2:0 is always PicCompareI420Impl. Null when out of memory or for an
// unknown family. The caller owns it.
PicCompareBase* CreatePicCompare(CompareFamily family);
