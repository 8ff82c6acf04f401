/*
 * Runs one save job from a handed-over full image to a finished file. buildPipe takes the image,
 * builds the save chain and puts a destination at its end. doWork then goes one of two ways: a BMP
 * is left to the base's pipe work, while the kit types let the kit pull lines through
 * saveLineCallback. Both ways write to the temporary of m_target, which term commits on success
 * and discards on failure. m_status carries failures from the line callback back to the save, and
 * m_rowsPulled serves the progress and the decision about a second pass.
 */
#include "pipeline/files/save/TsaveToFileSequencer.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/FixedWideString.h"
#include "core/base/HubPointers.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/TinchRect.h"
#include "pipeline/files/bitmap/CDibBase.h"
#include "pipeline/files/bitmap/TBMPFile.h"
#include "pipeline/files/save/SaveMetadata.h"
#include "pipeline/files/save/TKitFile.h"
#include "pipeline/frame/Tpipe.h"
#include "pipeline/frame/TfullImageSource.h"
#include "pipeline/jobs/JobSupport.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace vortal {
namespace {

constexpr int32_t kProfileRenderMask = 1;
// The size check refuses this value too: an image must stay below 2,147,483,647 bytes.
constexpr int64_t kMaxImageBytes = 0x7FFFFFFF;
constexpr int32_t kLowestQuality = 2;
constexpr int32_t kHighestQuality = 255;
constexpr int32_t kDeviceProgressDone = 100;
constexpr int32_t kDocumentMode = 1;
constexpr uint32_t kImageKind = kImageBuffer;

// Relies on the bi-level formats having neighbouring numbers: whatever lies between the two ends
// counts as bi-level.
bool isBilevelFormat(uint32_t format)
{
    return format >= kFmtLineArt1 && format <= kFmtHalftone1Padded;
}

bool isIndexedFormat(uint32_t format)
{
    return format == kFmtIndexed8 || format == kFmtIndexed8Padded;
}

/// The order of a colour line's samples, as the 8-bit conversion writes each output family.
KitChannelOrder channelOrderOf(const TimageMap& map)
{
    // The two BGR formats are tested first because they decide the order whatever family the map
    // names.
    if (map.format() == kFmtBgr24 || map.format() == kFmtBgr24Gamma)
        return KitChannelOrder::kBlueFirst;
    switch (map.family()) {
    case kFamilyDib:
    case kFamilyDeepB: return KitChannelOrder::kBlueFirst;
    case kFamilyPadded32: return KitChannelOrder::kUnusedThenRed;
    default: return KitChannelOrder::kRedFirst;
    }
}

} // namespace

// Members are initialised in the order the class declares them, so m_fileName must stay declared
// before m_target, which reads it after `fileName` was moved from.
TsaveToFileSequencer::TsaveToFileSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level,
                                           std::wstring fileName, int32_t saveType, const FileLayer& layer)
    : TpipeSequencer(hub, imageId, pipe), m_fileName(std::move(fileName)), m_saveType(saveType), m_layer(layer),
      m_target(layer, FixedWideString(m_fileName).path()), m_kit(layer)
{
    setLevel(level);
    char name[Tsequencer::kMaxNameLength + 1];
    std::snprintf(name, sizeof name, "TSaveToFileSequencer  %s  <%d>", resLevelLogName(level), imageId);
    setName(name);
    LogMessage(LogCategory::Pipelines, 0, "Instantiating %s", getName().c_str());
    setBudget(kSaveBudget);
    setNeverRedundant(true);
    setDoneMessage(kIMdisposeTherm);
    CoSubscribeQuiet(kIMinitTherm);
}

// The order matters: m_lastStage points to the object m_destination owns, and the pipe was given a
// plain pointer to the image in m_source, so both pointers are cleared before their objects go.
TsaveToFileSequencer::~TsaveToFileSequencer()
{
    m_lastStage = nullptr;
    m_destination.reset();
    if (pipe() != nullptr)
        pipe()->setInput(nullptr);
    m_source.reset();
}

std::filesystem::path TsaveToFileSequencer::path() const
{
    return m_target.target();
}

