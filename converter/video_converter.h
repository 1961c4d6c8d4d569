// RGB to YUV frame converters in 13-bit fixed point: packed 4:2:2 (bytes Y0 U Y1 V) and planar
// 4:2:0. A converter is a plain object: it knows the frame geometry, the row order and the media
// subtypes it serves, owns no memory and checks no pointers. Buffers are the caller's.
//
// Source: m_Height rows of RGB24 (B G R), RGB32 (B G R X), RGB555 or RGB565 (little-endian words),
// row r at source + r * stride, where the stride is m_SrcStride or, when that is 0, the packed
// m_Width * bytes per pixel. With m_Flip the rows are taken from the last in memory to the first.
// Destination, always written top-down in increasing address order:
// - packed: m_Height rows of m_Width / 2 groups Y0 U Y1 V, row stride 2 * m_Width;
// - planar: Y plane of stride m_Width, U and V planes of stride m_Width / 2 and m_Height / 2 rows;
// - NV12: Y plane of stride m_Width, then one plane of m_Height / 2 rows of m_Width / 2 U, V byte
//   pairs, row stride 2 * (m_Width / 2).
// The weights are those of m_Colour (rgb_yuv_coefficients.h); the default is the converters' own.
// Pixels go in pairs and planar rows in pairs: with an odd width the last pixel of each row is not
// converted, with an odd planar height the last row is not; the bytes they would feed are left as
// they were. Nothing outside width x height of the layout is read or written.
// 4:2:0 chroma row k comes from output rows 2k and 2k + 1, or with m_FieldRows from two rows of
// one field: output rows 4g + p and 4g + p + 2 give chroma row 2g + p (p = 0, 1).
//
// Bands: ConvertBand (and the planar classes' ConvertPlanesBand) converts the output rows
// [first, first + count) only, into the destination of the whole frame, so that disjoint bands
// converted by several threads give exactly the bytes of one Convert. A band is a multiple of
// BandRows() rows: 1 packed, 2 (a row pair) for 4:2:0, 4 with m_FieldRows. Each such unit of rows
// is converted by the band that holds its first row, so any split of [0, m_Height) into
// consecutive bands converts every unit once.
//
// The named classes differ only in their source format and layout: the packed ones are
// RGBtoYUYVConverter, the planar ones RGBtoYUV420FormatConverter, the NV12 ones
// RGBtoNV12Converter, each with the format's rows. CreateVideoConverter picks one by subtypes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "converter/rgb_yuv_rows.h"
#include "framework/cpu_features.h"
#include "framework/media_subtypes.h"

// std::uint8_t is the platform's BYTE (unsigned char).
class BaseVideoConverter {
public:
    virtual void Convert(const std::uint8_t* source, std::uint8_t* destination) = 0;
    virtual ~BaseVideoConverter() = default;
    // True for the (input, output) subtype pairs this converter serves; GUIDs compared in full.
    virtual bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const = 0;
};

class CVideoConverter : public BaseVideoConverter {
public:
    CVideoConverter(const CVideoConverter&) = delete;
    CVideoConverter& operator=(const CVideoConverter&) = delete;

    // Reads m_Flip, m_FieldRows, m_Colour and m_Simd once, on entry: a frame is converted in one
    // row order and with one table even when they are rewritten meanwhile.
    void Convert(const std::uint8_t* source, std::uint8_t* destination) override = 0;
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override = 0;
    // Output rows [first, first + count) of what Convert writes (clipped to the frame), reading the
    // settings once as Convert does; the owner keeps them unchanged while the bands of one frame
    // run.
    virtual void ConvertBand(const std::uint8_t* source, std::uint8_t* destination, std::int32_t first,
                             std::int32_t count) = 0;
    // The rows a band is a multiple of: 1 packed, 2 for 4:2:0, 4 for 4:2:0 with m_FieldRows.
    std::int32_t BandRows() const { return !m_Planar ? 1 : m_FieldRows ? 4 : 2; }

