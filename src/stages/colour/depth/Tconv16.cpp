/*
 * Turns strips of scanner pixels in many layouts into 16-bit samples, passes one-bit rows through,
 * and can keep a copy of the output on disk. postInit picks one conversion from the input format
 * and settles the maps, the linearising table and the infrared buffer, which convertStrip then
 * relies on. The line count that convertStrip advances tells dumpStrip where its rows belong, so a
 * strip is converted before it is dumped. postterm closes the dump and keeps a finished file,
 * while the destructor deletes one left open.
 */
#include "stages/colour/depth/Tconv16.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/CopyBytes.h"
#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TbufferBacked.h"
#include "platform/os/Settings.h"
#include "platform/os/TempFolder.h"
#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <system_error>

namespace vortal {

// The way a row is converted, chosen once in postInit so that convertStrip need not look at the
// format again. Formats with the same treatment share a value, and kNone makes postInit fail.
enum class Tconv16::Conversion : uint8_t
{
    kNone,
    kRgb24,
    kBgr24,
    kRgbi32,
    kXrgb32,
    kRgb30,
    kRgbGamma,
    kBgrGamma,
    kRgb36,
    kCopy16,
    kRgbi64,
    kGray8,
    kGray10,
    kGray12,
    kGrayGamma,
    kBits,
    kYcc,
};

namespace {

constexpr char kRawFolderName[] = "RawFiles";
constexpr char kRawFileSetting[] = "RawFile";
constexpr int32_t kTableShift = 8; // an 8-bit value indexes the table at value x 256

Tconv16::Conversion conversionFor(uint32_t format)
{
    using C = Tconv16::Conversion;
    switch (format) {
    case kFmtRgb24:
        return C::kRgb24;
    case kFmtBgr24:
        return C::kBgr24;
    case kFmtRgbi32:
        return C::kRgbi32;
    case kFmtXrgb32:
        return C::kXrgb32;
    case kFmtRgb30:
        return C::kRgb30;
    case kFmtRgb24Gamma:
        return C::kRgbGamma;
    case kFmtBgr24Gamma:
        return C::kBgrGamma;
    case kFmtRgb36:
        return C::kRgb36;
    case kFmtRgb48:
    case kFmtGray16:
        return C::kCopy16;
    case kFmtRgbi64:
        return C::kRgbi64;
    case kFmtGray8:
        return C::kGray8;
    case kFmtGray10:
        return C::kGray10;
    case kFmtGray12:
        return C::kGray12;
    case kFmtGray8Gamma:
        return C::kGrayGamma;
    case kFmtLineArt1:
    case kFmtHalftone1:
        return C::kBits;
    case kFmtYcc24:
        return C::kYcc;
    default:
        return C::kNone;
    }
}

// Has to name the formats whose conversions index the table in convertStrip. postInit builds the
// table only when this is true, so a format left out here could make convertStrip read through a
// null table.
bool usesLinearTable(uint32_t format)
{
    return format == kFmtRgb24Gamma || format == kFmtBgr24Gamma || format == kFmtGray8Gamma ||
           format == kFmtYcc24;
}

/// A sample of `bits` significant bits widened to 16 (x 2^(16 - bits)); bits above its depth saturate.
template <int Bits>
uint16_t widen(uint32_t v)
{
    // For 10 bits, 1023 becomes 1023 x 64 = 65472, while a stray 1024 would give 65536 and is held
    // at 65535 instead of wrapping to 0 in the cast.
    return static_cast<uint16_t>(std::min<uint32_t>(v << (16 - Bits), 65535));
}

/// Pixels of `n` 8-bit samples (stride `step` bytes); samples order[0..2] become the three outputs x 256.
void bytesTo16(const uint8_t* in, uint16_t* out, size_t pixels, size_t step, size_t r, size_t g, size_t b)
{
    for (size_t i = 0; i < pixels; ++i, in += step, out += 3) {
        // r, g and b are byte offsets within the pixel, so callers swap BGR or skip an unused byte
        // through them. Full scale 255 becomes 65280, not 65535.
        out[0] = static_cast<uint16_t>(in[r] << 8);
        out[1] = static_cast<uint16_t>(in[g] << 8);
        out[2] = static_cast<uint16_t>(in[b] << 8);
    }
}

void bytesThroughTable(const uint8_t* in, uint16_t* out, size_t pixels, size_t r, size_t g, size_t b,
                       const uint16_t* table)
{
    for (size_t i = 0; i < pixels; ++i, in += 3, out += 3) {
        out[0] = table[in[r] << kTableShift];
        out[1] = table[in[g] << kTableShift];
        out[2] = table[in[b] << kTableShift];
    }
}

/// 16-bit samples sent high byte first, of `Bits` significant bits.
template <int Bits>
void bigEndianTo16(const uint8_t* in, uint16_t* out, size_t samples)
{
    for (size_t i = 0; i < samples; ++i, in += 2)
        out[i] = widen<Bits>(static_cast<uint32_t>(in[0]) << 8 | in[1]);
}

template <int Bits>
void nativeTo16(const uint8_t* in, uint16_t* out, size_t samples)
{
    for (size_t i = 0; i < samples; ++i, in += 2) {
        uint16_t v = 0;
        // Copied bytewise because a byte row promises no 16-bit alignment. The sample is taken in
        // the machine's own byte order, unlike in bigEndianTo16.
        std::memcpy(&v, in, sizeof v);
        out[i] = widen<Bits>(v);
    }
}

int32_t tableIndex(double v)
{
    // Sums can leave the 16-bit range on either side: Y 255 with Cr 255 gives a red of 65280 +
    // 45499 = 110779, which is read at index 65535.
    return static_cast<int32_t>(std::clamp(v, 0.0, 65535.0));
}

void yccThroughTable(const uint8_t* in, uint16_t* out, size_t pixels, const uint16_t* table)
{
    for (size_t i = 0; i < pixels; ++i, in += 3, out += 3) {
        // Chroma is centred on 128, and its weights are already scaled to match luma x 256. With Y
        // 128, Cb 128 and Cr 138, red is 32768 + 3582 = 36350, green 32768 - 1836 = 30932 and blue
        // 32768; these are table indexes, not yet output levels.
        const int32_t y = in[0] << kTableShift;
        const int32_t cb = in[1] - 128;
        const int32_t cr = in[2] - 128;
        // Each product truncated toward zero, then the index kept in the table.
        const int32_t red = y + static_cast<int32_t>(cr * 358.26176);
        const int32_t green = y - static_cast<int32_t>(cb * 88.122368 + cr * 183.603712);
        const int32_t blue = y + static_cast<int32_t>(cb * 453.74208);
        out[0] = table[tableIndex(red)];
        out[1] = table[tableIndex(green)];
        out[2] = table[tableIndex(blue)];
    }
}

} // namespace

Tconv16::Tconv16(CollaboratorHub* hub, int32_t imageId)
    : TransformSW(hub), m_inStrip(std::make_unique<TlineBuffer>(&m_readMap)), m_conversion(Conversion::kNone)
{
    setName("Tconv16");
    setStageImage(ImageId(imageId));
    m_outMap.setFamily(kFamilyWork16);
    m_skipTransform = false;
    // m_dumpFolder stays empty when the setting is zero, and postInit takes an empty folder to
    // mean that no dump is wanted.
    if (ReadSettingDword(kLumasetSettingsKey, kRawFileSetting) != 0) {
        debugPrintf("Checking rawfile path...\n");
        m_dumpFolder = PrivateTempSubfolder(kRawFolderName).usablePath();
        debugPrintf("Rawfile path = %s, rawfile name = %s\n", m_dumpFolder.c_str(), "Tconv16dat");
    }
}

Tconv16::~Tconv16()
{
    // Removes a dump that postterm has not closed. A finished one survives because postterm has
    // already cleared m_dumpFile.
    discardRawDump();
}

Status Tconv16::configure(int32_t purpose)
{
    m_purpose = purpose;
    if (Hub() == nullptr)
        return kErrNone;
    Profiler& profiler = Hub()->Services().profiler;
    setProfileSlot(profiler.registerSection("Tconv16"));
    if (upstream() != nullptr && upstream()->getProfileSlot() == kNoProfileSlot)
        upstream()->setProfileSlot(profiler.registerSection(upstream()->getName()));
    return kErrNone;
}

// Sets its own maps before passing the refresh on, since the next stage may ask for the output map
// just as this one asks upstream. Without an upstream both maps stay as they were.
Status Tconv16::refreshMaps()
{
    if (upstream() != nullptr) {
        m_inMap = upstream()->getOutputMap();
        m_outMap = m_inMap;
        m_outMap.setFamily(kFamilyWork16);
    }
    return downstream() != nullptr ? downstream()->refreshMaps() : kErrNone;
}

Status Tconv16::preInit()
{
    m_blockToneFold = true;
    m_counter = 0;
    return kErrNone;
}

// Builds the table on first need and keeps it for later images. One of the wrong size is dropped
// again, so a null m_linearTable still means there is none and the next call retries.
bool Tconv16::ensureLinearTable()
{
    if (!m_linearTable) {
        m_linearTable = std::make_unique<Ttonemap>(Ttonemap::kMaxSize, Ttonemap::kPlain);
        if (m_linearTable->size() != Ttonemap::kMaxSize) {
            m_linearTable.reset();
            return false;
        }
        // Device data encoded with gamma 2.2 and a toe of slope 4.
        m_linearTable->makeGammaLimitedSlope(2.2, 4.0);
        // Inverted in place, so the table undoes the curve just made instead of applying it.
        m_linearTable->invert(*m_linearTable);
    }
    return true;
}

Status Tconv16::postInit()
{
    const uint32_t format = m_inMap.format();
    m_conversion = conversionFor(format);
    // Cleared before the first possible return, so a failed start leaves no infrared pointers from
    // an earlier image.
    m_irBuffer = nullptr;
    m_irDest = nullptr;
    m_dumpLines = 0;
    if (m_conversion == Conversion::kNone)
        return LogError(kErrInvalid, "no conversion of the source's pixel format");

    m_readMap = m_inMap;
    m_outMap = m_inMap;
    m_outMap.setFamily(kFamilyWork16);
    if (format == kFmtYcc24) {
        // Three bytes a pixel, as the colour format of the same size.
        m_readMap.setFormat(kFmtRgb24);
        m_outMap.setFormat(kFmtRgb48);
    }
    // The fourth channel does not go downstream, so the output has three samples a pixel.
    // convertStrip sends it to the infrared buffer for kFmtRgbi64 and does not read it for
    // kFmtRgbi32.
    if (format == kFmtRgbi32 || format == kFmtRgbi64)
        m_outMap.setFormat(kFmtRgb48);
    if (usesLinearTable(format) && !ensureLinearTable())
        return LogError(kErrNoMemory);

    if (format == kFmtRgbi64) {
        void* found = CoGetIndexedPointer(kIMimageBuffer, kIRBuffer, m_inMap.level(),
                                          stageImage().key());
        m_irDest = static_cast<TImageRecDest*>(found);
        if (m_irDest == nullptr)
            return LogError(kErrNoMemory, "no infrared buffer");
        m_irDest->setHwDustAndScratch(true);
        m_irBuffer = m_irDest->buffer();
        if (m_irBuffer == nullptr)
            return LogError(kErrNoMemory, "no infrared buffer");
        // The infrared plane keeps the input's size but has one 16-bit sample a pixel. Its map has
        // to be set before convertStrip writes the first lines.
        TimageMap irMap = m_inMap;
        irMap.setFormat(kFmtGray16);
        irMap.setFamily(kFamilyWork16);
        m_irBuffer->setMap(irMap, TbufferBacked::kStoreAsIs);
    }
    if (!m_dumpFolder.empty())
        openRawDump();
    return kErrNone;
}

// Converts the first `lines` rows using what postInit settled. Null or negative arguments and
// strips too small for their maps are refused before anything is written; an empty strip succeeds
// without moving the counter.
Status Tconv16::convertStrip(const TlineBuffer* in, TlineBuffer* out, int32_t lines)
{
    if (lines < 0 || in == nullptr || out == nullptr || m_readMap.bytesPerLine() < 0)
        return LogError(kErrNoMemory);
    if (lines == 0)
        return kErrNone;
    if (in->lines() < lines || out->lines() < lines || in->bytesPerLine() < m_readMap.bytesPerLine() ||
        out->bytesPerLine() < m_outMap.bytesPerLine())
        return LogError(kErrInvalid, "strip smaller than its map");
    const size_t w = static_cast<size_t>(std::max(m_inMap.width(), 0));
    const uint16_t* table = m_linearTable ? m_linearTable->entries().data() : nullptr;
    if (m_conversion == Conversion::kRgbi64)
        m_irLines.resize(w * static_cast<size_t>(lines));

    for (int32_t y = 0; y < lines; ++y) {
        const uint8_t* src = in->row8(y).data();
        uint8_t* dst8 = out->row8(y).data();
        uint16_t* dst = out->row16(y).data();
        switch (m_conversion) {
        case Conversion::kRgb24:
            bytesTo16(src, dst, w, 3, 0, 1, 2);
            break;
        case Conversion::kBgr24:
            bytesTo16(src, dst, w, 3, 2, 1, 0);
            break;
        case Conversion::kRgbi32:
            bytesTo16(src, dst, w, 4, 0, 1, 2);
            break;
        case Conversion::kXrgb32:
            bytesTo16(src, dst, w, 4, 1, 2, 3);
            break;
        case Conversion::kRgb30:
            bigEndianTo16<10>(src, dst, w * 3);
            break;
        case Conversion::kRgb36:
            bigEndianTo16<12>(src, dst, w * 3);
            break;
        case Conversion::kRgbGamma:
            bytesThroughTable(src, dst, w, 0, 1, 2, table);
            break;
        case Conversion::kBgrGamma:
            bytesThroughTable(src, dst, w, 2, 1, 0, table);
            break;
        case Conversion::kCopy16:
            CopyBytes(src, dst8, static_cast<size_t>(m_outMap.bytesPerLine()));
            break;
        case Conversion::kRgbi64: {
            uint16_t* ir = m_irLines.data() + static_cast<size_t>(y) * w;
            for (size_t x = 0; x < w; ++x) {
                // Splits four interleaved samples. Pixel 2 is read from bytes 16 to 23, its colour
                // goes to output samples 6 to 8 and its fourth sample to infrared sample 2 of the
                // line.
                uint16_t px[4];
                std::memcpy(px, src + x * sizeof px, sizeof px);
                dst[3 * x] = px[0];
                dst[3 * x + 1] = px[1];
                dst[3 * x + 2] = px[2];
                ir[x] = px[3];
            }
            break;
        }
        case Conversion::kGray8:
            for (size_t x = 0; x < w; ++x)
                dst[x] = static_cast<uint16_t>(src[x] << 8);
            break;
        case Conversion::kGray10:
            nativeTo16<10>(src, dst, w);
            break;
        case Conversion::kGray12:
            nativeTo16<12>(src, dst, w);
            break;
        case Conversion::kGrayGamma:
            for (size_t x = 0; x < w; ++x)
                dst[x] = table[src[x] << kTableShift];
            break;
        case Conversion::kBits:
            CopyBytes(src, dst8, static_cast<size_t>(m_outMap.bytesPerLine()));
            break;
        case Conversion::kYcc:
            yccThroughTable(src, dst, w, table);
            break;
        case Conversion::kNone:
            break;
        }
    }
    // Written once a strip, after the loop has filled all its lines. If this fails, m_counter does
    // not advance.
    if (m_conversion == Conversion::kRgbi64 && m_irBuffer != nullptr) {
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(m_irLines.data()),
                                             m_irLines.size() * sizeof(uint16_t));
        if (const Status s = m_irBuffer->writeLines(bytes, lines); s != kErrNone)
            return LogError(s);
    }
    m_counter += lines;
    return kErrNone;
}