void TsaveToFileSequencer::CoReceiveMessage(int32_t id)
{
    if (id == kIMinitTherm)
        m_initMessage = 0; // the thermometer's begin is posted once per save
}

// Translates the save type and image type into the kit format, quality, append permission and
// family request that the rest of the job uses. The fields are cleared first, so a case sets only
// what differs: a BMP leaves them all at zero or false.
Status TsaveToFileSequencer::setTypeRow(int32_t imageType)
{
    m_kitFormat = 0;
    m_quality = 0;
    m_appendAllowed = false;
    m_familyRequest = 0;
    const bool deep = CoGetValueKeyed(kIMdeepPixel, static_cast<uint32_t>(getImageId())) != 0;
    switch (m_saveType) {
    case kSaveKitFormat3: m_kitFormat = kKitTiff; m_appendAllowed = true; m_familyRequest = kFamilyWork16; break;
    case kSaveKitFormat17: m_kitFormat = kKitTiffLzw; m_appendAllowed = true; m_familyRequest = kFamilyWork16; break;
    case kSaveKitFormat56: m_kitFormat = kKitTiffCmyk; m_familyRequest = kFamilyPadded32; break;
    case kSaveKitFormat1: m_kitFormat = kKitPcx; break;
    case kSaveKitFormat2: m_kitFormat = kKitGif; break;
    case kSaveKitFormat80: m_kitFormat = kKitJpeg2000; break;
    case kSaveKitFormat75: m_kitFormat = kKitPng; break;
    case kSaveBmp:
    case kSaveBmpDeep: break;
    case kSaveJpeg:
        if (imageType < kImageLineArt || imageType > kImageType4)
            return LogError(kErrInvalid, "no JPEG save for this image type");
        // Settings outside 2 to 255 are pulled to the nearer end: 0 becomes 2, 300 becomes 255.
        m_quality = std::clamp(CoGetValue(kIMjpegQuality), kLowestQuality, kHighestQuality);
        if (imageType <= kImageGrey) {
            m_kitFormat = kKitJpeg;
            if (deep)
                m_familyRequest = kFamilyDib;
        } else {
            if (imageType == kImageColour && deep)
                m_familyRequest = kFamilyColourOrGray8;
            // In a direct save only kKitJpegExif brings the tags of writeSaveTags, so a
            // progressive colour JPEG goes without them.
            m_kitFormat = CoGetValue(kIMjpegProgressive) != 0 ? kKitJpeg : kKitJpegExif;
        }
        break;
    case kSavePdf:
        if (imageType < kImageLineArt || imageType > kImageType4)
            return LogError(kErrInvalid, "no PDF save for this image type");
        m_quality = std::clamp(CoGetValue(kIMpdfQuality), kLowestQuality, kHighestQuality);
        m_appendAllowed = true;
        if (imageType <= kImageHalftone) {
            m_kitFormat = kKitPdfBilevel;
        } else {
            m_kitFormat = kKitPdfJpeg;
            m_familyRequest = kFamilyColourOrGray8;
        }
        break;
    default:
        // Types 9 to 11 write no file, and other numbers are no type: refused before anything is built.
        return LogError(kErrInvalid, "no file type");
    }
    return kErrNone;
}

