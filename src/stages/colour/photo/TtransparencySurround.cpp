#include "stages/colour/photo/TtransparencySurround.h"

#include "core/base/Saturate.h"
#include "stages/colour/tables/Ttonemap.h"

#include <algorithm>
#include <cmath>

namespace vortal {

namespace {

constexpr int32_t kFull = 65535;
constexpr double kCodesPerDensity = 65535.0 / TdensityTables::kMaxDensity;

int32_t clampCode(int32_t v)
{
    return v < 0 ? 0 : (v > kFull ? kFull : v);
}

/// The surround step of one pixel with the two lookups given as tables (entries 0..65535).
[[gnu::always_inline]] inline void surroundPixel(uint16_t* p, const uint16_t* toDensity, const uint16_t* toLinear,
                                                 const uint16_t* lift, int32_t sr, int32_t sg, int32_t sb)
{
    const int32_t dr = clampCode(int32_t{toDensity[p[0]]} - sr);
    const int32_t dg = clampCode(int32_t{toDensity[p[1]]} - sg);
    const int32_t db = clampCode(int32_t{toDensity[p[2]]} - sb);
    // The brightest channel (lowest density) leads; on a tie red before green before blue.
    const int32_t lead = (dr <= dg && dr <= db) ? dr : (dg <= db ? dg : db);
    const int32_t shift = int32_t{lift[static_cast<uint32_t>(lead)]} - lead;
    // Each channel keeps its distance to the leader: lead + shift is the lifted leader itself.
    p[0] = toLinear[std::min(dr + shift, kFull)];
    p[1] = toLinear[std::min(dg + shift, kFull)];
    p[2] = toLinear[std::min(db + shift, kFull)];
}

} // namespace

TtransparencySurround::TtransparencySurround() = default;

TtransparencySurround::~TtransparencySurround() = default;

bool TtransparencySurround::isValid()
{
    return m_tables.build();
}

int32_t TtransparencySurround::densityOfLevel(int32_t level)
{
    const double v = std::max(level, 1) / 65535.0;
    return saturateCast<int32_t>(-std::log10(v) * kCodesPerDensity);
}

void TtransparencySurround::set(int32_t r, int32_t g, int32_t b)
{
    m_density = {densityOfLevel(r), densityOfLevel(g), densityOfLevel(b)};
}

void TtransparencySurround::apply(const Ttonemap& lift, uint16_t& r, uint16_t& g, uint16_t& b) const
{
    const int32_t d[3] = {clampCode(int32_t{m_tables.linearToDensity(r)} - m_density[0]),
                          clampCode(int32_t{m_tables.linearToDensity(g)} - m_density[1]),
                          clampCode(int32_t{m_tables.linearToDensity(b)} - m_density[2])};
    const int32_t lead = (d[0] <= d[1] && d[0] <= d[2]) ? d[0] : (d[1] <= d[2] ? d[1] : d[2]);
    const int32_t shift = int32_t{lift.get(lead)} - lead;
    r = m_tables.densityToLinear(d[0] + shift);
    g = m_tables.densityToLinear(d[1] + shift);
    b = m_tables.densityToLinear(d[2] + shift);
}

void TtransparencySurround::applyPixels(std::span<const uint16_t> lift, std::span<uint16_t> samples,
                                        size_t stride) const
{
    if (stride < 3 || lift.size() < static_cast<size_t>(TdensityTables::kSize))
        return;
    const size_t pixels = samples.size() / stride;
    uint16_t* p = samples.data();
    const uint16_t* toDensity = m_tables.linearToDensityTable();
    const uint16_t* toLinear = m_tables.densityToLinearTable();
    if (toDensity == nullptr || toLinear == nullptr) {
        // Tables that could not be built: the formulas, pixel by pixel.
        for (size_t i = 0; i < pixels; ++i, p += stride) {
            const int32_t d[3] = {clampCode(int32_t{m_tables.linearToDensity(p[0])} - m_density[0]),
                                  clampCode(int32_t{m_tables.linearToDensity(p[1])} - m_density[1]),
                                  clampCode(int32_t{m_tables.linearToDensity(p[2])} - m_density[2])};
            const int32_t lead = (d[0] <= d[1] && d[0] <= d[2]) ? d[0] : (d[1] <= d[2] ? d[1] : d[2]);
            const int32_t shift = int32_t{lift[static_cast<size_t>(lead)]} - lead;
            for (size_t c = 0; c < 3; ++c)
                p[c] = m_tables.densityToLinear(d[c] + shift);
        }
        return;
    }
    const int32_t sr = m_density[0], sg = m_density[1], sb = m_density[2];
    if (stride == 3) {
        for (size_t i = 0; i < pixels; ++i, p += 3)
            surroundPixel(p, toDensity, toLinear, lift.data(), sr, sg, sb);
    } else {
        for (size_t i = 0; i < pixels; ++i, p += stride)
            surroundPixel(p, toDensity, toLinear, lift.data(), sr, sg, sb);
    }
}

} // namespace vortal
