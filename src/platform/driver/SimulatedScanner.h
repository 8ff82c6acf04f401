#pragma once

// A scanner driver of our own that implements the device and every facet, for the tests and the
// command-line client.
//
// It answers from a SimulatedScannerConfig (records, values, chosen failures), delivers the lines of
// SimulatedImage (closed formula, see there), records the scan set-up it was given (scan-init record and
// the form it came in, image types, geometries, tone tables, colour matrices, texts, read flags), keeps a
// lamp and an adapter state, logs every call in a CallLog and sends events to the registered sink from a
// thread of its own, which the destructor joins.
//
// Scripted reads, consumed by the reads in order:
// - pending: the next n reads answer kDrvDataPending and deliver nothing;
// - short read: the next read delivers at most n lines;
// - failure at line n: reads deliver up to line n; the read that would deliver line n fails with the given
//   result (kDrvCancelPressed stands for the device's cancel button); once;
// - block at line n: the read that would deliver line n blocks until `cancelScan`, `scanTerm`, `close` or
//   destruction, then answers `cancelledReadResult`.
// A scan runs: scan init (any form) -> image type / geometry -> final scan init -> reads -> scan term.
//
// Threads: every operation may be called from any thread; operations other than a blocked read never
// wait for long. The device must outlive every call made on it.

#include "platform/driver/CallLog.h"
#include "platform/driver/DeviceFacets.h"
#include "platform/driver/ScannerDevice.h"
#include "platform/driver/SimulatedScannerConfig.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vortal {

/// Class id under which the simulated scanner is registered with a DriverFactory.
inline constexpr Guid kSimulatedScannerClassId{0x5EEDCA7Eu, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};

/// What the simulated scanner was given, for tests to check.
struct SimulatedScanRecord
{
    std::optional<DriverCall> scanInitCall; // the form of the last scan set-up
    ScanInitRecord scanInit;                // its fields (those beyond its form are 0)
    std::vector<ImageTypeRecord> imageTypeRequests;
    std::vector<GeometryRecord> geometryRequests;
    int32_t geometryFlag = 0;
    std::vector<ToneTableRecord> toneTables;
    std::vector<ColourMatrix> colourMatrices;
    std::vector<std::wstring> scanInitTexts;
    std::vector<int16_t> readFlags;
    std::optional<DeviceInfo> openedWith;
    bool open = false;
    bool lampOn = false;
    uint8_t adapterOn = 0;
    int32_t lampTimeout = 0;
    int32_t eventMask = 0;
    int64_t linesDelivered = 0; // in the current scan
};

