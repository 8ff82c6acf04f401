// Fuzz target of the density-calibrated negative: the input chooses the device's density ranges (any
// doubles, or no record), the rendering peak of the image (any 16.16 value, or none), which image is
// current, the client's levels and cast, an image (size, pixels) and the strip heights, then runs an
// analysis pass and two render passes through the second negative photo stage and the rendering stage,
// and feeds the density curves any film base. Nothing may read outside a line or a curve, divide by
// zero or overflow.

#include "analysis/exposure/TnegDensityCurves.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/ChainPurpose.h"
#include "pipeline/frame/PixelFormat.h"
#include "stages/colour/film/TnegRender.h"
#include "stages/colour/photo/TphotNeg2.h"
#include "support/ChainRunner.h"
#include "support/FuzzBytes.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

using namespace vortal;

constexpr ImageId kImage{7};
constexpr ImageId kOther{8};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    test::FuzzBytes in(data, size);
    test::TestHub hub;
    std::array<double, 6> ranges;
    for (double& v : ranges)
        v = in.f64();
    const uint8_t switches = in.u8();
    hub.publishPointer(kIMnegDensityRanges, switches & 1 ? ranges.data() : nullptr);
    if (switches & 2)
        hub.publish(kIMnegRenderPeak, kImage, in.i32());
    hub.publish(kIMcurrentImageID, switches & 4 ? kOther.value() : kImage.value());
    hub.publish(kIMhwDensityMode, 1);
    for (int32_t id : {kIMhighlight, kIMmidtoneGamma, kIMshadow, kIMhueMidtoneX, kIMhueMidtoneY,
                       kIMhueHighlightX, kIMhueHighlightY, kIMhueShadowX, kIMhueShadowY, kIMsaturation,
                       kIMinvertColors, kIMphotNeg})
        hub.publish(id, in.i32());
    for (int32_t id : {kIMdoAutoExpose, kIMdoAutoColor, kIMautoExpose, kIMautoColor, kIMfadedColor,
                       kIMactivity, kIMautoHighlight, kIMautoMidtoneGamma, kIMautoShadow})
        hub.publish(id, 0);
    for (int32_t id : {kIMautoHueHighlightXY, kIMautoHueMidtoneXY, kIMautoHueShadowXY})
        hub.publishPointer(id, nullptr);

    const int32_t width = 1 + in.u8() % 48;
    const int32_t height = 1 + in.u8() % 40;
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

    TphotNeg2 photo(hub.hub(), kImage);
    TnegRender render(hub.hub(), kImage);
    test::TestSource source(hub.hub(), image, strip);
    if (photo.setSource(&source) != kErrNone || render.setSource(&photo) != kErrNone)
        return 0;
    for (int32_t purpose : {kPurposeAnalysis, kPurposeRender, kPurposeRender}) {
        hub.set(kIMdoAutoExpose, purpose == kPurposeAnalysis);
        hub.set(kIMdoAutoColor, purpose == kPurposeAnalysis);
        if (photo.configure(purpose) != kErrNone)
            return 0;
        (void)test::pullChain(render, strip);
    }
    // The curves alone: any ranges, any film base on any scale.
    TnegDensityCurves curves(static_cast<uint16_t>(in.u16() | 1), true);
    (void)curves.setRanges(ranges);
    curves.setFilmBase(in.u16(), in.u16(), in.u16(), in.u16());
    return 0;
}
