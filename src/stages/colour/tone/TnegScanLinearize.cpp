/*
 * Builds the three channel curves of a negative scan from calibration values that arrive as hub
 * messages. Each message goes through `takeValue`, which stores the value and marks the curves
 * dirty. `preInit` creates missing curves and calls `makeTables` while they are dirty, so several
 * changes between two passes cost one rebuild. `Tlut` then does the mapping of the strips, and
 * other objects on the hub can reach the curves by pointer.
 */
#include "stages/colour/tone/TnegScanLinearize.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace vortal {

namespace {

constexpr int32_t kTableIds[] = {kIMnegLinTable1, kIMnegLinTable2, kIMnegLinTable3, kIMnegLinTableCommon};
constexpr int32_t kValueIds[] = {kIMnegLinLevelRed, kIMnegLinLevelGreen, kIMnegLinLevelBlue,
                                 kIMnegLinGainRed,  kIMnegLinGainGreen,  kIMnegLinGainBlue,
                                 kIMnegLinGammaRed, kIMnegLinGammaGreen, kIMnegLinGammaBlue,
                                 kIMnegUseFixedLin, kIMhwDensityMode};
/// Levels in density mode are in 1/256 of full scale, with fixed linearisation in 12-bit units.
constexpr double kDensityLevelScale = 65536.0 / 256.0;
constexpr double kFixedLevelScale = 65536.0 / 4095.0;

} // namespace

TnegScanLinearize::TnegScanLinearize(CollaboratorHub* hub, ImageId image) : Tlut(hub), m_imageId(image)
{
    setName("TnegScanLinearize");
    setStageImage(image);
    m_lutMode = kModeChannels;
    m_skipTransform = false;
    if (CoHasPublisher(kIMnegLinTable1)) {
        for (int32_t id : kTableIds)
            CoSubscribe(id); // another instance publishes its curves; this one builds its own
    } else {
        m_tablePublisher = true;
        for (int32_t id : kTableIds)
            CoPublish(id);
    }
    for (int32_t id : kValueIds)
        CoSubscribe(id);
}

// The tables are unpublished before the members are destroyed, because `CoPublisherGetPointer`
// hands out the raw curve pointers.
TnegScanLinearize::~TnegScanLinearize()
{
    if (m_tablePublisher)
        for (int32_t id : kTableIds)
            CoUnpublish(id);
    for (int32_t id : kValueIds)
        CoUnsubscribe(id);
}

int32_t TnegScanLinearize::CoPublisherGetValue(int32_t id, uint32_t key)
{
    return cCollaborator::CoPublisherGetValue(id, key);
}

void* TnegScanLinearize::CoPublisherGetPointer(int32_t id, uint32_t)
{
    return CoPublisherGetPointer(id);
}

// The stage keeps ownership of the curve it returns. Publishing starts in the constructor but the
// curves are created in `preInit`, so a caller that asks earlier gets null.
void* TnegScanLinearize::CoPublisherGetPointer(int32_t id)
{
    switch (id) {
    case kIMnegLinTable1:
        return m_redMap.get();
    case kIMnegLinTable2:
        return m_greenMap.get();
    case kIMnegLinTable3:
        return m_blueMap.get();
    case kIMnegLinTableCommon:
        return m_commonMap.get();
    default:
        return nullptr;
    }
}

// Finds the array slot by subtracting the red id, which needs the three ids of a group to be
// consecutive in the order red, green, blue. Any id marks the curves dirty, even one that stores
// nothing.
void TnegScanLinearize::takeValue(int32_t id)
{
    if (id >= kIMnegLinLevelRed && id <= kIMnegLinLevelBlue)
        m_levels[static_cast<size_t>(id - kIMnegLinLevelRed)] = CoGetDouble(id);
    else if (id >= kIMnegLinGainRed && id <= kIMnegLinGainBlue)
        m_gains[static_cast<size_t>(id - kIMnegLinGainRed)] = CoGetDouble(id);
    else if (id >= kIMnegLinGammaRed && id <= kIMnegLinGammaBlue)
        m_gammas[static_cast<size_t>(id - kIMnegLinGammaRed)] = CoGetDouble(id);
    else if (id == kIMnegUseFixedLin)
        m_fixedLinearization = CoGetValue(id) != 0;
    else if (id == kIMhwDensityMode)
        m_densityMode = CoGetValue(id) != 0;
    m_tablesDirty = true;
}