// Reserves the space, then opens a plain raw file for large images or a TIFF writer for the rest.
// Failure is not returned: nothing stays open, dumpStrip then does nothing and the conversion goes
// on.
void Tconv16::openRawDump()
{
    m_dumpFile.clear();
    m_rawMode = false;
    std::error_code ec;
    std::filesystem::create_directories(m_dumpFolder, ec);
    m_dumpHeight = m_outMap.height();
    const int64_t bytes = m_dumpHeight * m_outMap.bytesPerLine();
    m_rawMode = bytes >= kRawModeBytes;
    const char* extension = m_rawMode ? ".raw" : ".tif";
    auto nameOf = [&](int32_t index) {
        char name[32];
        std::snprintf(name, sizeof name, "Tconv16dat%.3d%s", static_cast<int>(index), extension);
        return m_dumpFolder / name;
    };
    m_dumpIndex = -1;
    // Takes the first free number, such as Tconv16dat002.tif when 000 and 001 exist. Only names
    // with the chosen extension count, and when none is free the file numbered 000 is replaced.
    for (int32_t i = 0; i < kRawDumpCount && m_dumpIndex < 0; ++i)
        if (!std::filesystem::exists(nameOf(i), ec))
            m_dumpIndex = i;
    if (m_dumpIndex < 0) {
        m_dumpIndex = 0;
        std::filesystem::remove(nameOf(0), ec);
    }
    const std::filesystem::path file = nameOf(m_dumpIndex);
    if (!reserveDiskSpace(file, m_outMap, 2)) {
        debugPrintf("out of disk space to write raw file!\n");
        return;
    }
    if (m_rawMode) {
        m_rawFile = std::fopen(file.c_str(), "wb");
        if (m_rawFile == nullptr) {
            LogMessage(LogCategory::Pipelines, 3, "Failure trying to open raw file %s", file.c_str());
            return;
        }
        m_dumpFile = file;
        return;
    }
    debugPrintf("Attempting to create rawfile  = %s\n", file.c_str());
    DumpLayout layout;
    layout.width = m_outMap.width();
    layout.height = m_outMap.height();
    layout.bytesPerRow = m_outMap.bytesPerLine();
    layout.bitsPerSample = static_cast<uint16_t>(m_outMap.bitsPerSample() == 1 ? 1
                                                 : m_outMap.bytesPerSample() == 2 ? 16
                                                                                   : 8);
    layout.samples = static_cast<uint16_t>(m_outMap.samples());
    layout.xResolution = m_outMap.xResolution();
    layout.yResolution = m_outMap.yResolution();
    layout.photometric = m_outMap.samples() == 3 ? DumpLayout::kPhotometricRgb : DumpLayout::kPhotometricGray;
    m_dumpWriter = m_dumpFactory ? m_dumpFactory(file, layout) : nullptr;
    if (!m_dumpWriter) {
        debugPrintf("Unable to open TIFF file\n");
        std::filesystem::remove(file, ec);
        return;
    }
    debugPrintf("Initializing raw file\n");
    // Named before the directory is written, so that discardRawDump can remove the file if that
    // step fails.
    m_dumpFile = file;
    if (!m_dumpWriter->writeDirectory())
        discardRawDump();
}

