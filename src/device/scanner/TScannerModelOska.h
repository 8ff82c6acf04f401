#pragma once

#include "core/base/ErrorEntry.h"
#include "core/base/MessageIds.h"
#include "core/base/Status.h"
#include "core/base/TpixelRect.h"
#include "pipeline/frame/Tsource.h"
#include "platform/driver/DeviceRecords.h"
#include "platform/driver/DriverEventSink.h"
#include "platform/driver/DriverResult.h"
#include "platform/driver/Guid.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vortal {

class DeviceExtension1;
class DeviceExtension2;
class DeviceExtension3;
class DeviceExtension6;
class DeviceExtension8;
class DeviceExtension10;
class DriverFactory;
class ScannerDevice;
class TgeomOskaHW;
class TimtypOskaHW;
class TlutOskaHW;
class TmatrOskaHW;
class TscanAttribOska;

/// The scan source of the engine: the stage at the head of every preview and final-scan chain. It drives
/// the scanner driver's device object and delivers its lines. Built by the class factory (TscanSrc), opened
/// once (`openDevice`), then one scan after another: `init`, pulls, `term`. Each scan is of the image whose
/// chain the source heads (its stage image, given by the pipe that builds the chain): the scan window,
/// output resolution and the image's own scan choices are read keyed by it, so a selection the client
/// makes before the scan starts does not change what is scanned.
///
/// Around the device it keeps the four hardware stages (geometry -> matrix -> image type -> tone tables),
/// whose control blocks the software stages behind the source may fold their work into, and the device
/// attribute cache. It publishes the device's own values on the hub (capabilities, scan areas, the next
/// scan's choices, device record and model texts, the two values the driver's events leave) and switches
/// the lamp off after more than 18000 idle ticks (300 s) of lamp-on.
///
/// Driver answers are outside input: a read that answers more bytes than asked, a negative count or a
/// count that is no whole number of lines fails the pull with 25 and delivers nothing of that read; an
/// image size outside the ranges of DeviceLimits.h fails `init` with 25.
///
/// Threads: `init`, pulls and `term` run on the worker thread, which lets go of the engine lock around
/// `finalScanInit` and every read, so that a cancel, the end of a session and value gets from the
/// client's thread reach the device while it reads. Everything else runs under the engine lock. The
/// driver's events arrive on a thread of its own and only store the two atomics; the destructor
/// unregisters the event sink before anything else. The model never sleeps and runs no thread.
class TScannerModelOska : public Tsource, public DriverEventSink
{
public:
    /// Longest model text and model name kept (the driver's fields held 16 wide characters with the NUL).
    static constexpr size_t kMaxModelChars = 15;
    /// Idle ticks (1/60 s) of lamp-on after which the lamp is switched off.
    static constexpr int64_t kLampOffTicks = 18000;
    /// Feeder-ready queries answered by the device per scan.
    static constexpr int32_t kFeederQueries = 3;
    /// Kind of the error record put when the device object cannot be made.
    static constexpr int32_t kConnectRecordKind = 2;

    /// Builds the model around the device of `info`; `classId` null: the GUID map names the class.
    /// Failures are kept and reported by `openDevice`.
    TScannerModelOska(CollaboratorHub* hub, const DeviceInfo& info, const Guid& classId,
                      DriverFactory& drivers);
    ~TScannerModelOska() override;

    /// Opens the device, hands it the lamp time-out, connects the attribute cache and publishes the
    /// model's values. 0 or the engine error.
    virtual Status openDevice();
    /// Offers the hardware stages' control blocks to the software stages behind the source.
    virtual void foldStagesIntoDevice();
    /// Links geometry -> matrix -> image type -> tone, hands them the source's stage image, and answers
    /// the tone stage.
    virtual Transform* buildHardwareChain();
    /// The engine error of a failing device result (records posted, error logged); 0 for a success.
    virtual Status mapDriverError(DriverResult result);
    virtual Status downloadToneTables();
    virtual Status afterToneTables() { return kErrNone; }

    // Values of the device (see the .cpp for the table of answers).
    virtual bool isColorCapable();
    virtual bool hasLut10Bit() { return false; }
    virtual bool hasLutPerChannel() { return true; }
    virtual int32_t areaWidthInches();
    virtual int32_t areaHeightInches();
    virtual int32_t scanAreaX(uint8_t adapter, uint8_t feeder);
    virtual int32_t areaWidth();
    virtual int32_t scanAreaY(uint8_t adapter, uint8_t feeder);
    virtual int32_t areaHeight();
    virtual TpixelRect scanAreaRect(uint8_t adapter, uint8_t feeder);
    virtual int32_t deviceBitDepth();
    virtual void setMediaType(int32_t type) { m_mediaType = type; }
    virtual int32_t clampMediaType();
    virtual void setMediaFormat(int32_t format) { m_mediaFormat = format; }
    virtual int32_t mediaFormatFromValues();
    /// The class id the GUID map gives a device class; 55 when it gives none.
    virtual Status mapGuid(const Guid& deviceClass, Guid* classId);

