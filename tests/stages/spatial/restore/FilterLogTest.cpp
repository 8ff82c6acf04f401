/*
 * Runs two filter stages with logging on and checks that the log says why a stage refused a job,
 * skipped its work or passed the image through. Both tests follow the same order: write the
 * settings, start the log, publish the image's values on a hub, configure the stage, pull an image
 * through it, then read the log file back as text. The log grows over a whole test, so the counts
 * cover all pulls made up to that point.
 */
#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/TImageRecDest.h"
#include "stages/spatial/SpatialTestSupport.h"
#include "stages/spatial/filter/Tautosharp.h"
#include "stages/spatial/restore/Tretinex.h"
#include "support/LogScratch.h"

#include <gtest/gtest.h>
#include <sstream>

namespace vortal {
namespace {

constexpr int32_t kImage = 21;

/// Answers the image's retinex buffer at every level, as the image record does.
class RetinexRecord : public cCollaborator
{
public:
    RetinexRecord(CollaboratorHub* hub, TImageRecDest* dest) : cCollaborator(hub), m_dest(dest)
    {
        CoPublishKeyed(kIMimageBuffer, ImageId(kImage).key());
        CoPublishKeyed(kIMimageBufferValid, ImageId(kImage).key());
    }
    // In the test the record is declared after the hub and the buffer, so it is destroyed first
    // and withdraws both keys while the hub still exists.
    ~RetinexRecord() override
    {
        CoUnpublishKeyed(kIMimageBuffer, ImageId(kImage).key());
        CoUnpublishKeyed(kIMimageBufferValid, ImageId(kImage).key());
    }
    void* CoPublisherGetIndexedPointer(int32_t id, uint32_t kind, uint32_t, uint32_t) override
    {
        return id == kIMimageBuffer && kind == kRetinexBuffer ? m_dest : nullptr;
    }
    // Answers 0 whatever is asked, kIMimageBufferValid included, so the buffer is offered but not
    // reported as valid.
    int32_t CoPublisherGetIndexedValue(int32_t, uint32_t, uint32_t, uint32_t) override { return 0; }

private:
    // Not owned; the caller keeps the buffer alive for as long as the record is published.
    TImageRecDest* m_dest;
};

class FilterLog : public test::LogScratch
{
protected:
    // Returns whole lines in file order. The text may stand anywhere in the line, and case counts.
    // A log that cannot be read is taken as empty and gives no lines.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> found;
        std::istringstream text(logFile("Pipelines").value_or(""));
        for (std::string line; std::getline(text, line);)
            if (line.find(prefix) != std::string::npos)
                found.push_back(line);
        return found;
    }
};

TEST_F(FilterLog, RetinexSaysWhyItRefusesOrPasses)
{
    // The settings must be on disk before LogInit. The checks below compare complete lines for
    // equality, so a date or time in them would break the match.
    writeSettings("LogEnable=1\nLogLevel=3\nPipelines=3\nLogNoDateTime=1\n");
    LogInit();
    test::TestHub hub;
    hub.publish(kIMretinex, ImageId(kImage), 1);
    TImageRecDest dest(hub.hub(), kImage, kFullRes);
    RetinexRecord record(hub.hub(), &dest);
    Tretinex stage(hub.hub(), kImage);
    test::TestImage image = test::work16Image(kFmtRgb48, 20, 8);
    image.map.setLevel(kFullRes);

    // 20 x 8 pixels of 6 bytes are 960 bytes, so this budget is one byte short.
    hub.hub()->Services().wholeImageBudget = 959;
    ASSERT_EQ(stage.configure(4), kErrNone);
    // The refusal comes from init, before a line is pulled.
    EXPECT_EQ(test::pullStage(stage, image, 4).init, kErrNoMemory);
    EXPECT_EQ(linesStartingWith("Tretinex: the mask pass"),
              std::vector<std::string>{"Tretinex: the mask pass needs 960 bytes, the budget is 959"});

    // Without a mask the analysis pass passes each strip with the line.
    ASSERT_EQ(stage.configure(1), kErrNone);
    // The budget is still 959 here, so this pass shows that the limit does not stop a job without
    // the mask.
    const test::ChainRun run = test::pullStage(stage, image, 3, 3);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run.bytes == image.bytes);
    EXPECT_EQ(linesStartingWith("TRetinex - Ignoring error").size(), 3u) << "one line a strip (3 + 3 + 2 lines)";
    EXPECT_EQ(linesStartingWith("TRetinex - Ignoring error").front(),
              "TRetinex - Ignoring error: no kRetinexBuffer for id=21 res=2 pipe=1");
}

TEST_F(FilterLog, AdaptiveSharpeningSaysWhyItSkips)
{
    writeSettings("LogEnable=1\nLogLevel=3\nPipelines=3\nLogNoDateTime=1\n");
    LogInit();
    test::TestHub hub;
    // The image is at level 2, so entry 2 is the one that matters; its 0 stands for an estimate
    // that was not computed.
    std::array<float, 4> estimates{1.0f, 1.0f, 0.0f, 1.0f};
    hub.publish(kIMautoSharpen, ImageId(kImage), 1);
    hub.publish(kIMsharpenLevel, ImageId(kImage), 2);
    hub.publishPointer(kIMsharpnessEstimate, ImageId(kImage), estimates.data());
    Tautosharp stage(hub.hub(), kImage);
    ASSERT_EQ(stage.configure(0), kErrNone);
    test::TestImage image = test::work16Image(kFmtRgb48, 40, 40);
    image.map.setLevel(2);
    ASSERT_TRUE(test::pullStage(stage, image, 8).ok());
    EXPECT_EQ(linesStartingWith("Tautosharp: sharpness estimate not computed").size(), 2u)
        << "an estimate never measured reads as the neutral 1.0";
    // 40 lines in strips of 8 take five pulls, yet the line is written once.
    EXPECT_EQ(linesStartingWith("Tautosharp: getImage, m_skipTransform = true").size(), 1u) << "once a job";

    // The hub was given a pointer to this array, so the new estimate needs no second publish, just
    // a new configure.
    estimates[2] = 0.003f;
    ASSERT_EQ(stage.configure(0), kErrNone);
    ASSERT_TRUE(test::pullStage(stage, image, 8).ok());
    EXPECT_EQ(linesStartingWith("Tautosharp: res level = 2, applying sharpness = 0.0030").size(), 1u);
    // This prefix has a capital S, unlike the one above, so the two searches pick out different
    // messages.
    EXPECT_EQ(linesStartingWith("TautoSharp: res level"),
              std::vector<std::string>{"TautoSharp: res level = 2, Sharpness=0.0030, targetSharpness = 0.4000, "
                                       "m_strength = 2, Lambda = 1.5000, Th0 =      2, kernels = {25 x 35, 7 x 11}, "
                                       "k = 3"})
        << "the set-up line, its arguments in the order it always had (the gain under Lambda, lambda under Th0)";
}

} // namespace
} // namespace vortal
