/*
 * Blurs each line with the lines above and below it. The window of `Tbuf5` brings five lines, of
 * which `processRow` hands the middle three to `descreenRow`. `configure` or `setOption` sets the
 * switch, and `postInit` combines it with the check of the data.
 */
#include "stages/spatial/filter/Tdescreen.h"

#include "core/base/MessageIds.h"
#include "stages/spatial/filter/FiveLineData.h"

#include <algorithm>

namespace vortal {

namespace {

template <int32_t S>
void blurPixels(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width)
{
    // i counts samples and S is the step to the same channel of the next pixel. With S = 3 and
    // width 5 it runs from 3 to 11, leaving out the first and last pixel, whose outer neighbours
    // would lie outside the line.
    for (int32_t i = S; i < (width - 1) * S; ++i) {
        const int32_t v = l1[i - S] + 2 * l1[i] + l1[i + S] + 2 * l2[i - S] + 4 * l2[i] + 2 * l2[i + S] + l3[i - S] +
                          2 * l3[i] + l3[i + S];
        out[i] = static_cast<uint16_t>(v >> 4); // at most 16 x 65535 / 16: no clamp needed
    }
}

} // namespace

void descreenRow(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width,
                 uint32_t samples)
{
    const size_t lineSamples = static_cast<size_t>(std::max(width, 0)) * samples;
    if (width < 3 || (samples != 1 && samples != 3)) {
        copySamples(l2, out, lineSamples);
        return;
    }
    copySamples(l2, out, samples);
    copySamples(l2 + lineSamples - samples, out + lineSamples - samples, samples);
    if (samples == 3)
        blurPixels<3>(out, l1, l2, l3, width);
    else
        blurPixels<1>(out, l1, l2, l3, width);
}

Tdescreen::Tdescreen(CollaboratorHub* hub, int32_t imageId) : Tbuf5(hub)
{
    setName("Tdescreen");
    setStageImage(ImageId(imageId));
}

Tdescreen::~Tdescreen() = default;

Status Tdescreen::configure(int32_t)
{
    m_enabled = imageValue(kIMdemoire) != 0;
    return kErrNone;
}

void Tdescreen::setOption(uint8_t option)
{
    Tbuf5::setOption(option);
    // Overrides what `configure` read; whichever of the two ran last decides.
    m_enabled = option != 0;
}

Status Tdescreen::postInit()
{
    m_skipTransform = !m_enabled || !fiveLineFilters(m_inMap, getName());
    return Tbuf5::postInit();
}

int32_t Tdescreen::processRow(uint16_t* out, const uint16_t*, const uint16_t* l1, const uint16_t* l2,
                              const uint16_t* l3, const uint16_t*)
{
    descreenRow(out, l1, l2, l3, m_inMap.width(), m_inMap.samples());
    return 1;
}

} // namespace vortal
