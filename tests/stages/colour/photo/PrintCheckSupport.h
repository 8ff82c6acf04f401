#pragma once

// The print and document photo stages run as the jobs run them: an analysis pass (the analysis chain's
// purpose), the published automatic values taken into the image's settings as the image attributes
// take them, then a render pass. The chain is the print pipe's: source, print linearisation, photo stage.

#include "core/base/DoublePair.h"
#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/ChainPurpose.h"
#include "stages/colour/photo/PhotoTestSupport.h"
#include "stages/colour/tone/TlinearizePrint.h"
#include "support/PrintCheckImages.h"
#include "support/StageHarness.h"

#include <memory>

namespace vortal::test {

inline constexpr ImageId kPrintImage{3};

/// A hub with everything the print chain reads: the photo ids, the print analyser's, the linearisation's
/// (neutral device values).
/// The values the print chain (linearisation, print photo stage, print analyser) reads, at neutral device
/// settings.
inline void publishPrintChainIds(TestHub& hub)
{
    publishPhotoIds(hub);
    for (int32_t id : {kIMdefUseBrightnessContrast, kIMdefBrightness, kIMdefContrast, kIMdefHighlight,
                       kIMdefShadow, kIMrestoreAutoLevels, kIMautoFindAlgorithm, kIMuseADF,
                       kIMdocSourceFlagA, kIMdocSourceFlagB, kIMhwDensityMode, kIMprintLinBandCenter,
                       kIMprintLinBandWidth, kIMprintUseFixedLin, kIMdensityCurveEnable})
        hub.publish(id, 0);
    hub.publish(kIMdeviceHighlight, 1200); // the neutral calibration: print white 52428
    hub.publish(kIMdeviceShadow, 1000);    // print black 0
    for (int32_t id : {kIMprintLinGammaR, kIMprintLinGammaG, kIMprintLinGammaB, kIMprintLinGammaCommon,
                       kIMprintLinGainR, kIMprintLinGainG, kIMprintLinGainB, kIMprintLinGainCommon})
        hub.publish(id, doubleToFixed(1.0));
    for (int32_t id : {kIMprintLinLevelR, kIMprintLinLevelG, kIMprintLinLevelB, kIMprintLinLevelCommon})
        hub.publish(id, 0);
}

struct PrintChainHub : TestHub
{
    PrintChainHub() { publishPrintChainIds(*this); }
};

/// What an analysis pass published for the image.
struct Published
{
    int32_t highlight = 0;
    int32_t midtone = 0;
    int32_t shadow = 0;
    DoublePair cast;
    bool castPut = false;
};

inline Published publishedFor(TestHub& hub, ImageId image)
{
    Published p;
    p.highlight = hub.value(kIMautoHighlight, image);
    p.midtone = hub.value(kIMautoMidtoneGamma, image);
    p.shadow = hub.value(kIMautoShadow, image);
    if (const auto* cast = static_cast<const DoublePair*>(hub.pointer(kIMautoHueMidtoneXY, image))) {
        p.cast = *cast;
        p.castPut = true;
    }
    return p;
}

/// The automatic values become the image's settings, as the attributes take them after an automatic
/// analysis.
inline void takeIntoSettings(TestHub& hub, ImageId image, const Published& p)
{
    hub.set(kIMhighlight, image, p.highlight);
    hub.set(kIMmidtoneGamma, image, p.midtone);
    hub.set(kIMshadow, image, p.shadow);
    hub.set(kIMhueMidtoneX, image, doubleToFixed(p.cast.x));
    hub.set(kIMhueMidtoneY, image, doubleToFixed(p.cast.y));
}

/// Source > TlinearizePrint > photo stage, run once for a purpose.
inline ChainRun runPrintChain(TlinearizePrint& lin, Transform& photo, TestSource& source, int32_t purpose,
                              int32_t chunkLines = 32)
{
    EXPECT_EQ(lin.configure(purpose), kErrNone);
    EXPECT_EQ(photo.configure(purpose), kErrNone);
    EXPECT_EQ(lin.setSource(&source), kErrNone);
    EXPECT_EQ(photo.setSource(&lin), kErrNone);
    ChainRun run = runChain(photo, chunkLines);
    EXPECT_EQ(photo.setSource(nullptr), kErrNone);
    EXPECT_EQ(lin.setSource(nullptr), kErrNone);
    return run;
}

} // namespace vortal::test
