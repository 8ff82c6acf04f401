#include "device/control/FoldControlBlocks.h"

#include "core/base/CollaboratorHub.h"
#include "device/control/TgeomControl.h"
#include "device/control/TlutControl.h"
#include "device/control/TmatrixControl.h"
#include "pipeline/frame/TransformHW.h"
#include "pipeline/frame/TransformSW.h"
#include "stages/colour/tone/LutTestSupport.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace vortal {
namespace {

/// A hardware stage that hands out a block (or none) and counts how often it was asked.
class FakeHardware : public TransformHW
{
public:
    FakeHardware(CollaboratorHub* hub, TscanControl* block) : TransformHW(hub), m_block(block) {}
    TscanControl* getDeviceControl() override
    {
        ++asked;
        return m_block;
    }
    int asked = 0;

private:
    TscanControl* m_block;
};

/// What was offered to whom, in order: "stage:block".
using Trace = std::vector<std::string>;

/// A software stage that answers from a table by block name (2 for a block not listed) and notes each
/// offer.
class FakeSoftware : public TransformSW
{
public:
    FakeSoftware(CollaboratorHub* hub, std::string name, Trace* trace,
                 const std::map<const TscanControl*, std::string>* names)
        : TransformSW(hub), m_name(std::move(name)), m_trace(trace), m_names(names)
    {}
    int32_t offerToHardware(TscanControl* block) override
    {
        const std::string blockName = m_names->at(block);
        m_trace->push_back(m_name + ":" + blockName);
        const auto it = answers.find(blockName);
        return it != answers.end() ? it->second : 2;
    }
    std::map<std::string, int32_t> answers;

private:
    std::string m_name;
    Trace* m_trace;
    const std::map<const TscanControl*, std::string>* m_names;
};

/// Hardware G -> M -> L (geometry, matrix, tone blocks), then software A -> B -> C after a source.
class FoldChain : public ::testing::Test
{
protected:
    FoldChain()
    {
        names = {{&geom, "G"}, {&matrix, "M"}, {&lut, "L"}};
        (void)m.setSource(&g);
        (void)l.setSource(&m);
        (void)a.setSource(&source);
        (void)b.setSource(&a);
        (void)c.setSource(&b);
    }
    void expectEachAskedOnce() const
    {
        EXPECT_EQ(g.asked, 1);
        EXPECT_EQ(m.asked, 1);
        EXPECT_EQ(l.asked, 1);
    }

    CollaboratorHub hub;
    TgeomControl geom;
    TmatrixControl matrix;
    TlutControl lut;
    std::map<const TscanControl*, std::string> names;
    Trace trace;
    FakeHardware g{&hub, &geom};
    FakeHardware m{&hub, &matrix};
    FakeHardware l{&hub, &lut};
    FakeHardware source{&hub, nullptr};
    FakeSoftware a{&hub, "A", &trace, &names};
    FakeSoftware b{&hub, "B", &trace, &names};
    FakeSoftware c{&hub, "C", &trace, &names};
};

TEST_F(FoldChain, PassingOnOffersEveryBlockToEveryStageInOrder)
{
    foldControlBlocks(&g, &a);
    EXPECT_EQ(trace, (Trace{"A:G", "B:G", "C:G", "A:M", "B:M", "C:M", "A:L", "B:L", "C:L"}));
    expectEachAskedOnce();
}

TEST_F(FoldChain, BlockThatStopsGoesNoFurtherAndTheNextStartsAtTheFirstSoftwareStage)
{
    b.answers["G"] = 1;
    a.answers["M"] = 1;
    foldControlBlocks(&g, &a);
    EXPECT_EQ(trace, (Trace{"A:G", "B:G", "A:M", "A:L", "B:L", "C:L"}));
    expectEachAskedOnce();
}

TEST_F(FoldChain, StopEndsOfferingAndTheRemainingBlocksAreOnlyProgrammed)
{
    b.answers["M"] = 3;
    foldControlBlocks(&g, &a);
    EXPECT_EQ(trace, (Trace{"A:G", "B:G", "C:G", "A:M", "B:M"}));
    expectEachAskedOnce(); // L programmed, offered to nobody
}

TEST_F(FoldChain, HardwareStageWithoutABlockIsSkipped)
{
    FakeHardware empty(&hub, nullptr);
    (void)empty.setSource(&g);
    (void)m.setSource(&empty);
    foldControlBlocks(&g, &a);
    EXPECT_EQ(trace, (Trace{"A:G", "B:G", "C:G", "A:M", "B:M", "C:M", "A:L", "B:L", "C:L"}));
    EXPECT_EQ(empty.asked, 1);
}

TEST_F(FoldChain, UnknownAnswerCountsAsBlockStopsSoTheWalkEnds)
{
    a.answers["G"] = 7;
    foldControlBlocks(&g, &a);
    EXPECT_EQ(trace, (Trace{"A:G", "A:M", "B:M", "C:M", "A:L", "B:L", "C:L"}));
}

TEST_F(FoldChain, WithoutSoftwareStagesEveryBlockIsProgrammedOnly)
{
    foldControlBlocks(&g, nullptr);
    EXPECT_TRUE(trace.empty());
    expectEachAskedOnce();
}

/// A real tone stage in the chain: the matrix block may not pass it while it works in software, the tone
/// block takes its curve, and after a stage that must stay in software nothing else folds.
TEST(FoldWithTlut, MatrixStopsAtTheToneStageAndTheToneBlockTakesItsCurve)
{
    CollaboratorHub hub;
    test::TestBoard device(&hub);
    test::publishDeviceValues(device, 0, 8, 0, 1);
    TmatrixControl matrix;
    Ttonemap red(Ttonemap::kMaxSize, Ttonemap::kPlain), green(Ttonemap::kMaxSize, Ttonemap::kPlain),
        blue(Ttonemap::kMaxSize, Ttonemap::kPlain);
    TlutControl lut(&red, &green, &blue);
    FakeHardware m(&hub, &matrix);
    FakeHardware l(&hub, &lut);
    (void)l.setSource(&m);
    FakeHardware source(&hub, nullptr);
    test::TestLut first(&hub);
    first.setCommon(test::scrambleCurve(40503, 17));
    test::TestLut second(&hub);
    second.setMode(Tlut::kModeChannels); // differing curves on a device with one table: stays
    second.setChannels(test::scrambleCurve(3, 1), test::scrambleCurve(5, 1), test::scrambleCurve(7, 1));
    test::TestLut third(&hub);
    third.setCommon(test::scrambleCurve(69069, 1));
    (void)first.setSource(&source);
    (void)second.setSource(&first);
    (void)third.setSource(&second);
    test::publishDeviceValues(device, 0, 8, 0, 0);
    first.arm();
    second.arm();
    third.arm();

    foldControlBlocks(&m, &first);
    EXPECT_EQ(matrix.matrix.get(0, 0), 1.0);
    EXPECT_FALSE(first.doesSoftwareWork());
    EXPECT_TRUE(second.doesSoftwareWork());
    EXPECT_TRUE(third.doesSoftwareWork()); // the walk stopped at the second stage
    EXPECT_FALSE(red.differs(*first.commonMap()));
    EXPECT_FALSE(blue.differs(*first.commonMap()));
}

} // namespace
} // namespace vortal
