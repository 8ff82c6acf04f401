#pragma once

#include "core/base/Log.h"
#include "platform/os/FakeClock.h"
#include "platform/os/Settings.h"
#include "platform/os/SettingsFile.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace vortal::test {

/// A test's own settings file and temporary root, and a fake clock stamping the log lines. Logging is
/// switched off again at the end.
class LogScratch : public ::testing::Test
{
protected:
    LogScratch()
        : m_settingsFile(m_scratch.path() / "settings.ini"), m_tmp(m_scratch.path() / "tmp"),
          m_settingsEnv("VORTAL_SETTINGS", m_settingsFile.c_str()), m_tmpEnv("TMPDIR", m_tmp.c_str()),
          m_clock(std::chrono::hours(1), {2026, 12, 9, 7, 5, 3})
    {
        std::filesystem::create_directory(m_tmp);
        LogSetClock(&m_clock);
        SetSettingsClock(&m_settingsClock);
    }
    ~LogScratch() override
    {
        writeSettings("");
        LogInit();
        LogSetClock(nullptr);
        SetSettingsClock(nullptr);
    }

    /// Replaces the settings file by the given lines of the engine's key, and lets the time pass after
    /// which the engine looks at the file again.
    void writeSettings(std::string_view values)
    {
        m_scratch.replaceFile(m_settingsFile,
                              "[SOFTWARE\\Norvale\\Lumaset\\VortalExpress]\n" + std::string(values));
        m_settingsClock.advance(SettingsFile::kCheckInterval);
    }

    /// Where the log files must be: "<TMPDIR>/vortalexpress-<uid>/VortalExpressLog".
    std::filesystem::path logFolder() const
    {
        return m_tmp / ("vortalexpress-" + std::to_string(::geteuid())) / "VortalExpressLog";
    }

    /// The whole text of a category's file; nullopt when there is none.
    std::optional<std::string> logFile(std::string_view category) const
    {
        return readFile(logFolder() / (std::string(category) + ".txt"));
    }

    ScratchFolder m_scratch;
    std::filesystem::path m_settingsFile;
    std::filesystem::path m_tmp;
    ScopedEnv m_settingsEnv;
    ScopedEnv m_tmpEnv;
    FakeClock m_clock;
    /// Paces the looks at the settings file, apart from m_clock so that tests of timing see no jump.
    FakeClock m_settingsClock;
};

} // namespace vortal::test
