/*
 * Drives one scanner through the driver's device object and acts as the source stage of the scan
 * pipeline. The constructor creates the device and its hardware stages, `openDevice` opens it and
 * publishes its values, `init` sends the scan settings, links the stages and downloads tone
 * tables, `produceLines` reads the image block by block, and `term` ends the scan. Other stages
 * read and set the model's state by message id through the CoPublisher methods, many of which ask
 * the driver at each read. Driver events are only stored by `onEvent` and read later by id. A null
 * extension pointer selects another driver call or a fixed answer.
 */
#include "device/scanner/TScannerModelOska.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/EngineLock.h"
#include "core/base/FixedPoint.h"
#include "core/base/Log.h"
#include "core/base/ProfileScope.h"
#include "device/control/FoldControlBlocks.h"
#include "device/hardware/DeviceErrorMap.h"
#include "device/hardware/DeviceLimits.h"
#include "device/hardware/DevicePointers.h"
#include "device/hardware/TgeomOskaHW.h"
#include "device/hardware/TimtypOskaHW.h"
#include "device/hardware/TlutOskaHW.h"
#include "device/hardware/TmatrOskaHW.h"
#include "device/hardware/TscanAttribOska.h"
#include "device/scanner/CFenwynClassFactory.h"
#include "device/scanner/FenwynGuidMap.h"
#include "platform/driver/DeviceFacets.h"
#include "platform/driver/DriverFactory.h"
#include "platform/driver/ScannerDevice.h"

#include <algorithm>
#include <optional>