// The order counts: the type is settled before the image is taken, so an unsupported type leaves
// the image with its publisher; the image is attached to the pipe before the chain is built; the
// destination comes last, since it needs the chain's final stage as its source.
Status TsaveToFileSequencer::buildPipe()
{
    Hub()->Services().profiler.start(kProfileRenderMask, getName());
    const auto key = static_cast<uint32_t>(getImageId());
    if (const Status typed = setTypeRow(CoGetValueKeyed(kIMimageType, key)); typed != kErrNone)
        return typed;
    // The publisher gives the address of its own unique_ptr, so that the move below can take the
    // image out and leave that pointer null.
    auto* handed = static_cast<std::unique_ptr<TfullImageSource>*>(
        CoGetIndexedPointer(kIMimageBufferSource, kImageKind, static_cast<uint32_t>(level()), key));
    if (handed == nullptr || *handed == nullptr)
        return LogError(kErrNoObject, "no image to save");
    m_source = std::move(*handed);
    if (pipe() == nullptr)
        return LogError(kErrNoObject, "no pipe to save through");
    pipe()->setInput(m_source.get());
    const int32_t resolution = CoGetValueKeyed(kIMfinalResolution, key);
    const TinchRect* size = ReadInchRect(*this, kIMfinalSize, key);
    const IntPair pixels = size != nullptr ? IntPair(size->pixelWidth(), size->pixelHeight()) : IntPair();
    // Without a final size the chain gets a null pointer, not a size of zero.
    const ChainBuild built = pipe()->buildSaveChain(size != nullptr ? &pixels : nullptr, resolution);
    if (built.status != kErrNone)
        return built.status; // the pipe logged why
    if (built.last == nullptr)
        return LogError(kErrNoObject, "no save chain");
    Transform* last = built.last;

    if (usesKit()) {
        auto kitFile = std::make_unique<TKitFile>(Hub());
        kitFile->setDestFlag(true);
        kitFile->setSaveType(m_saveType);
        // Zero leaves the destination's own family in place. kFamilyWork16 equals
        // TKitFile::kRequestByImage, so for save types 0 and 1 the image's type decides.
        if (m_familyRequest != 0)
            kitFile->setFormatFamily(m_familyRequest);
        m_destination = std::move(kitFile);
    } else {
        // The BMP file is written from the chain's init on: its temporary exists before.
        if (const Status prepared = m_target.prepare(false); prepared != kErrNone)
            return prepared;
        auto bmp = std::make_unique<TBMPFile>(Hub(), m_layer);
        bmp->setDestFlag(true);
        bmp->setFilePath(m_target.temporary());
        m_destination = std::move(bmp);
    }
    (void)m_destination->setSource(last);
    // TBMPFile::setFileName would replace the temporary's path set above by the real target, so
    // only the kit destination is given the name.
    if (usesKit())
        m_destination->setFileName(m_fileName);
    m_destination->setProfileSlot(Hub()->Services().profiler.registerSection(m_destination->getName()));
    m_lastStage = m_destination.get();
    return kErrNone;
}

Status TsaveToFileSequencer::init()
{
    if (CoGetValue(kIMcancelLevel) != 0)
        return LogError(kErrCancelled, "cancelled before the save");
    // term commits only while m_status is kErrNone, so a failure left from an earlier run must go.
    m_status = kErrNone;
    m_rowsPulled = 0;
    return TpipeSequencer::init();
}

// The kit save does all its work in this one call and marks the job finished on failure as well as
// on success; the BMP way leaves pace and state to the base.
Status TsaveToFileSequencer::doWork()
{
    if (!usesKit())
        return TpipeSequencer::doWork();
    const Status result = saveThroughKit();
    setState(kFinishedWorking);
    return result;
}

// Answers false only when the free space is known and too small; a failed query lets the save go
// on. It reads m_outputMap, which the caller must set first.
bool TsaveToFileSequencer::checkDiskSpace()
{
    const uint64_t rawBytes = static_cast<uint64_t>(m_outputMap.bytesPerLine()) * static_cast<uint64_t>(m_outputMap.height());
    // The factor is 1.25 / 1.024, about 1.22: 100,000,000 raw bytes ask for 122,070,312. Free
    // space just equal to the need is refused.
    uint64_t needed = static_cast<uint64_t>(static_cast<double>(rawBytes) * 1.25 / 1.024e9 * 1e9);
    // An append copies the old file into the temporary, so until the rename both exist in full.
    if (m_appendAllowed && CoGetValue(kIMmultiPageFile) != 0)
        needed += m_target.existingBytes();
    std::filesystem::path folder = path().parent_path();
    // A bare file name has no parent; it lies in the working directory.
    if (folder.empty())
        folder = ".";
    const FileLayer::Space space = m_layer.availableSpace(folder);
    if (space.error != 0 || space.availableBytes > needed)
        return true;
    char text[128];
    std::snprintf(text, sizeof text, "Disk space needed is %" PRIu64 "; disk space available = %" PRIu64, needed,
                  space.availableBytes);
    (void)LogError(kErrDiskSpace, text);
    return false;
}

