/*
 * Lets a processing stage dump its input and output images, write a text trace and keep account of
 * the disk space it expects to use. openDumps reads the settings, closes what an earlier run left
 * open and prepares a slot for each enabled side; appendTiff then feeds bands of rows to the
 * slot's writer, and closeTiff finishes, shortens or deletes the file. The slots remember how many
 * lines were written and how many were announced, and m_dumpStatus carries the last open or close
 * result between calls. Disk reservations add to a total in the hub's services, which
 * releaseDiskSpace lowers again.
 */
#include "pipeline/frame/StageDiagnostics.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/ImageId.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/cCollaborator.h"
#include "platform/os/Clock.h"
#include "platform/os/DiskSpace.h"
#include "platform/os/FileLayer.h"
#include "platform/os/Settings.h"
#include "platform/os/TempFolder.h"
#include "stages/colour/tables/PaletteReader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <limits>

namespace vortal {

namespace {

constexpr std::string_view kDebugFolderName = "ImageDebug";
constexpr std::string_view kTransformSection = "SOFTWARE\\Norvale\\Lumaset\\Transform";
constexpr std::string_view kAllStagesValue = "ImageDebugAll";
constexpr std::string_view kDustScratchValue = "DNSDebug";
/// The stages whose dumps "DNSDebug" switches, by the start of their names.
constexpr std::array<std::string_view, 2> kDustScratchStagePrefixes = {"ThwDustnScratchnSmooth",
                                                                       "Tdustnscratch"};

struct DumpKind
{
    std::string_view name;
    uint32_t bit;
};

// Bits are shared between names, because different stages use different kinds: 0x4 switches Delta,
// Mask and SrcRot alike. A new name may reuse a bit only if switching both together does no harm.
constexpr DumpKind kGeneralKinds[] = {
    {"Src", 0x1},   {"Dst", 0x2},      {"Delta", 0x4},    {"Sigma", 0x8},      {"Mask", 0x4},
    {"RtxIn", 0x8}, {"RtxOut", 0x10},  {"SrcRot", 0x4},   {"Crop", 0x8},       {"Deskew", 0x10},
    {"txt", 0x100}, {"SrcComp", 0x10}, {"DstComp", 0x20}, {"DeltaComp", 0x40},
};

// The same names have other bits here than in the general table: Src is 0x2 here but 0x1 there, so
// a mask must be read with its own table.
constexpr DumpKind kDustScratchKinds[] = {
    {"txt", 0x1}, {"Src", 0x2}, {"Dst", 0x4}, {"Med", 0x8}, {"Sigma", 0x10}, {"IR", 0x20}, {"IRConf", 0x40},
};

bool equalNoCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal takes the length from a alone and would read
    // past a shorter b. The casts are needed since tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

template <size_t N>
uint32_t kindBit(const DumpKind (&table)[N], std::string_view kind)
{
    // An unknown kind ends with 0, which masks to nothing and leaves its dump off.
    for (const DumpKind& entry : table)
        if (equalNoCase(entry.name, kind))
            return entry.bit;
    return 0;
}

// Overflow always gives the largest value, which suits only operands that are not negative.
int64_t saturatedAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<int64_t>::max() : sum;
}

} // namespace

bool StageDiagnostics::isDumpEnabled(std::string_view stageName, std::string_view kind, bool current)
{
    // The caller passes the slot's present flag and stores the answer back into it, so a dump once
    // switched off stays off whatever the settings say later.
    if (!current)
        return false;
    const uint32_t all = ReadSettingDword(kLumasetSettingsKey, kAllStagesValue);
    // The dust and scratch setting counts only while the setting for all stages is 0. When it is
    // nonzero it decides alone for its stages, and their own per-stage value is not read.
    if (all == 0) {
        const uint32_t dustScratch = ReadSettingDword(kLumasetSettingsKey, kDustScratchValue);
        const bool isDustScratchStage =
            std::any_of(kDustScratchStagePrefixes.begin(), kDustScratchStagePrefixes.end(),
                        [&](std::string_view prefix) { return stageName.starts_with(prefix); });
        if (dustScratch != 0 && isDustScratchStage)
            return (dustScratch & kindBit(kDustScratchKinds, kind)) != 0;
    }
    // The two masks add up: 0x1 for all stages and 0x2 for this one enable both Src and Dst.
    const uint32_t mask = all | ReadSettingDword(kTransformSection, stageName);
    return (mask & kindBit(kGeneralKinds, kind)) != 0;
}