    std::int32_t m_Width;   // pixels, positive
    std::int32_t m_Height;  // pixels, positive
    bool m_Flip = false;    // read the source rows from the last in memory to the first
    // Interlaced, both fields in one frame: 4:2:0 chroma rows from rows of the same field (output
    // rows 0 and 2 give chroma row 0, 1 and 3 chroma row 1, 4 and 6 row 2, ...). The height should
    // be a multiple of 4 (the owner checks); rows past the last whole group of 4 pair as
    // progressive rows. Luma and packed output are the same either way.
    bool m_FieldRows = false;
    std::int32_t m_SrcStride = 0;  // bytes per source row; 0: m_Width * bytes per pixel
    // The row variant: KernelSimdLevel() at construction. The owner may set another between
    // frames; each frame runs at most what the processor allows. Every variant gives the same bytes.
    SimdLevel m_Simd = KernelSimdLevel();
    // The matrix and range; the owner may set another between frames, like m_Flip. A value
    // outside Colour converts with the default weights.
    nz::rgbyuv::Colour m_Colour = nz::rgbyuv::Colour::Default;
    // While the 4:2:0 SIMD rows convert a row pair, they prefetch the next pair's source rows this
    // many bytes past the column they read (negative: no prefetch). The bytes are the same either
    // way; the default is the distance bench/converter measures fastest cold.
    std::int32_t m_PrefetchBytes = kPrefetchBytes;
    static constexpr std::int32_t kPrefetchBytes = 256;

protected:
    CVideoConverter(std::int32_t width, std::int32_t height, nz::rgbyuv::RgbFormat format, bool planar)
        : m_Width(width), m_Height(height), m_Format(format), m_Planar(planar)
    {
    }

    // The source row stride in bytes; a stride shorter than one packed row counts as packed.
    std::size_t SourceStride() const;
    bool AcceptsInput(const GUID* inputSubtype) const;
    const nz::rgbyuv::Coefficients& Table() const;
    // The band [first, first + count) clipped to [0, m_Height), as [*begin, *end).
    bool BandRange(std::int32_t first, std::int32_t count, std::int32_t* begin, std::int32_t* end) const;
    // rows(upper source row, lower source row, upper output row, lower output row, chroma row,
    // prefetch) for each 4:2:0 row pair whose unit (BandRows) starts in [begin, end): output rows
    // 2k and 2k + 1 give chroma row k, or with `fields` rows 4g + p and 4g + p + 2 give chroma row
    // 2g + p. Output row o comes from source row o, or h - 1 - o when flipped. An odd last row has
    // no pair. prefetch: the bytes from this pair's source rows to the next pair's in the band,
    // plus m_PrefetchBytes; 0 for the band's last pair or when m_PrefetchBytes is negative.
    template <class Rows>
    void ForEachRowPair(const std::uint8_t* source, bool flipped, bool fields, std::int32_t begin, std::int32_t end,
                        Rows rows) const
    {
        const std::size_t stride = SourceStride();
        const std::int32_t h = m_Height, ahead = m_PrefetchBytes;
        // Each pair is converted once the next is known.
        std::int32_t held[5];
        bool holding = false;
        auto convert = [&](std::ptrdiff_t prefetch) {
            rows(source + std::size_t(held[3]) * stride, source + std::size_t(held[4]) * stride, held[0], held[1],
                 held[2], prefetch);
        };
        auto pair = [&](std::int32_t top, std::int32_t bottom, std::int32_t chroma) {
            const std::int32_t s0 = flipped ? h - 1 - top : top, s1 = flipped ? h - 1 - bottom : bottom;
            if (holding) {
                const bool same = s0 - held[3] == s1 - held[4];
                convert(ahead >= 0 && same ? std::ptrdiff_t(s0 - held[3]) * std::ptrdiff_t(stride) + ahead : 0);
            }
            held[0] = top, held[1] = bottom, held[2] = chroma, held[3] = s0, held[4] = s1;
            holding = true;
        };
        // Progressive pairs from this row on: all of them, or those past the field groups.
        std::int32_t tail = 0;
        if (fields) {
            tail = h / 4 * 4;
            for (std::int32_t g = (begin + 3) / 4; 4 * g < end && 4 * g < tail; ++g) {
                pair(4 * g, 4 * g + 2, 2 * g);
                pair(4 * g + 1, 4 * g + 3, 2 * g + 1);
            }
        }
        for (std::int32_t k = (std::max(begin, tail) + 1) / 2; 2 * k < end && 2 * k + 1 < h; ++k)
            pair(2 * k, 2 * k + 1, k);
        if (holding)
            convert(0);
    }

