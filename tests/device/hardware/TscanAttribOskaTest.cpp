// The device attribute cache: built-in values, reactions to its inputs, how often the driver is asked,
// tables that agree with their counts, and driver answers past the caps.

#include "device/hardware/CacheRig.h"
#include "device/hardware/DeviceLimits.h"
#include "device/hardware/DeviceTestHub.h"
#include "support/LogScratch.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace vortal {
namespace {

using test::CacheRig;
using test::idRange;
using test::joined;
using test::PostLog;
using test::slotOf;
using test::Src;
using enum DriverCall;

// Clearing the facet set is what turns the extensions off. The other tests leave the facets at
// their default and get answers from calls such as kThresholdRecord, whereas a rig built on this
// config has to fall back on built-in records.
SimulatedScannerConfig baseOnly()
{
    SimulatedScannerConfig config;
    config.facets = DeviceFacetSet{};
    return config;
}

TEST(TscanAttribOska, ADriverWithoutExtensionsGetsTheBuiltInValues)
{
    CacheRig rig(baseOnly(), Src::kPositive);
    // Tuning: the built-in record, for the transparency sources copied from the flatbed one.
    const double tuning[] = {0.5, 1.0, 1.5, 2.0, 2.5, 4.0, 4.0, 5.0, 5.0, 5.0, 5.0};
    // The ids are paired with the values above by position, so both arrays must keep the same
    // length and order. The loop is bounded by the size of the value array alone.
    const int32_t tuningIds[] = {kIMmediaTuningValue1,  kIMmediaTuningValue2, kIMmediaTuningValue3,
                                 kIMmediaTuningValue4,  kIMmediaTuningValue5, kIMmediaTuningValue6,
                                 kIMmediaTuningValue7,  kIMmediaTuningValue8, kIMmediaTuningValue9,
                                 kIMmediaTuningValue10, kIMmediaTuningValue11};
    // The cache delivers doubles as fixed-point longs, so the expectation goes through the same
    // doubleToFixed conversion instead of being compared as a double.
    for (size_t i = 0; i < std::size(tuning); ++i)
        EXPECT_EQ(rig.get(tuningIds[i]), doubleToFixed(tuning[i])) << i;
    EXPECT_EQ(rig.get(kIMbiselSmoothFactor), 65536);
    EXPECT_EQ(rig.get(kIMmediaTuningValue13), 0);
    EXPECT_EQ(rig.get(kIMmediaTuningValue14), doubleToFixed(70.0));
    EXPECT_EQ(rig.get(kIMmediaTuningFlag1), 0);
    EXPECT_EQ(rig.get(kIMsharpMapFlag), 0); // tuning flags clear: the sharpening record's flag

    const double* weights = rig.pointer<double>(kIMlumaWeights);
    ASSERT_NE(weights, nullptr);
    EXPECT_EQ((std::array{weights[0], weights[1], weights[2]}), (std::array{0.3, 0.59, 0.11}));
    EXPECT_EQ(rig.get(kIMprintLinLevelCommon), 0);
    EXPECT_EQ(rig.get(kIMprintLinGainCommon), 65536);
    EXPECT_EQ(rig.get(kIMprintLinGammaCommon), 65536);
    EXPECT_EQ(rig.get(kIMhwThresholdValue), 28160);
    EXPECT_EQ(rig.get(kIMhwThresholdFlag), 0);
    EXPECT_EQ(rig.get(kIMautoThresholdLightWeight), 32768);
    EXPECT_EQ(rig.get(kIMautoThresholdDarkWeight), 32768);
    EXPECT_EQ(rig.get(kIMminPreviewResolution), 300); // adapter values
    EXPECT_EQ(rig.get(kIMmaxPreviewResolution), 300);
    // Pointer ids may answer null, so the result is asserted before it is dereferenced. The
    // expected record has its first member true and the rest value-initialised.
    const RegionRecord* region = rig.pointer<RegionRecord>(kIMpageAnalysisRegion);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(*region, (RegionRecord{true, {}}));
    for (int32_t id : {kIMhwParamA, kIMhwParamB, kIMhwParamC, kIMhwParamD, kIMhwParamE})
        EXPECT_EQ(rig.get(id), 0);

    EXPECT_EQ(rig.get(kIMdensityCurveCenter), doubleToFixed(2.0));
    EXPECT_EQ(rig.get(kIMdensityCurveSlope), doubleToFixed(4.0));
    EXPECT_EQ(rig.get(kIMdarkDensity), doubleToFixed(2.0));
    EXPECT_EQ(rig.get(kIMdarkStrength), doubleToFixed(1.0));
    EXPECT_EQ(rig.get(kIMdarkLevel), 327);
    EXPECT_EQ(rig.get(kIMdensityCurveEnable), 0);

    EXPECT_EQ(rig.get(kIMhwDensityMode), 0);
    EXPECT_EQ(rig.get(kIMhwDensityPct1), doubleToFixed(1.0));
    EXPECT_EQ(rig.get(kIMhwDensityPct2), doubleToFixed(3.0));
    EXPECT_EQ(rig.get(kIMhwDensityPct3), doubleToFixed(1.0));
    EXPECT_EQ(rig.get(kIMhwDensityValue), 200);
    EXPECT_EQ(rig.get(kIMhwDensityDouble1), 65536);
    EXPECT_EQ(rig.get(kIMhwDensityDouble2), 65536);

    // Every linearisation from its base form, without the fixed-linearisation byte.
    EXPECT_EQ(rig.get(kIMnegUseFixedLin), 0);
    EXPECT_EQ(rig.get(kIMtransparencyUseFixedLin), 0);
    EXPECT_EQ(rig.get(kIMprintUseFixedLin), 0);

    const double* ranges = rig.pointer<double>(kIMnegDensityRanges);
    ASSERT_NE(ranges, nullptr);
    // The six doubles are three pairs of 1.5 and 3.6: indices 0, 2 and 4 hold 1.5, indices 1, 3
    // and 5 hold 3.6.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(ranges[i], i % 2 == 0 ? 1.5 : 3.6);
    for (int32_t id : {kIMslideMatrixCross, kIMkodachromeMatrixCross, kIMprintMatrixCross}) {
        const double* terms = rig.pointer<double>(id);
        ASSERT_NE(terms, nullptr);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(terms[i], 0.0);
    }
    // The simulated driver marks a matrix with the slot number of the call that filled it, divided
    // by 1000, in element 1. Finding the mark of kSlideMatrix here shows that the Kodachrome id is
    // served from the slide matrix when there are no extensions.
    EXPECT_EQ(rig.pointer<double>(kIMkodachromeMatrix)[1], slotOf(kSlideMatrix) / 1000.0);
    EXPECT_EQ(rig.pointer<uint8_t>(kIMpageAnalysisParam77), nullptr);
    EXPECT_EQ(rig.pointer<wchar_t>(kIMhwFirmwareVersion), nullptr);
    EXPECT_EQ(rig.get(kIMhwColorMatrixAvailable), 0);
    EXPECT_EQ(rig.get(kIMtransparencyLinLevelOffset), 0);
    EXPECT_EQ(rig.get(kIMtransparencyShadowDesat), 0);
    EXPECT_EQ(rig.get(kIMkodachromeAvailable), 0);

    // The reference is taken first and sees what the three reads below load. Those reads are made
    // for that effect only, so their results are discarded. One read of a size id fills the tables
    // of every source, not just the positive source this rig uses, which is why all entries can be
    // checked afterwards.
    const auto& held = rig.cache->held();
    (void)rig.get(kIMhwMediaParam);
    (void)rig.get(kIMdustScratchTableSize);
    (void)rig.get(kIMirDustScratchTableSize);
    for (const auto& media : held.media)
        EXPECT_EQ(media.rows, (std::vector<MediaRow>{MediaRow{{0, 2, 0, 0, 0}}}));
    // Entry 0 is the flatbed table and entry 1 the positive one. The second number of a row is its
    // windowSize, so the flatbed windows grow 3, 5, 7, 9 over the four rows.
    EXPECT_EQ(held.dust[0].rows,
              (std::vector<DustRow>{{0, 3, 4, 10}, {300, 5, 4, 10}, {600, 7, 4, 10}, {1200, 9, 5, 10}}));
    EXPECT_EQ(held.dust[1].rows, (std::vector<DustRow>{{0, 5, 2, 5}, {1200, 9, 3, 5}}));
    EXPECT_EQ(held.dust[2].rows, (std::vector<DustRow>{{0, 7, 2, 5}, {1200, 11, 3, 5}}));
    // Entry 3 belongs to template 3. With no table of its own it takes the rows of the positive
    // table, here the built-in ones.
    EXPECT_EQ(held.dust[3].rows, held.dust[1].rows);
    for (const auto& ir : held.ir)
        EXPECT_EQ(ir.rows, (std::vector<IrDustRow>{{0, 5, -1.0, -3.0}}));
}

TEST(TscanAttribOska, CachedRecordsAreAskedOnceAndPerReadIdsOnEveryRead)
{
    // The default config keeps the extensions, so the full calls counted below are really made.
    CacheRig rig({}, Src::kFlatbed);
    for (int i = 0; i < 3; ++i) {
        (void)rig.get(kIMdeviceHighlight);
        (void)rig.get(kIMdeviceShadow);
        (void)rig.get(kIMprintLinGammaR);
        (void)rig.get(kIMsharpMapAmount2);
        (void)rig.get(kIMhwThresholdValue);
        (void)rig.get(kIMdustScratchTableSize);
        (void)rig.pointer<double>(kIMslideMatrix);
        (void)rig.pointer<double>(kIMinterImageCoefficients);
        (void)rig.get(kIMsourceMirrorQUM);
    }
    // Highlight and shadow are read three times each, yet the capabilities are asked for once: one
    // answer serves the ids that share the record.
    EXPECT_EQ(rig.calls().count(kCapabilities), 1);
    EXPECT_EQ(rig.calls().count(kPrintLinearisationFull), 1);
    EXPECT_EQ(rig.calls().count(kSharpSmooth), 1);
    EXPECT_EQ(rig.calls().count(kThresholdRecord), 1);
    EXPECT_EQ(rig.calls().count(kFlatbedDustTable), 1);
    // The source is the flatbed, but the template 3 table is asked for as well, because the first
    // size read loads the tables of all sources together. Later reads ask for none of them again.
    EXPECT_EQ(rig.calls().count(kTemplate3DustTable), 1);
    // The last three ids hold nothing between reads, so three rounds give three calls each. A
    // reader that needs such a value repeatedly pays for a driver call every time.
    EXPECT_EQ(rig.calls().count(kSlideMatrix), 3);
    EXPECT_EQ(rig.calls().count(kInterImageCoefficients), 3);
    EXPECT_EQ(rig.calls().count(kAdapterMirrored), 3);
}

TEST(TscanAttribOska, ARecordTheDriverLeavesInvalidIsAskedOnEveryRead)
{
    SimulatedScannerConfig config;
    // An answer marked invalid is still used for the read that asked for it, but it is not kept.
    // The odd values 2.5 and 1234 show that the delivered fields get through and are not replaced
    // by built-in ones.
    config.linearisation[kNegativeLinearisationFull].valid = false;
    config.linearisation[kNegativeLinearisationFull].gain = {2.5, 2.5, 2.5};
    config.capabilities.valid = false;
    config.capabilities.highlight = 1234;
    CacheRig rig(config, Src::kNegative);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.get(kIMnegLinGainRed), doubleToFixed(2.5));
        EXPECT_EQ(rig.get(kIMdeviceHighlight), 1234);
    }
    // Three rounds give three calls, against one call for a valid record.
    EXPECT_EQ(rig.calls().count(kNegativeLinearisationFull), 3);
    EXPECT_EQ(rig.calls().count(kCapabilities), 3);
}