namespace vortal {

namespace {

constexpr const char* kStageName = "TScanModelOska";

/// The engine lock, let go of for the scope while the worker waits for the device.
class DeviceWait
{
public:
    explicit DeviceWait(CollaboratorHub* hub)
    {
        // Without a hub there is no lock to let go of and the optional stays empty. Otherwise its
        // lifetime, which ends with the enclosing block, is the time the lock is not held.
        if (hub != nullptr)
            m_letGo.emplace(hub->Services().lock);
    }

private:
    std::optional<EngineLock::LetGo> m_letGo;
};

void logPipelines(const char* text)
{
    // The text travels as an argument and not as the format, so a percent sign in it would be
    // printed as it stands.
    LogMessage(LogCategory::Pipelines, 0, "%s", text);
}

std::wstring firstChars(const std::wstring& text)
{
    return text.substr(0, std::min(text.size(), TScannerModelOska::kMaxModelChars));
}

/// Media types of a media format (first, last, fallback).
struct MediaRange
{
    int32_t format, first, last;
};
// The ranges do not overlap, so a type belongs to one format: 1 to 10 to format 2, 11 to 16 to
// format 1, 17 to 20 to format 3. `clampMediaType` uses the first type of a range as its fallback.
constexpr MediaRange kMediaRanges[] = {{1, 11, 16}, {2, 1, 10}, {3, 17, 20}};

} // namespace

// --- Construction and opening
// --------------------------------------------------------------------------------

TScannerModelOska::TScannerModelOska(CollaboratorHub* hub, const DeviceInfo& info, const Guid& classId,
                                     DriverFactory& drivers)
    : Tsource(hub), m_info(info), m_drivers(drivers)
{
    setName(kStageName);
    Guid clsid = classId;
    // A class id from the enumerator is used as it is; only a null one is looked up in the GUID
    // map. A failure is kept in m_constructionError with m_device still null, because a
    // constructor has no status to return; `openDevice` reports it.
    if (clsid.isNull()) {
        m_constructionError = mapGuid(m_info.deviceClass, &clsid);
        if (m_constructionError != kErrNone)
            return;
    }
    DriverAnswer<std::shared_ptr<ScannerDevice>> made = m_drivers.createDevice(clsid);
    if (made.failed() || made.value == nullptr) {
        ErrorEntry record(kConnectRecordKind, 0, made.failed() ? made.result : kDrvOutOfMemory);
        (void)CoPutPointer(kIMerrorRecord, &record);
        m_constructionError = LogError(kErrDeviceConnect);
        return;
    }
    m_device = std::move(made.value);
    // Fetched once and kept for the model's life. Null means the device lacks that group of calls,
    // so a pointer has to be tested before it is used.
    m_ext1 = m_device->extension1();
    m_ext2 = m_device->extension2();
    m_ext3 = m_device->extension3();
    m_ext6 = m_device->extension6();
    m_ext8 = m_device->extension8();
    m_ext10 = m_device->extension10();

    m_matrix = std::make_unique<TmatrOskaHW>(hub, m_device);
    m_geometry = std::make_unique<TgeomOskaHW>(hub, m_device);
    m_tone = std::make_unique<TlutOskaHW>(hub, m_device);
    m_attributes = std::make_unique<TscanAttribOska>(hub, m_device);
    m_imageType = std::make_unique<TimtypOskaHW>(hub, m_device);
    m_modelString = firstChars(m_info.modelText);
    // kIMuseQUM is not subscribed here but at the end of `openDevice`, since its handler switches
    // the adapter on the device, which is not open yet.
    CoSubscribeQuiet(kIMendSession);
    CoSubscribeQuiet(kIMcancelScan);
}

TScannerModelOska::~TScannerModelOska()
{
    // The driver's event thread must be done with this object before anything of it goes.
    if (m_ext10 != nullptr && m_eventsRegistered)
        (void)m_ext10->registerEvents(0, nullptr);
    // Unsubscribing comes before the close, so that no handler for these ids is started while the
    // device is being closed.
    CoUnsubscribe(kIMendSession);
    CoUnsubscribe(kIMcancelScan);
    CoUnsubscribe(kIMuseQUM);
    if (m_device)
        (void)m_device->close();
    // Unlink the hardware chain before its stages go.
    if (m_tone)
        (void)m_tone->setSource(nullptr);
    if (m_imageType)
        (void)m_imageType->setSource(nullptr);
    if (m_matrix)
        (void)m_matrix->setSource(nullptr);
    // The stages are destroyed here, after their links are cleared and while m_device is still
    // held, because members go only after the destructor's body.
    m_geometry.reset();
    m_tone.reset();
    m_attributes.reset();
    m_imageType.reset();
    m_matrix.reset();
}

Status TScannerModelOska::mapGuid(const Guid& deviceClass, Guid* classId)
{
    // The full qualification reaches the free function; the bare name would find this member and
    // call itself without end.
    return ::vortal::mapGuid(deviceClass, classId);
}

Status TScannerModelOska::mapDriverError(DriverResult result)
{
    // A success returns without logging. A failure needs the device for its mapping, so without
    // one the general device failure is raised.
    if (!driverFailed(result))
        return kErrNone;
    if (!m_device)
        return LogError(kErrDeviceFailure);
    return mapDeviceError(*this, *m_device, result);
}

Status TScannerModelOska::openDevice()
{
    // A failure stored by the constructor is reported first, before the pointers it left null are
    // tested.
    if (m_constructionError != kErrNone)
        return LogError(m_constructionError);
    if (!m_device || !m_matrix || !m_geometry || !m_tone || !m_attributes || !m_imageType)
        return LogError(kErrNoMemory);

    // Extension 11 takes the whole device record; the basic call gets four of its fields one by
    // one.
    DeviceExtension11* ext11 = m_device->extension11();
    DriverResult result = ext11 != nullptr ? ext11->openWithInfo(m_info)
                                           : m_device->open(m_info.deviceClass, m_info.openText,
                                                            m_info.deviceCode, m_info.modelText);
    if (driverFailed(result))
        return mapDriverError(result);
    // The initial value has to be sent here: a later put of kIMlampTimeout reaches the device only
    // if it differs from m_lampTimeout.
    result = m_device->setLampTimeout(m_lampTimeout);
    if (driverFailed(result))
        return mapDriverError(result);

    // Has to follow the open, because connecting asks the device for its connect record.
    m_attributes->connect();
    // Reads and puts of these ids now arrive at the CoPublisher methods below. An id without a
    // case there reads as 0 or null: kIMadfPageDone is one, and matters only as a message in
    // `CoReceiveMessage`.
    for (const int32_t id : {kIMuseADF,
                             kIMuseADFDuplex,
                             kIMadfSimplexCapable,
                             kIMhwLutEntries,
                             kIMhwLutMaxValue,
                             kIMhwLutBytesPerEntry,
                             kIMdeviceInfoCode,
                             kIMdeviceInfo,
                             kIMhwDeviceName,
                             kIMhwColorCapable,
                             kIMhwLut10Bit,
                             kIMhwLutPerChannel,
                             kIMareaWidthInches,
                             kIMareaHeightInches,
                             kIMareaWidth,
                             kIMareaHeight,
                             kIMareaWidthFlatbed,
                             kIMareaHeightFlatbed,
                             kIMareaWidthADF,
                             kIMareaHeightADF,
                             kIMareaWidthQUM,
                             kIMareaHeightQUM,
                             kIMscanArea,
                             kIMadfAvailable,
                             kIMadfReady,
                             kIMadfPageDone,
                             kIMhasQUM,
                             kIMhwLampCheck,
                             kIMhwSpareValue,
                             kIMhwMaxResolution,
                             kIMhwOpticalResolution,
                             kIMhwBitDepth,
                             kIMmediaType,
                             kIMmediaFormat,
                             kIMhwGeometryFlag,
                             kIMscanCount,
                             kIMbornOnDate,
                             kIMhwValueA,
                             kIMhwValueB,
                             kIMpageAnalysisParam70,
                             kIMlampTimeout,
                             kIMscanInitText,
                             kIMqumOrientation,
                             kIMadfOrientation,
                             kIMhwDetectEndOfPage,
                             kIMfixedPageLength,
                             kIMhwPageBackground,
                             kIMhwScannerType,
                             kIMnetworkState,
                             kIMhwModelString,
                             kIMhwModelName,
                             kIMadfDuplex,
                             kIMhwExt2Query1,
                             kIMhwExt2Query0,
                             kIMqumTemplateNumber,
                             kIMhwDustAndScratchAvailable,
                             kIMs3LAvailable,
                             kIMhwNativeResolution,
                             kIMmaxSourceResolution,
                             kIMdeviceEventProgress,
                             kIMdeviceEvent,
                             kIMmediaFormat})
        CoPublish(id);
    // Comes after the publishing because the handler reads kIMhasQUM, which this model itself
    // answers.
    CoSubscribe(kIMuseQUM);

    const DriverAnswer<int32_t> type = m_device->scannerType();
    if (type.failed())
        return mapDriverError(type.result);
    // Type 1 is a scanner with a feeder only, so the feeder is chosen at once. The put returns
    // through `CoPublisherPutValue` and therefore needs kIMuseADF to be published already.
    if (type.value == 1)
        (void)CoPutValue(kIMuseADF, 1);
    return kErrNone;
}

// --- The scan
// ------------------------------------------------------------------------------------------------

Transform* TScannerModelOska::buildHardwareChain()
{
    // The hardware stages program the device for the image whose scan this is.
    for (Transform* stage : std::initializer_list<Transform*>{m_geometry.get(), m_matrix.get(), m_imageType.get(),
                                                              m_tone.get()})
        stage->setStageImage(stageImage());
    (void)m_matrix->setSource(m_geometry.get());
    (void)m_imageType->setSource(m_matrix.get());
    (void)m_tone->setSource(m_imageType.get());
    // Read at each build and not kept, so a changed deep-pixel setting takes effect with the next
    // `init`.
    const bool deep = CoGetValue(kIMscanDeepPixel) != 0;
    m_imageType->setDeepPixel(deep);
    m_tone->setDeepPixel(deep);
    m_tone->setSourceMode(m_sourceMode);
    if (Hub() != nullptr)
        for (Transform* stage : std::initializer_list<Transform*>{m_geometry.get(), m_matrix.get(),
                                                                  m_imageType.get(), m_tone.get()})
            stage->setProfileSlot(Hub()->Services().profiler.registerSection(stage->getName()));
    // The chain runs geometry, matrix, image type, tone. `init` and `term` call only this last
    // stage and rely on the links made above.
    return m_tone.get();
}

void TScannerModelOska::foldStagesIntoDevice()
{
    foldControlBlocks(m_geometry.get(), downstream());
}

ScanInitRecord TScannerModelOska::makeScanInitRecord()
{
    LogMessage(LogCategory::Pipelines, 3,
               "Warning: TScannerModelOska trying to get kIMpreviewType which has no publisher");
    // Collects the settings of the coming scan from the hub and from the model's own feeder and
    // template members. The later fields are filled only for devices with extension 10 and
    // otherwise keep the record's defaults.
    ScanInitRecord record;
    record.preview = CoGetValue(kIMpreviewType) == kIMpreviewScan ? 1 : 0;
    record.useAdapter = CoGetValue(kIMuseQUM) != 0 ? 1 : 0;
    record.useFeeder = m_useADF;
    // A negative counts only with the adapter in use: with kIMuseQUM at 0 the field is 0 whatever
    // kIMphotNeg says.
    record.negative = record.useAdapter != 0 && CoGetValue(kIMphotNeg) != 0 ? 1 : 0;
    record.deepPixel = CoGetValue(kIMscanDeepPixel) != 0 ? 1 : 0;
    // m_adfDuplex can still be set after the feeder was switched off, so both are tested.
    record.duplex = m_useADF != 0 && m_adfDuplex != 0 ? 1 : 0;
    record.templateNumber = static_cast<int16_t>(m_qumTemplateNumber);
    if (m_ext10 == nullptr)
        return record; // the older forms end before the fields below
    if (record.preview == 0) {
        // Templates 1 to 5 pass and other numbers, such as 0 or 6, become 0. For a preview the
        // setting is not read at all.
        const int32_t adapterTemplate = CoGetValue(kIMqumTemplate);
        record.adapterTemplate =
            static_cast<int16_t>(adapterTemplate >= 1 && adapterTemplate <= 5 ? adapterTemplate : 0);
    }
    // The values read with this key belong to the image being scanned, so they are asked under
    // that image and not as global values.
    const uint32_t image = stageImage().key();
    const int32_t imageType = CoGetValueKeyed(kIMimageType, image);
    const bool film = imageType == 3 || imageType == 4;
    // Needs both switches on, a film image type (3 or 4) and no Kodachrome; if one of these is
    // missing, the field is 0.
    record.hardwareDustAndScratch = CoGetValueKeyed(kIMdustAndScratchEnable, image) != 0 &&
                                            CoGetValueKeyed(kIMhwDustAndScratchEnable, image) != 0 &&
                                            CoGetValueKeyed(kIMkodachrome, image) == 0 && film
                                        ? 1
                                        : 0;
    const DriverAnswer<uint8_t> s3l = m_ext10->s3lAvailable();
    const int32_t s3lOn = !s3l.failed() && s3l.value != 0 && film ? 1 : 0;
    // s3lOn is 0 or 1, so the bitwise and keeps only the lowest bit of kIMscanS3L: 1 & 3 gives 1,
    // 1 & 2 gives 0. A failed availability query counts as not available.
    record.s3l = static_cast<uint8_t>(s3lOn & CoGetValue(kIMscanS3L));
    const int32_t defaultType = CoGetValue(kIMdefImageType);
    record.documentGrey = CoGetValue(kIMuserInterface) == 0 && CoGetValue(kIMpipelineMode) == 1 &&
                                  (defaultType == 2 || defaultType == 0)
                              ? 1
                              : 0;
    return record;
}

DriverResult TScannerModelOska::sendScanInit(const ScanInitRecord& record)
{
    // The same record goes to the first form the device offers, in the order extension 10,
    // extension 8, extension 3, basic call.
    if (m_ext10 != nullptr) {
        // Events are registered before the scan init, so those raised during it can already reach
        // `onEvent`. A failed query or an empty mask leaves the scan without a new registration
        // but does not stop it.
        const DriverAnswer<EventQuery> events = m_ext10->eventQuery();
        if (!events.failed()) {
            m_events = events.value;
            if (m_events.eventMask != 0) {
                (void)m_ext10->registerEvents(m_events.eventMask, this);
                // Tells the destructor that the driver may hold a pointer to this object and has
                // to be told to drop it.
                m_eventsRegistered = true;
            }
        }
        return m_ext10->scanInitFull(record);
    }
    if (m_ext8 != nullptr)
        return m_ext8->scanInitWithTemplate(record);
    if (m_ext3 != nullptr)
        return m_ext3->scanInitWithDuplex(record);
    return m_device->scanInit(record);
}

Status TScannerModelOska::init()
{
    // Prepares one scan. After the scan init each step runs only while `result` is kErrNone, so
    // the first error skips the rest and is returned after the closing log line.
    m_linesHandled = 0;
    // This flag makes `produceLines` call finalScanInit and marks the first read request; it stays
    // set until a read delivers or is pending.
    m_readFlags = ReadRequest::kFirstReadOfScan;
    m_deviceStatus = 0;
    m_deviceProgress = 0;
    if (!m_device)
        return LogError(m_constructionError != kErrNone ? m_constructionError : kErrNoMemory);
    // `feederReady` answers a hub read and cannot return a status, so its last failure waits here.
    // It is cleared before it is reported, which lets the next `init` go ahead.
    if (driverFailed(m_deferredFailure)) {
        const DriverResult deferred = m_deferredFailure;
        m_deferredFailure = kDrvOk;
        return mapDriverError(deferred);
    }

    Status result = mapDriverError(sendScanInit(makeScanInitRecord()));
    if (result != kErrNone)
        return result;

    m_lastHardwareStage = buildHardwareChain();
    // From here on `term` has a hardware chain to end, even if a later step of this method fails.
    m_scanActive = true;
    // The stages downstream work out their maps here from the calculated geometry, and again below
    // once the device has named its own image size.
    result = downstream() != nullptr ? downstream()->refreshMaps() : kErrNone;
    if (result == kErrNone) {
        std::optional<ProfileScope> profile;
        if (Hub() != nullptr && getProfileSlot() != kNoProfileSlot)
            profile.emplace(Hub()->Services().profiler, getProfileSlot());

        foldStagesIntoDevice();
        // Built after the fold, so that the record takes the image type as the stage's control
        // block holds it by then.
        const ImageTypeRecord type = m_imageType->makeTypeRecord(m_imageType->block().deviceImageType);
        result = mapDriverError(m_device->setImageType(type).result);
        if (result == kErrNone)
            result = m_lastHardwareStage->init();
        if (result == kErrNone) {
            // The chain's output map supplies everything but width and height; those two are
            // replaced by what the device reports, since that is what it will send.
            m_inMap = m_lastHardwareStage->getOutputMap();
            m_outMap = m_inMap;
            const DriverAnswer<ImageSize> size = m_device->imageSize();
            result = mapDriverError(size.result);
            // The reported size later sets the line length and the bounds of each read, so a width
            // or height outside the limits ends the scan here. The height is checked only if the
            // width passed.
            if (result == kErrNone &&
                !(device_limits::checkRange("image width", size.value.width, device_limits::kMinPixelWidth,
                                            device_limits::kMaxPixelWidth) &&
                  device_limits::checkRange("image height", size.value.height, device_limits::kMinPixelHeight,
                                            device_limits::kMaxPixelHeight)))
                result = LogError(kErrDeviceFailure);
            if (result == kErrNone) {
                m_outMap.setWidth(size.value.width);
                m_outMap.setHeight(size.value.height);
                m_inMap = m_outMap;
                result = downstream() != nullptr ? downstream()->refreshMaps() : kErrNone;
            }
        }
        if (result == kErrNone) {
            // Starts the count that `produceLines` sets against the map's height.
            m_linesRead = 0;
            result = downloadToneTables();
        }
        if (result == kErrNone)
            result = afterToneTables();
        if (result == kErrNone && !m_scanInitText.empty()) {
            const DriverResult sent = m_device->sendScanInitText(m_scanInitText);
            // Cleared before the outcome is looked at, so the text goes out with one scan only,
            // even when sending fails. A device that does not support the call is no error.
            m_scanInitText.clear();
            if (sent != kDrvNotSupported)
                result = mapDriverError(sent);
        }
    }
    // A star before the name marks a stage whose transform is not skipped.
    LogMessage(LogCategory::Pipelines, 3, "Init %c%-25s w %d   h %d   rx %d   ry %d",
               m_skipTransform ? ' ' : '*', getName().c_str(), m_outMap.width(), m_outMap.height(),
               static_cast<int>(m_outMap.xResolution()), static_cast<int>(m_outMap.yResolution()));
    return result;
}

Status TScannerModelOska::downloadToneTables()
{
    const DriverAnswer<uint8_t> takes = m_device->takesToneTables();
    if (takes.failed())
        return mapDriverError(takes.result);
    // Zero is an answer and not a failure: the device takes no tables and the scan goes on without
    // a download.
    if (takes.value == 0)
        return kErrNone;
    const ToneTableRecord* tables = ReadToneTables(*this);
    if (tables == nullptr || tables->byteSize == 0) {
        // The tone stage refused the device's table geometry: the curves stay in software.
        LogMessage(LogCategory::Pipelines, 3, "TScannerModelOska: no tone tables for the device, none sent");
        return kErrNone;
    }
    return mapDriverError(m_device->sendToneTables(*tables));
}

int32_t TScannerModelOska::cancelLevel() const
{
    return CoGetValue(kIMcancelLevel);
}

void TScannerModelOska::raiseCancelLevel()
{
    // The level is only raised: 0, 1 or 2 becomes 3, while 3 or more stays as it is.
    if (cancelLevel() < 3)
        (void)CoPutValue(kIMcancelLevel, 3);
}

void TScannerModelOska::postBufferMessages()
{
    // `onEvent` stores what the driver reports without posting anything, so these posts from the
    // read loop are what tells readers to fetch the two event values again.
    if (m_ext10 != nullptr) {
        CoPostMessage(kIMdeviceEventProgress);
        CoPostMessage(kIMdeviceEvent);
    }
    CoPostMessage(kIMprogress);
}

Status TScannerModelOska::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    // The request is copied and the count set to 0 first, so an early return, whether an error, a
    // cancel or the end of the image, reports no lines.
    int64_t wanted = *lines;
    *lines = 0;
    if (!m_device)
        return LogError(kErrDeviceFailure);
    if (m_readFlags == ReadRequest::kFirstReadOfScan) {
        DriverResult result;
        {
            // The block ends the wait before the result is logged and mapped, so the hub and the
            // members are used with the lock held again.
            const DeviceWait wait(Hub());
            result = m_device->finalScanInit();
        }
        logPipelines("TScannerModelOska: finalScanInit");
        if (driverFailed(result))
            return mapDriverError(result);
        // Drops what events stored up to the end of the final init, so that readers do not take it
        // for the state of the reads that follow.
        m_deviceStatus = 0;
        m_deviceProgress = 0;
    }