    // The hub.
    int32_t CoPublisherGetValue(int32_t id) override;
    void* CoPublisherGetPointer(int32_t id) override;
    void CoPublisherPutValue(int32_t id, int32_t value) override;
    /// kIMscanInitText: `pointer` is a `const std::wstring*` whose text is copied.
    void CoPublisherPutValue(int32_t id, void* pointer) override;
    void CoReceiveMessage(int32_t id) override;

    // The scan.
    Status init() override;
    Status term() override;
    /// The lamp timer.
    Status idleTick() override { return checkLampTimeout(); }
    Status checkLampTimeout();

    /// The driver's events (any thread): progress and status.
    DriverResult onEvent(int32_t first, int32_t code, int32_t parameter, int32_t last) override;

    Status constructionError() const { return m_constructionError; }
    const DeviceInfo& deviceInfo() const { return m_info; }
    int32_t deviceStatus() const { return m_deviceStatus.load(); }
    int32_t deviceProgress() const { return m_deviceProgress.load(); }
    int32_t linesRead() const { return m_linesRead; }
    TscanAttribOska* attributeCache() const { return m_attributes.get(); }

protected:
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;

private:
    /// Fills the scan-init record from the hub (every field of the newest form).
    ScanInitRecord makeScanInitRecord();
    /// Sends the record in the newest form the device has, after registering for its events.
    DriverResult sendScanInit(const ScanInitRecord& record);
    void postBufferMessages();
    int32_t mapped(DriverResult result, int32_t value);
    int32_t feederReady();
    int32_t cancelLevel() const;
    void raiseCancelLevel();
    const wchar_t* modelName();

    DeviceInfo m_info;
    DriverFactory& m_drivers;
    std::shared_ptr<ScannerDevice> m_device;
    DeviceExtension1* m_ext1 = nullptr;
    DeviceExtension2* m_ext2 = nullptr;
    DeviceExtension3* m_ext3 = nullptr;
    DeviceExtension6* m_ext6 = nullptr;
    DeviceExtension8* m_ext8 = nullptr;
    DeviceExtension10* m_ext10 = nullptr;
    bool m_eventsRegistered = false;

    std::unique_ptr<TmatrOskaHW> m_matrix;
    std::unique_ptr<TgeomOskaHW> m_geometry;
    std::unique_ptr<TlutOskaHW> m_tone;
    std::unique_ptr<TscanAttribOska> m_attributes;
    std::unique_ptr<TimtypOskaHW> m_imageType;

    Transform* m_lastHardwareStage = nullptr;
    int16_t m_readFlags = 0;
    int32_t m_linesRead = 0;
    bool m_scanActive = false;
    int32_t m_lampTimeout = 1;
    std::wstring m_scanInitText;
    std::optional<int64_t> m_lampOnSince; // ticks of the first answer "on" while idle
    DriverResult m_deferredFailure = kDrvOk;
    Status m_constructionError = kErrNone;
    uint8_t m_useADF = 0;
    uint8_t m_adfDuplex = 0;
    uint8_t m_adapterOn = 0;
    uint8_t m_geometryFlag = 0;
    uint8_t m_adfReady = 0;
    int32_t m_adfQueryBudget = kFeederQueries;
    std::wstring m_modelString;
    std::wstring m_modelName;
    int32_t m_qumTemplateNumber = 0;
    int32_t m_bitDepth = 0;
    EventQuery m_events;
    TpixelRect m_scanArea;
    int32_t m_mediaType = 0;
    int32_t m_mediaFormat = 0;
    std::atomic<int32_t> m_deviceStatus{0};
    std::atomic<int32_t> m_deviceProgress{0};
};

/// Typed reads of the model's pointer values.
inline const std::wstring* ReadScanInitText(const cCollaborator& reader)
{
    return static_cast<const std::wstring*>(reader.CoGetPointer(kIMscanInitText));
}
inline const DeviceInfo* ReadDeviceInfo(const cCollaborator& reader)
{
    return static_cast<const DeviceInfo*>(reader.CoGetPointer(kIMdeviceInfo));
}
/// kIMhwDeviceName, kIMhwModelString, kIMhwModelName: NUL-terminated wide texts.
inline const wchar_t* ReadDeviceText(const cCollaborator& reader, int32_t id)
{
    return static_cast<const wchar_t*>(reader.CoGetPointer(id));
}
inline const TpixelRect* ReadScanArea(const cCollaborator& reader)
{
    return static_cast<const TpixelRect*>(reader.CoGetPointer(kIMscanArea));
}

/// Makes the scanner model the client chose and opens it: one call, then the creator is discarded.
class TscanSrc
{
public:
    TscanSrc(CollaboratorHub* hub, DriverFactory& drivers) : m_hub(hub), m_drivers(drivers) {}
    virtual ~TscanSrc() = default;

    /// The opened model of `deviceId` (empty: the default device), or null with *error and *record set.
    virtual std::unique_ptr<TScannerModelOska> createScanner(Status* error, ErrorEntry* record,
                                                             std::wstring_view deviceId);

private:
    CollaboratorHub* m_hub;
    DriverFactory& m_drivers;
};

} // namespace vortal
