// The two result tables (device and enumerator) as data, and the trail a device failure leaves: error
// records, the cancel level and the lines of the real log files.

#include "device/hardware/DeviceErrorMap.h"

#include "core/base/CollaboratorHub.h"
#include "device/hardware/DeviceTestHub.h"
#include "device/scanner/CFenwynClassFactory.h"
#include "platform/driver/SimulatedScanner.h"
#include "support/LogScratch.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

// The raw 32-bit result is kept as an unsigned number and goes through driverResult at the call,
// so the tables can be written in plain hexadecimal.
struct Mapping
{
    uint32_t result;
    Status code;
};

TEST(DeviceErrorMap, DeviceResultsMapByTheirTable)
{
    // The top bit decides between success and failure: 0x7FFFFFFF still maps to kErrNone, while
    // 0x80001234 is a failure without an entry and gets the general code. The numbers do not run
    // in step, as 0x80040005 gives kErrDevice06 and 0x80040006 gives kErrDevice09, so a code
    // cannot be calculated from the result.
    const Mapping rows[] = {
        {0x80040001, kErrInvalid},
        {0x80040002, kErrNotSupported},
        {0x80040003, kErrDevice03},
        {0x80040004, kErrDevice04},
        {0x80040005, kErrDevice06},
        {0x80040006, kErrDevice09},
        {0x80040007, kErrDevice07},
        {0x80040008, kErrDevice07},
        {0x80040034, kErrDevice07},
        {0x80040009, kErrCancelled},
        {0x8004000A, kErrDevice12},
        {0x8004000B, kErrDevice05},
        {0x8004000E, kErrDevice26},
        {0x8004000F, kErrDevice27},
        {0x80040010, kErrDevice28},
        {0x80040011, kErrDevice29},
        {0x80040012, kErrDevice30},
        {0x80040013, kErrNetworkDeviceBusy},
        {0x80040014, kErrDevice34},
        {0x80040015, kErrDevice35},
        {0x80040016, kErrDevice36},
        {0x80040017, kErrDevice37},
        {0x80040018, kErrDevice38},
        {0x80040019, kErrDevice39},
        {0x8004001A, kErrDevice40},
        {0x8004001B, kErrDevice57},
        {0x8004001C, kErrDevice68},
        {0x8004001D, kErrDevice64},
        {0x8004001E, kErrDevice63},
        {0x8004001F, kErrDevice65},
        {0x80040020, kErrDevice70},
        {0x80040021, kErrDevice71},
        {0x80040022, kErrDevice72},
        {0x80040028, kErrDevice62},
        {0x80040032, kErrDevice66},
        {0x80040033, kErrDevice67},
        {0x80040035, kErrDevice69},
        {0x80004001, kErrNotSupported},
        {0x80004003, kErrInvalid},
        {0x80070057, kErrInvalid},
        {0x8007000E, kErrNoMemory},
        {0x80004005, kErrDeviceFailure},
        // Inside the driver's range but not listed, and failures of any other kind.
        {0x8004000C, kErrDeviceFailure},
        {0x8004000D, kErrDeviceFailure},
        {0x80040023, kErrDeviceFailure},
        {0x80040027, kErrDeviceFailure},
        {0x80040029, kErrDeviceFailure},
        {0x80040031, kErrDeviceFailure},
        {0x80040036, kErrDeviceFailure},
        {0x80001234, kErrDeviceFailure},
        {0xFFFFFFFF, kErrDeviceFailure},
        // Successes.
        {0, kErrNone},
        {1, kErrNone},
        {0x00040001, kErrNone},
        {0x7FFFFFFF, kErrNone},
    };
    for (const Mapping& row : rows)
        EXPECT_EQ(deviceErrorCode(driverResult(row.result)), row.code) << std::hex << row.result;
}

TEST(DeviceErrorMap, EnumeratorResultsMapByTheirTableWithARecordOfKindOne)
{
    // The same numbers mean something else when they come from the enumerator: 0x80040001 is
    // kErrDevice58 here and kErrInvalid in the device table. A result therefore has to go to the
    // mapping of the interface that returned it.
    const Mapping rows[] = {
        {0x80040001, kErrDevice58}, {0x80040002, kErrDevice59}, {0x80040003, kErrDevice68},
        {0x80040004, kErrDevice61}, {0x80040005, kErrDevice60}, {0x80040006, kErrDevice60},
        {0x80040007, kErrDevice60}, {0x80040008, kErrDevice60}, {0x80040009, kErrDevice61},
        {0x8004000A, kErrDevice61}, {0x8004000B, kErrDevice61}, {0x80004005, kErrDevice61},
        {0x80040035, kErrDevice61},
    };
    for (const Mapping& row : rows) {
        // Starting from 9, 9, 9 shows that all three fields are overwritten. The middle one
        // becomes 0; the mapped code is only returned, whereas the device records further down
        // carry it in that place.
        ErrorEntry record{9, 9, 9};
        EXPECT_EQ(CFenwynClassFactory::MapEnumError(driverResult(row.result), &record), row.code)
            << std::hex << row.result;
        EXPECT_EQ(record, ErrorEntry(1, 0, driverResult(row.result)));
    }
    // A success code must leave the caller's record as it was.
    ErrorEntry untouched{9, 9, 9};
    EXPECT_EQ(CFenwynClassFactory::MapEnumError(kDrvFalse, &untouched), kErrNone);
    EXPECT_EQ(untouched, ErrorEntry(9, 9, 9));
}