std::filesystem::path StageDiagnostics::makeDumpFileName(const std::filesystem::path& folder,
                                                         std::string_view stageName, std::string_view suffix)
{
    // The empty path tells openTiff to open nothing, so an unusable folder costs the dump but does
    // not stop the stage.
    if (folder.empty() || !EnsurePrivateFolder(folder).ok())
        return {};
    const auto nameFor = [&](int32_t index) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%.4d", static_cast<int>(index));
        return folder / (std::string(stageName) + std::string(suffix) + digits + ".tif");
    };
    std::error_code error;
    for (int32_t index = 0; index < kDumpIndexCount; ++index) {
        std::filesystem::path candidate = nameFor(index);
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // a name in use.
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
            return candidate;
    }
    // With every index taken, number 0 is removed and used again, so the files of one stage and
    // suffix cannot grow without limit.
    std::filesystem::path first = nameFor(0);
    std::filesystem::remove(first, error);
    return first;
}

std::filesystem::path StageDiagnostics::dumpFolder() const
{
    if (!m_dumpFolder.empty())
        return m_dumpFolder;
    const std::filesystem::path base = PrivateTempFolder().usablePath();
    return base.empty() ? std::filesystem::path{} : base / kDebugFolderName;
}

void StageDiagnostics::setTextTrace(std::filesystem::path file, bool on)
{
    m_textTracePath = std::move(file);
    m_textTraceOn = on;
}

Status StageDiagnostics::openDumps(std::string_view stageName, const TimageMap& inMap,
                                   const TimageMap& outMap)
{
    // Must come first: closeTiff returns m_dumpStatus when a slot has no writer, so an old failure
    // would otherwise be reported again for this run.
    m_dumpStatus = kErrNone;
    m_srcDump.enabled = isDumpEnabled(stageName, "Src", m_srcDump.enabled);
    if (m_srcDump.enabled) {
        // The earlier dump is closed before openTiff overwrites the slot's file name and line
        // count, which closeTiff still needs to shorten or delete that file.
        m_dumpStatus = closeTiff(m_srcDump, inMap);
        openTiff(stageName, makeDumpFileName(dumpFolder(), stageName, "_Src"), m_srcDump, inMap,
                 inMap.samples());
    }
    if (m_dumpStatus != kErrNone)
        return m_dumpStatus;
    m_dstDump.enabled = isDumpEnabled(stageName, "Dst", m_dstDump.enabled);
    if (m_dstDump.enabled) {
        m_dumpStatus = closeTiff(m_dstDump, outMap);
        openTiff(stageName, makeDumpFileName(dumpFolder(), stageName, "_Dst"), m_dstDump, outMap,
                 outMap.samples());
    }
    return m_dumpStatus;
}

Status StageDiagnostics::closeDumps(const TimageMap& inMap, const TimageMap& outMap)
{
    Status status = closeTiff(m_srcDump, inMap);
    if (status == kErrNone)
        status = closeTiff(m_dstDump, outMap);
    return status;
}

std::vector<uint16_t> StageDiagnostics::currentColorMap() const
{
    const Tpalette256 palette = ReadImagePalette(m_stage, ImageId(m_stage.CoGetValue(kIMcurrentImageID)));
    const auto count = static_cast<size_t>(palette.count());
    // The map holds whole colour planes, not triples: with 256 entries the greens start at 256 and
    // the blues at 512.
    std::vector<uint16_t> map(3 * count);
    for (size_t i = 0; i < count; ++i) {
        const PaletteEntry& entry = palette.entry(static_cast<int32_t>(i));
        map[i] = entry.red;
        map[count + i] = entry.green;
        map[2 * count + i] = entry.blue;
    }
    return map;
}

