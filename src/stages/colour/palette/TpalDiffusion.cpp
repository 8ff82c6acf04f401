/*
 * Chooses the palette that the base stage diffuses to, and can derive one from the image itself.
 * In an analysis job with the adaptive kind, strips passing `postGetImage` are tallied into colour
 * cells; `postterm` then sorts the cells, merges them into at most `kAdaptiveColours` clusters and
 * makes the cluster means the palette. Later jobs find it in `m_palette`, and the base's
 * `postInit` builds the lookup map from it.
 */
#include "stages/colour/palette/TpalDiffusion.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/ChainPurpose.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vortal {

namespace {

constexpr int32_t kTypePalette = 4;
constexpr size_t kColourSamples = 3;

} // namespace

// `m_cells` is this class's own vector of pixel statistics and hides the base member of that name,
// which holds the grown map cells.
TpalDiffusion::TpalDiffusion(CollaboratorHub* hub, ImageId image)
    : Tdiffusion(hub, image), m_cells(kCells), m_cellOrder(kCells), m_clusters(kAdaptiveColours)
{
    setName("TpalDiffusion");
    m_skipTransform = true;
    m_adaptivePalette.makeStandard();
    m_secondPalette.makeStandard();
    // The order must hold each cell number once; `finaliseCells` only swaps within it, so it stays
    // that way from pass to pass.
    std::iota(m_cellOrder.begin(), m_cellOrder.end(), uint16_t{0});
    clearCells();
    CoPublishKeyed(kIMpalette16, image.key());
    CoPublishKeyed(kIMpaletteChanged, image.key());
    (void)makePalette();
}

TpalDiffusion::~TpalDiffusion()
{
    CoUnpublishKeyed(kIMpalette16, m_imageId.key());
    CoUnpublishKeyed(kIMpaletteChanged, m_imageId.key());
}

void* TpalDiffusion::CoPublisherGetPointer(int32_t id, uint32_t key)
{
    // Hands out the adaptive palette object whichever kind is in use; the byte block of the
    // palette in use comes from the base.
    if (id == kIMpalette16)
        return key == m_imageId.key() ? &m_adaptivePalette : nullptr;
    return Tdiffusion::CoPublisherGetPointer(id, key);
}

int32_t TpalDiffusion::CoPublisherGetValue(int32_t, uint32_t)
{
    return 0;
}

void TpalDiffusion::clearCells()
{
    for (size_t i = 0; i < m_cells.size(); ++i)
        m_cells[i] = Cell{static_cast<uint16_t>(i)};
    for (size_t i = 0; i < m_clusters.size(); ++i)
        m_clusters[i] = Cell{static_cast<uint16_t>(i)};
}

Status TpalDiffusion::configure(int32_t purpose)
{
    m_purpose = purpose;
    m_skipTransform = imageValue(kIMimageType) != kTypePalette;
    m_paletteKind = imageValue(kIMpaletteType);
    // In other jobs the adaptive kind leaves the palette alone, since `postterm` installed it when
    // the analysis ended.
    if (purpose == kPurposeAnalysis && m_paletteKind == kKindAdaptive)
        m_collecting = true;
    else if (m_paletteKind != kKindAdaptive)
        (void)makePalette();
    return Tdiffusion::configure(purpose);
}

Status TpalDiffusion::makePalette()
{
    // Asks the image, not `m_wanted`, because `configure` calls this before the base has refreshed
    // that flag.
    if (imageValue(kIMimageType) != kTypePalette)
        return kErrNone;
    switch (m_paletteKind) {
    case kKindStandard:
        m_palette.makeStandard();
        break;
    case kKindCube:
        m_palette.makeCube();
        break;
    case kKindAdaptive:
        m_palette = m_adaptivePalette;
        break;
    case kKindSecond:
        m_palette = m_secondPalette;
        break;
    default:
        // An unknown kind keeps the current palette and publishes it again.
        return Tdiffusion::makePalette();
    }
    m_outFormat = kFmtIndexed8;
    return Tdiffusion::makePalette();
}

bool TpalDiffusion::collectsNow() const
{
    return isWork16(m_inMap) && m_inMap.samples() == kColourSamples && m_purpose == kPurposeAnalysis &&
           m_collecting;
}

Status TpalDiffusion::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    if (lines == nullptr || *lines < 0 || buffer == nullptr)
        return LogError(kErrInvalid);
    if (collectsNow() && m_paletteKind == kKindAdaptive)
        collect(std::min(*lines, buffer->lines()), *buffer);
    return kErrNone;
}

void TpalDiffusion::collect(int32_t lines, const TlineBuffer& buffer)
{
    const size_t width = static_cast<size_t>(std::max(m_inMap.width(), 0));
    for (int32_t y = 0; y < lines; ++y) {
        const std::span<const uint16_t> row = buffer.row16(y);
        const size_t pixels = std::min(width, row.size() / kColourSamples);
        for (size_t x = 0; x < pixels; ++x) {
            const uint16_t* s = row.data() + kColourSamples * x;
            Cell& c = m_cells[cellOfPixel(s[0], s[1], s[2])];
            ++c.count;
            for (size_t k = 0; k < kColourSamples; ++k) {
                // Sum and sum of squares give mean and variance without a second look at the
                // pixels: 10 and 20 leave 30 and 500, so mean 15 and variance 250 - 225 = 25.
                const double v = s[k] >> 8;
                c.sums[k] += v;
                c.squares[k] += v * v;
            }
        }
    }
}

