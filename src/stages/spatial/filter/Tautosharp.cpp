/*
 * Sharpens 16-bit images by pushing each sample away from the means of boxes around it, ignoring
 * differences that the local noise explains. configure and postInit settle whether to work and
 * with which sharpness; the first produceLines call runs setUp, which picks the plan, allocates
 * and fills the first window. After that each output line pulls at most one input line, and
 * makeLine enters one more row into the running sums and the noise estimator before filtering.
 * Rows must be entered in unbroken order, since both build on the preceding ones. Images that
 * cannot be sharpened are passed on unchanged.
 */
#include "stages/spatial/filter/Tautosharp.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "stages/spatial/filter/FiveLineData.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vortal {

namespace {

constexpr int32_t kNoNoise = 2048;
constexpr int32_t kOvershootSlack = 50;

/// Half the size of a box, 1 for a size of 2 or less.
int32_t half(int32_t size)
{
    // An unused box of size 0 also gets 1, so row offsets and divisors stay valid. Size 5 gives 2:
    // the centre is not part of either half.
    return size <= 2 ? 1 : size / 2;
}

int32_t signOf(int32_t v)
{
    return v >= 0 ? 1 : -1;
}

/// The correction of a pair of opposite differences.
[[gnu::always_inline]] inline int32_t pairCorrection(int32_t d1, int32_t d2, int32_t g1, int32_t g2, int32_t same, int32_t opposite)
{
    // Opposite signs mean the centre lies between its two neighbours, so only the departure from a
    // straight ramp counts: 100 and -40 leave 60. With a threshold of 20 and a gain of 64 the
    // correction is (20 - 60) x 64 / 128 = -20.
    if ((d1 < 0) != (d2 < 0)) {
        // A ramp through the centre.
        const int32_t t = d1 + d2;
        return std::abs(t) > opposite ? (signOf(t) * opposite - t) * g2 / 128 : 0;
    }
    // Only the part beyond the threshold counts, so the correction grows from 0 without a jump.
    // The sign is reversed: brighter surroundings make the pixel darker, which raises the
    // contrast.
    auto f = [&](int32_t d) { return std::abs(d) > same ? (signOf(d) * same - d) * g1 / 128 : 0; };
    return f(d1) + f(d2);
}

[[gnu::always_inline]] inline int32_t clipCorrection(int32_t v, int32_t th0, int32_t th0b)
{
    if (v == 0)
        return 0;
    // First a hard stop at the limit plus the slack, then half of what exceeds the limit: with
    // 8192, a value of 9000 becomes 8242 and then 8217, the largest result possible; 8212 becomes
    // 8202.
    const int32_t limit = v >= 0 ? th0b : -th0;
    if (v >= 0 && v > limit + kOvershootSlack)
        v = std::max(limit + kOvershootSlack, 0);
    if (v < 0 && v < limit - kOvershootSlack)
        v = std::min(limit - kOvershootSlack, 0);
    if ((v >= limit && limit >= 0) || (v <= limit && limit <= 0))
        v = (v - limit) / 2 + limit;
    return v;
}

[[gnu::always_inline]] inline int32_t limitOvershoot(int32_t v, int32_t upper, int32_t lower)
{
    // Beyond the bound only half the excess remains: 300 against an upper bound of 200 gives 250.
    // A bound of the other sign has no effect.
    if (v >= 0 && v >= upper && upper >= 0)
        return (v - upper) / 2 + upper;
    if (v < 0 && v <= lower && lower <= 0)
        return (v - lower) / 2 + lower;
    return v;
}

} // namespace

