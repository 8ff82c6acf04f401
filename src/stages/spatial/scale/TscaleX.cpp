/*
 * Resizes lines horizontally by walking each input line with a precomputed fraction and pixel step
 * for every output pixel. postInit settles the output width and the skip decision and has
 * buildTables prepare the steps; produceLines then pulls a batch of input lines into m_inBuffer
 * and hands it to scaleGrey or scaleRgb. Those three methods are virtual, so a derived scaler can
 * bring its own tables and kernels and keep the rest. postterm empties the tables and sets the
 * skip flag.
 */
#include "stages/spatial/scale/TscaleX.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"

#include <algorithm>
#include <cmath>

namespace vortal {

namespace {

constexpr int32_t kMinWidth = 5;
constexpr uint32_t kFixedOne = 65536;

/// The linear kernel over the samples of one line: `stride` samples a pixel, all of them interpolated.
void scaleLinear(const uint16_t* in, uint16_t* out, int32_t outWidth, size_t stride,
                 const std::vector<uint32_t>& frac, const std::vector<uint32_t>& advance)
{
    const uint16_t* p = in;
    for (int32_t i = 0; i + 1 < outWidth; ++i) {
        // 64 bits are needed because the product below can reach 65535 x 65535, beyond a signed
        // 32-bit value. With a = 100, b = 200 and f = 32768 the shifted product is -50, which
        // gives 150.
        const int64_t f = frac[static_cast<size_t>(i)];
        for (size_t c = 0; c < stride; ++c) {
            const int64_t a = p[c];
            const int64_t b = p[c + stride];
            // a - floor((a - b) x f / 65536): always between a and b.
            out[c] = static_cast<uint16_t>(a - (((a - b) * f) >> 16));
        }
        out += stride;
        p += static_cast<size_t>(advance[static_cast<size_t>(i)]) * stride;
    }
    // The last pixel is copied, not interpolated, so the loop above ends one pixel early and its
    // step is never taken.
    if (outWidth > 0)
        for (size_t c = 0; c < stride; ++c)
            out[c] = p[c];
}

} // namespace

// m_inMap belongs to the base, which is constructed first, so its address can be given to the
// buffer here.
TscaleX::TscaleX(CollaboratorHub* hub) : TransformSW(hub), m_inBuffer(std::make_unique<TlineBuffer>(&m_inMap))
{
    setName("TscaleX");
    CoSubscribe(kIMscaleSmallChangeRule);
}

TscaleX::~TscaleX()
{
    CoUnsubscribe(kIMscaleSmallChangeRule);
}

void TscaleX::setOutputWidth(int32_t pixels)
{
    m_outWidth = pixels;
    m_percentMode = false;
}

void TscaleX::setScalePercent(double percent)
{
    m_percent = percent;
    m_percentMode = true;
}

void TscaleX::setResolution(int16_t dpi)
{
    m_outResolution = dpi;
    m_haveOutResolution = true;
}

void TscaleX::resetRequest()
{
    m_percentMode = false;
    m_percent = 100.0;
    m_haveOutResolution = false;
}

// The message brings just an id, so the value itself is fetched here; any nonzero value switches
// the rule on.
void TscaleX::CoReceiveMessage(int32_t id)
{
    if (id == kIMscaleSmallChangeRule)
        m_smallChangeRule = CoGetValue(kIMscaleSmallChangeRule) != 0;
}

Status TscaleX::preInit()
{
    m_skipTransform = false;
    m_linesDone = 0;
    return kErrNone;
}

Status TscaleX::postInit()
{
    const int32_t inWidth = m_inMap.width();
    if (inWidth < kMinWidth)
        return LogError(kErrBadGeometry);
    // Worked out anew from the stored percentage on every run, so it follows the current input
    // width: 50 percent of 101 pixels gives 51.
    if (m_percentMode)
        m_outWidth = static_cast<int32_t>(inWidth * m_percent / 100.0 + 0.5);
    const uint32_t samples = m_inMap.samples();
    const bool biLevel = m_inMap.format() == kFmtLineArt1 || m_inMap.format() == kFmtHalftone1;
    const bool layout = isWork16(m_inMap) && (samples == 1 || samples == 3);
    m_skipTransform = m_outWidth == inWidth || !isWork16(m_inMap) || biLevel || !layout;
    if (isWork16(m_inMap) && !biLevel && !layout && m_outWidth != inWidth)
        LogMessage(LogCategory::Pipelines, 3, "%s: %u samples a pixel are not scaled", getName().c_str(),
                   static_cast<unsigned>(samples));
    if (m_haveOutResolution)
        m_outMap.setXResolution(static_cast<uint32_t>(std::max<int16_t>(m_outResolution, 0)));
    // Returning before the width check lets a skipped layout through even when no usable width was
    // requested.
    if (m_skipTransform)
        return kErrNone;
    if (m_outWidth < 1)
        return LogError(kErrInvalid);
    m_outMap.setWidth(m_outWidth);
    // The resolution follows the width so that the physical size stays about the same: 300 dpi at
    // half the width becomes 150.
    if (!m_haveOutResolution)
        m_outMap.setXResolution(static_cast<uint32_t>(
            static_cast<double>(m_inMap.xResolution()) * m_outWidth / inWidth));
    return buildTables();
}

Status TscaleX::postterm()
{
    (void)m_inBuffer->resize(0);
    m_stepFrac = {};
    m_stepAdvance = {};
    // The tables are empty from here on, so the stage must not enter the kernels until preInit and
    // postInit have run again.
    m_skipTransform = true;
    return kErrNone;
}

Status TscaleX::buildTables()
{
    // 64 bits: (width - 1) x 65536 leaves 32 bits above 32768 pixels.
    const uint64_t step = (static_cast<uint64_t>(m_inMap.width()) - 1) * kFixedOne /
                          static_cast<uint64_t>(m_outWidth);
    try {
        m_stepFrac.assign(static_cast<size_t>(m_outWidth), 0);
        m_stepAdvance.assign(static_cast<size_t>(m_outWidth), 0);
    } catch (const std::bad_alloc&) {
        return LogError(kErrNoMemory);
    }
    // Carries the 16.16 position from pixel to pixel: the low 16 bits are the next fraction, the
    // bits above them the pixels to step. For 5 pixels made into 10 the step is 26214, giving
    // fractions 0, 26214, 52428, 13106 and a first step of one pixel after output pixel 2. As the
    // step is rounded down, the position stays below the last input pixel, and the right neighbour
    // that scaleLinear reads is inside the line.
    uint64_t acc = 0;
    for (size_t i = 0; i < m_stepFrac.size(); ++i) {
        m_stepFrac[i] = static_cast<uint32_t>(acc);
        acc += step;
        const uint64_t whole = acc >> 16;
        m_stepAdvance[i] = static_cast<uint32_t>(whole);
        acc &= kFixedOne - 1;
    }
    return kErrNone;
}

void TscaleX::scaleGrey(const TlineBuffer* in, TlineBuffer* out, int32_t lines)
{
    for (int32_t y = 0; y < lines; ++y)
        scaleLinear(in->row16(y).data(), out->row16(y).data(), m_outWidth, 1, m_stepFrac, m_stepAdvance);
}

void TscaleX::scaleRgb(const TlineBuffer* in, TlineBuffer* out, int32_t lines)
{
    for (int32_t y = 0; y < lines; ++y)
        scaleLinear(in->row16(y).data(), out->row16(y).data(), m_outWidth, 3, m_stepFrac, m_stepAdvance);
}

Status TscaleX::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform) {
        const Status status = Transform::produceLines(lines, buffer);
        if (status == kErrNone)
            m_linesDone += *lines;
        return status;
    }
    // Never more than the caller's buffer holds, whatever number of lines was asked for.
    const int32_t wanted = std::min(*lines, buffer->lines());
    if (m_inBuffer->lines() != wanted && !m_inBuffer->resize(wanted))
        return LogError(kErrNoMemory);
    int32_t got = 0;
    if (const Status status = pullUpstream(wanted, *m_inBuffer, 0, &got); status != kErrNone) {
        *lines = 0;
        return status;
    }
    // postInit has skipped everything but one or three samples, so the other branch means one
    // sample. Just the lines that arrived are scaled and reported.
    if (m_inMap.samples() == 3)
        scaleRgb(m_inBuffer.get(), buffer, got);
    else
        scaleGrey(m_inBuffer.get(), buffer, got);
    *lines = got;
    m_linesDone += got;
    return kErrNone;
}

} // namespace vortal
