/*
 * Ties each driver operation to its place in the driver's interfaces, without holding any state. A
 * DriverCall is the key: driverCallInfo() turns it into a name, an interface and a slot, and
 * driverInterfaceSlots() turns that interface into the range of its slots. CallLog stores the same
 * keys, so a logged call can be looked up later.
 */
#pragma once

// Names for every driver operation, with the interface and method-table slot it stands for. The simulated
// driver logs its calls and scripts its failures by these names; tests use them to see which interface
// form the engine chose.

#include <cstdint>
#include <string_view>

namespace vortal {

/// The driver interfaces, oldest first.
enum class DriverInterface : uint8_t
{
    kEnumerator,
    kEnumerator2,
    kBase,
    // The band interface shares slot 65 with the range of extension 1, so a slot number alone
    // doesn't identify an interface.
    kBand,
    kExtension1,
    kExtension2,
    kExtension3,
    kExtension4,
    kExtension5,
    kExtension6,
    kExtension7,
    kExtension8,
    kExtension9,
    kExtension10,
    kExtension11,
    kExtension12,
    kExtension13,
    kExtension14,
};

// Values count up from 0 without gaps and are not slot numbers. Inserting or moving an entry
// renumbers those after it, so anything indexed by these values has to follow the same order.
enum class DriverCall : uint16_t
{
    kEnumDefaultDevice,
    kEnumNamedDevice,
    kEnumDeviceClassId,
    kOpen,
    kClose,
    kCurrentGeometry,
    kSetGeometry,
    kSetImageType,
    kScanCount,
    kBornOnDate,
    // The longer forms of this set-up have their own entries, kScanInitWithDuplex,
    // kScanInitWithTemplate and kScanInitFull, so a log shows which form was sent.
    kScanInit,
    kImageSize,
    kFinalScanInit,
    kScanTerm,
    kReadScanData,
    kAreaWidth,
    kAreaHeight,
    kHasAdapter,
    kFeederAvailable,
    kFeederReady,
    kAdapterLampCheck,
    kSwitchAdapter,
    kFeederPageDone,
    kMaxResolution,
    kBitDepth,
    kColourCapable,
    kTakesToneTables,
    kSendToneTables,
    kLutEntries,
    kLutMaxValue,
    kLutBytesPerEntry,
    kNegativeLinearisation,
    kSlideLinearisation,
    kSlideMatrix,
    kFeederPrintMatrix,
    kPrintMatrix,
    kInterImageMatrix,
    kInterImageCoefficients,
    kSharpSmooth,
    kPrintLinearisation,
    kBands,
    kFeederPrintMatrixAlternative,
    kPrintMatrixAlternative,
    kPrintLinearisationAlternative,
    kSharpSmoothAlternative,
    kCapabilities,
    kValueA,
    kSetValueB,
    kPageAnalysisParameter,
    kSetLampTimeout,
    kSendScanInitText,
    kPageAnalysisRecords,
    kValueB,
    kAdapterOrientation,
    kDetectsEndOfPage,
    kConnectCaps,
    kFixedPageLength,
    kPageBackground,
    kLampOn,
    kLampOff,
    kMaxSourceResolution,
    kScannerType,
    // From here on the entries follow the slot order of the facets, but some slots have no entry,
    // so the distance between value and slot grows: kBandsFull is 62 for slot 65, kLumaRecord 64
    // for slot 68, kRegionRecord 139 for slot 148.
    kBandsFull,
    kFeederPrintLinearisation,
    kLumaRecord,
    kHasColourMatrix,
    kSetColourMatrix,
    kFirmwareVersion,
    kNetworkState,
    kSetNetworkState,
    kFeederDuplex,
    kFeederOrientation,
    kSetGeometryWithRowFilter,
    kFixedPageLengthFor,
    kFlatbedTuning,
    kExt2Query,
    kScanInitWithDuplex,
    kFeederSimplexCapable,
    kPositiveSharpSmooth,
    kPositiveTuning,
    kNegativeSharpSmooth,
    kNegativeTuning,
    kParamRecord,
    kFlatbedMediaTable,
    kPositiveMediaTable,
    kNegativeMediaTable,
    kAreaWidthForTemplate,
    kAreaHeightForTemplate,
    kAdapterOrientationForTemplate,
    kFlatbedDustTable,
    kPositiveDustTable,
    kNegativeDustTable,
    kModelName,
    kTemplate3DustTable,
    kScanInitWithTemplate,
    kAdapterMirrored,
    kNegativeLinearisationFull,
    kSlideLinearisationFull,
    kKodachromeLinearisation,
    kPrintLinearisationFull,
    kFeederPrintLinearisationFull,
    kPrintLinearisationAlternativeFull,
    kFlatbedDarkRegion,
    kPositiveDarkRegion,
    kNegativeDarkRegion,
    kScanInitFull,
    kSlideCrosstalk,
    kS3lAvailable,
    kHardwareDustScratchAvailable,
    kDensityRecord,
    kPrintMatrixS3l,
    kPrintCrosstalk,
    kPrintCrosstalkS3l,
    kKodachromeMatrix,
    kKodachromeCrosstalk,
    kSlideMatrixS3l,
    kSlideCrosstalkS3l,
    kKodachromeMatrixS3l,
    kKodachromeCrosstalkS3l,
    kInterImageMatrixS3l,
    kInterImageCoefficientsS3l,
    kPrintLinearisationS3l,
    kSlideLinearisationS3l,
    kKodachromeLinearisationS3l,
    kNegativeLinearisationS3l,
    kPositiveIrDustTable,
    kTemplate3IrDustTable,
    kFlatbedNegativeIrDustTable,
    kPageAnalysisBuffer,
    kNegativeDensityRanges,
    kNegativeDensityRangesS3l,
    kCancelScan,
    kReadScanDataWithOption,
    kEventQuery,
    kRegisterEvents,
    kLastError,
    kOpenWithInfo,
    kThresholdRecord,
    kPreviewResolutions,
    kRegionRecord,
    // Has to stay last: its value, now 140, is the number of operations before it. It names no
    // operation itself.
    kCount
};

struct DriverCallInfo
{
    // A view that doesn't own its text, so the characters must outlive the record.
    std::string_view name; // the operation's name in the C++ interface
    DriverInterface interface;
    int32_t slot; // position in the original method table
};

const DriverCallInfo& driverCallInfo(DriverCall call);

/// The first and last slot of each interface of the original method tables.
struct SlotRange
{
    int32_t first;
    // Inclusive, so the length is last - first + 1: extension 9 with slots 110 to 112 has 3, and a
    // single-slot interface has first equal to last.
    int32_t last;
};
SlotRange driverInterfaceSlots(DriverInterface interface);

} // namespace vortal