TEST(TscanAttribOska, AFailedReadIsAskedAgainAndAnsweredOnceTheDriverRecovers)
{
    CacheRig rig({}, Src::kFlatbed);
    rig.scanner->failCall(kThresholdRecord, kDrvFail);
    // The result is false here because the driver call failed. Further down the same function
    // returns false for a record that is already held, so false alone does not tell a caller that
    // loading went wrong.
    EXPECT_FALSE(rig.cache->loadThresholdRecord());
    EXPECT_EQ(rig.get(kIMhwThresholdValue), 0); // what the failed call left
    // Only the failure list is cleared. The rig and its cache stay the same, so the next read has
    // to notice by itself that the record is still wanted.
    rig.scanner->configure([](SimulatedScannerConfig& c) { c.failures.clear(); });
    EXPECT_EQ(rig.get(kIMhwThresholdValue), 146);
    EXPECT_FALSE(rig.cache->loadThresholdRecord()); // already held
    // The three calls are the failed explicit load, the failed read after it and the read that
    // succeeded. The last load found the record held and did not reach the driver.
    EXPECT_EQ(rig.calls().count(kThresholdRecord), 3);

    rig.scanner->failCall(kHasColourMatrix, kDrvFail);
    // This sets the value but leaves the failure in place. The driver would report 1, yet the read
    // gives 0, so a failed query counts as having no colour matrix.
    rig.scanner->configure([](SimulatedScannerConfig& c) { c.values[kHasColourMatrix] = 1; });
    EXPECT_EQ(rig.get(kIMhwColorMatrixAvailable), 0);
}

