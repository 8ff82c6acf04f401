#include "stages/spatial/filter/Tsharp.h"

#include "core/base/MessageIds.h"
#include "stages/spatial/filter/FiveLineData.h"

#include <algorithm>

namespace vortal {

namespace {

template <int32_t S, int32_t Weight, int32_t Shift>
void sharpenPixels(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width)
{
    for (int32_t i = S; i < (width - 1) * S; ++i) {
        const int32_t n = l1[i] + l3[i] + l2[i - S] + l2[i + S];
        out[i] = static_cast<uint16_t>(std::clamp((Weight * l2[i] - n) >> Shift, 0, 65535));
    }
}

template <int32_t S>
void sharpenLevel(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width,
                  int32_t level)
{
    switch (level) {
    case 1:
        sharpenPixels<S, 12, 3>(out, l1, l2, l3, width);
        break;
    case 2:
        sharpenPixels<S, 8, 2>(out, l1, l2, l3, width);
        break;
    case 3:
        sharpenPixels<S, 6, 1>(out, l1, l2, l3, width);
        break;
    default:
        sharpenPixels<S, 5, 0>(out, l1, l2, l3, width);
        break;
    }
}

} // namespace

void sharpenRow(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width,
                uint32_t samples, int32_t level)
{
    const size_t lineSamples = static_cast<size_t>(std::max(width, 0)) * samples;
    copySamples(l2, out, lineSamples);
    if (width < 3 || level < 1 || level > 4 || (samples != 1 && samples != 3))
        return;
    if (samples == 3)
        sharpenLevel<3>(out, l1, l2, l3, width, level);
    else
        sharpenLevel<1>(out, l1, l2, l3, width, level);
}

Tsharp::Tsharp(CollaboratorHub* hub, int32_t imageId) : Tbuf5(hub)
{
    setName("Tsharp");
    setStageImage(ImageId(imageId));
}

Tsharp::~Tsharp() = default;

Status Tsharp::configure(int32_t)
{
    m_level = imageValue(kIMsharpenLevel);
    return kErrNone;
}

Status Tsharp::postInit()
{
    const Status status = Tbuf5::postInit();
    if (m_inMap.width() < kMinSize || m_inMap.height() < kMinSize || !fiveLineFilters(m_inMap, getName()))
        m_skipTransform = true;
    return status;
}

int16_t Tsharp::sharpGrey1(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3)
{
    sharpenRow(out, l1, l2, l3, m_inMap.width(), 1, m_level);
    return 0;
}

int16_t Tsharp::sharpRgb1(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3)
{
    sharpenRow(out, l1, l2, l3, m_inMap.width(), 3, m_level);
    return 0;
}

int32_t Tsharp::processRow(uint16_t* out, const uint16_t*, const uint16_t* l1, const uint16_t* l2,
                           const uint16_t* l3, const uint16_t*)
{
    const uint32_t samples = m_inMap.samples();
    if (m_kernelMode != 1 || (samples != 1 && samples != 3)) {
        // Only mode 1 has kernels: the line is passed on as it came.
        copySamples(l2, out, static_cast<size_t>(m_inMap.width()) * samples);
        return 1;
    }
    m_kernelStatus = samples == 3 ? sharpRgb1(out, l1, l2, l3) : sharpGrey1(out, l1, l2, l3);
    return 1;
}

} // namespace vortal
