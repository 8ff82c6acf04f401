/*
 * Removes the density of a surround from RGB pixels and brightens or darkens the rest by one shift
 * per pixel, taken from a lift curve at the brightest channel. Work is done in density codes
 * 0..65535, where a lower code is brighter. `set` stores the densities that `apply` uses for a
 * single pixel and `applyPixels` for a run of them. The same steps are written out in `apply`, in
 * the table loop and in the formula loop, so a change to one belongs in the others too.
 */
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

/// The surround step of one pixel with the two lookups given as tables (entries 0..65535); with `Mapped`
/// each sample first goes through its channel's map.
template <bool Mapped>
[[gnu::always_inline]] inline void surroundPixel(uint16_t* p, const uint16_t* toDensity, const uint16_t* toLinear,
                                                 const uint16_t* lift, int32_t sr, int32_t sg, int32_t sb,
                                                 const uint16_t* const* maps)
{
    // `maps` is read only in the mapped form and may be null otherwise. The three samples are
    // taken before the first write, as the pixel is changed in place.
    const uint16_t r = Mapped ? maps[0][p[0]] : p[0];
    const uint16_t g = Mapped ? maps[1][p[1]] : p[1];
    const uint16_t b = Mapped ? maps[2][p[2]] : p[2];
    // A channel brighter than the surround would go negative and stops at 0: code 5000 less 6000
    // gives 0. The clamp also keeps `lead` a valid index into `lift`.
    const int32_t dr = clampCode(int32_t{toDensity[r]} - sr);
    const int32_t dg = clampCode(int32_t{toDensity[g]} - sg);
    const int32_t db = clampCode(int32_t{toDensity[b]} - sb);
    // The brightest channel (lowest density) leads; on a tie red before green before blue.
    const int32_t lead = (dr <= dg && dr <= db) ? dr : (dg <= db ? dg : db);
    // With codes 20000, 22000 and 30000 and a lift of 15000 at 20000, the shift is -5000 and the
    // result 15000, 17000 and 25000. No channel lies below the leader, so the sums cannot drop
    // below 0 and need only the upper limit.
    const int32_t shift = int32_t{lift[static_cast<uint32_t>(lead)]} - lead;
    // Each channel keeps its distance to the leader: lead + shift is the lifted leader itself.
    p[0] = toLinear[std::min(dr + shift, kFull)];
    p[1] = toLinear[std::min(dg + shift, kFull)];
    p[2] = toLinear[std::min(db + shift, kFull)];
}

template <bool Mapped>
void surroundPixels(uint16_t* p, size_t pixels, size_t stride, const uint16_t* toDensity, const uint16_t* toLinear,
                    const uint16_t* lift, const std::array<int32_t, 3>& density, const uint16_t* const* maps)
{
    const int32_t sr = density[0], sg = density[1], sb = density[2];
    // Same work in both loops; packed RGB gets a constant step.
    if (stride == 3) {
        for (size_t i = 0; i < pixels; ++i, p += 3)
            surroundPixel<Mapped>(p, toDensity, toLinear, lift, sr, sg, sb, maps);
    } else {
        for (size_t i = 0; i < pixels; ++i, p += stride)
            surroundPixel<Mapped>(p, toDensity, toLinear, lift, sr, sg, sb, maps);
    }
}

} // namespace

TtransparencySurround::TtransparencySurround() = default;

TtransparencySurround::~TtransparencySurround() = default;

// Not a plain query, since it has the tables built. `applyPixels` also works without them, through
// the formulas.
bool TtransparencySurround::isValid()
{
    return m_tables.build();
}

int32_t TtransparencySurround::densityOfLevel(int32_t level)
{
    // Level 0 counts as 1, because its logarithm would be infinite. Level 65535 has density 0 and
    // so removes nothing, while 6554 is a tenth of full and has a density of about 1.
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
                                        size_t stride, const std::array<const uint16_t*, 3>* maps) const
{
    // The curve is indexed without further checks, so one with too few entries leaves the samples
    // unchanged, as does a stride below three.
    if (stride < 3 || lift.size() < static_cast<size_t>(TdensityTables::kSize))
        return;
    // A partial pixel at the end is left alone: ten samples at stride 3 make three pixels. With a
    // larger stride the samples after the third of each pixel stay as they are.
    const size_t pixels = samples.size() / stride;
    uint16_t* p = samples.data();
    const uint16_t* toDensity = m_tables.linearToDensityTable();
    const uint16_t* toLinear = m_tables.densityToLinearTable();
    if (toDensity == nullptr || toLinear == nullptr) {
        // Tables that could not be built: the formulas, pixel by pixel.
        for (size_t i = 0; i < pixels; ++i, p += stride) {
            uint16_t v[3] = {p[0], p[1], p[2]};
            if (maps != nullptr)
                for (size_t c = 0; c < 3; ++c)
                    v[c] = (*maps)[c][v[c]];
            const int32_t d[3] = {clampCode(int32_t{m_tables.linearToDensity(v[0])} - m_density[0]),
                                  clampCode(int32_t{m_tables.linearToDensity(v[1])} - m_density[1]),
                                  clampCode(int32_t{m_tables.linearToDensity(v[2])} - m_density[2])};
            const int32_t lead = (d[0] <= d[1] && d[0] <= d[2]) ? d[0] : (d[1] <= d[2] ? d[1] : d[2]);
            const int32_t shift = int32_t{lift[static_cast<size_t>(lead)]} - lead;
            for (size_t c = 0; c < 3; ++c)
                p[c] = m_tables.densityToLinear(d[c] + shift);
        }
        return;
    }
    // Splitting here keeps the test for maps out of the pixel loop.
    if (maps != nullptr)
        surroundPixels<true>(p, pixels, stride, toDensity, toLinear, lift.data(), m_density, maps->data());
    else
        surroundPixels<false>(p, pixels, stride, toDensity, toLinear, lift.data(), m_density, nullptr);
}

} // namespace vortal
