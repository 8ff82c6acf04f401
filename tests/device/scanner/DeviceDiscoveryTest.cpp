// Finding the chosen scanner through the driver's enumerator and the class id of its component: from the
// enumerator, else from the GUID map written beside the test's settings file.

#include "device/scanner/CFenwynClassFactory.h"
#include "device/scanner/FenwynGuidMap.h"
#include "platform/driver/DriverFactory.h"
#include "platform/driver/SimulatedEnumerator.h"
#include "platform/driver/SimulatedScanner.h"
#include "support/LogScratch.h"

#include <fstream>
#include <gtest/gtest.h>

namespace vortal {
namespace {

using enum DriverCall;

// The leading zero of 0x0A1B2C3D and the 0x2A after seven zero bytes let the key test see that
// each field is padded to its full width.
constexpr Guid kDeviceClass{0x0A1B2C3Du, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x2A}};

// Every device made here has the same class, so one line of the GUID map serves them all and only
// the open text tells them apart.
DeviceInfo deviceInfo(std::wstring openText)
{
    DeviceInfo info;
    info.openText = std::move(openText);
    info.deviceCode = 0x1234;
    info.deviceClass = kDeviceClass;
    return info;
}

class Discovery : public test::LogScratch
{
protected:
    Discovery()
    {
        // Only the first device has a class id of its own. The null id of the second stands for a
        // device whose class id the enumerator cannot give.
        m_config.devices = {{L"first", deviceInfo(L"one"), kSimulatedScannerClassId},
                            {L"second", deviceInfo(L"two"), {}}};
    }

    /// Registers an enumerator of the configuration and keeps it for its call log.
    DriverFactory& drivers()
    {
        // The enumerator is built from m_config as it stands now, so a test changes the
        // configuration first and calls this afterwards.
        m_enumerator = std::make_shared<SimulatedEnumerator>(m_config);
        // The lambda reads the member when it is called, so after repeated calls in a loop each
        // registration hands out the newest enumerator. It holds this, so the factory must not
        // outlive the fixture.
        m_drivers.registerEnumerator([this] { return m_enumerator; });
        return m_drivers;
    }

    /// Writes the GUID map beside the settings file.
    void writeGuidMap(std::string_view lines) const
    {
        m_scratch.replaceFile(m_scratch.path() / "qzvomap2.ini", std::string(lines));
    }

    SimulatedEnumeratorConfig m_config;
    std::shared_ptr<SimulatedEnumerator> m_enumerator;
    DriverFactory m_drivers;
};

TEST_F(Discovery, AnEmptyIdFindsTheDefaultDeviceAndAnyOtherIdIsAskedByName)
{
    CFenwynClassFactory factory(drivers());
    // Starting from an error value makes the later check for kErrNone prove that findDevice wrote
    // the status.
    Status error = kErrInvalid;
    ErrorEntry record;
    const std::optional<FoundDevice> first = factory.findDevice(&error, &record, L"");
    ASSERT_TRUE(first);
    EXPECT_EQ(error, kErrNone);
    EXPECT_EQ(first->info.openText, L"one");
    EXPECT_EQ(first->classId, kSimulatedScannerClassId);
    EXPECT_EQ(m_enumerator->callLog().calls(),
              (std::vector<DriverCall>{kEnumDefaultDevice, kEnumDeviceClassId}));

    const std::optional<FoundDevice> second = factory.findDevice(&error, &record, L"second");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->info.openText, L"two");
    EXPECT_TRUE(second->classId.isNull()); // the enumerator does not know it: the GUID map decides
    // The log runs on over both searches: entries 0 and 1 belong to the default device, so entry 2
    // is the first call of the search by name.
    const auto entries = m_enumerator->callLog().entries();
    EXPECT_EQ(entries[2].call, kEnumNamedDevice);
    EXPECT_EQ(entries[2].detail, "second");
}

TEST_F(Discovery, WithoutTheClassLookupOrWhenItFailsTheClassIdIsLeftToTheMap)
{
    // Variant 0 has no class lookup at all, variant 1 has one that answers kDrvFail. In both the
    // device still counts as found, with a null class id, and no error record is asked for.
    for (const int variant : {0, 1}) {
        m_config.offersClassLookup = variant != 0;
        m_config.devices[0].classIdResult = kDrvFail;
        CFenwynClassFactory factory(drivers());
        Status error = kErrNone;
        const std::optional<FoundDevice> found = factory.findDevice(&error, nullptr, L"first");
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->classId.isNull());
    }
    writeGuidMap("[FenwynOskaGuidMap]\n" + guidMapKey(kDeviceClass) + "=" +
                 kSimulatedScannerClassId.toString() + "\n");
    Guid classId;
    EXPECT_EQ(mapGuid(kDeviceClass, &classId), kErrNone);
    EXPECT_EQ(classId, kSimulatedScannerClassId);
}