// Results without a case are logged with their number and keep the starting value kErrFileAccess.
// kKitOk returns before LogError, so success logs no error.
Status TsaveToFileSequencer::mapKitError(int32_t result)
{
    Status code = kErrFileAccess;
    switch (result) {
    case kKitOk: return kErrNone;
    case kKitAborted: code = kErrCancelled; break;
    case kKitFormat: code = kErrKitSave; break;
    case kKitFileWrite:
    case kKitFileOpen: code = kErrFileAccess; break;
    case kKitNoBitmapMemory:
    case kKitNoMemory: code = kErrNoMemory; break;
    default: LogMessage(LogCategory::Pipelines, 0, "Imaging Kit Error %d", result); break;
    }
    return LogError(code, "TsaveToFileSequencer");
}

// Fetches the next line from the chain into `row` and leaves a chain failure in m_status.
// Returning false makes the callback abort the kit's save; that abort maps to kErrCancelled, and
// saveThroughKit then keeps the more exact reason stored here.
bool TsaveToFileSequencer::pullLine(uint8_t* row, int64_t bytes)
{
    if (row == nullptr)
        return false;
    int32_t lines = 1;
    if (CoGetValue(kIMcancelLevel) != 0) {
        m_status = kErrCancelled;
        lines = 0;
    } else {
        m_status = m_lastStage->getImage(&lines, m_line.get());
        // No error and no line means that the chain ended early; without a status of its own this
        // stop would pass for a cancel.
        if (m_status == kErrNone && lines == 0)
            m_status = LogError(kErrLineRange, "the chain ran dry before the last line");
    }
    const bool came = m_status == kErrNone && lines == 1;
    // The shorter length keeps the copy inside both the kit's row and the line buffer.
    if (came)
        std::memcpy(row, m_line->data(), static_cast<size_t>(std::min(bytes, m_outputMap.bytesPerLine())));
    if (m_progressMessage != 0)
        CoPostMessage(m_progressMessage);
    // Failed pulls count as well; m_status then keeps the second pass from using the number.
    ++m_rowsPulled;
    return came;
}

// The kit calls this with the job as `user`. The chain delivers its lines in sequence, so the row
// number is not used. Line n goes n * bytesPerLine after the start of the buffer, computed in 64
// bits.
int32_t TsaveToFileSequencer::saveLineCallback(const KitBitmap& bitmap, uint8_t* buffer, int32_t /*row*/,
                                               int32_t lines, void* user)
{
    auto* job = static_cast<TsaveToFileSequencer*>(user);
    for (int32_t n = 0; n < lines; ++n)
        if (!job->pullLine(buffer + static_cast<int64_t>(n) * bitmap.bytesPerLine, bitmap.bytesPerLine))
            return kKitAborted;
    return kKitOk;
}

// Pointer and count are set only after the palette is filled, so an earlier return leaves the
// bitmap without a palette and the save without its palette flag. bitmap.palette points into
// bitmap.loadedPalette, which must not be resized afterwards.
void TsaveToFileSequencer::buildPalette(const TimageMap& map, KitBitmap& bitmap)
{
    bitmap.palette = nullptr;
    bitmap.paletteEntries = 0;
    bitmap.loadedPalette.clear();
    const int32_t entries = CDibBase::paletteEntriesFor(map);
    if (entries <= 0)
        return;
    std::vector<RgbQuad> quads(static_cast<size_t>(entries));
    if (!CDibBase::fillPalette(map, quads, map.palette()))
        return;
    bitmap.loadedPalette.resize(quads.size());
    for (size_t i = 0; i < quads.size(); ++i)
        bitmap.loadedPalette[i] = {quads[i].blue, quads[i].green, quads[i].red, 0};
    bitmap.palette = bitmap.loadedPalette.data();
    bitmap.paletteEntries = entries;
}

