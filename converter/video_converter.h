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
#pragma once

#include <cstddef>
#include <cstdint>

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
    CVideoConverter(std::int32_t width, std::int32_t height) : m_Width(width), m_Height(height) {}
    CVideoConverter(const CVideoConverter&) = delete;
    CVideoConverter& operator=(const CVideoConverter&) = delete;

    // Reads m_Flip once, on entry: a frame is converted in one row order even when m_Flip is
    // rewritten meanwhile.
    void Convert(const std::uint8_t* source, std::uint8_t* destination) override = 0;
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override = 0;

    std::int32_t m_Width;   // pixels, positive
    std::int32_t m_Height;  // pixels, positive
    bool m_Flip = false;    // read the source rows from the last in memory to the first
    std::int32_t m_SrcStride = 0;  // bytes per source row; 0: m_Width * bytes per pixel

protected:
    // The source row stride in bytes; a stride shorter than one packed row counts as packed.
    std::size_t SourceStride(int bytesPerPixel) const;
    // Rows of the packed kernel; `flip` as read on entry.
    using PackedRowFn = void (*)(const std::uint8_t* src, std::uint8_t* yuyv, int pairs);
    void ConvertPackedFrame(const std::uint8_t* source, std::uint8_t* destination, int bytesPerPixel,
                            PackedRowFn row, bool flip) const;
};

// Packed 4:2:2 converters, output YUYV or YUY2.
class ConvRGB24toYUYV_FixP : public CVideoConverter {
public:
    using CVideoConverter::CVideoConverter;
    void Convert(const std::uint8_t* source, std::uint8_t* destination) override;
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override;
};

class ConvRGB32toYUYV_FixP : public CVideoConverter {
public:
    using CVideoConverter::CVideoConverter;
    void Convert(const std::uint8_t* source, std::uint8_t* destination) override;
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override;
};

class ConvRGB555toYUYV_FixP : public CVideoConverter {
public:
    using CVideoConverter::CVideoConverter;
    void Convert(const std::uint8_t* source, std::uint8_t* destination) override;
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override;
};

class ConvRGB565toYUYV_FixP : public CVideoConverter {
public:
    using CVideoConverter::CVideoConverter;
    void Convert(const std::uint8_t* source, std::uint8_t* destination) override;
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override;
};

// Planar 4:2:0 converters, output I420 (and Planar420) plane order through Convert; the caller
// places the planes through ConvertPlanes (YV12: V before U).
class RGBtoYUV420Converter : public CVideoConverter {
public:
    using CVideoConverter::CVideoConverter;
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
    using PlanarRowFn = void (*)(const std::uint8_t* src0, const std::uint8_t* src1,
                                 std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u,
                                 std::uint8_t* v, int pairs);
    void ConvertPlanarFrame(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                            std::uint8_t* v, int bytesPerPixel, PlanarRowFn rows,
                            bool flipped) const;
};

class ConvRGB24toYUV420FixP : public RGBtoYUV420Converter {
public:
    using RGBtoYUV420Converter::RGBtoYUV420Converter;
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override;
    void ConvertFlipped(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                        std::uint8_t* v) override;
    void ConvertUpright(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                        std::uint8_t* v) override;
};

// Its luma truncates (adds 0 before the shift), so it can be one below the other kernels'.
class ConvRGB32toYUV420FixP : public RGBtoYUV420Converter {
public:
    using RGBtoYUV420Converter::RGBtoYUV420Converter;
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override;
    void ConvertFlipped(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                        std::uint8_t* v) override;
    void ConvertUpright(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                        std::uint8_t* v) override;
};

class ConvRGB555toYUV420FixP : public RGBtoYUV420Converter {
public:
    using RGBtoYUV420Converter::RGBtoYUV420Converter;
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override;
    void ConvertFlipped(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                        std::uint8_t* v) override;
    void ConvertUpright(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                        std::uint8_t* v) override;
};

class ConvRGB565toYUV420FixP : public RGBtoYUV420Converter {
public:
    using RGBtoYUV420Converter::RGBtoYUV420Converter;
    bool CanConvert(const GUID* inputSubtype, const GUID* outputSubtype) const override;
    void ConvertFlipped(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                        std::uint8_t* v) override;
    void ConvertUpright(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* u,
                        std::uint8_t* v) override;
};