int32_t TpalDiffusion::finaliseCells()
{
    // Sorts the order, not the cells, by falling count. The early stop and the cluster seeding
    // below both rely on it.
    for (size_t i = 0; i + 1 < kCells; ++i)
        for (size_t j = i + 1; j < kCells; ++j)
            if (m_cells[m_cellOrder[i]].count < m_cells[m_cellOrder[j]].count)
                std::swap(m_cellOrder[i], m_cellOrder[j]);
    // Every cell in the order counts, the last one included.
    int32_t filled = static_cast<int32_t>(kCells);
    for (size_t i = 0; i < kCells; ++i) {
        Cell& c = m_cells[m_cellOrder[i]];
        c.index = static_cast<uint16_t>(i);
        // The first empty cell ends the filled ones, and stopping here keeps a zero count out of
        // the division.
        if (c.count == 0) {
            filled = static_cast<int32_t>(i);
            break;
        }
        c.weight = 1.0 / static_cast<double>(c.count);
        c.variance = 0.0;
        for (size_t k = 0; k < kColourSamples; ++k) {
            // Sums turn into means and squares into variances, in this order because the variance
            // needs the mean. The change is in place, so this may run only once per collection.
            c.sums[k] *= c.weight;
            c.squares[k] = c.squares[k] * c.weight - c.sums[k] * c.sums[k];
            c.variance += c.squares[k];
        }
        if (i < static_cast<size_t>(kAdaptiveColours)) {
            Cell& cluster = m_clusters[i];
            cluster.sums = c.sums;
            cluster.count = c.count;
            cluster.weight = c.weight;
        }
    }
    return filled;
}

void TpalDiffusion::buildAdaptivePalette()
{
    const int32_t filled = finaliseCells();
    // A pass without pixels leaves the adaptive palette as it was.
    if (filled == 0)
        return;
    m_clusterCount = filled;
    if (filled > kAdaptiveColours) {
        for (int32_t j = kAdaptiveColours; j < filled; ++j) {
            const Cell& cell = m_cells[m_cellOrder[static_cast<size_t>(j)]];
            const auto cost = [&cell](const Cell& cluster) {
                double d = 0.0;
                for (size_t k = 0; k < kColourSamples; ++k) {
                    const double diff = cell.sums[k] - cluster.sums[k];
                    d += diff * diff;
                }
                // Weights are reciprocal counts, so this is the squared distance times n1 * n2 /
                // (n1 + n2), the squared error a merge adds. At distance 100, a cell of 10 pixels
                // costs 500 against a cluster of 10 and about 990 against one of 1000.
                return d / (cell.weight + cluster.weight);
            };
            size_t best = 0;
            double bestCost = cost(m_clusters[0]);
            for (size_t k = 1; k < m_clusters.size(); ++k) {
                const double c = cost(m_clusters[k]);
                if (c < bestCost) {
                    bestCost = c;
                    best = k;
                }
            }
            Cell& cluster = m_clusters[best];
            const uint64_t merged = cluster.count + cell.count;
            cluster.index = static_cast<uint16_t>(best);
            // Averages by pixel count, so it must run before `cluster.count` changes: three pixels
            // at 20 and one at 40 give 25.
            for (size_t k = 0; k < kColourSamples; ++k)
                cluster.sums[k] = (static_cast<double>(cell.count) * cell.sums[k] +
                                   static_cast<double>(cluster.count) * cluster.sums[k]) /
                                  static_cast<double>(merged);
            cluster.count = merged;
            cluster.weight = 1.0 / static_cast<double>(merged);
        }
        m_clusterCount = kAdaptiveColours;
    }
    m_adaptivePalette.clear();
    for (int32_t i = 0; i < m_clusterCount; ++i) {
        const Cell& cluster = m_clusters[static_cast<size_t>(i)];
        const auto colour = [&cluster](size_t k) {
            // Rounds to the nearest integer, 127.6 to 128. Means stay within 0..255, so the mask
            // cuts nothing off.
            return static_cast<uint16_t>(static_cast<int64_t>(std::trunc(cluster.sums[k] + 0.5)) & 0xFF);
        };
        PaletteEntry& e = m_adaptivePalette.entry(i);
        e = {static_cast<uint16_t>(i), colour(0), colour(1), colour(2)};
    }
    m_adaptivePalette.setCount(static_cast<int16_t>(m_clusterCount));
    m_adaptiveCount = static_cast<uint16_t>(m_clusterCount);
    if (m_adaptiveCount < kAdaptiveColours)
        m_adaptivePalette.fillStandardColours();
}

Status TpalDiffusion::postterm()
{
    if (collectsNow()) {
        // Zeroed so that the test below shows whether this pass built a palette; without pixels
        // the build returns before setting it.
        m_clusterCount = 0;
        buildAdaptivePalette();
        if (m_paletteKind == kKindAdaptive && m_clusterCount > 0) {
            m_palette = m_adaptivePalette;
            (void)makePalette();
            // Posted after `makePalette`, so that a listener reading the block on this message
            // finds the new colours.
            CoPostMessageKeyed(kIMpaletteChanged, m_imageId.key());
        }
    }
    if (m_collecting) {
        // Follows the build, which needs the tallies, and runs even when the input was not
        // collected, so the next analysis starts empty.
        clearCells();
        m_collecting = false;
    }
    return Tdiffusion::postterm();
}

} // namespace vortal