    const int64_t bytesPerLine = m_outMap.bytesPerLine();
    // The smallest of the request, the lines left and the buffer's room: 100 asked, 950 of 1000
    // already read and a buffer of 64 give 50. At the end of the image this is 0, which returns
    // success with no lines.
    wanted = std::min<int64_t>({wanted, int64_t{m_outMap.height()} - m_linesRead, buffer->lines()});
    if (wanted <= 0)
        return kErrNone;
    if (bytesPerLine <= 0 || buffer->data() == nullptr)
        return LogError(kErrDeviceFailure);
    // Both factors are positive by the tests above, and the 64-bit product holds sizes that would
    // overflow 32 bits.
    const int64_t size = wanted * bytesPerLine;
    const std::span<uint8_t> target(buffer->data(), static_cast<size_t>(size));

    // Remembers that the device made this call wait. The first-read flag is cleared by then, so it
    // could no longer show that the start of data is still to be announced.
    bool pending = false;
    DriverAnswer<int64_t> answer;
    do {
        const ReadRequest request{m_readFlags, bytesPerLine};
        {
            const DeviceWait wait(Hub());
            answer = m_ext10 != nullptr
                         ? m_ext10->readScanDataWithOption(request, target, DeviceExtension10::kReadOption)
                         : m_device->readScanData(request, target);
        }
        if (answer.result == kDrvDataPending) {
            // The device has already seen the first request, so the repeated one must not carry
            // the first-read flag again.
            m_readFlags = 0;
            pending = true;
            postBufferMessages();
        }
        // A cancel asked for through the hub is noticed between two reads. The device is told if
        // it has extension 10; in either case the loop ends and the test after it returns
        // kErrCancelled.
        if (!answer.failed() && cancelLevel() != 0) {
            logPipelines("TScannerModelOska: SW cancel detected");
            if (m_ext10 != nullptr) {
                logPipelines("TScannerModelOska: Sending m_pOska12->cancelScan to device");
                (void)m_ext10->cancelScan();
            } else {
                logPipelines("TScannerModelOska: T_EVENT_SW_CANCEL not supported by device");
            }
            break;
        }
    } while (answer.result == kDrvDataPending);

