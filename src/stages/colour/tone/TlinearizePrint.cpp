/*
 * Turns hub coefficients into four lookup tables that the base class maps lines through. Messages
 * only store changed settings and mark the tables stale; preInit creates the tables on first use
 * and builds them if they are stale or another form now applies. postInit then decides whether
 * lines are mapped at all and lets the base class prepare its lookups from the finished tables.
 * One index, 0 to 2 for the channels and 3 for the common curve, runs through the id lists, the
 * coefficients and the tables.
 */
#include "stages/colour/tone/TlinearizePrint.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <cmath>

namespace vortal {

namespace {

constexpr int32_t kTableIds[] = {kIMprintLinTable1, kIMprintLinTable2, kIMprintLinTable3, kIMprintLinTable4};
constexpr int32_t kGammaIds[] = {kIMprintLinGammaR, kIMprintLinGammaG, kIMprintLinGammaB, kIMprintLinGammaCommon};
constexpr int32_t kLevelIds[] = {kIMprintLinLevelR, kIMprintLinLevelG, kIMprintLinLevelB, kIMprintLinLevelCommon};
constexpr int32_t kGainIds[] = {kIMprintLinGainR, kIMprintLinGainG, kIMprintLinGainB, kIMprintLinGainCommon};
constexpr int32_t kOtherIds[] = {kIMprintLinBandCenter, kIMprintLinBandWidth, kIMprintUseFixedLin,
                                 kIMdensityCurveEnable};
constexpr int32_t kFull = 65535;
/// Form A: red and green raised by this factor.
constexpr double kDensityGain = 1.1;

/// The band in 64 bits, held to the table.
int32_t clampIndex(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, kFull));
}

/// A gamma of 0 or below (or not a number) is 1.0; a level or gain that is not a number is its default.
double usable(double v, double fallback, bool positive)
{
    if (!std::isfinite(v) || (positive && v <= 0.0))
        return fallback;
    return v;
}

} // namespace

TlinearizePrint::TlinearizePrint(CollaboratorHub* hub) : Tlut(hub)
{
    setName("TlinearizePrint");
    m_lutMode = kModeChannels;
    // m_publisher records which side was taken, because the destructor must undo that same one.
    if (!CoHasPublisher(kIMprintLinTable1)) {
        m_publisher = true;
        for (int32_t id : kTableIds)
            CoPublish(id);
    } else {
        for (int32_t id : kTableIds)
            CoSubscribe(id);
    }
    for (size_t t = 0; t < 4; ++t) {
        CoSubscribe(kGammaIds[t]);
        CoSubscribe(kLevelIds[t]);
        CoSubscribe(kGainIds[t]);
    }
    for (int32_t id : kOtherIds)
        CoSubscribe(id);
}

TlinearizePrint::~TlinearizePrint()
{
    if (m_publisher)
        for (int32_t id : kTableIds)
            CoUnpublish(id);
    for (size_t t = 0; t < 4; ++t) {
        CoUnsubscribe(kGammaIds[t]);
        CoUnsubscribe(kLevelIds[t]);
        CoUnsubscribe(kGainIds[t]);
    }
    for (int32_t id : kOtherIds)
        CoUnsubscribe(id);
    if (!m_publisher)
        for (int32_t id : kTableIds)
            CoUnsubscribe(id);
}

// The maps are created in preInit, so before the first pass the result is null, also for a reader
// that asks for a published table.
Ttonemap* TlinearizePrint::table(size_t t) const
{
    switch (t) {
    case 0:
        return m_redMap.get();
    case 1:
        return m_greenMap.get();
    case 2:
        return m_blueMap.get();
    default:
        return m_commonMap.get();
    }
}

void* TlinearizePrint::CoPublisherGetPointer(int32_t id)
{
    for (size_t t = 0; t < 4; ++t)
        if (id == kTableIds[t])
            return table(t);
    return nullptr;
}