void Tconv16::discardRawDump()
{
    if (m_dumpWriter) {
        (void)m_dumpWriter->close();
        m_dumpWriter.reset();
    }
    if (m_rawFile != nullptr) {
        std::fclose(m_rawFile);
        m_rawFile = nullptr;
    }
    if (!m_dumpFile.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_dumpFile, ec);
        m_dumpFile.clear();
    }
}

// Writes the strip that convertStrip has just counted, so its first row is m_counter - lines. With
// 16-line strips the third call sees m_counter 48 and starts at row 32. The raw file needs no row
// number, as its lines simply follow one another.
Status Tconv16::dumpStrip(const TlineBuffer* out, int32_t lines)
{
    if (lines <= 0 || out == nullptr || out->empty() || (m_rawFile == nullptr && !m_dumpWriter))
        return kErrNone;
    const int64_t rowBytes = m_outMap.bytesPerLine();
    bool written = true;
    if (m_rawFile != nullptr) {
        for (int32_t y = 0; y < lines && written; ++y)
            written = std::fwrite(out->row8(y).data(), 1, static_cast<size_t>(rowBytes), m_rawFile) ==
                      static_cast<size_t>(rowBytes);
    } else if (out->bytesPerLine() == rowBytes) {
        // Rows without padding go out in one call; otherwise they are written singly below, which
        // keeps the padding out of the file.
        written = m_dumpWriter->writeRows(out->data(), m_counter - lines, lines);
    } else {
        for (int32_t y = 0; y < lines && written; ++y)
            written = m_dumpWriter->writeRows(out->row8(y).data(), m_counter - lines + y, 1);
    }
    if (!written) {
        // The incomplete file is deleted and nothing stays open, so later strips return kErrNone
        // at once.
        discardRawDump();
        return kErrDiskSpace;
    }
    m_dumpLines += lines;
    return kErrNone;
}