Tautosharp::Plan Tautosharp::planFor(float sharpness, int32_t strength)
{
    Plan p;
    const float s = sharpness;
    // Counts the limits that the sharpness lies below: 0.02 gives 1, 0.0005 gives 4. Strength 1
    // then steps one kernel set back, and strengths above 2 step one forward, but not past 3.
    p.k = (s < 0.05f) + (s < 0.01f) + (s < 0.005f) + (s < 0.001f);
    if (strength == 1 && p.k > 0)
        --p.k;
    if (strength > 2 && p.k < 3)
        ++p.k;
    const float cap = 0.2f * static_cast<float>(strength) + 1.1f;
    // Blurred images get more gain, held between 0.5 and the cap. At strength 2 the cap is 1.5:
    // sharpness 0.1 gives about 1.26, while 0.02 would give 6.3 and is held at 1.5.
    p.gain = (0.2f * static_cast<float>(strength) / s) * 0.31428573f;
    p.gain = std::min(std::max(p.gain, 0.5f), cap);
    if (strength >= 4)
        p.gain = cap;
    // Mode 0 leaves overshoot alone, 1 limits the inner correction, and 2 and 3 limit both and
    // also weaken an inner one that works against the surroundings. The later tests override the
    // earlier ones, so their order counts.
    p.mode = 1;
    if (p.k == 0 && strength > 1)
        p.mode = 0;
    if (p.k > 1 && strength < 4)
        p.mode = 2;
    if (p.k > 2 && strength < 4)
        p.mode = 3;
    p.th0 = p.k < 2 ? 8192.0f : 4096.0f;
    p.kernels = kKernelTable[static_cast<size_t>(p.k)];
    // Five lines give a noise delay of 2, the least that NoiseEst::setup accepts with its margin
    // of 2. The window and the copied side columns follow b alone, so the half sizes of the other
    // kernels must not exceed those of b.
    p.windowLines = std::max(p.kernels.b, 5);
    return p;
}

Tautosharp::Tautosharp(CollaboratorHub* hub, int32_t imageId)
    : TransformSW(hub), m_inBuffer(std::make_unique<TlineBuffer>(&m_inMap))
{
    setName("Tautosharp");
    setStageImage(ImageId(imageId));
    m_softwareWork = true;
}

Tautosharp::~Tautosharp() = default;

Status Tautosharp::configure(int32_t purpose)
{
    // Dropped before the early return, so estimates from an earlier configuration cannot survive.
    // Without a published array postInit works with 0.1.
    m_estimates.reset();
    if (purpose != 0 && purpose != 2) {
        m_enabled = false;
        return kErrNone;
    }
    m_enabled = imageValue(kIMautoSharpen) != 0;
    m_strength = imageValue(kIMsharpenLevel);
    // The published array belongs to the measuring stage's pipe: the stage keeps its own copy.
    if (const auto* published = static_cast<const float*>(imagePointer(kIMsharpnessEstimate))) {
        // The published array must hold at least kLevels values.
        std::array<float, kLevels> copy{};
        std::copy(published, published + kLevels, copy.begin());
        m_estimates = copy;
    }
    return kErrNone;
}

Status Tautosharp::postInit()
{
    const uint32_t format = m_inMap.format();
    const uint32_t samples = m_inMap.samples();
    const bool shape = samples == 3 || (samples == 1 && m_inMap.bytesPerSample() == 2);
    m_skipTransform = !(m_enabled && isWork16(m_inMap) && format != kFmtLineArt1 && format != kFmtHalftone1 &&
                        shape && m_strength != 0);
    if (m_inMap.width() < kMinSize || m_inMap.height() < kMinSize)
        m_skipTransform = true;
    m_sharpness = 0.1f;
    if (m_estimates) {
        const uint32_t level = m_inMap.level();
        // A level outside the array reads as 0, which counts as not measured and so ends in
        // skipping.
        const float s = level < static_cast<uint32_t>(kLevels) ? (*m_estimates)[level] : 0.0f;
        // Never measured (the attributes hold 0 until then) or measured at no level: as the neutral 1.0.
        const bool computed = std::isfinite(s) && s > 0.0f;
        m_sharpness = computed ? s : 1.0f;
        if (!m_skipTransform && computed)
            LogMessage(LogCategory::Pipelines, 3, "Tautosharp: res level = %d, applying sharpness = %6.4lf",
                       static_cast<int32_t>(level), static_cast<double>(m_sharpness));
        // 1.0 doubles as the mark for "not computed", so a measured value close to it, such as
        // 0.997, skips sharpening as well.
        if (std::fabs(1.0f - m_sharpness) < 0.005f) {
            m_skipTransform = true;
            LogMessage(LogCategory::Pipelines, 3,
                       "Tautosharp: sharpness estimate not computed (def val is 1.0), skipping sharpening");
            LogMessage(LogCategory::Pipelines, 3,
                       "Tautosharp: sharpness estimate not computed (dev val is 1.0), skipping sharpening");
        }
    }
    m_linesDone = 0;
    m_status = kErrNone;
    m_setupDone = false;
    m_skipLogged = false;
    // Only the expected height; pullLine lowers it when the input ends early.
    m_height = m_inMap.height();
    m_linesIn = 0;
    m_inputEnded = false;
    m_passRing = false;
    return kErrNone;
}

