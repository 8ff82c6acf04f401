/*
 * Offers a BMP file as an image source with fixed print calibration values. The constructor checks
 * the file, describes its format, size and resolution to the base class, registers the device
 * values and then publishes them. Row requests afterwards go straight to the reader, which does
 * the reordering and drops the padding.
 */
#include "device/file/TBmpFileSource.h"

#include "core/base/MessageIds.h"
#include "device/file/BmpFileReader.h"

#include <stdexcept>

namespace vortal {

namespace {

constexpr int32_t kMediumPrint = 0;

// The device values of a print scanner, as data. Reals are answered in 16.16.
constexpr FileValueRow kBmpRows[] = {
    {kIMhwColorCapable, 1, false},
    {kIMhwBitDepth, 8, false},
    {kIMprintLinGammaR, 1.0655, true},
    {kIMprintLinGammaG, 1.1006, true},
    {kIMprintLinGammaB, 1.0977, true},
    {kIMprintLinGainR, 1.0, true},
    {kIMprintLinGainG, 1.0, true},
    {kIMprintLinGainB, 1.0, true},
    {kIMprintLinLevelR, 2.586, true},
    {kIMprintLinLevelG, 3.123, true},
    {kIMprintLinLevelB, 2.498, true},
    {kIMprintLinBandCenter, 0, false},
    {kIMprintLinBandWidth, 0, false},
    {kIMprintMatrixBandCenter, 0, false},
    {kIMprintMatrixBandWidth, 0, false},
};
constexpr ColourMatrix kPrintMatrix{1.499, -0.144, -0.146, -0.051, 1.328, -0.078, 0.013, -0.268, 1.423};

} // namespace

TBmpFileSource::TBmpFileSource(CollaboratorHub* hub, const std::filesystem::path& file)
    : TfileSource(hub, kStageName, kErrorSource, RowReset::kAtTerm),
      m_reader(std::make_unique<BmpFileReader>(file))
{
    if (!m_reader->isOpen() || !m_reader->isValid())
        throw std::runtime_error(BmpFileReader::kBadFileText);
    describe(kFmtBgr24, m_reader->width(), m_reader->height(), m_reader->xDpi(), m_reader->yDpi());
    // Copied into a member before its address is registered, so the pointer refers to storage that
    // lives as long as this source.
    m_printMatrix = kPrintMatrix;
    addRows(kBmpRows);
    addPointer(kIMprintMatrix, m_printMatrix.data());
    addCommonValues(kMediumPrint, true);
    publishValues();
}

// Defined here because the header only forward-declares BmpFileReader, and the unique_ptr needs
// the complete type to delete it.
TBmpFileSource::~TBmpFileSource() = default;

bool TBmpFileSource::readFileRows(int32_t first, int32_t count, TlineBuffer& buffer)
{
    // The buffer's line size serves as the stride, so lines wider than the pixels work; the reader
    // refuses narrower ones.
    const int64_t stride = buffer.bytesPerLine();
    return m_reader->readRows(first, count, std::span<uint8_t>(buffer.data(), size_t(stride) * size_t(count)),
                              stride);
}

} // namespace vortal
