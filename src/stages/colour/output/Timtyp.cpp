/*
 * Holds the image type of one image, derives the output pixel format from it, and folds
 * three-sample 16-bit rows into one channel. The type enters through CoPublisherPutValue and may
 * be demoted to grey there or in CoReceiveMessage. configure picks the reduction, preInit settles
 * the format again for the job, and postInit sets the out map that reduces() tests later.
 * produceLines then pulls strips from upstream into m_inStrip and writes one sample per pixel.
 * postterm frees the strip and sends a type change held back during a preview scan.
 */
#include "stages/colour/output/Timtyp.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/ModelState.h"
#include "device/control/TcompressionControl.h"
#include "device/control/TimtypControl.h"

#include <algorithm>
#include <span>

namespace vortal {

namespace {

constexpr uint32_t kColourSamples = 3;
/// `kIMactivity` once the preview scan has ended, when a type change made during it is announced.
constexpr int32_t kActivityScanEnded = 5;
/// Bi-level data at a final resolution above this is reduced in software.
constexpr int32_t kMaxDeviceBiLevelResolution = 1200;
/// Device bit depths of the format table's columns.
constexpr int32_t kDepth16 = 16;
// These depths are lower bounds, not exact matches: a deep image on a 14-bit device takes the
// 12-bit formats, and a depth below 12 takes the 10-bit ones.
constexpr int32_t kDepth12 = 12;

bool isBiLevel(int32_t type)
{
    return type == Timtyp::kTypeLineArt || type == Timtyp::kTypeHalftone;
}

// Palette counts as colour here, so greyWithoutColour demotes it as well.
bool isColour(int32_t type)
{
    return type == Timtyp::kTypeColour || type == Timtyp::kTypePalette;
}

bool isGreyFormat(uint32_t format)
{
    return format == kFmtGray8 || format == kFmtGray10 || format == kFmtGray12 || format == kFmtGray16;
}

/// trunc(0.3 r + 0.59 g + 0.11 b + 0.5) in double precision, at most 65535.
void luminance(std::span<const uint16_t> rgb, std::span<uint16_t> grey)
{
    const size_t pixels = grey.size();
    // The loop runs over the grey span, so rgb must hold three samples for each grey one;
    // produceLines cuts both spans to that ratio.
    for (size_t i = 0; i < pixels; ++i) {
        const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        // The added 0.5 turns the truncating cast into rounding: 10, 20, 30 gives 3 + 11.8 + 3.3 +
        // 0.5 = 18.6, stored as 18.
        const double y = 0.3 * r + 0.59 * g + 0.11 * b + 0.5;
        grey[i] = static_cast<uint16_t>(std::min(static_cast<int32_t>(y), 65535));
    }
}

/// Sample `channel` of each pixel.
void pickChannel(std::span<const uint16_t> rgb, std::span<uint16_t> grey, size_t channel)
{
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = rgb[3 * i + channel];
}

} // namespace

Timtyp::Timtyp(CollaboratorHub* hub, ImageId image) : TransformSW(hub), m_imageId(image)
{
    setName("Timtyp");
    setStageImage(image);
    CoPublishKeyed(kIMimageType, image.key());
    CoPublishKeyed(kIMimageBitsPerPixel, image.key());
    CoSubscribe(kIMhwColorCapable);
}

Timtyp::~Timtyp()
{
    CoUnpublishKeyed(kIMimageType, m_imageId.key());
    CoUnpublishKeyed(kIMimageBitsPerPixel, m_imageId.key());
}

// Describes the type alone: a deep colour image still reports 24.
int32_t Timtyp::bitsPerPixelOf(int32_t type)
{
    if (isBiLevel(type))
        return 1;
    if (type == kTypeGray || type == kTypePalette)
        return 8;
    return 24;
}

uint32_t Timtyp::outputFormatFor(int32_t type, bool deep, int32_t depth)
{
    // Bi-level types ask for 8-bit grey whatever the depth, because the cut to one bit is made
    // from grey samples by Tthreshold.
    if (isBiLevel(type))
        return kFmtGray8;
    if (type == kTypeGray) {
        if (!deep)
            return kFmtGray8;
        return depth >= kDepth16 ? kFmtGray16 : depth >= kDepth12 ? kFmtGray12 : kFmtGray10;
    }
    if (!deep)
        return kFmtRgb24;
    return depth >= kDepth16 ? kFmtRgb48 : depth >= kDepth12 ? kFmtRgb36 : kFmtRgb30;
}

int32_t Timtyp::CoPublisherGetValue(int32_t id, uint32_t key)
{
    if (key != m_imageId.key())
        return 0;
    if (id == kIMimageType)
        return m_imageType;
    // Computed from the type at each read, so the two published values cannot drift apart.
    if (id == kIMimageBitsPerPixel)
        return bitsPerPixelOf(m_imageType);
    return 0;
}

void Timtyp::CoPublisherPutValue(int32_t id, int32_t value, uint32_t key)
{
    // Only the type can be written; a put to the bits per pixel is ignored.
    if (id != kIMimageType || key != m_imageId.key())
        return;
    if (value < kTypeLineArt || value > kTypePalette) {
        LogMessage(LogCategory::Pipelines, 0, "Timtyp: image type %d refused, type %d kept",
                   static_cast<int>(value), static_cast<int>(m_imageType));
        return;
    }
    // Stored first, then demoted if need be: type 3 put on a device without colour ends as 2.
    m_imageType = value;
    (void)greyWithoutColour();
}

bool Timtyp::greyWithoutColour()
{
    // Returns true only on a real change, so a repeated capability message finds grey already set
    // and announces nothing.
    if (CoGetValue(kIMhwColorCapable) != 0 || !isColour(m_imageType))
        return false;
    m_imageType = kTypeGray;
    return true;
}

void Timtyp::CoReceiveMessage(int32_t id)
{
    // The id is tested first because greyWithoutColour changes the type as a side effect and must
    // not run for other messages.
    if (id != kIMhwColorCapable || !greyWithoutColour())
        return;
    // During a preview scan the change is only noted; postterm posts it once the scan has ended.
    if (CoGetValue(kIMactivity) == kActivityPreviewScan)
        m_typeChangedDuringScan = true;
    else
        CoPostMessageKeyed(kIMimageType, m_imageId.key());
}

void Timtyp::decideFormat()
{
    // Called from configure and again from preInit, so a type or device bit depth changed between
    // the two still reaches the job.
    m_outFormat = outputFormatFor(m_imageType, m_deep, CoGetValue(kIMhwBitDepth));
}

Status Timtyp::configure(int32_t)
{
    m_deep = imageValue(kIMdeepPixel) != 0;
    const int32_t type = imageValue(kIMimageType);
    // The channel setting counts for bi-level types only; grey is always made by luminance.
    if (!isBiLevel(type)) {
        m_mode = kModeLuminance;
    } else {
        // Channels outside red..blue (0 while nobody set one) mean luminance.
        const int32_t mode = imageValue(kIMblackWhiteScanChannel);
        m_mode = mode >= kModeRed && mode <= kModeBlue ? mode : kModeLuminance;
    }
    // Turns the mode into a sample offset: mode 3 gives 3 - 2 = 1, the green sample. In luminance
    // mode the 0 is not used.
    m_channel = m_mode >= kModeRed ? m_mode - kModeRed : 0;
    decideFormat();
    return kErrNone;
}

Status Timtyp::preInit()
{
    // m_folded has to be cleared for each job, or a fold from the last one would make
    // offerToHardware pass blocks on that never got the format.
    m_softwareWork = false;
    m_folded = false;
    m_counter = 0;
    decideFormat();
    return kErrNone;
}

Status Timtyp::postInit()
{
    // Reduced samples keep their 16-bit range, so the out map says 16-bit grey even when
    // m_outFormat is an 8, 10 or 12-bit one. This also gives reduces() its one-sample out map.
    if (isWork16(m_inMap) && m_inMap.samples() == kColourSamples && isGreyFormat(m_outFormat))
        m_outMap.setFormat(kFmtGray16);
    return kErrNone;
}

int32_t Timtyp::offerToHardware(TscanControl* block)
{
    // This test comes before the block is touched, so a refused job leaves the control as it was.
    // It covers line art only; 1200 still passes, 1201 stops.
    if (m_imageType == kTypeLineArt) {
        const bool rotated = imageValue(kIMorientation) != 0 || imageReal(kIMsmallAngleRotation) != 0.0;
        if (rotated || imageValue(kIMfinalResolution) > kMaxDeviceBiLevelResolution)
            return kFoldBlockStops;
    }
    if (auto* control = dynamic_cast<TimtypControl*>(block)) {
        control->deviceImageType = static_cast<int32_t>(m_outFormat);
        m_folded = true;
    }
    // Once a TimtypControl has taken the format, later blocks of other kinds are passed on; before
    // that, such a block ends the folding here.
    return m_folded ? kFoldPassOn : kFoldBlockStops;
}

int32_t Timtyp::adjustHardwareParams(TcompressionControl* record)
{
    if (record == nullptr)
        return kFoldPassOn;
    const bool gammaColour = record->deviceImageType == kFmtRgb24Gamma || record->deviceImageType == kFmtBgr24Gamma;
    const bool greyOut = m_outFormat == kFmtGray8 || m_outFormat == kFmtGray10 || m_outFormat == kFmtGray12;
    if (gammaColour && greyOut)
        record->deviceImageType = kFmtGray8Gamma;
    return kFoldPassOn;
}

bool Timtyp::reduces() const
{
    // Asks the maps rather than the image type, so the answer holds only after postInit has set
    // the out map.
    return isWork16(m_inMap) && m_inMap.samples() == kColourSamples && m_outMap.samples() == 1;
}

Status Timtyp::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    if (!reduces() || upstream() == nullptr)
        return TransformSW::produceLines(lines, buffer);
    int32_t wanted = std::min(*lines, buffer->lines());
    // The strip only grows while the job runs; postterm releases it.
    if (m_inStrip.lines() < wanted && !m_inStrip.resize(wanted))
        return LogError(kErrNoMemory);
    const Status pulled = upstream()->getImage(&wanted, &m_inStrip);
    if (pulled != kErrNone)
        return pulled;
    // upstream overwrites the count, possibly with fewer lines, so it is bounded again by both
    // buffers before rows are indexed.
    wanted = std::clamp(wanted, 0, std::min(m_inStrip.lines(), buffer->lines()));
    const size_t width = static_cast<size_t>(std::max(m_inMap.width(), 0));
    // first() on a span that is too short is undefined behaviour, so the row sizes are checked
    // before the loop.
    if (wanted > 0 && (m_inStrip.row16(0).size() < width * kColourSamples || buffer->row16(0).size() < width))
        return LogError(kErrInvalid);
    for (int32_t y = 0; y < wanted; ++y) {
        const std::span<const uint16_t> rgb = m_inStrip.row16(y).first(width * kColourSamples);
        const std::span<uint16_t> grey = buffer->row16(y).first(width);
        if (m_mode == kModeLuminance)
            luminance(rgb, grey);
        else
            pickChannel(rgb, grey, static_cast<size_t>(m_channel));
    }
    *lines = wanted;
    m_counter += wanted;
    return kErrNone;
}

Status Timtyp::postterm()
{
    // While the activity is anything else the flag stays set, and a later postterm can still
    // announce the change. Clearing it before the post keeps it to one message per change.
    if (m_typeChangedDuringScan && CoGetValue(kIMactivity) == kActivityScanEnded) {
        m_typeChangedDuringScan = false;
        CoPostMessageKeyed(kIMimageType, m_imageId.key());
    }
    (void)m_inStrip.resize(0);
    return kErrNone;
}

} // namespace vortal
