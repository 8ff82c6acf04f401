// The scanner model over the simulated scanner: the lines it delivers against the scanner's closed formula,
// the scan-init forms by facet set, reads that are pending, short, failing or lying about their count, the
// lamp timer, the model's values with and without the extensions, and the model made end to end.

#include "device/scanner/TScannerModelOska.h"

#include "device/hardware/DeviceTestHub.h"
#include "platform/driver/EngineDrivers.h"
#include "platform/driver/SimulatedEnumerator.h"
#include "support/ChainRunner.h"
#include "support/FaultyScanner.h"
#include "support/LogScratch.h"
#include "support/ScannerModelRig.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using enum DriverCall;
using test::ScannerModelRig;

/// The bytes of lines first .. first + count - 1 of an image by its formula.
std::vector<uint8_t> formulaLines(const SimulatedImage& image, int64_t first, int64_t count)
{
    // The buffer is sized for whole lines, bytesPerLine() * count, and each line is filled into
    // its own slice, so the result compares directly with what a pull delivered.
    std::vector<uint8_t> bytes(static_cast<size_t>(image.bytesPerLine() * count));
    for (int64_t y = 0; y < count; ++y)
        image.fillLine(first + y, std::span(bytes).subspan(static_cast<size_t>(y * image.bytesPerLine()),
                                                           static_cast<size_t>(image.bytesPerLine())));
    return bytes;
}

