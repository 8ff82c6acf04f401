/*
 * Builds a bitmap description from an image map, sizing the palette first because fillInfoHeader
 * rejects a non-empty palette that is too short.
 */
#include "pipeline/files/bitmap/CDibHeader.h"

#include "pipeline/frame/TimageMap.h"

namespace vortal {

bool CDibHeader::setFromMap(const TimageMap& map)
{
    m_palette.assign(static_cast<size_t>(paletteEntriesFor(map)), RgbQuad{});
    if (!fillInfoHeader(map, m_header, m_palette, map.palette())) {
        // Also drops what an earlier successful call left.
        m_header = BitmapInfoHeader{};
        m_palette.clear();
        return false;
    }
    return true;
}

} // namespace vortal
