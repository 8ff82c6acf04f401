/*
 * Multiplies 16-bit RGB lines by a 3x3 matrix in place, after an optional crosstalk step and with
 * an optional density curve. configure picks the curve settings, preInit freezes matrix,
 * crosstalk, curve and band into m_job, and postInit decides from the input map whether there is
 * software work. offerToHardware may hand the matrix to the device in place of the software pass;
 * preInit clears that mark, so a fold must come after it. postGetImage then works on each strip,
 * and probePixel repeats crosstalk and matrix for a single colour.
 */
#include "stages/colour/matrix/TmatrixMult.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "device/control/TmatrixControl.h"
#include "pipeline/frame/PixelProbe.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vortal {

namespace {

/// Formats that carry bi-level data and so take no matrix even in the working family.
constexpr uint32_t kLineArtFormat = kFmtLineArt1;
constexpr uint32_t kHalftoneFormat = kFmtHalftone1;
constexpr uint32_t kColourSamples = 3;
/// The part of a probe answer that tells whether the pixel was found (0: nobody found it).
constexpr int32_t kProbeFoundMask = 0xFFFF;
/// The purpose of the render and save chains: the only passes that apply the density curve.
constexpr int32_t kRenderPurpose = 0;

} // namespace

TmatrixMult::TmatrixMult(CollaboratorHub* hub) : TransformSW(hub)
{
    setName("TmatrixMult");
}

TmatrixMult::~TmatrixMult() = default;

Status TmatrixMult::configure(int32_t purpose)
{
    m_densityDirty = false;
    // Other passes get the curve off and the default centre and slope, so nothing of an earlier
    // render pass stays behind.
    if (purpose != kRenderPurpose) {
        m_densityCurve = false;
        m_densityCenter = kDefaultDensityCenter;
        m_densitySlope = kDefaultDensitySlope;
        return kErrNone;
    }
    m_densityCurve = CoGetValue(kIMdensityCurveEnable) != 0;
    m_densityCenter = CoGetDouble(kIMdensityCurveCenter);
    m_densitySlope = CoGetDouble(kIMdensityCurveSlope);
    m_densityDirty = true;
    return kErrNone;
}

bool TmatrixMult::isIdentity() const
{
    return m_matrix.isNearIdentity();
}

bool TmatrixMult::takesMap(const TimageMap& map)
{
    return isWork16(map) && map.samples() == kColourSamples && map.format() != kLineArtFormat &&
           map.format() != kHalftoneFormat;
}

double TmatrixMult::densityWeight(int32_t sum) const
{
    if (!m_densityWeights)
        return 0.0;
    return m_densityWeights[static_cast<size_t>(std::clamp(sum, 0, kDensityWeights - 1))];
}

bool TmatrixMult::buildDensityCurve()
{
    if (!m_densityWeights) {
        m_densityWeights.reset(new (std::nothrow) double[kDensityWeights]);
        if (!m_densityWeights)
            return false;
    }
    // The index is R + G + B, and the density is -log10 of its share of 196605. With centre 1.2
    // and slope 2, white gives tanh(-2.4) and a weight of about 0.005, while a sum near 12405 has
    // density 1.2 and gets half the amplitude, about 0.333.
    constexpr double kTop = kDensityWeights - 1;
    for (int32_t i = 1; i < kDensityWeights; ++i) {
        const double density = -std::log10(static_cast<double>(i) / kTop);
        const double x = (density - m_densityCenter) * m_densitySlope;
        m_densityWeights[static_cast<size_t>(i)] = (std::tanh(x) + 1.0) / 2.0 * kDensityAmplitude;
    }
    // Sum 0 has no finite logarithm, so the loop starts at 1 and black gets the value the curve
    // tends to with a positive slope.
    m_densityWeights[0] = kDensityAmplitude;
    m_builtCenter = m_densityCenter;
    m_builtSlope = m_densitySlope;
    m_densityDirty = false;
    return true;
}

bool TmatrixMult::ensureDensityCurve()
{
    // The weights depend on the centre and slope only: a new job with the same two keeps them.
    if (m_densityWeights && m_builtCenter == m_densityCenter && m_builtSlope == m_densitySlope) {
        m_densityDirty = false;
        return true;
    }
    return buildDensityCurve();
}

