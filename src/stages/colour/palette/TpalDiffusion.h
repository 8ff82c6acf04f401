#pragma once

#include "stages/colour/palette/Tdiffusion.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vortal {

/// The palette stage of the chains: error diffusion (`Tdiffusion`) to the palette the image's palette kind
/// (`kIMpaletteType`) names: 1 the standard palette, 2 the 6x6x6 cube, 3 an adaptive palette, 4 the
/// stage's second palette (the standard palette). Other kinds keep the palette the stage has.
///
/// The adaptive palette is learnt in the analysis pass (purpose 1): every pixel of 16-bit RGB is counted
/// into one of 4096 cells (the top four bits of each channel) with the sums and squares of its 8-bit
/// colour; at the end of the pass the cells are ordered by count, the 240 largest become clusters and
/// every further cell is merged into the cluster of least Ward cost (the increase of the within-cluster
/// sum of squares). The cluster means, topped up with standard colours when fewer than 240, become the
/// adaptive palette (`kIMpalette16`), which the later render and save passes of the image use; each new
/// palette is announced (`kIMpaletteChanged`). A pass that sees no pixel changes nothing.
class TpalDiffusion : public Tdiffusion
{
public:
    static constexpr int32_t kAdaptiveColours = 240;
    static constexpr int32_t kKindStandard = 1;
    static constexpr int32_t kKindCube = 2;
    static constexpr int32_t kKindAdaptive = 3;
    static constexpr int32_t kKindSecond = 4;

    /// A colour cell or a cluster: pixels, their weight (1 / count), the sums (after finishing, the means)
    /// and the sums of squares (the variances) of red, green and blue, and the total variance.
    struct Cell
    {
        uint16_t index = 0;
        uint64_t count = 0;
        double weight = 0.0;
        std::array<double, 3> sums{};
        std::array<double, 3> squares{};
        double variance = 0.0;
    };

    TpalDiffusion(CollaboratorHub* hub, ImageId image);
    ~TpalDiffusion() override;

    void* CoPublisherGetPointer(int32_t id, uint32_t key) override;
    using Tdiffusion::CoPublisherGetPointer;
    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override;
    using Tdiffusion::CoPublisherGetValue;

    Status configure(int32_t purpose) override;

    /// The cell of a 16-bit pixel: the top four bits of blue, green and red, blue highest.
    static size_t cellOfPixel(uint16_t red, uint16_t green, uint16_t blue)
    {
        return static_cast<size_t>((blue >> 12) << 8 | (green >> 12) << 4 | (red >> 12));
    }

    const Tpalette256& adaptivePalette() const { return m_adaptivePalette; }
    int32_t clusterCount() const { return m_clusterCount; }
    uint16_t adaptiveCount() const { return m_adaptiveCount; }
    bool collecting() const { return m_collecting; }

protected:
    Status makePalette() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    bool collectsNow() const;
    void collect(int32_t lines, const TlineBuffer& buffer);
    /// Orders the cells by count (largest first), finishes their means and variances and seeds the
    /// clusters; the number of non-empty cells.
    int32_t finaliseCells();
    void buildAdaptivePalette();
    void clearCells();

    Tpalette256 m_adaptivePalette;
    Tpalette256 m_secondPalette;
    int32_t m_purpose = 0;
    bool m_collecting = false;
    std::vector<Cell> m_cells;
    std::vector<uint16_t> m_cellOrder;
    std::vector<Cell> m_clusters;
    int32_t m_clusterCount = 0;
    uint16_t m_adaptiveCount = 0;
};

} // namespace vortal
