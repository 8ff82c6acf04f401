#include "core/base/Stopwatches.h"

#include "support/LogScratch.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

class StopwatchesTest : public test::LogScratch
{
protected:
    StopwatchesTest()
    {
        writeSettings("LogEnable=1\nSequence=1\nLogNoDateTime=1\n");
        LogInit();
    }

    Stopwatches m_watches{m_clock};
};

TEST_F(StopwatchesTest, HandsOutSlots10To99ThenMinusOne)
{
    for (int32_t expected = 10; expected <= 99; ++expected)
        ASSERT_EQ(m_watches.start(std::nullopt, "w"), expected);
    EXPECT_EQ(m_watches.start(LogCategory::Sequence, "none left"), Stopwatches::kNoSlot);
    m_watches.stop(Stopwatches::kNoSlot, LogCategory::Sequence, "ignored");
    EXPECT_EQ(logFile("Sequence"), std::nullopt);
    // A stopped slot is the lowest free one again; fixed slots are never handed out.
    m_watches.stop(42, std::nullopt, "w");
    EXPECT_FALSE(m_watches.isRunning(42));
    EXPECT_EQ(m_watches.start(std::nullopt, "w"), 42);
    for (int32_t slot = 0; slot < Stopwatches::kFixedSlotCount; ++slot)
        EXPECT_FALSE(m_watches.isRunning(slot));
}

TEST_F(StopwatchesTest, LinesAndElapsedSeconds)
{
    const int32_t slot = m_watches.start(LogCategory::Sequence, "label not shown");
    m_watches.startFixed(0, LogCategory::Sequence, "Scan");
    m_clock.advance(milliseconds(1500));
    m_watches.stop(0, LogCategory::Sequence, "Scan");
    m_clock.advance(microseconds(250));
    m_watches.stop(slot, LogCategory::Sequence, "Total");
    m_watches.stop(slot, LogCategory::Sequence, "again"); // no longer runs: nothing
    EXPECT_EQ(logFile("Sequence"), "Time --- Start\n"
                                   "Time --- Start  Scan\n"
                                   "Time Scan  1.500000\n"
                                   "Time Total  1.500250\n");
}

TEST_F(StopwatchesTest, FixedSlotsOnly0To9)
{
    for (const int32_t slot : {-1, 10, 99, 100})
        m_watches.startFixed(slot, LogCategory::Sequence, "out of range");
    for (int32_t slot = 0; slot < Stopwatches::kSlotCount; ++slot)
        EXPECT_FALSE(m_watches.isRunning(slot)) << slot;
    EXPECT_EQ(logFile("Sequence"), std::nullopt);
    m_watches.startFixed(9, std::nullopt, "quiet");
    EXPECT_TRUE(m_watches.isRunning(9));
    m_watches.stop(100, LogCategory::Sequence, "out of range");
    m_watches.stop(9, std::nullopt, "quiet");
    EXPECT_FALSE(m_watches.isRunning(9));
    EXPECT_EQ(logFile("Sequence"), std::nullopt);
}

} // namespace
} // namespace vortal
