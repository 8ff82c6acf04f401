#pragma once

// Shared fixtures for stage tests.
//
//   TestHub          a hub with a publisher that serves values (cancel level, per-image settings) and
//                    pointers (tables, records), and records every put and post that reaches it.
//   TestImage        a whole image: a map and its lines, filled with a pattern that differs in every
//                    byte position (or with values of the caller's).
//   StripSource      a source stage that serves a TestImage in strips of at most a given height; it may
//                    stop early (announce the full height, deliver fewer lines).
//   runChain         initialises the chain ending in the given stage, pulls it to its end in chunks of a
//                    given size with one line buffer, terminates it and returns what arrived (the sink).
//   runStage         links a StripSource before a stage, runs it, unlinks it.
//   ExpectStripHeightChangesNothing / ExpectSecondJobChangesNothing
//                    the two invariants every stage must keep, one line each in a test:
//                        ExpectStripHeightChangesNothing(stage, image);
//                        ExpectSecondJobChangesNothing(stage, image);
//
// A stage that needs settings gets them through TestHub::publish before it is run; puts and posts are
// recorded for the published ids. runChain fails the test when a stage delivers more lines than were
// asked for. All of it is plain and single-threaded; nothing here touches the file system.

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "core/base/cCollaborator.h"
#include "pipeline/frame/TransformSW.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <utility>
#include <vector>

namespace vortal::testing {

/// A hub with one publisher that answers values, stores puts and records posts. Only ids published
/// through it reach it: publish every id whose puts or posts a test wants to see (keys are ignored).
class TestHub
{
public:
    struct Put
    {
        int32_t id;
        int32_t value;
    };

    TestHub() : m_board(this) {}

    CollaboratorHub* hub() { return &m_hub; }
    /// Publishes id with a starting value; later gets answer the value, puts change it.
    void publish(int32_t id, int32_t value = 0)
    {
        m_values[id] = value;
        m_board.CoPublish(id);
    }
    /// Publishes id as a pointer value (a table or record that a stage reads through the hub); later
    /// pointer gets answer it, pointer puts change it.
    void publishPointer(int32_t id, void* pointer)
    {
        m_pointers[id] = pointer;
        m_board.CoPublish(id);
    }
    void set(int32_t id, int32_t value) { m_values[id] = value; }
    void* pointer(int32_t id) const
    {
        const auto found = m_pointers.find(id);
        return found != m_pointers.end() ? found->second : nullptr;
    }
    int32_t value(int32_t id) const
    {
        const auto found = m_values.find(id);
        return found != m_values.end() ? found->second : 0;
    }
    const std::vector<Put>& puts() const { return m_puts; }
    const std::vector<int32_t>& posts() const { return m_posts; }
    int64_t postCount(int32_t id) const { return std::count(m_posts.begin(), m_posts.end(), id); }

private:
    class Board : public cCollaborator
    {
    public:
        explicit Board(TestHub* owner) : cCollaborator(&owner->m_hub), m_owner(owner) {}
        ~Board() override
        {
            for (const auto& [id, value] : m_owner->m_values)
                CoUnpublish(id);
            for (const auto& [id, pointer] : m_owner->m_pointers)
                if (m_owner->m_values.count(id) == 0)
                    CoUnpublish(id);
        }
        int32_t CoPublisherGetValue(int32_t id) override { return m_owner->value(id); }
        int32_t CoPublisherGetValue(int32_t id, uint32_t) override { return m_owner->value(id); }
        void* CoPublisherGetPointer(int32_t id) override { return m_owner->pointer(id); }
        void* CoPublisherGetPointer(int32_t id, uint32_t) override { return m_owner->pointer(id); }
        void CoPublisherPutValue(int32_t id, int32_t value) override { record(id, value); }
        void CoPublisherPutValue(int32_t id, int32_t value, uint32_t) override { record(id, value); }
        void CoPublisherPutValue(int32_t id, void* pointer) override { m_owner->m_pointers[id] = pointer; }
        void CoPublisherPutValue(int32_t id, void* pointer, uint32_t) override
        {
            m_owner->m_pointers[id] = pointer;
        }
        void CoReceiveMessage(int32_t id) override { m_owner->m_posts.push_back(id); }
        void CoReceiveMessage(int32_t id, uint32_t) override { m_owner->m_posts.push_back(id); }