void StageDiagnostics::openTiff(std::string_view stageName, const std::filesystem::path& fileName,
                                DumpSlot& slot, const TimageMap& map, uint32_t samples)
{
    slot.linesWritten = 0;
    if (stageName.empty() || fileName.empty() || map.height() <= 0 || map.width() <= 0)
        return;
    slot.fileName = fileName;
    int64_t fileBytes = 0;
    // The size counts the full stride, padding included. A product that overflows is too large as
    // well, and fileBytes is then not looked at.
    const bool tooLarge = __builtin_mul_overflow(map.bytesPerLine(), int64_t{map.height()}, &fileBytes) ||
                          fileBytes > kMaxDumpBytes;
    // The reservation is tried first, so it is counted even for a dump that is then refused for
    // its size; releaseDiskSpace gives it back.
    if (!reserveDiskSpace(fileName, map, 1) || tooLarge) {
        trace("Out of disk space to write %s\n", fileName.c_str());
        return;
    }
    // Kept in the slot because appendTiff clips rows to it and closeTiff uses it to recognise an
    // image cut short.
    slot.height = map.height();
    DumpLayout layout;
    layout.width = map.width();
    layout.height = map.height();
    layout.bytesPerRow = map.bytesPerLine();
    layout.bitsPerSample = static_cast<uint16_t>(map.bitsPerSample());
    layout.samples = static_cast<uint16_t>(samples);
    layout.xResolution = map.xResolution();
    layout.yResolution = map.yResolution();
    const bool indexed = samples == 1 && (map.format() == kFmtIndexed8 || map.format() == kFmtIndexed8Padded);
    layout.photometric = samples == 3 ? DumpLayout::kPhotometricRgb
                         : indexed    ? DumpLayout::kPhotometricPalette
                                      : DumpLayout::kPhotometricGray;
    if (indexed)
        layout.colorMap = currentColorMap();
    // Without a factory or a writer the slot stays empty. The failure is logged, and appendTiff
    // then accepts and ignores the rows.
    slot.writer = m_dumpWriterFactory ? m_dumpWriterFactory(fileName, layout) : nullptr;
    if (!slot.writer)
        (void)LogError(kErrNoMemory);
}

Status StageDiagnostics::appendTiff(const int32_t* lines, const uint8_t* data, DumpSlot& slot,
                                    const TimageMap& map)
{
    if (!slot.writer || lines == nullptr || *lines <= 0 || data == nullptr)
        return kErrNone;
    Status result = kErrNone;
    // No line written yet marks the first band, and the directory has to precede the rows.
    if (slot.linesWritten == 0 && !slot.writer->writeDirectory())
        result = kErrDiskSpace;
    // The file is closed by the band after the one that filled it. With a height of 100 and bands
    // of 64, the first writes 64 rows, the second is clipped to 36 and the third closes the file.
    if (result == kErrNone && slot.linesWritten >= slot.height)
        return closeTiff(slot, map);
    if (result == kErrNone && slot.writer) {
        // Rows past the announced height are not written.
        const int64_t rows = std::min<int64_t>(*lines, slot.height - slot.linesWritten);
        if (!slot.writer->writeRows(data, slot.linesWritten, rows))
            result = kErrDiskSpace;
        // The count moves on even after a failed write, so that later bands keep their place in
        // the image.
        slot.linesWritten += rows;
    }
    if (result != kErrNone)
        (void)LogError(result);
    return result;
}

Status StageDiagnostics::closeTiff(DumpSlot& slot,
                                   const TimageMap& /*map: the slot keeps the length it opened with*/)
{
    // With nothing open, the last result is repeated, so closing twice does not hide a failure.
    if (!slot.writer)
        return m_dumpStatus;
    const bool shortImage = slot.linesWritten < slot.height;
    const bool fixedLength = m_stage.CoGetValue(kIMfixedPageLength) != 0;
    // An image cut short gets its real length: 80 lines of an announced 100 leave a file of 80.
    // With a fixed page length the file is deleted below instead.
    if (shortImage && !fixedLength)
        (void)slot.writer->finishShort(slot.linesWritten);
    m_dumpStatus = slot.writer->close();
    slot.writer.reset();
    if (shortImage && fixedLength) {
        std::error_code error;
        // Removed only after the writer has closed the file and been destroyed. The error code
        // form keeps a failed removal from throwing.
        std::filesystem::remove(slot.fileName, error);
    }
    return m_dumpStatus;
}