    if (answer.failed()) {
        const Status result = mapDriverError(answer.result);
        // A cancel on the scanner itself arrives as a failed read. Raising the level makes it
        // visible to whatever reads kIMcancelLevel, just like a cancel by the client.
        if (result == kErrCancelled) {
            logPipelines("TScannerModelOska: HW cancel detected");
            raiseCancelLevel();
        }
        return result;
    }
    postBufferMessages();
    // Bytes already in the buffer are given up here: *lines is still 0 and m_linesRead does not
    // move.
    if (cancelLevel() != 0)
        return kErrCancelled;
    const int64_t count = answer.value;
    // Only whole lines within the request are accepted. For 50 lines of 3000 bytes, 150000 and
    // 3000 pass, 4500 is no whole number of lines and 153000 is too many. An answer of 0 passes
    // and delivers no lines.
    if (count < 0 || count > size || count % bytesPerLine != 0) {
        LogMessage(LogCategory::Pipelines, 3,
                   "TScannerModelOska: the device answered %lld bytes for a read of %lld (%lld a line)",
                   static_cast<long long>(count), static_cast<long long>(size),
                   static_cast<long long>(bytesPerLine));
        return LogError(kErrDeviceFailure);
    }
    // Posted for the first block, and also for a later one whose read was pending. It comes after
    // the checks, so a refused answer announces nothing.
    if (m_readFlags == ReadRequest::kFirstReadOfScan || pending)
        CoPostMessage(kIMscanDataStart);
    // Until the next `init` no read is a first one. The line count below cannot exceed `wanted`,
    // which began as an int32_t, so the narrowing keeps its value.
    m_readFlags = 0;
    *lines = static_cast<int32_t>(count / bytesPerLine);
    m_linesRead += *lines;
    return kErrNone;
}

