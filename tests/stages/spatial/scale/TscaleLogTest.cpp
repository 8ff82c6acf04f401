#include "stages/spatial/scale/Tscale.h"

#include "core/base/Log.h"
#include "pipeline/frame/ChainPurpose.h"
#include "stages/spatial/SpatialTestSupport.h"
#include "stages/spatial/scale/TscaleBCX.h"
#include "stages/spatial/scale/TscaleBCY.h"
#include "support/LogScratch.h"

#include <gtest/gtest.h>
#include <sstream>

namespace vortal {
namespace {

class TscaleLog : public test::LogScratch
{};

/// The scaling stage's own "Init" line carries its request letters; a non-square input names the height it
/// gives the vertical scaler; a refused request is logged after the sizes.
TEST_F(TscaleLog, InitLinesWithRequestLettersAndTheNonSquareHeight)
{
    writeSettings("LogEnable=1\nLogLevel=3\nPipelines=3\nLogNoDateTime=1\n");
    LogInit();
    test::TestHub hub;
    TscaleBCX x(hub.hub());
    TscaleBCY y(hub.hub());
    Tscale scale(hub.hub(), &x, &y);
    const test::TestImage image = test::work16Image(kFmtGray16, 300, 600, 300, 600);
    test::TestSource source(hub.hub(), image, 50);
    ASSERT_EQ(scale.setSource(&source), kErrNone);
    (void)scale.configure(kPurposeRender);
    scale.setResolution(150);
    scale.setSize(IntPair(100, 100));
    ASSERT_EQ(scale.init(), kErrNone);
    (void)scale.term();
    (void)scale.configure(kPurposeRender);
    scale.setResolution(150);
    ASSERT_EQ(scale.init(), kErrNone);
    (void)scale.term();
    (void)scale.configure(kPurposeRender);
    scale.setResolution(11);
    ASSERT_EQ(scale.init(), kErrBadGeometry);
    (void)scale.setSource(nullptr);

    std::vector<std::string> lines;
    std::istringstream text(logFile("Pipelines").value_or(""));
    for (std::string line; std::getline(text, line);)
        if (line.rfind("Init *Tscale", 0) == 0 || line.rfind("Init  Tscale", 0) == 0 ||
            line.rfind("Tscale", 0) == 0)
            lines.push_back(line);
    const std::vector<std::string> expected = {
        // A size with a resolution keeps the input's pixel aspect in the fit and widens the width.
        "Tscale not square - set BCX output width=100",
        "Init *Tscale                    w 75   h 150   rx 75   ry 150  SR ",
        "Tscale not square - set BCY output height=150",
        "Init *Tscale                    w 150   h 300   rx 150   ry 150   R ",
        // Refused: nothing decided, the input's sizes.
        "Init  Tscale                    w 300   h 600   rx 300   ry 600   R ",
    };
    EXPECT_EQ(lines, expected);
}

} // namespace
} // namespace vortal
