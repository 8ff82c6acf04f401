#pragma once

#include "pipeline/files/tiff/FileIO.h"
#include "pipeline/files/tiff/TiffStatus.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace vortal {

/// TIFF byte-order marks.
constexpr uint16_t kTiffLittleEndian = 0x4949; // "II"
constexpr uint16_t kTiffBigEndian = 0x4D4D;    // "MM"

/// TIFF compression codes the codec reads and writes.
constexpr uint16_t kTiffCompressionNone = 1;
constexpr uint16_t kTiffCompressionMh = 2; // CCITT modified Huffman run lengths, 1-bit images only
constexpr uint16_t kTiffCompressionLzw = 5;
constexpr uint16_t kTiffCompressionPackBits = 32773;

/// TIFF PhotometricInterpretation values the engine writes.
constexpr uint16_t kTiffPhotometricMinIsWhite = 0;
constexpr uint16_t kTiffPhotometricMinIsBlack = 1;
constexpr uint16_t kTiffPhotometricRgb = 2;
constexpr uint16_t kTiffPhotometricPalette = 3;

/// TIFF PlanarConfiguration values.
constexpr uint16_t kTiffPlanarContiguous = 1; // samples of a pixel side by side
constexpr uint16_t kTiffPlanarSeparate = 2;   // one plane per sample

/// Most samples per pixel the codec holds.
constexpr int kTiffMaxSamples = 10;

/// One directory entry. The value field keeps the file's bytes (file byte order); tag, type and count are
/// in host order.
struct TiffEntry
{
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::array<uint8_t, 4> value{};
};

/// The codec proper: one image file directory in memory, tags, and rows strip by strip in four
/// compressions (none, modified Huffman, LZW, PackBits).
///
/// A reader loads directory 0 of an existing file (opened read-only); a writer creates a file, writes the
/// directory before the rows and appends rows strip by strip. A writer can read back the rows it wrote.
/// Every size taken from a file is checked in 64 bits against the file's size and the codec's limits before
/// anything is allocated or read.
class cTiffLibrary
{
public:
    cTiffLibrary(std::filesystem::path name, uint16_t byteOrder);
    virtual ~cTiffLibrary();
    cTiffLibrary(const cTiffLibrary&) = delete;
    cTiffLibrary& operator=(const cTiffLibrary&) = delete;

    /// Opens the existing file read-only and checks its header.
    TiffStatus open();
    /// Loads the directory with that index (0 is the first).
    TiffStatus readDirectory(int32_t index);
    /// Decodes count rows from firstRow of one plane into data, rows stride bytes apart. Each row receives
    /// planeRowBytes(plane) bytes, 16-bit samples in host order.
    TiffStatus readRows(uint16_t plane, int32_t firstRow, int32_t count, std::span<uint8_t> data,
                        size_t stride);

    /// Creates (truncates) the file for writing and reading and writes the header.
    TiffStatus create();
    /// Resets the fields of a new file.
    void setDefaults();
    /// Writes the directory of a new file, before any rows.
    TiffStatus writeDirectoryEntries();
    /// Encodes count rows of one plane, in row order, and appends them. Rows lie stride bytes apart; 16-bit
    /// samples are given in host order. The caller's rows are not changed.
    TiffStatus writeRows(uint16_t plane, int32_t firstRow, int32_t count, std::span<const uint8_t> data,
                         size_t stride);
    /// Rewrites the directory with that index in place with the current field values.
    TiffStatus finishDirectory(int32_t index);
    /// Ends any open strip and closes the file.
    TiffStatus closeFile();