int64_t occurrences(const std::string& text, std::string_view part)
{
    int64_t n = 0;
    // The search goes on one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

/// One pull of the model into a buffer of `lines` lines.
struct Pull
{
    Status status;
    int32_t lines;
    std::vector<uint8_t> bytes;
};
Pull pull(TScannerModelOska& model, int32_t lines)
{
    TimageMap map = model.getOutputMap();
    TlineBuffer buffer(&map);
    // At least one line is allocated, so that a request for zero lines still has a buffer behind
    // it.
    EXPECT_TRUE(buffer.resize(std::max(lines, 1)));
    // The count goes both ways: the wanted lines go in, the delivered lines come out.
    int32_t got = lines;
    const Status status = model.getImage(&got, &buffer);
    return {status, got, std::vector<uint8_t>(buffer.data(), buffer.data() + got * map.bytesPerLine())};
}

// --- The image -------------------------------------------------------------------------------------------

TEST(TScannerModelOska, DeliversTheScannersFormulaInEveryLayoutAndChunk)
{
    enum Layout
    {
        kGrey,
        kRgb,
        kRgbInfrared
    };
    // The chunks cover single lines, uneven ends and one oversized request: 90 lines in chunks of
    // 7 leave a last pull of 6, in chunks of 64 one of 26, and 1 << 20 asks for far more than the
    // image has.
    for (const int32_t bits : {8, 16})
        for (const Layout layout : {kGrey, kRgb, kRgbInfrared})
            for (const int32_t chunk : {1, 7, 64, 1 << 20}) {
                SCOPED_TRACE(::testing::Message()
                             << bits << " bits, layout " << layout << ", chunk " << chunk);
                SimulatedScannerConfig config = ScannerModelRig::defaultConfig();
                // The fourth channel is not chosen through the model's values. The scanner's
                // answer about its image type is replaced, and the model has to follow that
                // answer.
                if (layout == kRgbInfrared)
                    config.imageTypeAnswer = ImageTypeRecord{6, bits, 0};
                ScannerModelRig rig(config);
                rig.setWindow(37, 90, 300);
                rig.values.set(kIMscanDeepPixel, bits > 8 ? 1 : 0);
                if (layout == kGrey) { // document grey
                    rig.values.set(kIMuserInterface, 0);
                    rig.values.set(kIMpipelineMode, 1);
                    rig.values.set(kIMdefImageType, 2);
                }
                ASSERT_EQ(rig.open(), kErrNone);
                const test::ChainRun run = test::pullChain(*rig.model, chunk);
                ASSERT_TRUE(run.ok()) << run.init << " " << run.pull << " " << run.term << " " << run.fault;
                // The expected bytes come from the scanner's own image, so channels, depth and
                // width are checked as well. Otherwise a scan in the wrong layout would still
                // agree with its own formula.
                const SimulatedImage image = rig.scanner->image();
                EXPECT_EQ(image.channels, layout == kGrey ? 1 : layout == kRgb ? 3 : 4);
                EXPECT_EQ(image.bitsPerSample, bits);
                EXPECT_EQ(image.width, 37);
                EXPECT_EQ(run.lines, 90);
                EXPECT_EQ(run.bytes, formulaLines(image, 0, 90));
            }
}

TEST(TScannerModelOska, ARequestBeyondTheImageReadsWhatRemainsAndThenEnds)
{
    ScannerModelRig rig;
    ASSERT_EQ(rig.open(), kErrNone);
    ASSERT_EQ(rig.model->init(), kErrNone);
    const SimulatedImage image = rig.scanner->image();
    // The numbers below rest on this height: 12 lines are pulled first, which leaves 32 - 12 = 20.
    ASSERT_EQ(image.height, 32);
    ASSERT_EQ(pull(*rig.model, 12).lines, 12);
    const Pull rest = pull(*rig.model, 100);
    EXPECT_EQ(rest.status, kErrNone);
    EXPECT_EQ(rest.lines, 20);
    EXPECT_EQ(rest.bytes, formulaLines(image, 12, 20));
    // The last driver call is the read itself. Its byte count shows that the request was cut to 20
    // lines before it reached the device, not trimmed afterwards.
    const auto entries = rig.scanner->callLog().entries();
    EXPECT_NE(entries.back().detail.find("bytes=" + std::to_string(20 * image.bytesPerLine())),
              std::string::npos)
        << entries.back().detail;
    // The end of the image is a pull that delivers zero lines, which is how a caller's loop knows
    // to stop.
    EXPECT_EQ(pull(*rig.model, 100).lines, 0);
    EXPECT_EQ(rig.model->term(), kErrNone);
}

// --- Scan set-up ------------------------------------------------------------------------------------------

TEST(TScannerModelOska, TheScanInitFormIsTheNewestTheDeviceHas)
{
    // One device variant: the facets taken away, then the init form, the read call and the event
    // registration that must follow from them.
    struct Row
    {
        std::vector<DeviceFacet> missing;
        DriverCall form;
        DriverCall read;
        bool events;
    };
    using enum DriverInterface;
    // Each row takes away one more facet and so falls back one form: without extension 10 the
    // template form is used, without 8 the duplex form, without 3 the plain one. Reading with an
    // option and registering for events go with extension 10 alone.
    for (const Row& row : {Row{{}, kScanInitFull, kReadScanDataWithOption, true},
                           Row{{kExtension10}, kScanInitWithTemplate, kReadScanData, false},
                           Row{{kExtension10, kExtension8}, kScanInitWithDuplex, kReadScanData, false},
                           Row{{kExtension10, kExtension8, kExtension3}, kScanInit, kReadScanData, false}}) {
        SCOPED_TRACE(driverCallInfo(row.form).name);
        SimulatedScannerConfig config = ScannerModelRig::defaultConfig();
        for (const DeviceFacet facet : row.missing)
            config.facets = withFacet(config.facets, facet, false);
        ScannerModelRig rig(config);
        rig.values.set(kIMuseQUM, 1);
        rig.values.set(kIMphotNeg, 1);
        rig.values.set(kIMscanDeepPixel, 1);
        ASSERT_EQ(rig.open(), kErrNone);
        rig.values.CoPutValue(kIMqumTemplateNumber, 5);
        ASSERT_TRUE(test::pullChain(*rig.model, 64).ok());
        const SimulatedScanRecord record = rig.scanner->recorded();
        // The recorded call is optional, so this assertion has to come before it is dereferenced.
        ASSERT_TRUE(record.scanInitCall);
        EXPECT_EQ(*record.scanInitCall, row.form);
        EXPECT_EQ(record.scanInit.useAdapter, 1);
        EXPECT_EQ(record.scanInit.negative, 1);
        EXPECT_EQ(record.scanInit.deepPixel, 1);
        // Only the two newest forms carry a template number. With the older ones the 5 put above
        // does not reach the device and the record shows 0, while adapter, negative and deep pixel
        // arrive with every form.
        EXPECT_EQ(record.scanInit.templateNumber,
                  row.form == kScanInitFull || row.form == kScanInitWithTemplate ? 5 : 0);
        EXPECT_EQ(rig.scanner->callLog().count(kRegisterEvents) > 0, row.events);
        EXPECT_GT(rig.scanner->callLog().count(row.read), 0);
    }
}

TEST(TScannerModelOska, ToneTablesTheToneStageCannotMakeAreNotSent)
{
    SimulatedScannerConfig config = ScannerModelRig::defaultConfig();
    // A table geometry that cannot be built must not stop the scan: the pull still succeeds, only
    // without sending tables.
    config.values[kLutBytesPerEntry] = 3; // no such geometry
    ScannerModelRig rig(config);
    ASSERT_EQ(rig.open(), kErrNone);
    EXPECT_TRUE(test::pullChain(*rig.model, 64).ok());
    EXPECT_EQ(rig.scanner->callLog().count(kSendToneTables), 0);

    // The counter-check with the default geometry shows that sending works at all: one table of
    // 4096 * 2 = 8192 bytes.
    ScannerModelRig good;
    ASSERT_EQ(good.open(), kErrNone);
    EXPECT_TRUE(test::pullChain(*good.model, 64).ok());
    ASSERT_EQ(good.scanner->recorded().toneTables.size(), 1u);
    EXPECT_EQ(good.scanner->recorded().toneTables[0].byteSize, 4096u * 2);
}

// --- Reads -------------------------------------------------------------------------------------------------

TEST(TScannerModelOska, PendingReadsPostProgressEachTimeAndTheStartOnce)
{
    ScannerModelRig rig;
    test::PostLog posts(rig.hub(), {kIMprogress, kIMscanDataStart});
    ASSERT_EQ(rig.open(), kErrNone);
    ASSERT_EQ(rig.model->init(), kErrNone);
    // Three pending answers and the read that delivers make four reads inside one pull. Progress
    // is posted for each of the four, the start of data only once.
    rig.scanner->scriptPendingReads(3);
    const Pull first = pull(*rig.model, 3);
    EXPECT_EQ(first.status, kErrNone);
    EXPECT_EQ(first.lines, 3);
    EXPECT_EQ(posts.count(kIMprogress), 4);
    EXPECT_EQ(posts.count(kIMscanDataStart), 1);
    // Only the first read of the scan carries flag 2. The repeats after a pending answer must go
    // out with 0.
    EXPECT_EQ(rig.scanner->recorded().readFlags, (std::vector<int16_t>{2, 0, 0, 0}));
    EXPECT_EQ(rig.model->term(), kErrNone);
}

TEST(TScannerModelOska, TheCancelButtonEndsThePullWithCancelledAndRaisesTheLevel)
{
    ScannerModelRig rig;
    ASSERT_EQ(rig.open(), kErrNone);
    ASSERT_EQ(rig.model->init(), kErrNone);
    ASSERT_EQ(pull(*rig.model, 5).lines, 5);
    rig.scanner->scriptFailureAtLine(5, kDrvCancelPressed);
    const Pull result = pull(*rig.model, 8);
    EXPECT_EQ(result.status, kErrCancelled);
    EXPECT_EQ(result.lines, 0);
    EXPECT_EQ(rig.errors.cancelLevel, 3);
    EXPECT_EQ(rig.errors.cancelPuts, (std::vector<int32_t>{3})); // raised once
    (void)rig.model->term();
}

TEST(TScannerModelOska, ASoftwareCancelWithoutExtension10IsLoggedAsUnsupported)
{
    // This is a plain TEST without a fixture, so the log helper is made as a local object.
    // TestBody is pure virtual in the gtest base and needs a body, and the using lines open up the
    // protected helpers.
    class Log : public test::LogScratch
    {
    public:
        void TestBody() override {}
        using test::LogScratch::logFile;
        using test::LogScratch::writeSettings;
    } log;
    log.writeSettings("LogEnable=1\nLogLevel=3\nPipelines=1\nLogNoDateTime=1\n");
    LogInit();
    SimulatedScannerConfig config = ScannerModelRig::defaultConfig();
    // All three facets go, so that the init falls back to the oldest form, which is asserted below
    // before the cancel is tried.
    config.facets = withFacet(withFacet(withFacet(config.facets, DriverInterface::kExtension10, false),
                                        DriverInterface::kExtension8, false),
                              DriverInterface::kExtension3, false);
    ScannerModelRig rig(config);
    ASSERT_EQ(rig.open(), kErrNone);
    ASSERT_EQ(rig.model->init(), kErrNone);
    EXPECT_EQ(rig.scanner->recorded().scanInitCall, kScanInit);
    rig.scanner->scriptPendingReads(1);
    TimageMap map = rig.model->getOutputMap();
    TlineBuffer buffer(&map);
    ASSERT_TRUE(buffer.resize(4));
    int32_t lines = 4;
    // First read pending; the cancel level set by then ends the loop.
    struct Raiser : cCollaborator
    {
        // The cancel is raised from inside the pull: the pending read posts kIMprogress, this
        // subscriber sets the level to 2, and the model finds it before it delivers any line. No
        // second thread is needed.
        Raiser(CollaboratorHub* hub, test::ModelErrorBoard& board) : cCollaborator(hub), m_board(board)
        {
            CoSubscribeQuiet(kIMprogress);
        }
        // The message id is ignored because kIMprogress is the only subscription.
        void CoReceiveMessage(int32_t) override { m_board.cancelLevel = 2; }
        // The board belongs to the rig, which is declared earlier and so outlives this object.
        test::ModelErrorBoard& m_board;
    } raiser(rig.hub(), rig.errors);
    EXPECT_EQ(rig.model->getImage(&lines, &buffer), kErrCancelled);
    EXPECT_EQ(lines, 0);
    const std::string text = log.logFile("Pipelines").value_or("");
    // The cancel is noticed, found unsupported and followed by the final init exactly once each.
    // Further passes of the read loop would show up as higher counts.
    EXPECT_EQ(occurrences(text, "TScannerModelOska: SW cancel detected"), 1);
    EXPECT_EQ(occurrences(text, "TScannerModelOska: T_EVENT_SW_CANCEL not supported by device"), 1);
    EXPECT_EQ(occurrences(text, "TScannerModelOska: finalScanInit"), 1);
    // The device is not sent a cancel call it does not have; the pull ends with kErrCancelled all
    // the same.
    EXPECT_EQ(rig.scanner->callLog().count(kCancelScan), 0);
}

TEST(TScannerModelOska, ACountTheDeviceCannotHaveWrittenDeliversNothingAndFails)
{
    struct Row
    {
        const char* what;
        int64_t change; // bytes added to the scanner's count
        int32_t lines;  // asked
    };
    // Four lines are asked for each time. The first count is larger than the request, the second
    // falls below zero, and one byte more or less leaves a count that is not a whole number of
    // lines.
    for (const Row& row : {Row{"above the request", 64 * 3, 4}, Row{"negative", -1000000, 4},
                           Row{"part of a line", 1, 4}, Row{"one byte short", -1, 4}}) {
        SCOPED_TRACE(row.what);
        ScannerModelRig rig;
        // The wrapper passes calls on to the rig's scanner and changes only what a test scripts,
        // so opening and init run as usual.
        auto faulty = std::make_shared<test::FaultyScanner>(rig.scanner);
        ASSERT_EQ(rig.open(faulty), kErrNone);
        ASSERT_EQ(rig.model->init(), kErrNone);
        faulty->queueRead({0, std::nullopt, row.change});
        const Pull result = pull(*rig.model, row.lines);
        EXPECT_EQ(result.status, kErrDeviceFailure);
        EXPECT_EQ(result.lines, 0);
        // The model's position must not move on a refused count, or later lines would be
        // attributed to the wrong place.
        EXPECT_EQ(rig.model->linesRead(), 0);
        (void)rig.model->term();
    }
}

TEST(TScannerModelOska, AnImageSizeOutsideTheLimitsFailsTheInit)
{
    // Each size breaks one side only, the other being 10. The upper rows are one past the largest
    // accepted values, 262144 for the width and 1048576 for the height.
    for (const ImageSize size :
         {ImageSize{0, 10}, ImageSize{10, -1}, ImageSize{262145, 10}, ImageSize{10, 1048577}}) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
        ScannerModelRig rig;
        auto faulty = std::make_shared<test::FaultyScanner>(rig.scanner);
        ASSERT_EQ(rig.open(faulty), kErrNone);
        // The size is changed after the open, so it is the init that has to ask for it and refuse
        // it.
        faulty->setImageSize(size);
        EXPECT_EQ(rig.model->init(), kErrDeviceFailure);
        (void)rig.model->term();
    }
}