    private:
        void record(int32_t id, int32_t value)
        {
            m_owner->m_values[id] = value;
            m_owner->m_puts.push_back({id, value});
        }
        TestHub* m_owner;
    };

    CollaboratorHub m_hub; // declared before the board, which it must outlive
    std::map<int32_t, int32_t> m_values;
    std::map<int32_t, void*> m_pointers;
    std::vector<Put> m_puts;
    std::vector<int32_t> m_posts;
    Board m_board;
};

/// A whole image: its description and its lines, bytesPerLine apart.
struct TestImage
{
    TimageMap map;
    std::vector<uint8_t> bytes;

    /// An image whose byte at offset i holds (i * 131 + i / 7) & 0xFF: no two neighbouring bytes,
    /// lines or pixels are equal, so a lost, doubled or shifted line shows.
    static TestImage pattern(uint32_t format, int32_t width, int32_t height)
    {
        TestImage image;
        image.map.setFormat(format);
        image.map.setWidth(width);
        image.map.setHeight(height);
        image.map.setXResolution(300);
        image.map.setYResolution(300);
        image.bytes.resize(static_cast<size_t>(image.map.bytesPerLine() * std::max(height, 0)));
        for (size_t i = 0; i < image.bytes.size(); ++i)
            image.bytes[i] = static_cast<uint8_t>((i * 131 + i / 7) & 0xFF);
        return image;
    }
    const uint8_t* line(int64_t y) const { return bytes.data() + y * map.bytesPerLine(); }
};

/// A source that serves a TestImage in strips of at most stripHeight lines. With deliverLines below the
/// image's height it announces the full height but runs dry after that many lines.
class StripSource : public TransformSW
{
public:
    StripSource(CollaboratorHub* hub, const TestImage& image, int32_t stripHeight)
        : TransformSW(hub), m_image(image), m_stripHeight(std::max(stripHeight, 1)),
          m_deliverLines(image.map.height())
    {
        setName("StripSource");
    }
    void setDeliverLines(int32_t lines) { m_deliverLines = std::min(lines, m_image.map.height()); }
    int32_t served() const { return m_next; }
    int32_t pulls() const { return m_pulls; }

protected:
    Status postInit() override
    {
        m_outMap = m_image.map;
        m_inMap = m_image.map;
        m_next = 0;
        m_pulls = 0;
        return kErrNone;
    }
    Status preGetImage(int32_t* lines, TlineBuffer* buffer) override
    {
        ++m_pulls;
        const int32_t count = std::min({*lines, m_stripHeight, m_deliverLines - m_next, buffer->lines()});
        const int64_t lineBytes = std::min(buffer->bytesPerLine(), m_image.map.bytesPerLine());
        for (int32_t y = 0; y < count; ++y)
            std::copy_n(m_image.line(m_next + y), lineBytes, buffer->row8(y).data());
        m_next += count;
        *lines = count;
        return kErrNone;
    }
    Status postterm() override
    {
        if (m_next < m_outMap.height())
            m_outMap.setHeight(m_next); // a source that ran dry shortens the maps below it
        return kErrNone;
    }

private:
    const TestImage& m_image;
    int32_t m_stripHeight;
    int32_t m_deliverLines;
    int32_t m_next = 0;
    int32_t m_pulls = 0;
};

/// What a chain delivered: statuses of its phases, its lines as one block and the maps after term.
struct ChainRun
{
    Status init = kErrNone;
    Status pull = kErrNone;
    Status term = kErrNone;
    TimageMap mapAfterInit;
    TimageMap mapAfterTerm;
    int64_t lines = 0;
    std::vector<uint8_t> bytes;

