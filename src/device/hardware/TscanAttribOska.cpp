/*
 * Answers the scanner's calibration and capability values to the hub out of records fetched from
 * the device. A read finds its row in kRows, the interpreter's pick loads or reuses the record the
 * row's group names, the row's field function takes a number or address from it, and the form
 * scales the number. Records sit in m_held, some fetched once and others on every read, and
 * published addresses point into that storage. When an input changes, CoReceiveMessage drops what
 * became stale and posts the ids that depend on it.
 */
#include "device/hardware/TscanAttribOska.h"

#include "core/base/FixedPoint.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/Saturate.h"
#include "device/hardware/DeviceLimits.h"
#include "platform/driver/DeviceFacets.h"
#include "platform/driver/ScannerDevice.h"

#include <algorithm>
#include <utility>

namespace vortal {

namespace dl = device_limits;

// --- The id table ------------------------------------------------------------------------------------------

/// Which loader answers an id (a cached group, or a driver call made on every read).
enum class AttribGroup : uint8_t
{
    // Filled by connect rather than on demand, so a read makes no driver call.
    kConnect,
    kNegativeLin,
    kSlideLin,
    kKodachromeLin, // held with the slide record, guarded by its valid flag
    kPrintLin,
    kSharpSmooth,
    kTuning,
    kSharpMapFlag, // flatbed tuning and sharpening records
    kBands,
    kCaps,
    kSourceMirror, // on every read with extension 8, else the capability record
    kDark,
    kDensity,
    kLuma,
    kParams,
    kThreshold,
    kPreview,
    kRegion,
    kPageRecords,
    kPageBuffer,
    kMedia,
    kDust,
    kIr,
    kInterImageCoefficients, // the rest are asked on every read
    kInterImageMatrix,
    kNegativeRanges,
    kSlideMatrix,
    kSlideCross,
    kKodachromeMatrix,
    kKodachromeCross,
    kPrintMatrix,   // while the device has no colour matrix of its own
    kHwColorMatrix, // while it has one
    kPrintCross,
    kHwMatrixAvailable,
    kFirmware,
    // Holds the ids that answer 0 without any driver call.
    kConstant,
};

/// How the record of a group is chosen.
enum class AttribRule : uint8_t
{
    kOne,       ///< one record
    kBySource,  ///< flatbed, transparency positive or negative
    kFeeder,    ///< the feeder form while kIMuseADF is set
    kPreview,   ///< adapter values with kIMuseQUM, else feeder values with kIMuseADF, else flatbed
    kLid,       ///< the feeder lid value while kIMadfAvailable is set
    kTemplate3, ///< by source, the positive source's template-3 table while kIMqumTemplate is 3
};

/// How a field becomes a hub value.
enum class AttribForm : uint8_t
{
    kFixed,             ///< double as signed 16.16, saturating
    kByte,              ///< unsigned byte, 0 to 255
    kByteAsFixed,       ///< byte as a double in 16.16 (1 answers 65536)
    kHundredthsAsFixed, ///< unsigned hundredths / 100 in 16.16
    kLong,              ///< int32 as stored
    kPointer,           ///< address of the cache's storage (null where the group says so)
};

namespace {

using Source = TscanAttribOska::Source;

/// What the interpreter hands a field: the chosen record and the selection flags.
struct Pick
{
    // Untyped because the groups have different record types. The row's field function must name
    // the type that pick returns for the row's group, as nothing checks the match.
    const void* record = nullptr;
    // Set only for rows whose rule asks for it; for other rules it stays false even while the
    // feeder is in use.
    bool feeder = false;
    bool adfAvailable = false;
    bool qum = false;
};

/// A field's value: a number (every field is exact as a double) or an address.
struct FieldValue
{
    double number = 0.0;
    const void* pointer = nullptr;
};

using FieldRead = FieldValue (*)(const Pick&);

// One published id: where its record comes from, which field of it is read and how the number is
// scaled. For kIMnegLinGainGreen the negative record is loaded, element 1 of gain is read, and a
// gain of 1.5 is answered as 98304. pick uses the rule only to set the flags in Pick; the choice
// between records by source is made in the group's own loader, so changing a rule alone does not
// change that choice.
struct AttribRow
{
    int32_t id;
    AttribGroup group;
    AttribRule rule;
    FieldRead field;
    AttribForm form;
};

template <class R>
const R& rec(const Pick& p)
{
    return *static_cast<const R*>(p.record);
}
constexpr FieldValue num(double v)
{
    return {v, nullptr};
}
constexpr FieldValue ptr(const void* p)
{
    return {0.0, p};
}

// The field comes in as a template argument, so each use becomes a plain function whose address
// can sit in the constant table.
template <auto Member, class R>
FieldValue member(const Pick& p)
{
    return num(static_cast<double>(rec<R>(p).*Member));
}
/// Element I of an array field.
template <auto Array, size_t I, class R>
FieldValue item(const Pick& p)
{
    return num(static_cast<double>((rec<R>(p).*Array)[I]));
}

// For records that are handed out whole. The reader gets an address inside the cache, so a later
// load changes what it sees there.
FieldValue address(const Pick& p)
{
    return ptr(p.record);
}
template <class Row>
FieldValue tableCount(const Pick& p)
{
    return num(rec<TscanAttribOska::Table<Row>>(p).count);
}
// The data pointer of an empty vector need not be null, so the empty case is turned into null
// explicitly.
template <class Row>
FieldValue tableRows(const Pick& p)
{
    const auto& table = rec<TscanAttribOska::Table<Row>>(p);
    return ptr(table.rows.empty() ? nullptr : table.rows.data());
}

/// Print band fields: the feeder field while kIMuseADF is set.
template <auto Feeder, auto Flatbed>
FieldValue printBand(const Pick& p)
{
    const auto& b = rec<BandRecord>(p);
    return num(p.feeder ? b.*Feeder : b.*Flatbed);
}

FieldValue lidColour(const Pick& p)
{
    const auto& caps = rec<CapabilityRecord>(p);
    return num(p.adfAvailable ? caps.lidGreyFeeder : caps.lidGreyPlain);
}
/// Preview resolutions: the adapter's with kIMuseQUM, else the feeder's with kIMuseADF, else the flatbed's.
template <auto Adapter, auto Feeder, auto Flatbed>
FieldValue previewResolution(const Pick& p)
{
    // The adapter wins over the feeder when both are in use.
    const auto& r = rec<PreviewResolutionRecord>(p);
    return num(p.qum ? r.*Adapter : p.feeder ? r.*Feeder : r.*Flatbed);
}
FieldValue byteValue(const Pick& p)
{
    return num(*static_cast<const uint8_t*>(p.record));
}
FieldValue zero(const Pick&)
{
    return num(0.0);
}
// pick hands over the whole Held for this group, since the buffer and its length are separate
// fields of it.
FieldValue pageBuffer(const Pick& p)
{
    const auto& held = rec<TscanAttribOska::Held>(p);
    return ptr(held.pageBuffer.empty() ? nullptr : held.pageBuffer.data());
}
FieldValue pageBufferLength(const Pick& p)
{
    return num(rec<TscanAttribOska::Held>(p).pageBufferLength);
}
// A text that is held but empty still gives an address; null means that no text could be read.
FieldValue firmware(const Pick& p)
{
    const auto& held = rec<TscanAttribOska::Held>(p);
    return ptr(held.firmwareHeld ? held.firmware.c_str() : nullptr);
}
FieldValue lumaWeights(const Pick& p)
{
    return ptr(&rec<LumaRecord>(p).weights);
}

using G = AttribGroup;
using R = AttribRule;
using F = AttribForm;
using Lin = LinearisationRecord;
using Caps = CapabilityRecord;
using Dark = DarkRegionRecord;
using Dens = DensityRecord;
using Luma = LumaRecord;
using Thr = ThresholdRecord;
using Band = BandRecord;
using Tun = TuningRecord;
using Sharp = SharpSmoothRecord;
using Prev = PreviewResolutionRecord;

/// The 138 ids, in the order they are published.
constexpr AttribRow kRows[] = {
    {kIMhwAltCalibFlag, G::kConnect, R::kOne, byteValue, F::kByte},
    {kIMnegLinLevelRed, G::kNegativeLin, R::kOne, item<&Lin::startLevel, 0, Lin>, F::kFixed},
    {kIMnegLinLevelGreen, G::kNegativeLin, R::kOne, item<&Lin::startLevel, 1, Lin>, F::kFixed},
    {kIMnegLinLevelBlue, G::kNegativeLin, R::kOne, item<&Lin::startLevel, 2, Lin>, F::kFixed},
    {kIMnegLinGainRed, G::kNegativeLin, R::kOne, item<&Lin::gain, 0, Lin>, F::kFixed},
    {kIMnegLinGainGreen, G::kNegativeLin, R::kOne, item<&Lin::gain, 1, Lin>, F::kFixed},
    {kIMnegLinGainBlue, G::kNegativeLin, R::kOne, item<&Lin::gain, 2, Lin>, F::kFixed},
    {kIMnegLinGammaRed, G::kNegativeLin, R::kOne, item<&Lin::gamma, 0, Lin>, F::kFixed},
    {kIMnegLinGammaGreen, G::kNegativeLin, R::kOne, item<&Lin::gamma, 1, Lin>, F::kFixed},
    {kIMnegLinGammaBlue, G::kNegativeLin, R::kOne, item<&Lin::gamma, 2, Lin>, F::kFixed},
    {kIMinterImageCoefficients, G::kInterImageCoefficients, R::kOne, address, F::kPointer},
    {kIMinterImageMatrix, G::kInterImageMatrix, R::kOne, address, F::kPointer},
    {kIMnegFilmDensity, G::kNegativeLin, R::kOne, member<&Lin::filmDensity, Lin>, F::kFixed},
    {kIMtransparencyLinLevelRed, G::kSlideLin, R::kOne, item<&Lin::startLevel, 0, Lin>, F::kFixed},
    {kIMtransparencyLinLevelGreen, G::kSlideLin, R::kOne, item<&Lin::startLevel, 1, Lin>, F::kFixed},
    {kIMtransparencyLinLevelBlue, G::kSlideLin, R::kOne, item<&Lin::startLevel, 2, Lin>, F::kFixed},
    {kIMtransparencyLinGainRed, G::kSlideLin, R::kOne, item<&Lin::gain, 0, Lin>, F::kFixed},
    {kIMtransparencyLinGainGreen, G::kSlideLin, R::kOne, item<&Lin::gain, 1, Lin>, F::kFixed},
    {kIMtransparencyLinGainBlue, G::kSlideLin, R::kOne, item<&Lin::gain, 2, Lin>, F::kFixed},
    {kIMtransparencyLinGammaRed, G::kSlideLin, R::kOne, item<&Lin::gamma, 0, Lin>, F::kFixed},
    {kIMtransparencyLinGammaGreen, G::kSlideLin, R::kOne, item<&Lin::gamma, 1, Lin>, F::kFixed},
    {kIMtransparencyLinGammaBlue, G::kSlideLin, R::kOne, item<&Lin::gamma, 2, Lin>, F::kFixed},
    {kIMkodachromeLinLevelRed, G::kKodachromeLin, R::kOne, item<&Lin::startLevel, 0, Lin>, F::kFixed},
    {kIMkodachromeLinLevelGreen, G::kKodachromeLin, R::kOne, item<&Lin::startLevel, 1, Lin>, F::kFixed},
    {kIMkodachromeLinLevelBlue, G::kKodachromeLin, R::kOne, item<&Lin::startLevel, 2, Lin>, F::kFixed},
    {kIMkodachromeLinGainRed, G::kKodachromeLin, R::kOne, item<&Lin::gain, 0, Lin>, F::kFixed},
    {kIMkodachromeLinGainGreen, G::kKodachromeLin, R::kOne, item<&Lin::gain, 1, Lin>, F::kFixed},
    {kIMkodachromeLinGainBlue, G::kKodachromeLin, R::kOne, item<&Lin::gain, 2, Lin>, F::kFixed},
    {kIMkodachromeLinGammaRed, G::kKodachromeLin, R::kOne, item<&Lin::gamma, 0, Lin>, F::kFixed},
    {kIMkodachromeLinGammaGreen, G::kKodachromeLin, R::kOne, item<&Lin::gamma, 1, Lin>, F::kFixed},
    {kIMkodachromeLinGammaBlue, G::kKodachromeLin, R::kOne, item<&Lin::gamma, 2, Lin>, F::kFixed},
    {kIMhwDensityDouble1, G::kDensity, R::kOne, member<&Dens::density1, Dens>, F::kFixed},
    {kIMhwDensityDouble2, G::kDensity, R::kOne, member<&Dens::density2, Dens>, F::kFixed},
    {kIMnegDensityRanges, G::kNegativeRanges, R::kOne, address, F::kPointer},
    {kIMtransparencyLinLevelOffset, G::kConstant, R::kOne, zero, F::kFixed},
    {kIMtransparencyShadowDesat, G::kConstant, R::kOne, zero, F::kLong},
    {kIMslideMatrix, G::kSlideMatrix, R::kOne, address, F::kPointer},
    {kIMhwColorMatrixAvailable, G::kHwMatrixAvailable, R::kOne, byteValue, F::kByte},
    {kIMhwColorMatrix, G::kHwColorMatrix, R::kFeeder, address, F::kPointer},
    {kIMprintMatrix, G::kPrintMatrix, R::kFeeder, address, F::kPointer},
    {kIMhwBaseSmoothLevel, G::kSharpSmooth, R::kBySource, member<&Sharp::smoothingNoiseReductionOff, Sharp>,
     F::kLong},
    {kIMhwNoiseReductionLevel, G::kSharpSmooth, R::kBySource,
     member<&Sharp::smoothingNoiseReductionOn, Sharp>, F::kLong},
    {kIMsharpMapAmount0, G::kSharpSmooth, R::kBySource, item<&Sharp::sharpMapAmounts, 0, Sharp>, F::kLong},
    {kIMsharpMapAmount1, G::kSharpSmooth, R::kBySource, item<&Sharp::sharpMapAmounts, 1, Sharp>, F::kLong},
    {kIMsharpMapAmount2, G::kSharpSmooth, R::kBySource, item<&Sharp::sharpMapAmounts, 2, Sharp>, F::kLong},
    {kIMsharpMapAmount3, G::kSharpSmooth, R::kBySource, item<&Sharp::sharpMapAmounts, 3, Sharp>, F::kLong},
    {kIMsharpMapAmount4, G::kSharpSmooth, R::kBySource, item<&Sharp::sharpMapAmounts, 4, Sharp>, F::kLong},
    {kIMhasQUMSecondSource, G::kCaps, R::kOne, member<&Caps::adapterSecondSource, Caps>, F::kByte},
    {kIMsourceMirrorQUM, G::kSourceMirror, R::kOne, byteValue, F::kByte},
    {kIMprintLinGammaR, G::kPrintLin, R::kFeeder, item<&Lin::gamma, 0, Lin>, F::kFixed},
    {kIMprintLinGammaG, G::kPrintLin, R::kFeeder, item<&Lin::gamma, 1, Lin>, F::kFixed},
    {kIMprintLinGammaB, G::kPrintLin, R::kFeeder, item<&Lin::gamma, 2, Lin>, F::kFixed},
    {kIMprintLinLevelR, G::kPrintLin, R::kFeeder, item<&Lin::startLevel, 0, Lin>, F::kFixed},
    {kIMprintLinLevelG, G::kPrintLin, R::kFeeder, item<&Lin::startLevel, 1, Lin>, F::kFixed},
    {kIMprintLinLevelB, G::kPrintLin, R::kFeeder, item<&Lin::startLevel, 2, Lin>, F::kFixed},
    {kIMprintLinGainR, G::kPrintLin, R::kFeeder, item<&Lin::gain, 0, Lin>, F::kFixed},
    {kIMprintLinGainG, G::kPrintLin, R::kFeeder, item<&Lin::gain, 1, Lin>, F::kFixed},
    {kIMprintLinGainB, G::kPrintLin, R::kFeeder, item<&Lin::gain, 2, Lin>, F::kFixed},
    {kIMprintLinBandCenter, G::kBands, R::kFeeder,
     printBand<&Band::feederPrintLinCentre, &Band::printLinCentre>, F::kLong},
    {kIMprintLinBandWidth, G::kBands, R::kFeeder, printBand<&Band::feederPrintLinWidth, &Band::printLinWidth>,
     F::kLong},
    {kIMprintMatrixBandCenter, G::kBands, R::kFeeder,
     printBand<&Band::feederPrintMatrixCentre, &Band::printMatrixCentre>, F::kLong},
    {kIMprintMatrixBandWidth, G::kBands, R::kFeeder,
     printBand<&Band::feederPrintMatrixWidth, &Band::printMatrixWidth>, F::kLong},
    {kIMtransparencyLinBandCenter, G::kBands, R::kOne, member<&Band::slideLinCentre, Band>, F::kLong},
    {kIMtransparencyLinBandWidth, G::kBands, R::kOne, member<&Band::slideLinWidth, Band>, F::kLong},
    {kIMslideMatrixBandCenter, G::kBands, R::kOne, member<&Band::slideMatrixCentre, Band>, F::kLong},
    {kIMslideMatrixBandWidth, G::kBands, R::kOne, member<&Band::slideMatrixWidth, Band>, F::kLong},
    {kIMsharpMapFlag, G::kSharpMapFlag, R::kOne, byteValue, F::kByte},
    {kIMhwCapsValue, G::kCaps, R::kOne, member<&Caps::value, Caps>, F::kLong},
    {kIMhwBandExtra, G::kBands, R::kOne, member<&Band::bandDouble, Band>, F::kFixed},
    {kIMhwDensityPct1, G::kDensity, R::kOne, item<&Dens::percentages, 0, Dens>, F::kHundredthsAsFixed},
    {kIMhwDensityPct2, G::kDensity, R::kOne, item<&Dens::percentages, 1, Dens>, F::kHundredthsAsFixed},
    {kIMhwDensityPct3, G::kDensity, R::kOne, item<&Dens::percentages, 2, Dens>, F::kHundredthsAsFixed},
    {kIMhwCapsFlagA, G::kCaps, R::kOne, member<&Caps::valueA, Caps>, F::kLong},
    {kIMhwCapsFlagB, G::kCaps, R::kOne, member<&Caps::valueB, Caps>, F::kLong},
    {kIMhwDensityValue, G::kDensity, R::kOne, member<&Dens::densityValue, Dens>, F::kLong},
    {kIMdeviceHighlight, G::kCaps, R::kOne, member<&Caps::highlight, Caps>, F::kLong},
    {kIMdeviceShadow, G::kCaps, R::kOne, member<&Caps::shadow, Caps>, F::kLong},
    {kIMdeviceStandardCurve, G::kCaps, R::kOne, member<&Caps::standardCurve, Caps>, F::kByte},
    {kIMdeviceEnhancedColor, G::kCaps, R::kOne, member<&Caps::enhancedColourDefault, Caps>, F::kByte},
    {kIMscannerLidColor, G::kCaps, R::kLid, lidColour, F::kLong},
    {kIMpageAnalysisParam73, G::kPageRecords, R::kOne, tableCount<PageRecord>, F::kLong},
    {kIMpageAnalysisParam74, G::kPageRecords, R::kOne, tableRows<PageRecord>, F::kPointer},
    {kIMlumaWeights, G::kLuma, R::kOne, lumaWeights, F::kPointer},
    {kIMprintLinLevelCommon, G::kLuma, R::kOne, member<&Luma::fourthTableStartLevel, Luma>, F::kFixed},
    {kIMprintLinGainCommon, G::kLuma, R::kOne, member<&Luma::fourthTableGain, Luma>, F::kFixed},
    {kIMprintLinGammaCommon, G::kLuma, R::kOne, member<&Luma::fourthTableGamma, Luma>, F::kFixed},
    {kIMhwFirmwareVersion, G::kFirmware, R::kOne, firmware, F::kPointer},
    {kIMmediaTuningFlag1, G::kTuning, R::kBySource, member<&Tun::flag1, Tun>, F::kByteAsFixed},
    {kIMbiselSmoothFactor, G::kTuning, R::kBySource, member<&Tun::smoothingFactor, Tun>, F::kFixed},
    {kIMmediaTuningValue1, G::kTuning, R::kBySource, item<&Tun::values, 0, Tun>, F::kFixed},
    {kIMmediaTuningValue2, G::kTuning, R::kBySource, item<&Tun::values, 1, Tun>, F::kFixed},
    {kIMmediaTuningValue3, G::kTuning, R::kBySource, item<&Tun::values, 2, Tun>, F::kFixed},
    {kIMmediaTuningValue4, G::kTuning, R::kBySource, item<&Tun::values, 3, Tun>, F::kFixed},
    {kIMmediaTuningValue5, G::kTuning, R::kBySource, item<&Tun::values, 4, Tun>, F::kFixed},
    {kIMmediaTuningValue6, G::kTuning, R::kBySource, item<&Tun::values, 5, Tun>, F::kFixed},
    {kIMmediaTuningValue7, G::kTuning, R::kBySource, item<&Tun::values, 6, Tun>, F::kFixed},
    {kIMmediaTuningValue8, G::kTuning, R::kBySource, item<&Tun::values, 7, Tun>, F::kFixed},
    {kIMmediaTuningValue9, G::kTuning, R::kBySource, item<&Tun::values, 8, Tun>, F::kFixed},
    {kIMmediaTuningValue10, G::kTuning, R::kBySource, item<&Tun::values, 9, Tun>, F::kFixed},
    {kIMmediaTuningValue11, G::kTuning, R::kBySource, item<&Tun::values, 10, Tun>, F::kFixed},
    {kIMmediaTuningFlag2, G::kTuning, R::kBySource, member<&Tun::flag2, Tun>, F::kByteAsFixed},
    {kIMmediaTuningValue13, G::kTuning, R::kBySource, member<&Tun::value13, Tun>, F::kFixed},
    {kIMmediaTuningValue14, G::kTuning, R::kBySource, member<&Tun::value14, Tun>, F::kFixed},
    {kIMhwParamA, G::kParams, R::kOne, item<&ParamRecord::values, 0, ParamRecord>, F::kLong},
    {kIMhwParamB, G::kParams, R::kOne, item<&ParamRecord::values, 1, ParamRecord>, F::kLong},
    {kIMhwParamC, G::kParams, R::kOne, item<&ParamRecord::values, 2, ParamRecord>, F::kLong},
    {kIMhwParamD, G::kParams, R::kOne, item<&ParamRecord::values, 3, ParamRecord>, F::kLong},
    {kIMhwParamE, G::kParams, R::kOne, item<&ParamRecord::values, 4, ParamRecord>, F::kLong},
    {kIMhwMediaParam, G::kMedia, R::kBySource, tableCount<MediaRow>, F::kLong},
    {kIMhwMediaTable, G::kMedia, R::kBySource, tableRows<MediaRow>, F::kPointer},
    {kIMdustScratchTableSize, G::kDust, R::kTemplate3, tableCount<DustRow>, F::kLong},
    {kIMdustScratchTable, G::kDust, R::kTemplate3, tableRows<DustRow>, F::kPointer},
    {kIMnegUseFixedLin, G::kNegativeLin, R::kOne, member<&Lin::useFixedLinearisation, Lin>, F::kByte},
    {kIMtransparencyUseFixedLin, G::kSlideLin, R::kOne, member<&Lin::useFixedLinearisation, Lin>, F::kByte},
    {kIMprintUseFixedLin, G::kPrintLin, R::kFeeder, member<&Lin::useFixedLinearisation, Lin>, F::kByte},
    {kIMdensityCurveEnable, G::kDark, R::kBySource, member<&Dark::densityCurveEnable, Dark>, F::kByte},
    {kIMdarkDensity, G::kDark, R::kBySource, member<&Dark::darkDensity, Dark>, F::kFixed},
    {kIMdarkStrength, G::kDark, R::kBySource, member<&Dark::darkStrength, Dark>, F::kFixed},
    {kIMdarkLevel, G::kDark, R::kBySource, member<&Dark::darkLevel, Dark>, F::kLong},
    {kIMdensityCurveCenter, G::kDark, R::kBySource, member<&Dark::densityCurveCentre, Dark>, F::kFixed},
    {kIMdensityCurveSlope, G::kDark, R::kBySource, member<&Dark::densityCurveSlope, Dark>, F::kFixed},
    {kIMkodachromeMatrix, G::kKodachromeMatrix, R::kOne, address, F::kPointer},
    {kIMprintMatrixCross, G::kPrintCross, R::kOne, address, F::kPointer},
    {kIMslideMatrixCross, G::kSlideCross, R::kOne, address, F::kPointer},
    {kIMkodachromeMatrixCross, G::kKodachromeCross, R::kOne, address, F::kPointer},
    {kIMhwDensityMode, G::kDensity, R::kOne, member<&Dens::densityMode, Dens>, F::kByte},
    {kIMpageAnalysisParam77, G::kPageBuffer, R::kOne, pageBuffer, F::kPointer},
    {kIMpageAnalysisParam77Valid, G::kPageBuffer, R::kOne, pageBufferLength, F::kLong},
    {kIMirDustScratchTableSize, G::kIr, R::kTemplate3, tableCount<IrDustRow>, F::kLong},
    {kIMirDustScratchTable, G::kIr, R::kTemplate3, tableRows<IrDustRow>, F::kPointer},
    {kIMkodachromeAvailable, G::kConstant, R::kOne, zero, F::kLong},
    {kIMhwThresholdValue, G::kThreshold, R::kOne, member<&Thr::threshold, Thr>, F::kLong},
    {kIMhwThresholdFlag, G::kThreshold, R::kOne, member<&Thr::thresholdFlag, Thr>, F::kByte},
    {kIMautoThresholdLightWeight, G::kThreshold, R::kOne, member<&Thr::lightPointWeight, Thr>, F::kFixed},
    {kIMautoThresholdDarkWeight, G::kThreshold, R::kOne, member<&Thr::darkPointWeight, Thr>, F::kFixed},
    {kIMminPreviewResolution, G::kPreview, R::kPreview,
     previewResolution<&Prev::adapterMin, &Prev::feederMin, &Prev::flatbedMin>, F::kLong},
    {kIMmaxPreviewResolution, G::kPreview, R::kPreview,
     previewResolution<&Prev::adapterMax, &Prev::feederMax, &Prev::flatbedMax>, F::kLong},
    {kIMpageAnalysisRegion, G::kRegion, R::kOne, address, F::kPointer},
};

constexpr size_t kRowCount = std::size(kRows);
// A row added or removed has to be matched here, or the build stops.
static_assert(kRowCount == 138);

/// Row of an id, or null.
const AttribRow* rowOf(int32_t id)
{
    // Built on the first call and kept, so a lookup costs one array access instead of a search
    // through the rows. Ids without a row keep -1. Each id in kRows must lie between
    // kMessageIdFirst and kMessageIdLast, because its slot is computed without a check.
    static const auto index = [] {
        std::array<int16_t, kMessageIdLast - kMessageIdFirst + 1> slots{};
        slots.fill(-1);
        for (size_t i = 0; i < kRowCount; ++i)
            slots[static_cast<size_t>(kRows[i].id - kMessageIdFirst)] = static_cast<int16_t>(i);
        return slots;
    }();
    // The range test has to come before the subtraction below, as the index has no slot for ids
    // outside it.
    if (id < kMessageIdFirst || id > kMessageIdLast)
        return nullptr;
    const int16_t slot = index[static_cast<size_t>(id - kMessageIdFirst)];
    return slot < 0 ? nullptr : &kRows[slot];
}

// As kFixed, 1.5 becomes 98304; as kHundredthsAsFixed, 300 becomes 3.0 and then 196608. A byte of
// 1 stays 1 as kByte but becomes 65536 as kByteAsFixed, so the form of a row must fit what the
// readers of its id expect.
int32_t toHubValue(AttribForm form, double v)
{
    switch (form) {
    case F::kFixed:
    case F::kByteAsFixed:
        return doubleToFixed(v);
    case F::kHundredthsAsFixed:
        return doubleToFixed(v / 100.0);
    case F::kByte:
    case F::kLong:
        return saturateCast<int32_t>(v);
    // longValue turns pointer rows away before they get here.
    case F::kPointer:
        break;
    }
    return 0;
}

// --- Built-in values ---------------------------------------------------------------------------------------

constexpr TuningRecord kBuiltInTuning{
    true, 0, 0, {0.5, 1.0, 1.5, 2.0, 2.5, 4.0, 4.0, 5.0, 5.0, 5.0, 5.0}, 1.0, 0.0, 70.0, 1};
// The three weights add up to 1, so weighting a grey pixel with them keeps its level.
constexpr LumaRecord kBuiltInLuma{true, {0.3, 0.59, 0.11}, 0.0, 1.0, 1.0};
// The valid flag is set, so loadHeldRecord takes these zeros once and does not come back for them.
constexpr ParamRecord kBuiltInParams{true, {0, 0, 0, 0, 0}};
constexpr DarkRegionRecord kBuiltInDark{true, 2.0, 4.0, 2.0, 1.0, 327, 0};
// With valid left at 0, a device without extension 10 has this record set anew on each read of a
// density id.
constexpr DensityRecord kBuiltInDensity{false, 0, {100, 300, 100}, 200, 1.0, 1.0}; // valid left 0
constexpr ThresholdRecord kBuiltInThreshold{true, 28160, 0.5, 0.5, 0};
constexpr PreviewResolutionRecord kBuiltInPreview{true, 200, 300, 200, 300, 300, 300};
constexpr RegionRecord kBuiltInRegion{true, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr DensityRanges kBuiltInRanges{1.5, 3.6, 1.5, 3.6, 1.5, 3.6};
constexpr CrosstalkTerms kNoCrosstalk{};

// One row, so that a table filled from here counts at least 1 and its address is not null.
const std::vector<MediaRow> kBuiltInMedia{MediaRow{{0, 2, 0, 0, 0}}};
const std::vector<DustRow> kBuiltInDustFlatbed{
    {0, 3, 4, 10}, {300, 5, 4, 10}, {600, 7, 4, 10}, {1200, 9, 5, 10}};
const std::vector<DustRow> kBuiltInDustPositive{{0, 5, 2, 5}, {1200, 9, 3, 5}};
const std::vector<DustRow> kBuiltInDustNegative{{0, 7, 2, 5}, {1200, 11, 3, 5}};
const std::vector<IrDustRow> kBuiltInIr{{0, 5, -1.0, -3.0}};

/// Dust tables and infrared tables by their place in the held arrays.
constexpr size_t kDustTemplate3 = 3;
// These places are not Source values: flatbed and negative share one table, so the infrared tables
// must not be indexed with currentSource.
constexpr size_t kIrPositive = 0;
constexpr size_t kIrFlatbedNegative = 1;
constexpr size_t kIrTemplate3 = 2;
constexpr int32_t kTemplate3 = 3;

/// The base form of a linearisation record carries no fixed-linearisation byte.
LinearisationRecord baseForm(LinearisationRecord record)
{
    // The byte is cleared so that whatever the driver left there cannot be published as a
    // fixed-linearisation flag.
    record.useFixedLinearisation = 0;
    return record;
}

/// A matrix with a non-finite element counts as the identity.
ColourMatrix finiteOrIdentity(const ColourMatrix& m)
{
    // One infinite or NaN element discards all nine values; the matrix is not repaired element by
    // element.
    return dl::isFinite(m) ? m : kIdentityColourMatrix;
}

/// Takes the rows a driver handed out; more than the cap count as none.
template <class Row>
void takeRows(TscanAttribOska::Table<Row>& table, DriverAnswer<std::vector<Row>> answer, const char* what)
{
    // The table is emptied before the row count is checked, so a refused or empty answer leaves
    // count at 0. That differs from -1, the mark of a table not asked for yet, and so the device
    // is not asked again. Whether the call failed is not looked at; only the rows it brought
    // count.
    table.rows.clear();
    table.count = 0;
    if (!dl::checkCount(what, static_cast<int64_t>(answer.value.size()), dl::kMaxTableRows))
        return;
    table.rows = std::move(answer.value);
    // Counted from the table, because the answer's vector has already given up its rows on the
    // line before.
    table.count = static_cast<int32_t>(table.rows.size());
}

template <class Row>
void builtInWhenEmpty(TscanAttribOska::Table<Row>& table, const std::vector<Row>& rows)
{
    // Covers both 0, when the driver gave no rows, and -1, when there was no extension to ask.
    if (table.count >= 1)
        return;
    table.rows = rows;
    table.count = static_cast<int32_t>(rows.size());
}

/// Loads a record that is held once valid: from the facet when the device has it, else the built-in
/// values. True when the built-in values were set or the call succeeded; false when the record was held
/// already or the call failed (what the driver left is kept, and asked for again while it is not valid).
template <class Record, class Facet>
bool loadHeldRecord(Record& held, Facet* facet, DriverAnswer<Record> (Facet::*operation)(),
                    const Record& builtIn)
{
    if (held.valid)
        return false;
    if (facet == nullptr) {
        held = builtIn;
        return true;
    }
    const DriverAnswer<Record> answer = (facet->*operation)();
    held = answer.value;
    return !answer.failed();
}

// --- The reactions -----------------------------------------------------------------------------------------

std::vector<int32_t> ids(std::initializer_list<std::pair<int32_t, int32_t>> ranges)
{
    // Both ends of a pair are included, so {20393, 20396} gives four ids. The order of the list is
    // the order in which they are posted.
    std::vector<int32_t> out;
    for (const auto& [first, last] : ranges)
        for (int32_t id = first; id <= last; ++id)
            out.push_back(id);
    return out;
}
std::pair<int32_t, int32_t> one(int32_t id)
{
    return {id, id};
}

/// What a reaction does before it posts.
enum class ReactionStep : uint8_t
{
    kNone,
    kLogAdfWarning,
    kDropPrintLin,    ///< the flatbed print linearisation is read again
    kDropSlideLin,    ///< the slide and Kodachrome linearisations are read again
    kDropNegativeLin, ///< the negative linearisation is read again
    kDeepPixel,       ///< the alternative calibration follows deep pixels (nothing at all when unchanged)
};

/// What an input's change does and posts, in order; a row with a source applies only on that source.
struct Reaction
{
    int32_t input;
    int8_t source; // -1: any
    ReactionStep step;
    std::vector<int32_t> posts;
};

const std::vector<Reaction>& reactions()
{
    using S = ReactionStep;
    // CoReceiveMessage runs the first row that fits, so one input may have several rows only if
    // their sources differ, as the three of kIMscanS3L do. A second row for an input that already
    // has a row with source -1 would not be reached. The table is built on first use and shared by
    // all objects of the class.
    static const std::vector<Reaction> table = {
        {kIMadfAvailable, -1, S::kLogAdfWarning, ids({one(kIMscannerLidColor)})},
        {kIMuseADF, -1, S::kNone, ids({one(20391), {20393, 20396}, {20322, 20330}})},
        // clang-format off
        {kIMuseQUM, -1, S::kNone,
         ids({one(20403), one(20402), {20432, 20436}, one(20234), one(20235), {20237, 20246}, one(20236),
              {20248, 20250}, {20502, 20503}, {20508, 20511}, {20261, 20265}, one(kIMscanS3L)})},
        {kIMphotNeg, -1, S::kNone,
         ids({one(20403), one(20402), {20432, 20436}, one(20234), one(20235), {20237, 20246}, one(20236),
              {20248, 20250}, {20502, 20503}, {20508, 20511}, one(20279), {20261, 20265}})},
        // clang-format on
        {kIMqumTemplate, -1, S::kNone, ids({{20508, 20511}})},
        {kIMscanS3L, TscanAttribOska::kFlatbed, S::kDropPrintLin,
         ids({{20322, 20324}, {20328, 20330}, {20325, 20327}, one(20391), one(20392)})},
        {kIMscanS3L, TscanAttribOska::kPositive, S::kDropSlideLin,
         ids({{20367, 20384}, one(20387), one(20389), one(20388), one(20390)})},
        {kIMscanS3L, TscanAttribOska::kNegative, S::kDropNegativeLin, ids({{20358, 20366}, {20276, 20278}})},
        // Not subscribed: these two run only when the message is delivered to the cache itself.
        {kIMkodachrome, -1, S::kDropSlideLin,
         ids({{20367, 20384}, one(20387), one(20389), one(20388), one(20390)})},
        {kIMscanDeepPixel, -1, S::kDeepPixel,
         ids({one(20391), one(20403), one(20402), {20432, 20436}, one(20320), {20322, 20330}})},
    };
    return table;
}

/// The inputs subscribed at connect, in order.
constexpr int32_t kInputs[] = {kIMadfAvailable, kIMuseADF, kIMuseQUM, kIMphotNeg, kIMqumTemplate, kIMscanS3L};

constexpr const char* kAdfWarning =
    "Warning: TscanAttribOska trying to post kIMscannerLidColor which is only a value not a message";

} // namespace

// --- Construction ------------------------------------------------------------------------------------------

TscanAttribOska::TscanAttribOska(CollaboratorHub* hub, std::shared_ptr<ScannerDevice> device)
    : cCollaborator(hub), m_device(std::move(device))
{
    // Any of these pointers may be null, and the loaders choose where a record comes from by
    // testing them. They are obtained from m_device, of which this object keeps a share for as
    // long as it uses them.
    m_ext1 = m_device->extension1();
    m_ext2 = m_device->extension2();
    m_ext4 = m_device->extension4();
    m_ext5 = m_device->extension5();
    m_ext6 = m_device->extension6();
    m_ext7 = m_device->extension7();
    m_ext8 = m_device->extension8();
    m_ext9 = m_device->extension9();
    m_ext10 = m_device->extension10();
    m_ext11 = m_device->extension11();
    m_ext12 = m_device->extension12();
    m_ext13 = m_device->extension13();
    m_ext14 = m_device->extension14();
    // Gives the ranges defined numbers before the first read; pick replaces them on each read of
    // their id.
    m_held.negativeRanges = kBuiltInRanges;
}

TscanAttribOska::~TscanAttribOska()
{
    // Nobody reaches the cache through the hub while its storage goes.
    if (m_published)
        for (const AttribRow& row : kRows)
            CoUnpublish(row.id);
    for (const int32_t input : kInputs)
        CoUnsubscribe(input);
}

void TscanAttribOska::connect()
{
    // Taken before anything is published, because alternative() reads these flags when it chooses
    // between linearisations, and a hub reader may ask as soon as the ids are out.
    m_held.connect = m_device->connectCaps().value; // the result is not looked at
    for (const int32_t input : kInputs)
        CoSubscribe(input);
    publishValues();
}

void TscanAttribOska::publishValues()
{
    for (const AttribRow& row : kRows)
        CoPublish(row.id);
    // Tells the destructor that there are ids to withdraw.
    m_published = true;
}

// --- Inputs ------------------------------------------------------------------------------------------------

TscanAttribOska::Source TscanAttribOska::currentSource() const
{
    // The adapter switch is tested first: kIMphotNeg counts only while the adapter is in use, so a
    // negative setting left over during a flatbed scan still gives kFlatbed.
    if (CoGetValue(kIMuseQUM) == 0)
        return kFlatbed;
    return CoGetValue(kIMphotNeg) == 0 ? kPositive : kNegative;
}

// A true answer also promises that m_ext10 is not null, and the loaders call through that pointer
// on the strength of it. Dropping the pointer test here would break them.
bool TscanAttribOska::s3l() const
{
    return m_ext10 != nullptr && CoGetValue(kIMscanS3L) != 0;
}

// The first flag says whether the device has such a calibration, the second whether it is in use;
// the deep-pixel reaction changes only the second.
bool TscanAttribOska::alternative() const
{
    return m_held.connect.hasAlternativeCalibration != 0 && m_held.connect.alternativeCalibrationOn != 0;
}

bool TscanAttribOska::feeder() const
{
    return CoGetValue(kIMuseADF) != 0;
}

// --- Loaders -----------------------------------------------------------------------------------------------

void TscanAttribOska::loadNegativeLinearization()
{
    // The S3L form comes first, then the full form of extension 8, then the base form with its
    // fixed-linearisation byte cleared. The slide and print loaders keep the same order. The
    // driver's result is not looked at: a record that comes back without its valid flag is asked
    // for again at the next read.
    if (s3l())
        m_held.negativeLin = m_ext10->negativeLinearisationS3l().value;
    else if (m_ext8 != nullptr)
        m_held.negativeLin = m_ext8->negativeLinearisationFull().value;
    else
        m_held.negativeLin = baseForm(m_device->negativeLinearisation().value);
}

void TscanAttribOska::loadSlideLinearization()
{
    // Both records are filled on each path, because a read of a Kodachrome id tests only
    // slideLin.valid. A path that left kodachromeLin alone would go on publishing its old content.
    if (s3l()) {
        m_held.slideLin = m_ext10->slideLinearisationS3l().value;
        m_held.kodachromeLin = m_ext10->kodachromeLinearisationS3l().value;
    } else if (m_ext8 != nullptr) {
        // Extension 10 repeats these two operations of extension 8; without it both come from slot 105.
        m_held.slideLin = m_ext8->slideLinearisationFull().value;
        m_held.kodachromeLin = m_ext10 != nullptr ? m_ext8->kodachromeLinearisation().value : m_held.slideLin;
    } else {
        m_held.slideLin = baseForm(m_device->slideLinearisation().value);
        // On this path the Kodachrome ids answer the slide values.
        m_held.kodachromeLin = m_held.slideLin;
    }
}

void TscanAttribOska::loadPrintLinearization()
{
    // alternative() is not asked on the S3L path; it selects only between the forms of extension 8
    // or those of the base interface.
    if (s3l())
        m_held.printLin = m_ext10->printLinearisationS3l().value;
    else if (m_ext8 != nullptr)
        m_held.printLin = alternative() ? m_ext8->printLinearisationAlternativeFull().value
                                        : m_ext8->printLinearisationFull().value;
    else
        m_held.printLin = baseForm(alternative() ? m_device->printLinearisationAlternative().value
                                                 : m_device->printLinearisation().value);
}

void TscanAttribOska::loadFeederLinearization()
{
    // With the alternative calibration on, feeder scans get the same alternative record as the
    // flatbed, as no feeder version of it is called. The S3L setting plays no part here. The
    // record lives apart from printLin, so dropping printLin leaves it in place.
    if (m_ext8 != nullptr)
        m_held.feederLin = alternative() ? m_ext8->printLinearisationAlternativeFull().value
                                         : m_ext8->feederPrintLinearisationFull().value;
    else if (!alternative() && m_ext1 != nullptr)
        m_held.feederLin = baseForm(m_ext1->feederPrintLinearisation().value);
    else
        m_held.feederLin = baseForm(alternative() ? m_device->printLinearisationAlternative().value
                                                  : m_device->printLinearisation().value);
}

const SharpSmoothRecord& TscanAttribOska::getSharpSmoothRecord()
{
    auto& records = m_held.sharpSmooth;
    // The flatbed's flag guards all three records, so clearing it alone makes the whole set load
    // again, which the deep-pixel reaction relies on.
    if (!records[kFlatbed].valid) {
        // Of the three records, only the flatbed's follows the alternative calibration.
        records[kFlatbed] =
            alternative() ? m_device->sharpSmoothAlternative().value : m_device->sharpSmooth().value;
        if (m_ext4 != nullptr) {
            records[kPositive] = m_ext4->positiveSharpSmooth().value;
            records[kNegative] = m_ext4->negativeSharpSmooth().value;
        } else {
            // Without extension 4 the adapter sources get the normal record even while the flatbed
            // entry holds the alternative one. A copy of records[kFlatbed] would therefore not do,
            // and the device is asked again.
            records[kPositive] = m_device->sharpSmooth().value;
            records[kNegative] = m_device->sharpSmooth().value;
        }
    }
    return records[currentSource()];
}

const TuningRecord& TscanAttribOska::getMediaTuningRecord()
{
    auto& records = m_held.tuning;
    // As with sharpening, the flatbed's flag guards the whole set. The built-in record carries a
    // set flag, so a device without extension 2 is settled after one pass.
    if (!records[kFlatbed].valid) {
        records[kFlatbed] = m_ext2 != nullptr ? m_ext2->flatbedTuning().value : kBuiltInTuning;
        if (m_ext4 != nullptr) {
            records[kPositive] = m_ext4->positiveTuning().value;
            records[kNegative] = m_ext4->negativeTuning().value;
        } else {
            records[kPositive] = records[kFlatbed];
            records[kNegative] = records[kFlatbed];
        }
    }
    return records[currentSource()];
}

void TscanAttribOska::loadBandRecord()
{
    // The full record includes the feeder bands. Without the band extension they are set to 0
    // below, and 0 is what the band ids then answer during a feeder scan.
    if (DeviceBandExtension* bands = m_device->bandExtension()) {
        m_held.bands = bands->bandsFull().value;
        return;
    }
    BandRecord base = m_device->bands().value;
    base.feederPrintLinCentre = 0; // not part of the base form
    base.feederPrintLinWidth = 0;
    base.feederPrintMatrixCentre = 0;
    base.feederPrintMatrixWidth = 0;
    m_held.bands = base;
}

const DarkRegionRecord& TscanAttribOska::getDarkRegionRecord()
{
    const Source source = currentSource();
    auto& records = m_held.dark;
    // Without extension 9 the built-in record is written to every source on each call. With it
    // each source has its own flag and is fetched when first needed, unlike the sharpening and
    // tuning sets, which load together.
    if (m_ext9 == nullptr) {
        records.fill(kBuiltInDark);
    } else if (!records[source].valid) {
        records[source] = source == kFlatbed    ? m_ext9->flatbedDarkRegion().value
                          : source == kPositive ? m_ext9->positiveDarkRegion().value
                                                : m_ext9->negativeDarkRegion().value;
    }
    return records[source];
}

void TscanAttribOska::loadCapsRecord()
{
    m_held.caps = m_device->capabilities().value;
}

// The return value tells whether the device was asked, not whether the call succeeded.
bool TscanAttribOska::loadDensityRecord()
{
    if (m_ext10 == nullptr) {
        m_held.density = kBuiltInDensity;
        return false;
    }
    m_held.density = m_ext10->densityRecord().value;
    return true;
}

const ColourMatrix& TscanAttribOska::getPrintMatrix()
{
    // The feeder is tested before the S3L setting, so a feeder scan gets the feeder matrix
    // whatever kIMscanS3L says. The device is asked on every call, and the two kinds have separate
    // storage, so reading one does not overwrite an address handed out for the other.
    if (feeder()) {
        m_held.feederMatrix = finiteOrIdentity(alternative() ? m_device->feederPrintMatrixAlternative().value
                                                             : m_device->feederPrintMatrix().value);
        return m_held.feederMatrix;
    }
    if (s3l())
        m_held.printMatrix = finiteOrIdentity(m_ext10->printMatrixS3l().value);
    else
        m_held.printMatrix = finiteOrIdentity(alternative() ? m_device->printMatrixAlternative().value
                                                            : m_device->printMatrix().value);
    return m_held.printMatrix;
}

void TscanAttribOska::loadPageAnalysisRecords()
{
    DriverAnswer<std::vector<PageRecord>> answer = m_device->pageAnalysisRecords();
    auto& table = m_held.pageRecords;
    // An answer with too many records leaves the table empty with count 0. pick asks the device
    // only while the count is -1, so a refused answer is not asked for again.
    table.rows.clear();
    table.count = 0;
    if (!dl::checkCount("page-analysis records", static_cast<int64_t>(answer.value.size()),
                        dl::kMaxPageRecords))
        return;
    table.rows.reserve(answer.value.size());
    // The pair {3, 7} is stored as {7, 3}, while first stays as it is. Readers of
    // kIMpageAnalysisParam74 therefore see the words in the opposite order from the driver's.
    for (const PageRecord& in : answer.value) // the two words of each pair change places
        table.rows.push_back({in.first, {in.pairA[1], in.pairA[0]}, {in.pairB[1], in.pairB[0]}});
    table.count = static_cast<int32_t>(table.rows.size());
}

int32_t TscanAttribOska::getLidColor()
{
    if (!m_held.caps.valid)
        loadCapsRecord();
    return CoGetValue(kIMadfAvailable) != 0 ? m_held.caps.lidGreyFeeder : m_held.caps.lidGreyPlain;
}

void TscanAttribOska::loadLumaRecord()
{
    (void)loadHeldRecord(m_held.luma, m_ext1, &DeviceExtension1::lumaRecord, kBuiltInLuma);
}

void TscanAttribOska::loadParamRecord()
{
    (void)loadHeldRecord(m_held.params, m_ext5, &DeviceExtension5::paramRecord, kBuiltInParams);
}

const TscanAttribOska::Table<MediaRow>& TscanAttribOska::getMediaTable()
{
    auto& media = m_held.media;
    // One test on the flatbed table covers all three, as they are settled in the same pass.
    // Afterwards each count is at least 1, so the device is asked only once.
    if (media[kFlatbed].count == -1) {
        if (m_ext5 != nullptr) {
            takeRows(media[kFlatbed], m_ext5->flatbedMediaTable(), "flatbed media rows");
            takeRows(media[kPositive], m_ext5->positiveMediaTable(), "positive media rows");
            takeRows(media[kNegative], m_ext5->negativeMediaTable(), "negative media rows");
        }
        for (auto& table : media)
            builtInWhenEmpty(table, kBuiltInMedia);
    }
    return media[currentSource()];
}

const TscanAttribOska::Table<DustRow>& TscanAttribOska::getDustScratchTable()
{
    auto& dust = m_held.dust;
    if (dust[kFlatbed].count == -1) {
        if (m_ext6 != nullptr) {
            takeRows(dust[kFlatbed], m_ext6->flatbedDustTable(), "flatbed dust rows");
            takeRows(dust[kPositive], m_ext6->positiveDustTable(), "positive dust rows");
            takeRows(dust[kNegative], m_ext6->negativeDustTable(), "negative dust rows");
        }
        // Extension 7 is tested apart from extension 6, so a device may bring its own template-3
        // table and still get built-in tables for the other sources.
        if (m_ext7 != nullptr)
            takeRows(dust[kDustTemplate3], m_ext7->template3DustTable(), "template-3 dust rows");
        builtInWhenEmpty(dust[kFlatbed], kBuiltInDustFlatbed);
        builtInWhenEmpty(dust[kPositive], kBuiltInDustPositive);
        builtInWhenEmpty(dust[kNegative], kBuiltInDustNegative);
        // Has to come after the positive table is settled: a missing template-3 table becomes a
        // copy of the positive rows, whether those came from the device or are built in.
        builtInWhenEmpty(dust[kDustTemplate3], dust[kPositive].rows);
    }
    const Source source = currentSource();
    // Template 3 matters only for positives; on a flatbed or negative scan kIMqumTemplate is not
    // read.
    if (source == kPositive && CoGetValue(kIMqumTemplate) == kTemplate3)
        return dust[kDustTemplate3];
    return dust[source];
}

const TscanAttribOska::Table<IrDustRow>& TscanAttribOska::getIrDustScratchTable()
{
    auto& ir = m_held.ir;
    if (ir[kIrPositive].count == -1) {
        if (m_ext10 != nullptr) {
            takeRows(ir[kIrPositive], m_ext10->positiveIrDustTable(), "positive infrared rows");
            takeRows(ir[kIrFlatbedNegative], m_ext10->flatbedNegativeIrDustTable(), "infrared rows");
            takeRows(ir[kIrTemplate3], m_ext10->template3IrDustTable(), "template-3 infrared rows");
        }
        builtInWhenEmpty(ir[kIrPositive], kBuiltInIr);
        builtInWhenEmpty(ir[kIrFlatbedNegative], kBuiltInIr);
        // Copies the positive rows, so the positive table must have been settled two lines before.
        builtInWhenEmpty(ir[kIrTemplate3], ir[kIrPositive].rows);
    }
    if (currentSource() != kPositive)
        return ir[kIrFlatbedNegative];
    return CoGetValue(kIMqumTemplate) == kTemplate3 ? ir[kIrTemplate3] : ir[kIrPositive];
}

bool TscanAttribOska::hasHwColorMatrix()
{
    if (m_ext1 == nullptr)
        return false;
    // The device is asked on each call. A failed call counts as having no matrix, so the matrix is
    // then published under kIMprintMatrix instead of kIMhwColorMatrix.
    const DriverAnswer<uint8_t> answer = m_ext1->hasColourMatrix();
    return !answer.failed() && answer.value != 0;
}

bool TscanAttribOska::loadPageAnalysisBuffer()
{
    // Once bytes are held they are not fetched again, so the address handed out stays the same.
    if (!m_held.pageBuffer.empty())
        return true;
    if (m_ext10 == nullptr)
        return false;
    DriverAnswer<std::vector<uint8_t>> answer = m_ext10->pageAnalysisBuffer();
    if (answer.failed())
        return false;
    const int64_t length = static_cast<int64_t>(answer.value.size());
    if (!dl::checkCount("page-analysis buffer bytes", length, dl::kMaxPageBufferBytes)) {
        m_held.pageBufferLength = 0;
        return false;
    }
    // Set before the terminating zero is added, so the published length counts only the device's
    // bytes: 10 bytes are held as 11 and answered as 10.
    m_held.pageBufferLength = static_cast<uint32_t>(length);
    // An empty answer leaves the buffer empty, so the next read asks the device again.
    if (length == 0)
        return false;
    m_held.pageBuffer = std::move(answer.value);
    m_held.pageBuffer.push_back(0); // a terminating zero after the bytes
    return true;
}

bool TscanAttribOska::loadThresholdRecord()
{
    // True means that the record was set on this call, not that one is held. pick therefore
    // ignores the result and hands out the record either way.
    return loadHeldRecord(m_held.threshold, m_ext12, &DeviceExtension12::thresholdRecord, kBuiltInThreshold);
}

bool TscanAttribOska::loadPreviewResolutions()
{
    return loadHeldRecord(m_held.preview, m_ext13, &DeviceExtension13::previewResolutions, kBuiltInPreview);
}

bool TscanAttribOska::loadRegionRecord()
{
    return loadHeldRecord(m_held.region, m_ext14, &DeviceExtension14::regionRecord, kBuiltInRegion);
}

// --- The interpreter ---------------------------------------------------------------------------------------

/// Loads what a row needs and picks its record; null where the id answers nothing now.
struct AttribInterpreter
{
    using TermsOperation = DriverAnswer<CrosstalkTerms> (DeviceExtension10::*)();

