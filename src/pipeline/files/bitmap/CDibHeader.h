#pragma once

#include "pipeline/files/bitmap/CDibBase.h"

#include <cstdint>
#include <vector>

namespace vortal {

/// A bitmap description without pixels: a header and its palette, copied by value. The window destination
/// keeps one for the image it streams, and each image delivery carries a copy to the client.
class CDibHeader : public CDibBase
{
public:
    /// A zeroed header and no palette.
    CDibHeader() = default;

    /// Null: a description has no pixel rows.
    uint8_t* bits() override { return nullptr; }
    const BitmapInfoHeader* infoHeader() const override { return &m_header; }
    /// The first entry, or null when the palette is empty.
    const RgbQuad* palette() const override { return m_palette.empty() ? nullptr : m_palette.data(); }

    /// The header and palette of a bitmap of the map: the palette gets `paletteEntriesFor(map)` entries,
    /// filled from the map's palette list (or the standard fillings). False, leaving the description
    /// empty, for a map without a pixel layout.
    bool setFromMap(const TimageMap& map);

    /// The palette entries (as many as biClrUsed says).
    std::span<const RgbQuad> paletteEntries() const { return m_palette; }
    /// The bytes that reach the client: the 40-byte header, then 4 bytes per palette entry.
    std::vector<uint8_t> packed() const { return packInfo(m_header, m_palette); }

private:
    BitmapInfoHeader m_header;
    std::vector<RgbQuad> m_palette;
};

} // namespace vortal