    bool ok() const { return init == kErrNone && pull == kErrNone && term == kErrNone; }
};

/// Runs the chain ending in last as a job does: init, pulls of chunkLines into one buffer until a pull
/// yields no lines (bounded by maxPulls, so that a stage that never ends fails instead of hanging),
/// term. Lines arrive with the stride of the last stage's output map.
inline ChainRun runChain(Transform& last, int32_t chunkLines, int64_t maxPulls = 1 << 20)
{
    ChainRun run;
    run.init = last.init();
    run.mapAfterInit = last.getOutputMap();
    if (run.init == kErrNone) {
        TimageMap bufferMap = last.getOutputMap();
        TlineBuffer buffer(&bufferMap);
        if (!buffer.resize(std::max(chunkLines, 1)))
            run.pull = kErrNoMemory;
        for (int64_t pull = 0; run.pull == kErrNone && pull < maxPulls; ++pull) {
            int32_t lines = chunkLines;
            run.pull = last.getImage(&lines, &buffer);
            if (run.pull != kErrNone || lines == 0)
                break;
            if (lines < 0 || lines > chunkLines) {
                // More lines than were asked for cannot be in the buffer: the stage is at fault.
                ADD_FAILURE() << last.getName() << " delivered " << lines << " lines for a pull of "
                              << chunkLines;
                run.pull = kErrLineRange;
                break;
            }
            for (int32_t y = 0; y < lines && !buffer.empty(); ++y) {
                const auto row = buffer.row8(y);
                run.bytes.insert(run.bytes.end(), row.begin(), row.end());
            }
            run.lines += lines;
        }
    }
    run.term = last.term();
    run.mapAfterTerm = last.getOutputMap();
    return run;
}

/// Links a StripSource over image before stage, runs the two as a chain, unlinks the source again.
inline ChainRun runStage(Transform& stage, const TestImage& image, int32_t stripHeight,
                         int32_t chunkLines = 16)
{
    StripSource source(stage.Hub(), image, stripHeight);
    EXPECT_EQ(stage.setSource(&source), kErrNone);
    ChainRun run = runChain(stage, chunkLines);
    EXPECT_EQ(stage.setSource(nullptr), kErrNone);
    return run;
}

/// Strip heights 1, 2, 3, 7, 64 and the whole image give the same output.
inline void ExpectStripHeightChangesNothing(Transform& stage, const TestImage& image, int32_t chunkLines = 16)
{
    const ChainRun whole = runStage(stage, image, std::max(image.map.height(), 1), chunkLines);
    ASSERT_TRUE(whole.ok());
    for (int32_t height : {1, 2, 3, 7, 64}) {
        const ChainRun strips = runStage(stage, image, height, chunkLines);
        ASSERT_TRUE(strips.ok()) << "strip height " << height;
        EXPECT_EQ(strips.lines, whole.lines) << "strip height " << height;
        EXPECT_TRUE(strips.bytes == whole.bytes) << "strip height " << height;
        EXPECT_TRUE(strips.mapAfterTerm == whole.mapAfterTerm) << "strip height " << height;
    }
}

/// Two jobs in a row on the same stage give the same output.
inline void ExpectSecondJobChangesNothing(Transform& stage, const TestImage& image, int32_t stripHeight = 7,
                                          int32_t chunkLines = 16)
{
    const ChainRun first = runStage(stage, image, stripHeight, chunkLines);
    const ChainRun second = runStage(stage, image, stripHeight, chunkLines);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.lines, first.lines);
    EXPECT_TRUE(second.bytes == first.bytes);
    EXPECT_TRUE(second.mapAfterTerm == first.mapAfterTerm);
}

} // namespace vortal::testing