void TlinearizePrint::CoReceiveMessage(int32_t id)
{
    // Storing only real differences means that a repeated message causes no rebuild. Values go
    // through usable first, since a stored NaN would differ from itself and mark the tables stale
    // at each message.
    const auto follow = [this](double& stored, double now) {
        if (now != stored) {
            stored = now;
            m_stale = true;
        }
    };
    for (size_t t = 0; t < 4; ++t) {
        Coefficients& c = m_tables[t];
        if (id == kGammaIds[t])
            return follow(c.gamma, usable(CoGetDouble(id), 1.0, true));
        if (id == kLevelIds[t])
            return follow(c.level, usable(CoGetDouble(id), 0.0, false));
        if (id == kGainIds[t])
            return follow(c.gain, usable(CoGetDouble(id), 1.0, false));
    }
    const auto followInt = [this](int32_t& stored, int32_t now) {
        if (now != stored) {
            stored = now;
            m_stale = true;
        }
    };
    switch (id) {
    case kIMprintLinBandCenter:
        followInt(m_bandCenter, CoGetValue(id));
        break;
    case kIMprintLinBandWidth:
        followInt(m_bandWidth, CoGetValue(id));
        break;
    case kIMprintUseFixedLin:
        if ((CoGetValue(id) != 0) != m_fixedForm) {
            m_fixedForm = !m_fixedForm;
            m_stale = true;
        }
        break;
    case kIMdensityCurveEnable:
        if ((CoGetValue(id) != 0) != m_densityCurve) {
            m_densityCurve = !m_densityCurve;
            // The mode switches the band off by zeroing it. A band message that arrives meanwhile
            // is still stored, but the builders ignore the band while the mode is on; leaving the
            // mode reads the hub's values again.
            if (m_densityCurve) {
                m_bandCenter = 0;
                m_bandWidth = 0;
            } else {
                m_bandCenter = CoGetValue(kIMprintLinBandCenter);
                m_bandWidth = CoGetValue(kIMprintLinBandWidth);
            }
            m_stale = true;
        }
        break;
    default:
        break;
    }
}

int32_t TlinearizePrint::startIndex(double scaledLevel)
{
    constexpr double kLowest = -32768.0;
    constexpr double kHighest = 65534.0;
    if (!std::isfinite(scaledLevel))
        return 0;
    // The clamp comes before the cast, which is undefined for values outside int32_t. The top of
    // 65534 keeps the start below the end of 65535 that the builders pass to rescaleValues. A
    // scaled level of -3.7 becomes -3.
    return static_cast<int32_t>(std::clamp(std::trunc(scaledLevel), kLowest, kHighest));
}

bool TlinearizePrint::densityForm() const
{
    const bool docSource =
        CoGetValue(kIMdocSourceFlagB) != 0 || CoGetValue(kIMdocSourceFlagA) != 0 || CoGetValue(kIMuseADF) != 0;
    return !m_fixedForm && docSource && CoGetValue(kIMhwDensityMode) != 0;
}

Status TlinearizePrint::preInit()
{
    const Status status = Tlut::preInit();
    std::unique_ptr<Ttonemap>* owned[] = {&m_redMap, &m_greenMap, &m_blueMap, &m_commonMap};
    for (std::unique_ptr<Ttonemap>* curve : owned) {
        if (*curve == nullptr)
            *curve = std::make_unique<Ttonemap>(kFullCurveSize, Ttonemap::kPlain);
        if ((*curve)->size() != kFullCurveSize) {
            curve->reset();
            return LogError(kErrNoMemory);
        }
    }
    // The feeder and the density mode can change between jobs without a message to this stage.
    if (densityForm() != m_builtDensityForm)
        m_stale = true;
    if (m_stale)
        build();
    return status;
}

Status TlinearizePrint::postInit()
{
    const bool data = isWork16(m_inMap) || m_inMap.samples() > 2;
    bool curves = false;
    // Only gamma and level of the three channels count: a gain alone, or the common table's
    // coefficients, leaves the lines unmapped.
    for (size_t t = 0; t < 3; ++t)
        curves = curves || m_tables[t].gamma != 1.0 || m_tables[t].level != 0.0;
    m_skipTransform = !(data && curves);
    m_softwareWork = !m_skipTransform;
    return Tlut::postInit();
}

