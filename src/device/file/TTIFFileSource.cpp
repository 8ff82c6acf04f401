/*
 * Offers a TIFF file as an image source that answers like a film scanner. The constructor opens
 * the file, refuses layouts it cannot describe or decode, reads the medium from the ini file, and
 * then describes the image and publishes the values for that medium. The chosen matrix,
 * coefficients, dust row and model text are kept in members because the registered values are
 * pointers to them. Row requests go to the codec, in one call when the line sizes agree and row by
 * row otherwise.
 */
#include "device/file/TTIFFileSource.h"

#include "core/base/MessageIds.h"
#include "pipeline/files/tiff/TtiffFile.h"
#include "platform/os/ModuleIni.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vortal {

namespace {

constexpr const char* kMediaIni = "media.ini";
constexpr const char* kMediaSection = "media type";
constexpr int32_t kMediumPrint = 0;
constexpr int32_t kMediumSlide = 1;
constexpr int32_t kMediumNegative = 2;

constexpr uint16_t kResolutionCentimetre = 3;
constexpr double kCentimetresPerInch = 2.54;
constexpr uint32_t kMissingDpi = 300;
constexpr double kMinDpi = 1.0;
constexpr double kMaxDpi = 9600.0;

// The device values of a film scanner, as data. Reals are answered in 16.16.

constexpr FileValueRow kPrintRows[] = {
    {kIMprintLinBandCenter, 0, false},   {kIMprintLinBandWidth, 0, false}, {kIMprintMatrixBandCenter, 0, false},
    {kIMprintMatrixBandWidth, 0, false}, {kIMprintLinGammaR, 1.0, true},   {kIMprintLinGammaG, 1.0, true},
    {kIMprintLinGammaB, 1.0, true},      {kIMprintLinGainR, 1.0, true},    {kIMprintLinGainG, 1.0, true},
    {kIMprintLinGainB, 1.0, true},       {kIMprintLinLevelR, 0.0, true},   {kIMprintLinLevelG, 0.0, true},
    {kIMprintLinLevelB, 0.0, true},
};
constexpr ColourMatrix kPrintMatrix{1.427, -0.179, -0.084, -0.066, 1.272, -0.045, 0.01, -0.285, 1.439};

/// What slides and negatives share: the film holder's values and the infrared dust table of one row.
constexpr FileValueRow kFilmRows[] = {
    {kIMhasQUM, 1, false},
    {kIMuseQUM, 1, false},
    {kIMirDustScratchTableSize, 1, false},
    {kIMhwDustAndScratchAvailable, 1, false},
};
// The single row matches the table size of 1 in the film values above; a longer table needs both
// changed together.
constexpr IrDustRow kIrDustRow{0, 5, -1.0, -3.0};

constexpr FileValueRow kSlideRows[] = {
    {kIMtransparencyLinBandCenter, 0, false}, {kIMtransparencyLinBandWidth, 0, false},
    {kIMslideMatrixBandCenter, 0, false},     {kIMslideMatrixBandWidth, 0, false},
    {kIMtransparencyLinLevelRed, 0.0, true},  {kIMtransparencyLinLevelGreen, 0.0, true},
    {kIMtransparencyLinLevelBlue, 0.0, true}, {kIMtransparencyLinGainRed, 1.0, true},
    {kIMtransparencyLinGainGreen, 1.0, true}, {kIMtransparencyLinGainBlue, 1.0, true},
    {kIMtransparencyLinGammaRed, 1.0, true},  {kIMtransparencyLinGammaGreen, 1.0, true},
    {kIMtransparencyLinGammaBlue, 1.0, true},
};
// Shares one member with the matrices of the other media, since a source serves a single medium
// for its whole life.
constexpr ColourMatrix kSlideMatrix{1.412, 0.027, -0.388, -0.104, 1.155, -0.07, -0.036, -0.145, 1.185};

constexpr FileValueRow kNegativeRows[] = {
    {kIMphotNeg, 1, false},           {kIMnegFilmDensity, 0.069, true}, {kIMnegLinLevelRed, 0.0, true},
    {kIMnegLinLevelGreen, 0.0, true}, {kIMnegLinLevelBlue, 0.0, true},  {kIMnegLinGainRed, 1.0, true},
    {kIMnegLinGainGreen, 1.0, true},  {kIMnegLinGainBlue, 1.0, true},   {kIMnegLinGammaRed, 1.0, true},
    {kIMnegLinGammaGreen, 1.0, true}, {kIMnegLinGammaBlue, 1.0, true},
};
constexpr InterImageCoefficients kInterImageCoefficients{-0.048, -0.009, 0, 0, 0, 0, 0.034, -0.107, 0,
                                                         0,      0,      0, -0.08, 0.134, 0, 0, 0, 0};
constexpr ColourMatrix kInterImageMatrix{1.649, -0.604, -0.045, 0.006, 1.156, -0.162, -0.024, -0.245, 1.268};

/// A key of the ini read with atoi; values outside 0 .. top read as 0.
int32_t iniValue(const char* key, int32_t top)
{
    const std::optional<std::string> text = ReadModuleIniString(kMediaIni, kMediaSection, key);
    // Text that does not start with a number reads as 0, and trailing text is ignored: "2 x" reads
    // as 2.
    const int value = text ? std::atoi(text->c_str()) : 0;
    return value >= 0 && value <= top ? value : 0;
}

/// The pixel format of the sample layouts the source delivers; nothing for the others.
std::optional<uint32_t> formatOf(uint32_t bits, uint32_t samples)
{
    struct Layout
    {
        uint32_t bits, samples, format;
    };
    // Both numbers must match a row, so 8 bits with 4 samples or 16 bits with 2 find nothing and
    // the file is refused.
    constexpr Layout kLayouts[] = {
        {16, 4, kFmtRgbi64}, {16, 3, kFmtRgb48}, {16, 1, kFmtGray16}, {8, 3, kFmtRgb24}, {8, 1, kFmtGray8},
    };
    for (const Layout& l : kLayouts)
        if (l.bits == bits && l.samples == samples)
            return l.format;
    return std::nullopt;
}

/// The file's resolution in dpi: its value per unit (centimetres converted), rounded; 300 outside 1 .. 9600.
uint32_t dpiOf(float perUnitPlusHalf, uint16_t unit)
{
    double dpi = double(perUnitPlusHalf);
    // The value arrives with a half already added for rounding, so the half is taken off before
    // the conversion and put back after it. 118.11 per centimetre arrives as 118.61 and gives
    // 118.11 x 2.54 + 0.5 = 300.5, truncated to 300; scaling the half as well would give 301.
    if (unit == kResolutionCentimetre)
        dpi = (dpi - 0.5) * kCentimetresPerInch + 0.5;
    // Written as a negated range test so that a NaN also counts as missing. A resolution of 0
    // arrives as 0.5 and falls below the minimum, which gives 300 too.
    if (!(dpi >= kMinDpi && dpi < kMaxDpi + 1.0))
        return kMissingDpi;
    return static_cast<uint32_t>(dpi);
}

/// Why the codec did not open the file.
std::string openFailure(const std::filesystem::path& file, TiffStatus status)
{
    // Asked before the status is looked at, so that a missing file gets its own text whatever the
    // codec reported.
    if (!TtiffFile::fileExists(file))
        return "no such file";
    switch (status) {
    case kTiffNotTiff:
        return "not a TIFF file, or one without strips (tiled) or without its size";
    case kTiffUnsupported:
        return "a sample layout or fill order the codec does not read";
    case kTiffOpenFailed:
        return "the file cannot be opened";
    default:
        return "the file cannot be read (codec status " + std::to_string(int(status)) + ")";
    }
}

// Never returns, so code after a failed check is not reached; the format check relies on this when
// it dereferences its optional at the end.
[[noreturn]] void refuse(const std::filesystem::path& file, const std::string& why)
{
    throw std::runtime_error("cannot read '" + file.string() + "' as a TIFF: " + why);
}

/// Refuses a file whose layout the source cannot describe or the codec cannot decode.
uint32_t checkedFormat(const TtiffFile& tiff, const std::filesystem::path& file)
{
    const uint32_t bits = tiff.bitsPerSample(), samples = tiff.samplesPerPixel();
    const std::optional<uint32_t> format = formatOf(bits, samples);
    if (!format)
        refuse(file, std::to_string(samples) + " samples of " + std::to_string(bits) +
                         " bits (8-bit grey or RGB, and 16-bit grey, RGB or RGB with a fourth channel are read)");
    const uint16_t photometric = tiff.photometric();
    // The next test would refuse a palette image as well, but would name it only by its number.
    if (photometric == kTiffPhotometricPalette)
        refuse(file, "a palette image");
    // One sample must be grey with black as zero; three or four samples must be RGB, the fourth
    // being an extra channel.
    if (samples == 1 ? photometric != kTiffPhotometricMinIsBlack : photometric != kTiffPhotometricRgb)
        refuse(file, "photometric interpretation " + std::to_string(photometric) +
                         " (grey with black as zero or RGB are read)");
    const uint16_t compression = tiff.compression();
    if (compression != kTiffCompressionNone && compression != kTiffCompressionLzw &&
        compression != kTiffCompressionPackBits)
        refuse(file, "compression " + std::to_string(compression) + " (none, LZW and PackBits are read)");
    const uint16_t predictor = tiff.predictor();
    // Predictor 1 means no prediction and is accepted with each compression let through above.
    // Predictor 2 stores differences between neighbouring pixels and is accepted only for 8-bit
    // LZW, so a 16-bit LZW file that uses it is refused here instead of failing later while rows
    // are read.
    if (predictor != 1 && !(predictor == 2 && compression == kTiffCompressionLzw && bits == 8))
        refuse(file, "predictor " + std::to_string(predictor));
    return *format;
}

} // namespace

