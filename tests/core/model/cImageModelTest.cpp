#include "core/base/HubPointers.h"
#include "core/images/CImageBase.h"
#include "core/model/ModelFixture.h"
#include "pipeline/pipes/cScannerDocPipe.h"
#include "pipeline/pipes/cScannerNegativePipe.h"
#include "pipeline/pipes/cScannerPrintPipe.h"
#include "pipeline/pipes/cScannerTranspPipe.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vortal::test {
namespace {

using Queue = CImageModelBase::Queue;

/// A model stepped by hand, with nothing scanned.
class ImageModel : public ModelFixture
{
protected:
    ImageModel() { makeModel(); }
};

TEST_F(ImageModel, StartsWithNoImageAndItsPublishedDefaults)
{
    EXPECT_EQ(get(kIMcurrentImageID), 0);
    EXPECT_EQ(get(kIMactiveRenderMode), 1);
    EXPECT_EQ(get(kIMfinalFileType), 3);
    EXPECT_EQ(get(kIMrenderMode), 0);
    EXPECT_EQ(m_model->CurrentLevel(), kFullRes);
    put(kIMpipelineMode, 1);
    EXPECT_EQ(m_model->CurrentLevel(), kScreenRes);
    put(kIMpipelineMode, 0);
    EXPECT_EQ(m_model->CurrentLevel(), kFullRes);
}

TEST_F(ImageModel, PipeFactoryChoosesByPipelineModeAndMediaType)
{
    enum Kind { kNone, kNeg, kTransp, kPrint, kDoc };
    const auto kindOf = [](const cScannerPipe* pipe) {
        if (pipe == nullptr)
            return kNone;
        if (dynamic_cast<const cScannerDocPipe*>(pipe) != nullptr)
            return kDoc;
        if (dynamic_cast<const cScannerNegativePipe*>(pipe) != nullptr)
            return kNeg;
        if (dynamic_cast<const cScannerTranspPipe*>(pipe) != nullptr)
            return kTransp;
        if (dynamic_cast<const cScannerPrintPipe*>(pipe) != nullptr)
            return kPrint;
        return kNone;
    };
    // The photo table, media type -1 to 29.
    const Kind photo[] = {kNone,   kNeg,    kNeg,    kNeg,    kNeg,   kTransp, kTransp, kTransp,
                          kNeg,    kTransp, kNeg,    kTransp, kTransp, kTransp, kTransp, kTransp,
                          kNeg,    kNeg,    kPrint,  kPrint,  kPrint, kPrint,  kNone,   kNone,
                          kNone,   kNone,   kNone,   kTransp, kNeg,   kPrint,  kNone};
    std::scoped_lock guard(m_hub.Services().lock);
    m_engine.publish(kIMmediaType, 0); // the scanner model's value
    const auto image = static_cast<int32_t>(m_model->Images().newImage());
    for (const int32_t mode : {0, 1}) {
        (void)m_engine.CoPutValue(kIMpipelineMode, mode);
        for (int32_t media = -1; media <= 29; ++media) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " media " << media);
            (void)m_engine.CoPutValue(kIMmediaType, media);
            const auto pipe = m_model->CreatePipe(image);
            EXPECT_EQ(kindOf(pipe.get()), mode == 1 ? kDoc : photo[media + 1]);
        }
    }
}

TEST_F(ImageModel, DocumentPipeSetsTheGammaTo18)
{
    std::scoped_lock guard(m_hub.Services().lock);
    const auto image = static_cast<int32_t>(m_model->Images().newImage());
    (void)m_engine.CoPutValue(kIMpipelineMode, 1);
    for (const double gamma : {2.2, 1.805}) {
        SCOPED_TRACE(gamma);
        (void)m_engine.CoPutDouble(kIMdefGamma, gamma);
        const auto pipe = m_model->CreatePipe(image); // its gamma stage publishes the image's gamma
        EXPECT_NEAR(m_engine.CoGetDouble(kIMdefGamma), gamma == 2.2 ? 1.8 : 1.805, 1e-4);
        EXPECT_NEAR(m_engine.CoGetDoubleKeyed(kIMgamma, static_cast<uint32_t>(image)), 1.8, 1e-4);
    }
}

} // namespace
} // namespace vortal::test
