/*
 * Turns an image through a small angle line by line while holding only part of the input. postInit
 * decides whether the stage acts, and works out the output size, the depth of the band and
 * per-column products. For each output line produceLines computes the source positions, has
 * moveBandTo pull the band down far enough, and lets makeLine interpolate from it. Output lines
 * must be made from top to bottom, because lines that leave the ring are overwritten and not
 * requested again.
 */
#include "stages/spatial/geometry/TsmallAngleRotate.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/Saturate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vortal {

namespace {

constexpr int32_t kMinSide = 3;
/// Pixels kept clear of the inscribed rectangle's edges on each side.
constexpr int64_t kInset = 2;
/// The band holds the span of one output line plus this fraction of it, by which it moves.
constexpr int32_t kStepDivisor = 8;
constexpr double kPi = 3.141592653589793;
constexpr uint16_t kWhite = 65535;
constexpr const char* kStopwatchLabel = "Rotation";

/// One output pixel from the four input pixels around (sx, sy), truncated toward zero; `Spp` samples.
template <int Spp>
void interpolate(const uint16_t* r0, const uint16_t* r1, int64_t ix, double fx, double fy, uint16_t* out)
{
    const uint16_t* a = r0 + ix * Spp;
    const uint16_t* c = r1 + ix * Spp;
    for (int k = 0; k < Spp; ++k) {
        const int32_t pa = a[k], pb = a[k + Spp], pc = c[k], pd = c[k + Spp];
        const double top = (pb - pa) * fx + pa;
        const double bottom = (pd - pc) * fx + pc;
        // The differences are taken in 32-bit integers, as they can be negative. With 100 and 200
        // above, 300 and 400 below, fx = 0.25 and fy = 0.5, top is 125, bottom is 325 and the
        // result 225.
        const auto value = static_cast<int32_t>((bottom - top) * fy + top);
        out[k] = static_cast<uint16_t>(std::clamp<int32_t>(value, 0, kWhite));
    }
}

} // namespace

TsmallAngleRotate::TsmallAngleRotate(CollaboratorHub* hub, int32_t imageId) : TransformSW(hub), m_band(&m_inMap)
{
    setName("TsmallAngleRotate");
    setStageImage(ImageId(imageId));
    m_softwareWork = true;
}

TsmallAngleRotate::~TsmallAngleRotate() = default;

void TsmallAngleRotate::setAngle(double degrees)
{
    m_angle = std::isnan(degrees) ? 0.0 : std::clamp(degrees, -kMaxAngle, kMaxAngle);
}

// Clears what one job leaves behind, so the next starts at its first line with an empty band; the
// angle itself is a setting and survives.
Status TsmallAngleRotate::preInit()
{
    m_skipTransform = false;
    m_outLine = 0;
    m_bandLoaded = false;
    m_linesPulled = 0;
    m_upstreamDry = false;
    m_appliedAngle = 0.0;
    return kErrNone;
}