    // Fields. The setters serve a writer before writeDirectoryEntries.
    int32_t imageWidth() const { return m_imageWidth; }
    int32_t imageLength() const { return m_imageLength; }
    int32_t rowsPerStrip() const { return m_rowsPerStrip; }
    uint16_t samplesPerPixel() const { return m_samplesPerPixel; }
    uint16_t bitsPerSample(int sample = 0) const { return m_bitsPerSample.at(static_cast<size_t>(sample)); }
    uint16_t compression() const { return m_compression; }
    uint16_t photometric() const { return m_photometric; }
    uint16_t planarConfiguration() const { return m_planarConfiguration; }
    uint16_t predictor() const { return m_predictor; }
    /// ResolutionUnit: 1 none, 2 inch (also for a missing or zero field), 3 centimetre.
    uint16_t resolutionUnit() const { return m_resolutionUnit; }
    uint16_t byteOrder() const { return m_byteOrder; }
    /// Bytes of one row with every sample interleaved.
    int32_t rowBytes() const { return m_rowBytes; }
    /// Bytes of one row of one plane (the whole row with planar configuration 1).
    int32_t planeRowBytes(uint16_t plane) const;
    /// Resolution as numerator / denominator + 0.5; callers truncate it, which rounds.
    float xResolution() const;
    float yResolution() const;

    void setImageWidth(int32_t width) { m_imageWidth = width; }
    void setImageLength(int32_t length) { m_imageLength = length; }
    void setRowsPerStrip(int32_t rows) { m_rowsPerStrip = rows; }
    void setSamplesPerPixel(uint16_t samples) { m_samplesPerPixel = samples; }
    /// Sets every BitsPerSample slot to bits.
    void setBitsPerSample(uint16_t bits);
    /// Sets the BitsPerSample slots from a list of at most ten values.
    TiffStatus setBitsPerSampleList(std::span<const uint16_t> bits);
    void setCompression(uint16_t compression) { m_compression = compression; }
    void setPredictor(uint16_t predictor) { m_predictor = predictor; }
    void setPhotometric(uint16_t photometric) { m_photometric = photometric; }
    void setPlanarConfiguration(uint16_t planar) { m_planarConfiguration = planar; }
    void setXResolution(uint32_t numerator, uint32_t denominator);
    void setYResolution(uint32_t numerator, uint32_t denominator);
    /// Stores the ColorMap (320) entry at once: 3 x 2^bits values, reds, then greens, then blues.
    TiffStatus setColorMap(std::span<const uint16_t> map);

    /// Entries of the directory in memory, in ascending tag order for a writer.
    std::span<const TiffEntry> entries() const { return m_entries; }
    /// Reads integer elements (BYTE, SHORT or LONG) of a tag from element first on.
    TiffStatus readTag(uint16_t tag, uint32_t first, std::span<uint32_t> values);

    // Coders (one strip at a time, from the strip input below).
    TiffStatus packBitsDecode(uint8_t* data, int32_t rows, size_t stride, size_t rowBytes);
    TiffStatus mhDecode(uint8_t* data, int32_t rows, size_t stride, size_t rowBytes);
    TiffStatus lzwDecode(uint8_t* data, int32_t rows, size_t stride, size_t rowBytes);
    TiffStatus packBitsEncode(const uint8_t* row, size_t rowBytes);
    TiffStatus mhEncode(const uint8_t* row, size_t rowBytes);
    TiffStatus lzwEncode(const uint8_t* row, size_t rowBytes);

private:
    struct StripInput;
    struct StripOutput;
    struct LzwDecodeState;
    struct LzwEncodeState;
    struct BitWriter;

    // Byte order of the file.
    uint16_t get16(const uint8_t* p) const;
    uint32_t get32(const uint8_t* p) const;
    void put16(uint8_t* p, uint16_t v) const;
    void put32(uint8_t* p, uint32_t v) const;
    bool swapsSamples() const;

    // Directory.
    TiffStatus findDirectoryOffset(int32_t index, uint64_t* offset);
    const TiffEntry* findEntry(uint16_t tag) const;
    TiffStatus readScalar(uint16_t tag, uint32_t* value, bool* present);
    TiffStatus readStripTables();
    TiffStatus setEntry(const TiffEntry& entry);
    void deleteEntry(uint16_t tag);
    TiffStatus writeTag(uint16_t tag, uint16_t type, uint32_t count, const uint32_t* values);
    TiffStatus writeFieldEntries();
    TiffStatus writeStripTables();
    TiffStatus writeTable(uint64_t offset);
    TiffStatus patchTagElement(uint16_t tag, uint32_t element, uint32_t value);
    /// Writes consecutive elements of a tag's values in one piece.
    TiffStatus patchTagRange(uint16_t tag, uint32_t first, std::span<const uint32_t> values);
    /// Notes that a strip's table entries changed in memory; writeMarkedStrips writes the noted range.
    void markStrip(uint64_t strip);
    TiffStatus writeMarkedStrips();
    TiffStatus checkLayout() const;
    void deriveRowBytes();
    uint64_t stripsPerPlane() const;
    uint64_t stripsPerImage() const;
    bool alignEnd();

