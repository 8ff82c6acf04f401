// Fuzz target of the negative-film stages: the input chooses the device's linearisation calibration and
// switches, the film density step, the crosstalk records (any doubles: NaN, infinities, huge values),
// the client's levels and cast, an image (size, black and white, pixels) and the strip heights, then runs
// an analysis pass and a render pass through linearisation, the negative photo stage, the crosstalk
// correction and the rendering stage. Nothing may read outside a line or a curve, divide by zero or
// overflow.

#include "core/base/MessageIds.h"
#include "pipeline/frame/ChainPurpose.h"
#include "pipeline/frame/PixelFormat.h"
#include "stages/colour/film/TinterImage.h"
#include "stages/colour/film/TnegRender.h"
#include "stages/colour/film/TpaperInterImage.h"
#include "stages/colour/photo/TphotNeg.h"
#include "stages/colour/tone/TnegScanLinearize.h"
#include "support/ChainRunner.h"
#include "support/FuzzBytes.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace vortal;

constexpr ImageId kImage{7};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    test::FuzzBytes in(data, size);
    test::TestHub hub;
    for (int32_t id = kIMnegLinLevelRed; id <= kIMnegLinGammaBlue; ++id)
        hub.publish(id, in.i32());
    hub.publish(kIMnegUseFixedLin, in.i32());
    hub.publish(kIMhwDensityMode, in.i32());
    hub.publish(kIMnegFilmDensity, in.i32());
    std::array<double, 18> coefficients;
    std::array<double, 9> matrix;
    for (double& v : coefficients)
        v = in.f64();
    for (double& v : matrix)
        v = in.f64();
    const uint8_t records = in.u8();
    hub.publishPointer(kIMinterImageCoefficients, records & 1 ? coefficients.data() : nullptr);
    hub.publishPointer(kIMinterImageMatrix, records & 2 ? matrix.data() : nullptr);
    for (int32_t id : {kIMhighlight, kIMmidtoneGamma, kIMshadow, kIMhueMidtoneX, kIMhueMidtoneY,
                       kIMsaturation, kIMinvertColors, kIMphotNeg})
        hub.publish(id, in.i32());
    for (int32_t id : {kIMdoAutoExpose, kIMdoAutoColor, kIMautoExpose, kIMautoColor, kIMfadedColor,
                       kIMactivity, kIMautoHighlight, kIMautoMidtoneGamma, kIMautoShadow})
        hub.publish(id, 0);
    hub.publishPointer(kIMautoHueMidtoneXY, nullptr);

    const int32_t width = 1 + in.u8() % 48;
    const int32_t height = 1 + in.u8() % 40;
    const bool monochrome = in.u8() & 1;
    const int32_t strip = 1 + in.u8() % 16;
    test::TestImage image;
    image.map.setFamily(kFamilyWork16);
    image.map.setFormat(kFmtRgb48);
    image.map.setWidth(width);
    image.map.setHeight(height);
    image.map.setXResolution(300);
    image.map.setYResolution(300);
    image.map.setLevel(2);
    image.bytes.resize(static_cast<size_t>(image.map.bytesPerLine() * height));
    for (size_t i = 0; i + 1 < image.bytes.size(); i += 2) {
        const uint16_t v = in.u16();
        std::memcpy(image.bytes.data() + i, &v, 2);
    }

    TnegScanLinearize linearize(hub.hub(), kImage);
    TphotNeg photo(hub.hub(), kImage);
    photo.setMonochrome(monochrome);
    TpaperInterImage paper(hub.hub());
    TnegRender render(hub.hub(), kImage);
    test::TestSource source(hub.hub(), image, strip);
    if (linearize.setSource(&source) != kErrNone || photo.setSource(&linearize) != kErrNone ||
        paper.setSource(&photo) != kErrNone || render.setSource(&paper) != kErrNone)
        return 0;
    for (int32_t purpose : {kPurposeAnalysis, kPurposeRender}) {
        hub.set(kIMdoAutoExpose, purpose == kPurposeAnalysis);
        hub.set(kIMdoAutoColor, purpose == kPurposeAnalysis);
        if (photo.configure(purpose) != kErrNone)
            return 0;
        (void)test::pullChain(render, strip);
    }
    // The correction alone on arbitrary pixels.
    TinterImage correction(hub.hub());
    if (correction.begin()) {
        for (int i = 0; i < 16; ++i) {
            uint16_t r = in.u16(), g = in.u16(), b = in.u16();
            correction.correct(r, g, b);
        }
    }
    return 0;
}
