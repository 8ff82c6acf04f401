#include "pipeline/frame/Transform.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/ProfileScope.h"
#include "platform/os/DiskSpace.h"
#include "platform/os/MessageQueue.h"
#include "platform/os/Settings.h"
#include "platform/os/TempFolder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <unistd.h>

namespace vortal {

namespace {

constexpr std::string_view kDebugFolderName = "ImageDebug";
constexpr std::string_view kTransformSection = "SOFTWARE\\Norvale\\Lumaset\\Transform";
constexpr std::string_view kAllStagesValue = "ImageDebugAll";
constexpr std::string_view kDustScratchValue = "DNSDebug";
constexpr std::array<std::string_view, 2> kDustScratchStagePrefixes = {"ThwDustnScratchnSmooth",
                                                                       "Tdustnscratch"};
constexpr int32_t kDeclined = 2;
constexpr int32_t kPaletteType16 = 3;
constexpr size_t kMaxPaletteEntries = 256;

struct DumpKind
{
    std::string_view name;
    uint32_t bit;
};

constexpr DumpKind kGeneralKinds[] = {
    {"Src", 0x1},   {"Dst", 0x2},      {"Delta", 0x4},    {"Sigma", 0x8},      {"Mask", 0x4},
    {"RtxIn", 0x8}, {"RtxOut", 0x10},  {"SrcRot", 0x4},   {"Crop", 0x8},       {"Deskew", 0x10},
    {"txt", 0x100}, {"SrcComp", 0x10}, {"DstComp", 0x20}, {"DeltaComp", 0x40},
};

constexpr DumpKind kDustScratchKinds[] = {
    {"txt", 0x1}, {"Src", 0x2}, {"Dst", 0x4}, {"Med", 0x8}, {"Sigma", 0x10}, {"IR", 0x20}, {"IRConf", 0x40},
};

bool equalNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

template <size_t N>
uint32_t kindBit(const DumpKind (&table)[N], std::string_view kind)
{
    for (const DumpKind& entry : table)
        if (equalNoCase(entry.name, kind))
            return entry.bit;
    return 0;
}

/// Pushes the stage's profiler section for a scope when the stage has a hub.
class StageProfile
{
public:
    StageProfile(CollaboratorHub* hub, int32_t slot)
    {
        if (hub != nullptr)
            m_scope.emplace(hub->Services().profiler, slot);
    }

private:
    std::optional<ProfileScope> m_scope;
};

int64_t saturatedAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<int64_t>::max() : sum;
}

} // namespace

Transform::Transform(CollaboratorHub* hub) : cCollaborator(hub)
{
    // Both maps start as the defaults with format 0. The dump folder is made at the first dump only, so
    // that constructing a stage touches no file system.
    m_inMap.setFormat(kFmtRgb24);
    m_outMap.setFormat(kFmtRgb24);
}

Transform::~Transform()
{
    (void)closeDebugDumps();
}

Status Transform::setSource(Transform* upstream)
{
    m_upstream = upstream;
    if (upstream != nullptr)
        upstream->m_downstream = this;
    return kErrNone;
}

Status Transform::setDest(Transform* downstream)
{
    m_downstream = downstream;
    return kErrNone;
}

Status Transform::configure(int32_t)
{
    return kErrNone;
}

Status Transform::init()
{
    Status result = kErrNone;
    {
        StageProfile profile(Hub(), m_profileSlot);
        m_linesHandled = 0;
        result = preInit();
        if (m_upstream != nullptr && result == kErrNone) {
            result = m_upstream->init();
            m_inMap = m_upstream->getOutputMap();
            m_outMap = m_inMap;
        }
        if (result == kErrNone)
            result = postInit();
        if (result != kErrNone) {
            char text[96];
            std::snprintf(text, sizeof text, "InitError  %-25s %d", m_name.c_str(), static_cast<int>(result));
            (void)LogError(result, text);
        }
    }
    LogMessage(LogCategory::Pipelines, 3, "Init %c%-25s w %d   h %d   rx %d   ry %d",
               m_skipTransform ? ' ' : '*', m_name.c_str(), m_outMap.width(), m_outMap.height(),
               static_cast<int>(m_outMap.xResolution()), static_cast<int>(m_outMap.yResolution()));
    return result;
}

Status Transform::getImage(int32_t* lines, TlineBuffer* buffer)
{
    // Checked here once, so that stages overriding the later steps are covered too.
    if (!isValidPull(lines, buffer))
        return LogError(kErrInvalid);
    if (isCancelled())
        return kErrCancelled;
    Status result = kErrNone;
    {
        StageProfile profile(Hub(), m_profileSlot);
        result = preGetImage(lines, buffer);
        if (result == kErrNone && m_upstream != nullptr)
            result = m_upstream->getImage(lines, buffer);
        if (result == kErrNone)
            result = postGetImage(lines, buffer);
    }
    if (result == kErrNone) {
        m_linesHandled += *lines;
        return kErrNone;
    }
    char text[96];
    std::snprintf(text, sizeof text, "GetImageError  %-25s %d", m_name.c_str(), static_cast<int>(result));
    return LogError(result, text);
}