TEST(TscanAttribOska, TheDevicesOwnColourMatrixMovesThePrintMatrixToTheHardwareId)
{
    SimulatedScannerConfig config;
    config.values[kHasColourMatrix] = 1;
    CacheRig with(config, Src::kFlatbed);
    EXPECT_EQ(with.get(kIMhwColorMatrixAvailable), 1);
    // The print matrix is offered under one of two ids, never both in these two setups. With a
    // colour matrix in the device the ordinary id answers null and the hardware id takes over;
    // without one it is the other way round.
    EXPECT_EQ(with.pointer<double>(kIMprintMatrix), nullptr);
    ASSERT_NE(with.pointer<double>(kIMhwColorMatrix), nullptr);
    // The mark in element 1 is still that of kPrintMatrix: the id changes, the driver call behind
    // it does not.
    EXPECT_EQ(with.pointer<double>(kIMhwColorMatrix)[1], slotOf(kPrintMatrix) / 1000.0);

    CacheRig without({}, Src::kFlatbed);
    EXPECT_EQ(without.pointer<double>(kIMhwColorMatrix), nullptr);
    ASSERT_NE(without.pointer<double>(kIMprintMatrix), nullptr);
}

/// Tables of different lengths per source: the count read first and the rows read next belong together
/// for every source, including template 3, and every owned array is as long as its count.
TEST(TscanAttribOska, TableCountsAndRowsAgreeForEverySource)
{
    SimulatedScannerConfig config;
    // Each builder makes n equal rows that carry the tag in windowSize. A wrong tag then reveals
    // which source's table was delivered, even if the length happened to fit.
    auto dust = [](int n, int32_t tag) {
        return std::vector<DustRow>(static_cast<size_t>(n), DustRow{0, tag, 0, 0});
    };
    auto ir = [](int n, int32_t tag) {
        return std::vector<IrDustRow>(static_cast<size_t>(n), IrDustRow{0, tag, 0, 0});
    };
    // The tag goes into the first value of the row, and the remaining values are zero.
    auto media = [](int n, int32_t tag) {
        return std::vector<MediaRow>(static_cast<size_t>(n), MediaRow{{tag}});
    };
    config.dustTables = {{kFlatbedDustTable, dust(2, 1)},
                         {kPositiveDustTable, dust(3, 2)},
                         {kNegativeDustTable, dust(4, 3)},
                         {kTemplate3DustTable, dust(5, 4)}};
    // There are fewer infrared tables than sources: the flatbed and negatives share one, and the
    // feeder uses the flatbed's.
    config.irDustTables = {{kPositiveIrDustTable, ir(2, 1)},
                           {kFlatbedNegativeIrDustTable, ir(3, 2)},
                           {kTemplate3IrDustTable, ir(4, 3)}};
    // Template 3 has no media table of its own and is expected to get the positive one, 3 rows
    // with tag 2.
    config.mediaTables = {{kFlatbedMediaTable, media(2, 1)},
                          {kPositiveMediaTable, media(3, 2)},
                          {kNegativeMediaTable, media(4, 3)}};
    struct Expect
    {
        Src source;
        int dustCount, dustTag, irCount, irTag, mediaCount, mediaTag;
    };
    // The feeder row repeats the flatbed row, since the feeder shares all three of its tables. For
    // template 3 the numbers read: 5 dust rows with tag 4, 4 infrared rows with tag 3, 3 media
    // rows with tag 2.
    for (const Expect& e :
         {Expect{Src::kFlatbed, 2, 1, 3, 2, 2, 1}, Expect{Src::kFeeder, 2, 1, 3, 2, 2, 1},
          Expect{Src::kPositive, 3, 2, 2, 1, 3, 2}, Expect{Src::kNegative, 4, 3, 3, 2, 4, 3},
          Expect{Src::kTemplate3, 5, 4, 4, 3, 3, 2}}) {
        SCOPED_TRACE(test::srcName(e.source));
        // A new rig for each source keeps tables loaded for one source from answering for the
        // next.
        CacheRig rig(config, e.source);
        EXPECT_EQ(rig.get(kIMdustScratchTableSize), e.dustCount);
        // The last row is addressed through the expected count, so the count and the rows have to
        // come from the same table.
        EXPECT_EQ(rig.pointer<DustRow>(kIMdustScratchTable)[e.dustCount - 1].windowSize, e.dustTag);
        EXPECT_EQ(rig.get(kIMirDustScratchTableSize), e.irCount);
        EXPECT_EQ(rig.pointer<IrDustRow>(kIMirDustScratchTable)[e.irCount - 1].windowSize, e.irTag);
        EXPECT_EQ(rig.get(kIMhwMediaParam), e.mediaCount);
        EXPECT_EQ(rig.pointer<MediaRow>(kIMhwMediaTable)[e.mediaCount - 1].values[0], e.mediaTag);
        const auto& held = rig.cache->held();
        // The counts are checked for the tables of the other sources too, because the reads above
        // have loaded them all.
        for (const auto& t : held.dust)
            EXPECT_EQ(t.count, static_cast<int32_t>(t.rows.size()));
        for (const auto& t : held.ir)
            EXPECT_EQ(t.count, static_cast<int32_t>(t.rows.size()));
        for (const auto& t : held.media)
            EXPECT_EQ(t.count, static_cast<int32_t>(t.rows.size()));
    }
}

