/*
 * Puts a brightness and contrast scale of -127 to 128 on top of the highlight and shadow
 * adjustments. Puts arriving through the Co calls are turned into levels, stored as adjustments
 * and passed on under the image's key; reads go the other way, from the adjustments back to the
 * scale. m_printWhite is the white level that counts as brightness 0, so a device message that
 * changes it also shifts the scale. The build adds a common curve, without channel casts, to the
 * three channel maps.
 */
#include "analysis/exposure/TautoColorPrint.h"

#include "core/base/MessageIds.h"

#include <algorithm>
#include <cmath>

namespace vortal {

namespace {

constexpr int32_t kFull = 65535;
/// The client's scale of brightness and contrast.
constexpr int32_t kLowest = -127;
constexpr int32_t kHighest = 128;
/// Brightness at and below which the output white is lowered instead of the input white raised.
constexpr double kDarkening = -25.4;
/// The output white of brightness -127 and the white level of brightness 128.
constexpr double kDarkestWhiteOut = 49151.25;
constexpr double kBrightestWhite = 16383.75;
/// The device's calibration scale.
constexpr double kDeviceScale = 2000.0;

// The constructor and destructor both walk these lists, so an id added here is registered and
// released in pairs.
constexpr int32_t kPublishedIds[] = {kIMprintBrightnessStep, kIMbrightness, kIMcontrast};
constexpr int32_t kFollowedIds[] = {kIMuseADF, kIMdeviceHighlight, kIMdeviceShadow};

double L(double x, double x0, double x1, double y0, double y1)
{
    return TautoAnalysis::interpolateLinear(x, x0, x1, y0, y1);
}

/// trunc(v + 0.5) held in 0..65535 (a device value far out of range clamps rather than wraps).
int32_t clampedLevel(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int32_t>(std::clamp(v + 0.5, 0.0, double{kFull}));
}

} // namespace

TautoColorPrint::TautoColorPrint(CollaboratorHub* hub, ImageId image) : TautoColorPositive(hub), m_image(image)
{
    m_highlightGain = 0.45;
    if (CoGetValue(kIMdefUseBrightnessContrast) == 0) {
        setHighlight(whiteLevelToHighlight(kDefaultPrintWhite));
        setShadow(blackOffsetToShadow(0));
    } else {
        setBrightness(CoGetValue(kIMdefBrightness));
        setContrast(CoGetValue(kIMdefContrast));
        // The levels are worked out again from the whole-number adjustments, so the reference
        // white and black match what a later build will use and the starting brightness reads as
        // 0.
        highlightToLevels();
        shadowToLevels();
        m_printWhite = m_whiteLevel;
        m_printBlack = m_blackOffset;
        CoPutValue(kIMdefHighlight, m_highlight);
        CoPutValue(kIMdefShadow, m_shadow);
    }
    for (int32_t id : kPublishedIds)
        CoPublishKeyed(id, m_image.key());
    for (int32_t id : kFollowedIds)
        CoSubscribe(id);
}

TautoColorPrint::~TautoColorPrint()
{
    for (int32_t id : kPublishedIds)
        CoUnpublishKeyed(id, m_image.key());
    for (int32_t id : kFollowedIds)
        CoUnsubscribe(id);
}

int32_t TautoColorPrint::CoPublisherGetValue(int32_t id, uint32_t /*key*/)
{
    switch (id) {
    case kIMbrightness:
        return getBrightness();
    case kIMcontrast:
        return getContrast();
    case kIMprintBrightnessStep:
        return m_brightnessStep;
    default:
        return 0;
    }
}

void TautoColorPrint::CoPublisherPutValue(int32_t id, int32_t value, uint32_t key)
{
    // A brightness or contrast reaches the render through the image's highlight or shadow: the next
    // render hands the stored levels to the analyser.
    switch (id) {
    case kIMbrightness:
        setBrightness(value);
        CoPutValueKeyed(kIMhighlight, m_highlight, key);
        break;
    case kIMcontrast:
        setContrast(value);
        CoPutValueKeyed(kIMshadow, m_shadow, key);
        break;
    case kIMprintBrightnessStep:
        brightnessStepCommand(value, key);
        break;
    default:
        break;
    }
}

void TautoColorPrint::CoReceiveMessage(int32_t id)
{
    switch (id) {
    case kIMdeviceHighlight:
        readDeviceHighlight();
        break;
    case kIMdeviceShadow:
        readDeviceShadow();
        break;
    case kIMuseADF:
        followFeeder();
        break;
    default:
        break;
    }
}

void TautoColorPrint::readDeviceHighlight()
{
    // A device value of 1000 maps to 65535 and 1200 to 52428; values below 1000 would exceed full
    // scale and are clamped.
    m_printWhite = clampedLevel(L(CoGetValue(kIMdeviceHighlight), 0, kDeviceScale, 2.0 * kFull, 0));
    // Follows the device only while the highlight still has its default, so another setting is not
    // overwritten.
    if (m_highlight == whiteLevelToHighlight(kDefaultPrintWhite) && m_printWhite != kDefaultPrintWhite)
        setHighlight(whiteLevelToHighlight(m_printWhite));
}

void TautoColorPrint::readDeviceShadow()
{
    // 1000 maps to 0 and 950 to 3277; higher device values go negative and clamp to 0.
    m_printBlack = clampedLevel(L(CoGetValue(kIMdeviceShadow), 0, kDeviceScale, kFull, -kFull));
    if (m_adfMode != 0 && m_shadow == blackOffsetToShadow(0) && m_printBlack != 0)
        setShadow(blackOffsetToShadow(m_printBlack));
}

void TautoColorPrint::followFeeder()
{
    const bool feeder = CoGetValue(kIMuseADF) != 0;
    if (feeder != (m_adfMode != 0))
        m_adfMode = feeder ? 1 : 0;
    const int16_t s = blackOffsetToShadow(m_adfMode != 0 ? m_printBlack : 0);
    if (m_shadow != s)
        setShadow(s);
}

void TautoColorPrint::clearAdjustments()
{
    setHighlight(whiteLevelToHighlight(m_printWhite));
    setMidtone(0);
    setShadow(blackOffsetToShadow(m_adfMode != 0 ? m_printBlack : 0));
    buildToneMaps(0);
}

Ttonemap* TautoColorPrint::getCommonMap()
{
    return m_commonMap.size() == Ttonemap::kMaxSize ? &m_commonMap : nullptr;
}

void TautoColorPrint::buildToneMaps(int32_t dump)
{
    // Tested before the base build, which clears m_dirty; afterwards the levels are current and
    // the common map can use them.
    if (!m_dirty)
        return;
    TautoColorPositive::buildToneMaps(dump);
    m_commonMap.makeStretch(m_blackOffset, m_whiteLevel);
    if (m_blackOut != 0 || m_whiteOut != kFull)
        m_commonMap.rescaleValues(0, kFull, m_blackOut, m_whiteOut);
    if (midtoneCurve(m_scratchCurve))
        m_commonMap.compose(m_scratchCurve);
}

// Three segments: up to -25.4 the output white falls, from there to 0 the white level runs from
// full down to m_printWhite, and above 0 it falls on towards 16383. Brightness 64 lies halfway
// between m_printWhite and that end.
void TautoColorPrint::setBrightness(int32_t b)
{
    b = std::clamp(b, kLowest, kHighest);
    if (b <= kDarkening) {
        m_whiteOut = static_cast<uint16_t>(L(b, kDarkening, kLowest, kFull, kDarkestWhiteOut));
        m_whiteLevel = kFull;
        setHighlight(whiteOutToHighlight(m_whiteOut));
    } else if (b < 1) {
        m_whiteLevel = static_cast<int32_t>(L(b, 0, kDarkening, m_printWhite, kFull));
        m_whiteOut = kFull;
        setHighlight(whiteLevelToHighlight(m_whiteLevel));
    } else {
        m_whiteLevel = static_cast<int32_t>(L(b, 0, kHighest, m_printWhite, kBrightestWhite));
        m_whiteOut = kFull;
        setHighlight(whiteLevelToHighlight(m_whiteLevel));
    }
}

int32_t TautoColorPrint::getBrightness()
{
    // The stored adjustment is the source, so a brightness may come back slightly changed by its
    // rounding to a whole highlight.
    highlightToLevels();
    if (m_whiteLevel == kFull)
        return static_cast<int32_t>(L(m_whiteOut, kFull, kDarkestWhiteOut, kDarkening, kLowest));
    if (m_whiteLevel < m_printWhite)
        return static_cast<int32_t>(L(m_whiteLevel, m_printWhite, kBrightestWhite, 0, kHighest));
    // Reached only with a level below full and not below m_printWhite, so the interpolation
    // interval is not empty.
    return static_cast<int32_t>(L(m_whiteLevel, m_printWhite, kFull, 0, kDarkening));
}

// Low contrast lifts the output black and high contrast raises the input black: at divisor 30,
// -127 gives 4369 and 128 gives 2184.
void TautoColorPrint::setContrast(int32_t c)
{
    c = std::clamp(c, kLowest, kHighest);
    const double divisor = std::max(m_levelDivisor, 1);
    if (c < 1) {
        m_blackOut = static_cast<uint16_t>(L(c, 0, kLowest, 0, 2.0 / divisor * kFull));
        m_blackOffset = 0;
        setShadow(blackOutToShadow(m_blackOut));
    } else {
        m_blackOffset = static_cast<int32_t>(L(c, 0, kHighest, 0, 1.0 / divisor * kFull));
        m_blackOut = 0;
        setShadow(blackOffsetToShadow(m_blackOffset));
    }
}

int32_t TautoColorPrint::getContrast()
{
    shadowToLevels();
    const double divisor = std::max(m_levelDivisor, 1);
    if (m_blackOffset == 0)
        return static_cast<int32_t>(L(m_blackOut, 0, 2.0 / divisor * kFull, 0, kLowest));
    return static_cast<int32_t>(L(m_blackOffset, 0, 1.0 / divisor * kFull, 0, kHighest));
}

void TautoColorPrint::brightnessStepCommand(int32_t step, uint32_t key)
{
    CoPostMessageKeyed(kIMrestoreAutoLevels, key);
    setShadow(blackOffsetToShadow(m_printBlack));
    CoPostMessageKeyed(kIMshadow, key);
    struct Step
    {
        double whiteScale; ///< 0: the highlight is left alone
        int32_t midtone;
    };
    // Steps 1 and 2 darken by raising the white level, 50000 becoming 55000 at step 2; steps 4 and
    // 5 act through the midtone alone.
    constexpr Step kSteps[] = {{1.2, -67}, {1.1, -33}, {1.0, 0}, {0.0, 33}, {0.0, 67}};
    // Guards the table index. The restore request and the shadow change above still happen for
    // other steps, but m_brightnessStep keeps its value.
    if (step < 1 || step > 5)
        return;
    const Step& s = kSteps[step - 1];
    if (s.whiteScale != 0.0)
        setHighlight(whiteLevelToHighlight(static_cast<int32_t>(m_whiteLevel * s.whiteScale)));
    setMidtone(s.midtone);
    if (s.whiteScale != 0.0)
        CoPostMessageKeyed(kIMhighlight, key);
    CoPostMessageKeyed(kIMmidtoneGamma, key);
    m_brightnessStep = step;
}

} // namespace vortal
