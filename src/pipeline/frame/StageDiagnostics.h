#pragma once

#include "core/base/Status.h"
#include "pipeline/frame/DumpWriter.h"
#include "pipeline/frame/TimageMap.h"

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vortal {

class cCollaborator;

/// The diagnostics of one stage, held by its `Transform`: image dumps of what the stage receives ("Src")
/// and delivers ("Dst"), a text trace, and the stage's share of the engine's disk reservation.
///
/// Dumps go into numbered files of the folder "ImageDebug" of the private temporary folder, switched per
/// stage by the settings "ImageDebugAll", "DNSDebug" (for the dust-and-scratch stages) and the "Transform"
/// section. The disk reservation checks the free space of a volume against everything the engine's stages
/// have already reserved; what a stage reserved is given back when its job ends. Diagnostics never fail a
/// job: dumps that cannot be written are dropped.
///
/// The stage's hub (the engine's services, the page-length and palette values) is asked through the stage
/// it belongs to; names and maps are passed in by the stage.
class StageDiagnostics
{
public:
    /// The largest dump file that is written: bytes per line x height must stay at or below this.
    static constexpr int64_t kMaxDumpBytes = 2147483646;
    /// Dump files per stage and suffix: indexes 0000 to 9999.
    static constexpr int32_t kDumpIndexCount = 10000;

    /// One diagnostic dump: its writer (null when closed), file, lines written and whether the dump is
    /// still wanted (once found switched off it stays off for the life of the stage).
    struct DumpSlot
    {
        std::unique_ptr<DumpWriter> writer;
        std::filesystem::path fileName;
        int64_t linesWritten = 0;
        /// The image length announced when the dump was opened; the map may change before it closes.
        int64_t height = 0;
        bool enabled = true;
    };

    /// How free disk space is asked for (tests inject a volume of their own).
    using FreeSpaceProbe = std::function<std::optional<int64_t>(const std::filesystem::path&)>;

    explicit StageDiagnostics(const cCollaborator& stage) : m_stage(stage) {}
    StageDiagnostics(const StageDiagnostics&) = delete;
    StageDiagnostics& operator=(const StageDiagnostics&) = delete;

    /// True when current is true and the kind's bit is set in the dump mask that the settings give the
    /// stage now (read afresh on every call; kinds compare without case).
    static bool isDumpEnabled(std::string_view stageName, std::string_view kind, bool current);
    /// "<folder>/<stage><suffix><4 digits>.tif" with the first index without a file; when all exist, index
    /// 0000, whose file is deleted. Creates the folder (mode 0700). Empty when the folder cannot be made.
    static std::filesystem::path makeDumpFileName(const std::filesystem::path& folder,
                                                  std::string_view stageName, std::string_view suffix);

    /// Opens the source and destination dumps that are switched on, closing earlier ones first.
    Status openDumps(std::string_view stageName, const TimageMap& inMap, const TimageMap& outMap);
    Status closeDumps(const TimageMap& inMap, const TimageMap& outMap);
    void openTiff(std::string_view stageName, const std::filesystem::path& fileName, DumpSlot& slot,
                  const TimageMap& map, uint32_t samples);
    Status appendTiff(const int32_t* lines, const uint8_t* data, DumpSlot& slot, const TimageMap& map);
    Status closeTiff(DumpSlot& slot, const TimageMap& map);
    Status dumpSrcLines(const int32_t* lines, const uint8_t* data, const TimageMap& inMap)
    {
        return appendTiff(lines, data, m_srcDump, inMap);
    }
    Status dumpDstLines(const int32_t* lines, const uint8_t* data, const TimageMap& outMap)
    {
        return appendTiff(lines, data, m_dstDump, outMap);
    }

    /// Appends formatted text to the text trace file while the trace is on and has a path.
    void printTrace(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
    void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /// The current local time of the platform clock in the C library's asctime form (with its newline).
    static std::string timeText();

    /// Checks that the volume of path holds more than bytes per line x height x factor plus everything
    /// already reserved; the bytes are reserved in either case until `releaseDiskSpace`. False (and error
    /// 21 logged) when they do not fit; true when the volume cannot be asked.
    [[nodiscard]] bool reserveDiskSpace(const std::filesystem::path& path, const TimageMap& map,
                                        int32_t factor);
    /// Gives back everything this stage reserved.
    void releaseDiskSpace();
    /// The engine's total of reserved disk bytes; 0 without a hub.
    int64_t reservedTotal() const;
    void resetReservedTotal();
    int64_t reservedBytes() const { return m_reservedBytes; }

    Status dumpStatus() const { return m_dumpStatus; }
    const DumpSlot& srcDump() const { return m_srcDump; }
    const DumpSlot& dstDump() const { return m_dstDump; }
    DumpSlot& srcDump() { return m_srcDump; }
    DumpSlot& dstDump() { return m_dstDump; }

    /// The folder of the image dumps: "ImageDebug" in the private temporary folder unless set; made at
    /// the first dump only.
    std::filesystem::path dumpFolder() const;
    void setDumpFolder(std::filesystem::path folder) { m_dumpFolder = std::move(folder); }
    void setTextTrace(std::filesystem::path file, bool on);
    void setDumpWriterFactory(DumpWriterFactory factory) { m_dumpWriterFactory = std::move(factory); }
    void setFreeSpaceProbe(FreeSpaceProbe probe) { m_freeSpace = std::move(probe); }

private:
    /// The TIFF colour map of the stage's current image's palette: all reds, then greens, then blues.
    std::vector<uint16_t> currentColorMap() const;

    const cCollaborator& m_stage;
    int64_t m_reservedBytes = 0;
    std::filesystem::path m_textTracePath;
    bool m_textTraceOn = false;
    Status m_dumpStatus = kErrNone;
    std::filesystem::path m_dumpFolder;
    DumpSlot m_srcDump;
    DumpSlot m_dstDump;
    DumpWriterFactory m_dumpWriterFactory = makeTiffDumpWriter;
    FreeSpaceProbe m_freeSpace;
};

} // namespace vortal