// Must run before the save call whose file is to carry the tags. The first negative result stops
// the sequence and is returned; zero and positive results count as success and come back as
// kKitOk.
int32_t TsaveToFileSequencer::writeSaveTags()
{
    const auto key = static_cast<uint32_t>(getImageId());
    const std::string make(kSaveMake);
    const std::string model = SaveModelText(static_cast<const wchar_t*>(CoGetPointer(kIMhwModelString)));
    const std::string when = SaveDateTimeText(std::time(nullptr));
    const uint16_t saturation = SaturationClass(CoGetDoubleKeyed(kIMsaturation, key));
    const uint16_t sharpness = SharpnessClass(CoGetValueKeyed(kIMsharpenLevel, key));
    const auto block = ScanSettingBlock(CoGetValueKeyed(kIMretinex, key) != 0, CoGetDoubleKeyed(kIMretinexStrength, key));

    // The byte counts of make and model include the closing NUL: "QZ" goes as 3 bytes.
    int32_t result = m_kit.setTag(kTagMake, make.c_str(), static_cast<int32_t>(make.size() + 1));
    if (result >= 0)
        result = m_kit.setTag(kTagModel, model.c_str(), static_cast<int32_t>(model.size() + 1));
    // 19 characters and the NUL make the fixed 20 bytes; an empty text is shorter than that count,
    // so its tag is left out.
    if (result >= 0 && !when.empty())
        result = m_kit.setTag(kTagDateTime, when.c_str(), kDateTimeTagBytes);
    if (result >= 0)
        result = m_kit.setTag(kTagSaturation, &saturation, sizeof saturation);
    if (result >= 0)
        result = m_kit.setTag(kTagSharpness, &sharpness, sizeof sharpness);
    if (result >= 0)
        result = m_kit.setTag(kTagScanSettings, block.data(), static_cast<int32_t>(block.size()));
    return result < 0 ? result : kKitOk;
}

// Several failure paths call this, and the flag lets only the first one publish. The published
// pointer leads into m_failedFile, a member, so that the text outlives this call.
void TsaveToFileSequencer::putFailedFile()
{
    if (m_failedFileNamed)
        return;
    m_failedFileNamed = true;
    m_failedFile = m_fileName;
    (void)CoPutPointerKeyed(kIMsaveFailedFile, m_failedFile.data(), static_cast<uint32_t>(getImageId()));
}