bool Tautosharp::allocateBuffers()
{
    const int32_t n = m_plan.windowLines;
    if (!m_inBuffer->resize(ringLines()))
        return false;
    // The delay n / 2 makes the noise row belong to the line being made. For a window of 5 lines
    // the estimator cuts its box height from 5 to 1.
    if (m_noise.setup(m_inMap.width(), m_inMap.height(), static_cast<int32_t>(m_inMap.samples()), 5, 5, n / 2, 2) !=
        kErrNone)
        return false;
    try {
        // One row and one column more than the window, so that a box can subtract what lies above
        // and left of it. The sums run on over the whole image; doubles hold whole numbers exactly
        // up to 2^53, enough for about 1.3e11 full-scale samples.
        m_sums.assign(static_cast<size_t>(n) + 1,
                      std::vector<double>((static_cast<size_t>(m_inMap.width()) + 1) * m_inMap.samples(), 0.0));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void Tautosharp::release()
{
    (void)m_inBuffer->resize(0);
    std::vector<std::vector<double>>().swap(m_sums);
    m_noise.reset();
}

uint16_t* Tautosharp::ringLine(int32_t line)
{
    // A line stays readable until the one ringLines() later takes its slot.
    return m_inBuffer->row16(line % ringLines()).data();
}

int32_t Tautosharp::lineOfRow(int32_t r) const
{
    if (r < 0)
        r = -r;
    if (r >= m_height)
        r = 2 * m_height - 1 - r;
    return std::clamp(r, 0, m_height - 1);
}

Status Tautosharp::pullLine(int32_t line, bool* came)
{
    *came = false;
    if (m_inputEnded)
        return kErrNone;
    int32_t got = 0;
    const Status status = pullUpstream(1, *m_inBuffer, line % ringLines(), &got);
    if (status != kErrNone)
        return status;
    // No line without an error is the end of the image: the height becomes the number of lines
    // received, and later calls no longer ask upstream.
    if (got == 0) {
        m_inputEnded = true;
        m_height = m_linesIn;
        return kErrNone;
    }
    ++m_linesIn;
    *came = true;
    return kErrNone;
}

const double* Tautosharp::sumRow(int32_t r) const
{
    // The shift keeps the index from going negative: with 5 lines, row -3 is slot 0 and row 2 is
    // slot 5; row 3 then replaces row -3.
    const int32_t slots = m_plan.windowLines + 1;
    return m_sums[static_cast<size_t>((r + m_plan.windowLines / 2 + 1) % slots)].data();
}

void Tautosharp::enterRow(int32_t r)
{
    const uint16_t* line = ringLine(lineOfRow(r));
    m_noise.addLine(line);
    // Each entry is the sum of all samples above and to the left, built from row r - 1, so
    // skipping a row would add up stale data. The first row entered builds on slot 0, still zero
    // from the allocation.
    const double* above = sumRow(r - 1);
    auto* row = const_cast<double*>(sumRow(r));
    const size_t spp = m_inMap.samples();
    const size_t width = static_cast<size_t>(m_inMap.width());
    for (size_t c = 0; c < spp; ++c) {
        double running = 0.0; // the sum of this row's samples up to the pixel
        row[c] = 0.0;
        for (size_t x = 0; x < width; ++x) {
            running += line[x * spp + c];
            row[(x + 1) * spp + c] = above[(x + 1) * spp + c] + running;
        }
    }
}

void Tautosharp::makeLine(int32_t j, uint16_t* out)
{
    const int32_t n = m_plan.windowLines;
    // Completes the window down to j + n / 2. It must come before noiseRow, which then describes
    // line j, and it requires j to rise by exactly one from call to call.
    enterRow(j + n / 2);
    const uint16_t* noise = m_noise.noiseRow();
    const uint16_t* centre = ringLine(lineOfRow(j));
    const Kernels& kn = m_plan.kernels;
    const int32_t h1 = half(kn.a), h2 = half(kn.b), h3 = half(kn.c), h4 = half(kn.d);
    const bool innerSquares = kn.a != 0;
    const bool outerSquares = kn.c != 0;
    const int32_t width = m_inMap.width();
    const auto spp = static_cast<int32_t>(m_inMap.samples());
    const size_t edge = static_cast<size_t>(h2) * static_cast<size_t>(spp);
    const size_t lineSamples = static_cast<size_t>(width) * static_cast<size_t>(spp);
    // Boxes reach up to h2 pixels sideways, so these side columns have no full surroundings and
    // are copied.
    copySamples(centre, out, edge);
    copySamples(centre + lineSamples - edge, out + lineSamples - edge, edge);

    // Running-sum rows: a box of lines y1..y2 reads rows y1 - 1 and y2.
    const double* atJ = sumRow(j);
    const double* aboveJ = sumRow(j - 1);
    auto boxMean = [&](const double* top, const double* bottom, int32_t x1, int32_t x2, int32_t c,
                       int32_t size) __attribute__((always_inline)) {
        // Entry x holds the sum of the samples before pixel x, so pixels 3 to 4 are entry 5 minus
        // entry 3.
        const size_t i1 = static_cast<size_t>(x1 * spp + c);
        const size_t i2 = static_cast<size_t>((x2 + 1) * spp + c);
        return static_cast<int32_t>((bottom[i2] - top[i2] - bottom[i1] + top[i1]) / size);
    };
    struct Rows
    {
        const double *below, *aboveTop; // rows j + h and j - h - 1
    };
    // Boxes below run from line j + 1 to j + h, those above from j - h to j - 1; the side bars use
    // line j alone, as the difference between atJ and aboveJ.
    const Rows r1{sumRow(j + h1), sumRow(j - h1 - 1)}, r2{sumRow(j + h2), sumRow(j - h2 - 1)},
        r3{sumRow(j + h3), sumRow(j - h3 - 1)}, r4{sumRow(j + h4), sumRow(j - h4 - 1)};
    const auto th0 = static_cast<int32_t>(m_plan.th0);
    const bool clipInner = kn.b > 7;
    const bool clipOuter = kn.d > 5;

    for (int32_t x = h2; x < width - h2; ++x) {
        const int32_t nv = noise != nullptr ? noise[x] : kNoNoise;
        // The thresholds are 1.5 and 0.75 times the noise: a noise of 200 gives 300 for neighbours
        // on the same side and 150 for a ramp.
        const int32_t same = nv * 384 / 256;
        const int32_t opposite = nv * 192 / 256;
        for (int32_t c = 0; c < spp; ++c) {
            const int32_t c0 = centre[x * spp + c];
            // One set of boxes: squares of half size hs (when used), bars of half size hb.
            auto set = [&](const Rows& sq, const Rows& bar, int32_t hs, int32_t hb, bool squares, Gains g,
                           std::array<int32_t, 8>& diffs, int32_t& count) __attribute__((always_inline)) {
                count = 0;
                int32_t v = 0;
                if (squares) {
                    const int32_t size = hs * hs;
                    const int32_t ll = boxMean(atJ, sq.below, x - hs, x - 1, c, size) - c0;
                    const int32_t lr = boxMean(atJ, sq.below, x + 1, x + hs, c, size) - c0;
                    const int32_t ul = boxMean(sq.aboveTop, aboveJ, x - hs, x - 1, c, size) - c0;
                    const int32_t ur = boxMean(sq.aboveTop, aboveJ, x + 1, x + hs, c, size) - c0;
                    // Each square is paired with the one diagonally across the centre, as
                    // pairCorrection expects opposite neighbours.
                    v += pairCorrection(ll, ur, g.same, g.opposite, same, opposite);
                    v += pairCorrection(lr, ul, g.same, g.opposite, same, opposite);
                    diffs[count++] = ll;
                    diffs[count++] = lr;
                    diffs[count++] = ul;
                    diffs[count++] = ur;
                }
                const int32_t below = boxMean(atJ, bar.below, x, x, c, hb) - c0;
                const int32_t above = boxMean(bar.aboveTop, aboveJ, x, x, c, hb) - c0;
                const int32_t left = boxMean(aboveJ, atJ, x - hb, x - 1, c, hb) - c0;
                const int32_t right = boxMean(aboveJ, atJ, x + 1, x + hb, c, hb) - c0;
                const int32_t bars = pairCorrection(below, above, g.same, g.opposite, same, opposite) +
                                     pairCorrection(left, right, g.same, g.opposite, same, opposite);
                diffs[count++] = below;
                diffs[count++] = above;
                diffs[count++] = left;
                diffs[count++] = right;
                // Without squares only two of the four pairs exist, so the bars count double to
                // keep the strength comparable.
                return squares ? v + bars : 2 * bars;
            };
            std::array<int32_t, 8> innerDiffs{}, outerDiffs{};
            int32_t innerCount = 0, outerCount = 0;
            int32_t inner = set(r1, r2, h1, h2, innerSquares, m_innerGains, innerDiffs, innerCount);
            int32_t outer = set(r3, r4, h3, h4, outerSquares, m_outerGains, outerDiffs, outerCount);
            if (clipInner)
                inner = clipCorrection(inner, th0, th0);
            if (clipOuter)
                outer = clipCorrection(outer, th0, th0);
            // Only the filled entries, 4 or 8, are searched; the zeros behind them would distort
            // the extremes.
            const auto first = outerDiffs.begin(), last = outerDiffs.begin() + outerCount;
            // The bounds are differences from the centre: upper is the smallest, so it is positive
            // only if every outer box is brighter than the pixel, and lower is the largest.
            const int32_t upper = *std::min_element(first, last);
            const int32_t lower = *std::max_element(first, last);
            if (m_plan.mode >= 2)
                outer = limitOvershoot(outer, upper, lower);
            if (m_plan.mode >= 1)
                inner = limitOvershoot(inner, upper, lower);
            // A rise where some outer box is darker, or a fall where some is brighter, is
            // weakened: 400 becomes 300 in mode 2 and 200 in mode 3.
            if (m_plan.mode >= 2 && (inner >= 0 ? upper < 0 : lower > 0))
                inner -= m_plan.mode == 2 ? inner / 4 : inner / 2;
            // The outer correction sets the direction and the inner one can only enlarge it: outer
            // -40 with inner -90 gives -90, outer 40 with inner -90 stays 40.
            const int32_t final = outer >= 0 ? std::max(inner, outer) : std::min(inner, outer);
            out[x * spp + c] = static_cast<uint16_t>(std::clamp(c0 + final, 0, 65535));
        }
    }
}

Status Tautosharp::setUp(TlineBuffer* buffer, int32_t wanted, int32_t* delivered)
{
    *delivered = 0;
    int32_t got = 0;
    // The first line goes straight into the caller's buffer, so it is already in place if the
    // allocation fails and the image is passed through.
    Status status = pullUpstream(1, *buffer, 0, &got);
    if (status != kErrNone)
        return status;
    (void)pumpMessages();
    if (got == 0) {
        m_inputEnded = true;
        m_height = 0;
        return kErrNone;
    }
    m_setupDone = true;
    m_lambda = 1.5f;
    m_plan = planFor(m_sharpness, m_strength);
    const Kernels& kn = m_plan.kernels;
    const auto level = static_cast<int32_t>(m_inMap.level());
    LogMessage(LogCategory::Pipelines, 3,
               "TautoSharp: res level = %d, Sharpness=%6.4f, targetSharpness = %6.4f, m_strength = %d, Lambda = "
               "%6.4f, Th0 = %6.lf, kernels = {%d x %d, %d x %d}, k = %d",
               level, static_cast<double>(m_sharpness), 0.2 * m_strength, m_strength,
               static_cast<double>(m_plan.gain), static_cast<double>(m_lambda), kn.a, kn.b, kn.c, kn.d, m_plan.k);
    const float g = m_plan.gain;
    // Gains are in 1/128 units and truncated; the ramp gain is half the other. A plan gain of 1.5
    // gives 21 and 10 for the outer boxes, 14 and 7 for the inner ones.
    m_innerGains = {static_cast<int32_t>(g * 0.6667f * 128.0f / 9.0f),
                    static_cast<int32_t>(g * 0.6667f * 0.5f * 128.0f / 9.0f)};
    m_outerGains = {static_cast<int32_t>(g * 128.0f / 9.0f), static_cast<int32_t>(g * 0.5f * 128.0f / 9.0f)};

    if (!allocateBuffers()) {
        // Passed through: the line already pulled and the rest of the request, as the upstream gives them.
        release();
        // Sends later calls down the pass-through branch of produceLines; the lack of memory is
        // logged but does not stop the image.
        m_skipTransform = true;
        (void)LogError(kErrNoMemory);
        int32_t more = 0;
        if (wanted > 1)
            status = pullUpstream(wanted - 1, *buffer, 1, &more);
        *delivered = 1 + more;
        LogMessage(LogCategory::Pipelines, 3,
                   "Tautosharp: getImage, cannot configure due to memory problems, skipping auto sharpening!");
        return status;
    }
    // Kept in the ring because the first output line will overwrite row 0 of the buffer.
    copySamples(buffer->row16(0).data(), ringLine(0), static_cast<size_t>(m_inMap.width()) * m_inMap.samples());
    m_linesIn = 1;
    const int32_t n = m_plan.windowLines;
    // The first window, and at least the lines of the smallest image sharpened: an upstream that ends
    // before either passes the image on as it came.
    const int32_t ahead = std::max(n - 1, kMinSize);
    for (int32_t i = 1; i < ahead; ++i) {
        bool came = false;
        if (status = pullLine(i, &came); status != kErrNone)
            return status;
        if (!came)
            break;
    }
    if (m_inputEnded && m_height < ahead) {
        m_passRing = true; // too few lines: passed on as they came
        return kErrNone;
    }
    for (int32_t r = -n / 2; r <= n / 2 - 1; ++r)
        enterRow(r);
    return kErrNone;
}

Status Tautosharp::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform) {
        if (!m_skipLogged)
            LogMessage(LogCategory::Pipelines, 3,
                       "Tautosharp: getImage, m_skipTransform = true, skipping auto sharpening!");
        m_skipLogged = true;
        const Status status = Transform::produceLines(lines, buffer);
        m_linesDone += *lines;
        return status;
    }
    const int32_t wanted = std::min({*lines, buffer->lines(), std::max(0, m_height - m_linesDone)});
    int32_t made = 0;
    if (!m_setupDone) {
        // setUp writes a line into the buffer, so it must not run when none is wanted.
        if (wanted == 0) {
            *lines = 0;
            return kErrNone;
        }
        const Status status = setUp(buffer, wanted, &made);
        // Setup ends the call on an error, on a switch to pass-through or on an empty input; only
        // pass-through may have delivered lines.
        if (status != kErrNone || m_skipTransform || !m_setupDone) {
            m_status = status;
            *lines = made;
            m_linesDone += made;
            return status;
        }
    }
    const int32_t n = m_plan.windowLines;
    const size_t lineSamples = static_cast<size_t>(m_inMap.width()) * m_inMap.samples();
    // The height is tested again because setUp or pullLine may have lowered it after wanted was
    // computed.
    while (made < wanted && m_linesDone < m_height) {
        const int32_t j = m_linesDone;
        uint16_t* out = buffer->row16(made).data();
        if (m_passRing) {
            copySamples(ringLine(j), out, lineSamples);
        } else {
            // Nothing is pulled while setUp's read-ahead still covers the window. If the input
            // ends here, the height becomes j - 1 + n, so line j still exists and is made with
            // mirrored rows.
            if (const int32_t next = j - 1 + n; next < m_height && next >= m_linesIn) {
                bool came = false;
                if (const Status status = pullLine(next, &came); status != kErrNone) {
                    m_status = status;
                    *lines = made;
                    return status;
                }
            }
            makeLine(j, out);
        }
        (void)pumpMessages();
        ++m_linesDone;
        ++made;
    }
    *lines = made;
    return kErrNone;
}

Status Tautosharp::term()
{
    const Status status = Transform::term();
    release();
    // An error kept from producing lines takes precedence over the result of the base class.
    return m_status != kErrNone ? m_status : status;
}

} // namespace vortal
