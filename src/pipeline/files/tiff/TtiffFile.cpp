/*
 * Wraps a `cTiffLibrary` that exists only while a file is open, so a null `m_library` is the test
 * for "not open" throughout. The constructor either opens a file and reads its first directory or
 * creates one with default tags. Most operations pass the library's status through `done`, which
 * turns it into a bool and keeps the failure in `m_status`. When writing, the image length has to
 * be set before `writeRows`, which checks its rows against it.
 */
#include "pipeline/files/tiff/TtiffFile.h"

#include <new>
#include <system_error>
#include <vector>

namespace vortal {

TtiffFile::TtiffFile(const std::filesystem::path& name, uint16_t byteOrder, TiffOpenMode mode)
{
    try {
        m_library = std::make_unique<cTiffLibrary>(name, byteOrder);
    } catch (const std::bad_alloc&) {
        m_status = kTiffNoMemory;
        return;
    }
    const bool exists = fileExists(name);
    // `kReadOnly` takes this branch even when the file is missing, so the open fails and nothing
    // is created. `kOpenOrCreate` goes on to create only when no file was found.
    if (mode == TiffOpenMode::kReadOnly || (mode == TiffOpenMode::kOpenOrCreate && exists)) {
        // An existing file is only ever read: a file that is not a readable TIFF leaves this object not open
        // rather than being overwritten.
        TiffStatus status = m_library->open();
        if (status == kTiffOk)
            status = m_library->readDirectory(0);
        if (status != kTiffOk) {
            m_status = status;
            // Dropping the library makes later calls take their not-open path instead of working
            // on a half-read directory.
            m_library.reset();
        }
        return;
    }
    TiffStatus status = m_library->create();
    if (status == kTiffOk) {
        m_library->setDefaults();
        m_writer = true;
    } else {
        m_status = status;
        m_library.reset();
    }
}

TtiffFile::~TtiffFile()
{
    // The library is already gone after an explicit `close` or a failed constructor, so a file is
    // closed once at most.
    if (m_library)
        (void)close();
}

bool TtiffFile::fileExists(const std::filesystem::path& name)
{
    std::error_code error;
    // The `error_code` overload returns false when the query fails, where the other overload would
    // throw.
    return std::filesystem::exists(name, error);
}

bool TtiffFile::done(TiffStatus status)
{
    // Success does not clear an earlier failure: `m_status` holds the most recent error, not the
    // result of the last call.
    if (status != kTiffOk)
        m_status = status;
    return status == kTiffOk;
}

bool TtiffFile::readRows(std::span<uint8_t> data, int32_t firstRow, int32_t count)
{
    if (!m_library)
        return done(kTiffNotOpen);
    if (count == 0)
        return true;
    const size_t rowBytes = static_cast<size_t>(m_library->rowBytes());
    // The sign is tested first because a negative count would become huge as `uint64_t`. The
    // product is taken in 64 bits; 10 rows of 300 bytes need a span of at least 3000.
    if (count < 0 || uint64_t(count) * rowBytes > data.size())
        return done(kTiffOutOfRange);
    // Planar configuration 2 stores each sample in a plane of its own, while callers get
    // interleaved pixels either way.
    if (m_library->planarConfiguration() == 2)
        return readInterleaved(data, firstRow, count);
    return done(m_library->readRows(0, firstRow, count, data, rowBytes));
}

bool TtiffFile::readInterleaved(std::span<uint8_t> data, int32_t firstRow, int32_t count)
{
    // Each plane is decoded into a scratch block and its samples are spread into the interleaved rows.
    cTiffLibrary& lib = *m_library;
    const uint16_t samples = lib.samplesPerPixel();
    const uint16_t bits = lib.bitsPerSample();
    // Samples are moved as whole bytes below, so depths such as 1 or 4 bits cannot be spread this
    // way.
    if (bits % 8 != 0)
        return done(kTiffUnsupported);
    const size_t sampleBytes = bits / 8;
    const size_t width = static_cast<size_t>(lib.imageWidth());
    const size_t planeBytes = static_cast<size_t>(lib.planeRowBytes(0));
    const size_t rowBytes = static_cast<size_t>(lib.rowBytes());
    std::vector<uint8_t> plane;
    try {
        // The scratch block holds `count` rows of one plane and is reused for each plane.
        plane.resize(planeBytes * size_t(count));
    } catch (const std::bad_alloc&) {
        return done(kTiffNoMemory);
    }
    for (uint16_t p = 0; p < samples; ++p) {
        // A failure here leaves the samples of the earlier planes already written into `data`.
        if (!done(lib.readRows(p, firstRow, count, plane, planeBytes)))
            return false;
        for (size_t r = 0; r < size_t(count); ++r) {
            const uint8_t* source = plane.data() + r * planeBytes;
            // Starts at the first pixel's sample p; the loop then steps one whole pixel at a time.
            // With 3 samples of 16 bits, plane 1 starts at byte 2 and its pixel 2 lands at 2 + 2 *
            // 3 * 2 = 14.
            uint8_t* row = data.data() + r * rowBytes + p * sampleBytes;
            for (size_t x = 0; x < width; ++x)
                for (size_t b = 0; b < sampleBytes; ++b)
                    row[x * samples * sampleBytes + b] = source[x * sampleBytes + b];
        }
    }
    return true;
}

bool TtiffFile::writeRows(std::span<const uint8_t> data, int32_t firstRow, int32_t count)
{
    // Tested before the open check, so writing no rows succeeds even without a file; `readRows`
    // tests in the other order and fails there.
    if (count == 0)
        return true;
    if (!m_library)
        return done(kTiffNotOpen);
    const int64_t length = m_library->imageLength();
    if (count < 0 || firstRow < 0 || firstRow >= length)
        return done(kTiffOutOfRange);
    // Rows past the end of the image are dropped without an error: with length 100, firstRow 96
    // and count 8, 4 rows are written. The sum is 64-bit so that a large count cannot overflow it.
    if (int64_t{firstRow} + count > length)
        count = static_cast<int32_t>(length - firstRow);
    return done(m_library->writeRows(0, firstRow, count, data, static_cast<size_t>(m_library->rowBytes())));
}

bool TtiffFile::writeDirectory()
{
    return m_library ? done(m_library->writeDirectoryEntries()) : done(kTiffNotOpen);
}

bool TtiffFile::finishWrite()
{
    return m_library ? done(m_library->finishDirectory(0)) : done(kTiffNotOpen);
}

TiffStatus TtiffFile::close()
{
    if (!m_library)
        return kTiffCloseFailed;
    const TiffStatus status = m_library->closeFile();
    // Released even when closing failed, so a second `close` returns `kTiffCloseFailed` and the
    // getters fall back to 0.
    m_library.reset();
    (void)done(status);
    return status;
}

int32_t TtiffFile::imageWidth() const
{
    return m_library ? m_library->imageWidth() : 0;
}
int32_t TtiffFile::imageLength() const
{
    return m_library ? m_library->imageLength() : 0;
}
int32_t TtiffFile::rowBytes() const
{
    return m_library ? m_library->rowBytes() : 0;
}
uint16_t TtiffFile::bitsPerSample() const
{
    return m_library ? m_library->bitsPerSample() : 0;
}
uint16_t TtiffFile::samplesPerPixel() const
{
    return m_library ? m_library->samplesPerPixel() : 0;
}
uint16_t TtiffFile::compression() const
{
    return m_library ? m_library->compression() : 0;
}
uint16_t TtiffFile::photometric() const
{
    return m_library ? m_library->photometric() : 0;
}
uint16_t TtiffFile::planarConfiguration() const
{
    return m_library ? m_library->planarConfiguration() : 0;
}
uint16_t TtiffFile::predictor() const
{
    return m_library ? m_library->predictor() : 0;
}
uint16_t TtiffFile::resolutionUnit() const
{
    return m_library ? m_library->resolutionUnit() : 0;
}
float TtiffFile::xResolution() const
{
    return m_library ? m_library->xResolution() : 0.0f;
}
float TtiffFile::yResolution() const
{
    return m_library ? m_library->yResolution() : 0.0f;
}

void TtiffFile::setPlainStripLayout(const TiffPlainLayout& layout)
{
    // These setters do nothing when no file is open and leave `m_status` alone, so the caller has
    // to know that creation succeeded.
    setImageWidth(layout.width);
    setImageLength(layout.height);
    setBitsPerSample(layout.bitsPerSample);
    setSamplesPerPixel(layout.samples);
    // Rows per strip equal to the height puts the whole image into a single strip.
    setRowsPerStrip(layout.height);
    setCompression(kTiffCompressionNone);
    setPlanarConfiguration(kTiffPlanarContiguous);
    // Resolutions are stored as fractions; a denominator of 1 keeps the layout's whole number, so
    // 300 becomes 300/1.
    setXResolution(layout.xResolution, 1);
    setYResolution(layout.yResolution, 1);
    setPhotometric(layout.photometric);
}

void TtiffFile::setImageWidth(int32_t width)
{
    if (m_library)
        m_library->setImageWidth(width);
}
void TtiffFile::setImageLength(int32_t length)
{
    if (m_library)
        m_library->setImageLength(length);
}
void TtiffFile::setBytesPerPixel(int32_t /*bytes*/)
{
    // The row size follows from width, samples and bits; writeDirectory derives it.
}
void TtiffFile::setBitsPerSample(uint16_t bits)
{
    if (m_library)
        m_library->setBitsPerSample(bits);
}
bool TtiffFile::setBitsPerSampleList(std::span<const uint16_t> bits)
{
    // Unlike the single-value setters, the list setters here and in `setColorMap` can fail, and
    // they report a missing file as `kTiffNotOpen`.
    return m_library ? done(m_library->setBitsPerSampleList(bits)) : done(kTiffNotOpen);
}
void TtiffFile::setSamplesPerPixel(uint16_t samples)
{
    if (m_library)
        m_library->setSamplesPerPixel(samples);
}
void TtiffFile::setRowsPerStrip(int32_t rows)
{
    if (m_library)
        m_library->setRowsPerStrip(rows);
}
void TtiffFile::setCompression(uint16_t compression)
{
    if (m_library)
        m_library->setCompression(compression);
}
void TtiffFile::setPredictor(uint16_t predictor)
{
    if (m_library)
        m_library->setPredictor(predictor);
}
void TtiffFile::setPlanarConfiguration(uint16_t planar)
{
    if (m_library)
        m_library->setPlanarConfiguration(planar);
}
void TtiffFile::setXResolution(uint32_t numerator, uint32_t denominator)
{
    if (m_library)
        m_library->setXResolution(numerator, denominator);
}
void TtiffFile::setYResolution(uint32_t numerator, uint32_t denominator)
{
    if (m_library)
        m_library->setYResolution(numerator, denominator);
}
void TtiffFile::setPhotometric(uint16_t photometric)
{
    if (m_library)
        m_library->setPhotometric(photometric);
}
bool TtiffFile::setColorMap(std::span<const uint16_t> map)
{
    return m_library ? done(m_library->setColorMap(map)) : done(kTiffNotOpen);
}

} // namespace vortal
