/*
 * Changes 16-bit lines by looking up each sample's Laplacian in a signed table of changes.
 * postInit builds that table once per job from the device's amount for the sharpen level and the
 * map's sharpen scale, and postterm frees it, so lines must be processed between the two. The row
 * kernels inherited from Tsharp all lead through mapLine to sharpMapRow, so modes 1 to 4 give the
 * same result here.
 */
#include "stages/spatial/filter/TsharpMap.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/Saturate.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/spatial/filter/FiveLineData.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vortal {

namespace {

constexpr int32_t kTableCentre = 65536;
constexpr int32_t kTableSize = 2 * kTableCentre;
constexpr int32_t kLevels = 5;
// Replaces a level outside 0..4, and also names the middle amount that images with a sharpen scale
// are drawn towards.
constexpr int32_t kDefaultAmountLevel = 2;

template <int32_t S>
void mapPixels(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width,
               const int32_t* centred)
{
    // The first and last pixel are left out because i - S and i + S would read outside the line.
    for (int32_t i = S; i < (width - 1) * S; ++i) {
        const int32_t c = l2[i];
        // Four times a 16-bit sample can reach 262140, far past the table, so the clamp keeps the
        // index valid. At strength 1, c = 1000 with four neighbours of 900 gives 400, and the
        // output is 1400.
        const int32_t lap = std::clamp(4 * c - l1[i] - l3[i] - l2[i - S] - l2[i + S], -TsharpMap::kLaplacianReach,
                                       TsharpMap::kLaplacianReach);
        out[i] = static_cast<uint16_t>(std::clamp(c + centred[lap], 0, 65535));
    }
}

} // namespace

void sharpMapRow(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width,
                 uint32_t samples, const int32_t* deltaTable)
{
    const size_t lineSamples = static_cast<size_t>(std::max(width, 0)) * samples;
    // Copying first means that the early return and the two edge pixels need no further work.
    // `out` must not be the line `l2`, because the left neighbour is read after its output has
    // been written.
    copySamples(l2, out, lineSamples);
    if (width < 3 || deltaTable == nullptr || (samples != 1 && samples != 3))
        return;
    // Points at the entry for Laplacian 0, so that negative values can index directly.
    const int32_t* centred = deltaTable + kTableCentre;
    if (samples == 3)
        mapPixels<3>(out, l1, l2, l3, width, centred);
    else
        mapPixels<1>(out, l1, l2, l3, width, centred);
}

TsharpMap::TsharpMap(CollaboratorHub* hub, int32_t imageId) : Tsharp(hub, imageId)
{
    setName("TsharpMap");
}

TsharpMap::~TsharpMap() = default;

double TsharpMap::strengthFor(int32_t amount, bool scaled, double sharpenScale)
{
    // Widened before abs, since the most negative int32 has no positive counterpart in 32 bits.
    const auto magnitude = static_cast<double>(std::abs(static_cast<int64_t>(amount)));
    // Amount 25 gives 0.125 and amount -25 gives -0.0625; a sharpen scale of 4 doubles either.
    double strength = std::pow(magnitude / 100.0, 1.5);
    if (amount < 0)
        strength = -0.5 * strength;
    if (scaled && std::isfinite(sharpenScale) && sharpenScale >= 0.0)
        strength *= std::sqrt(sharpenScale);
    return strength;
}

Status TsharpMap::postInit()
{
    m_responseMap = std::make_unique<Ttonemap>(Ttonemap::kMaxSize, Ttonemap::kPlain);
    if (m_responseMap->size() != Ttonemap::kMaxSize)
        return LogError(kErrNoMemory);
    try {
        m_deltaTable.assign(static_cast<size_t>(kTableSize), 0);
    } catch (const std::bad_alloc&) {
        return LogError(kErrNoMemory);
    }
    const int32_t level = m_level >= 0 && m_level < kLevels ? m_level : kDefaultAmountLevel;
    int32_t amount = CoGetValue(kIMsharpMapAmount0 + level);
    const bool scaled = m_inMap.hasSharpenScale();
    const int32_t middle = CoGetValue(kIMsharpMapAmount0 + kDefaultAmountLevel);
    // With a sharpen scale, the amount goes halfway to the middle one: 80 with a middle of 50
    // becomes 65. The 64-bit sum cannot overflow.
    if (scaled && amount != middle)
        amount = static_cast<int32_t>((static_cast<int64_t>(amount) + middle) / 2);
    if (CoGetValue(kIMsharpMapFlag) != 0 && imageValue(kIMimageType) == 0)
        amount = 0;
    m_strength = strengthFor(amount, scaled, m_inMap.sharpenScale());

    const double g = std::fabs(m_strength);
    const std::span<uint16_t> map = m_responseMap->writableEntries();
    // The cap of 16384 also makes each entry fit 16 bits. With g = 0.125, entry 400 is 50.
    for (int32_t i = 0; i < Ttonemap::kMaxSize; ++i)
        map[static_cast<size_t>(i)] = static_cast<uint16_t>(std::min(saturateCast<int32_t>(i * g), kMaxChange));
    const int32_t sign = m_strength >= 0.0 ? 1 : -1;
    for (int32_t d = -kTableCentre; d < kTableCentre; ++d) {
        // Reading -d - 1 folds -65536..-1 onto 65535..0, so d = -65536 still has an entry. With g
        // = 0.125, d = -400 reads entry 399 and changes by -49, while d = 400 changes by 50.
        const int32_t change = d >= 0 ? map[static_cast<size_t>(d)] : -map[static_cast<size_t>(-d - 1)];
        m_deltaTable[static_cast<size_t>(d + kTableCentre)] = sign * change;
    }
    // Must come before the base call: Tsharp::postInit may set the bypass for its own reasons, and
    // assigning afterwards would wipe that.
    m_skipTransform = m_strength == 0.0;
    return Tsharp::postInit();
}

Status TsharpMap::postterm()
{
    m_responseMap.reset();
    // Swapping with an empty vector gives the memory back, which clear() would not promise.
    std::vector<int32_t>().swap(m_deltaTable);
    return Tsharp::postterm();
}

int16_t TsharpMap::mapLine(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3,
                           uint32_t samples)
{
    sharpMapRow(out, l1, l2, l3, m_inMap.width(), samples, m_deltaTable.data());
    return 0;
}

#define VORTAL_SHARP_MAP_KERNEL(name, samples)                                                                      \
    int16_t TsharpMap::name(uint16_t* out, const uint16_t*, const uint16_t* l1, const uint16_t* l2,               \
                            const uint16_t* l3, const uint16_t*)                                                   \
    {                                                                                                              \
        return mapLine(out, l1, l2, l3, samples);                                                                  \
    }
VORTAL_SHARP_MAP_KERNEL(sharpGrey1, 1)
VORTAL_SHARP_MAP_KERNEL(sharpGrey2, 1)
VORTAL_SHARP_MAP_KERNEL(sharpGrey3, 1)
VORTAL_SHARP_MAP_KERNEL(sharpGrey4, 1)
VORTAL_SHARP_MAP_KERNEL(sharpRgb1, 3)
VORTAL_SHARP_MAP_KERNEL(sharpRgb2, 3)
VORTAL_SHARP_MAP_KERNEL(sharpRgb3, 3)
VORTAL_SHARP_MAP_KERNEL(sharpRgb4, 3)
#undef VORTAL_SHARP_MAP_KERNEL

} // namespace vortal
