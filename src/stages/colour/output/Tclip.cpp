/*
 * Marks clipped highlights and shadows in 16-bit strips by overwriting them with signal colours.
 * configure reads the image's settings and picks the colours, preInit builds a matching curve, and
 * postGetImage paints the strip itself without using that curve. Three-sample data goes through
 * paintColour, which also dims unmarked pixels; one-sample data goes through paintGrey, which
 * leaves them as they are.
 */
#include "stages/colour/output/Tclip.h"

#include "core/base/MessageIds.h"
#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <span>

namespace vortal {

namespace {

constexpr int32_t kTypeLineArt = 0;
constexpr int32_t kTypeHalftone = 1;
constexpr int32_t kTypeGray = 2;
constexpr int32_t kModeAny = 1;
constexpr int32_t kModeBlue = 4;
constexpr uint16_t kMax = 65535;
constexpr uint16_t kWashShift = 2;
constexpr uint16_t kWashBase = 16383;
constexpr size_t kColourSamples = 3;

} // namespace

Tclip::Tclip(CollaboratorHub* hub, ImageId image) : Tlut(hub), m_imageId(image)
{
    setName("Tclip");
    setStageImage(image);
    m_lutMode = kModeCommon;
}

Status Tclip::configure(int32_t)
{
    m_highlightAlarm = imageValue(kIMhighlightClipAlarm) != 0;
    m_shadowAlarm = imageValue(kIMshadowClipAlarm) != 0;
    m_channelMode = imageValue(kIMclipAlarmSensitivity);
    m_imageType = imageValue(kIMimageType);
    if (m_imageType == kTypeGray) {
        m_highlightColour = {0, 0, 0};
        m_shadowColour = {kMax, kMax, kMax};
    } else {
        m_highlightColour = {kMax, 0, 0};
        m_shadowColour = {0, kMax, 0};
    }
    return kErrNone;
}

Status Tclip::preInit()
{
    m_softwareWork = true;
    m_lutMode = kModeCommon;
    if (!m_commonMap)
        m_commonMap = std::make_unique<Ttonemap>(kFullCurveSize, Ttonemap::kPlain);
    // The table is kept between jobs, so the identity must be restored first; otherwise the ends
    // filled for a warning since switched off would remain.
    m_commonMap->setIdentity();
    const std::span<uint16_t> table = m_commonMap->writableEntries();
    if (m_highlightAlarm)
        std::fill(table.begin() + kHighlightFrom, table.end(), 0);
    if (m_shadowAlarm)
        std::fill(table.begin(), table.begin() + kShadowBelow, kMax);
    return kErrNone;
}

int32_t Tclip::probePixel(PixelProbe* probe)
{
    // Calls TransformSW directly, past Tlut, so that no lookup of Tlut's own takes part in the
    // answer.
    return TransformSW::probePixel(probe);
}

namespace {

/// Paints or washes out each pixel; `high` and `low` give the tested sample of a pixel.
template <typename High, typename Low>
void paintPixels(uint16_t* s, size_t pixels, bool highlightAlarm, bool shadowAlarm,
                 const Tclip::Colour& highlight, const Tclip::Colour& shadow, High high, Low low)
{
    for (size_t p = 0; p < pixels; ++p, s += kColourSamples) {
        // Highlights win: with any channel tested, (65535, 0, 100) meets both tests and gets the
        // highlight colour.
        if (highlightAlarm && high(s) >= Tclip::kHighlightFrom) {
            std::copy(highlight.begin(), highlight.end(), s);
        } else if (shadowAlarm && low(s) < Tclip::kShadowBelow) {
            std::copy(shadow.begin(), shadow.end(), s);
        } else {
            // 0 becomes 16383, 40000 becomes 26383 and 65535 becomes 32766, so the sum fits 16
            // bits and a dimmed sample cannot fall in either warning range.
            for (size_t c = 0; c < kColourSamples; ++c)
                s[c] = static_cast<uint16_t>((s[c] >> kWashShift) + kWashBase);
        }
    }
}

} // namespace

void Tclip::paintColour(std::span<uint16_t> samples, size_t pixels) const
{
    uint16_t* s = samples.data();
    // One sample at either end is enough: the largest is tested for highlights, the smallest for
    // shadows.
    if (m_channelMode == kModeAny) {
        paintPixels(s, pixels, m_highlightAlarm, m_shadowAlarm, m_highlightColour, m_shadowColour,
                    [](const uint16_t* p) { return std::max({p[0], p[1], p[2]}); },
                    [](const uint16_t* p) { return std::min({p[0], p[1], p[2]}); });
        return;
    }
    // Modes 2, 3 and 4 become index 0, 1 and 2. postGetImage lets only modes 1 to 4 through, so
    // the index stays within the pixel.
    const size_t channel = static_cast<size_t>(m_channelMode - 2);
    const auto one = [channel](const uint16_t* p) { return p[channel]; };
    paintPixels(s, pixels, m_highlightAlarm, m_shadowAlarm, m_highlightColour, m_shadowColour, one, one);
}

void Tclip::paintGrey(std::span<uint16_t> samples) const
{
    for (uint16_t& s : samples) {
        // The else matters: a highlight has just become 0, and a separate shadow test would turn
        // it into 65535.
        if (m_highlightAlarm && s >= kHighlightFrom)
            s = m_greyHighlight;
        else if (m_shadowAlarm && s < kShadowBelow)
            s = m_greyShadow;
    }
}

Status Tclip::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    // Must come before the painting, which would dim colour pixels even with both warnings off.
    if (!m_highlightAlarm && !m_shadowAlarm)
        return kErrNone;
    if (*lines < 1 || buffer == nullptr || buffer->empty() || !m_softwareWork || m_skipTransform)
        return kErrNone;
    const uint32_t format = m_inMap.format();
    if (!isWork16(m_inMap) || format == kFmtLineArt1 || format == kFmtHalftone1 ||
        m_imageType == kTypeLineArt || m_imageType == kTypeHalftone)
        return kErrNone;
    const size_t samples = m_inMap.samples();
    const size_t width = static_cast<size_t>(std::max(m_inMap.width(), 0));
    const bool colour = samples == kColourSamples && m_channelMode >= kModeAny && m_channelMode <= kModeBlue;
    // One-sample data passes whatever the channel mode is; anything else needs three samples and a
    // mode from 1 to 4.
    if (samples != 1 && !colour)
        return kErrNone;
    const int64_t count = std::min<int64_t>(*lines, buffer->lines());
    for (int64_t y = 0; y < count; ++y) {
        const std::span<uint16_t> row = buffer->row16(y);
        if (row.size() < width * samples)
            break;
        if (colour)
            paintColour(row, width);
        else
            paintGrey(row.first(width));
    }
    return kErrNone;
}

} // namespace vortal