    // Fills the flags of p and returns the record; the caller puts that into p.record.
    static const void* pick(TscanAttribOska& c, const AttribRow& row, Pick& p);
    /// Crosstalk terms asked on every read: the S3L form or the normal one; six zeros without extension 10.
    static const void* crosstalk(TscanAttribOska& c, CrosstalkTerms& terms, TermsOperation normal,
                                 TermsOperation withS3l)
    {
        // The null test has to come first: without extension 10 s3l() is false, which would choose
        // the normal operation and call it through a null pointer.
        terms = c.m_ext10 == nullptr ? kNoCrosstalk : (c.m_ext10->*(c.s3l() ? withS3l : normal))().value;
        return &terms;
    }
};

const void* AttribInterpreter::pick(TscanAttribOska& c, const AttribRow& row, Pick& p)
{
    auto& h = c.m_held;
    // Rows with the kFeeder or kPreview rule look at the feeder setting; for the rest the flag is
    // false and the hub is not asked.
    p.feeder = row.rule == R::kFeeder || row.rule == R::kPreview ? c.feeder() : false;
    p.adfAvailable = row.rule == R::kLid && c.CoGetValue(kIMadfAvailable) != 0;
    p.qum = row.rule == R::kPreview && c.CoGetValue(kIMuseQUM) != 0;
    switch (row.group) {
    case G::kConnect:
        return &h.connect.hasAlternativeCalibration;
    case G::kNegativeLin:
        // A load that brings no valid record does not stop the answer: the record is handed out as
        // it stands, and the next read asks the device again.
        if (!h.negativeLin.valid)
            c.loadNegativeLinearization();
        return &h.negativeLin;
    case G::kSlideLin:
    case G::kKodachromeLin:
        if (!h.slideLin.valid)
            c.loadSlideLinearization();
        return row.group == G::kSlideLin ? &h.slideLin : &h.kodachromeLin;
    case G::kPrintLin:
        // The feeder and flatbed records have their own flags, so switching kIMuseADF back and
        // forth needs no reload.
        if (p.feeder) {
            if (!h.feederLin.valid)
                c.loadFeederLinearization();
            return &h.feederLin;
        }
        if (!h.printLin.valid)
            c.loadPrintLinearization();
        return &h.printLin;
    case G::kSharpSmooth:
        return &c.getSharpSmoothRecord();
    case G::kTuning:
        return &c.getMediaTuningRecord();
    // Both getters are called only to get the records loaded; the by-source results are dropped,
    // because this id answers for the flatbed whatever the current source is. The tuning record
    // answers if either of its flags is set, else the sharpening record does.
    case G::kSharpMapFlag: {
        (void)c.getSharpSmoothRecord();
        (void)c.getMediaTuningRecord();
        const TuningRecord& tuning = h.tuning[TscanAttribOska::kFlatbed];
        h.answeredByte = tuning.flag1 != 0 || tuning.flag2 != 0
                             ? tuning.sharpMapFlag
                             : h.sharpSmooth[TscanAttribOska::kFlatbed].sharpMapFlag;
        // answeredByte is shared by three groups, so it has to be read before another id is
        // picked. longValue does that at once through byteValue.
        return &h.answeredByte;
    }
    case G::kBands:
        if (!h.bands.valid)
            c.loadBandRecord();
        return &h.bands;
    case G::kCaps:
        if (!h.caps.valid)
            c.loadCapsRecord();
        return &h.caps;
    case G::kSourceMirror:
        // With extension 8 the answer depends on the template number, which may change between
        // reads, so it is not cached. Without it the byte in the capability record serves.
        if (c.m_ext8 != nullptr) {
            h.answeredByte = c.m_ext8->adapterMirrored(c.CoGetValue(kIMqumTemplateNumber)).value;
            return &h.answeredByte;
        }
        if (!h.caps.valid)
            c.loadCapsRecord();
        return &h.caps.adapterMirrored;
    case G::kDark:
        return &c.getDarkRegionRecord();
    case G::kDensity:
        if (!h.density.valid)
            c.loadDensityRecord();
        return &h.density;
    case G::kLuma:
        c.loadLumaRecord();
        return &h.luma;
    case G::kParams:
        c.loadParamRecord();
        return &h.params;
    case G::kThreshold:
        (void)c.loadThresholdRecord();
        return &h.threshold;
    case G::kPreview:
        (void)c.loadPreviewResolutions();
        return &h.preview;
    case G::kRegion:
        (void)c.loadRegionRecord();
        return &h.region;
    case G::kPageRecords:
        if (h.pageRecords.count == -1)
            c.loadPageAnalysisRecords();
        return &h.pageRecords;
    case G::kPageBuffer:
        (void)c.loadPageAnalysisBuffer();
        return &h;
    case G::kMedia:
        return &c.getMediaTable();
    case G::kDust:
        return &c.getDustScratchTable();
    case G::kIr:
        return &c.getIrDustScratchTable();
    case G::kInterImageCoefficients:
        // Fetched on each read, so a changed S3L setting takes effect without anything having to
        // be dropped. The copy in m_held only gives the answer an address that outlives this call.
        h.interImageCoefficients = c.s3l() ? c.m_ext10->interImageCoefficientsS3l().value
                                           : c.m_device->interImageCoefficients().value;
        return &h.interImageCoefficients;
    case G::kInterImageMatrix:
        h.interImageMatrix = finiteOrIdentity(c.s3l() ? c.m_ext10->interImageMatrixS3l().value
                                                      : c.m_device->interImageMatrix().value);
        return &h.interImageMatrix;
    case G::kNegativeRanges:
        // The device's ranges are used only while kIMphotNeg is set. kIMuseQUM is not looked at
        // here, so this test is not the same as currentSource() being kNegative.
        if (c.m_ext10 != nullptr && c.CoGetValue(kIMphotNeg) != 0)
            h.negativeRanges = c.s3l() ? c.m_ext10->negativeDensityRangesS3l().value
                                       : c.m_ext10->negativeDensityRanges().value;
        else
            h.negativeRanges = kBuiltInRanges;
        return &h.negativeRanges;
    case G::kSlideMatrix:
        h.slideMatrix =
            finiteOrIdentity(c.s3l() ? c.m_ext10->slideMatrixS3l().value : c.m_device->slideMatrix().value);
        return &h.slideMatrix;
    case G::kKodachromeMatrix:
        // Without extension 10 no separate Kodachrome matrix is asked for, and the slide matrix
        // serves for both.
        if (c.m_ext10 == nullptr)
            h.kodachromeMatrix = finiteOrIdentity(c.m_device->slideMatrix().value);
        else
            h.kodachromeMatrix = finiteOrIdentity(c.s3l() ? c.m_ext10->kodachromeMatrixS3l().value
                                                          : c.m_ext10->kodachromeMatrix().value);
        return &h.kodachromeMatrix;
    case G::kSlideCross:
        return crosstalk(c, h.slideCross, &DeviceExtension10::slideCrosstalk,
                         &DeviceExtension10::slideCrosstalkS3l);
    case G::kKodachromeCross:
        return crosstalk(c, h.kodachromeCross, &DeviceExtension10::kodachromeCrosstalk,
                         &DeviceExtension10::kodachromeCrosstalkS3l);
    case G::kPrintCross:
        return crosstalk(c, h.printCross, &DeviceExtension10::printCrosstalk,
                         &DeviceExtension10::printCrosstalkS3l);
    case G::kPrintMatrix:
        // This id and kIMhwColorMatrix exclude each other. The matrix from getPrintMatrix is
        // answered under kIMhwColorMatrix when the device has a colour matrix of its own and under
        // kIMprintMatrix when it has not; the other id gives null.
        return c.hasHwColorMatrix() ? nullptr : &c.getPrintMatrix();
    case G::kHwColorMatrix:
        return c.hasHwColorMatrix() ? &c.getPrintMatrix() : nullptr;
    case G::kHwMatrixAvailable:
        h.answeredByte = c.hasHwColorMatrix() ? 1 : 0;
        return &h.answeredByte;
    case G::kFirmware:
        // The old text is dropped before the device is asked, so a failed call or an overlong text
        // gives null and not the text of an earlier read.
        h.firmwareHeld = false;
        h.firmware.clear();
        if (c.m_ext1 != nullptr) {
            DriverAnswer<std::wstring> answer = c.m_ext1->firmwareVersion();
            if (!answer.failed() &&
                dl::checkCount("firmware text characters", static_cast<int64_t>(answer.value.size()),
                               dl::kMaxTextChars)) {
                h.firmware = std::move(answer.value);
                h.firmwareHeld = true;
            }
        }
        return &h;
    case G::kConstant:
        // Any address but null would do, as zero() does not look at it.
        return &h; // the fields answer their constants
    }
    return nullptr;
}

int32_t TscanAttribOska::longValue(int32_t id)
{
    const AttribRow* row = rowOf(id);
    // Unknown ids and pointer ids both answer 0 without a driver call; pointerValue turns number
    // ids away in the same manner with null.
    if (row == nullptr || row->form == F::kPointer)
        return 0;
    Pick p;
    // pick also fills the flags in p, so the field function may run only after it.
    p.record = AttribInterpreter::pick(*this, *row, p);
    return p.record == nullptr ? 0 : toHubValue(row->form, row->field(p).number);
}

void* TscanAttribOska::pointerValue(int32_t id)
{
    const AttribRow* row = rowOf(id);
    if (row == nullptr || row->form != F::kPointer)
        return nullptr;
    Pick p;
    p.record = AttribInterpreter::pick(*this, *row, p);
    // The address leads into m_held, so the reader does not own it, and later loads change what
    // lies there. A text or a table's rows may also move when they are loaded again. The const is
    // cast away because the hub passes plain void pointers.
    return p.record == nullptr ? nullptr : const_cast<void*>(row->field(p).pointer);
}

int32_t TscanAttribOska::CoPublisherGetValue(int32_t id)
{
    return longValue(id);
}

void* TscanAttribOska::CoPublisherGetPointer(int32_t id)
{
    return pointerValue(id);
}

// --- Reactions ---------------------------------------------------------------------------------------------

void TscanAttribOska::CoReceiveMessage(int32_t id)
{
    // Read once, before any reaction runs, so the row is chosen by the source in force when the
    // message arrives.
    const Source source = currentSource();
    for (const Reaction& reaction : reactions()) {
        if (reaction.input != id || (reaction.source >= 0 && reaction.source != source))
            continue;
        switch (reaction.step) {
        case ReactionStep::kNone:
            break;
        case ReactionStep::kLogAdfWarning:
            // The warning is all that this step adds; the id is posted below all the same.
            LogLine(LogCategory::Pipelines, 3, kAdfWarning);
            break;
        case ReactionStep::kDropPrintLin:
            // Only the flag is cleared; the record stays in place until the next read fetches it
            // anew. This happens before the posts below, so a stage that reads in answer to one of
            // them gets the new values.
            m_held.printLin.valid = false;
            break;
        case ReactionStep::kDropSlideLin:
            // This flag stands for the Kodachrome record too.
            m_held.slideLin.valid = false;
            break;
        case ReactionStep::kDropNegativeLin:
            m_held.negativeLin.valid = false;
            break;
        case ReactionStep::kDeepPixel: {
            const int32_t deep = CoGetValue(kIMscanDeepPixel);
            // Returns rather than breaks, because a break would go on to the posts although
            // nothing has changed.
            if (m_held.connect.hasAlternativeCalibration == 0 ||
                deep == m_held.connect.alternativeCalibrationOn)
                return;
            // Has to precede the two loads below, which ask alternative() for the form to fetch.
            m_held.connect.alternativeCalibrationOn = static_cast<uint8_t>(deep);
            loadPrintLinearization();
            // The print record was loaded outright, but getSharpSmoothRecord skips a set that is
            // valid, so its flag has to be cleared first.
            m_held.sharpSmooth[kFlatbed].valid = false;
            (void)getSharpSmoothRecord();
            break;
        }
        }
        // The posts go out in table order, once the step above has brought the cache up to date.
        for (const int32_t post : reaction.posts)
            CoPostMessage(post);
        return;
    }
}

} // namespace vortal
