/*
 * Presets a simulated scanner so that its answers can be traced back to the operation that gave
 * them. The constructor walks lists of operations and stores, under each one as key, a record
 * built from that operation's slot number. The helpers build the records whose shape recurs; the
 * others are filled in the loops themselves. Records that are not kept by operation, and the plain
 * values, are then set from literal numbers. An operation left out of its list gets no map entry
 * here, so a new one has to be added to the matching list.
 */
#include "platform/driver/SimulatedScannerConfig.h"

#include <initializer_list>

namespace vortal {
namespace {

using enum DriverCall;

constexpr double kTagScale = 1000.0; // a matrix or term tag is slot / 1000

// Returns a double so that the scaled tags below keep their fraction.
double slotOf(DriverCall call)
{
    return driverCallInfo(call).slot;
}

// Puts the slot in all three start levels and gives every other field the same value for each
// operation, so only the start levels tell two records apart.
LinearisationRecord taggedLinearisation(DriverCall call)
{
    LinearisationRecord record;
    record.valid = true;
    record.startLevel = {slotOf(call), slotOf(call), slotOf(call)};
    record.gain = {1.0, 1.0, 1.0};
    record.gamma = {1.0, 1.0, 1.0};
    record.filmDensity = 0.0;
    record.useFixedLinearisation = 1;
    return record;
}

// Starts from the identity and changes element 1 alone: a slot of 37 becomes 0.037, and
// multiplying by 1000 gives the slot back.
ColourMatrix taggedMatrix(DriverCall call)
{
    ColourMatrix matrix = kIdentityColourMatrix;
    matrix[1] = slotOf(call) / kTagScale;
    return matrix;
}

template <class Array>
Array filled(double value)
{
    Array array{};
    array.fill(value);
    return array;
}

} // namespace

SimulatedScannerConfig::SimulatedScannerConfig()
{
    for (DriverCall call :
         {kNegativeLinearisation, kSlideLinearisation, kPrintLinearisation, kPrintLinearisationAlternative,
          kFeederPrintLinearisation, kNegativeLinearisationFull, kSlideLinearisationFull,
          kKodachromeLinearisation, kPrintLinearisationFull, kFeederPrintLinearisationFull,
          kPrintLinearisationAlternativeFull, kPrintLinearisationS3l, kSlideLinearisationS3l,
          kKodachromeLinearisationS3l, kNegativeLinearisationS3l})
        linearisation[call] = taggedLinearisation(call);

    for (DriverCall call :
         {kSharpSmooth, kSharpSmoothAlternative, kPositiveSharpSmooth, kNegativeSharpSmooth}) {
        SharpSmoothRecord record;
        record.valid = true;
        record.sharpMapAmounts.fill(driverCallInfo(call).slot);
        sharpSmooth[call] = record;
    }
    for (DriverCall call : {kFlatbedTuning, kPositiveTuning, kNegativeTuning}) {
        TuningRecord record;
        record.valid = true;
        record.values.fill(slotOf(call));
        record.smoothingFactor = 1.0;
        tuning[call] = record;
    }
    // Both the curve centre and the dark level carry the slot, so either field identifies the
    // operation.
    for (DriverCall call : {kFlatbedDarkRegion, kPositiveDarkRegion, kNegativeDarkRegion}) {
        DarkRegionRecord record;
        record.valid = true;
        record.densityCurveCentre = slotOf(call);
        record.darkLevel = driverCallInfo(call).slot;
        darkRegions[call] = record;
    }
    for (DriverCall call : {kSlideMatrix, kFeederPrintMatrix, kPrintMatrix, kInterImageMatrix,
                            kFeederPrintMatrixAlternative, kPrintMatrixAlternative, kPrintMatrixS3l,
                            kKodachromeMatrix, kSlideMatrixS3l, kKodachromeMatrixS3l, kInterImageMatrixS3l})
        matrices[call] = taggedMatrix(call);
    for (DriverCall call : {kSlideCrosstalk, kPrintCrosstalk, kPrintCrosstalkS3l, kKodachromeCrosstalk,
                            kSlideCrosstalkS3l, kKodachromeCrosstalkS3l})
        crosstalk[call] = filled<CrosstalkTerms>(slotOf(call) / kTagScale);
    for (DriverCall call : {kInterImageCoefficients, kInterImageCoefficientsS3l})
        interImageCoefficients[call] = filled<InterImageCoefficients>(slotOf(call) / kTagScale);
    // The divisor here is 100, not 1000: a slot of 37 is stored as 0.37.
    for (DriverCall call : {kNegativeDensityRanges, kNegativeDensityRangesS3l})
        densityRanges[call] = filled<DensityRanges>(slotOf(call) / 100.0);

    for (DriverCall call : {kFlatbedMediaTable, kPositiveMediaTable, kNegativeMediaTable})
        mediaTables[call] = {MediaRow{{driverCallInfo(call).slot, 0, 0, 0, 0}}};
    // The slot sits in the second field of the dust rows, here and in the loop below; the first
    // stays 0.
    for (DriverCall call : {kFlatbedDustTable, kPositiveDustTable, kNegativeDustTable, kTemplate3DustTable})
        dustTables[call] = {DustRow{0, driverCallInfo(call).slot, 0, 0}};
    for (DriverCall call : {kPositiveIrDustTable, kTemplate3IrDustTable, kFlatbedNegativeIrDustTable})
        irDustTables[call] = {IrDustRow{0, driverCallInfo(call).slot, -1.0, -3.0}};

    // These brace lists fill members by position, so adding or reordering a member in one of the
    // record types changes which value lands where.
    bands = {true, 41, 10, 41, 10, 41, 10, 41, 10, 0.5, 65, 10, 65, 10};
    capabilities.valid = true;
    capabilities.valueA = 46;
    capabilities.highlight = 2000;
    capabilities.lidGreyPlain = 240;
    capabilities.lidGreyFeeder = 250;
    luma = {true, {0.3, 0.59, 0.11}, 0.0, 1.0, 1.0};
    params = {true, {89, 0, 0, 0, 0}};
    density = {true, 1, {100, 300, 100}, 117, 1.0, 1.0};
    threshold = {true, 146, 0.5, 0.5, 0};
    previewResolutions = {true, 147, 300, 200, 300, 300, 300};
    region = {true, {148, 0, 0, 0, 0, 0, 0, 0}};
    pageRecords = {PageRecord{52, {1, 2}, {3, 4}}};
    pageAnalysisBuffer = {1, 3, 6};

    // Assigning the list replaces the whole map. The lookup table values belong together: a
    // maximum of 4095 does not fit one byte, so an entry takes 2 bytes and 4096 entries take 8192.
    values = {
        {kScanCount, 8},
        {kBornOnDate, 9},
        {kHasAdapter, 1},
        {kFeederAvailable, 1},
        {kFeederReady, 1},
        {kMaxResolution, 2400},
        {kBitDepth, 16},
        {kColourCapable, 1},
        {kLutEntries, 4096},
        {kLutMaxValue, 4095},
        {kLutBytesPerEntry, 2},
        {kValueA, 47},
        {kValueB, 53},
        {kPageAnalysisParameter, 49},
        {kAdapterOrientation, 54},
        {kDetectsEndOfPage, 1},
        {kPageBackground, 58},
        {kMaxSourceResolution, 4800},
        {kNetworkState, 1},
        {kFeederDuplex, 1},
        {kFeederOrientation, 78},
        {kExt2Query, 82},
        {kFeederSimplexCapable, 1},
        {kAdapterOrientationForTemplate, 95},
        {kAdapterMirrored, 1},
        {kS3lAvailable, 1},
        {kHardwareDustScratchAvailable, 1},
    };
}

} // namespace vortal
