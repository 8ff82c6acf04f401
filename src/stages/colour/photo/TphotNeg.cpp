/*
 * Hooks negative film into the pass of `Tphoto`: most overrides here do their own step and then
 * hand over to the base. A pass start resets the border count and tells the analyser the film
 * kind. For each block of lines, monochrome data is greyed in place first, so the base's sampling
 * and tables read grey values. `sampleLine` splits a line into left border, analysis span and
 * right border.
 */
#include "stages/colour/photo/TphotNeg.h"

#include "core/base/MessageIds.h"
#include "device/control/TscanControl.h"
#include "pipeline/frame/ChainPurpose.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/TlineBuffer.h"

#include <algorithm>

namespace vortal {

namespace {

/// The activity value of a running progressive scan.
constexpr int32_t kActivityProgressiveScan = 2;
constexpr uint32_t kRgbSamples = 3;

bool isRgb16(const TimageMap& map)
{
    return map.family() == kFamilyWork16 && map.bitsPerSample() == 16 && map.samples() == kRgbSamples;
}

template <typename PixelFn>
void forEachPixel(const TimageMap& map, int32_t lines, TlineBuffer& buffer, PixelFn fn)
{
    if (!isRgb16(map) || buffer.empty())
        return;
    const int32_t count = std::min(lines, buffer.lines());
    for (int32_t y = 0; y < count; ++y) {
        const std::span<uint16_t> line = buffer.row16(y);
        // Bounded by both the map's width and the row's whole pixels; a negative width counts as
        // zero.
        const size_t pixels =
            std::min<size_t>(static_cast<size_t>(std::max(map.width(), 0)), line.size() / 3);
        uint16_t* p = line.data();
        for (size_t x = 0; x < pixels; ++x, p += 3)
            fn(p);
    }
}

} // namespace

TphotNeg::TphotNeg(CollaboratorHub* hub, ImageId image)
    : Tphoto(hub, image, photoPolicy(3)), m_analyser(hub, CoGetDouble(kIMnegFilmDensity))
{
    setName("TphotNeg");
    m_softwareWork = false;
}

// The body runs before `m_analyser` is destroyed and before the base's destructor, so the base is
// never left with dangling curves.
TphotNeg::~TphotNeg()
{
    // The tables are the analyser's maps.
    borrowChannelCurves(nullptr, nullptr, nullptr);
}

void TphotNeg::greyFromLuminance(const TimageMap& map, int32_t lines, TlineBuffer& buffer)
{
    forEachPixel(map, lines, buffer, [](uint16_t* p) {
        // The weights add up to 4, so the result stays within 16 bits: (100, 200, 50) gives 550 >>
        // 2 = 137.
        const auto g = static_cast<uint16_t>((int32_t{p[0]} + 2 * int32_t{p[1]} + p[2]) >> 2);
        p[0] = p[1] = p[2] = g;
    });
}

void TphotNeg::greyFromFirstChannel(const TimageMap& map, int32_t lines, TlineBuffer& buffer)
{
    forEachPixel(map, lines, buffer, [](uint16_t* p) { p[1] = p[2] = p[0]; });
}

Status TphotNeg::preInit()
{
    m_borderCount = 0;
    return Tphoto::preInit();
}

Status TphotNeg::postInit()
{
    // The analyser's film kind follows the stage at every pass start.
    if (!m_skipTransform)
        m_analyser.setMonochrome(isMonochrome());
    return Tphoto::postInit();
}

Status TphotNeg::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    // Black and white turns grey before the analyser samples and before the tables.
    if (isMonochrome() && m_softwareWork && !m_skipTransform && buffer != nullptr &&
        CoGetValue(kIMactivity) != kActivityProgressiveScan)
        greyFromLuminance(m_inMap, *lines, *buffer);
    return Tphoto::postGetImage(lines, buffer);
}

void TphotNeg::sampleBorder(const uint16_t* pixels, int64_t count, uint32_t spp)
{
    for (int64_t i = 0; i < count; ++i) {
        const uint16_t* p = pixels + i * spp;
        const uint16_t r = p[0];
        const uint16_t g = spp == 1 ? p[0] : p[1];
        const uint16_t b = spp == 1 ? p[0] : p[2];
        // The count carries over between calls: with borders of 7 pixels, the first call feeds its
        // fifth pixel and the second its third (number 10).
        if (++m_borderCount % kBorderSampleEvery == 0)
            m_analyser.addPixel(r, g, b);
        else
            m_analyser.offerBrightest(r, g, b);
    }
}

void TphotNeg::sampleLine(std::span<const uint16_t> line, uint32_t spp, int32_t first, int32_t last)
{
    const int64_t pixels = static_cast<int64_t>(line.size() / spp);
    if (first > last) {
        sampleBorder(line.data(), pixels, spp);
        return;
    }
    // Left to right, to keep the count in raster order. With 100 pixels and columns 10..89, the
    // parts are 10, 80 and 10 pixels; an empty border has count 0.
    sampleBorder(line.data(), first, spp);
    Tphoto::sampleLine(line, spp, first, last);
    sampleBorder(line.data() + static_cast<size_t>(last + 1) * spp, pixels - last - 1, spp);
}

int32_t TphotNeg::offerToHardware(TscanControl* block)
{
    if (!isMonochrome() && m_softwareWork)
        return Tlut::offerToHardware(block);
    // Also the answer for colour while `m_softwareWork` is off.
    return kFoldPassOn;
}

std::unique_ptr<Tphoto> makeTphotNeg(CollaboratorHub* hub, ImageId image)
{
    return std::make_unique<TphotNeg>(hub, image);
}

} // namespace vortal