// Checks space and size, prepares the temporary, describes the bitmap, and then lets the kit pull
// the lines by callback. After an early return m_target still owns any temporary and removes it
// when it is discarded or destroyed.
Status TsaveToFileSequencer::saveThroughKit()
{
    m_status = kErrNone;
    m_rowsPulled = 0;
    m_outputMap = map();
    const bool spaceOk = checkDiskSpace();
    const int32_t height = m_outputMap.height();
    const int32_t width = m_outputMap.width();
    const int64_t bytesPerLine = m_outputMap.bytesPerLine();
    if (!spaceOk)
        return kErrDiskSpace; // raised by the check, before anything is written
    if (height <= 0 || width <= 0 || bytesPerLine <= 0)
        return LogError(kErrInvalid, "an empty image");
    // 30,000 rows of 90,000 bytes make 2,700,000,000 and are refused; the product is taken in 64
    // bits because it would overflow 32.
    if (static_cast<int64_t>(height) * bytesPerLine >= kMaxImageBytes)
        return LogError(kErrFileTooLarge, "image too large to save");
    m_line = std::make_unique<TlineBuffer>(&m_outputMap);
    // One line is enough, because pullLine fetches one at a time.
    if (!m_line->resize(1))
        return LogError(kErrNoMemory, "save line buffer");
    const bool append = m_appendAllowed && CoGetValue(kIMmultiPageFile) != 0;
    // The checks above come first, so that a refused image leaves the folder untouched.
    if (const Status prepared = m_target.prepare(append); prepared != kErrNone)
        return prepared;

    const uint32_t format = m_outputMap.format();
    const auto key = static_cast<uint32_t>(getImageId());
    const bool deep = CoGetValueKeyed(kIMdeepPixel, key) != 0;
    // kitFormat is what the first save writes, finalFormat what the file must end up as. They part
    // when the image has to go through a TIFF.
    int32_t kitFormat = m_kitFormat;
    int32_t finalFormat = m_kitFormat;
    bool bilevelConversion = false;
    bool indexedConversion = false;
    // Line art bound for JPEG is first written as a TIFF; secondPass loads it, turns it into 8
    // bits and saves it with m_kitFormat.
    if (isBilevelFormat(format) && kitFormat == kKitJpeg) {
        kitFormat = kKitTiff;
        bilevelConversion = true;
    }
    // An indexed image takes the same detour, is expanded to 24 bits and ends as kKitJpegExif,
    // whichever of the two formats was set.
    if (isIndexedFormat(format) && (kitFormat == kKitJpeg || kitFormat == kKitJpegExif)) {
        kitFormat = kKitTiff;
        indexedConversion = true;
        finalFormat = kKitJpegExif;
    }
    // `first` belongs to the second pass and `second` to the save in this method, so a flag set on
    // the other record misses its save.
    KitSaveOptions first;
    if (const int32_t filled = m_kit.defaultSaveOptions(first); filled != kKitAborted)
        m_status = mapKitError(filled);
    KitBitmap bitmap;
    (void)m_kit.initBitmap(bitmap, width, height, static_cast<int32_t>(m_outputMap.bitsPerPixel()));
    bitmap.xDpi = static_cast<int32_t>(m_outputMap.xResolution());
    bitmap.yDpi = static_cast<int32_t>(m_outputMap.yResolution());
    bitmap.channelOrder = channelOrderOf(m_outputMap);
    if ((kitFormat == kKitTiff || kitFormat == kKitTiffLzw) && deep)
        bitmap.sampleMode = 1;
    if (format == kFmtGray16)
        bitmap.sampleMode = 2;
    buildPalette(m_outputMap, bitmap);
    KitSaveOptions second;
    if (m_status == kErrNone)
        m_status = mapKitError(m_kit.defaultSaveOptions(second));
    if (m_status != kErrNone)
        return m_status;
    // The temporary already holds the old pages, so the kit appends to that copy and not to the
    // target.
    int32_t flags = append ? kKitSaveAppend : 0;
    if (m_kitFormat == kKitJpeg || m_kitFormat == kKitJpegExif) // also for a JPEG that goes through a TIFF
        if (CoGetValue(kIMjpegProgressive) != 0) // on every options record a JPEG save may receive
            first.progressive = second.progressive = -1;
    if (kitFormat == kKitJpeg || kitFormat == kKitJpegExif) {
        if (deep && bitmap.sampleMode == 1)
            bitmap.sampleMode = 0;
        // An indexed image has become a TIFF by now; its tags are set in secondPass instead.
        if (kitFormat == kKitJpegExif)
            if (const int32_t tagged = writeSaveTags(); tagged != kKitOk)
                return m_status = mapKitError(tagged);
    }
    if (kitFormat == kKitPdfJpeg) {
        second.flags |= kKitOptionPdfImage;
        bitmap.pdfJpegPage = 1;
    }
    if (format == kFmtGray8Padded || format == kFmtGray16)
        first.flags |= kKitOptionGrey;
    if (kitFormat == kKitPdfBilevel)
        second.flags |= kKitOptionPdfImage;
    if (bitmap.palette != nullptr)
        flags |= kKitSaveHasPalette;

    // pullLine runs inside this call, through the callback, and changes m_status and m_rowsPulled;
    // both are read again below.
    const int32_t saved = m_kit.save(m_target.temporary(), bitmap, kitFormat, bitmap.bitsPerPixel, m_quality, flags,
                                     &TsaveToFileSequencer::saveLineCallback, this, second);
    if (saved < kKitOk) {
        putFailedFile();
        const Status mapped = mapKitError(saved);
        if (!(mapped == kErrCancelled && m_status != kErrNone))
            m_status = mapped; // a pull's own failure stays over the abort it caused
    }
    // Reached after a failed save too, so the bitmap is freed either way.
    m_kit.freeBitmap(bitmap);

    // Besides the conversions, a short save needs the pass: if the kit pulled 900 of 1000 lines,
    // the file is loaded again and cut to 900 rows.
    if (m_status == kErrNone &&
        (m_rowsPulled < height ||
         ((bilevelConversion || indexedConversion) && (finalFormat == kKitJpeg || finalFormat == kKitJpegExif))))
        secondPass(bilevelConversion, indexedConversion, bilevelConversion ? m_kitFormat : finalFormat, first);
    return m_status;
}

