#pragma once

// The device's extension interfaces, one facet each, oldest first. A device offers a facet through the
// accessor of ScannerDevice; a facet offers all of its operations. The comment of each operation gives the
// slot of the original method table. Operations of a facet may be called from any thread under the rules
// of ScannerDevice.

#include "platform/driver/CalibrationRecords.h"
#include "platform/driver/DeviceRecords.h"
#include "platform/driver/DriverEventSink.h"
#include "platform/driver/DriverResult.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vortal {

/// Band interface beside extension 1 (slot 65).
class DeviceBandExtension
{
public:
    virtual DriverAnswer<BandRecord> bandsFull() = 0; // slot 65, with the feeder fields

protected:
    virtual ~DeviceBandExtension() = default;
};

/// Extension 1 (slots 65-80).
class DeviceExtension1
{
public:
    virtual DriverAnswer<LinearisationRecord> feederPrintLinearisation() = 0; // slot 66, base form
    virtual DriverAnswer<LumaRecord> lumaRecord() = 0;                        // slot 68
    virtual DriverAnswer<uint8_t> hasColourMatrix() = 0;                      // slot 69
    virtual DriverResult setColourMatrix(const ColourMatrix& matrix) = 0;     // slot 70, row by row
    virtual DriverAnswer<std::wstring> firmwareVersion() = 0;                 // slot 73
    virtual DriverAnswer<int32_t> networkState() = 0;                         // slot 74
    virtual DriverResult setNetworkState(int32_t state) = 0;                  // slot 75
    virtual DriverAnswer<uint8_t> feederDuplex() = 0;                         // slot 76
    virtual DriverAnswer<int32_t> feederOrientation() = 0;                    // slot 78
    /// Slot 79. Sets the geometry; answers the row-filter mode as an int32.
    virtual DriverAnswer<GeometryAnswer> setGeometryWithRowFilter(const GeometryRecord& request,
                                                                  int32_t geometryFlag) = 0;
    virtual DriverAnswer<uint8_t> fixedPageLengthFor(uint8_t useFeeder) = 0; // slot 80

protected:
    virtual ~DeviceExtension1() = default;
};

/// Extension 2 (slots 81-82).
class DeviceExtension2
{
public:
    virtual DriverAnswer<TuningRecord> flatbedTuning() = 0;    // slot 81
    virtual DriverAnswer<int32_t> query(int32_t selector) = 0; // slot 82, the driver's values

protected:
    virtual ~DeviceExtension2() = default;
};

/// Extension 3 (slots 83-84).
class DeviceExtension3
{
public:
    virtual DriverResult scanInitWithDuplex(const ScanInitRecord& record) = 0; // slot 83, up to `duplex`
    virtual DriverAnswer<uint8_t> feederSimplexCapable() = 0;                  // slot 84

protected:
    virtual ~DeviceExtension3() = default;
};

/// Extension 4 (slots 85-88).
class DeviceExtension4
{
public:
    virtual DriverAnswer<SharpSmoothRecord> positiveSharpSmooth() = 0; // slot 85
    virtual DriverAnswer<TuningRecord> positiveTuning() = 0;           // slot 86
    virtual DriverAnswer<SharpSmoothRecord> negativeSharpSmooth() = 0; // slot 87
    virtual DriverAnswer<TuningRecord> negativeTuning() = 0;           // slot 88

protected:
    virtual ~DeviceExtension4() = default;
};

/// Extension 5 (slots 89-92).
class DeviceExtension5
{
public:
    virtual DriverAnswer<ParamRecord> paramRecord() = 0;                  // slot 89
    virtual DriverAnswer<std::vector<MediaRow>> flatbedMediaTable() = 0;  // slot 90
    virtual DriverAnswer<std::vector<MediaRow>> positiveMediaTable() = 0; // slot 91
    virtual DriverAnswer<std::vector<MediaRow>> negativeMediaTable() = 0; // slot 92

protected:
    virtual ~DeviceExtension5() = default;
};

