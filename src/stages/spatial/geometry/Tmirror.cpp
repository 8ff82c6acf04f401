/*
 * Reverses the pixel order of lines inside the strips that the base class has already fetched, so
 * no second line buffer is needed. The mirror request becomes the work and skip flags in
 * `preInit`, `postInit` picks one of two line routines from the input map, and `postGetImage`
 * applies it to each line delivered. `probePixel` applies the matching column change to probes
 * travelling upstream.
 */
#include "stages/spatial/geometry/Tmirror.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelProbe.h"

#include <algorithm>
#include <utility>

namespace vortal {

namespace {

constexpr int32_t kQuarterTurn = 1;
constexpr int32_t kThreeQuarterTurns = 3;
constexpr int32_t kBitsPerByte = 8;

// Swaps nibbles, then bit pairs, then single bits: 0b11010000 becomes 0b00001101 after the first
// step, 0b00000111 after the second and 0b00001011 at the end.
uint8_t reverseBitsOf(uint8_t b)
{
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

} // namespace

void mirrorSamples16(std::span<uint16_t> line, int32_t width, uint32_t samples)
{
    const size_t s = samples;
    // A line shorter than width * samples is left untouched, which keeps `right` inside the span.
    if (width < 2 || s == 0 || line.size() < static_cast<size_t>(width) * s)
        return;
    uint16_t* left = line.data();
    uint16_t* right = line.data() + (static_cast<size_t>(width) - 1) * s;
    if (s == 3) {
        // Whole pixels trade places, so the samples within each keep their order. With width 5 the
        // offsets swapped are 0 with 12 and 3 with 9; both pointers then meet at 6, the middle
        // pixel, which stays.
        for (; left < right; left += 3, right -= 3) {
            std::swap(left[0], right[0]);
            std::swap(left[1], right[1]);
            std::swap(left[2], right[2]);
        }
    } else if (s == 1) {
        std::reverse(line.begin(), line.begin() + width);
    } else {
        for (; left < right; left += s, right -= s)
            std::swap_ranges(left, left + s, right);
    }
}

void mirrorBits(std::span<uint8_t> line, int32_t width)
{
    if (width < 2)
        return;
    const size_t bytes = (static_cast<size_t>(width) + kBitsPerByte - 1) / kBitsPerByte;
    if (line.size() < bytes)
        return;
    const int32_t spare = static_cast<int32_t>(bytes * kBitsPerByte) - width; // padding bits of the last byte
    // Taken before the reversal, which moves the padding bits away from the end of the line.
    const uint8_t kept = static_cast<uint8_t>(line[bytes - 1] & ((1u << spare) - 1u));
    // Reversing the bytes and the bits of each byte mirrors the whole bytes; the padding bits then stand
    // in front, so everything moves left by them and the padding goes back to the end.
    std::reverse(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(bytes));
    for (size_t i = 0; i < bytes; ++i)
        line[i] = reverseBitsOf(line[i]);
    if (spare == 0)
        return;
    // Going upwards, each byte takes its low bits from a neighbour that has not been shifted yet.
    // For width 5 (spare 3), a single byte abcdexyz is reversed to zyxedcba, and the last step
    // makes it edcbaxyz.
    for (size_t i = 0; i + 1 < bytes; ++i)
        line[i] = static_cast<uint8_t>(line[i] << spare | line[i + 1] >> (kBitsPerByte - spare));
    line[bytes - 1] = static_cast<uint8_t>((line[bytes - 1] << spare) | kept);
}

Tmirror::Tmirror(CollaboratorHub* hub, int32_t imageId) : TransformSW(hub)
{
    setName("Tmirror");
    setStageImage(ImageId(imageId));
}

Status Tmirror::preInit()
{
    m_softwareWork = m_mirror;
    m_skipTransform = !m_mirror;
    return kErrNone;
}

Status Tmirror::postInit()
{
    m_linesDone = 0;
    const uint32_t format = m_inMap.format();
    if (format == kFmtLineArt1 || format == kFmtHalftone1)
        m_work = Work::kBits;
    else if (isWork16(m_inMap) && (m_inMap.samples() == 1 || m_inMap.samples() == 3))
        m_work = Work::kSamples16;
    else
        m_work = Work::kNone;
    if (m_work == Work::kNone && !m_skipTransform)
        LogMessage(LogCategory::Pipelines, 3, "Tmirror: format %u family %u passes unmirrored",
                   static_cast<unsigned>(format), static_cast<unsigned>(m_inMap.family()));
    return kErrNone;
}

Status Tmirror::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    // The base call has to come first: it sets the line count and fills the buffer that is then
    // mirrored in place.
    if (const Status checked = TransformSW::postGetImage(lines, buffer); checked != kErrNone)
        return checked;
    if (!m_softwareWork || m_skipTransform || buffer->empty())
        return kErrNone;
    const int32_t count = std::min(*lines, buffer->lines());
    const int32_t width = m_inMap.width();
    for (int32_t y = 0; y < count; ++y) {
        if (m_work == Work::kSamples16)
            mirrorSamples16(buffer->row16(y), width, m_inMap.samples());
        else if (m_work == Work::kBits)
            mirrorBits(buffer->row8(y), width);
    }
    m_linesDone += count;
    return kErrNone;
}

int32_t Tmirror::probePixel(PixelProbe* probe)
{
    if (upstream() == nullptr)
        return 0;
    if (probe == nullptr || !m_softwareWork || m_skipTransform || probe->x < 0)
        return upstream()->probePixel(probe);
    const int32_t orientation = imageValue(kIMorientation);
    const bool turned = orientation == kQuarterTurn || orientation == kThreeQuarterTurns;
    const int32_t extent = turned ? m_inMap.height() : m_inMap.width();
    const int32_t x = probe->x;
    // With an extent of 100, column 10 becomes 89, while column 150 would give -51 and is clamped
    // to 0.
    probe->x = std::clamp(extent - 1 - x, 0, std::max(extent - 1, 0));
    const int32_t answer = upstream()->probePixel(probe);
    // The caller gets its own column back, since the probe was changed only for the upstream call.
    probe->x = x;
    return answer;
}

} // namespace vortal
