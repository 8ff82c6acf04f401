#include "core/base/Profiler.h"

#include "core/base/ProfileScope.h"
#include "support/LogScratch.h"

#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace vortal {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

class ProfilerTest : public test::LogScratch
{
protected:
    ProfilerTest()
    {
        writeSettings("LogEnable=1\nProfile=1\nPipelines=1\n");
        LogInit();
    }

    std::vector<std::string> reportLines() const
    {
        std::vector<std::string> lines;
        std::istringstream text(logFile("Profile").value_or(""));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    /// The section column: one blank, then the name left-aligned in 30 characters.
    static std::string name(std::string text)
    {
        text.resize(30, ' ');
        return " " + text;
    }

    Profiler m_profiler{m_clock};
};

TEST_F(ProfilerTest, ReportTable)
{
    m_profiler.start(1, "TRenderSequencer");
    ASSERT_TRUE(m_profiler.isOn());
    const int32_t sharp = m_profiler.registerSection("Tsharp");
    const int32_t scale = m_profiler.registerSection("TscaleX");
    EXPECT_EQ(sharp, 2);
    EXPECT_EQ(scale, 3);

    m_clock.advance(milliseconds(5)); // Init, outside every section
    m_profiler.push(sharp);
    m_clock.advance(milliseconds(250));
    m_profiler.pop(sharp);

    m_profiler.setPhase(Profiler::kPhaseDoWork);
    m_profiler.push(sharp);
    m_clock.advance(milliseconds(1500));
    m_profiler.pop(sharp);
    m_profiler.push(sharp);
    m_clock.advance(milliseconds(100));
    m_profiler.push(scale); // nested: the time goes to the section on top
    m_clock.advance(milliseconds(40));
    m_profiler.pop(scale);
    m_clock.advance(milliseconds(10));
    m_profiler.pop(sharp);

    m_profiler.setPhase(Profiler::kPhaseTerm);
    m_clock.advance(milliseconds(7));
    m_profiler.report();
    EXPECT_FALSE(m_profiler.isOn());

    // 5 + 250 + 1500 + 100 + 40 + 10 + 7 ms, every one of them charged somewhere.
    const std::vector<std::string> expected = {
        " ",
        "Profile for TRenderSequencer",
        "Elapsed Time \t      1.912000",
        "Accum   Time \t      1.912000",
        std::string(31, ' ') + "   Init   Counts   Do Work  Counts     Term   Counts",
        name("Unaccounted") + " " + "  0.005 " + "     0" + "    " + "------- " + "     0" + "    " +
            "  0.007 " + "     0",
        name("UnInitialized") + " " + "------- " + "     0" + "    " + "------- " + "     0" + "    " +
            "------- " + "     0",
        name("Tsharp") + " " + "  0.250 " + "     1" + "    " + "  1.610 " + "     2" + "    " + "------- " +
            "     0",
        name("TscaleX") + " " + "------- " + "     0" + "    " + "  0.040 " + "     1" + "    " + "------- " +
            "     0",
        " ",
    };
    EXPECT_EQ(reportLines(), expected);
}

TEST_F(ProfilerTest, WholeMillisecondsAddUpToTheElapsedTime)
{
    // Steps of 0.7 ms: each charge is the difference of whole milliseconds of the clock, so nothing is
    // lost between events however small the steps. Section s gets sum over k < 100 of
    // floor(1.4 k + 0.7) - floor(1.4 k) = 60 ms, the rest of the 140 ms is unaccounted.
    m_profiler.start(1, "steps");
    const int32_t section = m_profiler.registerSection("s");
    for (int i = 0; i < 100; ++i) {
        m_profiler.push(section);
        m_clock.advance(microseconds(700));
        m_profiler.pop(section);
        m_clock.advance(microseconds(700));
    }
    m_profiler.report();
    const std::vector<std::string> lines = reportLines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[2], "Elapsed Time \t      0.140000");
    EXPECT_EQ(lines[3], "Accum   Time \t      0.140000");
    EXPECT_EQ(lines[5], name("Unaccounted") + "   0.080      0    -------      0    -------      0");
    EXPECT_EQ(lines[7], name("s") + "   0.060    100    -------      0    -------      0");
}

TEST_F(ProfilerTest, RegisterFillsTheTableThenAnswers99)
{
    m_profiler.start(1, "full");
    for (int32_t expected = 2; expected <= 99; ++expected)
        ASSERT_EQ(m_profiler.registerSection("s" + std::to_string(expected)), expected);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(m_profiler.registerSection("dropped"), 99);
    m_profiler.report();
    const std::vector<std::string> lines = reportLines();
    ASSERT_EQ(lines.size(), 5u + 100u + 1u);
    EXPECT_EQ(lines[5 + 99].substr(0, 31), name("s99"));
}