/// Extension 6 (slots 93-100).
class DeviceExtension6
{
public:
    /// Slots 93 and 94. Scan area of a source with the adapter template, 1/300 inch.
    virtual DriverAnswer<int32_t> areaWidthForTemplate(uint8_t adapter, uint16_t templateNumber,
                                                       uint8_t feeder) = 0;
    virtual DriverAnswer<int32_t> areaHeightForTemplate(uint8_t adapter, uint16_t templateNumber,
                                                        uint8_t feeder) = 0;
    virtual DriverAnswer<int32_t> adapterOrientationForTemplate(int16_t templateNumber) = 0; // slot 95
    virtual DriverAnswer<std::vector<DustRow>> flatbedDustTable() = 0;                       // slot 96
    virtual DriverAnswer<std::vector<DustRow>> positiveDustTable() = 0;                      // slot 97
    virtual DriverAnswer<std::vector<DustRow>> negativeDustTable() = 0;                      // slot 98
    virtual DriverAnswer<std::wstring> modelName() = 0;                                      // slot 100

protected:
    virtual ~DeviceExtension6() = default;
};

/// Extension 7 (slot 101).
class DeviceExtension7
{
public:
    virtual DriverAnswer<std::vector<DustRow>> template3DustTable() = 0; // slot 101

protected:
    virtual ~DeviceExtension7() = default;
};

/// Extension 8 (slots 102-109).
class DeviceExtension8
{
public:
    virtual DriverResult scanInitWithTemplate(const ScanInitRecord& record) = 0;       // slot 102, up to
                                                                                       // `templateNumber`
    virtual DriverAnswer<uint8_t> adapterMirrored(int32_t templateNumber) = 0;         // slot 103
    virtual DriverAnswer<LinearisationRecord> negativeLinearisationFull() = 0;         // slot 104
    virtual DriverAnswer<LinearisationRecord> slideLinearisationFull() = 0;            // slot 105
    virtual DriverAnswer<LinearisationRecord> kodachromeLinearisation() = 0;           // slot 106
    virtual DriverAnswer<LinearisationRecord> printLinearisationFull() = 0;            // slot 107
    virtual DriverAnswer<LinearisationRecord> feederPrintLinearisationFull() = 0;      // slot 108
    virtual DriverAnswer<LinearisationRecord> printLinearisationAlternativeFull() = 0; // slot 109

protected:
    virtual ~DeviceExtension8() = default;
};

/// Extension 9 (slots 110-112).
class DeviceExtension9
{
public:
    virtual DriverAnswer<DarkRegionRecord> flatbedDarkRegion() = 0;  // slot 110
    virtual DriverAnswer<DarkRegionRecord> positiveDarkRegion() = 0; // slot 111
    virtual DriverAnswer<DarkRegionRecord> negativeDarkRegion() = 0; // slot 112

protected:
    virtual ~DeviceExtension9() = default;
};

/// Extension 10 (slots 113-142): the full scan set-up, the S3L calibration, infrared tables, events,
/// cancel and the newer read.
class DeviceExtension10
{
public:
    /// Sixth argument of the newer read; the driver's, always this value.
    static constexpr int32_t kReadOption = 250;

