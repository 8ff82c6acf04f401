#pragma once

#include "core/base/ImageId.h"
#include "core/base/Status.h"
#include "core/base/cCollaborator.h"
#include "pipeline/frame/DumpWriter.h"
#include "pipeline/frame/TimageMap.h"
#include "pipeline/frame/TlineBuffer.h"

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
/// - `getImage` refuses a negative count or a null buffer (22), stops at once with 1 while the engine's
///   cancel level is set, then runs `preGetImage`, the upstream `getImage` into the same buffer and
///   `postGetImage` (the stage's own work on the lines, in place).
/// - `term` runs `preterm`, the upstream `term` (a shortened upstream map shortens this stage's maps),
///   then always `postterm`; it closes the stage's dumps and gives back its disk reservation.
/// Every failure is logged once per stage on its way up with the stage's name and phase. Each phase runs
/// inside the stage's profiler section. Stages that pull more lines than they deliver use
/// `pullUpstream`, which pulls until a count is met.
///
/// Diagnostics: image dumps of what the stage receives ("Src") and delivers ("Dst") into numbered files
/// of the folder "ImageDebug" of the private temporary folder, switched per stage by the settings
/// "ImageDebugAll", "DNSDebug" and the "Transform" section; a text trace; and a disk reservation that
/// checks the free space of a volume against everything the engine's stages have already reserved.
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

    /// The engine's total of reserved disk bytes; 0 without a hub.
    int64_t getReservedDiskTotal() const;
    void resetReservedDiskTotal();
    void setProfileSlot(int32_t slot) { m_profileSlot = slot; }
    int32_t getProfileSlot() const { return m_profileSlot; }

    // Diagnostics and disk reservation.
    /// True when current is true and the kind's bit is set in the dump mask that the settings give the
    /// stage now (read afresh on every call; kinds compare without case).
    static bool isDebugDumpEnabled(std::string_view stageName, std::string_view kind, bool current);
    /// "<folder>/<stage><suffix><4 digits>.tif" with the first index without a file; when all exist, index
    /// 0000, whose file is deleted. Creates the folder (mode 0700). Empty when the folder cannot be made.
    static std::filesystem::path makeDumpFileName(const std::filesystem::path& folder,
                                                  std::string_view stageName, std::string_view suffix);
    Status openDebugDumps();
    Status closeDebugDumps();
    void openDebugTiff(const std::filesystem::path& fileName, DumpSlot& slot, const TimageMap& map,
                       uint32_t samples);
    Status appendDebugTiff(const int32_t* lines, const uint8_t* data, DumpSlot& slot, const TimageMap& map);
    Status closeDebugTiff(DumpSlot& slot, const TimageMap& map);
    Status dumpSrcLines(const int32_t* lines, const uint8_t* data);
    Status dumpSrcLines(const int32_t* lines, const TlineBuffer* buffer);
    Status dumpDstLines(const int32_t* lines, const uint8_t* data);
    Status dumpDstLines(const int32_t* lines, const TlineBuffer* buffer);
    /// Appends formatted text to the text trace file while the trace is on and has a path.
    void debugPrintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /// The current local time in the C library's asctime form (with its newline).
    static std::string timeText();
    /// Checks that the volume of path holds more than bytes per line x height x factor plus everything
    /// already reserved; the bytes are reserved in either case until `term`. False (and error 21 logged)
    /// when they do not fit; true when the volume cannot be asked.
    [[nodiscard]] bool reserveDiskSpace(const std::filesystem::path& path, const TimageMap& map,
                                        int32_t factor);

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
    int64_t reservedBytes() const { return m_reservedBytes; }
    Status dumpStatus() const { return m_dumpStatus; }
    const DumpSlot& srcDump() const { return m_srcDump; }
    const DumpSlot& dstDump() const { return m_dstDump; }

    /// The folder of the image dumps: "ImageDebug" in the private temporary folder unless set; made at
    /// the first dump only.
    std::filesystem::path debugDirectory() const;
    void setDebugDirectory(std::filesystem::path folder) { m_debugDirectory = std::move(folder); }
    void setTextTrace(std::filesystem::path file, bool on);
    void setDumpWriterFactory(DumpWriterFactory factory) { m_dumpWriterFactory = std::move(factory); }
    void setFreeSpaceProbe(FreeSpaceProbe probe) { m_freeSpace = std::move(probe); }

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
    /// True when a pull names a count of 0 or more lines and a buffer; stages that replace `getImage`
    /// refuse other pulls with 22 as the framework does.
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
    std::filesystem::path dumpFileFor(std::string_view suffix) const;
    std::vector<uint16_t> currentColorMap() const;

    int64_t m_reservedBytes = 0;
    Transform* m_upstream = nullptr;
    Transform* m_downstream = nullptr;
    std::filesystem::path m_textTracePath;
    bool m_textTraceOn = false;
    Status m_dumpStatus = kErrNone;
    std::string m_name = "??";
    std::filesystem::path m_debugDirectory;
    int32_t m_profileSlot = kNoProfileSlot;
    DumpSlot m_srcDump;
    DumpSlot m_dstDump;
    DumpWriterFactory m_dumpWriterFactory = makeTiffDumpWriter;
    FreeSpaceProbe m_freeSpace;
};

} // namespace vortal
