// RGB to YUV frame converters in 13-bit fixed point: packed 4:2:2 (bytes Y0 U Y1 V) and planar
// 4:2:0. A converter is a plain object: it knows the frame geometry, the row order and the media
// subtypes it serves, owns no memory and checks no pointers. Buffers are the caller's.
//
// Source: m_Height rows of RGB24 (B G R), RGB32 (B G R X), RGB555 or RGB565 (little-endian words),
// row r at source + r * stride, where the stride is m_SrcStride or, when that is 0, the packed
// m_Width * bytes per pixel. With m_Flip the rows are taken from the last in memory to the first.
// Destination, always written top-down in increasing address order:
// - packed: m_Height rows of m_Width / 2 groups Y0 U Y1 V, row stride 2 * m_Width;
// - planar: Y plane of stride m_Width, U and V planes of stride m_Width / 2 and m_Height / 2 rows.
// Pixels go in pairs and planar rows in pairs: with an odd width the last pixel of each row is not
// converted, with an odd planar height the last row is not; the bytes they would feed are left as
// they were. Nothing outside width x height of the layout is read or written.
//
// The eight named classes differ only in their source format and layout: the packed ones are
// RGBtoYUYVConverter, the planar ones RGBtoYUV420FormatConverter, each with the format's rows.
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

    // Reads m_Flip and m_Simd once, on entry: a frame is converted in one row order even when
    // m_Flip is rewritten meanwhile.
    void Convert(const std::uint8_t* source, std::uint8_t* destination) override = 0;
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override = 0;

    std::int32_t m_Width;   // pixels, positive
    std::int32_t m_Height;  // pixels, positive
    bool m_Flip = false;    // read the source rows from the last in memory to the first
    std::int32_t m_SrcStride = 0;  // bytes per source row; 0: m_Width * bytes per pixel
    // The row variant: KernelSimdLevel() at construction. The owner may set another between
    // frames; each frame runs at most what the processor allows. Every variant gives the same bytes.
    SimdLevel m_Simd = KernelSimdLevel();

protected:
    CVideoConverter(std::int32_t width, std::int32_t height, nz::rgbyuv::RgbFormat format, bool planar);

    // The source row stride in bytes; a stride shorter than one packed row counts as packed.
    std::size_t SourceStride() const;
    bool AcceptsInput(const GUID* inputSubtype) const;

    const nz::rgbyuv::RgbFormat m_Format;
    const nz::rgbyuv::Coefficients* m_Coefficients;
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
    ConvRGB24toYUV420FixP(std::int32_t w, std::int32_t h) : RGBtoYUV420FormatConverter(w, h, nz::rgbyuv::RgbFormat::RGB24) {}
};
// Its luma truncates (adds 0 before the shift), so it can be one below the other kernels'.
class ConvRGB32toYUV420FixP : public RGBtoYUV420FormatConverter {
public:
    ConvRGB32toYUV420FixP(std::int32_t w, std::int32_t h) : RGBtoYUV420FormatConverter(w, h, nz::rgbyuv::RgbFormat::RGB32) {}
};
class ConvRGB555toYUV420FixP : public RGBtoYUV420FormatConverter {
public:
    ConvRGB555toYUV420FixP(std::int32_t w, std::int32_t h) : RGBtoYUV420FormatConverter(w, h, nz::rgbyuv::RgbFormat::RGB555) {}
};
class ConvRGB565toYUV420FixP : public RGBtoYUV420FormatConverter {
public:
    ConvRGB565toYUV420FixP(std::int32_t w, std::int32_t h) : RGBtoYUV420FormatConverter(w, h, nz::rgbyuv::RgbFormat::RGB565) {}
};
