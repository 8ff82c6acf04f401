// Result numbers, identifiers, the call table and the neutral answers of the base device.

#include "platform/driver/DeviceFacets.h"
#include "platform/driver/DriverCall.h"
#include "platform/driver/DriverFactory.h"
#include "platform/driver/Guid.h"
#include "platform/driver/ScannerDevice.h"

#include <gtest/gtest.h>
#include <set>

namespace vortal {
namespace {

// Checks the building blocks of the driver layer without hardware: result codes against fixed
// 32-bit numbers, Guid parsing and printing, the slots of the call table, the base device's
// default answers and the factory's lookup by class id. MinimalDevice ties the later tests
// together: one test sees that it offers no facet, another reads the answers it inherits, and the
// factory test uses it as the class to be made. Each test builds its own objects, so the tests
// share no state and need no order among themselves.
TEST(DriverResultTest, NumbersAreTheDriversOwn)
{
    struct Case
    {
        DriverResult result;
        uint32_t bits;
        bool failed;
    };
    // The expected numbers are written out rather than taken from the constants, so a constant
    // that changes its value fails here even if all code using it still agrees with itself.
    const Case cases[] = {
        {kDrvOk, 0x00000000u, false},
        {kDrvFalse, 0x00000001u, false},
        {kDrvDataPending, 0x00040001u, false},
        {kDrvInvalid, 0x80040001u, true},
        {kDrvNotSupported, 0x80040002u, true},
        {kDrvCancelPressed, 0x80040009u, true},
        {deviceFailure(0x35), 0x80040035u, true},
        {kDrvNotImplemented, 0x80004001u, true},
        {kDrvBadPointer, 0x80004003u, true},
        {kDrvFail, 0x80004005u, true},
        {kDrvOutOfMemory, 0x8007000Eu, true},
        {kDrvInvalidArgument, 0x80070057u, true},
    };
    for (const Case& c : cases) {
        // The table holds unsigned bit patterns, so the result is cast before the two are
        // compared.
        EXPECT_EQ(static_cast<uint32_t>(c.result), c.bits);
        // Failure is not the same as non-zero: 0x00000001 and 0x00040001 both count as success.
        // The pending code 0x00040001 and the failure 0x80040001 differ in the top bit alone, and
        // that bit decides.
        EXPECT_EQ(driverFailed(c.result), c.failed) << std::hex << c.bits;
    }
}

TEST(GuidTest, ParsesAndWritesTheRegistryForm)
{
    // The input mixes upper and lower case on purpose; parsing must take both.
    const auto guid = Guid::fromString("{15757976-7a4b-4B7D-B1CA-7B902927CB97}");
    // ASSERT rather than EXPECT, because the lines below dereference the optional and must not run
    // when it is empty.
    ASSERT_TRUE(guid);
    EXPECT_EQ(guid->data1, 0x15757976u);
    EXPECT_EQ(guid->data2, 0x7A4B);
    EXPECT_EQ(guid->data3, 0x4B7D);
    // The last two groups are kept as eight single bytes in the order written: B1 is the first
    // byte of the fourth group, and 97 the last byte of the fifth.
    EXPECT_EQ(guid->data4[0], 0xB1);
    EXPECT_EQ(guid->data4[7], 0x97);
    // Printing does not give the input back letter for letter: the 7a4b read above comes out as
    // 7A4B, so two spellings of one identifier end up as the same text.
    EXPECT_EQ(guid->toString(), "{15757976-7A4B-4B7D-B1CA-7B902927CB97}");
    EXPECT_FALSE(guid->isNull());
    EXPECT_TRUE(Guid{}.isNull());
    EXPECT_EQ(Guid{}.toString(), "{00000000-0000-0000-0000-000000000000}");
}

TEST(GuidTest, RejectsOtherForms)
{
    // Each filled row breaks the accepted form in one way, so a failure points to a single rule of
    // the parser. The text is streamed into the message to show which row it was.
    const char* rejected[] = {
        "15757976-7A4B-4B7D-B1CA-7B902927CB97",    // no braces (a map key's form)
        "{15757976-7A4B-4B7D-B1CA-7B902927CB9}",   // short
        "{15757976-7A4B-4B7D-B1CA-7B902927CB977}", // long
        "{15757976-7A4B-4B7D-B1CA+7B902927CB97}",  // dash missing
        "{1575797G-7A4B-4B7D-B1CA-7B902927CB97}",  // not hex
        "",
    };
    for (const char* text : rejected)
        EXPECT_FALSE(Guid::fromString(text)) << text;
}

TEST(DriverCallTest, EverySlotLiesInItsInterfaceAndIsUnique)
{
    // The key is the pair of interface and slot, so the test demands uniqueness within an
    // interface and says nothing about equal slot numbers in two different ones.
    std::set<std::pair<DriverInterface, int32_t>> seen;
    std::set<std::string_view> names;
    // Walks the enumeration by number, which relies on the calls running from 0 without gaps and
    // on kCount standing last. A call added before kCount is then checked without any change here.
    for (size_t i = 0; i < static_cast<size_t>(DriverCall::kCount); ++i) {
        const DriverCallInfo& info = driverCallInfo(static_cast<DriverCall>(i));
        const SlotRange range = driverInterfaceSlots(info.interface);
        // Both ends of the range belong to the interface, hence GE and LE.
        EXPECT_GE(info.slot, range.first) << info.name;
        EXPECT_LE(info.slot, range.last) << info.name;
        // insert answers false in its second member when the key is already there, which turns a
        // duplicate into a failure naming the later call.
        EXPECT_TRUE(seen.insert({info.interface, info.slot}).second) << info.name;
        EXPECT_TRUE(names.insert(info.name).second) << info.name;
    }
}

TEST(DriverCallTest, KnownSlots)
{
    struct Case
    {
        DriverCall call;
        DriverInterface interface;
        int32_t slot;
    };
    // These rows catch what the range and uniqueness test cannot: if kOpen and kReadScanData
    // swapped slots 3 and 14, both would still be unique and inside the base interface.
    const Case cases[] = {
        {DriverCall::kOpen, DriverInterface::kBase, 3},
        {DriverCall::kReadScanData, DriverInterface::kBase, 14},
        {DriverCall::kScannerType, DriverInterface::kBase, 64},
        {DriverCall::kBandsFull, DriverInterface::kBand, 65},
        {DriverCall::kSetGeometryWithRowFilter, DriverInterface::kExtension1, 79},
        {DriverCall::kScanInitWithDuplex, DriverInterface::kExtension3, 83},
        {DriverCall::kScanInitWithTemplate, DriverInterface::kExtension8, 102},
        {DriverCall::kScanInitFull, DriverInterface::kExtension10, 113},
        {DriverCall::kCancelScan, DriverInterface::kExtension10, 139},
        {DriverCall::kReadScanDataWithOption, DriverInterface::kExtension10, 140},
        {DriverCall::kLastError, DriverInterface::kExtension11, 144},
        {DriverCall::kRegionRecord, DriverInterface::kExtension14, 148},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(driverCallInfo(c.call).interface, c.interface) << driverCallInfo(c.call).name;
        EXPECT_EQ(driverCallInfo(c.call).slot, c.slot) << driverCallInfo(c.call).name;
    }
}

/// A device that answers only what a general scanner library can answer.
class MinimalDevice final : public ScannerDevice
{
public:
    DriverResult open(const Guid&, const std::wstring&, uint16_t, const std::wstring&) override
    {
        return kDrvOk;
    }
    DriverResult close() override { return kDrvOk; }
    DriverAnswer<GeometryRecord> currentGeometry(const GeometryRecord& r) override { return {kDrvOk, r}; }
    DriverAnswer<GeometryAnswer> setGeometry(const GeometryRecord& r, int32_t) override
    {
        // Accepts the geometry as asked and leaves the other two members of the answer at zero.
        return {kDrvOk, {r, 0, 0}};
    }
    DriverAnswer<ImageTypeRecord> setImageType(const ImageTypeRecord& r) override { return {kDrvOk, r}; }
    DriverResult scanInit(const ScanInitRecord&) override { return kDrvOk; }
    DriverAnswer<ImageSize> imageSize() override { return {kDrvOk, {10, 10}}; }
    DriverResult finalScanInit() override { return kDrvOk; }
    DriverResult scanTerm() override { return kDrvOk; }
    // An empty answer is enough, since no test here reads scan data from this device.
    DriverAnswer<int64_t> readScanData(const ReadRequest&, std::span<uint8_t>) override { return {}; }
    DriverAnswer<int32_t> areaWidth(uint8_t, uint8_t) override { return {kDrvOk, 2550}; }
    DriverAnswer<int32_t> areaHeight(uint8_t, uint8_t) override { return {kDrvOk, 3508}; }
    DriverAnswer<int32_t> maxResolution() override { return {kDrvOk, 1200}; }
    DriverAnswer<int32_t> bitDepth(uint8_t, uint8_t) override { return {kDrvOk, 16}; }
    DriverAnswer<uint8_t> colourCapable() override { return {kDrvOk, 1}; }
};

TEST(ScannerDeviceTest, MinimalDeviceOffersNoFacet)
{
    // None of the facet getters is overridden, so the null pointers come from ScannerDevice
    // itself. Callers must test a facet for null before they use it.
    MinimalDevice device;
    EXPECT_EQ(device.bandExtension(), nullptr);
    EXPECT_EQ(device.extension1(), nullptr);
    EXPECT_EQ(device.extension8(), nullptr);
    EXPECT_EQ(device.extension10(), nullptr);
    EXPECT_EQ(device.extension11(), nullptr);
    EXPECT_EQ(device.extension14(), nullptr);
}

TEST(ScannerDeviceTest, NeutralAnswersSucceedAndAreHarmless)
{
    MinimalDevice device;
    // Values: success and "no" / zero.
    const DriverAnswer<uint8_t> bytes[] = {device.hasAdapter(),  device.feederAvailable(),
                                           device.feederReady(), device.takesToneTables(),
                                           device.lampOn(),      device.detectsEndOfPage()};
    for (const auto& answer : bytes) {
        EXPECT_EQ(answer.result, kDrvOk);
        EXPECT_EQ(answer.value, 0);
    }
    EXPECT_EQ(device.scannerType().value, 0); // not a feeder-only scanner
    EXPECT_EQ(device.setLampTimeout(1), kDrvOk);
    EXPECT_EQ(device.sendScanInitText(L"x"), kDrvOk);
    EXPECT_EQ(device.lampOff(), kDrvOk);
    // MinimalDevice does not override this call; the 1200 matches its own maxResolution, so the
    // inherited answer must agree with that value.
    EXPECT_EQ(device.maxSourceResolution(0, 0).value, 1200);

    // Tone-table geometry: a power of two of entries and a maximum that divides 65536 evenly.
    const int32_t entries = device.lutEntries().value;
    const int32_t maxValue = device.lutMaxValue().value;
    // Needed beside the next check, because 0 & -1 is 0 and an empty table would pass as a power
    // of two.
    EXPECT_GT(entries, 0);
    // A power of two has a single bit set, so clearing its lowest set bit leaves nothing: 4096 &
    // 4095 is 0, while 4095 & 4094 is 4094.
    EXPECT_EQ(entries & (entries - 1), 0);
    // With a maximum of 255, for example, 65536 % 256 is 0 and each output level covers exactly
    // 256 of the 16-bit values.
    EXPECT_EQ(65536 % (maxValue + 1), 0);
    EXPECT_TRUE(device.lutBytesPerEntry().value == 1 || device.lutBytesPerEntry().value == 2);

    // Calibration: valid identities.
    for (const auto& answer : {device.negativeLinearisation(), device.slideLinearisation(),
                               device.printLinearisation(), device.printLinearisationAlternative()}) {
        EXPECT_EQ(answer.result, kDrvOk);
        // The valid flag matters as much as the numbers: a successful result alone does not tell
        // the caller that the record is filled.
        EXPECT_TRUE(answer.value.valid);
        // Start level 0 with gain 1 and gamma 1 in all three channels is the identity, so applying
        // the record leaves samples as they were.
        EXPECT_EQ(answer.value.startLevel, (ChannelTriple{0, 0, 0}));
        EXPECT_EQ(answer.value.gain, (ChannelTriple{1, 1, 1}));
        EXPECT_EQ(answer.value.gamma, (ChannelTriple{1, 1, 1}));
    }
    for (const auto& answer : {device.slideMatrix(), device.printMatrix(), device.feederPrintMatrix(),
                               device.interImageMatrix(), device.printMatrixAlternative()})
        EXPECT_EQ(answer.value, kIdentityColourMatrix);
    EXPECT_TRUE(device.capabilities().value.valid);
    EXPECT_TRUE(device.sharpSmooth().value.valid);
    EXPECT_TRUE(device.bands().value.valid);
    EXPECT_TRUE(device.pageAnalysisRecords().value.empty());
}

TEST(DriverFactoryTest, MakesRegisteredClassesOnly)
{
    DriverFactory factory;
    // Dereferenced without a check, which holds only while the literal keeps the braced form that
    // fromString accepts.
    const Guid known = *Guid::fromString("{4208319C-6F01-11D5-987D-0060B0EF3BC7}");
    // A new factory knows no classes, and it says so with a result code rather than an exception.
    EXPECT_EQ(factory.createEnumerator().result, kDrvClassNotRegistered);
    EXPECT_EQ(factory.createDevice(known).result, kDrvClassNotRegistered);

    // The factory is given a function, not a device; the device comes into being when createDevice
    // is called with this identifier.
    factory.registerDevice(known, [] { return std::make_shared<MinimalDevice>(); });
    const auto made = factory.createDevice(known);
    EXPECT_EQ(made.result, kDrvOk);
    EXPECT_NE(made.value, nullptr);
    // The null identifier gets no special treatment: here it is refused simply because nothing is
    // registered under it, and a few lines on it serves as an ordinary key.
    EXPECT_EQ(factory.createDevice(Guid{}).result, kDrvClassNotRegistered);

    // A creator that returns a null pointer is told apart from a missing one: the class is found,
    // but the answer becomes out of memory instead of success with a null device.
    factory.registerDevice(Guid{}, [] { return std::shared_ptr<ScannerDevice>{}; });
    EXPECT_EQ(factory.createDevice(Guid{}).result, kDrvOutOfMemory);
}

} // namespace
} // namespace vortal
