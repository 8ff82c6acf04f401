/*
 * Cuts a rectangle out of the image coming from upstream and writes fill bytes where the rectangle
 * reaches outside it. postInit turns the rectangle into pixels and sets the output size;
 * produceLines then runs repeatedly, dropping input above the crop through skipTo and building
 * each line with cutLine. Input is only read forwards, so m_linesIn and m_linesOut must match what
 * was really pulled and delivered. Once upstream runs dry, the remaining output is fill.
 */
#include "stages/spatial/geometry/Tcrop.h"

#include "core/base/Log.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vortal {

namespace {

constexpr int kBitsPerByte = 8;

/// Copies `bits` bits from bit `fromBit` of `from` to bit `toBit` of `to`, the first bit of a byte being
/// its most significant one (the packed formats' first pixel). The other bits of `to` stay.
void copyBits(const uint8_t* from, int64_t fromBit, uint8_t* to, int64_t toBit, int64_t bits)
{
    // Goes bit by bit because source and target may start at different places in a byte. Copying
    // from bit 3 to bit 0 shifts the source byte right by 4 and sets mask 0x80.
    for (int64_t k = 0; k < bits; ++k) {
        const int64_t s = fromBit + k;
        const int64_t d = toBit + k;
        const auto bit = static_cast<uint8_t>((from[s >> 3] >> (7 - (s & 7))) & 1u);
        const auto mask = static_cast<uint8_t>(0x80u >> (d & 7));
        to[d >> 3] = static_cast<uint8_t>((to[d >> 3] & ~mask) | (bit != 0 ? mask : 0u));
    }
}

} // namespace

Tcrop::Tcrop(CollaboratorHub* hub) : TransformSW(hub), m_lineBuffer(&m_inMap)
{
    setName("Tcrop");
    m_softwareWork = true;
}

Tcrop::~Tcrop() = default;

Status Tcrop::preInit()
{
    // The counters and the dry flag belong to one job; left over from an earlier one, they would
    // misplace the crop.
    m_skipTransform = false;
    m_linesIn = 0;
    m_linesOut = 0;
    m_upstreamDry = false;
    return kErrNone;
}

Status Tcrop::postInit()
{
    if (m_inMap.width() < kMinSide || m_inMap.height() < kMinSide)
        return LogError(kErrBadGeometry);
    if (!m_crop) {
        m_skipTransform = true;
        return kErrNone;
    }
    const uint32_t resX = m_inMap.xResolution();
    const uint32_t resY = m_inMap.yResolution();
    if (resX < 1 || resY < 1)
        return LogError(kErrBadGeometry, "Tcrop: no resolution to place the crop at");
    // Left and right at the x resolution, top and bottom at the y resolution, so that the crop of a scan
    // with unequal resolutions covers the same part of the page.
    TinchRect across = m_cropRect;
    // Works on a copy, so m_cropRect stays as it was set for a later job at another resolution.
    across.setResolution(resX);
    TinchRect down = m_cropRect;
    down.setResolution(resY);
    m_left = across.left();
    m_right = across.right();
    m_top = down.top();
    m_bottom = down.bottom();
    // Subtracted in 64 bits, because a negative left edge can push the difference past int32.
    const int64_t width = int64_t{m_right} - m_left;
    const int64_t height = int64_t{m_bottom} - m_top;
    constexpr int64_t kMost = std::numeric_limits<int32_t>::max();
    // Only the size is checked here. A rectangle partly or wholly outside the image is accepted
    // and gets fill there.
    if (width < kMinSide || height < kMinSide || width > kMost || height > kMost)
        return LogError(kErrBadGeometry);
    m_cropWidth = static_cast<int32_t>(width);
    m_cropHeight = static_cast<int32_t>(height);
    m_outMap.setWidth(m_cropWidth);
    m_outMap.setHeight(m_cropHeight);
    return kErrNone;
}

