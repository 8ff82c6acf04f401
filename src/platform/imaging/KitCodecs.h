#pragma once

// The kit's inner parts: the rows of a bitmap in one plain form, the output file and the codecs.

#include "platform/imaging/KitRecords.h"
#include "platform/os/FileLayer.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <vector>

namespace vortal::kit {

/// The plain forms that the codecs take.
enum class RowKind : uint8_t
{
    kBilevel, ///< 1 bit a pixel, first pixel in the high bit, 1 = white
    kGrey8,
    kGrey16,  ///< native-endian samples
    kIndexed8,
    kRgb8,
    kRgb16,   ///< native-endian samples, red first
};

/// The rows of a bitmap, from its line callback or its own pixels, one at a time in their plain form.
class RowReader
{
public:
    RowReader(const KitBitmap& bitmap, KitLineCallback callback, void* user);

    /// kKitOk, or kKitBadArgument for a bitmap the kit cannot read.
    int32_t status() const { return m_status; }
    RowKind kind() const { return m_kind; }
    int32_t width() const { return m_bitmap.width; }
    int32_t height() const { return m_bitmap.height; }
    /// The palette of indexed rows (256 entries, red, green, blue).
    const std::vector<uint8_t>& paletteRgb() const { return m_paletteRgb; }
    int32_t paletteEntries() const { return m_paletteEntries; }
    /// Bytes of one plain row.
    size_t rowBytes() const;

    /// Reads the next row into `row()`; kKitOk or the callback's result.
    int32_t next();
    std::span<const uint8_t> row() const { return m_plain; }
    /// The row as 8-bit samples: 16-bit samples give their high byte, other kinds are as they are.
    std::span<const uint8_t> row8();
    /// The row expanded to 8-bit RGB (indexed through the palette, grey and bi-level repeated).
    std::span<const uint8_t> rowRgb8();
    /// The row expanded to 8-bit grey (bi-level 0 / 255); only for bi-level and grey kinds.
    std::span<const uint8_t> rowGrey8();

    /// The kind as 8-bit samples: kGrey16 gives kGrey8 and kRgb16 kRgb8.
    RowKind kind8() const;

private:
    const KitBitmap& m_bitmap;
    KitLineCallback m_callback;
    void* m_user;
    int32_t m_status = kKitOk;
    RowKind m_kind = RowKind::kGrey8;
    int32_t m_paletteEntries = 0;
    std::vector<uint8_t> m_paletteRgb;
    std::vector<uint8_t> m_greyOfIndex; ///< for a palette of greys: the grey of each index
    bool m_greyPalette = false;
    bool m_invertBits = false;
    int32_t m_nextRow = 0;
    std::vector<uint8_t> m_raw;
    std::vector<uint8_t> m_plain;
    std::vector<uint8_t> m_scratch;
};

/// A file the kit writes through the FileLayer: buffered sequential writes with a position that can be
/// moved (the codecs that go back to a header), and the first error kept.
class OutputFile
{
public:
    explicit OutputFile(const FileLayer& layer) : m_layer(layer) {}
    /// Opens an existing file, emptied (or kept, for appends).
    int32_t open(const std::filesystem::path& path, bool keep);
    bool write(const void* data, size_t bytes);
    bool seek(uint64_t offset);
    uint64_t tell() const { return m_offset + m_buffer.size(); }
    /// Writes what is buffered and closes; kKitOk or kKitFileWrite.
    int32_t finish();
    bool failed() const { return m_error != 0; }
    int error() const { return m_error; }
    LayerFile& file() { return m_file; }

private:
    bool flush();

    const FileLayer& m_layer;
    LayerFile m_file;
    std::vector<uint8_t> m_buffer;
    uint64_t m_offset = 0;
    int m_error = 0;
};

/// What a codec gets for one save.
struct SaveJob
{
    const FileLayer& layer;
    const std::filesystem::path& path;
    const KitBitmap& bitmap;
    RowReader& rows;
    int32_t format;
    int32_t quality;
    int32_t flags;
    const KitSaveOptions& options;
    const std::map<int32_t, std::vector<uint8_t>>& tags;
};

int32_t saveTiff(const SaveJob& job);
int32_t saveJpeg(const SaveJob& job);
int32_t savePng(const SaveJob& job);
int32_t saveGif(const SaveJob& job);
int32_t savePcx(const SaveJob& job);
int32_t saveJp2(const SaveJob& job);
int32_t savePdf(const SaveJob& job);
int32_t loadTiff(const FileLayer& layer, const std::filesystem::path& path, KitBitmap& bitmap,
                 KitFileInfo& info);

/// Encodes rows as a JPEG stream into `out` (also a PDF's DCT image). Grey or 8-bit RGB rows only.
int32_t encodeJpeg(const SaveJob& job, OutputFile& out, bool withExif);
/// The Exif APP1 payload ("Exif\0\0" and the TIFF structure) of the tags; empty when there are none.
std::vector<uint8_t> buildExif(const std::map<int32_t, std::vector<uint8_t>>& tags);

/// Bytes of the file at the path; 0 when there is none.
uint64_t existingSize(const FileLayer& layer, const std::filesystem::path& path);

/// Pixels per metre of a dpi value.
int32_t dpiToPerMetre(int32_t dpi);

} // namespace vortal::kit