// --- Events and the lamp
// ------------------------------------------------------------------------------------

TEST(TScannerModelOska, EventsSetStatusAndProgressAndOtherCodesChangeNothing)
{
    ScannerModelRig rig;
    ASSERT_EQ(rig.open(), kErrNone);
    TScannerModelOska& model = *rig.model;
    struct Row
    {
        int32_t code, parameter, status, progress;
    };
    // The rows run on one model and build on each other. Code 16 sets status 3, which codes 3 and
    // 128 leave alone; code 2 changes only the progress, to 55, and codes 4 and 64 change only the
    // status. Reordering rows changes the expected values.
    for (const Row& row : {Row{16, 0, 3, 0}, Row{3, 0, 3, 0}, Row{128, 0, 3, 0}, Row{2, 55, 3, 55},
                           Row{4, 0, 1, 55}, Row{64, 0, 5, 55}}) {
        // The handler answers kDrvOk to unknown codes as well, so the driver never sees an event
        // refused.
        EXPECT_EQ(model.onEvent(0, row.code, row.parameter, 0), kDrvOk);
        EXPECT_EQ(model.deviceStatus(), row.status) << row.code;
        EXPECT_EQ(model.deviceProgress(), row.progress) << row.code;
        EXPECT_EQ(rig.values.CoGetValue(kIMdeviceEvent), row.status);
        EXPECT_EQ(rig.values.CoGetValue(kIMdeviceEventProgress), row.progress);
    }
}

