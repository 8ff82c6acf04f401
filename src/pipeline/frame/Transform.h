#pragma once

#include "core/base/ImageId.h"
#include "core/base/Status.h"
#include "core/base/cCollaborator.h"
#include "pipeline/frame/DumpWriter.h"
#include "pipeline/frame/StageDiagnostics.h"
#include "pipeline/frame/TimageMap.h"
#include "pipeline/frame/TlineBuffer.h"

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vortal {

class TscanControl;
class TcompressionControl;
struct PixelProbe;
struct ValueList;

/// Base of every stage of an image chain. Stages are linked source first, destination last, and work by
/// pulling: one call on the last stage initialises, runs or ends the whole chain.
///
/// The framework does the plumbing once, so that a stage overrides only its hooks:
/// - `init` runs `preInit`, the upstream `init`, copies the upstream's output map into inMap and outMap,
///   then `postInit` (the stage's own set-up: derive outMap, fold settings into constants, size buffers).
/// - `getImage` is the one checked pull: it refuses a negative count or a null buffer (22), stops at once
///   with 1 while the engine's cancel level is set (a safe point for the engine lock), then runs
///   `produceLines` inside the stage's profiler section and logs a failure with the stage's name. A stage's
///   `produceLines` is `preGetImage`, the upstream `getImage` into the same buffer and `postGetImage` (the
///   stage's own work on the lines, in place); a source overrides `produceLines` with its own production.
///   Hooks may trust the arguments: the pull has checked them.
/// - `term` runs `preterm`, the upstream `term` (a shortened upstream map shortens this stage's maps),
///   then always `postterm`; it closes the stage's dumps and gives back its disk reservation.
/// Every failure is logged once per stage on its way up with the stage's name and phase. Each phase runs
/// inside the stage's profiler section. Stages that pull more lines than they deliver use
/// `pullUpstream`, which pulls until a count is met.
///
/// Diagnostics (image dumps, a text trace and the disk reservation) are a `StageDiagnostics` held by the
/// stage; the members below under that heading forward to it.
///
/// One chain is used by one job at a time on the worker thread; a stage serves many jobs in turn.
class Transform : public cCollaborator
{
public:
    /// Longest stage name kept (longer names are cut).
    static constexpr size_t kMaxNameLength = 39;
    /// No profiler section.
    static constexpr int32_t kNoProfileSlot = -1;
    /// The largest dump file that is written: bytes per line x height must stay at or below this.
    static constexpr int64_t kMaxDumpBytes = StageDiagnostics::kMaxDumpBytes;
    /// Dump files per stage and suffix: indexes 0000 to 9999.
    static constexpr int32_t kDumpIndexCount = StageDiagnostics::kDumpIndexCount;

    using DumpSlot = StageDiagnostics::DumpSlot;
    using FreeSpaceProbe = StageDiagnostics::FreeSpaceProbe;

    explicit Transform(CollaboratorHub* hub);
    ~Transform() override;

    // Chain building. setSource links both ways (null unlinks this side).
    virtual Status setSource(Transform* upstream);
    virtual Status setDest(Transform* downstream);
    /// Called for every stage of a built chain with the chain's purpose; stages read per-image settings.
    virtual Status configure(int32_t purpose);

    // The chain operations, called on the last stage.
    virtual Status init();
    /// On entry *lines is the count wanted, on return the count delivered into buffer (0 at the end).
    virtual Status getImage(int32_t* lines, TlineBuffer* buffer);
    virtual Status term();
    virtual const TimageMap& getOutputMap() const { return m_outMap; }

    /// Device folding: 2 declines; a stage that folds its work into the control block answers otherwise.
    virtual int32_t offerToHardware(TscanControl* block);
    virtual int32_t adjustHardwareParams(TcompressionControl* record);
    /// Copies the upstream output map into inMap and outMap, then refreshes the downstream stage.
    virtual Status refreshMaps();
    /// Forwarded upstream; 0 at the source.
    virtual int32_t probePixel(PixelProbe* probe);
    /// Forwarded downstream; 0 at the end.
    virtual Status unmapValueList(ValueList* list);
    virtual Status mapValueList(ValueList* list);

    void setProfileSlot(int32_t slot) { m_profileSlot = slot; }
    int32_t getProfileSlot() const { return m_profileSlot; }

    // Diagnostics and disk reservation (see StageDiagnostics).
    StageDiagnostics& diagnostics() { return m_diagnostics; }
    const StageDiagnostics& diagnostics() const { return m_diagnostics; }
    int64_t getReservedDiskTotal() const { return m_diagnostics.reservedTotal(); }
    void resetReservedDiskTotal() { m_diagnostics.resetReservedTotal(); }
    static bool isDebugDumpEnabled(std::string_view stageName, std::string_view kind, bool current)
    {
        return StageDiagnostics::isDumpEnabled(stageName, kind, current);
    }
    static std::filesystem::path makeDumpFileName(const std::filesystem::path& folder,
                                                  std::string_view stageName, std::string_view suffix)
    {
        return StageDiagnostics::makeDumpFileName(folder, stageName, suffix);
    }
    Status openDebugDumps() { return m_diagnostics.openDumps(m_name, m_inMap, m_outMap); }
    Status closeDebugDumps() { return m_diagnostics.closeDumps(m_inMap, m_outMap); }
    void openDebugTiff(const std::filesystem::path& fileName, DumpSlot& slot, const TimageMap& map,
                       uint32_t samples)
    {
        m_diagnostics.openTiff(m_name, fileName, slot, map, samples);
    }
    Status appendDebugTiff(const int32_t* lines, const uint8_t* data, DumpSlot& slot, const TimageMap& map)
    {
        return m_diagnostics.appendTiff(lines, data, slot, map);
    }
    Status closeDebugTiff(DumpSlot& slot, const TimageMap& map) { return m_diagnostics.closeTiff(slot, map); }
    Status dumpSrcLines(const int32_t* lines, const uint8_t* data)
    {
        return m_diagnostics.dumpSrcLines(lines, data, m_inMap);
    }
    Status dumpSrcLines(const int32_t* lines, const TlineBuffer* buffer)
    {
        return dumpSrcLines(lines, buffer != nullptr ? buffer->data() : nullptr);
    }
    Status dumpDstLines(const int32_t* lines, const uint8_t* data)
    {
        return m_diagnostics.dumpDstLines(lines, data, m_outMap);
    }
    Status dumpDstLines(const int32_t* lines, const TlineBuffer* buffer)
    {
        return dumpDstLines(lines, buffer != nullptr ? buffer->data() : nullptr);
    }
    /// Appends formatted text to the text trace file while the trace is on and has a path.
    void debugPrintf(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list arguments;
        va_start(arguments, format);
        m_diagnostics.printTrace(format, arguments);
        va_end(arguments);
    }
    /// The current local time in the C library's asctime form (with its newline).
    static std::string timeText() { return StageDiagnostics::timeText(); }
    [[nodiscard]] bool reserveDiskSpace(const std::filesystem::path& path, const TimageMap& map,
                                        int32_t factor)
    {
        return m_diagnostics.reserveDiskSpace(path, map, factor);
    }
    int64_t reservedBytes() const { return m_diagnostics.reservedBytes(); }
    Status dumpStatus() const { return m_diagnostics.dumpStatus(); }
    const DumpSlot& srcDump() const { return m_diagnostics.srcDump(); }
    const DumpSlot& dstDump() const { return m_diagnostics.dstDump(); }
    std::filesystem::path debugDirectory() const { return m_diagnostics.dumpFolder(); }
    void setDebugDirectory(std::filesystem::path folder) { m_diagnostics.setDumpFolder(std::move(folder)); }
    void setTextTrace(std::filesystem::path file, bool on)
    {
        m_diagnostics.setTextTrace(std::move(file), on);
    }
    void setDumpWriterFactory(DumpWriterFactory factory)
    {
        m_diagnostics.setDumpWriterFactory(std::move(factory));
    }
    void setFreeSpaceProbe(FreeSpaceProbe probe) { m_diagnostics.setFreeSpaceProbe(std::move(probe)); }

    /// Dispatches the calling thread's waiting messages; on a quit posts the quit again and returns true.
    /// Whole-image stages call it between pieces of work. It is a safe point: a client thread waiting for
    /// the engine's lock gets its turn first.
    bool pumpMessages();

    void setName(std::string_view name);
    const std::string& getName() const { return m_name; }
    Transform* upstream() const { return m_upstream; }
    Transform* downstream() const { return m_downstream; }
    const TimageMap& inMap() const { return m_inMap; }
    const TimageMap& outMap() const { return m_outMap; }
    bool isSkipped() const { return m_skipTransform; }
    bool isHardwareStage() const { return m_hardwareStage; }
    bool doesSoftwareWork() const { return m_softwareWork; }

    /// The image whose settings the stage reads; stages of an image's chain are given it when the chain
    /// is built.
    ImageId stageImage() const { return m_imageOfStage; }
    void setStageImage(ImageId image) { m_imageOfStage = image; }

    /// Per-image settings of the stage's own image: a plain value, a 16.16 value as a real number, a
    /// pointer (owned by its publisher; the owning room's typed reader says what it points to).
    int32_t imageValue(int32_t id) const { return CoGetValueKeyed(id, m_imageOfStage.key()); }
    double imageReal(int32_t id) const { return CoGetDoubleKeyed(id, m_imageOfStage.key()); }
    void* imagePointer(int32_t id) const { return CoGetPointerKeyed(id, m_imageOfStage.key()); }

    /// True while the engine's cancel level is set. Long work that polls it is at a safe point: a client
    /// thread waiting for the engine's lock gets its turn first.
    bool isCancelled() const;

protected:
    /// The stage's production inside the checked pull: `preGetImage`, the upstream pull and
    /// `postGetImage`. A source overrides it with the lines it makes itself.
    virtual Status produceLines(int32_t* lines, TlineBuffer* buffer);

    virtual Status preInit() { return kErrNone; }
    virtual Status postInit() { return kErrNone; }
    virtual Status preGetImage(int32_t* lines, TlineBuffer* buffer);
    virtual Status postGetImage(int32_t* lines, TlineBuffer* buffer);
    virtual Status preterm() { return kErrNone; }
    virtual Status postterm() { return kErrNone; }

    /// Pulls from the upstream stage into lines first .. first + wanted - 1 of buffer until wanted lines
    /// came, the upstream ran dry (a pull that yields none) or a pull failed. *got is the count that came.
    /// Without an upstream nothing comes. The buffer must hold first + wanted lines.
    Status pullUpstream(int32_t wanted, TlineBuffer& buffer, int32_t first, int32_t* got);

    /// True for 16-bit working data: the working family with 16-bit samples.
    static bool isWork16(const TimageMap& map);
    /// True when a pull names a count of 0 or more lines and a buffer; the checked pull refuses other pulls
    /// with 22, and so do stages that replace `getImage`.
    static bool isValidPull(const int32_t* lines, const TlineBuffer* buffer)
    {
        return lines != nullptr && *lines >= 0 && buffer != nullptr;
    }

    bool m_skipTransform = false;
    /// Lines the stage handled in this job; reset by `init`.
    int64_t m_linesHandled = 0;
    TimageMap m_inMap;
    TimageMap m_outMap;
    bool m_softwareWork = false;
    bool m_hardwareStage = false;
    ImageId m_imageOfStage;

private:
    Transform* m_upstream = nullptr;
    Transform* m_downstream = nullptr;
    std::string m_name = "??";
    int32_t m_profileSlot = kNoProfileSlot;
    StageDiagnostics m_diagnostics{*this};
};

} // namespace vortal