Status TsmallAngleRotate::postInit()
{
    m_savedOutHeight = m_inMap.height();
    m_bandLines = 0;
    m_step = 0;
    if (m_angle == 0.0 || imageValue(kIMfinalResolution) > kMaxResolution) {
        m_skipTransform = true;
        return kErrNone;
    }
    if (isWork16(m_inMap) && m_inMap.samples() == 3) {
        m_colour = true;
    } else if (m_inMap.family() == kFamilyWork16 && m_inMap.samples() == 1 && m_inMap.bitsPerPixel() == 16) {
        m_colour = false;
    } else {
        m_skipTransform = true;
        return kErrNone;
    }

    const int32_t width = m_inMap.width();
    const int32_t height = m_inMap.height();
    if (width < kMinSide || height < kMinSide)
        return LogError(kErrInvalid);

    const double radians = m_angle * kPi / 180.0;
    m_cos = std::cos(radians);
    m_sin = std::sin(radians);
    const double c = std::fabs(m_cos);
    const double s = std::fabs(m_sin);
    const double t = std::fabs(std::tan(radians));

    // The largest upright rectangle inside the turned image, less the inset. The size is checked once it is
    // known: a wide, low image at a large angle has no rectangle at all.
    const auto a = saturateCast<int64_t>((height * t - width) / (s * t - c));
    // The divisor s * t - c equals -cos(2 angle) / cos(angle) and stays below zero up to 25
    // degrees, so the division above never meets 0. For 1000 x 1000 pixels at 10 degrees a is 863
    // and the height (1000 - 149.9) / 0.985 = 863, which leaves 861 x 861 after the inset.
    const int64_t outHeight = saturateCast<int64_t>((height - a * s) / c) - kInset;
    const int64_t outWidth = a - kInset;
    constexpr int64_t kMost = std::numeric_limits<int32_t>::max();
    if (outWidth < kMinSide || outHeight < kMinSide || outWidth > kMost || outHeight > kMost)
        return LogError(kErrInvalid);
    m_outWidth = static_cast<int32_t>(outWidth);
    m_outHeight = static_cast<int32_t>(outHeight);

    // The tangent is at least as large as the sine, so the width times t covers the rise of one
    // line; the 2 makes room for truncation and for the second row that interpolation reads. A
    // width of 800 with t = 0.1 gives a span of 82, a step of 10 and a band of 92 lines.
    const auto span = static_cast<int32_t>(saturateCast<int64_t>(m_outWidth * t) + 2);
    m_step = std::max(span / kStepDivisor, 1);
    m_bandLines = span + m_step;
    // When the band would exceed the image, the whole input is held from the start, and a step of
    // 0 tells moveBandTo to do nothing.
    if (m_bandLines > height) {
        m_bandLines = height;
        m_step = 0;
    }

    m_outMap.setWidth(m_outWidth);
    m_outMap.setHeight(m_outHeight);
    m_savedOutHeight = m_outHeight;
    if (!m_band.resize(m_bandLines))
        return LogError(kErrNoMemory);

    m_outCentreX = m_outWidth / 2.0;
    m_outCentreY = m_outHeight / 2.0;
    m_inCentreX = width / 2.0;
    m_inCentreY = height / 2.0;
    m_columnCos.resize(static_cast<size_t>(m_outWidth));
    m_columnSin.resize(static_cast<size_t>(m_outWidth));
    for (int32_t x = 0; x < m_outWidth; ++x) {
        const double dx = x - m_outCentreX;
        m_columnCos[static_cast<size_t>(x)] = dx * m_cos;
        m_columnSin[static_cast<size_t>(x)] = dx * m_sin;
    }
    m_sourceX.resize(static_cast<size_t>(m_outWidth));
    m_sourceY.resize(static_cast<size_t>(m_outWidth));
    m_rows.resize(static_cast<size_t>(m_bandLines));
    m_appliedAngle = m_angle;
    return kErrNone;
}

Status TsmallAngleRotate::pullIntoSlots(int32_t first, int32_t count)
{
    while (count > 0) {
        const int32_t slot = first % m_bandLines;
        const int32_t run = std::min(count, m_bandLines - slot);
        int32_t got = 0;
        if (!m_upstreamDry) {
            if (const Status pulled = pullUpstream(run, m_band, slot, &got); pulled != kErrNone)
                return pulled;
            if (got < run) {
                m_upstreamDry = true;
                LogMessage(LogCategory::Pipelines, 1,
                           "TsmallAngleRotate: the input ended after %d of %d lines; the rest is white",
                           m_linesPulled + got, m_inMap.height());
            }
        }
        // A run never wraps, so its missing tail is one stretch of slots.
        if (got < run)
            std::memset(m_band.row8(slot + got).data(), TlineBuffer::kFillByte,
                        static_cast<size_t>((run - got) * m_band.bytesPerLine()));
        m_linesPulled += run;
        first += run;
        count -= run;
    }
    return kErrNone;
}

Status TsmallAngleRotate::loadBand()
{
    m_bandTop = 0;
    m_bandLoaded = true;
    return pullIntoSlots(0, m_bandLines);
}

Status TsmallAngleRotate::moveBandTo(int64_t lowest)
{
    const int32_t height = m_inMap.height();
    while (m_step > 0 && m_bandTop + m_bandLines - 1 < lowest) {
        const int32_t n = std::min(m_step, height - (m_bandTop + m_bandLines));
        if (n <= 0)
            break;
        if (const Status pulled = pullIntoSlots(m_bandTop + m_bandLines, n); pulled != kErrNone)
            return pulled;
        // Moved only after the pull succeeded: the slots just filled held the topmost n lines,
        // which the band now gives up.
        m_bandTop += n;
    }
    return kErrNone;
}

