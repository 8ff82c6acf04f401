#pragma once

#include <cstdint>
#include <vector>

namespace vortal {

/// Results of the imaging kit's calls: 1 is success, 0 or below a failure.
enum KitResult : int32_t
{
    kKitOk = 1,
    kKitFailed = 0,
    kKitNoMemory = -1,         ///< a working buffer could not be had
    kKitNoBitmapMemory = -3,   ///< the bitmap's pixel memory could not be had
    kKitFileOpen = -4,         ///< the file could not be opened or made
    kKitFileWrite = -5,        ///< a read or write of the file failed (the disk is full, for instance)
    kKitBadArgument = -9,      ///< a call's argument makes no sense (no rows, no file name, ...)
    kKitFormat = -14,          ///< the format cannot hold this bitmap, or an existing file is damaged
    kKitAborted = -100,        ///< the line callback stopped the save
};

/// The kit's file formats, by the codes its save call takes.
enum KitFormat : int32_t
{
    kKitPcx = 1,
    kKitGif = 2,
    kKitTiff = 3,           ///< TIFF, uncompressed
    kKitJpeg = 10,          ///< JPEG, baseline or progressive
    kKitTiffLzw = 17,       ///< TIFF, LZW (predictor 2 on 8- and 16-bit tone)
    kKitTiffCmyk = 56,      ///< TIFF, CMYK separated (grey as MinIsWhite)
    kKitPng = 75,
    kKitJpeg2000 = 80,      ///< .jp2, reversible
    kKitJpegExif = 101,     ///< JPEG with an Exif block of the tags set for the next save
    kKitPdfBilevel = 149,   ///< PDF page with a 1-bit Flate image
    kKitPdfJpeg = 152,      ///< PDF page with a JPEG (DCT) image
};

/// Flags of the save call.
inline constexpr int32_t kKitSaveAppend = 4;     ///< add a page to an existing file (TIFF, PDF)
inline constexpr int32_t kKitSaveHasPalette = 2; ///< the bitmap's palette is valid

/// Option flags (KitSaveOptions::flags).
inline constexpr int32_t kKitOptionGrey = 0x40;          ///< one-sample output
inline constexpr int32_t kKitOptionPdfImage = 0x1000000; ///< a PDF page holds the image

/// The order of the samples in a bitmap's colour rows.
enum class KitChannelOrder : uint8_t
{
    kRedFirst,       ///< red, green, blue (16-bit: native-endian samples)
    kBlueFirst,      ///< blue, green, red
    kUnusedThenRed,  ///< 32-bit pixels: an unused byte, then red, green, blue
};

/// A palette entry: blue, green, red, then a byte that is 0.
struct KitPaletteEntry
{
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t reserved = 0;
};

/// The kit's bitmap description. The kit initialises it (`ImagingKit::initBitmap`) and owns its pixel
/// memory (a loaded bitmap); the caller owns the palette it hands in.
struct KitBitmap
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;     ///< 1, 4, 8, 16, 24, 32 or 48
    int32_t bytesPerLine = 0;     ///< the row size the kit asks for (whole 32-bit words)
    const KitPaletteEntry* palette = nullptr; ///< 2, 16 or 256 entries for 1-, 4- and 8-bit rows; null: none
    int32_t paletteEntries = 0;
    int32_t pdfJpegPage = 0;      ///< 1 for a PDF page of a JPEG image
    /// 1: 16-bit samples wanted in the file (TIFF deep output); 2: the rows are 16-bit grey; 0 otherwise.
    int32_t sampleMode = 0;
    int32_t xDpi = 0;
    int32_t yDpi = 0;
    KitChannelOrder channelOrder = KitChannelOrder::kRedFirst;
    /// The pixel rows, top row first, bytesPerLine apart: filled by a load, empty for a bitmap whose rows
    /// come through the line callback.
    std::vector<uint8_t> pixels;
    /// The palette of a loaded bitmap (`palette` then points here).
    std::vector<KitPaletteEntry> loadedPalette;
};

/// Options of one save. `ImagingKit::defaultSaveOptions` fills them.
struct KitSaveOptions
{
    int32_t version = 0;
    int32_t flags = 0;
    int32_t progressive = 0;     ///< -1: progressive JPEG
    int32_t jpegSubsampling = 1; ///< 1: 4:2:0 chroma; 0: none
    int32_t zipLevel = 6;        ///< zlib level of PNG and PDF Flate images
};

/// What a load tells about the loaded file.
struct KitFileInfo
{
    int32_t format = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    int32_t pages = 0;
};

/// The line callback of a save: fills `lines` rows, `bitmap.bytesPerLine` apart, from `buffer` on,
/// beginning at row `row`. Answers 1 when all came, else a kit result (-100 to abort the save).
using KitLineCallback = int32_t (*)(const KitBitmap& bitmap, uint8_t* buffer, int32_t row, int32_t lines,
                                    void* user);

} // namespace vortal