Status Transform::term()
{
    Status result = kErrNone;
    {
        StageProfile profile(Hub(), m_profileSlot);
        const Status pre = preterm();
        Status up = kErrNone;
        if (m_upstream != nullptr) {
            up = m_upstream->term();
            if (up == kErrNone) {
                m_inMap = m_upstream->getOutputMap();
                if (m_inMap.height() != m_outMap.height())
                    m_outMap.setHeight(m_inMap.height());
            }
        }
        const Status post = postterm();
        // The job's dumps end with it (diagnostics never fail a job).
        (void)closeDebugDumps();
        result = pre != kErrNone ? pre : up != kErrNone ? up : post;
        if (result != kErrNone) {
            char text[128];
            std::snprintf(text, sizeof text, "TermError  %-25s preterm %d term %d postterm %d",
                          m_name.c_str(), static_cast<int>(pre), static_cast<int>(up),
                          static_cast<int>(post));
            (void)LogError(result, text);
        }
        if (Hub() != nullptr)
            Hub()->Services().reservedDiskTotal -= m_reservedBytes;
        m_reservedBytes = 0;
    }
    if (m_linesHandled > 0)
        m_profileSlot = kNoProfileSlot;
    return result;
}

int32_t Transform::offerToHardware(TscanControl*)
{
    return kDeclined;
}
int32_t Transform::adjustHardwareParams(TcompressionControl*)
{
    return kDeclined;
}

Status Transform::refreshMaps()
{
    if (m_upstream != nullptr) {
        m_inMap = m_upstream->getOutputMap();
        m_outMap = m_inMap;
    }
    return m_downstream != nullptr ? m_downstream->refreshMaps() : kErrNone;
}

int32_t Transform::probePixel(PixelProbe* probe)
{
    return m_upstream != nullptr ? m_upstream->probePixel(probe) : 0;
}

Status Transform::unmapValueList(ValueList* list)
{
    return m_downstream != nullptr ? m_downstream->unmapValueList(list) : kErrNone;
}

Status Transform::mapValueList(ValueList* list)
{
    return m_downstream != nullptr ? m_downstream->mapValueList(list) : kErrNone;
}

int64_t Transform::getReservedDiskTotal() const
{
    return Hub() != nullptr ? Hub()->Services().reservedDiskTotal : 0;
}

void Transform::resetReservedDiskTotal()
{
    if (Hub() != nullptr)
        Hub()->Services().reservedDiskTotal = 0;
}

Status Transform::preGetImage(int32_t*, TlineBuffer*)
{
    return kErrNone;
}
Status Transform::postGetImage(int32_t*, TlineBuffer*)
{
    return kErrNone;
}

Status Transform::pullUpstream(int32_t wanted, TlineBuffer& buffer, int32_t first, int32_t* got)
{
    *got = 0;
    if (m_upstream == nullptr || wanted <= 0)
        return kErrNone;
    // Lines of a zero-width map hold no bytes: they are counted, but have no address.
    if (first < 0 || static_cast<int64_t>(first) + wanted > buffer.lines())
        return LogError(kErrInvalid);
    while (*got < wanted) {
        // A window over the lines still to fill, so that the upstream delivers into its line 0.
        TlineBuffer window(buffer.map(), wanted - *got, buffer.row8(first + *got).data());
        int32_t lines = wanted - *got;
        const Status status = m_upstream->getImage(&lines, &window);
        if (status != kErrNone)
            return status;
        if (lines <= 0)
            break;
        *got += std::min(lines, wanted - *got);
    }
    return kErrNone;
}

bool Transform::isWork16(const TimageMap& map)
{
    return map.family() == kFamilyWork16 && map.bytesPerSample() == 2;
}

bool Transform::isCancelled() const
{
    if (Hub() != nullptr)
        (void)Hub()->Services().lock.handOver();
    return CoGetValue(kIMcancelLevel) != 0;
}

void Transform::setName(std::string_view name)
{
    m_name = std::string(name.substr(0, kMaxNameLength));
}

bool Transform::pumpMessages()
{
    if (Hub() != nullptr)
        (void)Hub()->Services().lock.handOver();
    const std::shared_ptr<MessageQueue> queue = MessageQueue::current();
    const MessageQueue::DispatchResult result = queue->dispatch();
    if (result.quit)
        (void)queue->postQuit();
    return result.quit;
}

