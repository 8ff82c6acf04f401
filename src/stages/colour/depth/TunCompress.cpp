/*
 * Keeps one tone curve in step between the device, the later tone stages and the conversion back
 * to linear data. Preparation gives the curve a default; when the image type block is offered, the
 * later stages may reshape it or ask for linear data, and when the tone table block is offered,
 * the result goes to the device. postInit inverts that same curve into the table the base class
 * converts with. Strips are then pulled, converted and dumped until the image height is reached.
 * The image type block must be offered before the tone tables, because it settles the flag that
 * the latter act on.
 */
#include "stages/colour/depth/TunCompress.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "device/control/TcompressionControl.h"
#include "device/control/TimtypControl.h"
#include "device/control/TlutControl.h"
#include "pipeline/frame/TransformIterator.h"
#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>

namespace vortal {

namespace {

// Serves both as the last index of a full-size curve and as its largest value.
constexpr int32_t kLast = 65535;

bool isGammaEncoded(int32_t format)
{
    return format == kFmtRgb24Gamma || format == kFmtBgr24Gamma || format == kFmtGray8Gamma;
}

/// The linear twin of a gamma-encoded device format.
int32_t linearTwin(int32_t format)
{
    switch (format) {
    case kFmtRgb24Gamma:
        return kFmtRgb24;
    case kFmtBgr24Gamma:
        return kFmtBgr24;
    case kFmtGray8Gamma:
        return kFmtGray8;
    default:
        return format;
    }
}

} // namespace

void limitToeSlope(Ttonemap& curve, double maxSlope)
{
    if (curve.size() != Ttonemap::kMaxSize)
        return;
    const bool ascending = curve.get(0) < curve.get(kLast);
    const int32_t start = ascending ? 0 : kLast;
    // s: the last index of the leading run of the start value.
    int32_t s = 0;
    while (s + 1 < kLast && curve.get(s + 1) == start)
        ++s;
    // Starting one past s keeps the divisor below at 1 or more.
    int32_t i = s + 1;
    for (; i < kLast; ++i) {
        const int32_t rise = ascending ? curve.get(i) : kLast - curve.get(i);
        if (rise / static_cast<double>(i - s) <= maxSlope)
            break;
    }
    curve.setSegment(s, start, i, curve.get(i), true);
}

TunCompress::TunCompress(CollaboratorHub* hub, int32_t imageId)
    : Tconv16(hub, imageId), m_compression(std::make_unique<TcompressionControl>())
{
    setName("TunCompress");
}

TunCompress::~TunCompress() = default;

Status TunCompress::preInit()
{
    Ttonemap& curve = m_compression->curve();
    if (curve.size() == 0)
        return LogError(kErrNoMemory);
    // Cleared for each job, so that a wish for linear data from an earlier one does not persist.
    m_compression->linearWanted = 0;
    if (CoGetValue(kIMdeviceStandardCurve) == 0)
        curve.makeGammaLimitedSlope(2.2, kToeSlope);
    else
        curve.makeSrgbCurve();
    return Tconv16::preInit();
}

Status TunCompress::postInit()
{
    if (const Status s = Tconv16::postInit(); s != kErrNone)
        return s;
    const uint32_t format = m_inMap.format();
    if (isGammaEncoded(static_cast<int32_t>(format))) {
        // The table is a snapshot of the curve, so all reshaping in offerToHardware must be
        // finished by now. Inverting the table rather than the curve leaves the device's curve
        // intact.
        if (!ensureLinearTable())
            return LogError(kErrNoMemory);
        // The inverse of the curve the device compressed with.
        m_linearTable->copyFrom(m_compression->curve());
        m_linearTable->invert(*m_linearTable);
    }
    // 8-bit colour with infrared always leaves as three 16-bit samples; the 16-bit form loses its
    // fourth sample only when the setting asks for it.
    if ((format == kFmtRgbi64 && CoGetValue(kIMdropFourthChannel) != 0) || format == kFmtRgbi32)
        m_outMap.setFormat(kFmtRgb48);
    return kErrNone;
}

int32_t TunCompress::offerToHardware(TscanControl* block)
{
    Ttonemap& curve = m_compression->curve();
    if (auto* imtyp = dynamic_cast<TimtypControl*>(block)) {
        if (!isGammaEncoded(imtyp->deviceImageType)) {
            m_blockToneFold = false; // the device delivers linear data
            return kFoldPassOn;
        }
        // The later stages build their curves up from the identity, which replaces the default
        // from preInit. They see the image type through the shared control and may change it, so
        // it is read back after the walk. Only the last stage's answer survives in kept.
        curve.setIdentity();
        m_compression->deviceImageType = imtyp->deviceImageType;
        int32_t kept = kFoldPassOn;
        TransformIterator walk(this);
        for (Transform* stage = walk.next(); stage != nullptr; stage = walk.next())
            kept = stage->adjustHardwareParams(m_compression.get());
        imtyp->deviceImageType = m_compression->deviceImageType;
        // Linear data needs no compression curve, so the flag is cleared here and the tone table
        // branch will then load identities.
        if (m_compression->linearWanted != 0) {
            m_blockToneFold = false;
            imtyp->deviceImageType = linearTwin(imtyp->deviceImageType);
        }
        return m_blockToneFold ? kFoldBlockStops : kept;
    }
    if (auto* lut = dynamic_cast<TlutControl*>(block)) {
        Ttonemap* const device[] = {lut->red, lut->green, lut->blue};
        // The standard curve setting overrides whatever the stages shaped. The own curve is set as
        // well, so that the inverse table matches what the device applies.
        if (CoGetValue(kIMdeviceStandardCurve) != 0) {
            curve.makeSrgbCurve();
            for (Ttonemap* d : device)
                if (d != nullptr)
                    d->copyFrom(curve);
            return kFoldStop;
        }
        if (!m_blockToneFold) {
            curve.setIdentity();
            for (Ttonemap* d : device)
                if (d != nullptr)
                    d->setIdentity();
            return kFoldPassOn;
        }
        // The limit is applied to the shared curve itself, not just to the device's copies;
        // otherwise the inverse in postInit would not undo what the device did.
        limitToeSlope(curve, kToeSlope);
        for (Ttonemap* d : device)
            if (d != nullptr)
                d->copyFrom(curve);
        return kFoldStop;
    }
    return kFoldPassOn;
}

Status TunCompress::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    // With a height of 1000 and 990 lines counted, a request for 64 becomes 10. Once the image is
    // complete the request drops to 0 and upstream is not asked again.
    const int64_t left = std::max<int64_t>(m_inMap.height() - m_counter, 0);
    if (*lines > left)
        *lines = static_cast<int32_t>(left);
    if (*lines == 0)
        return kErrNone;
    if (m_skipTransform)
        return Transform::produceLines(lines, buffer);

    const int32_t wanted = std::min(*lines, buffer->lines());
    if (m_inStrip->lines() != wanted && !m_inStrip->resize(wanted))
        return LogError(kErrNoMemory);
    int32_t got = 0;
    Status status = pullUpstream(wanted, *m_inStrip, 0, &got);
    if (status == kErrNone)
        status = convertStrip(m_inStrip.get(), buffer, got);
    // Dumping comes after conversion because it writes the converted lines; a failure in any of
    // the three steps reports zero lines to the caller.
    if (status == kErrNone)
        status = dumpStrip(buffer, got);
    *lines = status == kErrNone ? got : 0;
    return status;
}

} // namespace vortal