void TlinearizePrint::build()
{
    ++m_builds;
    m_builtDensityForm = densityForm();
    if (m_builtDensityForm) {
        for (size_t t = 0; t < 3; ++t) {
            table(t)->setIdentity();
            if (t < 2)
                table(t)->multiply(kDensityGain);
        }
    } else if (!m_fixedForm) {
        buildPlain();
    } else {
        buildFixed();
    }
    m_stale = false;
}

void TlinearizePrint::buildPlain()
{
    for (size_t t = 0; t < 4; ++t) {
        Ttonemap& curve = *table(t);
        const Coefficients& c = m_tables[t];
        curve.setIdentity();
        // A level of 10 gives a start of 10 x 257 = 2570. The level comes first so that the gamma
        // works on the rescaled range, and the gain scales the result.
        curve.rescaleValues(startIndex(c.level * 65535.0 / 255.0), kFull, 0, kFull);
        curve.applyGamma(c.gamma);
        curve.multiply(c.gain);
    }
    if (m_densityCurve || m_bandCenter <= 0 || m_bandWidth <= 0)
        return;
    const int64_t cx = int64_t{m_bandCenter} * 256;
    const int64_t wx = int64_t{m_bandWidth} * 256;
    // A centre of 20 and a width of 10 give cx = 5120 and wx = 2560, so the band runs from 3840 to
    // 6400.
    const int32_t lo = clampIndex(cx - wx / 2);
    const int32_t hi = clampIndex(cx + wx / 2);
    for (size_t t = 0; t < 4; ++t) {
        Ttonemap& curve = *table(t);
        curve.setSegment(0, 0, lo, lo, true);
        // Read before the second segment overwrites this range, so that the segment ends on the
        // curve's own value and joins the rest without a step.
        const int32_t v = curve.get(hi);
        curve.setSegment(lo, lo, hi, v, true);
    }
}

void TlinearizePrint::buildFixed()
{
    Ttonemap gamma(kFullCurveSize, Ttonemap::kPlain);
    for (size_t t = 0; t < 4; ++t) {
        Ttonemap& curve = *table(t);
        const Coefficients& c = m_tables[t];
        curve.setIdentity();
        curve.rescaleValues(startIndex(c.level * 256.0), kFull, 0, kFull);
        // If the scratch table lacks the full size, the gamma step is left out, while level and
        // gain still apply.
        if (gamma.size() == kFullCurveSize) {
            gamma.makeGamma(c.gamma);
            curve.compose(gamma);
        }
        curve.multiply(c.gain);
    }
    if (m_densityCurve || m_bandCenter <= 0 || m_bandWidth <= 0)
        return;
    const int64_t cx = int64_t{m_bandCenter} * 256;
    const int64_t wx = int64_t{m_bandWidth} * 256;
    // Left unclamped here, as the level's shift is added before the table limits apply.
    const int64_t lo = cx - wx / 2;
    const int64_t hi = cx + wx / 2;
    const int32_t out = clampIndex(lo);
    for (size_t t = 0; t < 4; ++t) {
        Ttonemap& curve = *table(t);
        const double shift = m_tables[t].level * 256.0;
        const int32_t a = clampIndex(startIndex(shift));
        // With level 10, centre 20 and width 10, shift is 2560, a = 2560, b = 3840 + 2560 = 6400
        // and e = 8960: inputs 2560 to 6400 give outputs 0 to 3840, a slope of 1. The limits of
        // 1.0e9 keep an extreme level within what the integer cast can take.
        const int32_t b = clampIndex(static_cast<int64_t>(std::clamp(lo + shift + 0.5, -1.0e9, 1.0e9)));
        const int32_t e = clampIndex(static_cast<int64_t>(std::clamp(hi + shift + 0.5, -1.0e9, 1.0e9)));
        curve.setSegment(a, 0, b, out, true);
        const int32_t v = curve.get(e);
        curve.setSegment(b, out, e, v, true);
    }
}

} // namespace vortal
