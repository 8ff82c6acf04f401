#pragma once

// The page analyser over Leptonica.
//
// The strips are kept as two 8-bit images: luminance, and for colour pages the chroma (the spread between
// the largest and smallest channel). The analysis then runs on those:
//   page      background-normalised Otsu threshold to one bit a pixel; its skew by Leptonica's orthogonal
//             sweep and search, its orientation from the deskewed page at 150-300 ppi, and blank when,
//             after specks under 1/50 inch are dropped, under 0.1% of it is foreground;
//   objects   pixels further than kBedTolerance from the bed's level, closed over about 0.1 inch, their
//             connected components of at least 0.25 inch both ways, overlapping boxes merged; each one's
//             skew from the outline of its filled mask, its own rectangle from the outline turned straight,
//             and its image type from its pixels.
// Pages under kMinAnalysedSide pixels either way are too small for that: their one region is the box of
// the pixels that differ from the bed.

#include "platform/page/PageAnalyser.h"

#include <memory>
#include <vector>

namespace vortal {

namespace leptonica {
struct Images;
}

class LeptonicaPageAnalyser final : public PageAnalyser
{
public:
    LeptonicaPageAnalyser();
    ~LeptonicaPageAnalyser() override;

    PageStatus begin(const PageSetup& setup) override;
    PageStatus addStrip(const uint16_t* rows, int32_t lines, int64_t strideBytes) override;
    PageStatus endInput() override;
    PageStatus analyse() override;

    int32_t regionCount() const override { return static_cast<int32_t>(m_regions.size()); }
    int32_t orientation() const override { return m_orientation; }
    int32_t templateType() const override { return 0; }
    int32_t blankPage() const override { return m_blank ? 1 : 0; }
    double skew() const override { return m_skew; }
    std::optional<PageRegion> region(int32_t i) const override;

    /// The most regions one analysis answers (the largest kept).
    static constexpr size_t kMaxRegions = 256;
    /// Pages narrower or lower than this are analysed by threshold only.
    static constexpr int32_t kMinAnalysedSide = 32;
    /// A pixel belongs to an object when its level differs from the bed's by more than this.
    static constexpr int32_t kBedTolerance = 24;

private:
    enum class Phase { kNew, kReceiving, kInputEnded, kAnalysed };

    PageStatus analyseImages();

    Phase m_phase = Phase::kNew;
    PageSetup m_setup;
    int32_t m_linesReceived = 0;
    std::unique_ptr<leptonica::Images> m_images;

    std::vector<PageRegion> m_regions;
    double m_skew = 0.0;
    int32_t m_orientation = 0;
    bool m_blank = false;
};

} // namespace vortal
