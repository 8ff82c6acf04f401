/*
 * Smooths 16-bit lines by moving each sample a limited way towards its eight neighbours. configure
 * reads the noise reduction flag and both levels, postInit then builds the colour table and
 * decides on the bypass, and processRow hands each line to smoothRow. Colour takes its change from
 * the table, while grey works out its limit from the level on every line. A level changed after
 * postInit therefore affects grey at once but colour only after the next postInit.
 */
#include "stages/spatial/filter/Tsmooth5.h"

#include "core/base/MessageIds.h"
#include "stages/spatial/filter/FiveLineData.h"

#include <algorithm>

namespace vortal {

namespace {

/// The edge pixels at each end that the kernel leaves as they are.
constexpr int32_t kEdge = 2;

template <uint32_t Samples>
void smoothPixels(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width,
                  int32_t level, const int32_t* centredTable)
{
    constexpr int32_t s = static_cast<int32_t>(Samples);
    // Level 4 gives a limit of 64; level 4095 gives 65535, which no 16-bit difference exceeds.
    const int32_t greyLimit = level * 65535 / Tsmooth5::kMaxLevel;
    for (int32_t i = kEdge * s; i < (width - kEdge) * s; ++i) {
        const int32_t c = l2[i];
        const int32_t sum = l1[i - s] + l1[i] + l1[i + s] + l2[i - s] + l2[i + s] + l3[i - s] + l3[i] + l3[i + s];
        int32_t v;
        if constexpr (Samples == 3) {
            // The clamp keeps the index inside the table. At level 4, neighbours all 100 above c
            // give 800, which the table limits to 512 and turns into a change of 48.
            const int32_t d = std::clamp(sum - 8 * c, -Tsmooth5::kDeltaReach, Tsmooth5::kDeltaReach);
            v = c + centredTable[d];
        } else {
            // The shift rounds down, so a difference of -1 moves the sample by -1 while +7 leaves
            // it alone.
            const int32_t d = std::clamp((sum - 8 * c) >> 3, -greyLimit, greyLimit);
            v = c + d;
        }
        out[i] = static_cast<uint16_t>(std::clamp(v, 0, 65535));
    }
}

} // namespace

void smoothRow(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width,
               uint32_t samples, int32_t level, const int32_t* deltaTable)
{
    const size_t lineSamples = static_cast<size_t>(std::max(width, 0)) * samples;
    // Below five pixels the two copied edges would meet or overlap, leaving nothing to smooth.
    if (width < 2 * kEdge + 1 || (samples != 1 && samples != 3)) {
        copySamples(l2, out, lineSamples);
        return;
    }
    const size_t edge = static_cast<size_t>(kEdge) * samples;
    copySamples(l2, out, edge);
    copySamples(l2 + lineSamples - edge, out + lineSamples - edge, edge);
    const int32_t* centred = deltaTable + Tsmooth5::kDeltaReach;
    if (samples == 3)
        smoothPixels<3>(out, l1, l2, l3, width, level, centred);
    else
        smoothPixels<1>(out, l1, l2, l3, width, level, centred);
}

Tsmooth5::Tsmooth5(CollaboratorHub* hub, int32_t imageId) : Tbuf5(hub)
{
    setName("Tsmooth5");
    setStageImage(ImageId(imageId));
    // Named with its class because a virtual call in a constructor does not reach a derived
    // override.
    Tsmooth5::setLevelOn(4);
}

Tsmooth5::~Tsmooth5() = default;

void Tsmooth5::setLevelOn(int32_t level)
{
    m_levelOn = static_cast<int16_t>(std::clamp<int32_t>(level, 0, kMaxLevel));
}

void Tsmooth5::setLevelOff(int32_t level)
{
    m_levelOff = static_cast<int16_t>(std::clamp<int32_t>(level, 0, kMaxLevel));
}

Status Tsmooth5::configure(int32_t)
{
    m_noiseReduction = imageValue(kIMnoiseReduction) != 0;
    setLevelOn(CoGetValue(kIMhwNoiseReductionLevel));
    setLevelOff(CoGetValue(kIMhwBaseSmoothLevel));
    return kErrNone;
}

Status Tsmooth5::postInit()
{
    const bool applies = m_levelOn > 0 && (m_noiseReduction || m_levelOff >= 1);
    m_skipTransform = !applies || !fiveLineFilters(m_inMap, getName());
    // At level 4095 the product is 2146926600, just within int32, so a larger factor or top level
    // would overflow. From level 32 on the limit reaches 4096, and the table no longer changes.
    const int32_t limit = level() * 524280 / kMaxLevel;
    for (int32_t v = -kDeltaReach; v <= kDeltaReach; ++v)
        m_deltaTable[static_cast<size_t>(v + kDeltaReach)] = std::clamp(v, -limit, limit) * 3 / 32;
    return Tbuf5::postInit();
}

int32_t Tsmooth5::processRow(uint16_t* out, const uint16_t*, const uint16_t* l1, const uint16_t* l2,
                             const uint16_t* l3, const uint16_t*)
{
    smoothRow(out, l1, l2, l3, m_inMap.width(), m_inMap.samples(), level(), m_deltaTable.data());
    return 1;
}

} // namespace vortal