TEST_F(ProfilerTest, OnlyTheKindsOfTheSetting)
{
    writeSettings("LogEnable=1\nProfile=0x81\n");
    const struct
    {
        uint32_t kind;
        bool on;
    } cases[] = {{1, true}, {2, false}, {4, false}, {128, true}, {0, false}, {0xFF, true}};
    for (const auto& c : cases) {
        m_profiler.start(c.kind, "job");
        EXPECT_EQ(m_profiler.isOn(), c.on) << c.kind;
        EXPECT_EQ(m_profiler.registerSection("x"), c.on ? 2 : 0);
    }
    m_profiler.start(2, "job");
    m_profiler.report();
    EXPECT_EQ(logFile("Profile"), std::nullopt);
}

TEST_F(ProfilerTest, PopOutOfSequenceStopsProfiling)
{
    m_profiler.start(1, "job");
    const int32_t a = m_profiler.registerSection("Tsharp");
    const int32_t b = m_profiler.registerSection("TscaleX");
    m_profiler.push(a);
    const int line = __LINE__ + 1;
    m_profiler.pop(b);
    EXPECT_FALSE(m_profiler.isOn());
    const std::string where = "    ProfilerTest.cpp  Line#" + std::to_string(line) + "\n";
    EXPECT_EQ(logFile("Pipelines"),
              "Dec 9,2026 7:05:03   ERROR  0  Out of sequence Stack 2 - Tsharp" + where +
                  "Dec 9,2026 7:05:03   ERROR  0  Out of sequence Call  3 - TscaleX" + where);
    // Later pushes, pops and the report do nothing until the next start.
    const std::optional<std::string> errors = logFile("Pipelines");
    m_profiler.push(b);
    m_profiler.pop(a);
    m_profiler.report();
    EXPECT_EQ(logFile("Profile"), std::nullopt);
    EXPECT_EQ(logFile("Pipelines"), errors);
}

TEST_F(ProfilerTest, PopWithNothingPushed)
{
    writeSettings("LogEnable=1\nProfile=1\nPipelines=1\nLogNoDateTime=1\n");
    m_profiler.start(1, "job");
    const int line = __LINE__ + 1;
    m_profiler.pop(0);
    EXPECT_FALSE(m_profiler.isOn());
    EXPECT_EQ(logFile("Pipelines"), "ERROR  0  Tried to pop Profile Stack    ProfilerTest.cpp  Line#" +
                                        std::to_string(line) + "\n");
}

TEST_F(ProfilerTest, OutOfRangeSectionsMeanSection2)
{
    m_profiler.start(1, "job");
    m_profiler.push(-1);
    m_clock.advance(milliseconds(3));
    m_profiler.pop(100); // both stand for 2, so the stack is in sequence
    EXPECT_TRUE(m_profiler.isOn());
    m_profiler.setPhase(7); // Init
    m_profiler.push(2);
    m_clock.advance(milliseconds(1));
    m_profiler.pop(2);
    m_profiler.report();
    const std::vector<std::string> lines = reportLines();
    ASSERT_EQ(lines.size(), 8u); // sections 0 and 1 only: 2 was never registered
    EXPECT_EQ(lines[3], "Accum   Time \t      0.004000");
}

TEST_F(ProfilerTest, StartResetsEverything)
{
    m_profiler.start(1, "first");
    const int32_t s = m_profiler.registerSection("s");
    m_profiler.push(s);
    m_clock.advance(milliseconds(20));
    m_profiler.start(1, "second"); // abandons the first job's table and stack
    m_clock.advance(milliseconds(2));
    m_profiler.report();
    const std::vector<std::string> lines = reportLines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1], "Profile for second");
    EXPECT_EQ(lines[2], "Elapsed Time \t      0.002000");
    EXPECT_EQ(lines[5], name("Unaccounted") + "   0.002      0    -------      0    -------      0");
}

int32_t scopedWork(Profiler& profiler, int32_t section, bool early, FakeClock& clock)
{
    const ProfileScope scope(profiler, section);
    clock.advance(milliseconds(4));
    if (early)
        return 1;
    clock.advance(milliseconds(4));
    return 0;
}

TEST_F(ProfilerTest, ScopePopsOnEveryPath)
{
    m_profiler.start(1, "job");
    const int32_t s = m_profiler.registerSection("scoped");
    EXPECT_EQ(scopedWork(m_profiler, s, true, m_clock), 1);
    EXPECT_EQ(scopedWork(m_profiler, s, false, m_clock), 0);
    EXPECT_TRUE(m_profiler.isOn());
    m_profiler.report();
    const std::vector<std::string> lines = reportLines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[7], name("scoped") + "   0.012      2    -------      0    -------      0");
}

} // namespace
} // namespace vortal
