#pragma once

// Collaborators for the tests of the lookup-table stage and of folding: the device values that the
// device attribute cache will publish, a source of a closed-formula 16-bit image, and a lookup-table
// stage whose curves a test sets.

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "core/base/cCollaborator.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/Tsource.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/colour/tone/Tlut.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace vortal::test {

/// Publishes the device values that decide whether tone curves can move into the device.
class DeviceValues : public cCollaborator
{
public:
    explicit DeviceValues(CollaboratorHub* hub) : cCollaborator(hub)
    {
        for (int32_t id : {kIMscanDeepPixel, kIMhwBitDepth, kIMhwLut10Bit, kIMhwLutPerChannel})
            CoPublish(id);
    }
    ~DeviceValues() override
    {
        for (int32_t id : {kIMscanDeepPixel, kIMhwBitDepth, kIMhwLut10Bit, kIMhwLutPerChannel})
            CoUnpublish(id);
    }

    void set(int32_t deepPixel, int32_t bitDepth, int32_t lut10Bit, int32_t lutPerChannel)
    {
        m_values[kIMscanDeepPixel] = deepPixel;
        m_values[kIMhwBitDepth] = bitDepth;
        m_values[kIMhwLut10Bit] = lut10Bit;
        m_values[kIMhwLutPerChannel] = lutPerChannel;
    }

    int32_t CoPublisherGetValue(int32_t id) override
    {
        const auto it = m_values.find(id);
        return it != m_values.end() ? it->second : 0;
    }

private:
    std::map<int32_t, int32_t> m_values;
};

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

/// Delivers a whole image held in memory, as many lines as asked at a time.
class ImageSource : public Tsource
{
public:
    ImageSource(CollaboratorHub* hub, const TimageMap& map, std::vector<uint16_t> image)
        : Tsource(hub), m_map(map), m_image(std::move(image))
    {
        setName("ImageSource");
    }

    Status getImage(int32_t* lines, TlineBuffer* buffer) override
    {
        const int64_t lineBytes = m_map.bytesPerLine();
        const int32_t count = std::min<int32_t>(*lines, m_map.height() - m_next);
        auto* bytes = reinterpret_cast<const uint8_t*>(m_image.data());
        std::copy(bytes + m_next * lineBytes, bytes + (m_next + count) * lineBytes, buffer->data());
        m_next += count;
        *lines = count;
        return kErrNone;
    }

protected:
    Status postInit() override
    {
        m_outMap = m_map;
        m_next = 0;
        return kErrNone;
    }

private:
    TimageMap m_map;
    std::vector<uint16_t> m_image;
    int32_t m_next = 0;
};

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

/// Pulls the whole image through the chain ending at `last` in strips of `stripLines` lines and
/// returns it, line after line; empty when a call fails.
inline std::vector<uint16_t> pullAll(Transform& last, int32_t stripLines)
{
    std::vector<uint16_t> out;
    if (last.init() != kErrNone)
        return {};
    TlineBuffer strip(&last.outMap());
    if (!strip.resize(stripLines))
        return {};
    const size_t stripSamples = static_cast<size_t>(strip.bytesPerLine() / 2);
    for (;;) {
        int32_t lines = stripLines;
        if (last.getImage(&lines, &strip) != kErrNone)
            return {};
        if (lines == 0)
            break;
        const uint16_t* data = strip.row16(0).data();
        out.insert(out.end(), data, data + stripSamples * static_cast<size_t>(lines));
    }
    if (last.term() != kErrNone)
        return {};
    return out;
}

} // namespace vortal::test
