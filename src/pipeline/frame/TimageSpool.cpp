/*
 * Collects a whole image from the upstream stages before handing on its first line. `postInit`
 * decides whether the stage works at all; if not, `getImage` passes pulls straight through.
 * Otherwise the first pull runs `spoolWholeImage`, which fills either the memory image or a
 * temporary TIFF file, and `deliver` serves that pull and the later ones from there.
 * `m_linesSpooled` bounds what can be delivered and `m_counter` is the next line to go out.
 * `preterm` drops the stored image, and `postInit` resets the counters for the next one.
 */
#include "pipeline/frame/TimageSpool.h"

#include "core/base/CopyBytes.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/ProcessTempFolder.h"
#include "pipeline/files/tiff/TtiffFile.h"

#include <algorithm>

namespace vortal {
namespace {

constexpr uint16_t kBitsPerSample = 16;
constexpr uint32_t kColourSamples = 3;

} // namespace

TimageSpool::TimageSpool(CollaboratorHub* hub, int32_t imageId, const FileLayer& files,
                         std::filesystem::path folder)
    : TransformSW(hub), m_files(files), m_folder(std::move(folder)),
      m_image(std::make_unique<TlineBuffer>(&m_inMap))
{
    setName("TImageSpool");
    setStageImage(ImageId(imageId));
}

TimageSpool::~TimageSpool()
{
    // The codec lets go of the file before it is deleted; `startFile` and `preterm` keep the same
    // order.
    m_tiff.reset();
    removeFile();
}

std::filesystem::path TimageSpool::folder()
{
    // Without a given folder the process's own one is used. Either is obtained on first use and
    // kept, while a refused given folder is checked again at the next call. Callers take an empty
    // path as a refusal.
    if (m_folder.empty()) {
        if (!m_processFolder.isHeld())
            m_processFolder = ProcessTempFolder(); // logs a refusal
        return m_processFolder.path();
    }
    if (!m_givenFolder.ok()) {
        m_givenFolder = EnsurePrivateFolder(m_folder, CurrentUserId(), WhenAbsent::kRefuse);
        if (!m_givenFolder.ok())
            (void)LogError(kErrTempFile, "TImageSpool: temporary folder refused: " + m_givenFolder.refusal());
    }
    return m_givenFolder.usablePath();
}

// Refers to whichever folder `folder()` has opened, so `folder()` has to run first, as it does in
// `tempFileName` and `postInit`.
const FolderHandle& TimageSpool::folderHandle() const
{
    return m_folder.empty() ? m_processFolder.handle() : m_givenFolder.handle;
}

std::filesystem::path TimageSpool::tempFileName()
{
    const std::filesystem::path where = folder();
    if (where.empty())
        return {};
    const FileLayer::Created created = m_files.createUnique(folderHandle(), kFilePrefix, kFileSuffix);
    return created.name.empty() ? std::filesystem::path() : where / created.name;
}

void TimageSpool::removeFile()
{
    if (!m_fileName.empty())
        (void)m_files.remove(folderHandle(), m_shortName); // one that cannot go is left to the clean-up
    m_fileName.clear();
    m_shortName.clear();
}

Status TimageSpool::configure(int32_t)
{
    // Kept for `wantsToWork`, which reads it when `postInit` runs.
    m_autoSharpen = static_cast<int16_t>(imageValue(kIMautoSharpen));
    return kErrNone;
}

bool TimageSpool::usesFile() const
{
    // Dividing the limit by the samples avoids a product of three factors that might overflow; the
    // minimum of 1 prevents a division by zero. If the limit were 30,000,000 samples, a
    // three-sample image could have 10,000,000 pixels in memory, so 4000 x 3000 would go to the
    // file, while the same size with one sample would stay in memory.
    const int64_t samples = std::max<int64_t>(m_inMap.samples(), 1);
    return static_cast<int64_t>(m_inMap.height()) * m_inMap.width() > m_memorySamples / samples;
}

bool TimageSpool::wantsToWork() const
{
    const TimageMap& map = m_inMap;
    const bool biLevel =
        map.format() == kFmtLineArt1 || map.format() == kFmtHalftone1 || map.bitsPerPixel() == 1;
    // Three samples, or one of 16 bits, are the two cases `startFile` can describe, as RGB or as
    // grey.
    const bool samplesFit =
        map.samples() == kColourSamples || (map.samples() == 1 && map.bitsPerSample() == kBitsPerSample);
    // The spool file holds rows of exactly width x samples 16-bit samples.
    const bool plainRows = map.bytesPerLine() == int64_t{map.width()} * map.samples() * 2;
    return map.family() == kFamilyWork16 && !biLevel && samplesFit && plainRows && m_autoSharpen != 0 &&
           imageValue(kIMsharpenLevel) != 0 && map.width() >= kMinSide && map.height() >= kMinSide;
}

Status TimageSpool::postInit()
{
    m_skipTransform = !wantsToWork();
    if (!m_skipTransform) {
        const bool room = reserveDiskSpace(folder(), m_inMap, kDiskFactor);
        const bool fits = int64_t{m_inMap.height()} * m_inMap.bytesPerLine() < kMaxImageBytes;
        m_skipTransform = !room || !fits; // no room is no failure: the stage steps aside
    }
    m_counter = 0;
    m_spooled = false;
    m_linesSpooled = 0;
    return kErrNone;
}

Status TimageSpool::startFile()
{
    (void)m_image->resize(0);
    m_tiff.reset();
    removeFile();
    const std::filesystem::path where = folder();
    if (where.empty())
        return kErrTempFile; // the refusal is logged
    m_fileName = tempFileName();
    if (m_fileName.empty())
        return LogError(kErrTempFile, "TImageSpool: no spool file in " + where.string());
    // The bare name is kept as well because `removeFile` deletes through the folder handle, not
    // through the full path.
    m_shortName = m_fileName.filename().string();
    // The codec opens by path: it is given one through the open folder, so that it writes into the
    // folder that was checked whatever stands at the folder's own path by now.
    const std::filesystem::path throughFolder = folderHandle().entryPath(m_shortName);
    m_tiff = std::make_unique<TtiffFile>(throughFolder.empty() ? m_fileName : throughFolder,
                                         kTiffLittleEndian, TiffOpenMode::kCreate);
    if (!m_tiff->isOpen())
        return LogError(kErrNoMemory, "TImageSpool: cannot create " + m_fileName.string());
    TiffPlainLayout layout;
    layout.width = m_inMap.width();
    layout.height = m_inMap.height();
    layout.bitsPerSample = kBitsPerSample;
    layout.samples = static_cast<uint16_t>(m_inMap.samples());
    layout.photometric =
        m_inMap.samples() == kColourSamples ? kTiffPhotometricRgb : kTiffPhotometricMinIsBlack;
    layout.xResolution = m_inMap.xResolution();
    layout.yResolution = m_inMap.yResolution();
    m_tiff->setPlainStripLayout(layout);
    // The directory is written before any rows and states the full height; `spoolWholeImage`
    // corrects it when fewer lines arrive.
    if (!m_tiff->writeDirectory())
        return LogError(kErrDiskSpace, "TImageSpool: cannot write the directory of " + m_fileName.string());
    return kErrNone;
}

// Uses the caller's own buffer as the transfer buffer, in pieces of the size the first pull asked
// for. Its contents are overwritten many times here, and `deliver` afterwards refills it with the
// lines the caller wanted.
Status TimageSpool::spoolWholeImage(int32_t pieceLines, TlineBuffer* buffer)
{
    const bool toFile = usesFile();
    if (toFile) {
        if (const Status started = startFile(); started != kErrNone)
            return started;
    } else if (!m_image->resize(m_inMap.height())) {
        return kErrNoMemory;
    }

    // The shorter of the two strides, so that a copy overruns neither row.
    const int64_t lineBytes = std::min(m_inMap.bytesPerLine(), buffer->bytesPerLine());
    const int32_t height = m_inMap.height();
    // Set once the store is ready: a failed start leaves it false and the next pull tries again,
    // but a failure inside the loop does not start the spooling anew.
    m_spooled = true;
    for (int32_t row = 0; row < height;) {
        int32_t lines = std::min(pieceLines, height - row);
        if (const Status pulled = Transform::getImage(&lines, buffer); pulled != kErrNone)
            return pulled;
        // Upstream reports its count through `lines`; the second limit keeps the rows inside the
        // store even if that count is larger than what was asked.
        lines = std::min(lines, height - row);
        if (lines <= 0)
            break; // the upstream ended early: only the lines that came are delivered
        if (toFile) {
            const std::span<const uint8_t> rows(buffer->data(),
                                                static_cast<size_t>(lines * buffer->bytesPerLine()));
            if (!m_tiff->writeRows(rows, row, lines))
                return LogError(kErrDiskSpace, "TImageSpool: writing " + m_fileName.string() + " failed");
            (void)pumpMessages();
        } else {
            for (int32_t y = 0; y < lines; ++y)
                CopyBytes(buffer->row8(y).data(), m_image->row8(row + y).data(),
                          static_cast<size_t>(lineBytes));
        }
        row += lines;
        m_linesSpooled = row;
    }
    // If 640 of 1000 lines came, the file's image length becomes 640. With no lines at all there
    // is nothing to finish, and the pulls deliver 0 lines.
    if (toFile && m_linesSpooled < height) {
        m_tiff->setImageLength(static_cast<int32_t>(m_linesSpooled));
        if (m_linesSpooled > 0 && !m_tiff->finishWrite())
            return LogError(kErrDiskSpace, "TImageSpool: cannot shorten " + m_fileName.string());
    }
    return kErrNone;
}

Status TimageSpool::deliver(int32_t lines, TlineBuffer* buffer)
{
    const auto first = static_cast<int32_t>(m_counter);
    // An open codec means that the image went to the file; `startFile` creates it and the memory
    // path never does.
    if (m_tiff) {
        const std::span<uint8_t> rows(buffer->data(), static_cast<size_t>(lines * buffer->bytesPerLine()));
        if (!m_tiff->readRows(rows, first, lines))
            return LogError(kErrDiskSpace, "TImageSpool: reading " + m_fileName.string() + " failed");
    } else {
        const int64_t lineBytes = std::min(m_inMap.bytesPerLine(), buffer->bytesPerLine());
        for (int32_t y = 0; y < lines; ++y)
            CopyBytes(m_image->row8(first + y).data(), buffer->row8(y).data(),
                      static_cast<size_t>(lineBytes));
    }
    // Moves only after a successful read, so a failed delivery does not skip lines.
    m_counter += lines;
    return kErrNone;
}

Status TimageSpool::getImage(int32_t* lines, TlineBuffer* buffer)
{
    if (!isValidPull(lines, buffer))
        return LogError(kErrInvalid);
    if (m_skipTransform)
        return Transform::getImage(lines, buffer);

    // Limited to the buffer's capacity, since this count also sets the piece size for spooling.
    const int32_t asked = std::min(*lines, buffer->lines());
    Status result = kErrNone;
    if (!m_spooled && asked > 0)
        result = spoolWholeImage(asked, buffer);
    // After spooling, the lines really stored are the limit, not the map height: with 100 stored
    // and 96 delivered, a pull of 16 gives 4.
    const int64_t left = (m_spooled ? m_linesSpooled : m_inMap.height()) - m_counter;
    *lines = result == kErrNone ? static_cast<int32_t>(std::clamp<int64_t>(asked, 0, left)) : 0;
    if (result == kErrNone && *lines > 0)
        result = deliver(*lines, buffer);
    if (result != kErrNone) {
        *lines = 0;
        return LogError(result);
    }
    return kErrNone;
}

Status TimageSpool::preterm()
{
    // A stage that stepped aside has stored nothing, so there is nothing to discard.
    if (m_skipTransform)
        return kErrNone;
    Status result = kErrNone;
    if (m_tiff) {
        // A failed close is remembered, not returned at once, so that the file and the memory
        // image are still released.
        if (m_tiff->close() != kTiffOk)
            result = LogError(kErrCloseFailed, "TImageSpool: closing " + m_fileName.string() + " failed");
        m_tiff.reset();
    }
    removeFile();
    (void)m_image->resize(0);
    return result;
}

} // namespace vortal