std::filesystem::path Transform::debugDirectory() const
{
    if (!m_debugDirectory.empty())
        return m_debugDirectory;
    const std::filesystem::path base = PrivateTempFolder().usablePath();
    return base.empty() ? std::filesystem::path{} : base / kDebugFolderName;
}

void Transform::setTextTrace(std::filesystem::path file, bool on)
{
    m_textTracePath = std::move(file);
    m_textTraceOn = on;
}

// ---- Diagnostics ----------------------------------------------------------------------------------------

bool Transform::isDebugDumpEnabled(std::string_view stageName, std::string_view kind, bool current)
{
    if (!current)
        return false;
    const uint32_t all = ReadSettingDword(kLumasetSettingsKey, kAllStagesValue);
    if (all == 0) {
        const uint32_t dustScratch = ReadSettingDword(kLumasetSettingsKey, kDustScratchValue);
        const bool isDustScratchStage =
            std::any_of(kDustScratchStagePrefixes.begin(), kDustScratchStagePrefixes.end(),
                        [&](std::string_view prefix) { return stageName.starts_with(prefix); });
        if (dustScratch != 0 && isDustScratchStage)
            return (dustScratch & kindBit(kDustScratchKinds, kind)) != 0;
    }
    const uint32_t mask = all | ReadSettingDword(kTransformSection, stageName);
    return (mask & kindBit(kGeneralKinds, kind)) != 0;
}

std::filesystem::path Transform::makeDumpFileName(const std::filesystem::path& folder,
                                                  std::string_view stageName, std::string_view suffix)
{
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
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
            return candidate;
    }
    std::filesystem::path first = nameFor(0);
    std::filesystem::remove(first, error);
    return first;
}

std::filesystem::path Transform::dumpFileFor(std::string_view suffix) const
{
    return makeDumpFileName(debugDirectory(), m_name, suffix);
}

Status Transform::openDebugDumps()
{
    m_dumpStatus = kErrNone;
    m_srcDump.enabled = isDebugDumpEnabled(m_name, "Src", m_srcDump.enabled);
    if (m_srcDump.enabled) {
        m_dumpStatus = closeDebugTiff(m_srcDump, m_inMap);
        openDebugTiff(dumpFileFor("_Src"), m_srcDump, m_inMap, m_inMap.samples());
    }
    if (m_dumpStatus != kErrNone)
        return m_dumpStatus;
    m_dstDump.enabled = isDebugDumpEnabled(m_name, "Dst", m_dstDump.enabled);
    if (m_dstDump.enabled) {
        m_dumpStatus = closeDebugTiff(m_dstDump, m_outMap);
        openDebugTiff(dumpFileFor("_Dst"), m_dstDump, m_outMap, m_outMap.samples());
    }
    return m_dumpStatus;
}

Status Transform::closeDebugDumps()
{
    Status status = closeDebugTiff(m_srcDump, m_inMap);
    if (status == kErrNone)
        status = closeDebugTiff(m_dstDump, m_outMap);
    return status;
}

std::vector<uint16_t> Transform::currentColorMap() const
{
    // Palette records as the image attributes publish them: 16-bit words {count, then per entry a tag
    // word, red, green, blue}, or a logical palette {version, count, then per entry red, green, blue,
    // flags bytes}. The map holds all reds, then all greens, then all blues.
    const uint32_t image = static_cast<uint32_t>(CoGetValue(kIMcurrentImageID));
    std::vector<uint16_t> reds, greens, blues;
    if (CoGetValueKeyed(kIMpaletteType, image) == kPaletteType16) {
        const auto* words = static_cast<const uint16_t*>(CoGetPointerKeyed(kIMpalette16, image));
        if (words != nullptr) {
            const size_t count = std::min<size_t>(words[0], kMaxPaletteEntries);
            for (size_t i = 0; i < count; ++i) {
                reds.push_back(words[1 + 4 * i + 1]);
                greens.push_back(words[1 + 4 * i + 2]);
                blues.push_back(words[1 + 4 * i + 3]);
            }
        }
    } else {
        const auto* bytes = static_cast<const uint8_t*>(CoGetPointerKeyed(kIMdiffusionPalette, image));
        if (bytes != nullptr) {
            const size_t count = std::min<size_t>(bytes[2] | (bytes[3] << 8), kMaxPaletteEntries);
            for (size_t i = 0; i < count; ++i) {
                reds.push_back(bytes[4 + 4 * i]);
                greens.push_back(bytes[4 + 4 * i + 1]);
                blues.push_back(bytes[4 + 4 * i + 2]);
            }
        }
    }
    std::vector<uint16_t> map = std::move(reds);
    map.insert(map.end(), greens.begin(), greens.end());
    map.insert(map.end(), blues.begin(), blues.end());
    return map;
}

