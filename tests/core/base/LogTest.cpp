/*
 * Exercises the text log through its files: a test writes settings, calls LogInit, logs some lines
 * and compares a category's file with the exact text expected. Some settings take effect at
 * LogInit and others at the next line, so the order of writeSettings, LogInit and the log calls
 * decides what a test proves. The local time comes from the fixture's clock, so stamped lines can
 * be compared whole, and LogNoDateTime=1 drops the stamp where it is not under test. A category
 * that wrote nothing is expected as std::nullopt, not as empty text. Further tests cover refused
 * folders, the name tables and writing from several threads.
 */
#include "core/base/ProcessTempFolder.h"
#include "support/LogScratch.h"
#include "support/Watchdog.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <vector>

namespace vortal {
namespace {

using Log = test::LogScratch;

TEST_F(Log, LevelAndCategoryFilter)
{
    writeSettings("LogEnable=1\nLogLevel=1\nSequence=1\nLogNoDateTime=1\n");
    LogInit();
    EXPECT_EQ(LogGetLevel(), 1);
    EXPECT_EQ(LogFolder(), logFolder());
    // With LogLevel=1 a line passes when its level is at most 1, so levels 0 and 1 are kept and 2
    // and 3 dropped. Pipelines is not named in the settings and so stays off at all four levels.
    for (int level = 0; level <= 3; ++level) {
        LogMessage(LogCategory::Sequence, level, "Sequence level %d", level);
        LogMessage(LogCategory::Pipelines, level, "Pipelines level %d", level);
    }
    EXPECT_EQ(logFile("Sequence"), "Sequence level 0\nSequence level 1\n");
    EXPECT_EQ(logFile("Pipelines"), std::nullopt);
}

TEST_F(Log, OffUntilEnabledAtInit)
{
    // LogEnable is left out on purpose: a category switched on and a high level must not start the
    // log by themselves.
    writeSettings("Sequence=1\nLogLevel=3\n");
    LogInit();
    LogLine(LogCategory::Sequence, 0, "not written");
    EXPECT_EQ(LogFolder(), std::filesystem::path());
    EXPECT_FALSE(std::filesystem::exists(logFolder()));
    // LogError hands its code back even with the log off, so callers can return its result
    // directly. The folder is checked again because this call must not create it either.
    EXPECT_EQ(LogError(kErrInvalid, "x"), kErrInvalid);
    EXPECT_FALSE(std::filesystem::exists(logFolder()));
}

TEST_F(Log, TimeStampsWithoutLeadingZeros)
{
    writeSettings("LogEnable=1\nInterface=1\n");
    LogInit();
    // Day and hour are unpadded while minutes and seconds keep two digits: 7, 5, 3 gives 7:05:03
    // and midnight gives 0:00:00.
    const struct
    {
        LocalTime time;
        const char* stamp;
    } cases[] = {
        {{2026, 12, 9, 7, 5, 3}, "Dec 9,2026 7:05:03"},
        {{2000, 1, 1, 0, 0, 0}, "Jan 1,2000 0:00:00"},
        {{1999, 12, 31, 23, 59, 59}, "Dec 31,1999 23:59:59"},
        {{2026, 5, 10, 12, 0, 9}, "May 10,2026 12:00:09"},
        {{2031, 2, 28, 10, 30, 0}, "Feb 28,2031 10:30:00"},
        {{2024, 9, 1, 9, 9, 9}, "Sep 1,2024 9:09:09"},
    };
    std::string expected;
    for (const auto& c : cases) {
        // The clock is moved before each line, which shows that the stamp is taken when the line
        // is written and not at LogInit.
        m_clock.setLocalTime(c.time);
        LogLine(LogCategory::Interface, 0, "text of the line");
        expected += std::string(c.stamp) + "   text of the line\n";
    }
    EXPECT_EQ(logFile("Interface"), expected);
}

TEST_F(Log, ErrorLinesNameTheCallersFileAndLine)
{
    writeSettings("LogEnable=1\nPipelines=1\nFlip=1\nSequence=1\nInterface=0\nLogNoDateTime=1\n");
    LogInit();
    // The call must stay on the line directly below this one, because the expected text holds that
    // line number.
    const int line = __LINE__ + 1;
    const Status status = LogError(kErrInvalid, "Invalid ImageID");
    EXPECT_EQ(status, kErrInvalid);
    // One error goes to each of the three enabled categories with the same text, while Interface=0
    // keeps its file from appearing.
    const std::string expected =
        "ERROR  22  Invalid ImageID    LogTest.cpp  Line#" + std::to_string(line) + "\n";
    EXPECT_EQ(logFile("Pipelines"), expected);
    EXPECT_EQ(logFile("Flip"), expected);
    EXPECT_EQ(logFile("Sequence"), expected);
    EXPECT_EQ(logFile("Interface"), std::nullopt);

    // Code 0 is logged and returned as 0; an empty text leaves its place blank.
    const int zeroLine = __LINE__ + 1;
    EXPECT_EQ(LogError(kErrNone), kErrNone);
    // The second error is appended after the first. The two spaces before the text and the four
    // after it remain when the text is empty, giving six in a row.
    EXPECT_EQ(logFile("Flip"),
              expected + "ERROR  0      LogTest.cpp  Line#" + std::to_string(zeroLine) + "\n");
}

TEST_F(Log, OutsideTextIsNeverAFormat)
{
    writeSettings("LogEnable=1\nFileAccess=1\nPipelines=1\nLogNoDateTime=1\n");
    LogInit();
    // Used as a format, this text would make the formatter fetch arguments that were never passed,
    // and %n would even write through one. All three calls below must reproduce it unchanged.
    const std::string outside = "C:\\100% %s %n %d.tif";
    LogLine(LogCategory::FileAccess, 0, outside);
    LogMessage(LogCategory::FileAccess, 0, "Open %s", outside.c_str());
    const int line = __LINE__ + 1;
    static_cast<void>(LogError(kErrOpenFailed, outside));
    EXPECT_EQ(logFile("FileAccess"), outside + "\nOpen " + outside + "\n");
    EXPECT_EQ(logFile("Pipelines"),
              "ERROR  14  " + outside + "    LogTest.cpp  Line#" + std::to_string(line) + "\n");
}

TEST_F(Log, MessagesAreCutAt511Characters)
{
    writeSettings("LogEnable=1\nAttributes=1\nLogNoDateTime=1\n");
    LogInit();
    const struct
    {
        size_t length;
        size_t kept;
    } cases[] = {{0, 0}, {510, 510}, {511, 511}, {512, 511}, {2000, 511}};
    std::string expected;
    // 511 and 512 sit on either side of the limit: the first is kept whole, the second loses one
    // character. The newline is added beyond the 511, and an empty message still gives a line of
    // its own.
    for (const auto& c : cases) {
        LogMessage(LogCategory::Attributes, 0, "%s", std::string(c.length, 'x').c_str());
        expected += std::string(c.kept, 'x') + "\n";
    }
    EXPECT_EQ(logFile("Attributes"), expected);
}

TEST_F(Log, PerLineSettingsNeedNoRestart)
{
    writeSettings("LogEnable=1\nSequence=1\n");
    LogInit();
    LogLine(LogCategory::Sequence, 0, "one");
    // No LogInit follows the rewritten settings, so the category switch and LogNoDateTime have to
    // be read again for each line. That is why "two" is missing and only "three" lacks a stamp.
    writeSettings("LogEnable=1\nSequence=0\n");
    LogLine(LogCategory::Sequence, 0, "two");
    writeSettings("LogEnable=1\nSequence=1\nLogNoDateTime=1\n");
    LogLine(LogCategory::Sequence, 0, "three");
    writeSettings("LogEnable=1\nSequence=1\nLogNoDateTime=0\n");
    LogLine(LogCategory::Sequence, 0, "four");
    EXPECT_EQ(logFile("Sequence"), "Dec 9,2026 7:05:03   one\nthree\nDec 9,2026 7:05:03   four\n");
}

TEST_F(Log, SwitchesReadAtInitNeedInit)
{
    writeSettings("LogEnable=1\nLogLevel=0\nSequence=1\nLogNoDateTime=1\n");
    LogInit();
    // Both switches change here without LogInit, so the old values hold: level 0 is still written
    // although LogEnable is now 0, and level 2 is still dropped although LogLevel is now 3.
    writeSettings("LogEnable=0\nLogLevel=3\nSequence=1\nLogNoDateTime=1\n");
    LogLine(LogCategory::Sequence, 0, "still on");
    LogLine(LogCategory::Sequence, 2, "level 2 before init");
    EXPECT_EQ(LogGetLevel(), 0);
    LogInit();
    LogLine(LogCategory::Sequence, 0, "off now");
    writeSettings("LogEnable=1\nLogLevel=3\nSequence=1\nLogNoDateTime=1\n");
    LogInit();
    EXPECT_EQ(LogGetLevel(), 3);
    LogLine(LogCategory::Sequence, 2, "level 2 after init");
    EXPECT_EQ(logFile("Sequence"), "still on\nlevel 2 after init\n");
}

TEST_F(Log, LevelAbove31BitsIsKeptPositive)
{
    // Held in a signed 32-bit value, 0xFFFFFFFF would turn into -1 and shut out even level 0.
    writeSettings("LogEnable=1\nLogLevel=0xFFFFFFFF\nSequence=1\nLogNoDateTime=1\n");
    LogInit();
    EXPECT_GT(LogGetLevel(), 3);
    LogLine(LogCategory::Sequence, 3, "written");
    EXPECT_EQ(logFile("Sequence"), "written\n");
}

TEST_F(Log, ClearOldRemovesOnlyTextFiles)
{
    // The keeping pass comes first and leaves its files behind. The second pass replaces them, and
    // create_directory accepts a folder that already exists.
    for (const bool keep : {true, false}) {
        writeSettings(std::string("LogEnable=1\nLogNoClear=") + (keep ? "1" : "0") + "\n");
        LogInit();
        m_scratch.replaceFile(logFolder() / "Interface.txt", "old\n");
        m_scratch.replaceFile(logFolder() / "notes.log", "kept\n");
        // A folder whose name ends in .txt shows that the extension alone does not mark an entry
        // for removal.
        std::filesystem::create_directory(logFolder() / "folder.txt");
        LogClearOld();
        EXPECT_EQ(std::filesystem::exists(logFolder() / "Interface.txt"), keep);
        EXPECT_TRUE(std::filesystem::exists(logFolder() / "notes.log"));
        EXPECT_TRUE(std::filesystem::is_directory(logFolder() / "folder.txt"));
    }
}

TEST_F(Log, LinkInPlaceOfALogFileIsNotFollowed)
{
    writeSettings("LogEnable=1\nFlip=1\nLogNoDateTime=1\n");
    LogInit();
    const std::filesystem::path victim = m_scratch.path() / "victim";
    m_scratch.replaceFile(victim, "untouched");
    // The link takes the very name the Flip category writes to, so an append that followed it
    // would change the victim's text.
    std::filesystem::create_symlink(victim, logFolder() / "Flip.txt");
    LogLine(LogCategory::Flip, 0, "line");
    EXPECT_EQ(test::readFile(victim), "untouched");
}

// A log folder that is refused cannot take the line that says so: it goes to standard error, with the
// path and the reason, once for each start of the log. A later engine folder refusal is logged then.
TEST_F(Log, ARefusedLogFolderIsToldOnStandardError)
{
    const std::filesystem::path own = logFolder().parent_path();
    const std::filesystem::path elsewhere = m_scratch.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    // The link stands in place of the log folder's parent, so following it would create the log
    // folder inside elsewhere, which is checked to be empty below.
    std::filesystem::create_directory_symlink(elsewhere, own);
    writeSettings("LogEnable=1\nPipelines=1\n");
    ::testing::internal::CaptureStderr();
    LogInit();
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "VortalExpress: log folder refused, logging is off: " + own.string() +
                        ": a symbolic link stands in its place\n");
    EXPECT_EQ(LogFolder(), std::filesystem::path());
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

