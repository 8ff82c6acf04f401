// Fuzz target of the filter stages: the five-line smoothing, descreening and selective smoothing (RGB and
// YCbCr), the fixed sharpening at every kernel mode, the table sharpening, the adaptive sharpening at every kernel size and the sharpness
// measurement, over images of 1..80 x 1..48 pixels of one, three or four samples, with strips and pulls
// of any height and an upstream that may end early; the fuzzer's bytes as settings and pixels. Every
// strip is exactly as large as its lines, so that the sanitizers see any sample read or written outside.

#include "analysis/stages/TsharpMeasure.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "stages/spatial/filter/Tautosharp.h"
#include "stages/spatial/filter/TbiselSmooth5.h"
#include "stages/spatial/filter/Tdescreen.h"
#include "stages/spatial/filter/TsharpMap.h"
#include "stages/spatial/filter/Tsmooth5.h"
#include "support/ChainRunner.h"
#include "support/FixedSharpStage.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace vortal;

constexpr size_t kHeader = 10;
constexpr int32_t kImage = 1;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader)
        return 0;
    const uint32_t formats[] = {kFmtRgb48, kFmtGray16, kFmtRgbi64};
    const uint32_t format = formats[data[0] % 3];
    const int32_t width = 1 + data[1] % 80;
    const int32_t height = 1 + data[2] % 48;
    const int32_t strip = 1 + data[3] % 9;
    const int32_t chunk = 1 + data[4] % 17;
    const int32_t stage = data[5] % 7;
    const int32_t deliver = data[6] % 4 == 0 ? data[6] % (height + 1) : height;
    const float sharpness[] = {0.1f, 0.02f, 0.007f, 0.003f, 0.0008f, 1.0f, 0.0f, -1.0f};

    test::TestHub hub;
    hub.publish(kIMnoiseReduction, ImageId(kImage), 1);
    hub.publish(kIMhwNoiseReductionLevel, (data[7] << 8 | data[8]) - 4000);
    hub.publish(kIMhwBaseSmoothLevel, data[8]);
    hub.publish(kIMdemoire, ImageId(kImage), 1);
    hub.publish(kIMsharpenLevel, ImageId(kImage), data[7] % 6);
    for (int32_t l = 0; l < 5; ++l)
        hub.publish(kIMsharpMapAmount0 + l, static_cast<int8_t>(data[8]) * 3);
    hub.publish(kIMautoSharpen, ImageId(kImage), 1);
    std::array<float, 4> estimates{};
    estimates.fill(sharpness[data[9] % 8]);
    hub.publishPointer(kIMsharpnessEstimate, ImageId(kImage), estimates.data());

    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setFormat(format);
    map.setWidth(width);
    map.setHeight(height);
    map.setLevel(data[9] % 5);
    std::vector<uint8_t> pixels(static_cast<size_t>(map.bytesPerLine() * height));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = kHeader + i < size ? data[kHeader + i] : static_cast<uint8_t>(i * 131);
    const test::TestImage image = test::TestImage::of(map, std::move(pixels));

    std::unique_ptr<Transform> filter;
    switch (stage) {
    case 0:
        filter = std::make_unique<Tsmooth5>(hub.hub(), kImage);
        break;
    case 1:
        filter = std::make_unique<Tdescreen>(hub.hub(), kImage);
        break;
    case 2:
    case 3: {
        auto bisel = std::make_unique<TbiselSmooth5>(hub.hub(), stage == 3);
        bisel->setOption(1);
        filter = std::move(bisel);
        break;
    }
    case 4:
        filter = std::make_unique<TsharpMap>(hub.hub(), kImage);
        break;
    case 5:
        filter = std::make_unique<Tautosharp>(hub.hub(), kImage);
        break;
    default:
        filter = std::make_unique<test::FixedSharpStage>(hub.hub(), kImage, data[8] % 6);
        break;
    }
    TsharpMeasure measure(hub.hub(), kImage);
    (void)filter->configure(0);
    (void)measure.configure(1);
    test::TestSource source(hub.hub(), image, strip);
    source.setDeliverLines(deliver);
    (void)measure.setSource(&source);
    (void)filter->setSource(&measure);
    const test::ChainRun run = test::pullChain(*filter, chunk, 4096);
    if (!run.fault.empty() || run.lines > height)
        __builtin_trap();
    (void)filter->setSource(nullptr);
    (void)measure.setSource(nullptr);
    return 0;
}
