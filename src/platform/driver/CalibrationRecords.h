#pragma once

// Calibration and capability records that the device hands to the engine's attribute cache. Every record
// begins with a valid flag that the driver sets when it filled the record; the engine clears it to make the
// next read load the record again. Fields are named; the original byte offsets are not needed here.

#include <array>
#include <cstdint>

namespace vortal {

using ChannelTriple = std::array<double, 3>; // red, green, blue

/// Three-by-three colour matrix, row by row.
using ColourMatrix = std::array<double, 9>;
/// Off-diagonal elements of a second matrix: r1c2, r1c3, r2c1, r2c3, r3c1, r3c2.
using CrosstalkTerms = std::array<double, 6>;
using InterImageCoefficients = std::array<double, 18>;
/// Minimum and maximum density of channels 1, 2 and 3.
using DensityRanges = std::array<double, 6>;

inline constexpr ColourMatrix kIdentityColourMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1};

/// Linearisation of one kind of material. The base form of the oldest interface has no
/// `useFixedLinearisation` (it comes back 0).
struct LinearisationRecord
{
    bool valid = false;
    ChannelTriple startLevel{};
    ChannelTriple gain{};
    ChannelTriple gamma{};
    double filmDensity = 0.0;
    uint8_t useFixedLinearisation = 0;

    bool operator==(const LinearisationRecord&) const = default;
};

struct SharpSmoothRecord
{
    bool valid = false;
    std::array<int32_t, 5> sharpMapAmounts{}; // percent, map levels 0 to 4
    int32_t smoothingNoiseReductionOn = 0;
    int32_t smoothingNoiseReductionOff = 0;
    uint8_t sharpMapFlag = 0;

    bool operator==(const SharpSmoothRecord&) const = default;
};

struct TuningRecord
{
    bool valid = false;
    uint8_t flag1 = 0;
    uint8_t flag2 = 0;
    std::array<double, 11> values{};
    double smoothingFactor = 0.0;
    double value13 = 0.0;
    double value14 = 0.0;
    uint8_t sharpMapFlag = 0;

    bool operator==(const TuningRecord&) const = default;
};

/// Shadow and blend bands in 8-bit units. The base form has no feeder fields (they come back 0).
struct BandRecord
{
    bool valid = false;
    int32_t printLinCentre = 0;
    int32_t printLinWidth = 0;
    int32_t printMatrixCentre = 0;
    int32_t printMatrixWidth = 0;
    int32_t slideLinCentre = 0;
    int32_t slideLinWidth = 0;
    int32_t slideMatrixCentre = 0;
    int32_t slideMatrixWidth = 0;
    double bandDouble = 0.0;
    int32_t feederPrintLinCentre = 0;
    int32_t feederPrintLinWidth = 0;
    int32_t feederPrintMatrixCentre = 0;
    int32_t feederPrintMatrixWidth = 0;

    bool operator==(const BandRecord&) const = default;
};

struct CapabilityRecord
{
    bool valid = false;
    int32_t valueA = 0;
    int32_t valueB = 0;
    uint8_t adapterSecondSource = 0;
    uint8_t adapterMirrored = 0;
    int32_t value = 0;
    int32_t highlight = 0; // 0 to 2000
    int32_t shadow = 0;    // 0 to 2000
    uint8_t standardCurve = 0;
    uint8_t enhancedColourDefault = 0;
    int32_t lidGreyPlain = 0;
    int32_t lidGreyFeeder = 0;

    bool operator==(const CapabilityRecord&) const = default;
};

struct LumaRecord
{
    bool valid = false;
    ChannelTriple weights{};
    double fourthTableStartLevel = 0.0;
    double fourthTableGain = 0.0;
    double fourthTableGamma = 0.0;

    bool operator==(const LumaRecord&) const = default;
};

struct ParamRecord
{
    bool valid = false;
    std::array<int32_t, 5> values{};

    bool operator==(const ParamRecord&) const = default;
};

struct DarkRegionRecord
{
    bool valid = false;
    double densityCurveCentre = 0.0;
    double densityCurveSlope = 0.0;
    double darkDensity = 0.0;
    double darkStrength = 0.0;
    int32_t darkLevel = 0;
    uint8_t densityCurveEnable = 0;

    bool operator==(const DarkRegionRecord&) const = default;
};

struct DensityRecord
{
    bool valid = false;
    uint8_t densityMode = 0;
    std::array<uint32_t, 3> percentages{}; // hundredths
    int32_t densityValue = 0;
    double density1 = 0.0;
    double density2 = 0.0;

    bool operator==(const DensityRecord&) const = default;
};

struct ThresholdRecord
{
    bool valid = false;
    int32_t threshold = 0; // 16-bit scale
    double darkPointWeight = 0.0;
    double lightPointWeight = 0.0;
    uint8_t thresholdFlag = 0;

    bool operator==(const ThresholdRecord&) const = default;
};

struct PreviewResolutionRecord
{
    bool valid = false;
    int32_t flatbedMin = 0;
    int32_t flatbedMax = 0;
    int32_t feederMin = 0;
    int32_t feederMax = 0;
    int32_t adapterMin = 0;
    int32_t adapterMax = 0;

    bool operator==(const PreviewResolutionRecord&) const = default;
};

/// Region of interest of the page analysis, 1/300 inch.
struct RegionRecord
{
    bool valid = false;
    std::array<int32_t, 8> values{};

    bool operator==(const RegionRecord&) const = default;
};

struct MediaRow
{
    std::array<int32_t, 5> values{};

    bool operator==(const MediaRow&) const = default;
};

/// Software dust-and-scratch parameters from a resolution on.
struct DustRow
{
    int32_t fromResolution = 0;
    int32_t windowSize = 0;
    int32_t parameter2 = 0;
    int32_t parameter3 = 0;

    bool operator==(const DustRow&) const = default;
};

struct IrDustRow
{
    int32_t fromResolution = 0;
    int32_t windowSize = 0;
    double firstThreshold = 0.0;
    double secondThreshold = 0.0;

    bool operator==(const IrDustRow&) const = default;
};

/// One page-analysis record in the driver's order: a word, then two pairs of words whose two halves the
/// engine exchanges when it copies them.
struct PageRecord
{
    uint32_t first = 0;
    std::array<uint32_t, 2> pairA{};
    std::array<uint32_t, 2> pairB{};

    bool operator==(const PageRecord&) const = default;
};

} // namespace vortal
