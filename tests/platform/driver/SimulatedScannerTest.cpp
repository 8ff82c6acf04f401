// The simulated scanner: its line formula, scan set-up records, scripted reads, records and facets.

#include "platform/driver/SimulatedScanner.h"

#include "platform/driver/SimulatedEnumerator.h"

#include <cstring>
#include <gtest/gtest.h>

namespace vortal {
namespace {

using enum DriverCall;

/// The formula written again from its description, sample by sample.
uint16_t expectedSample(int64_t y, int64_t x, int32_t c, int32_t bits)
{
    // Sample at y 1, x 2, c 1: 194 + 1031 + 16411 + 7 = 17643. Later lines wrap: y 299, x 6, c 3
    // gives 358091, which leaves 30411 after the modulo.
    if (bits == 16)
        return static_cast<uint16_t>((97 * x + 1031 * y + 16411 * c + 7) % 65536);
    // The same sample in 8 bits is 10 + 13 + 67 + 3 = 93. Different factors for x, y and c make a
    // swapped axis or channel show up as wrong values.
    return static_cast<uint16_t>((5 * x + 13 * y + 67 * c + 3) % 256);
}

/// Checks one delivered line of `image` against the formula.
void expectLine(const SimulatedImage& image, int64_t y, const uint8_t* line)
{
    // Bytes per sample; any depth other than 16 is treated as one byte.
    const int64_t bytes = image.bitsPerSample == 16 ? 2 : 1;
    for (int64_t x = 0; x < image.width; ++x)
        for (int32_t c = 0; c < image.channels; ++c) {
            // Samples are interleaved by pixel with no gaps. In a 16-bit RGB line, x 2 and c 1 is
            // sample 7 and so starts at byte 14.
            const uint8_t* at = line + (x * image.channels + c) * bytes;
            uint16_t got = *at;
            // Two-byte samples are copied out instead of read through a cast pointer, since a byte
            // buffer promises no alignment for uint16_t. The bytes are taken in the machine's own
            // order.
            if (bytes == 2)
                std::memcpy(&got, at, 2);
            // A failed ASSERT leaves only this helper, at the first wrong sample; the calling test
            // goes on with its next step.
            ASSERT_EQ(got, expectedSample(y, x, c, image.bitsPerSample))
                << "line " << y << " x " << x << " c " << c;
        }
}

TEST(SimulatedImageTest, LinesFollowTheFormulaInEveryLayout)
{
    struct Case
    {
        int32_t channels, bits;
        int64_t bytesPerLine; // for a width of 7
    };
    // Lines carry no padding: 7 pixels of 4 channels at 16 bits take 7 * 4 * 2 = 56 bytes.
    const Case cases[] = {{1, 8, 7}, {3, 8, 21}, {4, 8, 28}, {1, 16, 14}, {3, 16, 42}, {4, 16, 56}};
    for (const Case& c : cases) {
        const SimulatedImage image{7, 300, c.channels, c.bits};
        ASSERT_EQ(image.bytesPerLine(), c.bytesPerLine);
        std::vector<uint8_t> line(static_cast<size_t>(image.bytesPerLine()));
        for (int64_t y : {0, 1, 255, 256, 299}) {
            image.fillLine(y, line);
            expectLine(image, y, line.data());
        }
    }
}

/// A scanner that has been set up for a scan of `image` and is ready to read.
struct ScanFixture : ::testing::Test
{
    // Sends the two set-up calls in the order a scan needs and no geometry or image type between
    // them, so the image stays the one passed in. The caller owns the scanner.
    std::unique_ptr<SimulatedScanner> make(SimulatedImage image, DeviceFacetSet facets = allDeviceFacets())
    {
        SimulatedScannerConfig config;
        config.image = image;
        config.facets = facets;
        auto scanner = std::make_unique<SimulatedScanner>(config);
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void and
        // this one returns the scanner.
        EXPECT_EQ(scanner->scanInit({}), kDrvOk);
        EXPECT_EQ(scanner->finalScanInit(), kDrvOk);
        return scanner;
    }

    /// Reads with a buffer of `lines` lines; answers the result and the bytes.
    DriverAnswer<int64_t> readLines(SimulatedScanner& scanner, int64_t lines)
    {
        const int64_t bytesPerLine = scanner.image().bytesPerLine();
        // Sized anew for each read and filled with 0xFF, so bytes left by an earlier read cannot
        // pass for newly delivered ones.
        buffer.assign(static_cast<size_t>(lines * bytesPerLine), 0xFF);
        return scanner.readScanData({0, bytesPerLine}, buffer);
    }