TEST(TScannerModelOska, TheLampGoesOffAfterMoreThan18000IdleTicksAndAJobRestartsTheTiming)
{
    SimulatedScannerConfig config = ScannerModelRig::defaultConfig();
    config.lampOn = true;
    ScannerModelRig rig(config);
    ASSERT_EQ(rig.open(), kErrNone);
    // A sixtieth of a second is 16666666.67 ns. The division cuts that to 16666666, and the added
    // 1 makes a single step at least one full tick.
    const auto tick = std::chrono::nanoseconds(Clock::kNanosPerSecond / 60 + 1);
    // Whole seconds are advanced exactly and only the rest in rounded ticks, so the rounding does
    // not add up: 18000 ticks are exactly 300 seconds, 17000 are 283 seconds and 20 ticks.
    const auto ticks = [&](int64_t n) { rig.clock.advance(std::chrono::seconds(n / 60) + tick * (n % 60)); };

    EXPECT_EQ(rig.model->idleTick(), kErrNone); // timing starts
    // Exactly 18000 idle ticks still keep the lamp on. The next single tick passes the limit and
    // switches it off.
    ticks(18000);
    EXPECT_EQ(rig.model->idleTick(), kErrNone);
    EXPECT_EQ(rig.scanner->callLog().count(kLampOff), 0);
    ticks(1);
    EXPECT_EQ(rig.model->idleTick(), kErrNone);
    EXPECT_EQ(rig.scanner->callLog().count(kLampOff), 1);

    // A job in between starts the timing again.
    ASSERT_TRUE(test::pullChain(*rig.model, 64).ok()); // the scan switches the lamp on
    (void)rig.model->idleTick();
    ticks(17000);
    // An idle tick that sees activity drops the timing begun earlier, and the next one without
    // activity starts it anew. The lamp therefore stays on although 17000 + 18000 ticks have
    // passed since the first start.
    rig.values.set(kIMactivity, 1);
    (void)rig.model->idleTick();
    rig.values.set(kIMactivity, 0);
    (void)rig.model->idleTick();
    ticks(18000);
    (void)rig.model->idleTick();
    EXPECT_EQ(rig.scanner->callLog().count(kLampOff), 1);
    ticks(1);
    (void)rig.model->idleTick();
    EXPECT_EQ(rig.scanner->callLog().count(kLampOff), 2);
}

