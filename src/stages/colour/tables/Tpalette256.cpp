#include "stages/colour/tables/Tpalette256.h"

#include <algorithm>

namespace vortal {

namespace {

struct Colour
{
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};

constexpr uint16_t kFull = 255;
constexpr uint16_t kHalf = 128;
constexpr Colour kBlack{0, 0, 0};
constexpr Colour kWhite{kFull, kFull, kFull};
constexpr Colour kSilver{192, 192, 192};

/// The cube's levels run from 255 down to 0 in steps of 51 (six levels per channel).
constexpr int kCubeStep = 51;
constexpr int kCubeLevels = 6;
/// The ramps run in steps of 17 (255 / 15), between 238 and 17.
constexpr int kRampStep = 17;
constexpr int kRampTop = 238;
constexpr int kRampBottom = 17;

/// The seven half-intensity colours in the order the standard palette lists them (red, green, blue each
/// from 128 to 0, blue innermost, black left out).
constexpr std::array<Colour, 7> kHalfColoursStandard{{
    {kHalf, kHalf, kHalf},
    {kHalf, kHalf, 0},
    {kHalf, 0, kHalf},
    {kHalf, 0, 0},
    {0, kHalf, kHalf},
    {0, kHalf, 0},
    {0, 0, kHalf},
}};

/// The same seven colours in the order of the top-up.
constexpr std::array<Colour, 7> kHalfColoursTopUp{{
    {kHalf, 0, 0},
    {0, kHalf, 0},
    {kHalf, kHalf, 0},
    {0, 0, kHalf},
    {kHalf, 0, kHalf},
    {0, kHalf, kHalf},
    {kHalf, kHalf, kHalf},
}};

/// The ramp levels of the standard palette: the multiples of 17 from 221 down to 34 that the cube does not
/// hold (204, 153, 102 and 51 are cube levels).
constexpr std::array<uint16_t, 8> kStandardRampLevels{221, 187, 170, 136, 119, 85, 68, 34};

/// Entry 223 of the standard palette.
constexpr int16_t kSilverEntry = 223;
/// The standard palette exchanges the colours of these two entries.
constexpr int16_t kSwapFirst = 15;
constexpr int16_t kSwapSecond = 86;

/// The top-up counts the colours it has considered: it starts at 8 after the basic and half-intensity
/// colours, counts each grey and each cube colour considered, and stops taking cube colours at 214.
constexpr int kTopUpCounterStart = 8;
constexpr int kTopUpCubeLimit = 214;

constexpr uint16_t cubeLevel(int k)
{
    return static_cast<uint16_t>(kFull - kCubeStep * k);
}

} // namespace

Tpalette256::Tpalette256()
{
    clear();
}

Tpalette256& Tpalette256::operator=(const Tpalette256* source)
{
    if (source != nullptr && source != this)
        *this = *source;
    return *this;
}

void Tpalette256::clear()
{
    m_count = 0;
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_entries[i] = PaletteEntry{static_cast<uint16_t>(i), 0, 0, 0};
}

void Tpalette256::setCount(int16_t count)
{
    m_count = std::clamp<int16_t>(count, 0, kMaxEntries);
}

bool Tpalette256::append(uint16_t red, uint16_t green, uint16_t blue)
{
    if (full())
        return false;
    const auto position = static_cast<uint16_t>(m_count);
    m_entries[position] = PaletteEntry{position, red, green, blue};
    ++m_count;
    return true;
}

bool Tpalette256::contains(const PaletteEntry& colour) const
{
    const auto used = m_entries.begin() + std::clamp<int16_t>(m_count, 0, kMaxEntries);
    return std::any_of(m_entries.begin(), used, [&](const PaletteEntry& e) { return e.sameColour(colour); });
}

void Tpalette256::appendIfMissing(uint16_t red, uint16_t green, uint16_t blue)
{
    if (!full() && !contains(PaletteEntry{0, red, green, blue}))
        (void)append(red, green, blue);
}

void Tpalette256::makeCube()
{
    m_count = 0;
    for (int r = 0; r < kCubeLevels; ++r)
        for (int g = 0; g < kCubeLevels; ++g)
            for (int b = 0; b < kCubeLevels; ++b)
                (void)append(cubeLevel(r), cubeLevel(g), cubeLevel(b));
}

void Tpalette256::makeStandard()
{
    makeCube();
    for (const Colour& c : kHalfColoursStandard)
        (void)append(c.red, c.green, c.blue);
    (void)append(kSilver.red, kSilver.green, kSilver.blue);
    // Four ramps: greys, reds, greens, blues.
    for (const uint16_t v : kStandardRampLevels)
        (void)append(v, v, v);
    for (const uint16_t v : kStandardRampLevels)
        (void)append(v, 0, 0);
    for (const uint16_t v : kStandardRampLevels)
        (void)append(0, v, 0);
    for (const uint16_t v : kStandardRampLevels)
        (void)append(0, 0, v);
    static_assert(kSilverEntry == kCubeEntries + kHalfColoursStandard.size());
    static_assert(kSilverEntry + 1 + 4 * kStandardRampLevels.size() == kMaxEntries);

    // Exchange the colours of two entries; each keeps its own index.
    PaletteEntry& first = m_entries[kSwapFirst];
    PaletteEntry& second = m_entries[kSwapSecond];
    std::swap(first, second);
    std::swap(first.index, second.index);
}

void Tpalette256::fillStandardColours()
{
    for (const Colour& c : {kBlack, kWhite, kSilver})
        appendIfMissing(c.red, c.green, c.blue);
    for (const Colour& c : kHalfColoursTopUp)
        appendIfMissing(c.red, c.green, c.blue);

    int considered = kTopUpCounterStart;
    for (int v = kRampTop; v >= kRampBottom && !full(); v -= kRampStep, ++considered) {
        const auto level = static_cast<uint16_t>(v);
        appendIfMissing(level, level, level);
    }

    // Cube colours that are neither grey nor pure primaries (two zero channels).
    for (int r = 0; r < kCubeLevels && considered < kTopUpCubeLimit && !full(); ++r) {
        for (int g = 0; g < kCubeLevels && considered < kTopUpCubeLimit && !full(); ++g) {
            for (int b = 0; b < kCubeLevels && considered < kTopUpCubeLimit && !full(); ++b) {
                const uint16_t red = cubeLevel(r), green = cubeLevel(g), blue = cubeLevel(b);
                const bool grey = red == green && green == blue;
                const int zeros = (red == 0) + (green == 0) + (blue == 0);
                if (grey || zeros == 2)
                    continue;
                appendIfMissing(red, green, blue);
                ++considered;
            }
        }
    }

    for (int channel = 0; channel < 3 && !full(); ++channel) {
        for (int v = kRampTop; v >= kRampBottom && !full(); v -= kRampStep) {
            const auto level = static_cast<uint16_t>(v);
            appendIfMissing(channel == 0 ? level : 0, channel == 1 ? level : 0, channel == 2 ? level : 0);
        }
    }
}

} // namespace vortal
