/*
 * Turns the density limit and knee strength that `configure` stores into one common curve and lets
 * `Tlut` map the strips through it. `postInit` decides whether the job has work and refills the
 * curve before `Tlut::postInit` prepares its lookup; `postGetImage` adds a line count that stops
 * at the image height. The hardware and value-list calls go straight to `Transform`, past the
 * overrides of `Tlut`.
 */
#include "stages/colour/tone/TselDarkProcessing.h"

#include "core/base/MessageIds.h"
#include "core/base/Saturate.h"
#include "pipeline/frame/PixelFormat.h"
#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <cmath>

namespace vortal {

namespace {

/// 1 / 65535: the step of one 16-bit unit on the normalised scale.
constexpr double kUnit = 1.5259021896696422e-5;
/// The arc's ends, as multiples of S past D - S: the knee starts at 0.707 S and ends at 1.414 S.
constexpr double kKneeStart = 0.707;
constexpr double kKneeEnd = 1.414;

} // namespace

void buildDarkDensityTable(double maxDensity, double kneeStrength, std::span<uint16_t> table)
{
    if (table.size() < static_cast<size_t>(Tlut::kFullCurveSize))
        return;
    const double d = maxDensity;
    const double s = std::max(kneeStrength, 0.0);
    const double upper = (d - s) + kKneeEnd * s;
    const double lower = (d - s) + kKneeStart * s;
    table[0] = 0;
    // Entry 0 is set apart because log10(0) is infinite. With D = 3 and S = 0 both ends fall on 3,
    // the arc is never used, and samples 1..65 (density above 3) all become 66.
    for (int32_t v = 1; v < Tlut::kFullCurveSize; ++v) {
        double x = -std::log10(v * kUnit);
        // With D = 3 and S = 0.5 the arc runs from 2.8535 to 3.207, and a density of 3.0 becomes
        // sqrt(0.25 - 0.0428) + 2.5 = 2.955. Inside the arc `x` is within 0.707 S of `upper`, so
        // the root's argument stays positive.
        if (x >= upper)
            x = d;
        else if (x >= lower)
            x = std::sqrt(s * s - (x - upper) * (x - upper)) + d - s;
        const double value = (std::pow(10.0, -x) - 0.0) / kUnit + 0.5;
        table[static_cast<size_t>(v)] = saturateCast<uint16_t>(value);
    }
}

TselDarkProcessing::TselDarkProcessing(CollaboratorHub* hub) : Tlut(hub)
{
    setName("TselDarkProcessing");
    m_softwareWork = true;
    m_lutMode = kModeCommon;
    m_commonMap = std::make_unique<Ttonemap>(kFullCurveSize, Ttonemap::kPlain);
    if (m_commonMap->size() == kFullCurveSize)
        buildDarkDensityTable(m_maxDensity, m_kneeStrength, m_commonMap->writableEntries());
}

TselDarkProcessing::~TselDarkProcessing() = default;

std::span<const uint16_t> TselDarkProcessing::table() const
{
    return m_commonMap ? m_commonMap->entries() : std::span<const uint16_t>{};
}

Status TselDarkProcessing::configure(int32_t)
{
    m_maxDensity = CoGetDouble(kIMdarkDensity);
    m_kneeStrength = CoGetDouble(kIMdarkStrength);
    return kErrNone;
}

Status TselDarkProcessing::postInit()
{
    m_counter = 0;
    const uint32_t format = m_inMap.format();
    // The density test is a negated comparison, so a NaN density also skips the stage.
    m_skipTransform = !isWork16(m_inMap) || format == kFmtLineArt1 || format == kFmtHalftone1 ||
                      CoGetValue(kIMdensityCurveEnable) != 0 || !(m_maxDensity > 0.0);
    if (!m_skipTransform && m_commonMap && m_commonMap->size() == kFullCurveSize)
        buildDarkDensityTable(m_maxDensity, m_kneeStrength, m_commonMap->writableEntries());
    return Tlut::postInit();
}

Status TselDarkProcessing::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    // With 100 lines in the map, 96 counted and 8 offered, `*lines` becomes 4; past the end it
    // becomes 0.
    const int64_t left = std::max<int64_t>(0, m_inMap.height() - m_counter);
    *lines = static_cast<int32_t>(std::min<int64_t>(*lines, left));
    const Status status = Tlut::postGetImage(lines, buffer);
    m_counter += *lines;
    return status;
}

Status TselDarkProcessing::postterm()
{
    return kErrNone;
}

int32_t TselDarkProcessing::offerToHardware(TscanControl* block)
{
    return Transform::offerToHardware(block);
}

int32_t TselDarkProcessing::adjustHardwareParams(TcompressionControl* record)
{
    return Transform::adjustHardwareParams(record);
}

Status TselDarkProcessing::unmapValueList(ValueList* list)
{
    return Transform::unmapValueList(list);
}

Status TselDarkProcessing::mapValueList(ValueList* list)
{
    return Transform::mapValueList(list);
}

} // namespace vortal