// --- Values
// -------------------------------------------------------------------------------------------------

TEST(TScannerModelOska, GetsAndPutsFollowTheExtensionsTheDeviceHas)
{
    using enum DriverInterface;
    struct Row
    {
        DeviceFacet facet;
        int32_t id;
        int32_t with, without;
    };
    // A value without its extension is not always 0: the network state falls back to 1, and the
    // flatbed width is 2550 either way.
    for (const Row& row :
         {Row{kExtension1, kIMadfOrientation, 78, 0}, Row{kExtension1, kIMnetworkState, 74, 1},
          Row{kExtension1, kIMadfDuplex, 1, 0}, Row{kExtension3, kIMadfSimplexCapable, 1, 0},
          Row{kExtension6, kIMareaWidthFlatbed, 2550, 2550}, Row{kExtension10, kIMs3LAvailable, 1, 0},
          Row{kExtension10, kIMhwDustAndScratchAvailable, 1, 0}}) {
        for (const bool offered : {true, false}) {
            SCOPED_TRACE(::testing::Message() << row.id << (offered ? " with" : " without"));
            SimulatedScannerConfig config = ScannerModelRig::defaultConfig();
            config.facets = withFacet(config.facets, row.facet, offered);
            // The device holds these values in both passes, so a fallback value proves that the
            // model did not take the device's answer.
            config.values[kFeederOrientation] = 78;
            config.values[kNetworkState] = 74;
            config.values[kFeederDuplex] = 1;
            config.values[kFeederSimplexCapable] = 1;
            config.values[kS3lAvailable] = 1;
            config.values[kHardwareDustScratchAvailable] = 1;
            ScannerModelRig rig(config);
            ASSERT_EQ(rig.open(), kErrNone);
            EXPECT_EQ(rig.values.CoGetValue(row.id), offered ? row.with : row.without);
            // The width itself cannot tell the two cases apart, so the call log shows whether the
            // device was asked by template.
            if (row.facet == kExtension6) {
                EXPECT_EQ(rig.scanner->callLog().count(kAreaWidthForTemplate) > 0, offered);
            }
            // Puts follow the same rule as gets: without the extension the new state is not sent
            // to the device.
            if (row.id == kIMnetworkState) {
                rig.values.CoPutValue(kIMnetworkState, 9);
                EXPECT_EQ(rig.scanner->callLog().count(kSetNetworkState), offered ? 1 : 0);
            }
        }
    }
}