Status Tconv16::closeRawDump()
{
    Status status = kErrNone;
    // The length the dump announced: the maps may have been shortened to the lines that came.
    const int64_t height = m_dumpHeight;
    if (m_dumpWriter) {
        const bool fixedLength = imageValue(kIMfixedPageLength) != 0;
        // A short dump is deleted when the page length is fixed, and that still counts as success.
        // Otherwise the TIFF is finished at the lines that came, for example 3000 of 3300
        // announced.
        if (m_dumpLines < height && fixedLength) {
            debugPrintf("Not enough lines were written(%d of %d), deleting %s\n", static_cast<int>(m_dumpLines),
                        static_cast<int>(height), m_dumpFile.c_str());
            discardRawDump();
            return kErrNone;
        }
        if (m_dumpLines < height && !m_dumpWriter->finishShort(m_dumpLines))
            status = kErrCloseFailed;
        debugPrintf("Closing raw file\n");
        if (m_dumpWriter->close() != kErrNone)
            status = kErrCloseFailed;
        m_dumpWriter.reset();
        if (status != kErrNone)
            discardRawDump();
    } else if (m_rawFile != nullptr) {
        const bool closed = std::fclose(m_rawFile) == 0;
        // Cleared before the check because the stream is gone even when fclose fails, and
        // discardRawDump would otherwise close it a second time.
        m_rawFile = nullptr;
        if (!closed) {
            discardRawDump();
            return kErrCloseFailed;
        }
        // The raw file holds nothing but pixel rows, so the width and the lines actually written
        // go into a text file beside it, Tconv16dat002.txt for Tconv16dat002.raw.
        if (m_dumpLines > 0) {
            std::filesystem::path text = m_dumpFile;
            text.replace_extension(".txt");
            if (std::FILE* f = std::fopen(text.c_str(), "w")) {
                std::fprintf(f, "width: %d pixels\n", static_cast<int>(m_outMap.width()));
                std::fprintf(f, "length: %d pixels\n", static_cast<int>(m_dumpLines));
                std::fclose(f);
            }
        }
    }
    return status;
}

Status Tconv16::postterm()
{
    (void)m_inStrip->resize(0);
    m_irLines = {};
    Status status = kErrNone;
    if (m_irDest != nullptr) {
        status = m_irDest->reloadMap();
        m_irDest = nullptr;
        m_irBuffer = nullptr;
    }
    const Status closed = closeRawDump();
    // Forgets the name without touching the file; otherwise the destructor would delete a finished
    // dump.
    m_dumpFile.clear();
    // An error from the infrared reload wins over one from the dump, but the dump is closed either
    // way.
    if (status == kErrNone)
        status = closed;
    return status != kErrNone ? LogError(status) : kErrNone;
}

} // namespace vortal
