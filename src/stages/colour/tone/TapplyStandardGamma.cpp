/*
 * Keeps two copies of an image's gamma curve: m_curve, which messages, puts and setGamma rebuild
 * and which is published, and m_commonMap, which the base class maps lines through. curveChanged
 * links them: between jobs it copies at once, while during a job the copy waits for postterm or
 * the next preInit. A job runs preInit, postInit, postGetImage for its lines, then postterm. The
 * black table is rebuilt in postInit when it is marked dirty, and its offset goes over the samples
 * before the curve does.
 */
#include "stages/colour/tone/TapplyStandardGamma.h"

#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelProbe.h"
#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace vortal {

namespace {

constexpr double kSrgbGamma = 2.2;
constexpr double kGamma18 = 1.8;
constexpr int32_t kProbeFoundMask = 0xFFFF;
constexpr double kFullScale = 65535.0;

/// Every sample s becomes table[s] (65536 entries).
void lookUpSamples(std::span<uint16_t> samples, const uint16_t* table)
{
    for (uint16_t& s : samples)
        s = table[s];
}

} // namespace

TapplyStandardGamma::TapplyStandardGamma(CollaboratorHub* hub, int32_t imageId)
    : Tlut(hub)
{
    setName("TapplyStdGamma");
    setStageImage(ImageId(imageId));
    m_lutMode = kModeCommon;
    m_curve = std::make_unique<Ttonemap>(kFullCurveSize, Ttonemap::kPlain);
    m_commonMap = std::make_unique<Ttonemap>(kFullCurveSize, Ttonemap::kPlain);
    // The curve has to be built before the copy below, so that both start out equal, and before it
    // is published.
    applyRuleA(CoGetDouble(kIMdefGamma));
    m_commonMap->copyFrom(*m_curve);
    m_blackTable = std::make_unique<Ttonemap>(kFullCurveSize, Ttonemap::kPlain);
    m_blackTable->clear();

    const auto key = stageImage().key();
    CoPublishKeyed(kIMstandardGammaCurve, key);
    CoPublishKeyed(kIMgamma, key);
    CoSubscribe(kIMgamma18Mode);
    CoSubscribeKeyedQuiet(kIMrestoreAutoLevels, key);
    CoSubscribeKeyedQuiet(kIMresetLevels, key);
    CoSubscribeQuiet(kIMdarkLevel);
    CoSubscribeKeyedQuiet(kIMdoAutoExpose, key);
    CoSubscribeKeyedQuiet(kIMautoExpose, key);
    CoSubscribeQuiet(kIMdefGamma);
}

TapplyStandardGamma::~TapplyStandardGamma()
{
    const auto key = stageImage().key();
    CoUnpublishKeyed(kIMgamma, key);
    CoUnpublishKeyed(kIMstandardGammaCurve, key);
}

void TapplyStandardGamma::applyRuleA(double gamma)
{
    // A gamma of 2.24 is 0.04 away and gives the sRGB curve; 2.3 is 0.1 away and gives the power
    // curve.
    if (std::fabs(gamma - kSrgbGamma) >= kSrgbWindow)
        m_curve->makeGammaLimitedSlope(gamma, kMaxStartSlope);
    else
        m_curve->makeSrgbCurve();
}

void TapplyStandardGamma::setGamma(double gamma)
{
    applyRuleA(gamma);
    curveChanged(false);
}

void TapplyStandardGamma::resetToDefault()
{
    if (m_gamma18)
        m_curve->makeGammaLimitedSlope(kGamma18, kMaxStartSlope);
    else
        applyRuleA(CoGetDouble(kIMdefGamma));
    curveChanged(true);
}

void TapplyStandardGamma::curveChanged(bool post)
{
    // While a job runs, the base class maps its lines through m_commonMap; copying now would
    // change the curve partway through the image.
    if (!m_jobRunning)
        m_commonMap->copyFrom(*m_curve);
    if (post) {
        const auto key = stageImage().key();
        CoPostMessageKeyed(kIMstandardGammaCurve, key);
        CoPostMessageKeyed(kIMgamma, key);
    }
}

int32_t TapplyStandardGamma::gammaFixed() const
{
    return doubleToFixed(m_curve->gamma());
}

int32_t TapplyStandardGamma::CoPublisherGetValue(int32_t id, uint32_t)
{
    return CoPublisherGetValue(id);
}

int32_t TapplyStandardGamma::CoPublisherGetValue(int32_t id)
{
    return id == kIMgamma ? gammaFixed() : 0;
}

void* TapplyStandardGamma::CoPublisherGetPointer(int32_t id, uint32_t)
{
    return CoPublisherGetPointer(id);
}

void* TapplyStandardGamma::CoPublisherGetPointer(int32_t id)
{
    // The stage keeps ownership. Rebuilds happen inside the same object, so the pointer holds
    // until the stage is destroyed, but its contents change with the gamma.
    return id == kIMstandardGammaCurve ? m_curve.get() : nullptr;
}

void TapplyStandardGamma::CoPublisherPutValue(int32_t id, int32_t value, uint32_t)
{
    CoPublisherPutValue(id, value);
}