TEST(TScannerModelOska, MediaFormatAndTypeFollowTheAdapterAndFilm)
{
    ScannerModelRig rig;
    test::PostLog posts(rig.hub(), {kIMmediaType});
    ASSERT_EQ(rig.open(), kErrNone);
    rig.values.set(kIMuseQUM, 1);
    rig.values.set(kIMphotNeg, 1);
    EXPECT_EQ(rig.values.CoGetValue(kIMmediaFormat), 2);
    rig.values.CoPutValue(kIMmediaType, 15);
    posts.posts.clear(); // the announcement and the put
    // With the adapter on and negative film the stored 15 is not accepted: the get answers 1 and
    // posts the change once.
    EXPECT_EQ(rig.values.CoGetValue(kIMmediaType), 1);
    EXPECT_EQ(posts.count(kIMmediaType), 1);
    rig.values.set(kIMphotNeg, 0);
    rig.values.CoPutValue(kIMmediaType, 15);
    posts.posts.clear();
    // Without negative film the same 15 stands, and a get that corrects nothing posts nothing.
    EXPECT_EQ(rig.values.CoGetValue(kIMmediaType), 15);
    EXPECT_EQ(posts.count(kIMmediaType), 0);
    // With the adapter off neither the film nor the 15 put before matters: the format is 3 and the
    // type 17.
    rig.values.set(kIMuseQUM, 0);
    EXPECT_EQ(rig.values.CoGetValue(kIMmediaFormat), 3);
    EXPECT_EQ(rig.values.CoGetValue(kIMmediaType), 17);
}

TEST(TScannerModelOska, TheFeederFollowsItsAvailabilityAndAFeederOnlyScanner)
{
    for (const int32_t type : {0, 1}) {
        SCOPED_TRACE(type);
        SimulatedScannerConfig config = ScannerModelRig::defaultConfig();
        config.values[kFeederAvailable] = 0;
        ScannerModelRig rig(config);
        test::PostLog posts(rig.hub(), {kIMfixedPageLength});
        ASSERT_EQ(rig.open(), kErrNone);
        // Both passes open the same scanner and differ only from here on, so the model must look
        // at the scanner type after the open, not keep one read earlier.
        rig.scanner->configure([type](SimulatedScannerConfig& c) { c.values[kScannerType] = type; });
        posts.posts.clear(); // the announcement
        rig.values.CoPutValue(kIMuseADF, 1);
        // With type 0 the missing feeder turns the put back to 0. With type 1 the feeder stays in
        // use despite its availability of 0, and the fixed page length is announced once.
        EXPECT_EQ(rig.values.CoGetValue(kIMuseADF), type);
        EXPECT_EQ(posts.count(kIMfixedPageLength), type);
    }
}

