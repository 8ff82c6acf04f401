#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vortal {

/// One palette colour. `index` is the entry's own position (the output value that selects it); red, green
/// and blue are 8-bit values (0..255) held in 16-bit fields. Writers of bitmaps ignore `index` and take the
/// low byte of each colour field.
struct PaletteEntry
{
    uint16_t index = 0;
    uint16_t red = 0;
    uint16_t green = 0;
    uint16_t blue = 0;

    /// Same colour, whatever the index.
    bool sameColour(const PaletteEntry& other) const
    {
        return red == other.red && green == other.green && blue == other.blue;
    }
};

/// The colour table of the indexed (8-bit palette) outputs: a count of entries in use and 256 entries.
/// It is one flat record (an int16 count, then 256 entries of four uint16), copied and published whole.
/// Entries at and beyond the count keep their values but are not in use.
///
/// Fillings: the 6x6x6 colour cube, the 256-colour standard palette built on it, and a top-up with standard
/// colours after an adaptive palette. In every filling an entry's `index` equals its position.
class Tpalette256
{
public:
    static constexpr int16_t kMaxEntries = 256;
    /// Entries of the 6x6x6 colour cube.
    static constexpr int16_t kCubeEntries = 216;

    /// 256 cleared entries, none in use.
    Tpalette256();

    Tpalette256(const Tpalette256&) = default;
    Tpalette256& operator=(const Tpalette256&) = default;
    /// Copies the whole record (count and all 256 entries); a null source leaves this palette unchanged.
    Tpalette256& operator=(const Tpalette256* source);

    /// Count 0; entry i becomes (i, 0, 0, 0) for all 256.
    void clear();

    /// Number of entries in use, 0..256.
    int16_t count() const { return m_count; }
    /// Sets the number of entries in use, clamped to 0..256.
    void setCount(int16_t count);

    /// Entry i, 0..255 (entries beyond the count included); the index is clamped into that range.
    const PaletteEntry& entry(int32_t i) const { return m_entries[clampIndex(i)]; }
    PaletteEntry& entry(int32_t i) { return m_entries[clampIndex(i)]; }

    /// Appends (count, red, green, blue) and counts it; false, and nothing changes, when the palette is full.
    bool append(uint16_t red, uint16_t green, uint16_t blue);

    /// True when one of the entries in use has the colour of `colour` (its index is ignored); exact.
    bool contains(const PaletteEntry& colour) const;

    /// The 6x6x6 cube: levels 255 - 51k, red outermost, blue innermost, so entry i is
    /// (255 - 51 (i / 36), 255 - 51 ((i / 6) mod 6), 255 - 51 (i mod 6)); count 216.
    void makeCube();
    /// The 256-colour standard palette: the cube, seven half-intensity colours, silver, and ramps of grey,
    /// red, green and blue between the cube's levels; entries 15 and 86 exchange their colours.
    void makeStandard();
    /// Appends standard colours not yet present (black, white, silver, half intensities, greys, cube
    /// colours, colour ramps) until the palette holds 256 entries. Meant for adaptive palettes of fewer than
    /// 240 colours; a full palette is left as it is.
    void fillStandardColours();

private:
    static size_t clampIndex(int32_t i)
    {
        return i < 0 ? 0 : (i >= kMaxEntries ? kMaxEntries - 1 : static_cast<size_t>(i));
    }
    bool full() const { return m_count >= kMaxEntries; }
    /// Appends the colour unless it is present or the palette is full.
    void appendIfMissing(uint16_t red, uint16_t green, uint16_t blue);

    int16_t m_count = 0;
    std::array<PaletteEntry, kMaxEntries> m_entries;
};

} // namespace vortal