void TapplyStandardGamma::CoPublisherPutValue(int32_t id, int32_t value)
{
    if (id != kIMgamma)
        return;
    const double g = fixedToDouble(value);
    // A put of 2.16 gives the power curve here, although setGamma(2.16) would give the sRGB curve.
    if (g > kPutWindowLow && g < kPutWindowHigh)
        m_curve->makeSrgbCurve();
    else
        m_curve->makeGammaLimitedSlope(g, kMaxStartSlope);
    curveChanged(false);
}

void TapplyStandardGamma::CoReceiveMessage(int32_t id)
{
    if (id == kIMgamma18Mode) {
        const bool mode = CoGetValue(kIMgamma18Mode) != 0;
        if (mode == m_gamma18)
            return;
        m_gamma18 = mode;
        // The comparison is exact: a gamma chosen by hand, such as 2.0, matches neither branch and
        // survives the switch.
        if (m_gamma18 && m_curve->gamma() == kSrgbGamma)
            m_curve->makeGammaLimitedSlope(kGamma18, kMaxStartSlope);
        else if (m_curve->gamma() == kGamma18)
            m_curve->makeSrgbCurve();
        curveChanged(true);
    } else if (id == kIMdefGamma) {
        applyRuleA(CoGetDouble(kIMdefGamma));
        curveChanged(true);
    } else if (id == kIMdarkLevel) {
        // Only marked here; the table that a running job uses stays as it is until a postInit
        // rebuilds it.
        m_blackDirty = true;
    }
}

void TapplyStandardGamma::CoReceiveMessage(int32_t id, uint32_t key)
{
    if (key != stageImage().key())
        return;
    if (id == kIMrestoreAutoLevels || id == kIMresetLevels || id == kIMdoAutoExpose ||
        (id == kIMautoExpose && imageValue(kIMautoExpose) != 0))
        resetToDefault();
}

void TapplyStandardGamma::rebuildBlackTable()
{
    int32_t level = CoGetValue(kIMdarkLevel);
    if (CoGetValue(kIMhwDensityMode) != 0) {
        // Only a real density gives a level; without one the device's level stays.
        const double d = CoGetDouble(kIMdarkDensity);
        // A density of 2.0 gives 0.01 x 65535 + 0.5 = 655.85, cut to a level of 655.
        if (d > 0.0)
            level = static_cast<int32_t>(std::pow(10.0, -d) * kFullScale + 0.5);
    }
    const std::span<uint16_t> entries = m_blackTable->writableEntries();
    for (size_t i = 0; i < entries.size(); ++i) {
        // The signed 64-bit difference is clamped, so that small entries stop at 0 instead of
        // wrapping: with a level of 655, entry 600 becomes 0 and entry 1000 becomes 345.
        const int64_t v = static_cast<int64_t>(i) - level;
        entries[i] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
    }
    m_blackDirty = false;
}

Status TapplyStandardGamma::preInit()
{
    // The job's curve: what folding hands to the device and what the strips are mapped through.
    m_commonMap->copyFrom(*m_curve);
    m_jobRunning = true;
    return Tlut::preInit();
}

Status TapplyStandardGamma::postInit()
{
    m_counter = 0;
    m_darkLevel = CoGetValue(kIMdarkLevel);
    if (m_blackDirty)
        rebuildBlackTable();
    return Tlut::postInit();
}

Status TapplyStandardGamma::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    if (const Status checked = TransformSW::postGetImage(lines, buffer); checked != kErrNone)
        return checked;
    const bool sixteenBit = m_inMap.bytesPerSample() == sizeof(uint16_t);
    // lookUpSamples does no bounds check, so the table must have an entry for each 16-bit value.
    if (m_darkLevel > 0 && sixteenBit && !buffer->empty() && m_blackTable->size() == kFullCurveSize) {
        const int32_t count = std::min(*lines, buffer->lines());
        const size_t rowSamples =
            std::min(static_cast<size_t>(m_inMap.bytesPerLine()), static_cast<size_t>(buffer->bytesPerLine())) /
            sizeof(uint16_t);
        for (int32_t y = 0; y < count; ++y)
            lookUpSamples(buffer->row16(y).first(rowSamples), m_blackTable->entries().data());
    }
    const Status status = Tlut::postGetImage(lines, buffer);
    m_counter += *lines;
    return status;
}

Status TapplyStandardGamma::postterm()
{
    m_jobRunning = false;
    // Brings in the changes that curveChanged held back during the job.
    m_commonMap->copyFrom(*m_curve);
    return kErrNone;
}

int32_t TapplyStandardGamma::probePixel(PixelProbe* probe)
{
    if (upstream() == nullptr)
        return 0;
    const int32_t answer = upstream()->probePixel(probe);
    if ((answer & kProbeFoundMask) == 0 || probe == nullptr)
        return answer;
    for (uint16_t& c : probe->colour) {
        // The probe reads the hub's present level and m_curve, not the job's m_darkLevel and
        // m_commonMap, so a changed gamma shows at once.
        if (CoGetValue(kIMdarkLevel) >= 1)
            c = m_blackTable->get(c);
        c = m_curve->get(c);
    }
    return answer;
}

} // namespace vortal