TEST(TscanAttribOska, EmptyTablesGetTheBuiltInRowsAndTemplateThreeCopiesThePositiveTable)
{
    SimulatedScannerConfig config;
    // An empty table is treated like a missing one. The positive table gets a row unlike any
    // built-in row, so the result shows that template 3 copies what the driver delivered for
    // positives and not the built-in positive rows.
    config.dustTables[kTemplate3DustTable] = {};
    config.dustTables[kPositiveDustTable] = {DustRow{600, 13, 1, 1}};
    config.irDustTables.clear();
    CacheRig rig(config, Src::kTemplate3);
    EXPECT_EQ(rig.get(kIMdustScratchTableSize), 1);
    EXPECT_EQ(*rig.pointer<DustRow>(kIMdustScratchTable), (DustRow{600, 13, 1, 1}));
    // With all infrared tables gone the single built-in row is used, so the size is 1 and not 0.
    EXPECT_EQ(rig.get(kIMirDustScratchTableSize), 1);
    EXPECT_EQ(*rig.pointer<IrDustRow>(kIMirDustScratchTable), (IrDustRow{0, 5, -1.0, -3.0}));
}

TEST(TscanAttribOska, PageRecordsComeWithTheWordsOfEachPairExchanged)
{
    SimulatedScannerConfig config;
    config.pageRecords = {PageRecord{7, {1, 2}, {3, 4}}, PageRecord{8, {10, 20}, {30, 40}}};
    CacheRig rig(config, Src::kFlatbed);
    EXPECT_EQ(rig.get(kIMpageAnalysisParam73), 2);
    const PageRecord* records = rig.pointer<PageRecord>(kIMpageAnalysisParam74);
    ASSERT_NE(records, nullptr);
    // The leading number of a record stays as it is. Only the two words inside each pair change
    // places: {1, 2} becomes {2, 1} and {3, 4} becomes {4, 3}.
    EXPECT_EQ(records[0], (PageRecord{7, {2, 1}, {4, 3}}));
    EXPECT_EQ(records[1], (PageRecord{8, {20, 10}, {40, 30}}));
    (void)rig.get(kIMpageAnalysisParam73);
    // Count and rows come from one driver call, and a repeated count read uses what is held.
    EXPECT_EQ(rig.calls().count(kPageAnalysisRecords), 1);
}

