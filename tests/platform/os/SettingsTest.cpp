#include "platform/os/Settings.h"

#include "platform/os/FakeClock.h"
#include "support/ScratchFolder.h"
#include "platform/os/SettingsFile.h"
#include "support/ScratchFolder.h"
#include "support/Watchdog.h"

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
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
    FakeClock m_clock;
    SettingsFile m_settings{m_clock};

    uint32_t value(const char* name) { return m_settings.document(m_file)->dword("Key", name); }
    /// Replaces the file and lets the time pass after which it is looked at again.
    void edit(std::string_view text)
    {
        m_scratch.replaceFile(m_file, text);
        m_clock.advance(SettingsFile::kCheckInterval);
    }
};

TEST_F(SettingsFileTest, MissingFileReadsAsZero)
{
    EXPECT_EQ(value("LogEnable"), 0u);
    edit("[Key]\nLogEnable=1\n");
    EXPECT_EQ(value("LogEnable"), 1u);
    std::filesystem::remove(m_file);
    m_clock.advance(SettingsFile::kCheckInterval);
    EXPECT_EQ(value("LogEnable"), 0u);
}

TEST_F(SettingsFileTest, ChangesAreSeenAfterTheCheckInterval)
{
    // Rewrites within the same second, of the same size: a cache keyed on whole seconds would miss them.
    for (int round = 0; round < 20; ++round) {
        const int expected = round % 10;
        edit("[Key]\nLevel=" + std::to_string(expected) + "\n");
        ASSERT_EQ(value("Level"), static_cast<uint32_t>(expected)) << round;
    }
    // A rewrite in place (same inode) that changes the size.
    {
        std::ofstream out(m_file, std::ios::trunc);
        out << "[Key]\nLevel=12\n";
    }
    m_clock.advance(SettingsFile::kCheckInterval);
    EXPECT_EQ(value("Level"), 12u);
    // Another path is another file.
    const std::filesystem::path other = m_scratch.path() / "other.ini";
    m_scratch.replaceFile(other, "[Key]\nLevel=3\n");
    EXPECT_EQ(m_settings.document(other)->dword("Key", "Level"), 3u);
    EXPECT_EQ(value("Level"), 12u);
}

TEST_F(SettingsFileTest, UnchangedFileIsNotParsedAgain)
{
    edit("[Key]\nLogEnable=1\n");
    const auto first = m_settings.document(m_file);
    m_clock.advance(SettingsFile::kCheckInterval);
    EXPECT_EQ(m_settings.document(m_file), first);
    edit("[Key]\nLogEnable=1\n");
    EXPECT_NE(m_settings.document(m_file), first);
}

TEST_F(SettingsFileTest, TheFileIsLookedAtAtMostOncePerInterval)
{
    edit("[Key]\nLevel=1\n");
    EXPECT_EQ(value("Level"), 1u);
    m_scratch.replaceFile(m_file, "[Key]\nLevel=2\n");
    m_clock.advance(SettingsFile::kCheckInterval - std::chrono::nanoseconds(1));
    EXPECT_EQ(value("Level"), 1u) << "looked at again within the interval";
    m_clock.advance(std::chrono::nanoseconds(1));
    EXPECT_EQ(value("Level"), 2u) << "not looked at again after the interval";
    // A clock put in that reads earlier than the last look does not freeze the cache.
    FakeClock earlier;
    m_settings.setClock(earlier);
    m_scratch.replaceFile(m_file, "[Key]\nLevel=3\n");
    EXPECT_EQ(value("Level"), 3u);
}

TEST_F(SettingsFileTest, OversizedOrOddFilesReadAsEmpty)
{
    std::filesystem::create_directory(m_file);
    EXPECT_EQ(value("LogEnable"), 0u);
    std::filesystem::remove(m_file);
    std::string big = "[Key]\nLogEnable=1\n";
    big.resize(SettingsFile::kMaxBytes + 1, '\n');
    edit(big);
    EXPECT_EQ(value("LogEnable"), 0u);
    // A FIFO or a device in place of the file is never opened for reading in a way that could wait.
    std::filesystem::remove(m_file);
    ASSERT_EQ(::mkfifo(m_file.c_str(), 0600), 0);
    m_clock.advance(SettingsFile::kCheckInterval);
    EXPECT_EQ(value("LogEnable"), 0u);
    std::filesystem::remove(m_file);
    std::filesystem::create_symlink("/dev/null", m_file);
    m_clock.advance(SettingsFile::kCheckInterval);
    EXPECT_EQ(value("LogEnable"), 0u);
}

