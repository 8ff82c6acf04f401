// Fuzz target of the page analyser: small pages and setups made from the bytes, fed in strips, with the
// answers checked: regions inside the lines received, finite skews within +-45 degrees, orientation a
// quarter turn, at most 256 regions, blank 0 or 1.

#include "platform/page/PageAnalyser.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Reads the input front to back and gives 0 once it is used up, so a short input still yields a
// full setup. The position never passes the size, which the subtraction for the remaining bytes
// relies on.
struct Bytes
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    uint8_t next() { return at < size ? data[at++] : 0; }
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

constexpr int32_t kResolutions[] = {1, 30, 75, 100, 150, 200, 300, 400, 600, 1200};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in{data, size};
    vortal::PageSetup setup;
    setup.width = 1 + in.next() % 160;
    setup.height = 1 + in.next() % 160;
    const uint8_t flags = in.next();
    setup.depth = (flags & 1) != 0 ? vortal::kPageDepthRgb48 : vortal::kPageDepthGray16;
    setup.grouping = (flags >> 1) & 3;
    setup.resolution = kResolutions[in.next() % std::size(kResolutions)];
    setup.lidColour = in.next();
    const int32_t stripLines = 1 + in.next() % 64;
    // The top flag bit makes the page end early, after 0 to height lines. The extra byte is
    // consumed only in that case.
    const int32_t delivered = (flags & 0x80) != 0 ? int32_t(in.next() % (setup.height + 1)) : setup.height;

    // The pixels: the rest of the bytes, each a level (as 8 bits of a 16-bit sample), repeated to fill.
    const int32_t samples = setup.depth == vortal::kPageDepthRgb48 ? 3 : 1;
    const size_t count = size_t(setup.width) * size_t(setup.height) * size_t(samples);
    std::vector<uint16_t> pixels(count, 0xFFFF);
    const size_t rest = size - in.at;
    // With no bytes left the page stays white, and the test on rest also keeps the modulo from
    // dividing by zero. Multiplying by 257 spreads a byte over the full range: 0x80 becomes 0x8080
    // and 0xFF becomes 0xFFFF.
    for (size_t i = 0; i < count && rest > 0; ++i)
        pixels[i] = uint16_t(data[in.at + i % rest] * 257u);

    std::unique_ptr<vortal::PageAnalyser> analyser = vortal::makePageAnalyser();
    if (analyser->begin(setup) != vortal::PageStatus::kOk)
        return 0;
    // In bytes, two per sample, whereas the pointer offset in the loop below counts samples.
    const int64_t stride = int64_t(setup.width) * samples * 2;
    for (int32_t y = 0; y < delivered; y += stripLines) {
        // The last strip may be shorter: 10 lines in strips of 4 go as 4, 4 and 2.
        const int32_t lines = std::min(stripLines, delivered - y);
        check(analyser->addStrip(pixels.data() + int64_t(y) * setup.width * samples, lines, stride) ==
              vortal::PageStatus::kOk);
    }
    // One line more than still fits: height 10 with 7 delivered offers 4. If nothing was
    // delivered, the count exceeds the buffer by a line, so the refusal must come before any pixel
    // is read. It must also leave the analyser able to finish its input.
    check(analyser->addStrip(pixels.data(), setup.height - delivered + 1, stride) ==
          vortal::PageStatus::kBadStrip);
    check(analyser->endInput() == vortal::PageStatus::kOk);
    if (analyser->analyse() != vortal::PageStatus::kOk)
        return 0;

    const double skew = analyser->skew();
    check(std::isfinite(skew) && skew > -45.0 && skew <= 45.0);
    const int32_t orientation = analyser->orientation();
    check(orientation == 0 || orientation == 90 || orientation == 180 || orientation == 270);
    check(analyser->blankPage() == 0 || analyser->blankPage() == 1);
    const int32_t regions = analyser->regionCount();
    check(regions >= 0 && regions <= 256);
    for (int32_t i = 0; i < regions; ++i) {
        const auto region = analyser->region(i);
        check(region.has_value());
        check(0 <= region->left && region->left < region->right && region->right <= setup.width);
        // The bound is the lines delivered, not the announced height, so with none delivered no
        // region can pass.
        check(0 <= region->top && region->top < region->bottom && region->bottom <= delivered);
        check(std::isfinite(region->skew) && region->skew > -45.0 && region->skew <= 45.0);
        check(region->imageType == vortal::kPageTypeBiLevel || region->imageType == vortal::kPageTypeGrey ||
              region->imageType == vortal::kPageTypeColour);
    }
    check(!analyser->region(regions).has_value());
    return 0;
}