void Transform::openDebugTiff(const std::filesystem::path& fileName, DumpSlot& slot, const TimageMap& map,
                              uint32_t samples)
{
    slot.linesWritten = 0;
    if (m_name.empty() || fileName.empty() || map.height() <= 0 || map.width() <= 0)
        return;
    slot.fileName = fileName;
    int64_t fileBytes = 0;
    const bool tooLarge = __builtin_mul_overflow(map.bytesPerLine(), int64_t{map.height()}, &fileBytes) ||
                          fileBytes > kMaxDumpBytes;
    if (!reserveDiskSpace(fileName, map, 1) || tooLarge) {
        debugPrintf("Out of disk space to write %s\n", fileName.c_str());
        return;
    }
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
    slot.writer = m_dumpWriterFactory ? m_dumpWriterFactory(fileName, layout) : nullptr;
    if (!slot.writer)
        (void)LogError(kErrNoMemory);
}

Status Transform::appendDebugTiff(const int32_t* lines, const uint8_t* data, DumpSlot& slot,
                                  const TimageMap& map)
{
    if (!slot.writer || lines == nullptr || *lines <= 0 || data == nullptr)
        return kErrNone;
    Status result = kErrNone;
    if (slot.linesWritten == 0 && !slot.writer->writeDirectory())
        result = kErrDiskSpace;
    if (result == kErrNone && slot.linesWritten >= slot.height)
        return closeDebugTiff(slot, map);
    if (result == kErrNone && slot.writer) {
        // Rows past the announced height are not written.
        const int64_t rows = std::min<int64_t>(*lines, slot.height - slot.linesWritten);
        if (!slot.writer->writeRows(data, slot.linesWritten, rows))
            result = kErrDiskSpace;
        slot.linesWritten += rows;
    }
    if (result != kErrNone)
        (void)LogError(result);
    return result;
}

Status Transform::closeDebugTiff(DumpSlot& slot,
                                 const TimageMap& /*map: the slot keeps the length it opened with*/)
{
    if (!slot.writer)
        return m_dumpStatus;
    const bool shortImage = slot.linesWritten < slot.height;
    const bool fixedLength = CoGetValue(kIMfixedPageLength) != 0;
    if (shortImage && !fixedLength)
        (void)slot.writer->finishShort(slot.linesWritten);
    m_dumpStatus = slot.writer->close();
    slot.writer.reset();
    if (shortImage && fixedLength) {
        std::error_code error;
        std::filesystem::remove(slot.fileName, error);
    }
    return m_dumpStatus;
}

Status Transform::dumpSrcLines(const int32_t* lines, const uint8_t* data)
{
    return appendDebugTiff(lines, data, m_srcDump, m_inMap);
}

Status Transform::dumpSrcLines(const int32_t* lines, const TlineBuffer* buffer)
{
    return dumpSrcLines(lines, buffer != nullptr ? buffer->data() : nullptr);
}

Status Transform::dumpDstLines(const int32_t* lines, const uint8_t* data)
{
    return appendDebugTiff(lines, data, m_dstDump, m_outMap);
}

Status Transform::dumpDstLines(const int32_t* lines, const TlineBuffer* buffer)
{
    return dumpDstLines(lines, buffer != nullptr ? buffer->data() : nullptr);
}

void Transform::debugPrintf(const char* format, ...)
{
    if (!m_textTraceOn || m_textTracePath.empty())
        return;
    std::FILE* file = std::fopen(m_textTracePath.c_str(), "a+");
    if (file == nullptr)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(file, format, arguments);
    va_end(arguments);
    std::fclose(file);
}

std::string Transform::timeText()
{
    ::tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = {};
    if (::localtime_r(&now, &local) == nullptr || ::asctime_r(&local, text) == nullptr)
        return {};
    return text;
}

bool Transform::reserveDiskSpace(const std::filesystem::path& path, const TimageMap& map, int32_t factor)
{
    if (path.empty())
        return true;
    const std::optional<int64_t> available = m_freeSpace ? m_freeSpace(path) : AvailableDiskBytes(path);
    if (!available)
        return true; // the volume cannot be asked: not checked
    // bytes per line x height x factor, saturated: a product beyond 64 bits can never fit.
    int64_t needed = 0;
    if (map.bytesPerLine() < 0 || map.height() < 0 || factor < 0 ||
        __builtin_mul_overflow(map.bytesPerLine(), int64_t{map.height()}, &needed) ||
        __builtin_mul_overflow(needed, int64_t{factor}, &needed))
        needed = std::numeric_limits<int64_t>::max();
    const int64_t total = getReservedDiskTotal();
    bool fits = true;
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
    const int64_t grownTotal = saturatedAdd(total, needed);
    m_reservedBytes = saturatedAdd(m_reservedBytes, Hub() != nullptr ? grownTotal - total : needed);
    if (Hub() != nullptr)
        Hub()->Services().reservedDiskTotal = grownTotal;
    return fits;
}

} // namespace vortal
