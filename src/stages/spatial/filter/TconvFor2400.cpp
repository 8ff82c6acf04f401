/*
 * Filters each line horizontally on its own, in integers. `configure` reads the mode, `postInit`
 * turns it and the data format into the decision to filter or pass, and `produceLines` pulls lines
 * into `m_lineBuffer` and filters them into the caller's buffer. Input and output stay separate
 * because a pixel needs the unfiltered values of neighbours already written.
 */
#include "stages/spatial/filter/TconvFor2400.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vortal {

namespace {

/// The taps at pixel offsets -4 .. +4; each kernel sums to 8.
constexpr std::array<int32_t, 9> kFiveTap{0, 0, -1, 2, 6, 2, -1, 0, 0};
constexpr std::array<int32_t, 9> kNineTap{-1, 1, 1, 1, 4, 1, 1, 1, -1};
constexpr int32_t kShift = 3;
constexpr uint32_t kColourSamples = 3;

// The negative taps can push a result out of range. Five taps with the inner three samples at
// 65535 and the outer two at 0 give 655350 >> 3 = 81918, which is cut to 65535.
uint16_t clamp16(int32_t v)
{
    return static_cast<uint16_t>(std::clamp(v, 0, 65535));
}

// `Reach` is the number of neighbours used on each side. Taps are indexed by k + 4 for both
// kernels, so the centre tap is element 4 whatever the reach.
template <int32_t Reach>
void filterPixels(const uint16_t* in, uint16_t* out, int32_t width, size_t stride, size_t filtered,
                  const std::array<int32_t, 9>& taps)
{
    for (int32_t x = Reach; x < width - Reach; ++x) {
        const size_t p = static_cast<size_t>(x) * stride;
        for (size_t c = 0; c < filtered; ++c) {
            int32_t v = 0;
            // For negative k the unsigned product wraps, and the addition wraps it back: pixel 2
            // of three samples with k = -2 gives index 0.
            for (int32_t k = -Reach; k <= Reach; ++k)
                v += taps[static_cast<size_t>(k + 4)] * in[p + c + static_cast<size_t>(k) * stride];
            out[p + c] = clamp16(v >> kShift); // arithmetic: rounds toward minus infinity
        }
        for (size_t c = filtered; c < stride; ++c)
            out[p + c] = in[p + c];
    }
}

} // namespace

void filterRow2400(std::span<const uint16_t> in, std::span<uint16_t> out, int32_t width, uint32_t samples,
                   int32_t mode)
{
    const size_t stride = samples;
    const size_t count = static_cast<size_t>(std::max(width, 0)) * stride;
    // Spans shorter than the line leave `out` untouched.
    if (stride == 0 || in.size() < count || out.size() < count)
        return;
    const int32_t reach = mode == TconvFor2400::kModeNineTap ? 4 : 2;
    // Edge pixels, and every pixel of a line too short to filter, are copied whole.
    std::memcpy(out.data(), in.data(), count * sizeof(uint16_t));
    // Five taps need a width of at least 5, where only pixel 2 is filtered; nine taps need 9.
    if (width <= 2 * reach)
        return;
    const size_t filtered = samples >= kColourSamples ? kColourSamples : 1;
    if (mode == TconvFor2400::kModeNineTap)
        filterPixels<4>(in.data(), out.data(), width, stride, filtered, kNineTap);
    else
        filterPixels<2>(in.data(), out.data(), width, stride, filtered, kFiveTap);
}

TconvFor2400::TconvFor2400(CollaboratorHub* hub, int32_t imageId)
    : TransformSW(hub), m_lineBuffer(std::make_unique<TlineBuffer>(&m_inMap))
{
    setName("TconvFor2400");
    setStageImage(ImageId(imageId));
}

TconvFor2400::~TconvFor2400() = default;

Status TconvFor2400::configure(int32_t)
{
    m_mode = imageValue(kIMconvFor2400Mode);
    return kErrNone;
}

Status TconvFor2400::postInit()
{
    const bool knownMode = m_mode == kModeOff || m_mode == kModeFiveTap || m_mode == kModeNineTap;
    if (!knownMode)
        LogMessage(LogCategory::Pipelines, 3, "TconvFor2400: unknown mode %d, lines pass unfiltered",
                   static_cast<int>(m_mode));
    const bool biLevel = m_inMap.format() == kFmtLineArt1 || m_inMap.format() == kFmtHalftone1;
    m_skipTransform = !(knownMode && m_mode != kModeOff && isWork16(m_inMap) && !biLevel);
    // One line is enough to start with; `produceLines` enlarges the buffer when more are asked
    // for.
    if (!m_skipTransform && !m_lineBuffer->resize(1))
        return LogError(kErrNoMemory);
    return kErrNone;
}

Status TconvFor2400::postterm()
{
    (void)m_lineBuffer->resize(0);
    return kErrNone;
}

Status TconvFor2400::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform)
        return Transform::produceLines(lines, buffer);
    // The request is capped by what the caller's buffer can hold.
    const int32_t wanted = std::min(*lines, buffer->lines());
    if (wanted > m_lineBuffer->lines() && !m_lineBuffer->resize(wanted))
        return LogError(kErrNoMemory);
    // May end up below `wanted`; just the lines that came are filtered and reported.
    int32_t got = 0;
    if (const Status status = pullUpstream(wanted, *m_lineBuffer, 0, &got); status != kErrNone) {
        *lines = 0;
        return status;
    }
    for (int32_t y = 0; y < got; ++y)
        filterRow2400(m_lineBuffer->row16(y), buffer->row16(y), m_inMap.width(), m_inMap.samples(), m_mode);
    *lines = got;
    return kErrNone;
}

} // namespace vortal
