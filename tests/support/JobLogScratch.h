#pragma once

#include "support/LogScratch.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace vortal::test {

/// One expected log line: its file, its level and its text. A text ending in '*' is matched as a prefix
/// (error lines end with the raising file's line number).
struct LogLineExpected
{
    LogCategory category;
    int level;
    std::string text;
};

/// A real log in a test's own folder, for comparing the lines that jobs and the worker write, file by
/// file and byte for byte (no time stamps).
class JobLogScratch : public LogScratch
{
protected:
    /// The categories that startLog switches on and expectLines reads.
    std::vector<LogCategory> m_categories = {LogCategory::Sequence, LogCategory::Pipelines,
                                             LogCategory::Interface, LogCategory::FileAccess};

    /// Switches the categories on at the level and starts every file empty.
    void startLog(int level)
    {
        std::string values = "LogEnable=1\nLogNoDateTime=1\nLogLevel=" + std::to_string(level) + "\n";
        for (const LogCategory category : m_categories)
            values += std::string(LogCategoryName(category)) + "=1\n";
        writeSettings(values);
        LogInit();
        for (const LogCategory category : m_categories)
            std::filesystem::remove(logFolder() / (std::string(LogCategoryName(category)) + ".txt"));
    }

    /// The lines of a category's file, leaving out the stopwatch ("Time ...") and stage ("Init ...") lines
    /// that other parts of the engine write.
    std::vector<std::string> linesOf(LogCategory category) const
    {
        std::vector<std::string> lines;
        std::istringstream text(logFile(LogCategoryName(category)).value_or(""));
        for (std::string line; std::getline(text, line);)
            if (!line.starts_with("Time ") && !line.starts_with("Init "))
                lines.push_back(line);
        return lines;
    }

    /// Compares every category's file with the expected lines of at most the level.
    void expectLines(const std::vector<LogLineExpected>& expected, int level) const
    {
        for (const LogCategory category : m_categories) {
            SCOPED_TRACE(LogCategoryName(category));
            std::vector<std::string> want;
            for (const LogLineExpected& line : expected)
                if (line.category == category && line.level <= level)
                    want.push_back(line.text);
            const std::vector<std::string> got = linesOf(category);
            ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
            for (size_t i = 0; i < got.size(); ++i) {
                if (want[i].ends_with('*'))
                    EXPECT_TRUE(got[i].starts_with(want[i].substr(0, want[i].size() - 1))) << got[i];
                else
                    EXPECT_EQ(got[i], want[i]);
            }
        }
    }
};

} // namespace vortal::test
