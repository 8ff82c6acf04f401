#include "core/model/ModelFixture.h"

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

class ImageModel : public ModelFixture
{
protected:
    ImageModel() { makeModel(); }
};

TEST_F(ImageModel, StartsWithNoImageAndItsPublishedDefaults)
{
    std::scoped_lock guard(m_hub.Services().lock);
    EXPECT_EQ(m_engine.CoGetValue(kIMcurrentImageID), 0);
    EXPECT_EQ(m_engine.CoGetValue(kIMactiveRenderMode), 1);
    EXPECT_EQ(m_engine.CoGetValue(kIMfinalFileType), 3);
    EXPECT_EQ(m_model->CurrentLevel(), kFullRes);
}

} // namespace
} // namespace vortal::test
