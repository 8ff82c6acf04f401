// Which driver operation answers each group of the device attribute cache, over every facet set that
// matters (none, all, all but one), every source, with and without S3L and the alternative calibration.
// The simulated scanner tags each record and matrix with the slot of the operation that handed it out, so
// the value answered tells the operation; the call log confirms it was called.

#include "device/hardware/CacheRig.h"
#include "platform/driver/DriverCall.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace vortal {
namespace {

using test::CacheRig;
using test::slotOf;
using test::Src;
using enum DriverCall;
using F = DeviceFacet;

// One combination under test. Each source satisfies exactly one of flatbed, positive and negative,
// because the feeder counts as flatbed and template 3 as positive. The three-way choices in the
// probes depend on this.
struct Case
{
    DeviceFacetSet facets;
    Src source;
    bool s3l;
    bool alt;

    bool has(F f) const { return facets.test(static_cast<size_t>(f)); }
    // The S3L operations come with extension 10. An S3L scan on a device without it must fall back
    // to what an ordinary scan would use.
    bool s3l10() const { return s3l && has(F::kExtension10); }
    bool feeder() const { return source == Src::kFeeder; }
    bool flatbed() const { return source == Src::kFlatbed || source == Src::kFeeder; }
    bool positive() const { return source == Src::kPositive || source == Src::kTemplate3; }
    bool negative() const { return source == Src::kNegative; }
};

/// What a probe must see: the value and, when a driver call answers it, that call.
struct Want
{
    double value;
    // Empty when the answer is a built-in default or when no particular call is claimed; then the
    // value alone is checked.
    std::optional<DriverCall> call;
};

/// How the probe reads its id.
enum class Read
{
    kFixed,        // 16.16
    kLong,         // as stored
    kMatrix1,      // element 1 of a pointer to doubles
    kTerms0,       // element 0 of a pointer to doubles
    kTableCount,   // a long id that counts rows
    kDustWindow,   // window of the first dust-and-scratch row
    kIrWindow,     // window of the first infrared row
    kMediaFirst,   // first value of the first media row
    kRegionFirst,  // first value of the region record
    kFirmwareHeld, // 1 when a text is answered
};

struct Probe
{
    // Used only in the failure trace. The expectation in want is a function of the case, so one
    // probe covers every combination of facets, source and modes.
    const char* name;
    int32_t id;
    Read read;
    std::function<Want(const Case&)> want;
};

Want slot(DriverCall call)
{
    // The value doubles as the identity of the operation: reading back the slot number shows which
    // call supplied the record.
    return {slotOf(call), call};
}
Want tag(DriverCall call) // matrices and terms carry slot / 1000
{
    return {slotOf(call) / 1000.0, call};
}
// For answers that carry no slot number. Where a default and a device answer look alike, the
// optional call is the only thing that tells them apart.
Want value(double v, std::optional<DriverCall> call = std::nullopt)
{
    return {v, call};
}

DriverCall printLinCall(const Case& c)
{
    // The feeder is decided first, so S3L has no influence on it. Its own base operation needs
    // extension 1 and no alternative calibration; with the alternative, or without that extension,
    // it shares the flatbed's calls.
    if (c.feeder()) {
        if (c.has(F::kExtension8))
            return c.alt ? kPrintLinearisationAlternativeFull : kFeederPrintLinearisationFull;
        if (!c.alt && c.has(F::kExtension1))
            return kFeederPrintLinearisation;
        return c.alt ? kPrintLinearisationAlternative : kPrintLinearisation;
    }
    // S3L outranks the alternative calibration. If extension 10 is missing, an S3L flatbed scan
    // with the alternative set goes on to the next test and gets
    // kPrintLinearisationAlternativeFull.
    if (c.s3l10())
        return kPrintLinearisationS3l;
    if (c.has(F::kExtension8))
        return c.alt ? kPrintLinearisationAlternativeFull : kPrintLinearisationFull;
    return c.alt ? kPrintLinearisationAlternative : kPrintLinearisation;
}

/// The probes, each reading one group; the kodachrome record is read before the slide record, which it
/// loads along.
const std::vector<Probe>& probes()
{
    // All probes of a case run against the same rig and call log, so their order is part of the
    // test. Moving an entry can change which read loads a record.
    static const std::vector<Probe> list = {
        {"negative linearisation", kIMnegLinLevelRed, Read::kFixed,
         [](const Case& c) {
             return slot(c.s3l10()               ? kNegativeLinearisationS3l
                         : c.has(F::kExtension8) ? kNegativeLinearisationFull
                                                 : kNegativeLinearisation);
         }},
        {"kodachrome linearisation", kIMkodachromeLinLevelRed, Read::kFixed,
         [](const Case& c) {
             // The kodachrome operation needs extensions 8 and 10 together. Without 10 the full
             // slide form answers. Without 8 the base slide form does, even though 10 is present,
             // unless S3L applies, which needs only 10.
             if (c.s3l10())
                 return slot(kKodachromeLinearisationS3l);
             if (c.has(F::kExtension8))
                 return slot(c.has(F::kExtension10) ? kKodachromeLinearisation : kSlideLinearisationFull);
             return slot(kSlideLinearisation);
         }},
        {"slide linearisation", kIMtransparencyLinLevelRed, Read::kFixed,
         [](const Case& c) {
             return slot(c.s3l10()               ? kSlideLinearisationS3l
                         : c.has(F::kExtension8) ? kSlideLinearisationFull
                                                 : kSlideLinearisation);
         }},
        {"print linearisation", kIMprintLinLevelR, Read::kFixed,
         [](const Case& c) { return slot(printLinCall(c)); }},
        {"print fixed linearisation byte", kIMprintUseFixedLin, Read::kLong,
         [](const Case& c) {
             const DriverCall call = printLinCall(c);
             // Only the three base forms lead to 0. The full forms and the S3L form lead to 1, so
             // this byte also shows which kind of record was loaded.
             const bool base = call == kPrintLinearisation || call == kPrintLinearisationAlternative ||
                               call == kFeederPrintLinearisation;
             return value(base ? 0 : 1);
         }},
        {"sharpening", kIMsharpMapAmount0, Read::kLong,
         [](const Case& c) {
             // The alternative calibration matters for flatbed and feeder only. A film source
             // without extension 4 falls back to the plain kSharpSmooth, even when the alternative
             // is set.
             if (c.flatbed())
                 return slot(c.alt ? kSharpSmoothAlternative : kSharpSmooth);
             if (!c.has(F::kExtension4))
                 return slot(kSharpSmooth);
             return slot(c.positive() ? kPositiveSharpSmooth : kNegativeSharpSmooth);
         }},
        {"media tuning", kIMmediaTuningValue1, Read::kFixed,
         [](const Case& c) {
             // Film without extension 4 does not go straight to the default: it takes the flatbed
             // tuning if extension 2 is there, and 0.5 only when both are missing.
             if (!c.flatbed() && c.has(F::kExtension4))
                 return slot(c.positive() ? kPositiveTuning : kNegativeTuning);
             return c.has(F::kExtension2) ? slot(kFlatbedTuning) : value(0.5);
         }},
        {"dark region", kIMdensityCurveCenter, Read::kFixed,
         [](const Case& c) {
             if (!c.has(F::kExtension9))
                 return value(2.0);
             return slot(c.flatbed()    ? kFlatbedDarkRegion
                         : c.positive() ? kPositiveDarkRegion
                                        : kNegativeDarkRegion);
         }},
        {"parameters", kIMhwParamA, Read::kLong,
         [](const Case& c) { return c.has(F::kExtension5) ? slot(kParamRecord) : value(0); }},
        {"threshold", kIMhwThresholdValue, Read::kLong,
         [](const Case& c) { return c.has(F::kExtension12) ? slot(kThresholdRecord) : value(28160); }},
        {"preview resolution", kIMminPreviewResolution, Read::kLong,
         [](const Case& c) {
             // With extension 13 the call is made for every source, but it changes the answer for
             // the plain flatbed alone, from 200 to 147. For film (300) and feeder (200) the value
             // is the same either way, so only the call log shows the difference.
             const std::optional<DriverCall> call =
                 c.has(F::kExtension13) ? std::optional(kPreviewResolutions) : std::nullopt;
             if (!c.flatbed())
                 return value(300, call);
             if (c.feeder())
                 return value(200, call);
             return value(c.has(F::kExtension13) ? 147 : 200, call);
         }},
        {"density", kIMhwDensityValue, Read::kLong,
         [](const Case& c) { return c.has(F::kExtension10) ? slot(kDensityRecord) : value(200); }},
        {"density mode", kIMhwDensityMode, Read::kLong,
         [](const Case& c) { return value(c.has(F::kExtension10) ? 1 : 0); }},
        {"slide matrix", kIMslideMatrix, Read::kMatrix1,
         [](const Case& c) { return tag(c.s3l10() ? kSlideMatrixS3l : kSlideMatrix); }},
        {"kodachrome matrix", kIMkodachromeMatrix, Read::kMatrix1,
         [](const Case& c) {
             // Without extension 10 the kodachrome id is answered by the slide matrix, and S3L
             // makes no difference.
             if (!c.has(F::kExtension10))
                 return tag(kSlideMatrix);
             return tag(c.s3l ? kKodachromeMatrixS3l : kKodachromeMatrix);
         }},
        {"slide crosstalk", kIMslideMatrixCross, Read::kTerms0,
         [](const Case& c) {
             if (!c.has(F::kExtension10))
                 return value(0.0);
             return tag(c.s3l ? kSlideCrosstalkS3l : kSlideCrosstalk);
         }},
        {"print crosstalk", kIMprintMatrixCross, Read::kTerms0,
         [](const Case& c) {
             if (!c.has(F::kExtension10))
                 return value(0.0);
             return tag(c.s3l ? kPrintCrosstalkS3l : kPrintCrosstalk);
         }},
        {"print matrix", kIMprintMatrix, Read::kMatrix1,
         [](const Case& c) {
             // As with the linearisation, the feeder is settled before S3L is considered, and here
             // it has an alternative matrix of its own.
             if (c.feeder())
                 return tag(c.alt ? kFeederPrintMatrixAlternative : kFeederPrintMatrix);
             if (c.s3l10())
                 return tag(kPrintMatrixS3l);
             return tag(c.alt ? kPrintMatrixAlternative : kPrintMatrix);
         }},
        {"inter-image matrix", kIMinterImageMatrix, Read::kMatrix1,
         [](const Case& c) { return tag(c.s3l10() ? kInterImageMatrixS3l : kInterImageMatrix); }},
        {"inter-image coefficients", kIMinterImageCoefficients, Read::kTerms0,
         [](const Case& c) { return tag(c.s3l10() ? kInterImageCoefficientsS3l : kInterImageCoefficients); }},
        {"negative density ranges", kIMnegDensityRanges, Read::kTerms0,
         [](const Case& c) {
             // Only a negative source asks the device; the others keep 1.5 even when extension 10
             // is present. These values are tagged with slot / 100, not the slot / 1000 of the
             // matrices.
             if (!c.has(F::kExtension10) || !c.negative())
                 return value(1.5);
             const DriverCall call = c.s3l ? kNegativeDensityRangesS3l : kNegativeDensityRanges;
             return value(slotOf(call) / 100.0, call);
         }},
        {"dust table rows", kIMdustScratchTableSize, Read::kTableCount,
         [](const Case& c) {
             // Extension 7 serves template 3 alone and is tested before extension 6, so it answers
             // even when 6 is missing. Without 7, template 3 is treated as a positive source.
             const bool template3 = c.source == Src::kTemplate3;
             if (template3 && c.has(F::kExtension7))
                 return value(1, kTemplate3DustTable);
             if (!c.has(F::kExtension6))
                 return value(c.flatbed() ? 4 : 2);
             // A device table has one row here, while the built-in tables have four for flatbed
             // and two for film, so the count already separates the two origins.
             return value(1, c.flatbed()    ? kFlatbedDustTable
                             : c.positive() ? kPositiveDustTable
                                            : kNegativeDustTable);
         }},
        {"dust table window", kIMdustScratchTable, Read::kDustWindow,
         [](const Case& c) {
             const bool template3 = c.source == Src::kTemplate3;
             if (template3 && c.has(F::kExtension7))
                 return slot(kTemplate3DustTable);
             // The built-in first windows are 3 for flatbed, 5 for positive and 7 for negative.
             // Template 3 without extensions 6 and 7 therefore reads 5.
             if (!c.has(F::kExtension6))
                 return value(c.flatbed() ? 3 : c.positive() ? 5 : 7);
             return slot(c.flatbed()    ? kFlatbedDustTable
                         : c.positive() ? kPositiveDustTable
                                        : kNegativeDustTable);
         }},
        {"infrared table rows", kIMirDustScratchTableSize, Read::kTableCount,
         [](const Case&) { return value(1); }},
        {"infrared table window", kIMirDustScratchTable, Read::kIrWindow,
         [](const Case& c) {
             if (!c.has(F::kExtension10))
                 return value(5);
             if (c.source == Src::kTemplate3)
                 return slot(kTemplate3IrDustTable);
             // Flatbed and negative share one infrared operation, so just the positive kinds are
             // split off. Template 3 has its own, but under extension 10 like the rest and not
             // under 7.
             return slot(c.positive() ? kPositiveIrDustTable : kFlatbedNegativeIrDustTable);
         }},
        {"media table", kIMhwMediaTable, Read::kMediaFirst,
         [](const Case& c) {
             if (!c.has(F::kExtension5))
                 return value(0);
             return slot(c.flatbed()    ? kFlatbedMediaTable
                         : c.positive() ? kPositiveMediaTable
                                        : kNegativeMediaTable);
         }},
        {"print bands", kIMprintLinBandCenter, Read::kLong,
         [](const Case& c) {
             if (c.has(F::kBand))
                 return value(c.feeder() ? 65 : 41, kBandsFull);
             return value(c.feeder() ? 0 : 41, kBands); // the base form has no feeder fields
         }},
        {"slide bands", kIMtransparencyLinBandCenter, Read::kLong, [](const Case&) { return value(41); }},
        {"adapter mirrored", kIMsourceMirrorQUM, Read::kLong,
         [](const Case& c) {
             // Both answers come from the device: the dedicated operation reports 1 here, and
             // without extension 8 the capabilities supply 0.
             return c.has(F::kExtension8) ? value(1, kAdapterMirrored) : value(0, kCapabilities);
         }},
        {"page-analysis buffer length", kIMpageAnalysisParam77Valid, Read::kLong,
         [](const Case& c) { return c.has(F::kExtension10) ? value(3, kPageAnalysisBuffer) : value(0); }},
        {"firmware", kIMhwFirmwareVersion, Read::kFirmwareHeld,
         [](const Case& c) { return c.has(F::kExtension1) ? value(1, kFirmwareVersion) : value(0); }},
        {"fourth print table gain", kIMprintLinGainCommon, Read::kFixed,
         [](const Case& c) {
             // The gain is 1.0 with or without the device record, so the value proves nothing by
             // itself; the expected kLumaRecord call carries this probe.
             return value(1.0, c.has(F::kExtension1) ? std::optional(kLumaRecord) : std::nullopt);
         }},
        {"region", kIMpageAnalysisRegion, Read::kRegionFirst,
         [](const Case& c) { return c.has(F::kExtension14) ? slot(kRegionRecord) : value(0); }},
        {"highlight", kIMdeviceHighlight, Read::kLong,
         [](const Case&) { return value(2000, kCapabilities); }},
        {"lid colour", kIMscannerLidColor, Read::kLong, [](const Case&) { return value(240); }},
        {"page-analysis count", kIMpageAnalysisParam73, Read::kLong,
         [](const Case&) { return value(1, kPageAnalysisRecords); }},
    };
    return list;
}

double readProbe(const CacheRig& rig, const Probe& probe)
{
    // Reading goes through the hub ids as a stage would. A null pointer becomes -1.0, so a missing
    // table shows up as a failed comparison and not as a crash in the test.
    switch (probe.read) {
    case Read::kFixed:
        return rig.fixed(probe.id);
    case Read::kLong:
    case Read::kTableCount:
        return rig.get(probe.id);
    case Read::kMatrix1: {
        const double* m = rig.pointer<double>(probe.id);
        return m != nullptr ? m[1] : -1.0;
    }
    case Read::kTerms0: {
        const double* m = rig.pointer<double>(probe.id);
        return m != nullptr ? m[0] : -1.0;
    }
    case Read::kDustWindow: {
        const DustRow* row = rig.pointer<DustRow>(probe.id);
        return row != nullptr ? row->windowSize : -1.0;
    }
    case Read::kIrWindow: {
        const IrDustRow* row = rig.pointer<IrDustRow>(probe.id);
        return row != nullptr ? row->windowSize : -1.0;
    }
    case Read::kMediaFirst: {
        const MediaRow* row = rig.pointer<MediaRow>(probe.id);
        return row != nullptr ? row->values[0] : -1.0;
    }
    case Read::kRegionFirst: {
        const RegionRecord* region = rig.pointer<RegionRecord>(probe.id);
        return region != nullptr ? region->values[0] : -1.0;
    }
    case Read::kFirmwareHeld: {
        const wchar_t* text = rig.pointer<wchar_t>(probe.id);
        // A null pointer and a wrong text both give 0, which is also the expected answer without
        // extension 1. The null test has to come first, since wstring cannot be built from a null
        // pointer.
        return text != nullptr && std::wstring(text) == L"1.00" ? 1.0 : 0.0;
    }
    }
    return -1.0;
}

std::vector<std::pair<std::string, DeviceFacetSet>> facetSets()
{
    std::vector<std::pair<std::string, DeviceFacetSet>> sets = {{"base only", DeviceFacetSet{}},
                                                                {"all", allDeviceFacets()}};
    // Taking away one facet at a time shows each fallback on its own, with everything else still
    // available. The loop counts through the enumerators' numeric values, so it depends on the
    // facets from kBand to kExtension14 being consecutive.
    for (size_t f = static_cast<size_t>(F::kBand); f <= static_cast<size_t>(F::kExtension14); ++f) {
        const auto facet = static_cast<F>(f);
        sets.emplace_back("all but interface " + std::to_string(f),
                          withFacet(allDeviceFacets(), facet, false));
    }
    return sets;
}

TEST(TscanAttribOskaTable, EachGroupIsAnsweredByTheNewestFacetThatHasItsOperation)
{
    for (const auto& [setName, facets] : facetSets()) {
        for (const Src source :
             {Src::kFlatbed, Src::kFeeder, Src::kPositive, Src::kNegative, Src::kTemplate3}) {
            for (const bool s3l : {false, true}) {
                for (const bool alt : {false, true}) {
                    // The case describes the expected side and the config the simulated side. Both
                    // are filled from the same loop variables and must stay in step, or the probes
                    // would predict a different device from the one running.
                    const Case c{facets, source, s3l, alt};
                    SimulatedScannerConfig config;
                    config.facets = facets;
                    config.connectCaps = {uint8_t(alt), uint8_t(alt), 0, 0};
                    // A new rig for each combination starts with an empty cache and call log, so
                    // no earlier combination can supply a value or a call that this one should
                    // have made.
                    CacheRig rig(config, source, s3l);
                    for (const Probe& probe : probes()) {
                        const Want want = probe.want(c);
                        SCOPED_TRACE(::testing::Message()
                                     << setName << ", " << test::srcName(source) << (s3l ? ", S3L" : "")
                                     << (alt ? ", alternative" : "") << ": " << probe.name);
                        // Read for the fixed-point probes too, although their comparison below
                        // fetches the raw value again.
                        const double got = readProbe(rig, probe);
                        // Fixed-point ids are compared as raw 16.16 integers, so the expectation
                        // is rounded the same way as the stored value: 0.5 is 32768 and 1.0 is
                        // 65536.
                        if (probe.read == Read::kFixed)
                            EXPECT_EQ(rig.get(probe.id), doubleToFixed(want.value));
                        else
                            EXPECT_DOUBLE_EQ(got, want.value);
                        if (want.call) {
                            // At least once, not exactly once: one operation can answer several
                            // probes, as kSlideMatrix does for both the slide and the kodachrome
                            // matrix on a device without extension 10.
                            EXPECT_GE(rig.calls().count(*want.call), 1) << driverCallInfo(*want.call).name;
                        }
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace vortal
