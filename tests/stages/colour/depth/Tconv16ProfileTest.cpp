#include "stages/colour/depth/TunCompress.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/Profiler.h"
#include "support/LogScratch.h"
#include "support/StageHarness.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

class Tconv16Profile : public test::LogScratch
{};

/// The conversion registers its own profiler section and one for the scan source before it, which has
/// none of its own; a source with a section keeps it.
TEST_F(Tconv16Profile, RegistersItsSectionAndTheUpstreamsWhenItHasNone)
{
    writeSettings("Profile=8\n");
    test::TestHub hub;
    hub.hub()->Services().profiler.start(8, "scan");
    const test::TestImage image = test::TestImage::pattern(kFmtRgb24, 4, 4);
    test::TestSource source(hub.hub(), image);
    TunCompress stage(hub.hub(), 1);
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    ASSERT_EQ(source.getProfileSlot(), Transform::kNoProfileSlot);
    ASSERT_EQ(stage.configure(2), kErrNone);
    EXPECT_EQ(stage.getProfileSlot(), Profiler::kFirstRegistered);
    EXPECT_EQ(source.getProfileSlot(), Profiler::kFirstRegistered + 1);
    ASSERT_EQ(stage.configure(2), kErrNone);
    EXPECT_EQ(source.getProfileSlot(), Profiler::kFirstRegistered + 1) << "the source keeps its section";
    (void)stage.setSource(nullptr);
}

} // namespace
} // namespace vortal