    // With the log folder itself sound, a refused folder beneath it is one error line in the log.
    std::filesystem::remove(own);
    ::testing::internal::CaptureStderr();
    // Removing the link left its target alone and freed the name, so this start can make a real
    // folder and has nothing to report on standard error.
    LogInit();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(LogFolder(), logFolder());
    // A plain file takes the name of the engine's temporary folder. The temporary stream closes at
    // the end of the statement, so the file is in place before the folder is asked for.
    std::ofstream(own / "VortalExpressTemp") << "x";
    (void)EngineTempFolder();
    const ProcessFolder refused = ProcessTempFolder();
    EXPECT_FALSE(refused.isHeld());
    const std::optional<std::string> lines = logFile("Pipelines");
    ASSERT_TRUE(lines.has_value());
    EXPECT_NE(lines->find("temporary folder refused: " + (own / "VortalExpressTemp").string() +
                          ": something other than a folder stands in its place"),
              std::string::npos)
        << *lines;
}

TEST(LogNames, Tables)
{
    // Names are padded with spaces to seven characters, and the comparison includes the padding.
    const char* kinds[] = {"Image  ", "IR     ", "Retinex"};
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(ImageKindName(i), kinds[i]);
    const char* levels[] = {"ThmbRes", "ScrnRes", "FullRes", "HighRes", "Temp  ", "None  "};
    for (int i = 0; i < 6; ++i)
        EXPECT_STREQ(ResLevelName(i), levels[i]);
    // All four values are outside the image kinds. Shifted by 3 they become 2, 6, 9 and 1003 for
    // the resolution levels, where 2 is still valid and gives "FullRes" and the rest give "?".
    for (const int outside : {-1, 3, 6, 1000}) {
        EXPECT_STREQ(ImageKindName(outside), "?");
        EXPECT_STREQ(ResLevelName(outside + 3), outside + 3 < 6 ? levels[outside + 3] : "?");
    }
    const char* categories[] = {"Interface",  "Pipelines", "Sequence", "Attributes",
                                "FileAccess", "Flip",      "Profile"};
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ(LogCategoryName(static_cast<LogCategory>(i)), categories[i]);
}

using LogThread = test::LogScratch;

TEST_F(LogThread, LinesFromSeveralThreadsStayWhole)
{
    const test::Watchdog watchdog(std::chrono::seconds(60));
    writeSettings("LogEnable=1\nSequence=1\n");
    LogInit();
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread has its own letter and length, from 100 times 'a' to 250 times 'd', so a
            // line mixed from two threads cannot match any expected body.
            const std::string body(100 + 50 * t, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                LogMessage(LogCategory::Sequence, 0, "%d %s", t, body.c_str());
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::optional<std::string> text = logFile("Sequence");
    ASSERT_TRUE(text);
    std::istringstream lines(*text);
    int counts[kThreads] = {};
    int total = 0;
    for (std::string line; std::getline(lines, line); ++total) {
        const std::string prefix = "Dec 9,2026 7:05:03   ";
        ASSERT_EQ(line.substr(0, prefix.size()), prefix);
        // One digit is enough for the thread number while kThreads is at most 10. The range check
        // that follows must come before counts is indexed with it.
        const int t = line[prefix.size()] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        // The offset of 2 skips the thread digit and the space after it.
        ASSERT_EQ(line.substr(prefix.size() + 2), std::string(100 + 50 * t, static_cast<char>('a' + t)));
        ++counts[t];
    }
    EXPECT_EQ(total, kThreads * kLines);
    // Together with the total of 1200, the count of 300 for each thread shows that no line was
    // lost or written twice in another's place.
    for (const int count : counts)
        EXPECT_EQ(count, kLines);
}

} // namespace
} // namespace vortal
