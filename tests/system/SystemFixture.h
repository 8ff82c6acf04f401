#pragma once

// What every system test shares: its own settings (the simulated scanner switched on), temporary folder
// and SANE configuration (no backend unless a test names one), a watchdog, and a client thread's helpers.

#include <vortal/CIVortalExpress.h>

#include "support/RecordingSink.h"
#include "support/ScratchFolder.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vortal::test {

class SystemTest : public ::testing::Test
{
protected:
    SystemTest()
        : m_settingsFile(m_scratch.path() / "settings.ini"), m_tmp(m_scratch.path() / "tmp"),
          m_sane(m_scratch.path() / "sane"), m_settingsEnv("VORTAL_SETTINGS", m_settingsFile.c_str()),
          m_tmpEnv("TMPDIR", m_tmp.c_str()), m_saneEnv("SANE_CONFIG_DIR", m_sane.c_str())
    {
        std::filesystem::create_directories(m_tmp);
        std::filesystem::create_directories(m_sane);
        writeSaneBackends("");
        writeSettings("");
    }

    /// The engine's settings: the simulated scanner on, plus the given lines.
    void writeSettings(const std::string& lines)
    {
        m_scratch.replaceFile(m_settingsFile, "[SOFTWARE\\Norvale\\Lumaset\\VortalExpress]\nSimulatedScanner=1\n" +
                                                  lines);
    }
    void writeSaneBackends(const std::string& backends)
    {
        m_scratch.replaceFile(m_sane / "dll.conf", backends);
    }
    const std::filesystem::path& scratch() const { return m_scratch.path(); }

    ScratchFolder m_scratch;
    std::filesystem::path m_settingsFile;
    std::filesystem::path m_tmp;
    std::filesystem::path m_sane;
    ScopedEnv m_settingsEnv;
    ScopedEnv m_tmpEnv;
    ScopedEnv m_saneEnv;
    Watchdog m_watchdog{std::chrono::seconds(240)};
};

/// The fields of the packed bitmap header that a test checks.
struct BitmapHeader
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitCount = 0;

    /// Bytes of one row, padded to 4 bytes.
    int64_t stride() const { return ((int64_t{width} * bitCount + 31) / 32) * 4; }
};

inline BitmapHeader readHeader(const std::string& info)
{
    BitmapHeader header;
    if (info.size() < 40)
        return header;
    int16_t bits = 0;
    std::memcpy(&header.width, info.data() + 4, 4);
    std::memcpy(&header.height, info.data() + 8, 4);
    std::memcpy(&bits, info.data() + 14, 2);
    header.bitCount = bits;
    return header;
}

/// The uses of the image events, in order.
inline std::vector<long> imageUses(const RecordingSink& sink)
{
    return sink.codes("image");
}

} // namespace vortal::test