    // Holds the bytes of the latest readLines call only. The next call overwrites it and may move
    // it, so check the lines before reading again.
    std::vector<uint8_t> buffer;
};

TEST_F(ScanFixture, ReadsDeliverEveryLineOnceThenEnd)
{
    auto scanner = make({5, 10, SimulatedImage::kRgb, 16});
    const SimulatedImage image = scanner->image();
    int64_t next = 0;
    // The chunks do not divide the 10 lines evenly: the reads bring 3, 3 and then the last 4,
    // though 100 were asked for.
    for (int64_t chunk : {3, 3, 100}) {
        const auto answer = readLines(*scanner, chunk);
        ASSERT_EQ(answer.result, kDrvOk);
        // The answer counts bytes, so it is divided by the line length to get whole lines.
        const int64_t lines = answer.value / image.bytesPerLine();
        EXPECT_EQ(lines, std::min<int64_t>(chunk, 10 - next)); // 100 asked, 4 remain
        // `next` is the image line at which this read began; checking against it shows that no
        // line is skipped or repeated between reads.
        for (int64_t i = 0; i < lines; ++i)
            expectLine(image, next + i, buffer.data() + i * image.bytesPerLine());
        next += lines;
    }
    EXPECT_EQ(next, 10);
    // The end of the image is a success with zero bytes, not a failure, so a read loop has to look
    // at the value as well as the result.
    const auto end = readLines(*scanner, 2);
    EXPECT_EQ(end.result, kDrvOk);
    EXPECT_EQ(end.value, 0);
}

TEST_F(ScanFixture, PendingShortAndFailingReads)
{
    auto scanner = make({4, 20, SimulatedImage::kGrey, 8});
    const int64_t bpl = scanner->image().bytesPerLine();
    scanner->scriptPendingReads(3);
    scanner->scriptShortRead(2);
    scanner->scriptFailureAtLine(6, kDrvCancelPressed);
    scanner->scriptFailureAtLine(15, deviceFailure(0x0E));

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readLines(*scanner, 5).result, kDrvDataPending);
    EXPECT_EQ(readLines(*scanner, 5).value, 2 * bpl);  // short read
    EXPECT_EQ(readLines(*scanner, 10).value, 4 * bpl); // lines 2-5, cut before the failure
    expectLine(scanner->image(), 2, buffer.data());
    EXPECT_EQ(readLines(*scanner, 10).result, kDrvCancelPressed); // the cancel button at line 6
    EXPECT_EQ(readLines(*scanner, 10).value, 9 * bpl);            // once only: lines 6-14
    expectLine(scanner->image(), 6, buffer.data());
    EXPECT_EQ(readLines(*scanner, 10).result, deviceFailure(0x0E));
    EXPECT_EQ(readLines(*scanner, 10).value, 5 * bpl);
    // 2 + 4 + 9 + 5 = 20: the interruptions cost no line and repeat none.
    EXPECT_EQ(scanner->recorded().linesDelivered, 20);
}

TEST_F(ScanFixture, ReadsCheckStateAndArguments)
{
    SimulatedScanner idle;
    // The buffer is large enough for a line, so the refusal below comes from the missing set-up
    // and not from the arguments.
    std::vector<uint8_t> line(static_cast<size_t>(idle.image().bytesPerLine()));
    EXPECT_EQ(idle.readScanData({0, idle.image().bytesPerLine()}, line).result, kDrvFail); // no scan set up

    auto scanner = make({4, 4, SimulatedImage::kRgb, 8});
    const int64_t bpl = scanner->image().bytesPerLine();
    // One byte short of a line of 4 * 3 = 12 bytes: a read needs room for at least one whole line.
    std::vector<uint8_t> small(static_cast<size_t>(bpl - 1));
    EXPECT_EQ(scanner->readScanData({0, bpl}, small).result, kDrvInvalidArgument);
    std::vector<uint8_t> two(static_cast<size_t>(2 * bpl));
    // The line length stated by the caller must equal the image's own; 13 against 12 is refused
    // although the buffer has 24 bytes.
    EXPECT_EQ(scanner->readScanData({0, bpl + 1}, two).result, kDrvInvalidArgument);
    EXPECT_EQ(scanner
                  ->readScanDataWithOption({ReadRequest::kFirstReadOfScan, bpl}, two,
                                           DeviceExtension10::kReadOption)
                  .value,
              2 * bpl);
    EXPECT_EQ(scanner->cancelScan(), kDrvOk);
    // Two of the four lines are still unread, but once the scan is cancelled reads answer with the
    // cancel result instead of data.
    EXPECT_EQ(scanner->readScanData({0, bpl}, two).result, kDrvCancelPressed);
    // The flag of every read is recorded, including the two refused for their arguments and the
    // one after the cancel; the 2 belongs to the read sent with kFirstReadOfScan.
    EXPECT_EQ(scanner->recorded().readFlags, (std::vector<int16_t>{0, 0, 2, 0}));
}

TEST(SimulatedScannerTest, ScanInitFormsKeepOnlyTheirFields)
{
    // Each field is non-zero, so a field that a form drops shows up as 0 in the record.
    ScanInitRecord full{1, 1, 1, 1, 1, 1, 7, 3, 1, 1, 1};
    struct Case
    {
        // The set-up form under test, held as a pointer to member so that one loop can drive all
        // four.
        DriverResult (SimulatedScanner::*send)(const ScanInitRecord&);
        DriverCall call;
        ScanInitRecord kept;
    };
    // The forms keep a growing prefix of the record: the first five fields, then six, then seven,
    // and all eleven for the full form.
    const Case cases[] = {
        {&SimulatedScanner::scanInit, kScanInit, {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}},
        {&SimulatedScanner::scanInitWithDuplex, kScanInitWithDuplex, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
        {&SimulatedScanner::scanInitWithTemplate, kScanInitWithTemplate, {1, 1, 1, 1, 1, 1, 7, 0, 0, 0, 0}},
        {&SimulatedScanner::scanInitFull, kScanInitFull, full},
    };
    for (const Case& c : cases) {
        // A new scanner for each form, so no record from the form before can stand in for a
        // missing one.
        SimulatedScanner scanner;
        // The parentheses round the member access are required, because a call binds tighter than
        // `.*`.
        EXPECT_EQ((scanner.*c.send)(full), kDrvOk);
        const SimulatedScanRecord record = scanner.recorded();
        EXPECT_EQ(record.scanInitCall, c.call);
        EXPECT_EQ(record.scanInit, c.kept) << driverCallInfo(c.call).name;
    }
}

TEST(SimulatedScannerTest, ImageTypeAndGeometryShapeTheImage)
{
    SimulatedScanner scanner;
    ASSERT_EQ(scanner.scanInit({}), kDrvOk);
    struct Case
    {
        ImageTypeRecord request;
        int32_t channels, bits;
    };
    // The first number of the request picks the channels, 0 giving 3, 6 giving 4, and 5 and 2
    // giving 1; the second is the bit depth.
    const Case cases[] = {{{0, 8, 0}, 3, 8}, {{6, 16, 0}, 4, 16}, {{5, 16, 0}, 1, 16}, {{2, 8, 0}, 1, 8}};
    for (const Case& c : cases) {
        const auto answer = scanner.setImageType(c.request);
        EXPECT_EQ(answer.value, c.request);
        EXPECT_EQ(scanner.image().channels, c.channels);
        EXPECT_EQ(scanner.image().bitsPerSample, c.bits);
    }

    GeometryRecord request;
    request.pixelWidth = 33;
    request.pixelHeight = 44;
    request.xResolution = 150;
    // The row-filter form also takes a flag, which the scanner records; the 5 is there to be found
    // again below.
    const auto geometry = scanner.setGeometryWithRowFilter(request, 5);
    EXPECT_EQ(geometry.value.record, request);
    EXPECT_EQ(scanner.imageSize().value, (ImageSize{33, 44}));
    // The argument is empty, yet the answer is the request sent before: the scanner reports its
    // current geometry and does not echo what it is given.
    EXPECT_EQ(scanner.currentGeometry({}).value, request);
    EXPECT_EQ(scanner.recorded().geometryFlag, 5);

    // Altered answers, and a refusal that changes nothing.
    GeometryRecord altered = request;
    altered.pixelWidth = 30;
    // From here on the scanner answers with these values instead of the ones asked for, as a
    // device does that adjusts a request.
    scanner.configure([&](SimulatedScannerConfig& c) {
        c.geometryAnswer = altered;
        c.rowFilterMode = 3;
        c.imageTypeAnswer = ImageTypeRecord{0, 8, 0};
    });
    const auto base = scanner.setGeometry(request, 0);
    // The answered width of 30 counts, not the 33 requested, so a caller must carry on with the
    // returned record; imageSize below gives 30 x 44 for the same reason.
    EXPECT_EQ(base.value.record.pixelWidth, 30);
    EXPECT_EQ(base.value.rowFilterMode, 1); // the base form answers a byte
    EXPECT_EQ(scanner.setGeometryWithRowFilter(request, 0).value.rowFilterMode, 3);
    // Four channels at 16 bits are asked for and three at 8 bits answered; the image follows the
    // answer.
    EXPECT_EQ(scanner.setImageType({6, 16, 0}).value, (ImageTypeRecord{0, 8, 0}));
    EXPECT_EQ(scanner.image().channels, 3);

    scanner.failCall(kSetImageType, kDrvNotSupported);
    // One channel was asked for, but a refused call leaves the image at the three channels it had.
    EXPECT_EQ(scanner.setImageType({5, 16, 0}).result, kDrvNotSupported);
    EXPECT_EQ(scanner.image().channels, 3);
    EXPECT_EQ(scanner.imageSize().value, (ImageSize{30, 44}));
    // Four requests from the table, the altered one and the refused one: requests are recorded
    // even when the call fails.
    EXPECT_EQ(scanner.recorded().imageTypeRequests.size(), 6u);
}

TEST(SimulatedScannerTest, ToneTablesLampAdapterAndTexts)
{
    SimulatedScanner scanner;
    // The first member is the number of entries, and each of the three lists has to hold exactly
    // that many.
    const ToneTableRecord tables{4, {0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}};
    EXPECT_EQ(scanner.takesToneTables().value, 1);
    EXPECT_EQ(scanner.sendToneTables(tables), kDrvOk);
    // The first list has 3 entries where 4 are announced, so the whole record is refused.
    EXPECT_EQ(scanner.sendToneTables({4, {0, 1, 2}, {4, 5, 6, 7}, {8, 9, 10, 11}}), kDrvInvalidArgument);
    // Empty lists agree with a count of zero, but a table without entries is still refused.
    EXPECT_EQ(scanner.sendToneTables({}), kDrvInvalidArgument);
    // Only the accepted record is kept, unlike refused image types and texts, which are recorded
    // as well.
    EXPECT_EQ(scanner.recorded().toneTables, std::vector<ToneTableRecord>{tables});

    EXPECT_EQ(scanner.lampOn().value, 0);
    ASSERT_EQ(scanner.scanInit({}), kDrvOk);
    ASSERT_EQ(scanner.finalScanInit(), kDrvOk);
    EXPECT_EQ(scanner.lampOn().value, 1); // a scan switches it on
    EXPECT_EQ(scanner.lampOff(), kDrvOk);
    EXPECT_EQ(scanner.lampOn().value, 0);

    EXPECT_EQ(scanner.switchAdapter(1), kDrvOk);
    EXPECT_EQ(scanner.adapterLampCheck().value, 1);
    EXPECT_EQ(scanner.setLampTimeout(17), kDrvOk);
    EXPECT_EQ(scanner.recorded().lampTimeout, 17);
    scanner.failCall(kSendScanInitText, kDrvNotSupported);
    EXPECT_EQ(scanner.sendScanInitText(L"init"), kDrvNotSupported);
    // The text is on record although the call was told to fail, so a test can see what was sent to
    // a device that does not support it.
    EXPECT_EQ(scanner.recorded().scanInitTexts, std::vector<std::wstring>{L"init"});
    EXPECT_EQ(scanner.setColourMatrix(kIdentityColourMatrix), kDrvOk);
    EXPECT_EQ(scanner.recorded().colourMatrices.size(), 1u);
    EXPECT_EQ(scanner.finalScanInit(), kDrvInvalid); // no set-up since the last scan began
}

TEST(SimulatedScannerTest, FacetsAreThoseChosen)
{
    DeviceFacetSet facets;
    // withFacet returns the enlarged set, so its result has to be assigned back.
    facets = withFacet(facets, DeviceFacet::kExtension3);
    facets = withFacet(facets, DeviceFacet::kExtension10);
    SimulatedScannerConfig config;
    config.facets = facets;
    SimulatedScanner some(config);
    EXPECT_EQ(some.extension1(), nullptr);
    EXPECT_EQ(some.extension8(), nullptr);
    EXPECT_EQ(some.bandExtension(), nullptr);
    EXPECT_NE(some.extension3(), nullptr);
    EXPECT_NE(some.extension10(), nullptr);

    SimulatedScanner all;
    // Asked through the base class, the way callers see a device, so the getters are reached as
    // overrides.
    ScannerDevice& device = all;
    // The facets have unrelated types; as untyped pointers they fit in one array, and the null
    // check needs no more than that.
    const void* facetPointers[] = {device.bandExtension(), device.extension1(),  device.extension2(),
                                   device.extension3(),    device.extension4(),  device.extension5(),
                                   device.extension6(),    device.extension7(),  device.extension8(),
                                   device.extension9(),    device.extension10(), device.extension11(),
                                   device.extension12(),   device.extension13(), device.extension14()};
    for (const void* facet : facetPointers)
        EXPECT_NE(facet, nullptr);
}

TEST(SimulatedScannerTest, RecordsTellTheirOperationAndAreSettable)
{
    SimulatedScanner scanner;
    // Each form answers its own record: the start level is the slot number.
    struct Case
    {
        DriverAnswer<LinearisationRecord> answer;
        double tag;
        uint8_t fixed; // the base forms carry no fixed-linearisation byte
    };
    // The answers are fetched while this table is built, so they come from the default
    // configuration and not from the changes made further down.
    const Case cases[] = {
        {scanner.negativeLinearisation(), 31, 0},    {scanner.slideLinearisation(), 32, 0},
        {scanner.printLinearisation(), 40, 0},       {scanner.printLinearisationAlternative(), 44, 0},
        {scanner.feederPrintLinearisation(), 66, 0}, {scanner.negativeLinearisationFull(), 104, 1},
        {scanner.kodachromeLinearisation(), 106, 1}, {scanner.printLinearisationAlternativeFull(), 109, 1},
        {scanner.slideLinearisationS3l(), 130, 1},   {scanner.negativeLinearisationS3l(), 132, 1},
    };
    // The tag shows that each form reads its own record: two calls mixed up would bring the
    // other's slot number, such as 32 for the slide form where 31 belongs to the negative form.
    for (const Case& c : cases) {
        EXPECT_TRUE(c.answer.value.valid);
        EXPECT_EQ(c.answer.value.startLevel[0], c.tag);
        EXPECT_EQ(c.answer.value.useFixedLinearisation, c.fixed) << c.tag;
    }
    EXPECT_DOUBLE_EQ(scanner.kodachromeMatrixS3l().value[1], 0.125);
    EXPECT_DOUBLE_EQ(scanner.printCrosstalk().value[5], 0.119);
    EXPECT_EQ(scanner.bands().value.feederPrintLinCentre, 0); // base form
    // Both calls describe the bands, but only the full form carries the feeder centre; the base
    // form leaves it at 0.
    EXPECT_EQ(scanner.bandsFull().value.feederPrintLinCentre, 65);
    EXPECT_EQ(scanner.query(1).value, 83);

    // Changes the configuration of a scanner already in use; the calls after it answer with the
    // new values.
    scanner.configure([](SimulatedScannerConfig& c) {
        c.capabilities.valid = false;
        c.capabilities.highlight = 1234;
        c.irDustTables[kPositiveIrDustTable].clear();
        c.dustTables[kFlatbedDustTable] = {{0, 3, 4, 10}, {300, 5, 4, 10}};
        c.values[kMaxResolution] = 4800;
    });
    EXPECT_FALSE(scanner.capabilities().value.valid);
    // A record marked as not valid is still delivered with its contents, so the reader has to
    // check the flag itself.
    EXPECT_EQ(scanner.capabilities().value.highlight, 1234);
    EXPECT_TRUE(scanner.positiveIrDustTable().value.empty());
    EXPECT_EQ(scanner.flatbedDustTable().value.size(), 2u);
    // The plain numbers sit in `values` under the call that answers them, so setting the entry for
    // kMaxResolution changes that call's answer.
    EXPECT_EQ(scanner.maxResolution().value, 4800);
}

TEST(SimulatedScannerTest, FailuresAndTheCallLog)
{
    SimulatedScanner scanner;
    scanner.failCall(kCapabilities, deviceFailure(0x13));
    scanner.failCall(kAreaWidth, kDrvOutOfMemory);
    // Failures are scripted per call: this one brings a device code and areaWidth its own, while
    // areaHeight goes on working.
    EXPECT_EQ(scanner.capabilities().result, deviceFailure(0x13));
    EXPECT_FALSE(scanner.capabilities().value.valid); // nothing written
    EXPECT_EQ(scanner.areaWidth(0, 0).result, kDrvOutOfMemory);
    // The arguments pick the scan area: (1, 0) answers 1800 and (0, 1) answers 4200.
    EXPECT_EQ(scanner.areaHeight(1, 0).value, 1800);
    EXPECT_EQ(scanner.areaHeight(0, 1).value, 4200);
    EXPECT_EQ(scanner.areaWidthForTemplate(1, 3, 0).value, 1200);
    // The code has its top bit set and does not fit a signed 32-bit number as written; without the
    // cast the braces would reject it as a narrowing conversion.
    scanner.configure([](SimulatedScannerConfig& c) { c.lastError = {1, int32_t(0x80040013u), 77}; });
    EXPECT_EQ(scanner.lastError().value.driverErrorCode, 77);

    // The log keeps the order of the calls and includes the failed ones. Scripting and configuring
    // leave no entry, so seven device calls give seven entries.
    EXPECT_EQ(scanner.callLog().calls(),
              (std::vector<DriverCall>{kCapabilities, kCapabilities, kAreaWidth, kAreaHeight, kAreaHeight,
                                       kAreaWidthForTemplate, kLastError}));
    // Entry 5 is the template call, the sixth made. Its text names each argument and ends with a
    // space, which belongs to the expected string.
    EXPECT_EQ(scanner.callLog().entries()[5].detail, "adapter=1 template=3 feeder=0 ");
    EXPECT_EQ(scanner.callLog().count(kAreaHeight), 2);
}

TEST(SimulatedEnumeratorTest, FindsDevicesAndClassIds)
{
    const Guid deviceClass = *Guid::fromString("{9C6F8AE6-3F25-4EE4-8715-0BD04D3BFB35}");
    // An entry holds the name to search for, the device information, the class id that the lookup
    // answers and the result it answers with.
    SimulatedDeviceEntry first{L"first", {}, kSimulatedScannerClassId, kDrvOk};
    first.info.openText = L"usb:1";
    first.info.deviceClass = deviceClass;
    first.info.deviceCode = 0x1234;
    first.info.modelText = L"Model";
    first.info.deviceName = L"Sim";
    // A lookup can succeed and still bring a null class id, so success alone does not mean that
    // there is a class to create.
    SimulatedDeviceEntry second{L"second", {}, Guid{}, kDrvOk};
    second.info.openText = L"usb:2";
    SimulatedDeviceEntry third{L"third", {}, Guid{}, kDrvFail};
    third.info.openText = L"usb:3";

    // After the devices come the switch for offering a class lookup, the results of the default
    // and the named search, and the result for a name that is not listed.
    SimulatedEnumerator enumerator({{first, second, third}, true, kDrvOk, kDrvOk, deviceFailure(0x06)});
    // The default device is the first in the list.
    EXPECT_EQ(enumerator.defaultDevice().value.openText, L"usb:1");
    EXPECT_EQ(enumerator.namedDevice(L"second").value.openText, L"usb:2");
    EXPECT_EQ(enumerator.namedDevice(L"none").result, deviceFailure(0x06));
    // ASSERT, because the pointer is dereferenced in the lines below.
    ASSERT_NE(enumerator.classLookup(), nullptr);
    EXPECT_EQ(enumerator.classLookup()->deviceClassId(first.info).value, kSimulatedScannerClassId);
    EXPECT_TRUE(enumerator.classLookup()->deviceClassId(second.info).value.isNull());
    EXPECT_EQ(enumerator.classLookup()->deviceClassId(third.info).result, kDrvFail);

    // The same device is listed, but both searches are told to fail, so a configured failure wins
    // over a match.
    SimulatedEnumerator failing({{first}, false, deviceFailure(0x0B), deviceFailure(0x01), kDrvFail});
    EXPECT_EQ(failing.classLookup(), nullptr);
    EXPECT_EQ(failing.defaultDevice().result, deviceFailure(0x0B));
    EXPECT_EQ(failing.namedDevice(L"first").result, deviceFailure(0x01));
    SimulatedEnumerator empty({});
    // With no devices at all the default search fails with its own code.
    EXPECT_EQ(empty.defaultDevice().result, deviceFailure(0x03));
    // Asking for the class lookup leaves no entry in the log; only the two searches do.
    EXPECT_EQ(failing.callLog().calls(), (std::vector<DriverCall>{kEnumDefaultDevice, kEnumNamedDevice}));
}

} // namespace
} // namespace vortal
