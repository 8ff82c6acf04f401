/*
 * Keeps a map's layout fields in step with its format, family and size: the four setters here end
 * in `derive`, which settles the format first and computes the geometry from it.
 */
#include "pipeline/frame/TimageMap.h"

#include "core/base/Saturate.h"

namespace vortal {

TimageMap::TimageMap()
{
    derive();
}

void TimageMap::setFormat(uint32_t format)
{
    m_format = format;
    derive();
}

void TimageMap::setFamily(uint32_t family)
{
    m_family = family;
    derive();
}

void TimageMap::setWidth(int32_t pixels)
{
    m_width = pixels;
    derive();
}

void TimageMap::setHeight(int32_t lines)
{
    m_height = lines;
    derive();
}

void TimageMap::mapToFamily()
{
    // Overwrites the format that was set, so a later change of family starts from the mapped
    // format, not from the first one.
    m_format = formatInFamily(m_family, m_format);
}

void TimageMap::derive()
{
    mapToFamily();
    const std::optional<PixelLayout> layout = pixelLayout(m_format);
    // Returning here leaves the old geometry beside the new format or size.
    if (!layout)
        return;
    m_samples = layout->samples;
    m_bitsPerSample = layout->bitsPerSample;
    m_bitsPerPixel = layout->bitsPerPixel;
    m_bytesPerPixel = layout->bytesPerPixel;
    m_bytesPerSample = layout->bytesPerSample;
    m_bytesPerLine = lineStride(m_format, m_width);
}

int16_t TimageMap::paddingBytes() const
{
    if (!pixelLayout(m_format))
        return 0;
    return saturateCast<int16_t>(m_bytesPerLine - linePixelBytes(m_format, m_width));
}

} // namespace vortal