Status TScannerModelOska::term()
{
    std::optional<ProfileScope> profile;
    if (Hub() != nullptr && getProfileSlot() != kNoProfileSlot)
        profile.emplace(Hub()->Services().profiler, getProfileSlot());
    // Refills the number of driver queries `feederReady` may spend before it answers from memory.
    m_adfQueryBudget = kFeederQueries;
    logPipelines("TScannerModelOska:term - sending m_pOska->scanTerm to cleanout ADF");
    // An error here is kept and not returned at once, so that the stages are still ended; it is
    // reported only if nothing later fails.
    const Status first = m_device ? mapDriverError(m_device->scanTerm()) : kErrNone;
    // Closes the profile section here, so the time of the base class and the hardware chain is not
    // counted to this one.
    profile.reset();
    const Status base = Transform::term();
    if (base != kErrNone)
        return base;
    m_linesRead = 0;
    Status second = kErrNone;
    // m_lastHardwareStage is set just before this flag in `init`, so the flag guards the pointer
    // and keeps a second `term` from ending the chain again.
    if (m_scanActive) {
        second = m_lastHardwareStage->term();
        m_scanActive = false;
    }
    // During a shutdown the result is a cancel, whatever the chain or the device reported.
    if (CoGetValue(kIMshuttingDown) != 0)
        second = kErrCancelled;
    return second != kErrNone ? second : first;
}

Status TScannerModelOska::checkLampTimeout()
{
    // Has to be called repeatedly, as the idle time is measured between calls. Activity, a lamp
    // that is off or a failed query starts the measurement over.
    if (CoGetValue(kIMactivity) != 0 || !m_device) {
        m_lampOnSince.reset();
        return kErrNone;
    }
    const DriverAnswer<uint8_t> lamp = m_device->lampOn();
    if (lamp.failed() || lamp.value == 0) {
        m_lampOnSince.reset();
        return kErrNone;
    }
    const int64_t now = Hub() != nullptr ? Hub()->Services().clock.ticks60() : 0;
    // Time counts from the first idle call that finds the lamp on, not from when it was lit.
    // Without a hub the clock reads 0 each time, so no time passes.
    if (!m_lampOnSince)
        m_lampOnSince = now;
    if (now - *m_lampOnSince > kLampOffTicks) {
        (void)m_device->lampOff();
        // Forgetting the start lets a lamp that is lit again have the full time.
        m_lampOnSince.reset();
    }
    return kErrNone;
}

DriverResult TScannerModelOska::onEvent(int32_t, int32_t code, int32_t parameter, int32_t)
{
    // Called by the driver on its event thread, so it touches only the two stored values and
    // leaves the hub alone; `CoPublisherGetValue` loads them later.
    if (code == kDriverEventProgress) {
        m_deviceProgress = parameter;
        return kDrvOk;
    }
    // The status is the position in the table plus 1, so the third code gives 3 and 0 stays free
    // for no event yet. An unlisted code changes nothing and is still answered with success.
    for (size_t i = 0; i < kDriverStatusEvents.size(); ++i)
        if (kDriverStatusEvents[i] == code)
            m_deviceStatus = static_cast<int32_t>(i + 1);
    return kDrvOk;
}

// --- Messages
// ------------------------------------------------------------------------------------------------

