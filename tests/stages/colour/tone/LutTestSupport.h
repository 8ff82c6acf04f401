#pragma once

// Helpers for the tests of the lookup-table stage and of folding: the device values that the device
// attribute cache will publish, a closed-formula 16-bit image, and a lookup-table stage whose curves a
// test sets. Sources, hubs and chain runs come from the test kit.

#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/colour/tone/Tlut.h"
#include "support/StageHarness.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace vortal::test {

/// Publishes the device values that decide whether tone curves can move into the device, as the device
/// attribute cache will.
inline void publishDeviceValues(TestBoard& device, int32_t deepPixel, int32_t bitDepth, int32_t lut10Bit,
                                int32_t lutPerChannel)
{
    device.publish(kIMscanDeepPixel, deepPixel);
    device.publish(kIMhwBitDepth, bitDepth);
    device.publish(kIMhwLut10Bit, lut10Bit);
    device.publish(kIMhwLutPerChannel, lutPerChannel);
}

/// A 16-bit map of the working family.
inline TimageMap work16Map(uint32_t format, int32_t width, int32_t height)
{
    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setFormat(format);
    map.setWidth(width);
    map.setHeight(height);
    return map;
}

/// A sample of the test image: spread over the whole 16-bit range, different in every channel.
inline uint16_t imageSample(int64_t x, int64_t y, int64_t c)
{
    return static_cast<uint16_t>((x * 2654435761u + y * 40503u + c * 9973u + (x * y) % 251) & 0xFFFF);
}

/// The whole image of a map, line after line (bytes per line / 2 samples a line).
inline std::vector<uint16_t> wholeImage(const TimageMap& map)
{
    const int64_t lineSamples = map.bytesPerLine() / 2;
    std::vector<uint16_t> image(static_cast<size_t>(lineSamples * map.height()));
    const int64_t spp = std::max<int64_t>(1, map.samples());
    for (int64_t y = 0; y < map.height(); ++y)
        for (int64_t i = 0; i < lineSamples; ++i)
            image[static_cast<size_t>(y * lineSamples + i)] = imageSample(i / spp, y, i % spp);
    return image;
}

/// The image of a map whose samples are the given words (the source's given pixels).
inline TestImage wordsImage(const TimageMap& map, const std::vector<uint16_t>& words)
{
    std::vector<uint8_t> bytes(words.size() * 2);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return TestImage::of(map, std::move(bytes));
}

/// A curve of 65536 entries with entry s = (s x multiplier + offset) mod 65536: for an odd multiplier
/// every value once, so that a sample looked up in the wrong curve shows.
inline std::unique_ptr<Ttonemap> scrambleCurve(uint32_t multiplier, uint32_t offset)
{
    auto curve = std::make_unique<Ttonemap>(Ttonemap::kMaxSize, Ttonemap::kPlain);
    const std::span<uint16_t> e = curve->writableEntries();
    for (uint32_t s = 0; s < e.size(); ++s)
        e[s] = static_cast<uint16_t>((s * multiplier + offset) & 0xFFFF);
    return curve;
}

/// A lookup-table stage whose mode and curves the test sets.
class TestLut : public Tlut
{
public:
    explicit TestLut(CollaboratorHub* hub) : Tlut(hub) {}

    void setMode(int16_t mode) { m_lutMode = mode; }
    void setCommon(std::unique_ptr<Ttonemap> c) { m_commonMap = std::move(c); }
    void setChannels(std::unique_ptr<Ttonemap> r, std::unique_ptr<Ttonemap> g, std::unique_ptr<Ttonemap> b)
    {
        m_redMap = std::move(r);
        m_greenMap = std::move(g);
        m_blueMap = std::move(b);
    }
    /// Re-arms the stage as the start of a job does.
    void arm() { (void)preInit(); }
};

} // namespace vortal::test
