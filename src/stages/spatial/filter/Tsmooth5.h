#pragma once

#include "stages/spatial/window/Tbuf5.h"

#include <array>
#include <cstdint>

namespace vortal {

/// Limited 3 x 3 smoothing of 16-bit images: each sample moves toward the mean of its eight neighbours
/// by at most an amount set by a smoothing level s on a 0 .. 4095 scale. The device gives two levels,
/// one for noise reduction on (`kIMhwNoiseReductionLevel`) and one for off (`kIMhwBaseSmoothLevel`);
/// the image's `kIMnoiseReduction` picks one.
///
/// Colour: d = (sum of the neighbours - 8c) clamped to -4096 .. 4096, and c moves by the table entry
/// clamp(d, -limit, limit) x 3 / 32, limit = s x 524280 / 4095. Grey: d = (sum - 8c) >> 3 clamped to
/// -(s x 65535 / 4095) .. s x 65535 / 4095, and c moves by d. The first two and last two pixels are
/// copied; so is a line narrower than five pixels.
///
/// Works only when the applying level and the "on" level are above 0, on 16-bit working data of one or
/// three samples that is not bi-level.
class Tsmooth5 : public Tbuf5
{
public:
    static constexpr int16_t kMaxLevel = 4095;
    static constexpr int32_t kDeltaReach = 4096;

    Tsmooth5(CollaboratorHub* hub, int32_t imageId);
    ~Tsmooth5() override;

    Status configure(int32_t purpose) override;
    /// Levels outside 0 .. 4095 are clamped.
    virtual void setLevelOn(int32_t level);
    virtual void setLevelOff(int32_t level);

    int16_t levelOn() const { return m_levelOn; }
    int16_t levelOff() const { return m_levelOff; }
    bool noiseReduction() const { return m_noiseReduction; }
    /// The level that applies now.
    int16_t level() const { return m_noiseReduction ? m_levelOn : m_levelOff; }
    /// The change for d = -4096 .. 4096, at index d + 4096.
    const std::array<int32_t, 2 * kDeltaReach + 1>& deltaTable() const { return m_deltaTable; }

protected:
    Status postInit() override;
    int32_t processRow(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2,
                       const uint16_t* l3, const uint16_t* l4) override;

private:
    int16_t m_levelOn = 0;
    int16_t m_levelOff = 0;
    bool m_noiseReduction = true;
    std::array<int32_t, 2 * kDeltaReach + 1> m_deltaTable{};
};

/// One output line of the limited smoothing from the lines above, at and below it (`width` pixels of one
/// or three samples), at level `level`, with the colour path's table.
void smoothRow(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width,
               uint32_t samples, int32_t level, const int32_t* deltaTable);

} // namespace vortal