void TScannerModelOska::CoReceiveMessage(int32_t id)
{
    if (!m_device)
        return;
    switch (id) {
    case kIMuseQUM: {
        const bool wanted = CoGetValue(kIMuseQUM) != 0;
        // m_adapterOn holds the last known state of the adapter, so the device is called only when
        // the wish differs from it.
        if (!wanted && m_adapterOn != 0) {
            (void)m_device->switchAdapter(0);
            m_adapterOn = 0;
        } else if (wanted && m_adapterOn == 0) {
            // If the device has no adapter or refuses to switch, the setting goes back to 0, so
            // the hub does not show an adapter in use. m_adapterOn is 0 then as well, so a message
            // caused by that put changes nothing.
            if (CoGetValue(kIMhasQUM) == 0)
                (void)CoPutValue(kIMuseQUM, 0);
            else if (driverFailed(m_device->switchAdapter(1)))
                (void)CoPutValue(kIMuseQUM, 0);
            else
                m_adapterOn = 1;
        }
        break;
    }
    case kIMcancelScan:
        if (m_ext10 != nullptr) {
            logPipelines(
                "TScannerModelOska: kIMcancelScan received - sending m_pOska12->cancelScan to device");
            (void)m_ext10->cancelScan();
        } else {
            logPipelines(
                "TScannerModelOska: kIMcancelScan received - T_EVENT_SW_CANCEL not supported by device");
        }
        // The scan is ended on the device whether or not it could be told of the cancel, since
        // this is also what clears the feeder.
        logPipelines("TScannerModelOska: kIMcancelScan received - sending m_pOska->scanTerm to cleanout ADF");
        (void)m_device->scanTerm();
        break;
    case kIMadfPageDone:
        if (CoGetValue(kIMadfAvailable) != 0)
            (void)m_device->feederPageDone();
        break;
    case kIMendSession:
        // Only a session that ends while the engine is busy breaks off the scan and closes the
        // device here; otherwise the close is left to the destructor.
        if (CoGetValue(kIMbusyState) != 0) {
            logPipelines("TScannerModelOska: kIMendSession - sending m_pOska->scanTerm to cleanout ADF");
            (void)m_device->scanTerm();
            (void)m_device->close();
        }
        break;
    default:
        break;
    }
}

// --- Values
// --------------------------------------------------------------------------------------------------

int32_t TScannerModelOska::mapped(DriverResult result, int32_t value)
{
    // A hub read has no way to return an error, so the failure is raised through `mapDriverError`
    // and the reader gets 0. A 0 can therefore be a real answer or a failed query.
    if (driverFailed(result)) {
        (void)mapDriverError(result);
        return 0;
    }
    return value;
}

bool TScannerModelOska::isColorCapable()
{
    const DriverAnswer<uint8_t> answer = m_device->colourCapable();
    // A failed query counts as no colour and raises no error.
    return !answer.failed() && answer.value != 0;
}

int32_t TScannerModelOska::scanAreaX(uint8_t adapter, uint8_t feeder)
{
    // With extension 6 the area depends on the current template number, so a changed template can
    // change the answer; the basic call knows only adapter and feeder.
    const DriverAnswer<int32_t> answer =
        m_ext6 != nullptr
            ? m_ext6->areaWidthForTemplate(adapter, static_cast<uint16_t>(m_qumTemplateNumber), feeder)
            : m_device->areaWidth(adapter, feeder);
    return mapped(answer.result, answer.value);
}

int32_t TScannerModelOska::scanAreaY(uint8_t adapter, uint8_t feeder)
{
    const DriverAnswer<int32_t> answer =
        m_ext6 != nullptr
            ? m_ext6->areaHeightForTemplate(adapter, static_cast<uint16_t>(m_qumTemplateNumber), feeder)
            : m_device->areaHeight(adapter, feeder);
    return mapped(answer.result, answer.value);
}

int32_t TScannerModelOska::areaWidth()
{
    return scanAreaX(CoGetValue(kIMuseQUM) != 0, CoGetValue(kIMuseADF) != 0);
}

int32_t TScannerModelOska::areaHeight()
{
    return scanAreaY(CoGetValue(kIMuseQUM) != 0, CoGetValue(kIMuseADF) != 0);
}

int32_t TScannerModelOska::areaWidthInches()
{
    // The device counts areas in units of 1/300 inch: 2550 is 8.5 inches, which in 16.16 fixed
    // point is 557056.
    return doubleToFixed(areaWidth() / 300.0);
}

int32_t TScannerModelOska::areaHeightInches()
{
    return doubleToFixed(areaHeight() / 300.0);
}

TpixelRect TScannerModelOska::scanAreaRect(uint8_t adapter, uint8_t feeder)
{
    // The height goes in before the width, after the two zero origins.
    return TpixelRect(0, 0, scanAreaY(adapter, feeder), scanAreaX(adapter, feeder));
}

int32_t TScannerModelOska::deviceBitDepth()
{
    const DriverAnswer<int32_t> answer =
        m_device->bitDepth(CoGetValue(kIMuseQUM) != 0, CoGetValue(kIMuseADF) != 0);
    // The member keeps the latest answer, which is 0 after a failed query.
    m_bitDepth = mapped(answer.result, answer.value);
    return m_bitDepth;
}

int32_t TScannerModelOska::mediaFormatFromValues()
{
    // Worked out anew at each read; m_mediaFormat only keeps the last result. An adapter both
    // chosen and present gives 2 for negatives and 1 for positives, and 3 stands for everything
    // else.
    if (CoGetValue(kIMuseQUM) != 0 && CoGetValue(kIMhasQUM) != 0)
        m_mediaFormat = CoGetValue(kIMphotNeg) != 0 ? 2 : 1;
    else
        m_mediaFormat = 3;
    return m_mediaFormat;
}

int32_t TScannerModelOska::clampMediaType()
{
    const int32_t format = mediaFormatFromValues();
    for (const MediaRange& range : kMediaRanges) {
        if (range.format != format)
            continue;
        // A type left over from another format is replaced: with format 3, type 5 becomes 17 and
        // kIMmediaType is posted so that readers fetch it again. That next read finds 17 in range
        // and posts nothing more.
        if (m_mediaType < range.first || m_mediaType > range.last) {
            m_mediaType = range.first;
            CoPostMessage(kIMmediaType);
        }
        return m_mediaType;
    }
    // Reached only by a format without a row in the table.
    m_mediaType = 0;
    return m_mediaType;
}