void TnegScanLinearize::CoReceiveMessage(int32_t id)
{
    takeValue(id);
}

void TnegScanLinearize::CoReceiveMessage(int32_t id, uint32_t)
{
    takeValue(id);
}

// Density mode wins when both switches are on. A level of 100 gives 25600 in density mode, 1600
// with fixed linearisation (100 x 65536 / 4095 = 1600.39) and 100 with neither. Clamping before
// the cast keeps huge and infinite levels within `int32_t`; NaN would pass through the clamp, so
// it is taken out first.
int32_t TnegScanLinearize::startOf(double level) const
{
    const double scaled = m_densityMode          ? level * kDensityLevelScale
                          : m_fixedLinearization ? level * kFixedLevelScale
                                                 : level;
    if (std::isnan(scaled))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(scaled), double{kLowestStart}, double{kHighestStart}));
}

Status TnegScanLinearize::preInit()
{
    m_softwareWork = true;
    m_skipTransform = false;
    std::unique_ptr<Ttonemap>* maps[] = {&m_redMap, &m_greenMap, &m_blueMap};
    for (std::unique_ptr<Ttonemap>* map : maps) {
        if (*map != nullptr)
            continue;
        // A new curve has no calibration in it yet, so it forces a build even when no value
        // changed.
        m_tablesDirty = true;
        try {
            *map = std::make_unique<Ttonemap>(kFullCurveSize, Ttonemap::kPlain);
        } catch (const std::bad_alloc&) {
            map->reset();
        }
        if (*map == nullptr || (*map)->size() != kFullCurveSize) {
            map->reset();
            return LogError(kErrNoMemory);
        }
    }
    if (m_tablesDirty)
        makeTables();
    return kErrNone;
}

void TnegScanLinearize::makeTables()
{
    if (m_redMap == nullptr || m_greenMap == nullptr || m_blueMap == nullptr)
        return;
    std::unique_ptr<Ttonemap> gamma;
    try {
        gamma = std::make_unique<Ttonemap>(m_redMap->size(), Ttonemap::kFine);
    } catch (const std::bad_alloc&) {
        return; // the previous curves stay in use, and the next pass tries again
    }
    if (gamma->size() == 0)
        return;
    const int32_t max = m_redMap->size() - 1;
    Ttonemap* maps[] = {m_redMap.get(), m_greenMap.get(), m_blueMap.get()};
    // The order changes the result: for a value at 0.25 of full scale, a gain of 2 and a gamma
    // curve that takes the square root, gamma first gives 0.5 x 2 = 1.0, while gain first gives
    // the root of 0.5, about 0.71.
    const bool gammaFirst = m_densityMode || m_fixedLinearization;
    for (size_t c = 0; c < 3; ++c) {
        maps[c]->setIdentity();
        maps[c]->rescaleValues(startOf(m_levels[c]), max, 0, max);
    }
    const auto applyGamma = [&] {
        for (size_t c = 0; c < 3; ++c) {
            gamma->makeGamma(m_gammas[c]);
            maps[c]->compose(*gamma);
        }
    };
    const auto applyGain = [&] {
        for (size_t c = 0; c < 3; ++c)
            maps[c]->multiply(std::isfinite(m_gains[c]) ? m_gains[c] : 1.0);
    };
    if (gammaFirst) {
        applyGamma();
        applyGain();
    } else {
        applyGain();
        applyGamma();
    }
    m_tablesDirty = false;
}

} // namespace vortal
