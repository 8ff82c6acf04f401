#pragma once

#include <cstdint>
#include <span>

namespace vortal {

/// The sampling of the negative photo stages, one line of 16-bit pixels at a time: the pixels of columns
/// first..last (inclusive; first > last for a line outside the analysis rectangle) feed the analyser's
/// histograms and film-base candidates; the film border around them is offered to the film-base candidates
/// only, except that one border pixel in `kEvery`, counted through the pass in raster order, also feeds the
/// histograms. `Analyser` offers `addSamples`, `addPixel` and `offerBrightest` (both negative analysers do).
template <typename Analyser>
class NegativeSampling
{
public:
    /// Border pixels, counted through the pass, of which one in this many feeds the histograms.
    static constexpr int64_t kEvery = 5;

    /// A new pass: the border count starts again.
    void start() { m_borderCount = 0; }

    void sampleLine(Analyser& analyser, std::span<const uint16_t> line, uint32_t spp, int32_t first, int32_t last)
    {
        const int64_t pixels = static_cast<int64_t>(line.size() / spp);
        if (first > last) {
            sampleBorder(analyser, line.data(), pixels, spp);
            return;
        }
        sampleBorder(analyser, line.data(), first, spp);
        analyser.addSamples(line.data() + static_cast<size_t>(first) * spp, int64_t{last} - first + 1, spp);
        sampleBorder(analyser, line.data() + static_cast<size_t>(last + 1) * spp, pixels - last - 1, spp);
    }

    int64_t borderCount() const { return m_borderCount; }

private:
    void sampleBorder(Analyser& analyser, const uint16_t* pixels, int64_t count, uint32_t spp)
    {
        for (int64_t i = 0; i < count; ++i) {
            const uint16_t* p = pixels + i * spp;
            const uint16_t r = p[0];
            const uint16_t g = spp == 1 ? p[0] : p[1];
            const uint16_t b = spp == 1 ? p[0] : p[2];
            if (++m_borderCount % kEvery == 0)
                analyser.addPixel(r, g, b);
            else
                analyser.offerBrightest(r, g, b);
        }
    }

    /// Border pixels seen in this pass.
    int64_t m_borderCount = 0;
};

} // namespace vortal