int32_t TScannerModelOska::feederReady()
{
    // When the budget is used up, the last answer is repeated without a driver call until `term`
    // refills it.
    if (m_adfQueryBudget == 0)
        return m_adfReady;
    const DriverAnswer<uint8_t> present = m_device->feederAvailable();
    if (present.failed()) {
        (void)mapDriverError(present.result);
        return 0;
    }
    // Without a feeder the answer is 0, but the remembered state and the budget stay as they were.
    if (present.value == 0)
        return 0;
    const DriverAnswer<uint8_t> ready = m_device->feederReady();
    if (ready.failed()) {
        // Kept for the next `init`, which reports it as a status; a later successful query clears
        // it again.
        m_deferredFailure = ready.result;
        (void)mapDriverError(ready.result);
        m_adfReady = 0;
    } else {
        m_adfReady = ready.value != 0 ? 1 : 0;
        m_deferredFailure = kDrvOk;
        // Only a successful readiness query uses up budget, and the count does not go below 0.
        m_adfQueryBudget = std::max(0, m_adfQueryBudget - 1);
    }
    return m_adfReady;
}

int32_t TScannerModelOska::CoPublisherGetValue(int32_t id)
{
    if (!m_device)
        return 0;
    // Both helpers send a driver answer through `mapped`, so a failure raises an error and reads
    // as 0. Cases that handle failure in another way do not use them for it.
    const auto byteValue = [this](DriverAnswer<uint8_t> answer) {
        return mapped(answer.result, answer.value);
    };
    const auto intValue = [this](DriverAnswer<int32_t> answer) {
        return mapped(answer.result, answer.value);
    };
    switch (id) {
    case kIMdeviceEvent:
        return m_deviceStatus.load();
    case kIMdeviceEventProgress:
        return m_deviceProgress.load();
    case kIMmediaType:
        return clampMediaType();
    case kIMmediaFormat:
        return mediaFormatFromValues();
    case kIMbornOnDate:
        return intValue(m_device->bornOnDate());
    case kIMscanCount:
        return intValue(m_device->scanCount());
    case kIMhwExt2Query1:
        return m_ext2 != nullptr ? intValue(m_ext2->query(1)) : 0;
    case kIMhwExt2Query0:
        return m_ext2 != nullptr ? intValue(m_ext2->query(0)) : 0;
    case kIMhwColorCapable:
        return isColorCapable() ? 1 : 0;
    case kIMhwLut10Bit:
        return hasLut10Bit() ? 1 : 0;
    case kIMhwLutPerChannel:
        return hasLutPerChannel() ? 1 : 0;
    case kIMareaWidthInches:
        return areaWidthInches();
    case kIMareaHeightInches:
        return areaHeightInches();
    case kIMareaWidth:
        return areaWidth();
    case kIMareaHeight:
        return areaHeight();
    case kIMareaWidthFlatbed:
        return scanAreaX(0, 0);
    case kIMareaHeightFlatbed:
        return scanAreaY(0, 0);
    case kIMareaWidthADF:
        return scanAreaX(0, 1);
    case kIMareaHeightADF:
        return scanAreaY(0, 1);
    case kIMareaWidthQUM:
        return scanAreaX(1, 0);
    case kIMareaHeightQUM:
        return scanAreaY(1, 0);
    case kIMadfReady:
        return feederReady();
    case kIMadfAvailable:
        return byteValue(m_device->feederAvailable());
    case kIMuseADF:
        return m_useADF;
    case kIMhasQUM:
        return byteValue(m_device->hasAdapter());
    case kIMadfSimplexCapable:
        return m_ext3 != nullptr ? byteValue(m_ext3->feederSimplexCapable()) : 0;
    case kIMuseADFDuplex:
        return m_adfDuplex;
    case kIMhwDustAndScratchAvailable:
        return m_ext10 != nullptr ? m_ext10->hardwareDustScratchAvailable().value : 0;
    case kIMs3LAvailable:
        return m_ext10 != nullptr ? m_ext10->s3lAvailable().value : 0;
    case kIMhwLampCheck: {
        const DriverAnswer<uint8_t> answer = m_device->adapterLampCheck();
        // The check also refreshes the adapter state that the kIMuseQUM handler compares with; a
        // failed check leaves it alone.
        if (!answer.failed())
            m_adapterOn = answer.value;
        return byteValue(answer);
    }
    case kIMhwGeometryFlag:
        return m_geometryFlag;
    case kIMhwSpareValue:
        return 0;
    case kIMhwMaxResolution:
    case kIMhwOpticalResolution:
    case kIMhwNativeResolution:
        return intValue(m_device->maxResolution());
    case kIMhwBitDepth:
        return deviceBitDepth();
    case kIMdeviceInfoCode:
        return m_info.deviceCode;
    case kIMhwLutEntries:
        return intValue(m_device->lutEntries());
    case kIMhwLutMaxValue:
        return intValue(m_device->lutMaxValue());
    case kIMhwLutBytesPerEntry:
        return intValue(m_device->lutBytesPerEntry());
    case kIMmaxSourceResolution:
        return intValue(
            m_device->maxSourceResolution(CoGetValue(kIMuseQUM) != 0, CoGetValue(kIMuseADF) != 0));
    case kIMhwPageBackground:
        return byteValue(m_device->pageBackground());
    case kIMhwValueA:
        return intValue(m_device->valueA());
    case kIMhwValueB:
        return intValue(m_device->valueB());
    case kIMpageAnalysisParam70: {
        const DriverAnswer<int32_t> answer = m_device->pageAnalysisParameter();
        // These two failure results still come with a value that is passed on, and no error is
        // raised for them. Other failures are mapped and read as 0.
        if (answer.result == deviceFailure(0x01) || answer.result == deviceFailure(0x02))
            return answer.value;
        return intValue(answer);
    }
    case kIMlampTimeout:
        return m_lampTimeout;
    case kIMqumOrientation:
        return intValue(m_ext6 != nullptr
                            ? m_ext6->adapterOrientationForTemplate(static_cast<int16_t>(m_qumTemplateNumber))
                            : m_device->adapterOrientation());
    case kIMadfOrientation:
        return m_ext1 != nullptr ? intValue(m_ext1->feederOrientation()) : 0;
    case kIMhwDetectEndOfPage:
        return byteValue(m_device->detectsEndOfPage());
    case kIMfixedPageLength:
        // Extension 1 is asked for the current feed mode. Without it, the flatbed counts as a
        // fixed page length with no driver call, and only the feeder is asked about.
        if (m_ext1 != nullptr)
            return byteValue(m_ext1->fixedPageLengthFor(m_useADF));
        return m_useADF == 0 ? 1 : byteValue(m_device->fixedPageLength());
    case kIMhwScannerType: {
        const DriverAnswer<int32_t> answer = m_device->scannerType();
        return answer.failed() ? 0 : answer.value;
    }
    case kIMnetworkState: {
        // Without extension 1 the state is 1. A failed query puts the mapped error into
        // kIMerrorCode and answers 4.
        if (m_ext1 == nullptr)
            return 1;
        const DriverAnswer<int32_t> answer = m_ext1->networkState();
        if (!answer.failed())
            return answer.value;
        (void)CoPutValue(kIMerrorCode, mapDriverError(answer.result));
        return 4;
    }
    case kIMadfDuplex:
        return m_ext1 != nullptr ? byteValue(m_ext1->feederDuplex()) : 0;
    case kIMqumTemplateNumber:
        return m_qumTemplateNumber;
    default:
        return 0;
    }
}