TEST(TScannerModelOska, TheFeederIsAskedThreeTimesAScanAndAFailedAskFailsTheNextInit)
{
    SimulatedScannerConfig config = ScannerModelRig::defaultConfig();
    config.values[kFeederAvailable] = 1;
    config.values[kFeederReady] = 1;
    ScannerModelRig rig(config);
    ASSERT_EQ(rig.open(), kErrNone);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rig.values.CoGetValue(kIMadfReady), 1);
    // The fourth get is answered without a call to the device and still gives 1.
    EXPECT_EQ(rig.scanner->callLog().count(kFeederReady), 3);
    (void)rig.model->term(); // the budget is reset
    // A get has no way to return an error, so the failed ask reads as not ready and the model
    // keeps the error until the next init reports it.
    rig.scanner->failCall(kFeederReady, deviceFailure(0x0B));
    EXPECT_EQ(rig.values.CoGetValue(kIMadfReady), 0);
    EXPECT_EQ(rig.model->init(), kErrDevice05);
    rig.scanner->failCall(kFeederReady, kDrvOk);
}

TEST(TScannerModelOska, TextsKeepTheirFirstFifteenCharactersAndTheNameOnceRead)
{
    ScannerModelRig rig;
    DeviceInfo info = ScannerModelRig::defaultInfo();
    info.modelText = L"A model text of twenty-six";
    rig.scanner->configure([](SimulatedScannerConfig& c) { c.modelName = L"Name that is far too long"; });
    ASSERT_EQ(rig.open(nullptr, info), kErrNone);
    // The cut falls after exactly 15 characters, spaces included: "A model text of" has 15, and
    // "Name that is fa" ends inside a word.
    EXPECT_EQ(std::wstring(ReadDeviceText(rig.values, kIMhwModelString)), L"A model text of");
    EXPECT_EQ(std::wstring(ReadDeviceText(rig.values, kIMhwModelName)), L"Name that is fa");
    // The name is changed on the device after the first read. The old text must come back, since
    // the model keeps what it read once.
    rig.scanner->configure([](SimulatedScannerConfig& c) { c.modelName = L"Other"; });
    EXPECT_EQ(std::wstring(ReadDeviceText(rig.values, kIMhwModelName)), L"Name that is fa");
    EXPECT_EQ(rig.scanner->recorded().openedWith->modelText, info.modelText); // the open gets it whole
    EXPECT_EQ(std::wstring(ReadDeviceText(rig.values, kIMhwDeviceName)), L"sim");
    EXPECT_EQ(rig.values.CoGetValue(kIMdeviceInfoCode), 0x4321);
    EXPECT_EQ(rig.values.CoGetValue(kIMhwMaxResolution), rig.values.CoGetValue(kIMhwOpticalResolution));
    EXPECT_EQ(rig.values.CoGetValue(kIMhwMaxResolution), 1200);
}

TEST(TScannerModelOska, TheAdapterIsPutBackOffWhenTheDeviceHasNone)
{
    SimulatedScannerConfig config = ScannerModelRig::defaultConfig();
    config.values[kHasAdapter] = 0;
    ScannerModelRig rig(config);
    ASSERT_EQ(rig.open(), kErrNone);
    rig.values.set(kIMuseQUM, 1);
    // Setting the value alone does not involve the model; the message does. It finds no adapter,
    // writes 0 back and sends no switch call.
    rig.values.CoPostMessage(kIMuseQUM);
    EXPECT_EQ(rig.values.value(kIMuseQUM), 0);
    EXPECT_EQ(rig.scanner->callLog().count(kSwitchAdapter), 0);
}

TEST(TScannerModelOska, TheScanInitTextIsSentOnceAtTheNextInit)
{
    ScannerModelRig rig;
    ASSERT_EQ(rig.open(), kErrNone);
    std::wstring text = L"job 42";
    rig.values.CoPutPointer(kIMscanInitText, &text);
    EXPECT_EQ(*ReadScanInitText(rig.values), L"job 42");
    // Two scans follow one put. The first init sends the text and uses it up, so the second must
    // not send it again.
    ASSERT_TRUE(test::pullChain(*rig.model, 64).ok());
    ASSERT_TRUE(test::pullChain(*rig.model, 64).ok());
    EXPECT_EQ(rig.scanner->recorded().scanInitTexts, (std::vector<std::wstring>{L"job 42"}));
}

// --- Making the model
// ---------------------------------------------------------------------------------------

class MakingTheModel : public test::LogScratch
{
protected:
    ScannerModelRig rig;
};