TEST(TscanAttribOska, ThePageAnalysisBufferIsHeldWithATerminatingZero)
{
    CacheRig rig({}, Src::kFlatbed);
    // Despite its name the id yields a length: 3 for the bytes 1, 3, 6. The terminating zero is
    // extra and is not counted, so reading index 3 below is within the buffer.
    EXPECT_EQ(rig.get(kIMpageAnalysisParam77Valid), 3);
    const uint8_t* bytes = rig.pointer<uint8_t>(kIMpageAnalysisParam77);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ((std::array{bytes[0], bytes[1], bytes[2], bytes[3]}), (std::array<uint8_t, 4>{1, 3, 6, 0}));
    EXPECT_EQ(rig.calls().count(kPageAnalysisBuffer), 1);

    SimulatedScannerConfig empty;
    empty.pageAnalysisBuffer.clear();
    CacheRig none(empty, Src::kFlatbed);
    // An empty buffer gives a null pointer and length 0, not a pointer to a lone terminator.
    EXPECT_EQ(none.pointer<uint8_t>(kIMpageAnalysisParam77), nullptr);
    EXPECT_EQ(none.get(kIMpageAnalysisParam77Valid), 0);
}

/// Answers past the caps count as nothing delivered; doubles saturate, NaN gives 0, a non-finite
/// matrix is the identity.
TEST(TscanAttribOska, DriverAnswersPastTheCapsCountAsNothingDelivered)
{
    namespace dl = device_limits;
    SimulatedScannerConfig config;
    // One row past the cap for the flatbed and exactly the cap for positives, so both sides of the
    // limit are covered. The tags 77 and 78 differ from the built-in window sizes.
    config.dustTables[kFlatbedDustTable] = std::vector<DustRow>(dl::kMaxTableRows + 1, DustRow{0, 77, 0, 0});
    config.dustTables[kPositiveDustTable] = std::vector<DustRow>(dl::kMaxTableRows, DustRow{0, 78, 0, 0});
    config.pageRecords = std::vector<PageRecord>(dl::kMaxPageRecords + 1);
    config.pageAnalysisBuffer = std::vector<uint8_t>(dl::kMaxPageBufferBytes + 1, 9);
    config.firmwareVersion = std::wstring(dl::kMaxTextChars + 1, L'x');
    config.linearisation[kPrintLinearisationFull].gamma = {std::numeric_limits<double>::quiet_NaN(), 1e12,
                                                           -1e12};
    // One infinite element is enough to discard the matrix: all nine elements are expected to be
    // those of the identity, not just the bad one.
    config.matrices[kSlideMatrix][4] = std::numeric_limits<double>::infinity();
    CacheRig rig(config, Src::kFlatbed);

    EXPECT_EQ(rig.get(kIMdustScratchTableSize), 4); // built-in flatbed rows
    // The first built-in flatbed row has windowSize 3. A 77 here would mean that the oversized
    // table had been cut short and used instead of being rejected whole.
    EXPECT_EQ(rig.pointer<DustRow>(kIMdustScratchTable)->windowSize, 3);
    // The positive table was loaded by the flatbed size read above, so it can be checked without
    // changing the source.
    EXPECT_EQ(rig.cache->held().dust[1].count, dl::kMaxTableRows); // at the cap: taken
    EXPECT_EQ(rig.get(kIMpageAnalysisParam73), 0);
    EXPECT_EQ(rig.pointer<PageRecord>(kIMpageAnalysisParam74), nullptr);
    EXPECT_EQ(rig.pointer<uint8_t>(kIMpageAnalysisParam77), nullptr);
    EXPECT_EQ(rig.get(kIMpageAnalysisParam77Valid), 0);
    EXPECT_EQ(rig.pointer<wchar_t>(kIMhwFirmwareVersion), nullptr);
    EXPECT_EQ(rig.get(kIMprintLinGammaR), 0);
    EXPECT_EQ(rig.get(kIMprintLinGammaG), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(rig.get(kIMprintLinGammaB), std::numeric_limits<int32_t>::min());
    const double* slide = rig.pointer<double>(kIMslideMatrix);
    ASSERT_NE(slide, nullptr);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(slide[i], kIdentityColourMatrix[static_cast<size_t>(i)]) << i;
}

TEST(TscanAttribOska, TheIdsReachTheCacheOnlyBetweenConnectAndDestruction)
{
    // With both trailing flags false the rig leaves the cache unconnected, so its ids have no
    // publisher, a read gives 0 and the driver is not asked.
    CacheRig rig({}, Src::kFlatbed, false, false);
    EXPECT_FALSE(rig.reader.CoHasPublisher(kIMdeviceHighlight));
    EXPECT_EQ(rig.get(kIMdeviceHighlight), 0);
    EXPECT_EQ(rig.calls().count(kCapabilities), 0);
    rig.cache->connect();
    // A total of one shows that building the cache did not ask for these capabilities; connect()
    // does.
    EXPECT_EQ(rig.calls().count(kConnectCaps), 1);
    EXPECT_EQ(rig.get(kIMdeviceHighlight), 2000);
    EXPECT_TRUE(rig.reader.CoHasPublisher(kIMpageAnalysisRegion));
    // Destroying the cache has to withdraw its ids, because the hub and the reader live on and
    // would otherwise be left with a publisher that no longer exists.
    rig.cache.reset();
    EXPECT_FALSE(rig.reader.CoHasPublisher(kIMdeviceHighlight));
    EXPECT_FALSE(rig.reader.CoHasPublisher(kIMpageAnalysisRegion));
}

TEST(TscanAttribOska, PublishesExactly138IdsOf120LongAnd18PointerValues)
{
    CacheRig rig({}, Src::kFlatbed);
    int published = 0, pointers = 0;
    for (int32_t id = kMessageIdFirst; id <= kMessageIdLast; ++id) {
        // The rig publishes values of its own on the same hub, so only ids whose publisher is this
        // cache are counted.
        if (rig.values.hub()->GetPublisher(id) != rig.cache.get())
            continue;
        ++published;
        // An id counts as a pointer if it answers with one. Three are counted by name because they
        // can be null in a valid state: one of the two print matrix ids is, and so is the page
        // analysis buffer when empty. Ids with long values must answer null here, which leaves 138
        // - 18 = 120.
        pointers += rig.reader.CoGetPointer(id) != nullptr || id == kIMprintMatrix ||
                    id == kIMhwColorMatrix || id == kIMpageAnalysisParam77;
    }
    EXPECT_EQ(published, 138);
    EXPECT_EQ(pointers, 18);
}

// --- Reactions ------------------------------------------------------------------------------------------

/// Every id the cache may post, and its inputs.
std::vector<int32_t> heardIds()
{
    // The span is wider than any single expectation, so a post that a test did not expect appears
    // as an extra entry and fails the comparison.
    std::vector<int32_t> ids = idRange(20097, 20100);
    for (int32_t id = 20200; id <= 20530; ++id)
        ids.push_back(id);
    return ids;
}

class Reactions : public vortal::test::LogScratch
{
protected:
    /// Changes an input as its publisher would: store, then notify.
    void change(CacheRig& rig, int32_t id, int32_t value)
    {
        // A subscriber may read the input back while it handles the message, so the new value has
        // to be in place before the notification. In the other order it would react to the old
        // one.
        rig.values.set(id, value);
        rig.reader.CoNotifySubscribers(id);
    }
};

TEST_F(Reactions, QumOnWithANegativePostsTheTuningTablesAndDarkIdsThenTheNegativeLinearisation)
{
    CacheRig rig({}, Src::kFlatbed);
    // Stored without a notification, so the film kind is already negative when QUM goes on, and no
    // reaction to it has run.
    rig.values.set(kIMphotNeg, 1);
    // This read puts the negative linearisation into the cache. Without it the call count at the
    // end could not show that the reaction dropped the record.
    EXPECT_EQ(rig.get(kIMnegLinLevelRed), doubleToFixed(slotOf(kNegativeLinearisationFull)));
    // The log is attached after the preparation, so it holds only what the change below posts.
    PostLog log(rig.values.hub(), heardIds());
    change(rig, kIMuseQUM, 1);
    // The order is part of the expectation. The entries after kIMscanS3L are the same ids, in the
    // same order, that a change of kIMscanS3L posts for negatives in the table of the next test,
    // although the rig itself started on the flatbed.
    const std::vector<int32_t> expected = joined({{kIMuseQUM},
                                                  {20403, 20402},
                                                  idRange(20432, 20436),
                                                  {20234, 20235},
                                                  idRange(20237, 20246),
                                                  {20236, 20248, 20249, 20250},
                                                  {20502, 20503},
                                                  idRange(20508, 20511),
                                                  idRange(20261, 20265),
                                                  {kIMscanS3L},
                                                  idRange(20358, 20366),
                                                  {20276, 20277, 20278}});
    EXPECT_EQ(log.posts, expected);
    (void)rig.get(kIMnegLinLevelRed); // dropped: read again
    // One call came from the read before the change and one from the read just above.
    EXPECT_EQ(rig.calls().count(kNegativeLinearisationFull), 2);
}

TEST_F(Reactions, EachInputPostsItsIdsInOrder)
{
    struct Row
    {
        const char* name;
        Src source;
        int32_t input;
        std::vector<int32_t> posts;
    };
    // The posts are listed without the input itself, which is added at the comparison. They are
    // not always ascending: S3L on the flatbed posts 20328 to 20330 before 20325 to 20327, and a
    // sorted list would fail.
    const std::vector<Row> rows = {
        {"feeder", Src::kFlatbed, kIMuseADF, joined({{20391}, idRange(20393, 20396), idRange(20322, 20330)})},
        {"film kind", Src::kPositive, kIMphotNeg,
         joined({{20403, 20402},
                 idRange(20432, 20436),
                 {20234, 20235},
                 idRange(20237, 20246),
                 {20236, 20248, 20249, 20250},
                 {20502, 20503},
                 idRange(20508, 20511),
                 {20279},
                 idRange(20261, 20265)})},
        {"template", Src::kPositive, kIMqumTemplate, idRange(20508, 20511)},
        {"S3L on the flatbed", Src::kFlatbed, kIMscanS3L,
         joined({idRange(20322, 20324), idRange(20328, 20330), idRange(20325, 20327), {20391, 20392}})},
        {"S3L on slides", Src::kPositive, kIMscanS3L,
         joined({idRange(20367, 20384), {20387, 20389, 20388, 20390}})},
        {"S3L on negatives", Src::kNegative, kIMscanS3L,
         joined({idRange(20358, 20366), {20276, 20277, 20278}})},
        {"lid", Src::kFlatbed, kIMadfAvailable, {kIMscannerLidColor}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a new rig, because a reaction changes what the cache holds and the
        // input stays set to 1.
        CacheRig rig({}, row.source);
        PostLog log(rig.values.hub(), heardIds());
        change(rig, row.input, 1);
        EXPECT_EQ(log.posts, joined({{row.input}, row.posts})); // the listener hears the input first
    }
}

TEST_F(Reactions, S3lDropsTheLinearisationOfTheCurrentSourceOnly)
{
    // The two reads below load the slide and the print linearisation, so that there is one record
    // to drop and one to keep.
    CacheRig rig({}, Src::kPositive);
    (void)rig.get(kIMtransparencyLinGainRed);
    (void)rig.get(kIMprintLinGainR);
    change(rig, kIMscanS3L, 1);
    // The level carries the slot number of the call that filled the record, so it tells the S3L
    // answer from the full one. The gain read earlier belongs to the same record, which was
    // replaced as a whole.
    EXPECT_EQ(rig.get(kIMtransparencyLinLevelRed), doubleToFixed(slotOf(kSlideLinearisationS3l)));
    EXPECT_EQ(rig.get(kIMkodachromeLinLevelRed), doubleToFixed(slotOf(kKodachromeLinearisationS3l)));
    EXPECT_EQ(rig.get(kIMprintLinLevelR), doubleToFixed(slotOf(kPrintLinearisationFull))); // kept
}

TEST_F(Reactions, TheLidWarningIsLoggedOnceAtConnect)
{
    // The settings must be written before LogInit, and logging must be running before the rig is
    // built, since the warning appears while the cache connects.
    writeSettings("LogEnable=1\nLogLevel=3\nPipelines=1\nLogNoDateTime=1\n");
    LogInit();
    CacheRig rig({}, Src::kFlatbed);
    const std::optional<std::string> text = logFile("Pipelines");
    ASSERT_TRUE(text);
    const std::string line =
        "Warning: TscanAttribOska trying to post kIMscannerLidColor which is only a value not a message";
    const size_t first = text->find(line);
    ASSERT_NE(first, std::string::npos);
    // A second search starting just behind the first match must find nothing, which proves that
    // there is a single occurrence.
    EXPECT_EQ(text->find(line, first + 1), std::string::npos);
}

TEST_F(Reactions, KodachromeAndDeepPixelsReactOnlyWhenDeliveredToTheCache)
{
    SimulatedScannerConfig config;
    config.connectCaps = {1, 0, 0, 0};
    CacheRig rig(config, Src::kFlatbed);
    rig.values.publish(kIMkodachrome, 1);
    // The input starts at 0, equal to the alternative byte, so the later change to 1 is a real
    // difference.
    rig.values.publish(kIMscanDeepPixel, 0);
    (void)rig.get(kIMtransparencyLinGainRed);
    (void)rig.get(kIMprintLinGainR);
    (void)rig.get(kIMsharpMapAmount0);
    PostLog log(rig.values.hub(), heardIds());

    // These two changes also store the values that the direct deliveries below will find: 0 for
    // Kodachrome and 1 for deep pixels.
    change(rig, kIMkodachrome, 0); // not subscribed: nothing happens
    change(rig, kIMscanDeepPixel, 1);
    EXPECT_EQ(log.posts,
              (std::vector<int32_t>{kIMkodachrome, kIMscanDeepPixel})); // only the inputs themselves
    log.posts.clear();

    // Calling the cache directly stands in for the missing subscription. The ids posted are those
    // of an S3L change on slides, even though the source is the flatbed.
    rig.cache->CoReceiveMessage(kIMkodachrome);
    EXPECT_EQ(log.posts, joined({idRange(20367, 20384), {20387, 20389, 20388, 20390}}));
    (void)rig.get(kIMtransparencyLinGainRed);
    // The first call was the preparing read, the second follows from the record having been
    // dropped.
    EXPECT_EQ(rig.calls().count(kSlideLinearisationFull), 2);

    log.posts.clear();
    rig.cache->CoReceiveMessage(kIMscanDeepPixel); // 1 differs from the alternative byte 0
    EXPECT_EQ(log.posts,
              joined({{20391, 20403, 20402}, idRange(20432, 20436), {20320}, idRange(20322, 20330)}));
    // Nothing has been read since the delivery, yet both alternative calls have been made. The
    // reaction fetches these records at once instead of leaving them to the next read.
    EXPECT_EQ(rig.calls().count(kPrintLinearisationAlternativeFull), 1);
    EXPECT_EQ(rig.calls().count(kSharpSmoothAlternative), 1);
    // The slot numbers confirm that later reads are answered from the alternative records and no
    // longer from the ones loaded at the start.
    EXPECT_EQ(rig.get(kIMprintLinLevelR), doubleToFixed(slotOf(kPrintLinearisationAlternativeFull)));
    EXPECT_EQ(rig.get(kIMsharpMapAmount0), slotOf(kSharpSmoothAlternative));

    log.posts.clear();
    // The value is still 1 and the cache has already switched, so a repeated message must not post
    // again.
    rig.cache->CoReceiveMessage(kIMscanDeepPixel); // unchanged: nothing
    EXPECT_TRUE(log.posts.empty());
}

} // namespace
} // namespace vortal