void StageDiagnostics::printTrace(const char* format, va_list arguments)
{
    if (!m_textTraceOn || m_textTracePath.empty())
        return;
    // Opened for appending and closed again for each message, so that earlier text is kept and
    // each message has left the stream's buffer before the stage goes on.
    std::FILE* file = std::fopen(m_textTracePath.c_str(), "a+");
    if (file == nullptr)
        return;
    std::vfprintf(file, format, arguments);
    std::fclose(file);
}

void StageDiagnostics::trace(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    printTrace(format, arguments);
    va_end(arguments);
}

std::string StageDiagnostics::timeText()
{
    return AsctimeText(SystemClock().localTime());
}

bool StageDiagnostics::reserveDiskSpace(const std::filesystem::path& path, const TimageMap& map,
                                        int32_t factor)
{
    if (path.empty())
        return true;
    const std::optional<int64_t> available = m_freeSpace ? m_freeSpace(path) : AvailableDiskBytes(path);
    if (!available)
        return true; // the volume cannot be asked: not checked
    // bytes per line x height x factor, saturated: a product beyond 64 bits can never fit.
    int64_t needed = 0;
    // The steps run from left to right and stop at the first that fails, so the factor multiplies
    // a valid product: 3000 bytes x 2000 lines x 2 gives 12,000,000. A negative value counts as a
    // need that cannot be met.
    if (map.bytesPerLine() < 0 || map.height() < 0 || factor < 0 ||
        __builtin_mul_overflow(map.bytesPerLine(), int64_t{map.height()}, &needed) ||
        __builtin_mul_overflow(needed, int64_t{factor}, &needed))
        needed = std::numeric_limits<int64_t>::max();
    const int64_t total = reservedTotal();
    bool fits = true;
    // Equality is a refusal too: with 1000 bytes free and 600 already reserved, a need of 400 does
    // not fit but 399 does.
    if (*available <= saturatedAdd(needed, total)) {
        char text[128];
        std::snprintf(text, sizeof text, "Disk space needed is %lld; disk space available = %lld",
                      static_cast<long long>(needed), static_cast<long long>(*available));
        (void)LogError(kErrDiskSpace, text);
        fits = false;
    }
    // Counted in either case until term gives it back; several reservations of one stage add up. The
    // stage keeps what the total really grew by, so that a saturated total returns to exactly what the
    // other stages hold.
    CollaboratorHub* hub = m_stage.Hub();
    const int64_t grownTotal = saturatedAdd(total, needed);
    // If the total is 10 below the limit and 100 are needed, the total grows by 10 and the stage
    // notes 10, not 100.
    m_reservedBytes = saturatedAdd(m_reservedBytes, hub != nullptr ? grownTotal - total : needed);
    if (hub != nullptr)
        hub->Services().reservedDiskTotal = grownTotal;
    return fits;
}

void StageDiagnostics::releaseDiskSpace()
{
    if (CollaboratorHub* hub = m_stage.Hub())
        hub->Services().reservedDiskTotal -= m_reservedBytes;
    // Cleared so that a second call takes nothing more from the shared total.
    m_reservedBytes = 0;
}

int64_t StageDiagnostics::reservedTotal() const
{
    return m_stage.Hub() != nullptr ? m_stage.Hub()->Services().reservedDiskTotal : 0;
}

// Clears only the shared total, not what each stage has noted in m_reservedBytes. A stage still
// holding a reservation would later take the total below zero, so call this only when none is
// outstanding.
void StageDiagnostics::resetReservedTotal()
{
    if (CollaboratorHub* hub = m_stage.Hub())
        hub->Services().reservedDiskTotal = 0;
}

} // namespace vortal