void TsmallAngleRotate::makeLine(uint16_t* out)
{
    const int64_t width = m_inMap.width();
    const int64_t height = m_inMap.height();
    const int spp = m_colour ? 3 : 1;
    // Slots are in ring order, so the pointers are laid out again by input line: entry k is line
    // m_bandTop + k, wherever it sits.
    for (int32_t k = 0; k < m_bandLines; ++k) {
        const int32_t y = m_bandTop + k;
        m_rows[static_cast<size_t>(k)] = m_band.row16(y % m_bandLines).data();
    }
    for (int32_t x = 0; x < m_outWidth; ++x, out += spp) {
        const double sx = m_sourceX[static_cast<size_t>(x)];
        const double sy = m_sourceY[static_cast<size_t>(x)];
        const auto ix = static_cast<int64_t>(sx);
        const auto iy = static_cast<int64_t>(sy);
        if (ix < 0 || ix >= width - 1 || iy < 0 || iy >= height - 1) {
            for (int k = 0; k < spp; ++k)
                out[k] = kWhite;
            continue;
        }
        const uint16_t* r0 = m_rows[static_cast<size_t>(iy - m_bandTop)];
        const uint16_t* r1 = m_rows[static_cast<size_t>(iy + 1 - m_bandTop)];
        const double fx = sx - static_cast<double>(ix);
        const double fy = sy - static_cast<double>(iy);
        if (m_colour)
            interpolate<3>(r0, r1, ix, fx, fy, out);
        else
            interpolate<1>(r0, r1, ix, fx, fy, out);
    }
}

Status TsmallAngleRotate::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform)
        return Transform::produceLines(lines, buffer);
    if (upstream() == nullptr)
        return LogError(kErrInvalid);
    // The lines argument carries the request in and the result out; it is zeroed early, so an
    // error or a finished image reports none.
    const int32_t count = std::min({*lines, buffer->lines(), m_outHeight - m_outLine});
    *lines = 0;
    if (count <= 0)
        return kErrNone;

    Stopwatches* watches = Hub() != nullptr ? &Hub()->Services().stopwatches : nullptr;
    const int32_t watch = watches != nullptr ? watches->start(LogCategory::FileAccess, kStopwatchLabel) : -1;
    Status result = m_bandLoaded ? kErrNone : loadBand();
    const int64_t width = m_inMap.width();
    const int64_t height = m_inMap.height();
    int32_t made = 0;
    // A failure ends the loop rather than the method, so the stopwatch is stopped on that path
    // too.
    for (; result == kErrNone && made < count; ++made) {
        // Where each pixel of the line comes from, and the lowest and highest input lines it reads.
        const double dy = m_outLine - m_outCentreY;
        const double rowSin = dy * m_sin;
        const double rowCos = dy * m_cos;
        int64_t lowest = -1;
        int64_t highest = height;
        for (int32_t x = 0; x < m_outWidth; ++x) {
            const double sx = m_columnCos[static_cast<size_t>(x)] + rowSin + m_inCentreX;
            const double sy = rowCos - m_columnSin[static_cast<size_t>(x)] + m_inCentreY;
            m_sourceX[static_cast<size_t>(x)] = sx;
            m_sourceY[static_cast<size_t>(x)] = sy;
            const auto ix = static_cast<int64_t>(sx);
            const auto iy = static_cast<int64_t>(sy);
            // Same test as in makeLine, which indexes m_rows unchecked: each pixel that passes
            // there must have counted here, or the band might not hold its rows.
            if (ix >= 0 && ix < width - 1 && iy >= 0 && iy < height - 1) {
                lowest = std::max(lowest, iy + 1);
                highest = std::min(highest, iy);
            }
        }
        // The value stays -1 when no pixel of the line falls inside the input; the band then stays
        // put and makeLine writes white.
        if (lowest >= 0) {
            result = moveBandTo(lowest);
            // Source rows only move down from one output line to the next, as the cosine is
            // positive within 25 degrees, so the band has no way back to a row above it.
            if (result == kErrNone && highest < m_bandTop)
                result = LogError(kErrLineRange, "TsmallAngleRotate: a line spans more than the band");
        }
        if (result == kErrNone) {
            makeLine(buffer->row16(made).data());
            ++m_outLine;
        }
    }
    if (watches != nullptr)
        watches->stop(watch, LogCategory::FileAccess, kStopwatchLabel);
    if (result != kErrNone)
        return result;
    *lines = made;
    return kErrNone;
}

Status TsmallAngleRotate::postterm()
{
    if (m_outMap.height() != m_savedOutHeight)
        m_outMap.setHeight(m_savedOutHeight);
    (void)m_band.resize(0);
    return kErrNone;
}

} // namespace vortal