MediaIniValues MediaIniValues::read()
{
    MediaIniValues values;
    // The upper limit is the highest medium code, so a setting of 3 falls back to print. The two
    // keys below are switches and accept only 0 and 1.
    values.medium = iniValue("media", kMediumNegative);
    values.useFixedLinearisation = iniValue("use fixed linearization", 1);
    values.hardwareDisable = iniValue("HW disable", 1);
    return values;
}

TTIFFileSource::TTIFFileSource(CollaboratorHub* hub, const std::filesystem::path& file)
    : TfileSource(hub, kStageName, kErrorSource, RowReset::kAtInit)
{
    m_file = std::make_unique<TtiffFile>(file, kTiffLittleEndian, TiffOpenMode::kReadOnly);
    // The status is turned into a readable reason here, because the exception text is all the
    // caller gets from a failed construction.
    if (!m_file->isOpen())
        refuse(file, openFailure(file, m_file->status()));
    // Runs before anything is described or published, so a refused file leaves no values behind.
    const uint32_t format = checkedFormat(*m_file, file);
    const uint32_t bits = m_file->bitsPerSample(), samples = m_file->samplesPerPixel();
    // The depth flag and the ini values have to be set before the device values are added, because
    // that step reads both.
    m_deep = bits == 16;
    m_media = MediaIniValues::read();
    describe(format, m_file->imageWidth(), m_file->imageLength(),
             dpiOf(m_file->xResolution(), m_file->resolutionUnit()),
             dpiOf(m_file->yResolution(), m_file->resolutionUnit()));
    addDeviceValues(samples, bits);
    // Comes after all values have been added. The dust and scratch switch is then put separately
    // and inverted: a missing "HW disable" reads as 0 and puts 1, while a setting of 1 puts 0.
    publishValues();
    (void)CoPutValue(kIMhwDustAndScratchEnable, m_media.hardwareDisable == 0 ? 1 : 0);
}