    const nz::rgbyuv::RgbFormat m_Format;
    const bool m_Planar; // 4:2:0 chroma (of four pixels)
};

// Packed 4:2:2 converters of one source format, output YUYV or YUY2.
class RGBtoYUYVConverter : public CVideoConverter {
public:
    void Convert(const std::uint8_t* source, std::uint8_t* destination) override;
    void ConvertBand(const std::uint8_t* source, std::uint8_t* destination, std::int32_t first,
                     std::int32_t count) override;
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override;

protected:
    RGBtoYUYVConverter(std::int32_t width, std::int32_t height, nz::rgbyuv::RgbFormat format)
        : CVideoConverter(width, height, format, false)
    {
    }
};

class ConvRGB24toYUYV_FixP : public RGBtoYUYVConverter {
public:
    ConvRGB24toYUYV_FixP(std::int32_t w, std::int32_t h) : RGBtoYUYVConverter(w, h, nz::rgbyuv::RgbFormat::RGB24) {}
};
class ConvRGB32toYUYV_FixP : public RGBtoYUYVConverter {
public:
    ConvRGB32toYUYV_FixP(std::int32_t w, std::int32_t h) : RGBtoYUYVConverter(w, h, nz::rgbyuv::RgbFormat::RGB32) {}
};
class ConvRGB555toYUYV_FixP : public RGBtoYUYVConverter {
public:
    ConvRGB555toYUYV_FixP(std::int32_t w, std::int32_t h) : RGBtoYUYVConverter(w, h, nz::rgbyuv::RgbFormat::RGB555) {}
};
class ConvRGB565toYUYV_FixP : public RGBtoYUYVConverter {
public:
    ConvRGB565toYUYV_FixP(std::int32_t w, std::int32_t h) : RGBtoYUYVConverter(w, h, nz::rgbyuv::RgbFormat::RGB565) {}
};

// Planar 4:2:0 converters, output I420 (and Planar420) plane order through Convert; the caller
// places the planes through ConvertPlanes (YV12: V before U).
class RGBtoYUV420Converter : public CVideoConverter {
public:
    // Y at destination, U at destination + w * h, V after U at + (w * h) / 4.
    void Convert(const std::uint8_t* source, std::uint8_t* destination) override;
    void ConvertBand(const std::uint8_t* source, std::uint8_t* destination, std::int32_t first,
                     std::int32_t count) override;
    // Reads m_Flip once, on entry, and runs ConvertFlipped or ConvertUpright.
    virtual void ConvertPlanes(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                               std::uint8_t* v);
    // The rows [first, first + count) of ConvertPlanes; reads m_Flip once, on entry.
    virtual void ConvertPlanesBand(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v,
                                   std::int32_t first, std::int32_t count) = 0;
    // Output rows 2k, 2k + 1 from source rows h - 1 - 2k, h - 2 - 2k.
    virtual void ConvertFlipped(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                                std::uint8_t* v) = 0;
    // Output rows 2k, 2k + 1 from source rows 2k, 2k + 1.
    virtual void ConvertUpright(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                                std::uint8_t* v) = 0;

protected:
    using CVideoConverter::CVideoConverter;
};

// The planar converters of one source format.
class RGBtoYUV420FormatConverter : public RGBtoYUV420Converter {
public:
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override;
    void ConvertFlipped(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                        std::uint8_t* v) override;
    void ConvertUpright(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                        std::uint8_t* v) override;
    void ConvertPlanesBand(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v,
                           std::int32_t first, std::int32_t count) override;

protected:
    RGBtoYUV420FormatConverter(std::int32_t width, std::int32_t height, nz::rgbyuv::RgbFormat format)
        : RGBtoYUV420Converter(width, height, format, true)
    {
    }

private:
    void ConvertRows(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v,
                     bool flipped, std::int32_t first, std::int32_t count) const;
};

