#pragma once

#include "core/base/ImageId.h"
#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/TransformSW.h"
#include "stages/colour/tables/Tpalette256.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vortal {

/// Error diffusion of 16-bit RGB working data to 8-bit palette indices (`kFmtIndexed8`) for palette
/// images (`kIMimageType` 4). Each sample's top 8 bits plus the carried error pick, after a random dither
/// (a shift register from 12354 at every job, masked by `kIMditherNoise`), one of the palette's entries
/// through a 4096-cell map of 12-bit colours; the error, measured from the undithered value, goes half to
/// the next pixel of the row and half to the same pixel of the next row. Rows alternate direction unless
/// `kIMditherSerpentine` is 0. The same input and settings give the same output in every job.
///
/// The stage owns the palette it diffuses to (the standard palette; `TpalDiffusion` chooses another) and
/// publishes it for its image as a logical palette (`kIMdiffusionPalette`: version 0x300 and a count,
/// 16 bits each, then red, green, blue and a flags byte per entry). Other image types, 8-bit data and grey
/// data pass through untouched.
class Tdiffusion : public TransformSW
{
public:
    static constexpr size_t kCells = 4096;
    static constexpr uint16_t kDitherSeed = 12354;
    static constexpr uint16_t kLogicalPaletteVersion = 0x300;
    /// Bytes of the published logical palette: a header of two words, four bytes an entry.
    static constexpr size_t kLogicalPaletteHeader = 4;
    static constexpr size_t kLogicalPaletteBytes = kLogicalPaletteHeader + 4 * Tpalette256::kMaxEntries;

    Tdiffusion(CollaboratorHub* hub, ImageId image);
    ~Tdiffusion() override;

    void* CoPublisherGetPointer(int32_t id, uint32_t key) override;
    using TransformSW::CoPublisherGetPointer;
    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override;
    using TransformSW::CoPublisherGetValue;

    Status configure(int32_t purpose) override;
    Status refreshMaps() override;
    /// Forwarded upstream; the found colour is not mapped to the palette.
    int32_t probePixel(PixelProbe* probe) override;

    /// One step of the dither register.
    static uint16_t stepRegister(uint16_t r)
    {
        r = static_cast<uint16_t>(r << 1);
        return (r & 0x8000) != 0 ? static_cast<uint16_t>(r ^ 0x457) : r;
    }
    /// The cell of a dithered 8-bit colour: its top four bits per channel, red highest.
    static size_t cellOf(uint32_t red, uint32_t green, uint32_t blue)
    {
        return ((red & 0xF0) << 4) + (green & 0xF0) + ((blue & 0xF0) >> 4);
    }
    /// Packs 8-bit indices to `bits` (1 or 4) bits a pixel, most significant bits first; the bits of each
    /// index beyond `bits` are dropped and the bits past the pixels are 0.
    static void packBits(std::span<const uint8_t> indices, std::span<uint8_t> row, int32_t bits);

    const Tpalette256& palette() const { return m_palette; }
    const Tpalette256& workPalette() const { return m_workPalette; }
    /// The colour map: the palette index of each 12-bit colour (the first 256 bytes map an 8-bit grey
    /// after a grey build).
    const std::array<uint8_t, kCells>& colourMap() const { return m_colourMap; }
    /// The cells of the last colour build that the neighbourhood growth reached (-1 where it did not).
    const std::array<int16_t, kCells>& grownCells() const { return m_cells; }
    int32_t displayBits() const { return m_displayBits; }
    uint32_t outFormat() const { return m_outFormat; }

protected:
    Status postInit() override;
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

    /// Writes the logical palette of `m_palette` into the published block.
    virtual Status makePalette();
    /// The screen's colour depth in bits: there is no screen, so 24; true when it is at most 8.
    virtual bool readDisplayDepth();
    /// Copies every entry of palette to the position its index names in `m_workPalette` (an index outside
    /// 0..255 is skipped).
    virtual void installPalette(const Tpalette256& palette);
    /// The grey map for one-sample input, else the colour map.
    virtual Status buildMap();
    virtual Status buildGreyMap();
    virtual Status buildColourMap();
    /// Cells still negative get the index of the nearest entry (squared distance, ties to the lower).
    virtual Status fillMapNearest(std::array<int16_t, kCells>& cells);
    virtual Status quantiseGreyRows(const TlineBuffer& source, TlineBuffer& dest, int32_t lines);
    virtual void greyRowForward(std::span<const uint16_t> source, std::span<uint8_t> dest);
    virtual void greyRowBackward(std::span<const uint16_t> source, std::span<uint8_t> dest);
    virtual Status quantiseColourRows(const TlineBuffer& source, TlineBuffer& dest, int32_t lines);
    virtual void colourRowForward(std::span<const uint16_t> source, std::span<uint8_t> dest);
    virtual void colourRowBackward(std::span<const uint16_t> source, std::span<uint8_t> dest);
    /// A colour row to two 4-bit indices a byte, without diffusion.
    virtual void colourRowNibbles(std::span<const uint16_t> source, std::span<uint8_t> dest);

    ImageId m_imageId;
    TlineBuffer m_sourceBuffer{&m_inMap};
    uint32_t m_outFormat = kFmtRgb48;
    int32_t m_paletteKind = 1;
    Tpalette256 m_palette;
    Tpalette256 m_workPalette;
    bool m_serpentine = true;
    int32_t m_rowHandlers = 2;
    uint16_t m_ditherMask = 0;
    uint16_t m_ditherRegister = kDitherSeed;
    std::vector<int16_t> m_errors;
    std::array<int16_t, 3> m_carry{};
    std::array<uint8_t, kCells> m_colourMap{};
    std::array<int16_t, kCells> m_cells{};
    int64_t m_rowCounter = 0;
    int32_t m_displayBits = 24;
    /// Set by `configure` for a palette image: the job works when its in map holds 16-bit RGB.
    bool m_wanted = false;
    /// The published logical palette, rewritten in place.
    std::array<uint8_t, kLogicalPaletteBytes> m_paletteBlob{};

private:
    /// One pixel of a colour row: dither, look up, carry the error. Channels in `order`.
    void diffusePixel(const uint16_t* source, uint8_t* dest, int16_t* errors, const std::array<int, 3>& order);
    void diffuseGrey(uint16_t sample, uint8_t* dest, int16_t* error);
    void applyOutMap();
};

} // namespace vortal
