#pragma once

#include "core/base/Status.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace vortal {

/// What a diagnostic image dump records of the image it receives: one uncompressed strip of
/// height lines of width pixels in little-endian byte order.
struct DumpLayout
{
    static constexpr uint16_t kPhotometricGray = 1;
    static constexpr uint16_t kPhotometricRgb = 2;
    static constexpr uint16_t kPhotometricPalette = 3;

    int64_t width = 0;
    int64_t height = 0;
    /// Bytes from one row to the next in the data handed to writeRows.
    int64_t bytesPerRow = 0;
    uint16_t bitsPerSample = 0;
    uint16_t samples = 0;
    uint32_t xResolution = 0;
    uint32_t yResolution = 0;
    uint16_t photometric = kPhotometricGray;
    /// For the palette case: all reds, then all greens, then all blues; empty otherwise.
    std::vector<uint16_t> colorMap;
};

/// The writer of one diagnostic dump file. The stage framework writes its dumps only through this
/// interface, so that the image-file format stays in the file codec.
class DumpWriter
{
public:
    virtual ~DumpWriter() = default;
    /// Writes the image directory before the first rows.
    [[nodiscard]] virtual bool writeDirectory() = 0;
    /// Writes count rows of layout.bytesPerRow bytes, the first of them row firstRow.
    [[nodiscard]] virtual bool writeRows(const uint8_t* data, int64_t firstRow, int64_t count) = 0;
    /// Declares the image's length as lines and finishes the directory (for an image cut short).
    [[nodiscard]] virtual bool finishShort(int64_t lines) = 0;
    /// Flushes and closes the file.
    virtual Status close() = 0;
};

/// Makes the writer of a dump file; null when it cannot be created.
using DumpWriterFactory =
    std::function<std::unique_ptr<DumpWriter>(const std::filesystem::path& file, const DumpLayout& layout)>;

/// The engine's dump writer: an uncompressed little-endian TIFF file in one strip; null when the file
/// cannot be created.
std::unique_ptr<DumpWriter> makeTiffDumpWriter(const std::filesystem::path& file, const DumpLayout& layout);

} // namespace vortal