class ConvRGB24toYUV420FixP : public RGBtoYUV420FormatConverter {
public:
    ConvRGB24toYUV420FixP(std::int32_t w, std::int32_t h)
        : RGBtoYUV420FormatConverter(w, h, nz::rgbyuv::RgbFormat::RGB24)
    {
    }
};
// Its luma truncates (adds 0 before the shift), so it can be one below the other kernels'.
class ConvRGB32toYUV420FixP : public RGBtoYUV420FormatConverter {
public:
    ConvRGB32toYUV420FixP(std::int32_t w, std::int32_t h)
        : RGBtoYUV420FormatConverter(w, h, nz::rgbyuv::RgbFormat::RGB32)
    {
    }
};
class ConvRGB555toYUV420FixP : public RGBtoYUV420FormatConverter {
public:
    ConvRGB555toYUV420FixP(std::int32_t w, std::int32_t h)
        : RGBtoYUV420FormatConverter(w, h, nz::rgbyuv::RgbFormat::RGB555)
    {
    }
};
class ConvRGB565toYUV420FixP : public RGBtoYUV420FormatConverter {
public:
    ConvRGB565toYUV420FixP(std::int32_t w, std::int32_t h)
        : RGBtoYUV420FormatConverter(w, h, nz::rgbyuv::RgbFormat::RGB565)
    {
    }
};

// NV12 converters of one source format: 4:2:0 with U, V interleaved in one plane after Y.
class RGBtoNV12Converter : public CVideoConverter {
public:
    // Y at destination, the U, V plane at destination + w * h.
    void Convert(const std::uint8_t* source, std::uint8_t* destination) override;
    void ConvertBand(const std::uint8_t* source, std::uint8_t* destination, std::int32_t first,
                     std::int32_t count) override;
    // True for the format's input subtypes and NV12.
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override;
    // Reads m_Flip once, on entry; the caller places the planes.
    void ConvertPlanes(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* uv);
    void ConvertPlanesBand(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* uv, std::int32_t first,
                           std::int32_t count);

protected:
    RGBtoNV12Converter(std::int32_t width, std::int32_t height, nz::rgbyuv::RgbFormat format)
        : CVideoConverter(width, height, format, true)
    {
    }
};

class ConvRGB24toNV12FixP : public RGBtoNV12Converter {
public:
    ConvRGB24toNV12FixP(std::int32_t w, std::int32_t h) : RGBtoNV12Converter(w, h, nz::rgbyuv::RgbFormat::RGB24) {}
};
class ConvRGB32toNV12FixP : public RGBtoNV12Converter {
public:
    ConvRGB32toNV12FixP(std::int32_t w, std::int32_t h) : RGBtoNV12Converter(w, h, nz::rgbyuv::RgbFormat::RGB32) {}
};
class ConvRGB555toNV12FixP : public RGBtoNV12Converter {
public:
    ConvRGB555toNV12FixP(std::int32_t w, std::int32_t h) : RGBtoNV12Converter(w, h, nz::rgbyuv::RgbFormat::RGB555) {}
};
class ConvRGB565toNV12FixP : public RGBtoNV12Converter {
public:
    ConvRGB565toNV12FixP(std::int32_t w, std::int32_t h) : RGBtoNV12Converter(w, h, nz::rgbyuv::RgbFormat::RGB565) {}
};

// The converter for a subtype pair as Chromafold takes them, at `colour` (m_Colour), width x height
// (positive), m_Flip false: input RGB24, RGB32, ARGB32, RGB555, ARGB1555 (converted as RGB555) or
// RGB565; output YUYV or YUY2 (packed), I420, IYUV, YV12 or Planar420 (an RGBtoYUV420Converter:
// Convert writes I420's plane order, ConvertPlanes any other) or NV12 (an RGBtoNV12Converter).
// Null for any other pair, a colour outside Colour, or out of memory. The caller owns it.
CVideoConverter* CreateVideoConverter(const GUID* inputSubtype, const GUID* outputSubtype, std::int32_t width,
                                      std::int32_t height, nz::rgbyuv::Colour colour = nz::rgbyuv::Colour::Default);
