#include "platform/os/Settings.h"

#include "platform/os/SettingsFile.h"
#include "support/ScratchFolder.h"
#include "support/Watchdog.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace vortal {
namespace {

using test::ScopedEnv;
using test::ScratchFolder;

TEST(SettingsPath, EnvironmentOrder)
{
    struct Case
    {
        const char* settings;
        const char* configHome;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/etc/vx.ini", "/xdg", "/home/u", "/etc/vx.ini"},
        {"", "/xdg", "/home/u", "/xdg/vortalexpress/settings.ini"},
        {nullptr, "/xdg", "/home/u", "/xdg/vortalexpress/settings.ini"},
        {nullptr, nullptr, "/home/u", "/home/u/.config/vortalexpress/settings.ini"},
        {nullptr, "", "/home/u", "/home/u/.config/vortalexpress/settings.ini"},
        {nullptr, "relative/xdg", "/home/u", "/home/u/.config/vortalexpress/settings.ini"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        const ScopedEnv settings("VORTAL_SETTINGS", c.settings);
        const ScopedEnv configHome("XDG_CONFIG_HOME", c.configHome);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(SettingsFilePath(), std::filesystem::path(c.expected)) << c.expected;
    }
}

class SettingsFileTest : public ::testing::Test
{
protected:
    ScratchFolder m_scratch;
    std::filesystem::path m_file = m_scratch.path() / "settings.ini";
    SettingsFile m_settings;

    uint32_t value(const char* name) { return m_settings.document(m_file)->dword("Key", name); }
};

TEST_F(SettingsFileTest, MissingFileReadsAsZero)
{
    EXPECT_EQ(value("LogEnable"), 0u);
    m_scratch.replaceFile(m_file, "[Key]\nLogEnable=1\n");
    EXPECT_EQ(value("LogEnable"), 1u);
    std::filesystem::remove(m_file);
    EXPECT_EQ(value("LogEnable"), 0u);
}

TEST_F(SettingsFileTest, ChangesAreSeenAtOnce)
{
    // Rewrites within the same second, of the same size: a cache keyed on whole seconds would miss them.
    for (int round = 0; round < 20; ++round) {
        const int expected = round % 10;
        m_scratch.replaceFile(m_file, "[Key]\nLevel=" + std::to_string(expected) + "\n");
        ASSERT_EQ(value("Level"), static_cast<uint32_t>(expected)) << round;
    }
    // A rewrite in place (same inode) that changes the size.
    {
        std::ofstream out(m_file, std::ios::trunc);
        out << "[Key]\nLevel=12\n";
    }
    EXPECT_EQ(value("Level"), 12u);
    // Another path is another file.
    const std::filesystem::path other = m_scratch.path() / "other.ini";
    m_scratch.replaceFile(other, "[Key]\nLevel=3\n");
    EXPECT_EQ(m_settings.document(other)->dword("Key", "Level"), 3u);
    EXPECT_EQ(value("Level"), 12u);
}

TEST_F(SettingsFileTest, UnchangedFileIsNotParsedAgain)
{
    m_scratch.replaceFile(m_file, "[Key]\nLogEnable=1\n");
    const auto first = m_settings.document(m_file);
    EXPECT_EQ(m_settings.document(m_file), first);
    m_scratch.replaceFile(m_file, "[Key]\nLogEnable=1\n");
    EXPECT_NE(m_settings.document(m_file), first);
}

TEST_F(SettingsFileTest, OversizedOrOddFilesReadAsEmpty)
{
    std::filesystem::create_directory(m_file);
    EXPECT_EQ(value("LogEnable"), 0u);
    std::filesystem::remove(m_file);
    std::string big = "[Key]\nLogEnable=1\n";
    big.resize(SettingsFile::kMaxBytes + 1, '\n');
    m_scratch.replaceFile(m_file, big);
    EXPECT_EQ(value("LogEnable"), 0u);
}

TEST(Settings, EngineKeyAndStringsThroughTheEnvironment)
{
    const ScratchFolder scratch;
    const std::filesystem::path file = scratch.path() / "vx.ini";
    const ScopedEnv settings("VORTAL_SETTINGS", file.c_str());
    EXPECT_EQ(GetRegistryDword("LogEnable"), 0u);
    scratch.replaceFile(file, "[software\\norvale\\lumaset\\vortalexpress]\nlogenable=0x1\nProfile=5\n"
                              "[SOFTWARE\\Norvale\\Lumaset]\nImageDebugAll=1\n"
                              "[Software\\Norvale\\Tarnwick]\nScanFromFile=1\nScanFilePath=/data/in.tif\n");
    EXPECT_EQ(GetRegistryDword("LogEnable"), 1u);
    EXPECT_EQ(GetRegistryDword("PROFILE"), 5u);
    EXPECT_EQ(GetRegistryDword("ImageDebugAll"), 0u);
    EXPECT_EQ(ReadSettingDword(kLumasetSettingsKey, "imagedebugall"), 1u);
    EXPECT_EQ(ReadSettingDword(kTarnwickSettingsKey, "ScanFromFile"), 1u);
    EXPECT_EQ(ReadSettingString(kTarnwickSettingsKey, "ScanFilePath"), "/data/in.tif");
    EXPECT_EQ(ReadSettingDword(kTarnwickSettingsKey, "ScanFilePath"), 0u);
}

TEST(SettingsThread, ReadersSeeOneWholeVersion)
{
    const test::Watchdog watchdog(std::chrono::seconds(60));
    const ScratchFolder scratch;
    const std::filesystem::path file = scratch.path() / "vx.ini";
    scratch.replaceFile(file, "[Key]\nA=1\nB=1\n");
    SettingsFile settings;
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const auto document = settings.document(file);
                if (document->dword("Key", "A") != document->dword("Key", "B"))
                    ++mismatches;
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        const std::string n = std::to_string(round % 7 + 1);
        scratch.replaceFile(file, "[Key]\nA=" + n + "\nB=" + n + "\n");
    }
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(settings.document(file)->dword("Key", "A"), 299u % 7 + 1);
}

} // namespace
} // namespace vortal