class SimulatedScanner final : public ScannerDevice,
                               public DeviceBandExtension,
                               public DeviceExtension1,
                               public DeviceExtension2,
                               public DeviceExtension3,
                               public DeviceExtension4,
                               public DeviceExtension5,
                               public DeviceExtension6,
                               public DeviceExtension7,
                               public DeviceExtension8,
                               public DeviceExtension9,
                               public DeviceExtension10,
                               public DeviceExtension11,
                               public DeviceExtension12,
                               public DeviceExtension13,
                               public DeviceExtension14
{
public:
    explicit SimulatedScanner(SimulatedScannerConfig config = {});
    ~SimulatedScanner() override;
    SimulatedScanner(const SimulatedScanner&) = delete;
    SimulatedScanner& operator=(const SimulatedScanner&) = delete;

    // --- Test controls -------------------------------------------------------------------------------------
    /// Changes the configuration under the device's lock (facets stay as made).
    template <class Change>
    void configure(Change change)
    {
        std::lock_guard lock(m_mutex);
        change(m_config);
    }
    SimulatedScannerConfig config() const;
    void failCall(DriverCall call, DriverResult result);

    void scriptPendingReads(int32_t count);
    void scriptShortRead(int64_t lines);
    void scriptFailureAtLine(int64_t line, DriverResult result);
    void scriptBlockAtLine(int64_t line);
    /// Waits until a read is blocked by the script; false after `timeout`.
    bool waitUntilReadBlocked(std::chrono::milliseconds timeout);

    /// Queues an event for the event thread to deliver to the registered sink.
    void queueEvent(int32_t first, int32_t code, int32_t parameter, int32_t last);
    /// Waits until every queued event has been delivered; false after `timeout`.
    bool waitForEvents(std::chrono::milliseconds timeout);
    std::thread::id eventThreadId() const { return m_eventThread.get_id(); }

    SimulatedScanRecord recorded() const;
    SimulatedImage image() const;
    const CallLog& callLog() const { return m_log; }

    // --- Facets --------------------------------------------------------------------------------------------
    DeviceBandExtension* bandExtension() override;
    DeviceExtension1* extension1() override;
    DeviceExtension2* extension2() override;
    DeviceExtension3* extension3() override;
    DeviceExtension4* extension4() override;
    DeviceExtension5* extension5() override;
    DeviceExtension6* extension6() override;
    DeviceExtension7* extension7() override;
    DeviceExtension8* extension8() override;
    DeviceExtension9* extension9() override;
    DeviceExtension10* extension10() override;
    DeviceExtension11* extension11() override;
    DeviceExtension12* extension12() override;
    DeviceExtension13* extension13() override;
    DeviceExtension14* extension14() override;

    // --- Base device ---------------------------------------------------------------------------------------
    DriverResult open(const Guid& deviceClass, const std::wstring& openText, uint16_t deviceCode,
                      const std::wstring& modelText) override;
    DriverResult close() override;
    DriverAnswer<GeometryRecord> currentGeometry(const GeometryRecord& request) override;
    DriverAnswer<GeometryAnswer> setGeometry(const GeometryRecord& request, int32_t geometryFlag) override;
    DriverAnswer<ImageTypeRecord> setImageType(const ImageTypeRecord& request) override;
    DriverResult scanInit(const ScanInitRecord& record) override;
    DriverAnswer<ImageSize> imageSize() override;
    DriverResult finalScanInit() override;
    DriverResult scanTerm() override;
    DriverAnswer<int64_t> readScanData(const ReadRequest& request, std::span<uint8_t> buffer) override;
    DriverAnswer<int32_t> areaWidth(uint8_t adapter, uint8_t feeder) override;
    DriverAnswer<int32_t> areaHeight(uint8_t adapter, uint8_t feeder) override;
    DriverAnswer<int32_t> maxResolution() override;
    DriverAnswer<int32_t> bitDepth(uint8_t adapter, uint8_t feeder) override;
    DriverAnswer<uint8_t> colourCapable() override;
    DriverAnswer<int32_t> scanCount() override;
    DriverAnswer<int32_t> bornOnDate() override;
    DriverAnswer<uint8_t> hasAdapter() override;
    DriverAnswer<uint8_t> feederAvailable() override;
    DriverAnswer<uint8_t> feederReady() override;
    DriverAnswer<uint8_t> adapterLampCheck() override;
    DriverResult switchAdapter(uint8_t on) override;
    DriverResult feederPageDone() override;
    DriverAnswer<uint8_t> takesToneTables() override;
    DriverResult sendToneTables(const ToneTableRecord& tables) override;
    DriverAnswer<int32_t> lutEntries() override;
    DriverAnswer<int32_t> lutMaxValue() override;
    DriverAnswer<int32_t> lutBytesPerEntry() override;
    DriverAnswer<int32_t> valueA() override;
    DriverResult setValueB(int32_t value) override;
    DriverAnswer<int32_t> pageAnalysisParameter() override;
    DriverResult setLampTimeout(int32_t timeout) override;
    DriverResult sendScanInitText(const std::wstring& text) override;
    DriverAnswer<int32_t> valueB() override;
    DriverAnswer<int32_t> adapterOrientation() override;
    DriverAnswer<uint8_t> detectsEndOfPage() override;
    DriverAnswer<ConnectCaps> connectCaps() override;
    DriverAnswer<uint8_t> fixedPageLength() override;
    DriverAnswer<uint8_t> pageBackground() override;
    DriverAnswer<uint8_t> lampOn() override;
    DriverResult lampOff() override;
    DriverAnswer<int32_t> maxSourceResolution(uint8_t adapter, uint8_t feeder) override;
    DriverAnswer<int32_t> scannerType() override;
    DriverAnswer<LinearisationRecord> negativeLinearisation() override;
    DriverAnswer<LinearisationRecord> slideLinearisation() override;
    DriverAnswer<ColourMatrix> slideMatrix() override;
    DriverAnswer<ColourMatrix> feederPrintMatrix() override;
    DriverAnswer<ColourMatrix> printMatrix() override;
    DriverAnswer<ColourMatrix> interImageMatrix() override;
    DriverAnswer<InterImageCoefficients> interImageCoefficients() override;
    DriverAnswer<SharpSmoothRecord> sharpSmooth() override;
    DriverAnswer<LinearisationRecord> printLinearisation() override;
    DriverAnswer<BandRecord> bands() override;
    DriverAnswer<ColourMatrix> feederPrintMatrixAlternative() override;
    DriverAnswer<ColourMatrix> printMatrixAlternative() override;
    DriverAnswer<LinearisationRecord> printLinearisationAlternative() override;
    DriverAnswer<SharpSmoothRecord> sharpSmoothAlternative() override;
    DriverAnswer<CapabilityRecord> capabilities() override;
    DriverAnswer<std::vector<PageRecord>> pageAnalysisRecords() override;

    // --- Extensions ----------------------------------------------------------------------------------------
    DriverAnswer<BandRecord> bandsFull() override;
    DriverAnswer<LinearisationRecord> feederPrintLinearisation() override;
    DriverAnswer<LumaRecord> lumaRecord() override;
    DriverAnswer<uint8_t> hasColourMatrix() override;
    DriverResult setColourMatrix(const ColourMatrix& matrix) override;
    DriverAnswer<std::wstring> firmwareVersion() override;
    DriverAnswer<int32_t> networkState() override;
    DriverResult setNetworkState(int32_t state) override;
    DriverAnswer<uint8_t> feederDuplex() override;
    DriverAnswer<int32_t> feederOrientation() override;
    DriverAnswer<GeometryAnswer> setGeometryWithRowFilter(const GeometryRecord& request,
                                                          int32_t geometryFlag) override;
    DriverAnswer<uint8_t> fixedPageLengthFor(uint8_t useFeeder) override;
    DriverAnswer<TuningRecord> flatbedTuning() override;
    DriverAnswer<int32_t> query(int32_t selector) override;
    DriverResult scanInitWithDuplex(const ScanInitRecord& record) override;
    DriverAnswer<uint8_t> feederSimplexCapable() override;
    DriverAnswer<SharpSmoothRecord> positiveSharpSmooth() override;
    DriverAnswer<TuningRecord> positiveTuning() override;
    DriverAnswer<SharpSmoothRecord> negativeSharpSmooth() override;
    DriverAnswer<TuningRecord> negativeTuning() override;
    DriverAnswer<ParamRecord> paramRecord() override;
    DriverAnswer<std::vector<MediaRow>> flatbedMediaTable() override;
    DriverAnswer<std::vector<MediaRow>> positiveMediaTable() override;
    DriverAnswer<std::vector<MediaRow>> negativeMediaTable() override;
    DriverAnswer<int32_t> areaWidthForTemplate(uint8_t adapter, uint16_t templateNumber,
                                               uint8_t feeder) override;
    DriverAnswer<int32_t> areaHeightForTemplate(uint8_t adapter, uint16_t templateNumber,
                                                uint8_t feeder) override;
    DriverAnswer<int32_t> adapterOrientationForTemplate(int16_t templateNumber) override;
    DriverAnswer<std::vector<DustRow>> flatbedDustTable() override;
    DriverAnswer<std::vector<DustRow>> positiveDustTable() override;
    DriverAnswer<std::vector<DustRow>> negativeDustTable() override;
    DriverAnswer<std::wstring> modelName() override;
    DriverAnswer<std::vector<DustRow>> template3DustTable() override;
    DriverResult scanInitWithTemplate(const ScanInitRecord& record) override;
    DriverAnswer<uint8_t> adapterMirrored(int32_t templateNumber) override;
    DriverAnswer<LinearisationRecord> negativeLinearisationFull() override;
    DriverAnswer<LinearisationRecord> slideLinearisationFull() override;
    DriverAnswer<LinearisationRecord> kodachromeLinearisation() override;
    DriverAnswer<LinearisationRecord> printLinearisationFull() override;
    DriverAnswer<LinearisationRecord> feederPrintLinearisationFull() override;
    DriverAnswer<LinearisationRecord> printLinearisationAlternativeFull() override;
    DriverAnswer<DarkRegionRecord> flatbedDarkRegion() override;
    DriverAnswer<DarkRegionRecord> positiveDarkRegion() override;
    DriverAnswer<DarkRegionRecord> negativeDarkRegion() override;
    DriverResult scanInitFull(const ScanInitRecord& record) override;
    DriverAnswer<CrosstalkTerms> slideCrosstalk() override;
    DriverAnswer<uint8_t> s3lAvailable() override;
    DriverAnswer<uint8_t> hardwareDustScratchAvailable() override;
    DriverAnswer<DensityRecord> densityRecord() override;
    DriverAnswer<ColourMatrix> printMatrixS3l() override;
    DriverAnswer<CrosstalkTerms> printCrosstalk() override;
    DriverAnswer<CrosstalkTerms> printCrosstalkS3l() override;
    DriverAnswer<ColourMatrix> kodachromeMatrix() override;
    DriverAnswer<CrosstalkTerms> kodachromeCrosstalk() override;
    DriverAnswer<ColourMatrix> slideMatrixS3l() override;
    DriverAnswer<CrosstalkTerms> slideCrosstalkS3l() override;
    DriverAnswer<ColourMatrix> kodachromeMatrixS3l() override;
    DriverAnswer<CrosstalkTerms> kodachromeCrosstalkS3l() override;
    DriverAnswer<ColourMatrix> interImageMatrixS3l() override;
    DriverAnswer<InterImageCoefficients> interImageCoefficientsS3l() override;
    DriverAnswer<LinearisationRecord> printLinearisationS3l() override;
    DriverAnswer<LinearisationRecord> slideLinearisationS3l() override;
    DriverAnswer<LinearisationRecord> kodachromeLinearisationS3l() override;
    DriverAnswer<LinearisationRecord> negativeLinearisationS3l() override;
    DriverAnswer<std::vector<IrDustRow>> positiveIrDustTable() override;
    DriverAnswer<std::vector<IrDustRow>> template3IrDustTable() override;
    DriverAnswer<std::vector<IrDustRow>> flatbedNegativeIrDustTable() override;
    DriverAnswer<std::vector<uint8_t>> pageAnalysisBuffer() override;
    DriverAnswer<DensityRanges> negativeDensityRanges() override;
    DriverAnswer<DensityRanges> negativeDensityRangesS3l() override;
    DriverResult cancelScan() override;
    DriverAnswer<int64_t> readScanDataWithOption(const ReadRequest& request, std::span<uint8_t> buffer,
                                                 int32_t option) override;
    DriverAnswer<EventQuery> eventQuery() override;
    DriverResult registerEvents(int32_t eventMask, DriverEventSink* sink) override;
    DriverAnswer<LastErrorRecord> lastError() override;
    DriverResult openWithInfo(const DeviceInfo& info) override;
    DriverAnswer<ThresholdRecord> thresholdRecord() override;
    DriverAnswer<PreviewResolutionRecord> previewResolutions() override;
    DriverAnswer<RegionRecord> regionRecord() override;

private:
    enum class ScanState : uint8_t
    {
        kIdle,
        kSetUp,
        kReading
    };

    struct QueuedEvent
    {
        int32_t first, code, parameter, last;
    };

    bool offers(DeviceFacet facet) const { return m_facets.test(static_cast<size_t>(facet)); }
    /// Logs the call and answers its scripted failure or kDrvOk. Caller holds m_mutex.
    DriverResult enterLocked(DriverCall call, std::string detail = {});
    DriverResult enter(DriverCall call, std::string detail = {});

    template <class T>
    DriverAnswer<T> answerValue(DriverCall call, std::string detail = {});
    template <class T>
    DriverAnswer<T> answerStored(DriverCall call, const std::map<DriverCall, T>& store);
    template <class T>
    DriverAnswer<T> answerRecord(DriverCall call, const T& record);
    DriverAnswer<LinearisationRecord> answerBaseLinearisation(DriverCall call);

    DriverResult recordScanInit(DriverCall call, const ScanInitRecord& record);
    DriverAnswer<GeometryAnswer> acceptGeometry(DriverCall call, const GeometryRecord& request,
                                                int32_t geometryFlag);
    DriverAnswer<int32_t> area(DriverCall call, uint8_t adapter, uint8_t feeder, bool width,
                               std::string detail);
    DriverAnswer<int64_t> read(DriverCall call, const ReadRequest& request, std::span<uint8_t> buffer,
                               std::string detail);
    bool readReleasedLocked() const;
    void releaseReadsLocked();
    void queueEventLocked(const QueuedEvent& event);
    void runEvents();

    const DeviceFacetSet m_facets;
    CallLog m_log;

    mutable std::mutex m_mutex;        // guards everything below but the sink
    std::condition_variable m_changed; // reads released, a read blocked, events queued or delivered
    SimulatedScannerConfig m_config;
    SimulatedScanRecord m_record;
    SimulatedImage m_image;
    ScanState m_state = ScanState::kIdle;
    int64_t m_position = 0; // next line of the scan
    bool m_cancelled = false;
    bool m_released = false; // scanTerm or close ended the scan's reads
    bool m_stopping = false;
    int32_t m_pendingReads = 0;
    std::deque<int64_t> m_shortReads;
    std::map<int64_t, DriverResult> m_failAtLine;
    std::optional<int64_t> m_blockAtLine;
    bool m_readBlocked = false;
    std::deque<QueuedEvent> m_events;
    bool m_delivering = false;
    bool m_sinkSet = false;

    std::mutex m_sinkMutex;            // held while an event is delivered and while the sink changes
    DriverEventSink* m_sink = nullptr; // not owned

    std::thread m_eventThread; // last: starts after everything it uses
};

} // namespace vortal
