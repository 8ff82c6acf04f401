#pragma once

#include "platform/imaging/KitRecords.h"
#include "platform/os/FileLayer.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

namespace vortal {

/// Our layer over the imaging kit: the calls the save job makes, over real codecs (libtiff, libjpeg-turbo
/// with libexif, libpng, giflib, libopenjp2, qpdf and our own PCX writer). Every byte goes through the
/// layer's FileLayer, so that tests can make reads, writes, renames and closes fail.
///
/// A save writes the file named; that file must exist already (the caller makes it, normally as a unique
/// temporary in the target's folder) and is written from its start, or, with `kKitSaveAppend` for TIFF and
/// PDF, keeps its pages and gets one more. The rows come from the line callback one line at a time (so the
/// kit holds one line of the image, not the image), or from a loaded bitmap.
///
/// Rows are read as the bitmap says: 1-bit (two-entry palette), 4- and 8-bit (palette of 16 or 256 entries,
/// an 8-bit bitmap without one being grey), 16-bit grey (`sampleMode` 2), 24-bit and 48-bit colour and
/// 32-bit colour with an unused byte, the colour samples in the bitmap's `channelOrder`. A palette whose
/// entries are all grey is written as grey. 16-bit samples stay 16-bit in TIFF, PNG and JPEG 2000 and give
/// their high byte elsewhere.
///
/// CMYK TIFF (56) takes the rows of the padded 32-bit family: colour as an unused byte then red, green and
/// blue, written as C = 255 - R, M = 255 - G, Y = 255 - B, K = 0; grey already inverted, written as it is
/// with MinIsWhite; bi-level (1 = white) inverted into MinIsWhite.
///
/// Tags set with `setTag` belong to this kit object and go into its next JPEG-with-Exif save, then are
/// forgotten. One kit object serves one thread at a time.
class ImagingKit
{
public:
    explicit ImagingKit(const FileLayer& layer = SystemFileLayer()) : m_layer(layer) {}

    /// Fills the options with the kit's defaults (version word 0, no flags, baseline JPEG, 4:2:0).
    int32_t defaultSaveOptions(KitSaveOptions& options) const;
    /// Describes a bitmap of the size and depth: bits per pixel and the row size (whole 32-bit words).
    int32_t initBitmap(KitBitmap& bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) const;
    /// Frees the bitmap's pixel memory.
    void freeBitmap(KitBitmap& bitmap) const;
    /// Saves the bitmap in `format` (a KitFormat). `quality` is the kit's scale, 2 (best) to 255; flags
    /// are kKitSaveAppend and kKitSaveHasPalette; without a callback the bitmap's own rows are written.
    int32_t save(const std::filesystem::path& path, KitBitmap& bitmap, int32_t format, int32_t bitsPerPixel,
                 int32_t quality, int32_t flags, KitLineCallback callback, void* user,
                 const KitSaveOptions& options);
    /// Loads the first page of a TIFF file into the bitmap, keeping its depth (1-, 8-bit with its
    /// palette, grey, 24-bit red first).
    int32_t load(const std::filesystem::path& path, KitBitmap& bitmap, KitFileInfo& info) const;
    /// Keeps a tag for the next Exif save: 5 make, 6 model, 22 date and time (texts, NUL-terminated),
    /// 236 saturation and 237 sharpness (16-bit), 238 maker note (a block). Negative for unknown tags.
    int32_t setTag(int32_t tag, const void* data, int32_t bytes);
    /// Changes a loaded 1-bit or 4-bit bitmap to 8-bit grey, without a palette.
    int32_t changeTo8Bits(KitBitmap& bitmap) const;
    /// Converts a loaded bitmap into 24-bit colour, red first, in `destination`.
    int32_t convertTo24Bits(KitBitmap& destination, const KitBitmap& source) const;
    /// Keeps the first `rows` rows of a loaded bitmap.
    void cutRows(KitBitmap& bitmap, int32_t rows) const;

    /// libjpeg's quality for the kit's: round(100 - (q - 2) x 99 / 253), q clamped to 2..255.
    static int32_t jpegQuality(int32_t kitQuality);

    const FileLayer& layer() const { return m_layer; }

private:
    const FileLayer& m_layer;
    std::map<int32_t, std::vector<uint8_t>> m_tags;
};

} // namespace vortal
