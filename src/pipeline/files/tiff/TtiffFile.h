#pragma once

#include "pipeline/files/tiff/TiffStatus.h"
#include "pipeline/files/tiff/cTiffLibrary.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace vortal {

/// How a `TtiffFile` treats its file.
enum class TiffOpenMode : uint8_t
{
    kOpenOrCreate, ///< read an existing TIFF (read-only), else create the file when it does not exist
    kCreate,       ///< create the file, truncating any existing one; rows written can be read back
    kReadOnly,     ///< read an existing TIFF, opened read-only
};

/// The layout of a plain image file: one uncompressed strip of interleaved samples, resolutions in pixels
/// per inch. Spool files and stage dumps are written so, and read back by anything that reads TIFF.
struct TiffPlainLayout
{
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitsPerSample = 8;
    uint16_t samples = 1;
    uint16_t photometric = kTiffPhotometricMinIsBlack;
    uint32_t xResolution = 0;
    uint32_t yResolution = 0;
};

/// The engine's way to read and write TIFF files: a reader (directory 0 of an existing TIFF) or a writer
/// (a new uncompressed or compressed file). Operations answer true on success; `status` gives the codec's
/// status of the last failure.
///
/// A writer calls the setters, `writeDirectory`, `writeRows` in row order, optionally `setImageLength` and
/// `finishWrite` when fewer rows were written, then `close`. A reader calls `readRows` in any order.
/// Rows are delivered and taken with 16-bit samples in host byte order, interleaved (planar configuration
/// 2 files are interleaved on reading).
class TtiffFile
{
public:
    explicit TtiffFile(const std::filesystem::path& name, uint16_t byteOrder = kTiffLittleEndian,
                       TiffOpenMode mode = TiffOpenMode::kOpenOrCreate);
    ~TtiffFile();
    TtiffFile(const TtiffFile&) = delete;
    TtiffFile& operator=(const TtiffFile&) = delete;

    /// True while the codec object exists (until close, or after a failed construction).
    bool isOpen() const { return m_library != nullptr; }
    /// True when this object is a writer.
    bool isWriter() const { return m_writer; }
    /// Status of the last operation that failed (kTiffOk when none did).
    TiffStatus status() const { return m_status; }

    /// True when the named file exists.
    static bool fileExists(const std::filesystem::path& name);

    /// Reads count rows from firstRow into data, rowBytes() apart. Fails, writing nothing outside data, when
    /// the rows lie outside the image or do not fit in data.
    bool readRows(std::span<uint8_t> data, int32_t firstRow, int32_t count);
    /// Appends count rows from firstRow, rowBytes() apart. Count 0 succeeds at once; rows past ImageLength
    /// are clipped.
    bool writeRows(std::span<const uint8_t> data, int32_t firstRow, int32_t count);
    bool writeDirectory();
    /// Rewrites the directory with the current fields (after shortening ImageLength).
    bool finishWrite();
    /// Closes the file and deletes the codec object; returns the close status (kTiffOk on success).
    TiffStatus close();

    int32_t imageWidth() const;
    int32_t imageLength() const;
    int32_t rowBytes() const;
    uint16_t bitsPerSample() const;
    uint16_t samplesPerPixel() const;
    uint16_t compression() const;
    uint16_t photometric() const;
    uint16_t planarConfiguration() const;
    uint16_t predictor() const;
    /// ResolutionUnit of the resolutions: 1 none, 2 inch (also when the field is missing), 3 centimetre.
    uint16_t resolutionUnit() const;
    /// Resolutions as numerator / denominator + 0.5; truncating rounds them.
    float xResolution() const;
    float yResolution() const;

    // Setters of a writer, before writeDirectory (setImageLength also before finishWrite).
    /// Sets every field of a plain layout: width, length, bits, samples, one strip of all rows, no
    /// compression, contiguous samples, the resolutions and the photometric interpretation.
    void setPlainStripLayout(const TiffPlainLayout& layout);
    void setImageWidth(int32_t width);
    void setImageLength(int32_t length);
    /// Row size hint; the row size is recomputed from the fields by writeDirectory.
    void setBytesPerPixel(int32_t bytes);
    /// Sets every sample's bit count.
    void setBitsPerSample(uint16_t bits);
    bool setBitsPerSampleList(std::span<const uint16_t> bits);
    void setSamplesPerPixel(uint16_t samples);
    void setRowsPerStrip(int32_t rows);
    void setCompression(uint16_t compression);
    /// Predictor 2 (horizontal differencing) for LZW with 8-bit samples.
    void setPredictor(uint16_t predictor);
    void setPlanarConfiguration(uint16_t planar);
    void setXResolution(uint32_t numerator, uint32_t denominator);
    void setYResolution(uint32_t numerator, uint32_t denominator);
    /// kTiffPhotometricMinIsWhite, kTiffPhotometricMinIsBlack (grey), kTiffPhotometricRgb or
    /// kTiffPhotometricPalette.
    void setPhotometric(uint16_t photometric);
    /// Stores ColorMap at once: 3 x 2^bits values, all reds, then greens, then blues.
    bool setColorMap(std::span<const uint16_t> map);

private:
    bool done(TiffStatus status);
    bool readInterleaved(std::span<uint8_t> data, int32_t firstRow, int32_t count);

    std::unique_ptr<cTiffLibrary> m_library;
    TiffStatus m_status = kTiffOk;
    bool m_writer = false;
};

} // namespace vortal
