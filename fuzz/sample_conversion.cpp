// Fuzz target of the sample conversions at the two ends of a chain: the 16-bit conversion after the
// source over every in format, and the 8-bit conversion before the destination over every format family,
// widths 0..300, the fuzzer's bytes as the pixels. Every buffer is exactly as large as its lines, so that
// the sanitizers see any byte read or written outside the strips.

#include "pipeline/frame/Tdest.h"
#include "stages/colour/depth/Tconv8.h"
#include "stages/colour/depth/TunCompress.h"
#include "support/ChainRunner.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using namespace vortal;

constexpr size_t kHeader = 6;
constexpr int32_t kMaxWidth = 300;
constexpr int32_t kMaxHeight = 8;

class FamilyDest : public Tdest
{
public:
    FamilyDest(CollaboratorHub* hub, uint32_t family) : Tdest(hub) { setFormatFamily(family); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader)
        return 0;
    const bool toEightBit = (data[0] & 1) != 0;
    const uint32_t format = data[1] % kPixelFormatCount;
    const uint32_t family = 1 + data[2] % kFamilyDeepB;
    const int32_t width = (data[3] | data[4] << 8) % (kMaxWidth + 1);
    const int32_t height = 1 + (data[5] & 7) % kMaxHeight;
    const int32_t strip = 1 + (data[5] >> 3) % kMaxHeight;

    TimageMap map;
    if (toEightBit)
        map.setFamily(kFamilyWork16);
    // Device YCbCr has no layout of its own: the source sends it as three bytes a pixel.
    map.setFormat(format == kFmtYcc24 ? kFmtRgb24 : format);
    map.setFormat(format);
    map.setWidth(width);
    map.setHeight(height);
    map.setXResolution(300);
    map.setYResolution(300);
    std::vector<uint8_t> pixels(static_cast<size_t>(std::max<int64_t>(map.bytesPerLine(), 0) * height));
    const size_t given = size - kHeader;
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = given > 0 ? data[kHeader + i % given] : static_cast<uint8_t>(i);
    const test::TestImage image = test::TestImage::of(map, std::move(pixels));

    // The stages live on from input to input, as a pipe's stages serve job after job.
    static test::TestHub hub;
    static TunCompress widen(hub.hub(), 1);
    static Tconv8 narrow(hub.hub());
    test::TestSource source(hub.hub(), image, strip);
    if (toEightBit) {
        Tconv8& stage = narrow;
        FamilyDest dest(hub.hub(), family);
        (void)stage.setSource(&source);
        (void)dest.setSource(&stage);
        (void)test::pullChain(dest, 1 + data[0] % 5);
        (void)dest.setSource(nullptr);
        (void)stage.setSource(nullptr);
    } else {
        TunCompress& stage = widen;
        (void)stage.setSource(&source);
        (void)test::pullChain(stage, 1 + data[0] % 5);
        (void)stage.setSource(nullptr);
    }
    return 0;
}
