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
//
// The named classes differ only in their source format and layout: the packed ones are
// RGBtoYUYVConverter, the planar ones RGBtoYUV420FormatConverter, the NV12 ones
// RGBtoNV12Converter, each with the format's rows. CreateVideoConverter picks one by subtypes.
#pragma once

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

    // Reads m_Flip, m_Colour and m_Simd once, on entry: a frame is converted in one row order and
    // with one table even when they are rewritten meanwhile.
    void Convert(const std::uint8_t* source, std::uint8_t* destination) override = 0;
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override = 0;

    std::int32_t m_Width;   // pixels, positive
    std::int32_t m_Height;  // pixels, positive
    bool m_Flip = false;    // read the source rows from the last in memory to the first
    std::int32_t m_SrcStride = 0;  // bytes per source row; 0: m_Width * bytes per pixel
    // The row variant: KernelSimdLevel() at construction. The owner may set another between
    // frames; each frame runs at most what the processor allows. Every variant gives the same bytes.
    SimdLevel m_Simd = KernelSimdLevel();
    // The matrix and range; the owner may set another between frames, like m_Flip. A value
    // outside Colour converts with the default weights.
    nz::rgbyuv::Colour m_Colour = nz::rgbyuv::Colour::Default;

protected:
    CVideoConverter(std::int32_t width, std::int32_t height, nz::rgbyuv::RgbFormat format, bool planar)
        : m_Width(width), m_Height(height), m_Format(format), m_Planar(planar)
    {
    }

    // The source row stride in bytes; a stride shorter than one packed row counts as packed.
    std::size_t SourceStride() const;
    bool AcceptsInput(const GUID* inputSubtype) const;
    const nz::rgbyuv::Coefficients& Table() const;
    // rows(upper source row, lower source row, k) for each output row pair k: source rows 2k and
    // 2k + 1, or h - 1 - 2k and h - 2 - 2k when flipped. An odd last row has no pair.
    template <class Rows>
    void ForEachRowPair(const std::uint8_t* source, bool flipped, Rows rows) const
    {
        const std::size_t stride = SourceStride();
        for (std::int32_t k = 0; k < m_Height / 2; ++k) {
            const std::int32_t top = flipped ? m_Height - 1 - 2 * k : 2 * k;
            const std::int32_t bottom = flipped ? top - 1 : top + 1;
            rows(source + std::size_t(top) * stride, source + std::size_t(bottom) * stride, std::size_t(k));
        }
    }

    const nz::rgbyuv::RgbFormat m_Format;
    const bool m_Planar; // 4:2:0 chroma (of four pixels)
};

// Packed 4:2:2 converters of one source format, output YUYV or YUY2.
class RGBtoYUYVConverter : public CVideoConverter {
public:
    void Convert(const std::uint8_t* source, std::uint8_t* destination) override;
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
    // Reads m_Flip once, on entry, and runs ConvertFlipped or ConvertUpright.
    virtual void ConvertPlanes(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                               std::uint8_t* v);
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

protected:
    RGBtoYUV420FormatConverter(std::int32_t width, std::int32_t height, nz::rgbyuv::RgbFormat format)
        : RGBtoYUV420Converter(width, height, format, true)
    {
    }

private:
    void ConvertRows(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v,
                     bool flipped) const;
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
    // True for the format's input subtypes and NV12.
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override;
    // Reads m_Flip once, on entry; the caller places the planes.
    void ConvertPlanes(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* uv);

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
