#include "core/images/CDefaultImageAttributes.h"
#include "core/images/CImageAttributes.h"
#include "pipeline/frame/ChainPurpose.h"
#include "stages/colour/photo/PhotoTestSupport.h"

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

/// The analysis pass's results land in the image's own attributes, and a render pass reads the user's
/// settings from them.
TEST(TphotoWithImageAttributes, ResultsReachTheImagesAttributes)
{
    CollaboratorHub hub;
    constexpr ImageId kImage{5};
    CDefaultImageAttributes defaults(&hub); // the clamps of the image's values
    CImageAttributes attributes(&hub, kImage.key());
    TestPhoto stage(&hub, kImage, photoPolicy(1));
    cCollaborator reader(&hub);
    ASSERT_EQ(stage.configure(kPurposeAnalysis), kErrNone);
    stage.setDoAutoExpose(true);
    stage.setDoAutoColor(true);
    const TestImage image = coordinateImage(40, 30);
    ASSERT_TRUE(runStage(stage, image, 7).ok());
    // The automatic levels become the image's levels.
    EXPECT_EQ(reader.CoGetValueKeyed(kIMhighlight, kImage.key()), 20);
    EXPECT_EQ(reader.CoGetValueKeyed(kIMshadow, kImage.key()), -30);
    EXPECT_EQ(reader.CoGetValueKeyed(kIMmidtoneGamma, kImage.key()), 7);
    // The automatic cast becomes the image's midtone cast.
    const auto* cast =
        static_cast<const DoublePair*>(reader.CoGetPointerKeyed(kIMhueMidtoneXY, kImage.key()));
    ASSERT_NE(cast, nullptr);
    const DoublePair got = *cast;
    EXPECT_DOUBLE_EQ(got.x, stage.recorder.nextVectors[1].x);
    EXPECT_DOUBLE_EQ(got.y, stage.recorder.nextVectors[1].y);
}

} // namespace
} // namespace vortal::test