void Tcrop::cutLine(const uint8_t* in, uint8_t* out, int64_t outBytes) const
{
    // With left = -2, right = 5 and an image 4 pixels wide, x0 = 0, x1 = 4 and at = 2: the line is
    // two fill pixels, four image pixels and one fill pixel.
    const int64_t x0 = std::max<int64_t>(m_left, 0);
    const int64_t x1 = std::min<int64_t>(m_right, m_inMap.width());
    const int64_t count = x1 - x0;
    const int64_t at = x0 - m_left; // output pixel of input pixel x0
    const int64_t bits = m_inMap.bitsPerPixel();
    if (count <= 0 || bits <= 0) {
        std::memset(out, TlineBuffer::kFillByte, static_cast<size_t>(outBytes));
        return;
    }
    if (bits % kBitsPerByte != 0) {
        // The whole line is filled first, because copyBits keeps the bits around its target,
        // including the spare ones in the last byte.
        std::memset(out, TlineBuffer::kFillByte, static_cast<size_t>(outBytes));
        copyBits(in, x0 * bits, out, at * bits, count * bits);
        return;
    }
    const int64_t bytes = bits / kBitsPerByte;
    const int64_t start = at * bytes;
    // The line may be longer than the crop's pixels; the copy stops at outBytes, and what remains
    // after the pixels is filled.
    const int64_t end = std::min(start + count * bytes, outBytes);
    std::memset(out, TlineBuffer::kFillByte, static_cast<size_t>(start));
    std::memcpy(out + start, in + x0 * bytes, static_cast<size_t>(end - start));
    std::memset(out + end, TlineBuffer::kFillByte, static_cast<size_t>(outBytes - end));
}

Status Tcrop::skipTo(int64_t line)
{
    while (m_linesIn < line && !m_upstreamDry) {
        const auto wanted = static_cast<int32_t>(std::min<int64_t>(line - m_linesIn, m_lineBuffer.lines()));
        int32_t got = 0;
        if (const Status pulled = pullUpstream(wanted, m_lineBuffer, 0, &got); pulled != kErrNone)
            return pulled;
        m_linesIn += got;
        // A pull that returns fewer lines than wanted is taken as the end of the input.
        m_upstreamDry = got < wanted;
    }
    return kErrNone;
}

Status Tcrop::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform)
        return Transform::produceLines(lines, buffer);
    const auto count =
        static_cast<int32_t>(std::min<int64_t>({*lines, buffer->lines(), m_cropHeight - m_linesOut}));
    *lines = 0;
    if (count <= 0)
        return kErrNone;
    // Must come before skipTo, which uses the buffer and its line count for its pulls.
    if (!m_lineBuffer.resize(count))
        return LogError(kErrNoMemory);

    // Output line o is input line top + o; the lines of it that lie inside the image are pulled at once.
    const int64_t height = m_inMap.height();
    const int64_t firstLine = m_top + m_linesOut;
    const int64_t from = std::clamp<int64_t>(firstLine, 0, height);
    const int64_t to = std::clamp<int64_t>(firstLine + count, 0, height);
    if (const Status skipped = skipTo(from); skipped != kErrNone)
        return skipped;
    int32_t got = 0;
    // If skipping ended early, m_linesIn is short of `from` and nothing is pulled, so the lines
    // below become fill.
    if (to > from && m_linesIn == from && !m_upstreamDry) {
        const auto wanted = static_cast<int32_t>(to - from);
        if (const Status pulled = pullUpstream(wanted, m_lineBuffer, 0, &got); pulled != kErrNone)
            return pulled;
        m_linesIn += got;
        m_upstreamDry = got < wanted;
    }

    const int64_t outBytes = buffer->bytesPerLine();
    for (int32_t o = 0; o < count; ++o) {
        const int64_t line = firstLine + o;
        uint8_t* out = buffer->row8(o).data();
        // The buffer's row 0 holds input line `from`. Lines lost to a short pull are filled and
        // still counted, so the output keeps its full crop height.
        if (line >= from && line < from + got)
            cutLine(m_lineBuffer.row8(line - from).data(), out, outBytes);
        else
            std::memset(out, TlineBuffer::kFillByte, static_cast<size_t>(outBytes));
    }
    m_linesOut += count;
    *lines = count;
    return kErrNone;
}

Status Tcrop::postterm()
{
    // A bypassed job computes no crop size, so the members could hold an earlier job's values and
    // must not reach the out map.
    if (m_crop && !m_skipTransform) {
        m_outMap.setWidth(m_cropWidth);
        m_outMap.setHeight(m_cropHeight);
    }
    (void)m_lineBuffer.resize(0);
    return kErrNone;
}

} // namespace vortal
