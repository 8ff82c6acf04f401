#pragma once

#include "core/base/Status.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vortal {

/// Estimates, line by line, how noisy a 16-bit image is at every pixel. Fed the image's lines in order,
/// after each line it gives a row of noise values for the line `delay` lines back.
///
/// The statistic measures how much the channels disagree: at each pixel the second differences of the
/// three channels (the samples `margin` lines and pixels away) in four directions, and for each direction
/// the spread of the three values around their mean, so that a change common to all channels cancels; the
/// quietest direction counts. A grey image takes three neighbouring positions as its channels. The square
/// root of the spread (a table, shared by every estimator and built once) is averaged over a box of
/// statistic rows and columns; about the root mean square of the disagreement in 16-bit units, 0..32767.
///
/// Not a stage: an owning stage feeds it on its own thread. The `margin` leftmost and rightmost columns
/// have statistic 0 and, like the zero rows of the ring at the start of an image, count in the box means.
class NoiseEst
{
public:
    /// Entries of the root table: the spreads 0 .. 196607.
    static constexpr uint32_t kRootEntries = 0x30000;
    static constexpr uint32_t kMaxSpread = kRootEntries - 1;

    NoiseEst();
    ~NoiseEst();
    NoiseEst(const NoiseEst&) = delete;
    NoiseEst& operator=(const NoiseEst&) = delete;

    /// Starts anew for lines of `width` pixels of `samplesPerPixel` (1..4) samples. A delay shorter than
    /// half the box and the margin shrinks the box height to 2 (delay - margin) + 1, so that the box
    /// never needs lines that have not arrived. kErrInvalid for a width or box below 1, samples outside
    /// 1..4, a margin below 1 or a delay below the margin; kErrNoMemory when a buffer cannot be had. On
    /// failure the estimator is left not set up.
    [[nodiscard]] Status setup(int32_t width, int32_t height, int32_t samplesPerPixel, int32_t boxWidth,
                               int32_t boxHeight, int32_t delay, int32_t margin);
    /// Adds the next source line (width x samples samples; copied where kept). Nothing when not set up.
    void addLine(const uint16_t* line);
    /// The noise row of source line n - delay after lines 0 .. n were added (all 0 before any statistic
    /// row exists); recomputed by the call, overwritten by the next. Null when not set up.
    const uint16_t* noiseRow();
    /// Frees every buffer; safe to call again.
    void reset();

    bool isSetUp() const { return m_width > 0; }
    int32_t linesAdded() const { return m_linesAdded; }
    int32_t boxHeight() const { return m_boxHeight; }
    int32_t ringLength() const { return static_cast<int32_t>(m_ring.size()); }

    /// (d1^2 + d2^2 + d3^2) >> 14 of the absolute differences from the mean (a + b + c) / 3 (truncated),
    /// in 64 bits and saturated at kMaxSpread.
    static uint32_t channelSpread(int32_t a, int32_t b, int32_t c);
    /// The shared root table: entry v = trunc(sqrt(v x 16384 / 3)).
    static const uint16_t* rootTable();

private:
    void colourStatistic(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint16_t* out) const;
    void greyStatistic(const uint16_t* a, const uint16_t* b, const uint16_t* c, uint16_t* out) const;

    int32_t m_linesAdded = 0;
    int32_t m_samples = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_boxWidth = 0;
    int32_t m_boxHeight = 0;
    int32_t m_margin = 0;
    std::vector<uint16_t> m_noiseRow;
    /// The last 2 x margin source lines, oldest first.
    std::vector<std::unique_ptr<uint16_t[]>> m_window;
    /// The statistic rows, oldest first; recycled by moving the pointers.
    std::vector<std::unique_ptr<uint16_t[]>> m_ring;
    /// Per column, the sum of ring rows 0 .. box height - 1.
    std::vector<uint32_t> m_columnSums;
};

} // namespace vortal