class DeviceErrorTrail : public test::LogScratch
{
protected:
    DeviceErrorTrail()
    {
        // The settings must exist before LogInit reads them. Interface and Pipelines are the two
        // categories the tests look into.
        writeSettings("LogEnable=1\nLogLevel=3\nInterface=1\nPipelines=1\nLogNoDateTime=1\n");
        LogInit();
    }

    // A log file that does not exist and an empty one both give an empty string, so a test can ask
    // for "no line" without caring which it is.
    std::string log(std::string_view category) const { return logFile(category).value_or(""); }
    static int64_t occurrences(const std::string& text, std::string_view what)
    {
        int64_t n = 0;
        // The search goes on one character after each hit, so overlapping matches would be counted
        // too.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    // Declared first because the error board and the poster are both built on its address.
    CollaboratorHub m_hub;
    test::ErrorBoard m_errors{&m_hub};
    cCollaborator m_poster{&m_hub};
};

TEST_F(DeviceErrorTrail, SuccessesLeaveNoRecordAndNoLine)
{
    SimulatedScanner device;
    // The driver's last error must not be queried for any of these; the call count at the end
    // checks that.
    for (const DriverResult ok : {kDrvOk, kDrvFalse, kDrvDataPending})
        EXPECT_EQ(mapDeviceError(m_poster, device, ok), kErrNone);
    EXPECT_TRUE(m_errors.records.empty());
    EXPECT_EQ(log("Interface"), "");
    EXPECT_EQ(device.callLog().count(DriverCall::kLastError), 0);
}

TEST_F(DeviceErrorTrail, TheCancelButtonCancelsAndStillLeavesTheRecordAndTheLines)
{
    SimulatedScanner device;
    EXPECT_EQ(mapDeviceError(m_poster, device, kDrvCancelPressed), kErrCancelled);
    // The button raises the cancel level to 3. The record has kind 2 with the mapped code, here 1
    // for kErrCancelled, followed by the driver's result.
    EXPECT_EQ(m_errors.cancelPuts, std::vector<int32_t>{3});
    EXPECT_EQ(m_errors.records, (std::vector<ErrorEntry>{ErrorEntry(2, 1, kDrvCancelPressed)}));
    EXPECT_EQ(occurrences(log("Pipelines"), "TScannerModelOska: OSKA_E_CANCEL_PRESSED received"), 1);
    EXPECT_EQ(occurrences(log("Interface"), "OskaError ID=2 VTXError=1 hr=0x80040009"), 1);
    EXPECT_EQ(occurrences(log("Interface"), "ERROR  1"), 1);
    EXPECT_EQ(occurrences(log("Interface"), "FenwynError"), 0); // the driver's record had valid 0
}

TEST_F(DeviceErrorTrail, TheCancelButtonNeverLowersAFullCancel)
{
    SimulatedScanner device;
    // Level 4 is already above the 3 that the button would put, so there must be no put at all,
    // while the returned code stays the same.
    m_errors.cancelLevel = 4;
    EXPECT_EQ(mapDeviceError(m_poster, device, kDrvCancelPressed), kErrCancelled);
    EXPECT_TRUE(m_errors.cancelPuts.empty());
    EXPECT_EQ(m_errors.cancelLevel, 4);
}

TEST_F(DeviceErrorTrail, TheDriversOwnErrorComesFirstWhenItHoldsOne)
{
    SimulatedScannerConfig config;
    // The fields are the valid flag, the result and the driver's code. The record lists them in
    // another order, as kind 0, code 77 and result 0x1234, and comes before the mapping's own
    // record of kind 2.
    config.lastError = {1, 0x1234, 77};
    SimulatedScanner device(config);
    EXPECT_EQ(mapDeviceError(m_poster, device, deviceFailure(0x06)), kErrDevice09);
    EXPECT_EQ(m_errors.records,
              (std::vector<ErrorEntry>{ErrorEntry(0, 77, 0x1234), ErrorEntry(2, 9, deviceFailure(0x06))}));
    EXPECT_EQ(occurrences(log("Interface"), "FenwynError ID=0 dwErrorCode=77 hr=0x00001234"), 1);
    EXPECT_EQ(occurrences(log("Interface"), "OskaError ID=2 VTXError=9 hr=0x80040006"), 1);
    EXPECT_TRUE(m_errors.cancelPuts.empty());
}

TEST_F(DeviceErrorTrail, WithoutExtensionElevenOnlyTheMappingIsRecorded)
{
    SimulatedScannerConfig config;
    // The last error is marked valid, yet without this facet it must not be asked for. The zero
    // call count shows that the query is skipped, not merely that its answer is ignored.
    config.facets = withFacet(allDeviceFacets(), DeviceFacet::kExtension11, false);
    config.lastError = {1, 5, 6};
    SimulatedScanner device(config);
    EXPECT_EQ(mapDeviceError(m_poster, device, kDrvOutOfMemory), kErrNoMemory);
    EXPECT_EQ(m_errors.records, (std::vector<ErrorEntry>{ErrorEntry(2, 2, kDrvOutOfMemory)}));
    EXPECT_EQ(device.callLog().count(DriverCall::kLastError), 0);
    EXPECT_EQ(occurrences(log("Interface"), "FenwynError"), 0);
}

} // namespace
} // namespace vortal