const wchar_t* TScannerModelOska::modelName()
{
    // Resolved at the first read and then kept. The name from extension 6 comes first, and an
    // empty one falls back to the text of the device record. A failure returns null and keeps
    // nothing, so the next read asks again.
    if (m_modelName.empty()) {
        if (m_ext6 != nullptr) {
            const DriverAnswer<std::wstring> answer = m_ext6->modelName();
            if (answer.failed()) {
                (void)mapDriverError(answer.result);
                return nullptr;
            }
            m_modelName = firstChars(answer.value);
        }
        if (m_modelName.empty())
            m_modelName = m_modelString;
    }
    return m_modelName.c_str();
}

void* TScannerModelOska::CoPublisherGetPointer(int32_t id)
{
    // The answers point into the model, which keeps ownership, so they must not be used after it
    // is gone.
    switch (id) {
    case kIMscanInitText:
        return &m_scanInitText;
    case kIMscanArea:
        if (!m_device)
            return nullptr;
        // One member holds the rectangle and each read overwrites it, so a reader that needs the
        // old area has to copy it first.
        m_scanArea = scanAreaRect(CoGetValue(kIMuseQUM) != 0, CoGetValue(kIMuseADF) != 0);
        return &m_scanArea;
    case kIMdeviceInfo:
        return &m_info;
    case kIMhwDeviceName:
        return const_cast<wchar_t*>(m_info.deviceName.c_str());
    case kIMhwModelString:
        return m_modelString.data();
    case kIMhwModelName:
        return m_device ? const_cast<wchar_t*>(modelName()) : nullptr;
    default:
        return nullptr;
    }
}

void TScannerModelOska::CoPublisherPutValue(int32_t id, int32_t value)
{
    if (!m_device)
        return;
    switch (id) {
    case kIMhwGeometryFlag:
        // Only the low byte is kept, so 256 is stored as 0.
        m_geometryFlag = static_cast<uint8_t>(value & 0xFF);
        break;
    case kIMuseADF: {
        // The request decides whether the scanner type is asked: a feeder-only scanner takes the feeder
        // even when the feeder does not say it is available.
        const uint8_t requested = static_cast<uint8_t>(value & 0xFF);
        uint8_t v = requested;
        if (v != 0 && CoGetValue(kIMadfAvailable) == 0)
            v = 0;
        // On a scanner with a feeder only, type 1 overrides both earlier outcomes: a feeder
        // reported as unavailable is still taken, and a request to switch it off sets v back to 1,
        // so nothing changes.
        if (requested != m_useADF) {
            const DriverAnswer<int32_t> type = m_device->scannerType();
            if (!type.failed() && type.value == 1)
                v = 1;
        }
        // The answer for kIMfixedPageLength depends on m_useADF, so its readers are told, but only
        // on a real change.
        if (v != m_useADF) {
            m_useADF = v;
            CoPostMessage(kIMfixedPageLength);
        }
        break;
    }
    case kIMmediaType:
        setMediaType(value);
        break;
    case kIMmediaFormat:
        setMediaFormat(value);
        break;
    case kIMuseADFDuplex:
        // Duplex is accepted only while the feeder is in use, so kIMuseADF has to be put before
        // it; otherwise 0 is stored.
        m_adfDuplex =
            CoGetValue(kIMadfSimplexCapable) != 0 && m_useADF != 0 ? static_cast<uint8_t>(value != 0) : 0;
        break;
    case kIMhwValueB:
        (void)m_device->setValueB(value);
        break;
    case kIMlampTimeout:
        // An unchanged value is not sent again, and a new one is kept whatever the device answers.
        if (value != m_lampTimeout) {
            m_lampTimeout = value;
            (void)m_device->setLampTimeout(value);
        }
        break;
    case kIMnetworkState:
        if (m_ext1 != nullptr)
            (void)m_ext1->setNetworkState(value);
        break;
    case kIMqumTemplateNumber:
        // Takes effect at the next use: the area and orientation queries of extension 6 and the
        // next scan init record.
        m_qumTemplateNumber = value;
        break;
    default:
        break;
    }
}

void TScannerModelOska::CoPublisherPutValue(int32_t id, void* pointer)
{
    // The text is copied, so the caller keeps its own string. The next `init` that gets as far as
    // sending it clears the copy.
    if (id == kIMscanInitText && pointer != nullptr)
        m_scanInitText = *static_cast<const std::wstring*>(pointer);
}

// --- Making the model
// ----------------------------------------------------------------------------------------

std::unique_ptr<TScannerModelOska> TscanSrc::createScanner(Status* error, ErrorEntry* record,
                                                           std::wstring_view deviceId)
{
    Status ignored = kErrNone;
    Status& status = error != nullptr ? *error : ignored;
    status = kErrNone;
    // The factory is needed for this search only and goes away with the call.
    CFenwynClassFactory factory(m_drivers);
    std::unique_ptr<TScannerModelOska> model = factory.CreateScannerModel(m_hub, &status, record, deviceId);
    if (!model)
        return nullptr;
    // If the open fails, its code stays in `status` and the model is destroyed on return, which
    // also closes the device.
    status = model->openDevice();
    if (status != kErrNone)
        return nullptr;
    return model;
}

} // namespace vortal
