// The cost of a log call that writes nothing: with logging off (the normal case, one atomic load), and
// with logging on but the call's category off (a settings lookup per line; the file itself is looked at
// at most every 100 ms). The third row is one stat of the settings file, the cost that each such line
// paid when every line looked at the file: the second row should stay well below it.

#include "core/base/Log.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// Points the settings and the temporary root at a fresh folder for one benchmark.
class BenchSettings
{
public:
    explicit BenchSettings(const char* values)
    {
        if (const char* tmpdir = std::getenv("TMPDIR"))
            m_oldTmpdir = tmpdir;
        std::string pattern = (std::filesystem::temp_directory_path() / "vortal-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_folder = pattern;
        const std::filesystem::path settings = m_folder / "settings.ini";
        std::ofstream(settings) << "[SOFTWARE\\Norvale\\Lumaset\\VortalExpress]\n" << values;
        ::setenv("VORTAL_SETTINGS", settings.c_str(), 1);
        ::setenv("TMPDIR", m_folder.c_str(), 1);
        vortal::LogInit();
    }
    ~BenchSettings()
    {
        std::ofstream(m_folder / "settings.ini") << "";
        vortal::LogInit();
        if (m_oldTmpdir.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", m_oldTmpdir.c_str(), 1);
        ::unsetenv("VORTAL_SETTINGS");
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

private:
    std::filesystem::path m_folder;
    std::string m_oldTmpdir;
};

void BM_LogMessageLoggingOff(benchmark::State& state)
{
    const BenchSettings settings("LogEnable=0\nSequence=1\n");
    int i = 0;
    for (auto _ : state)
        vortal::LogMessage(vortal::LogCategory::Sequence, 3, "GetImage  Lines=%d   Accum=%d", i++, 4096);
}
BENCHMARK(BM_LogMessageLoggingOff);

void BM_LogMessageCategoryOff(benchmark::State& state)
{
    const BenchSettings settings("LogEnable=1\nLogLevel=3\nSequence=0\n");
    int i = 0;
    for (auto _ : state)
        vortal::LogMessage(vortal::LogCategory::Sequence, 3, "GetImage  Lines=%d   Accum=%d", i++, 4096);
}
BENCHMARK(BM_LogMessageCategoryOff);

void BM_StatOfTheSettingsFile(benchmark::State& state)
{
    const BenchSettings settings("LogEnable=1\nLogLevel=3\nSequence=0\n");
    const char* path = std::getenv("VORTAL_SETTINGS");
    struct stat info
    {};
    for (auto _ : state)
        benchmark::DoNotOptimize(::stat(path, &info));
}
BENCHMARK(BM_StatOfTheSettingsFile);

} // namespace