// Loads the temporary back, converts or shortens the bitmap in memory and saves it to the same
// path. Each step runs only while `result` is kKitOk, so a failure falls through to the free and
// the error report at the end.
void TsaveToFileSequencer::secondPass(bool bilevel, bool indexed, int32_t finalFormat, KitSaveOptions& first)
{
    KitBitmap loaded;
    KitFileInfo info;
    int32_t result = m_kit.load(m_target.temporary(), loaded, info);
    bool hasPalette = loaded.palette != nullptr;
    if (result == kKitOk && bilevel) {
        result = m_kit.changeTo8Bits(loaded);
        first.flags |= kKitOptionGrey;
        // The palette described the pixels before the conversion, so the save below must not
        // announce one.
        hasPalette = false;
    }
    if (result == kKitOk && indexed) {
        KitBitmap rgb;
        result = m_kit.convertTo24Bits(rgb, loaded);
        if (result == kKitOk) {
            loaded = std::move(rgb);
            hasPalette = false;
            // The first save was a TIFF and set no tags, so they are set here before the JPEG is
            // written.
            result = writeSaveTags();
        }
    }
    if (result == kKitOk && m_rowsPulled < loaded.height)
        m_kit.cutRows(loaded, m_rowsPulled);
    if (result == kKitOk) // a bitmap that did not load or convert is never saved
        result = m_kit.save(m_target.temporary(), loaded, finalFormat, loaded.bitsPerPixel, m_quality,
                            hasPalette ? kKitSaveHasPalette : 0, nullptr, nullptr, first);
    m_kit.freeBitmap(loaded);
    if (result != kKitOk) {
        putFailedFile();
        m_status = mapKitError(result);
    }
}

// Ends the job. The file is committed only if neither the base's term nor m_status reports a
// failure, and a commit that fails takes the same path as a failed save. The messages and the
// release of the chain's objects follow in both cases.
Status TsaveToFileSequencer::term(Status status)
{
    Status result = TpipeSequencer::term(status);
    Hub()->Services().profiler.report();
    if (result == kErrNone && m_status == kErrNone)
        result = m_target.commit();
    // A base term without error must not hide a failure of the kit save.
    if (result == kErrNone)
        result = m_status;
    if (result != kErrNone) {
        m_target.discard();
        putFailedFile();
    }
    const auto key = static_cast<uint32_t>(getImageId());
    CoPostMessageKeyed(kIMclearHighResBuffers, key);
    if (CoGetValue(kIMpipelineMode) == kDocumentMode)
        CoPostMessageKeyed(kIMclearFullResBuffers, key);
    // Same order as in the destructor: the borrowed pointers are cleared before the objects they
    // point to.
    m_lastStage = nullptr;
    m_destination.reset();
    if (pipe() != nullptr)
        pipe()->setInput(nullptr);
    m_source.reset();
    m_line.reset();
    m_rowsPulled = 0;
    return result;
}

// For a kit save this is the percentage of lines pulled, averaged with the device's progress while
// a device event is on: 250 of 1000 lines give 25, and with the device at 75 the answer is 50. A
// height of 0 counts as 0 percent instead of dividing by zero.
int32_t TsaveToFileSequencer::getProgress()
{
    if (!usesKit())
        return TpipeSequencer::getProgress();
    int32_t progress = m_outputMap.height() != 0
                           ? static_cast<int32_t>(int64_t{m_rowsPulled} * 100 / m_outputMap.height())
                           : 0;
    if (CoGetValue(kIMdeviceEvent) != 0) {
        const int32_t device = CoGetValue(kIMdeviceEventProgress);
        if (device == kDeviceProgressDone)
            (void)CoPutValue(kIMdeviceEvent, 1);
        progress = static_cast<int32_t>((int64_t{device} + progress) / 2);
    }
    return progress;
}

} // namespace vortal
