#pragma once

#include "pipeline/frame/PixelProbe.h"
#include "pipeline/frame/Transform.h"
#include "support/TestSource.h"

#include <cstring>
#include <vector>

namespace vortal::test {

/// A 16-bit working map of the format (one or three samples).
inline TimageMap work16Map(uint32_t format, int32_t width, int32_t height, uint32_t level = kFullRes)
{
    TimageMap map = testMap(format, width, height);
    map.setFamily(kFamilyWork16);
    map.setFormat(format);
    map.setLevel(level);
    return map;
}

/// An image of the map holding the samples, line after line without padding.
inline TestImage imageOf16(const TimageMap& map, const std::vector<uint16_t>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    if (!bytes.empty())
        std::memcpy(bytes.data(), samples.data(), bytes.size());
    return TestImage::of(map, std::move(bytes));
}

/// An upstream stage that answers every probe with one colour.
class ProbeAnswer : public Transform
{
public:
    ProbeAnswer(CollaboratorHub* hub, std::array<uint16_t, 3> colour, int32_t answer = 1)
        : Transform(hub), m_colour(colour), m_answer(answer)
    {
    }
    int32_t probePixel(PixelProbe* probe) override
    {
        probe->colour = m_colour;
        return m_answer;
    }

private:
    std::array<uint16_t, 3> m_colour;
    int32_t m_answer;
};

} // namespace vortal::test