    virtual DriverResult scanInitFull(const ScanInitRecord& record) = 0;           // slot 113
    virtual DriverAnswer<CrosstalkTerms> slideCrosstalk() = 0;                     // slot 114
    virtual DriverAnswer<uint8_t> s3lAvailable() = 0;                              // slot 115
    virtual DriverAnswer<uint8_t> hardwareDustScratchAvailable() = 0;              // slot 116
    virtual DriverAnswer<DensityRecord> densityRecord() = 0;                       // slot 117
    virtual DriverAnswer<ColourMatrix> printMatrixS3l() = 0;                       // slot 118
    virtual DriverAnswer<CrosstalkTerms> printCrosstalk() = 0;                     // slot 119
    virtual DriverAnswer<CrosstalkTerms> printCrosstalkS3l() = 0;                  // slot 120
    virtual DriverAnswer<ColourMatrix> kodachromeMatrix() = 0;                     // slot 121
    virtual DriverAnswer<CrosstalkTerms> kodachromeCrosstalk() = 0;                // slot 122
    virtual DriverAnswer<ColourMatrix> slideMatrixS3l() = 0;                       // slot 123
    virtual DriverAnswer<CrosstalkTerms> slideCrosstalkS3l() = 0;                  // slot 124
    virtual DriverAnswer<ColourMatrix> kodachromeMatrixS3l() = 0;                  // slot 125
    virtual DriverAnswer<CrosstalkTerms> kodachromeCrosstalkS3l() = 0;             // slot 126
    virtual DriverAnswer<ColourMatrix> interImageMatrixS3l() = 0;                  // slot 127
    virtual DriverAnswer<InterImageCoefficients> interImageCoefficientsS3l() = 0;  // slot 128
    virtual DriverAnswer<LinearisationRecord> printLinearisationS3l() = 0;         // slot 129
    virtual DriverAnswer<LinearisationRecord> slideLinearisationS3l() = 0;         // slot 130
    virtual DriverAnswer<LinearisationRecord> kodachromeLinearisationS3l() = 0;    // slot 131
    virtual DriverAnswer<LinearisationRecord> negativeLinearisationS3l() = 0;      // slot 132
    virtual DriverAnswer<std::vector<IrDustRow>> positiveIrDustTable() = 0;        // slot 133
    virtual DriverAnswer<std::vector<IrDustRow>> template3IrDustTable() = 0;       // slot 134
    virtual DriverAnswer<std::vector<IrDustRow>> flatbedNegativeIrDustTable() = 0; // slot 135
    virtual DriverAnswer<std::vector<uint8_t>> pageAnalysisBuffer() = 0;           // slot 136
    virtual DriverAnswer<DensityRanges> negativeDensityRanges() = 0;               // slot 137
    virtual DriverAnswer<DensityRanges> negativeDensityRangesS3l() = 0;            // slot 138
    /// Slot 139. Stops the running scan; callable while a read blocks on another thread.
    virtual DriverResult cancelScan() = 0;
    /// Slot 140. As `ScannerDevice::readScanData`, with the driver's sixth argument.
    virtual DriverAnswer<int64_t> readScanDataWithOption(const ReadRequest& request,
                                                         std::span<uint8_t> buffer, int32_t option) = 0;
    virtual DriverAnswer<EventQuery> eventQuery() = 0; // slot 141
    /// Slot 142. Registers `sink` (not owned) for the events of `eventMask`; null unregisters. After an
    /// unregistering call returns, the old sink is not running and will not be called again.
    virtual DriverResult registerEvents(int32_t eventMask, DriverEventSink* sink) = 0;

protected:
    virtual ~DeviceExtension10() = default;
};

/// Extension 11 (slots 144-145).
class DeviceExtension11
{
public:
    virtual DriverAnswer<LastErrorRecord> lastError() = 0;         // slot 144
    virtual DriverResult openWithInfo(const DeviceInfo& info) = 0; // slot 145, the whole device record

protected:
    virtual ~DeviceExtension11() = default;
};

/// Extension 12 (slot 146).
class DeviceExtension12
{
public:
    virtual DriverAnswer<ThresholdRecord> thresholdRecord() = 0;

protected:
    virtual ~DeviceExtension12() = default;
};

/// Extension 13 (slot 147).
class DeviceExtension13
{
public:
    virtual DriverAnswer<PreviewResolutionRecord> previewResolutions() = 0;

protected:
    virtual ~DeviceExtension13() = default;
};

/// Extension 14 (slot 148).
class DeviceExtension14
{
public:
    virtual DriverAnswer<RegionRecord> regionRecord() = 0;

protected:
    virtual ~DeviceExtension14() = default;
};

} // namespace vortal