TTIFFileSource::~TTIFFileSource() = default;

void TTIFFileSource::addDeviceValues(uint32_t samples, uint32_t bits)
{
    // The registered pointer refers to this string's own characters, so the string must not be
    // assigned again while the value is in use.
    m_modelText = kModelText;
    addValue(kIMdeepPixel, m_deep ? 1 : 0);
    // Three or four samples count as colour, one sample as grey.
    addValue(kIMhwColorCapable, samples > 2 ? 1 : 0);
    addValue(kIMhwBitDepth, static_cast<int32_t>(bits));
    addValue(kIMhwDensityMode, 1);
    addPointer(kIMhwModelString, m_modelText.data());
    addCommonValues(m_media.medium, false);
    // Each case fills the shared matrix member and registers it under the identifier of its own
    // medium, together with that medium's linearisation values. The fixed-linearisation switch
    // comes from the ini file, unlike the constant rows.
    switch (m_media.medium) {
    case kMediumSlide:
        m_matrix = kSlideMatrix;
        addValue(kIMtransparencyUseFixedLin, m_media.useFixedLinearisation);
        addPointer(kIMslideMatrix, m_matrix.data());
        addRows(kSlideRows);
        break;
    case kMediumNegative:
        m_matrix = kInterImageMatrix;
        // Negatives are the only medium with a second record, the coefficients that go with the
        // inter-image matrix.
        m_interImage = kInterImageCoefficients;
        addValue(kIMnegUseFixedLin, m_media.useFixedLinearisation);
        addPointer(kIMinterImageCoefficients, m_interImage.data());
        addPointer(kIMinterImageMatrix, m_matrix.data());
        addRows(kNegativeRows);
        break;
    // The ini reader limits the medium to 0, 1 or 2, so this case stands for print.
    default:
        m_matrix = kPrintMatrix;
        addValue(kIMprintUseFixedLin, m_media.useFixedLinearisation);
        addPointer(kIMprintMatrix, m_matrix.data());
        addRows(kPrintRows);
        break;
    }
    // Slides and negatives get the infrared dust values on top of their own; for print the dust
    // row stays zeroed and unregistered.
    if (m_media.medium != kMediumPrint) {
        m_irDustRow = kIrDustRow;
        addRows(kFilmRows);
        addPointer(kIMirDustScratchTable, &m_irDustRow);
    }
}

bool TTIFFileSource::readFileRows(int32_t first, int32_t count, TlineBuffer& buffer)
{
    const int64_t rowBytes = m_file->rowBytes();
    const int64_t stride = buffer.bytesPerLine();
    std::span<uint8_t> lines(buffer.data(), size_t(stride) * size_t(count));
    // With equal sizes the rows lie in the buffer without gaps, so the codec can fill the whole
    // range in one call.
    if (stride == rowBytes)
        return m_file->readRows(lines, first, count);
    // A wider line (a padded buffer) takes the rows one by one.
    for (int32_t y = 0; y < count; ++y)
        if (!m_file->readRows(lines.subspan(size_t(y) * size_t(stride), size_t(rowBytes)), first + y, 1))
            return false;
    // Reached only when each row was read. A failure part of the way leaves the earlier rows
    // already written in the buffer, so the contents count only on true.
    return true;
}

} // namespace vortal