Status TmatrixMult::preInit()
{
    m_crossActive = !m_crossMatrix.isNearIdentity();
    bool curve = m_densityCurve;
    // Provisional: crosstalk or curve can still drop out below, for lack of memory or because all
    // terms are 0. postInit settles the bypass from m_job.
    m_bypass = isIdentity() && !curve && !m_crossActive;
    m_inHardware = false;

    if (m_crossActive && !m_densityTables.build()) {
        LogMessage(LogCategory::Pipelines, 0, "%s: no memory for the density tables, crosstalk off",
                   getName().c_str());
        m_crossActive = false;
    }
    if (curve && !ensureDensityCurve()) {
        LogMessage(LogCategory::Pipelines, 0, "%s: no memory for the density curve, curve off",
                   getName().c_str());
        curve = false;
    }

    m_job = MatrixJob{};
    // Stored row by row: element (1,2) lands at index 5, and 1.0 becomes 16384 in 2.14.
    for (int16_t r = 0; r < Tmatrix3x3::kDim; ++r)
        for (int16_t c = 0; c < Tmatrix3x3::kDim; ++c)
            m_job.fixed[static_cast<size_t>(r * 3 + c)] = toMatrixFixed(m_matrix.get(r, c));
    if (m_crossActive) {
            // A crosstalk matrix with a zero diagonal is not near the identity, so the test above
            // lets it through even without terms. Only a term that is non-zero in fixed point
            // keeps the crosstalk on.
            bool any = false;
        for (size_t k = 0; k < m_job.cross.size(); ++k) {
            m_job.cross[k] = toMatrixFixed(m_crossMatrix.get(kCrosstalkElements[k][0], kCrosstalkElements[k][1]));
            any = any || m_job.cross[k] != 0;
        }
        m_crossActive = any;
    }
    m_job.crossActive = m_crossActive;
    m_job.densityCurve = curve;
    setMatrixBand(m_job, m_bandCenter, m_bandWidth);
    m_job.plainFits32 = plainMatrixFits32(m_job.fixed);
    m_softwareWork = !m_bypass;
    return kErrNone;
}

Status TmatrixMult::postInit()
{
    if (!takesMap(m_inMap))
        m_bypass = true;
    else
        m_bypass = isIdentity() && !m_job.crossActive && !m_job.densityCurve;
    m_softwareWork = !m_bypass && !m_inHardware;
    m_linesDone = 0;
    return kErrNone;
}

Status TmatrixMult::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(m_inMap.height()) - m_linesDone);
    const int64_t count = std::min<int64_t>({*lines, left, buffer->lines()});
    if (!m_inHardware && !m_bypass && count > 0 && !buffer->empty() && takesMap(m_inMap)) {
        const size_t lineSamples = static_cast<size_t>(std::max(m_inMap.width(), 0)) * kColourSamples;
        // Lines that follow each other without padding are one run; otherwise line by line.
        const bool oneRun = static_cast<int64_t>(lineSamples * sizeof(uint16_t)) == buffer->bytesPerLine();
        // A width of 100 makes 300 samples or 600 bytes: with 600 bytes per line, 10 lines become
        // one run of 3000 samples; with 608 there are 10 runs of 300 and the padding stays
        // untouched.
        const int64_t runs = oneRun ? 1 : count;
        const size_t runSamples = oneRun ? lineSamples * static_cast<size_t>(count) : lineSamples;
        const double* weights = m_job.densityCurve ? m_densityWeights.get() : nullptr;
        for (int64_t r = 0; r < runs; ++r) {
            const std::span<uint16_t> run(buffer->row16(r).data(), runSamples);
            if (m_job.crossActive)
                applyCrosstalk(run, m_job.cross, m_densityTables);
            applyMatrix(run, m_job, weights);
        }
    }
    // Counted also when the stage leaves the lines alone, so that the number of lines left is
    // right for the next strip.
    m_linesDone += static_cast<int32_t>(std::max<int64_t>(count, 0));
    return kErrNone;
}

int32_t TmatrixMult::offerToHardware(TscanControl* block)
{
    auto* control = dynamic_cast<TmatrixControl*>(block);
    if (control != nullptr && !m_bypass && CoGetValue(kIMuseQUM) == 0) {
        control->matrix.preMultiply(m_matrix);
        // From here on postInit and postGetImage leave the lines alone; otherwise the matrix would
        // be applied twice.
        m_inHardware = true;
        m_softwareWork = false;
    }
    return kFoldPassOn;
}

int32_t TmatrixMult::probePixel(PixelProbe* probe)
{
    if (upstream() == nullptr)
        return 0;
    const int32_t answer = upstream()->probePixel(probe);
    if ((answer & kProbeFoundMask) == 0 || probe == nullptr)
        return answer;
    // m_inHardware is not tested: a probe is mapped by the matrix also when the device applies it
    // to the lines.
    if (m_inMap.samples() != kColourSamples || !isWork16(m_inMap) || m_bypass)
        return answer;
    std::array<uint16_t, 3> colour = probe->colour;
    if (m_crossActive) {
        if (!m_densityTables.build())
            return answer;
        colour = crosstalkColour(colour, m_job.cross, m_densityTables);
    }
    probe->colour = matrixColour(colour, m_job.fixed);
    return answer;
}

} // namespace vortal