    // Rows.
    uint64_t stripEnd(uint64_t strip) const;
    TiffStatus startStrip(uint64_t strip);
    /// Reads n bytes of uncompressed rows at offset into dest; false when they cannot all be read.
    bool readPlain(uint64_t offset, uint8_t* dest, size_t n);
    TiffStatus writeStrips(uint16_t plane, int32_t firstRow, int32_t count, std::span<const uint8_t> data,
                           size_t stride);
    TiffStatus decodeRows(uint8_t* data, int32_t rows, size_t stride, size_t rowBytes);
    void undoPredictor(uint8_t* data, int32_t rows, size_t stride, size_t rowBytes) const;
    TiffStatus encodeRow(const uint8_t* row, size_t rowBytes);
    TiffStatus endStrip();
    /// True when bytes more still fit the current strip's 32-bit StripByteCounts element.
    bool stripHasRoom(uint64_t bytes) const { return m_stripByteCount + bytes <= UINT32_MAX; }
    TiffStatus flushOutput();
    inline TiffStatus putByte(uint8_t byte); // in cTiffLibraryState.h

    uint16_t m_byteOrder;
    std::vector<TiffEntry> m_entries;
    uint64_t m_directoryOffset = 0;
    std::vector<uint64_t> m_writtenDirectories;
    uint16_t m_stripOffsetsType = 4;
    uint16_t m_stripByteCountsType = 4;
    uint16_t m_imageLengthType = 4;
    uint16_t m_imageWidthType = 4;
    uint16_t m_rowsPerStripType = 4;

    uint32_t m_newSubfileType = 0;
    int32_t m_imageWidth = 0;
    int32_t m_imageLength = 0;
    int32_t m_rowsPerStrip = -1;
    uint16_t m_samplesPerPixel = 1;
    uint16_t m_compression = kTiffCompressionNone;
    uint16_t m_photometric = kTiffPhotometricMinIsWhite;
    uint16_t m_planarConfiguration = kTiffPlanarContiguous;
    uint16_t m_predictor = 1;
    uint32_t m_xResolution[2] = {300, 1};
    uint32_t m_yResolution[2] = {300, 1};
    uint16_t m_resolutionUnit = 2;
    std::array<uint16_t, kTiffMaxSamples> m_bitsPerSample{};
    int32_t m_rowBytes = 0;

    // Strip tables in memory: read from the file, or kept by the writer as it patches them.
    std::vector<uint32_t> m_stripOffsets;
    std::vector<uint32_t> m_stripByteCounts; // empty when the file has none
    bool m_directoryWritten = false;
    uint64_t m_dirtyFirst = UINT64_MAX; ///< strips [m_dirtyFirst, m_dirtyEnd) changed since they were written
    uint64_t m_dirtyEnd = 0;

    // Decoding: the strip being read and the next row it yields, so that successive reads continue.
    std::unique_ptr<StripInput> m_input;
    std::unique_ptr<LzwDecodeState> m_lzwDecode;
    int64_t m_decodeStrip = -1;
    int32_t m_decodeRow = 0;
    uint64_t m_bitAccumulator = 0;
    uint32_t m_bitCount = 0;

    // Encoding: the strip being written, its output buffer and coder state.
    std::unique_ptr<LzwEncodeState> m_lzwEncode;
    int64_t m_writeStrip = -1;
    int32_t m_rowInStrip = 0;
    uint32_t m_stripByteCount = 0;
    std::unique_ptr<StripOutput> m_output;
    std::vector<uint8_t> m_rowScratch;

    FileIO m_file;
};

} // namespace vortal