TEST_F(MakingTheModel, TscanSrcFindsOpensAndHandsOutTheModel)
{
    SimulatedEnumeratorConfig devices;
    // The entry carries its class id, so this path needs no GUID map file.
    devices.devices = {{L"scanner", ScannerModelRig::defaultInfo(), kSimulatedScannerClassId}};
    rig.drivers.registerEnumerator([devices] { return std::make_shared<SimulatedEnumerator>(devices); });
    // The factory hands out the rig's own scanner, so its call log and records show what the model
    // created by TscanSrc did.
    rig.drivers.registerDevice(kSimulatedScannerClassId, [s = rig.scanner] { return s; });

    Status error = kErrInvalid;
    ErrorEntry record;
    TscanSrc source(rig.hub(), rig.drivers);
    std::unique_ptr<TScannerModelOska> model = source.createScanner(&error, &record, L"scanner");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(error, kErrNone);
    EXPECT_TRUE(rig.scanner->recorded().open);
    EXPECT_EQ(rig.scanner->callLog().count(kOpenWithInfo), 1);
    EXPECT_TRUE(test::pullChain(*model, 16).ok());

    // An unknown name gives no model and kErrDevice68, which differs from the kErrDevice05 below,
    // where the device is found but does not open.
    EXPECT_EQ(source.createScanner(&error, &record, L"nobody"), nullptr);
    EXPECT_EQ(error, kErrDevice68);

    rig.scanner->failCall(kOpenWithInfo, deviceFailure(0x0B));
    // The first model is destroyed before the next attempt, because both would work on the same
    // simulated scanner.
    model.reset();
    EXPECT_EQ(source.createScanner(&error, &record, L"scanner"), nullptr);
    EXPECT_EQ(error, kErrDevice05);
}

TEST_F(MakingTheModel, AClassTheMapCannotNameFailsTheOpenWith55)
{
    // The section is there but holds no key, so the null class id given to the model cannot be
    // resolved.
    m_scratch.replaceFile(m_scratch.path() / "qzvomap2.ini", "[FenwynOskaGuidMap]\n");
    DeviceInfo info = ScannerModelRig::defaultInfo();
    TScannerModelOska model(rig.hub(), info, Guid{}, rig.drivers);
    // The constructor cannot return a status, so it keeps the error, and the open repeats it.
    EXPECT_EQ(model.constructionError(), kErrNoDriverClass);
    EXPECT_EQ(model.openDevice(), kErrNoDriverClass);

    // A class id that is not null needs no map. The failure moves on to creating the driver, where
    // nothing is registered for this id, and so has another status and leaves a record.
    TScannerModelOska unregistered(rig.hub(), info, Guid{1, 2, 3, {}}, rig.drivers);
    EXPECT_EQ(unregistered.openDevice(), kErrDeviceConnect);
    // Calling back() on an empty vector is undefined, so the test stops here if nothing was
    // recorded.
    ASSERT_FALSE(rig.errors.records.empty());
    EXPECT_EQ(rig.errors.records.back(), ErrorEntry(2, 0, kDrvClassNotRegistered));
}

TEST_F(MakingTheModel, TheSimulatedScannerIsOfferedOnlyWhenItsSwitchIsOn)
{
    // SANE with no backend, so that only the switch decides.
    test::ScopedEnv sane("SANE_CONFIG_DIR", m_scratch.path().c_str());
    // SANE's dll backend takes its list of backends from dll.conf, and an empty file leaves it
    // none to load, so scanners attached to the test machine do not matter.
    m_scratch.replaceFile(m_scratch.path() / "dll.conf", "");
    DriverFactory drivers;
    // The drivers are registered once, before the switch is written. Since both passes use this
    // factory, the switch has to take effect when a scanner is looked for, not at registration.
    registerEngineDrivers(drivers);
    for (const int32_t on : {0, 1}) {
        SCOPED_TRACE(on);
        writeSettings(on != 0 ? "SimulatedScanner=1\n" : "SimulatedScanner=0\n");
        Status error = kErrNone;
        ErrorEntry record;
        TscanSrc source(rig.hub(), drivers);
        std::unique_ptr<TScannerModelOska> model = source.createScanner(&error, &record, L"simulated");
        EXPECT_EQ(model != nullptr, on == 1);
        // With the switch off the simulated scanner is as unknown as any wrong name, and the
        // search for a default device finds nothing either.
        EXPECT_EQ(error, on == 1 ? kErrNone : kErrDevice68);
        std::unique_ptr<TScannerModelOska> byDefault = source.createScanner(&error, &record, L"");
        EXPECT_EQ(byDefault != nullptr, on == 1);
    }
}

} // namespace
} // namespace vortal