/// A clock that moves a whole second at every reading, so that every read looks at the file.
class RacingClock final : public Clock
{
public:
    std::chrono::nanoseconds monotonic() const override
    {
        return std::chrono::seconds(m_seconds.fetch_add(1) + 1);
    }
    LocalTime localTime() const override { return {}; }

private:
    mutable std::atomic<int64_t> m_seconds{0};
};

// A FIFO renamed over the file between the look at the path and the open must not make the open wait for
// a writer (for ever, and holding up every other reader). The FIFO stays linked under a name of its own,
// so that a reader caught waiting in it can be let go at the end and the test fails instead of hanging.
TEST(SettingsThread, AFifoSwappedInNeverBlocksAReader)
{
    const test::Watchdog watchdog(std::chrono::seconds(120));
    const ScratchFolder scratch;
    const std::filesystem::path file = scratch.path() / "vx.ini";
    const std::filesystem::path fifo = scratch.path() / "fifo";
    const std::filesystem::path regular = scratch.path() / "regular";
    scratch.replaceFile(regular, "[Key]\nA=1\n");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path staged = scratch.path() / "staged";
    const auto put = [&](const std::filesystem::path& what) {
        std::error_code ignored;
        std::filesystem::remove(staged, ignored);
        std::filesystem::create_hard_link(what, staged);
        std::filesystem::rename(staged, file);
    };
    put(regular);

    const RacingClock clock;
    SettingsFile settings(clock);
    constexpr auto kBound = std::chrono::seconds(2);
    std::atomic<bool> stop{false};
    std::atomic<int> slowReads{0};
    std::atomic<int> reads{0};
    std::atomic<int> finished{0};
    constexpr int kReaders = 4;
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const auto start = std::chrono::steady_clock::now();
                const uint32_t a = settings.document(file)->dword("Key", "A");
                if (std::chrono::steady_clock::now() - start > kBound)
                    ++slowReads;
                EXPECT_LE(a, 1u);
                ++reads;
            }
            ++finished;
        });
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int swaps = 0;
    while (std::chrono::steady_clock::now() < until && slowReads.load() == 0) {
        put(++swaps % 2 == 0 ? regular : fifo);
    }
    put(regular);
    // Wait out the bound, then let go every reader still waiting in the FIFO.
    std::this_thread::sleep_for(kBound + std::chrono::milliseconds(200));
    stop = true;
    while (finished.load() < kReaders) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(slowReads.load(), 0) << "of " << reads.load() << " reads over " << swaps << " swaps";
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(settings.document(file)->dword("Key", "A"), 1u);
}

TEST(Settings, EngineKeyAndStringsThroughTheEnvironment)
{
    const ScratchFolder scratch;
    const std::filesystem::path file = scratch.path() / "vx.ini";
    const ScopedEnv settings("VORTAL_SETTINGS", file.c_str());
    FakeClock clock;
    SetSettingsClock(&clock);
    EXPECT_EQ(GetRegistryDword("LogEnable"), 0u);
    clock.advance(SettingsFile::kCheckInterval);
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
    // Another path is looked at at once, without waiting for the interval.
    const std::filesystem::path other = scratch.path() / "other.ini";
    scratch.replaceFile(other, "[software\\norvale\\lumaset\\vortalexpress]\nLogEnable=7\n");
    const ScopedEnv otherSettings("VORTAL_SETTINGS", other.c_str());
    EXPECT_EQ(GetRegistryDword("LogEnable"), 7u);
    SetSettingsClock(nullptr);
}

TEST(SettingsThread, ReadersSeeOneWholeVersion)
{
    const test::Watchdog watchdog(std::chrono::seconds(60));
    const ScratchFolder scratch;
    const std::filesystem::path file = scratch.path() / "vx.ini";
    scratch.replaceFile(file, "[Key]\nA=1\nB=1\n");
    FakeClock clock;
    SettingsFile settings(clock);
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
        clock.advance(SettingsFile::kCheckInterval);
    }
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(settings.document(file)->dword("Key", "A"), 299u % 7 + 1);
}

} // namespace
} // namespace vortal
