/*
 * Produces the simulated scan one line at a time, so a line can be computed without those before
 * it. fillLine chooses the picture: the plain formula is written sample by sample, while the bed
 * scene is first filled with the bed level and then overdrawn where a pixel centre falls inside a
 * rectangle. Nothing is kept between calls, so the result depends only on the image's fields and
 * the line number.
 */
#include "platform/driver/SimulatedImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vortal {
namespace {

// Coefficients of the line formula (see the header).
constexpr uint64_t kColumn8 = 5, kLine8 = 13, kChannel8 = 67, kOffset8 = 3;
constexpr uint64_t kColumn16 = 97, kLine16 = 1031, kChannel16 = 16411, kOffset16 = 7;

// A rectangle's levels: the formula mapped into 32..200 (8 bits) or 32..200 times 257 (16 bits).
constexpr uint32_t kSceneLow8 = 32, kSceneSpan8 = 200 - 32;
constexpr uint32_t kSceneLow16 = 32 * 257, kSceneSpan16 = (200 - 32) * 257;

void store(uint8_t* at, uint16_t value, int32_t bitsPerSample)
{
    // A byte copy, since a 16-bit sample may land at an odd address of the byte buffer.
    if (bitsPerSample > 8)
        std::memcpy(at, &value, sizeof value);
    else
        *at = static_cast<uint8_t>(value);
}

/// The turn of a rectangle, worked out once a line.
struct Turned
{
    // Held by reference, so the rectangle must outlive this object.
    const BedRectangle& rect;
    double cosine;
    double sine;
    // For a rectangle of 800 x 600 units this is 500.
    double reach; // half the diagonal: no point farther from the centre lies inside

    explicit Turned(const BedRectangle& r)
        : rect(r), cosine(std::cos(r.degrees * std::numbers::pi / 180.0)),
          sine(std::sin(r.degrees * std::numbers::pi / 180.0)), reach(0.5 * std::hypot(r.width, r.height))
    {}

    bool contains(double x, double y) const
    {
        const double dx = x - rect.centreX, dy = y - rect.centreY;
        // Turns the offset back onto the rectangle's own axes. The strict comparisons below leave
        // a point on an edge outside.
        const double u = dx * cosine + dy * sine, v = -dx * sine + dy * cosine;
        return std::abs(u) < 0.5 * rect.width && std::abs(v) < 0.5 * rect.height;
    }
};

} // namespace

bool BedRectangle::contains(double x, double y) const
{
    return Turned(*this).contains(x, y);
}

uint16_t SimulatedImage::sample(int64_t line, int64_t column, int32_t channel, int32_t bitsPerSample)
{
    const auto y = static_cast<uint64_t>(line);
    const auto x = static_cast<uint64_t>(column);
    const auto c = static_cast<uint64_t>(channel);
    if (bitsPerSample > 8)
        return static_cast<uint16_t>((kColumn16 * x + kLine16 * y + kChannel16 * c + kOffset16) & 0xFFFFu);
    return static_cast<uint16_t>((kColumn8 * x + kLine8 * y + kChannel8 * c + kOffset8) & 0xFFu);
}

uint16_t SimulatedImage::sceneSample(int64_t line, int64_t column, int32_t channel, int32_t bitsPerSample)
{
    const uint32_t f = sample(line, column, channel, bitsPerSample);
    // The product fits 32 unsigned bits: at most 65535 * 43176 = 2829539160.
    if (bitsPerSample > 8)
        return static_cast<uint16_t>(kSceneLow16 + f * kSceneSpan16 / 0xFFFFu);
    return static_cast<uint16_t>(kSceneLow8 + f * kSceneSpan8 / 0xFFu);
}

double SimulatedImage::bedX(int64_t column) const
{
    // A resolution below 1 counts as 1, which avoids a division by zero. At 600 dots per inch
    // column 0 lies 0.25 units right of windowLeft.
    return windowLeft + (static_cast<double>(column) + 0.5) * kBedUnitsPerInch / std::max(xResolution, 1);
}

double SimulatedImage::bedY(int64_t line) const
{
    return windowTop + (static_cast<double>(line) + 0.5) * kBedUnitsPerInch / std::max(yResolution, 1);
}

void SimulatedImage::fillLine(int64_t line, std::span<uint8_t> out) const
{
    if (picture == SimulatedPicture::kBedScene) {
        fillBedSceneLine(line, out);
        return;
    }
    uint8_t* at = out.data();
    for (int64_t x = 0; x < width; ++x) {
        for (int32_t c = 0; c < channels; ++c) {
            const uint16_t value = sample(line, x, c, bitsPerSample);
            if (bitsPerSample > 8) {
                std::memcpy(at, &value, sizeof value);
                at += sizeof value;
            } else {
                *at++ = static_cast<uint8_t>(value);
            }
        }
    }
}

void SimulatedImage::fillBedSceneLine(int64_t line, std::span<uint8_t> out) const
{
    const int64_t bytes = bytesPerSample();
    const uint16_t bed = bedSample(bitsPerSample);
    for (int64_t i = 0; i < int64_t{width} * channels; ++i)
        store(out.data() + i * bytes, bed, bitsPerSample);

    const double y = bedY(line);
    const double unitsPerColumn = static_cast<double>(kBedUnitsPerInch) / std::max(xResolution, 1);
    for (const BedRectangle& r : kBedScene) {
        const Turned turned(r);
        if (std::abs(y - r.centreY) >= turned.reach)
            continue;
        // Only the columns whose centres lie within reach of the rectangle's centre can be inside.
        const double first = (r.centreX - turned.reach - windowLeft) / unitsPerColumn - 0.5;
        const double last = (r.centreX + turned.reach - windowLeft) / unitsPerColumn - 0.5;
        // Rounded outwards and clipped to the image; contains() then decides exactly. For the
        // first rectangle at 300 dots per inch and windowLeft 0, the range 99.5 to 1099.5 becomes
        // columns 99 to 1100.
        const int64_t x0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(first)));
        const int64_t x1 = std::min<int64_t>(width - 1, static_cast<int64_t>(std::ceil(last)));
        for (int64_t x = x0; x <= x1; ++x) {
            if (!turned.contains(bedX(x), y))
                continue;
            uint8_t* at = out.data() + x * channels * bytes;
            for (int32_t c = 0; c < channels; ++c)
                store(at + c * bytes, sceneSample(line, x, c, bitsPerSample), bitsPerSample);
        }
    }
}

} // namespace vortal
