#pragma once

#include "core/base/ImageLevels.h"
#include "pipeline/frame/PixelFormat.h"

#include <cstdint>

namespace vortal {

class Tpalette256;

/// The description of an image that every stage, buffer and job carries and copies by value: the pixel
/// layout of its lines, its size and resolution, and the byte geometry derived from them.
///
/// Setting the format, family, width or height re-derives the layout at once: the format is first mapped
/// to the family's equivalent, then samples, bits and bytes per pixel, sample and line follow from the
/// format table. Formats without a layout (10, 26, unknown codes) leave the derived fields as they were.
/// Byte counts are 64-bit; a width of 0 or below gives 0 bytes per line.
class TimageMap
{
public:
    /// Resolution level of a new map: full resolution.
    static constexpr uint32_t kDefaultLevel = kFullRes;

    TimageMap();

    void setFormat(uint32_t format);
    void setFamily(uint32_t family);
    void setWidth(int32_t pixels);
    void setHeight(int32_t lines);
    void setXResolution(uint32_t dpi) { m_xResolution = dpi; }
    void setYResolution(uint32_t dpi) { m_yResolution = dpi; }
    void setLevel(uint32_t level) { m_level = level; }
    void setPercentX(uint32_t percent) { m_percentX = percent; }
    void setPercentY(uint32_t percent) { m_percentY = percent; }
    void setSharpenScale(double scale) { m_sharpenScale = scale; }
    void setBlackIsZero(bool blackIsZero) { m_blackIsZero = blackIsZero; }
    /// The palette of the indexed formats, owned elsewhere; null when none.
    void setPalette(Tpalette256* palette) { m_palette = palette; }

    uint32_t format() const { return m_format; }
    uint32_t family() const { return m_family; }
    uint32_t samples() const { return m_samples; }
    uint32_t bitsPerSample() const { return m_bitsPerSample; }
    uint32_t bitsPerPixel() const { return m_bitsPerPixel; }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    uint32_t xResolution() const { return m_xResolution; }
    uint32_t yResolution() const { return m_yResolution; }
    uint32_t level() const { return m_level; }
    uint32_t percentX() const { return m_percentX; }
    uint32_t percentY() const { return m_percentY; }
    /// Bytes one pixel occupies (1 for the 4-bit and 1-bit formats).
    int32_t bytesPerPixel() const { return m_bytesPerPixel; }
    /// Bytes from the start of one line to the next.
    int64_t bytesPerLine() const { return m_bytesPerLine; }
    /// 1 for samples of 8 bits and fewer, 2 for samples stored in 16 bits.
    uint32_t bytesPerSample() const { return m_bytesPerSample; }
    bool hasSharpenScale() const { return m_sharpenScaleValid; }
    bool blackIsZero() const { return m_blackIsZero; }
    double sharpenScale() const { return m_sharpenScale; }
    Tpalette256* palette() const { return m_palette; }

    /// Bytes per line minus the bytes the pixels of one line occupy: the padding at the end of each line
    /// that stages writing 8-, 4- or 1-bit output clear or skip. 0 for formats without a layout.
    int16_t paddingBytes() const;

    /// Maps the format to the family's equivalent (families 2-10; 1 and unknown ones change nothing).
    void mapToFamily();
    /// Maps to the family, then fills the layout fields from the format table.
    void derive();

    /// Maps are equal when format, family, width and height are; the other fields take no part.
    friend bool operator==(const TimageMap& a, const TimageMap& b)
    {
        return a.m_format == b.m_format && a.m_family == b.m_family && a.m_width == b.m_width &&
               a.m_height == b.m_height;
    }

private:
    uint32_t m_format = kFmtGray8;
    uint32_t m_family = kFamilyNative;
    uint32_t m_samples = 0;
    uint32_t m_bitsPerSample = 0;
    uint32_t m_bitsPerPixel = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    uint32_t m_xResolution = 0;
    uint32_t m_yResolution = 0;
    uint32_t m_level = kDefaultLevel;
    uint32_t m_percentX = 0;
    uint32_t m_percentY = 0;
    int32_t m_bytesPerPixel = 0;
    int64_t m_bytesPerLine = 0;
    uint32_t m_bytesPerSample = 0;
    bool m_sharpenScaleValid = false;
    bool m_blackIsZero = true;
    double m_sharpenScale = 1.0;
    Tpalette256* m_palette = nullptr;
};

} // namespace vortal