TEST_F(Discovery, TheGuidMapFindsOnlyKeysWithoutBracesAndValuesThatAreClassIds)
{
    const std::string key = guidMapKey(kDeviceClass);
    EXPECT_EQ(key, "0A1B2C3D-0000-4000-8000-00000000002A");
    struct Row
    {
        const char* name;
        std::string file;
        Status status;
    };
    // The lower case row shows that section and key match in any case. Braces are refused round
    // the key but required round the value.
    const Row rows[] = {
        {"plain", "[FenwynOskaGuidMap]\n" + key + "={5EEDCA7E-0001-4000-8000-000000000001}\n", kErrNone},
        {"lower case",
         "[fenwynoskaguidmap]\n" + std::string("0a1b2c3d-0000-4000-8000-00000000002a") +
             "={5eedca7e-0001-4000-8000-000000000001}\n",
         kErrNone},
        {"key with braces", "[FenwynOskaGuidMap]\n{" + key + "}={5EEDCA7E-0001-4000-8000-000000000001}\n",
         kErrNoDriverClass},
        {"value without braces", "[FenwynOskaGuidMap]\n" + key + "=5EEDCA7E-0001-4000-8000-000000000001\n",
         kErrNoDriverClass},
        {"value not a class id", "[FenwynOskaGuidMap]\n" + key + "={not a class id}\n", kErrNoDriverClass},
        {"empty value", "[FenwynOskaGuidMap]\n" + key + "=\n", kErrNoDriverClass},
        {"other section", "[Other]\n" + key + "={5EEDCA7E-0001-4000-8000-000000000001}\n", kErrNoDriverClass},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeGuidMap(row.file);
        // A value that is neither null nor the expected id shows whether a failed lookup wrote to
        // its output: it must leave the caller's id as it was.
        const Guid untouched{7, 7, 7, {}};
        Guid classId = untouched;
        EXPECT_EQ(mapGuid(kDeviceClass, &classId), row.status);
        EXPECT_EQ(classId, row.status == kErrNone ? kSimulatedScannerClassId : untouched);
    }
    // A missing file gives the same status as a missing key, and on this path the output pointer
    // may be null.
    std::filesystem::remove(m_scratch.path() / "qzvomap2.ini");
    EXPECT_EQ(mapGuid(kDeviceClass, nullptr), kErrNoDriverClass);
}

TEST_F(Discovery, NoEnumeratorGives54AndEnumerationFailuresTheirMapping)
{
    writeSettings("LogEnable=1\nLogLevel=3\nInterface=1\nLogNoDateTime=1\n");
    LogInit();
    {
        // With no enumerator registered the search fails before any device is asked, and the
        // record carries the driver's own result.
        DriverFactory empty;
        CFenwynClassFactory factory(empty);
        Status error = kErrNone;
        ErrorEntry record;
        EXPECT_FALSE(factory.findDevice(&error, &record, L""));
        EXPECT_EQ(error, kErrDriverCreate);
        EXPECT_EQ(record, ErrorEntry(1, 0, kDrvClassNotRegistered));
    }
    struct Row
    {
        DriverResult result;
        Status error;
    };
    // The status depends on the step that failed: 0x0B gives kErrDevice61 here, while the same
    // code from opening a scanner gives kErrDevice05.
    for (const Row& row : {Row{deviceFailure(0x06), kErrDevice60}, Row{deviceFailure(0x0B), kErrDevice61}}) {
        m_config.namedDeviceResult = row.result;
        CFenwynClassFactory factory(drivers());
        Status error = kErrNone;
        ErrorEntry record;
        EXPECT_FALSE(factory.findDevice(&error, &record, L"first"));
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(record, ErrorEntry(1, 0, row.result));
    }
    // A log that was not written becomes an empty text, so the searches below fail as ordinary
    // expectations.
    const std::string text = logFile("Interface").value_or("");
    EXPECT_NE(text.find("ERROR  54"), std::string::npos);
    EXPECT_NE(text.find("ERROR  60"), std::string::npos);
    EXPECT_NE(text.find("ERROR  61"), std::string::npos);
}

} // namespace
} // namespace vortal
