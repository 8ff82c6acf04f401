/*
 * Feeds a row kernel with five neighbouring input lines and moves that window down the image. The
 * first call to produceLines fills the window; after each output line the kernel's answer says how
 * often advanceWindow runs. Both get their lines through pullInto, which counts arrivals and notes
 * the end of the input, and fill gaps at the edges with copyLine. The state lives in members, so
 * the window carries over from one call to the next.
 */
#include "stages/spatial/window/Tbuf5.h"

#include "core/base/CopyBytes.h"
#include "core/base/Log.h"

#include <algorithm>
#include <utility>

namespace vortal {

Tbuf5::Tbuf5(CollaboratorHub* hub) : TransformSW(hub)
{
    setName("Tbuf5");
    for (auto& line : m_window)
        line = std::make_unique<TlineBuffer>(&m_inMap);
    m_skipTransform = true;
}

Tbuf5::~Tbuf5() = default;

Status Tbuf5::postInit()
{
    m_outLines = 0;
    m_inLines = 0;
    m_advance = 0;
    m_endCount = 0;
    m_kernelStatus = 0;
    m_centre = 0;
    m_inputDone = false;
    return kErrNone;
}

Status Tbuf5::postterm()
{
    for (auto& line : m_window)
        (void)line->resize(0);
    return kErrNone;
}

void Tbuf5::copyLine(const TlineBuffer& from, TlineBuffer& to) const
{
    // The smallest of the three sizes bounds the copy, so neither buffer is overrun.
    const int64_t bytes = std::min({m_inMap.bytesPerLine(), from.bytesPerLine(), to.bytesPerLine()});
    if (bytes > 0 && !from.empty() && !to.empty())
        CopyBytes(from.data(), to.data(), static_cast<size_t>(bytes));
}

Status Tbuf5::pullInto(TlineBuffer& line, bool* came)
{
    *came = false;
    if (m_inputDone)
        return kErrNone;
    if (m_inLines >= m_inMap.height()) {
        m_inputDone = true;
        return kErrNone;
    }
    int32_t got = 0;
    const Status status = pullUpstream(1, line, 0, &got);
    if (status != kErrNone)
        return status;
    // The input ran dry before its map height. m_inLines stays at the lines received, which is
    // where produceLines ends the image.
    if (got == 0) {
        ++m_endCount;
        m_inputDone = true;
        return kErrNone;
    }
    ++m_inLines;
    *came = true;
    return kErrNone;
}

Status Tbuf5::fillWindow()
{
    for (auto& line : m_window)
        if (!line->resize(1))
            return LogError(kErrNoMemory);
    TlineBuffer& l2 = *m_window[2];
    TlineBuffer& l3 = *m_window[3];
    TlineBuffer& l4 = *m_window[4];
    bool came = false;
    if (Status s = pullInto(l2, &came); s != kErrNone)
        return s;
    if (!came)
        return kErrNone; // an empty image: no output line has its centre
    if (Status s = pullInto(l3, &came); s != kErrNone)
        return s;
    // The order matters for short images: with a single line L3 is copied from L2 and L4 from L3,
    // so all five end up equal.
    if (!came)
        copyLine(l2, l3);
    if (Status s = pullInto(l4, &came); s != kErrNone)
        return s;
    if (!came)
        copyLine(l3, l4);
    copyLine(l2, *m_window[0]);
    copyLine(l2, *m_window[1]);
    m_centre = 0;
    return kErrNone;
}

Status Tbuf5::advanceWindow()
{
    // Rotating moves pointers, not pixels. The old L0 lands in L4 as a spare buffer, which must
    // then be overwritten by a new line or a copy of L3.
    std::rotate(m_window.begin(), m_window.begin() + 1, m_window.end()); // L0 := L1 ... L4 := old L0
    ++m_centre;
    bool came = false;
    if (Status s = pullInto(*m_window[4], &came); s != kErrNone)
        return s;
    if (!came)
        copyLine(*m_window[3], *m_window[4]);
    return kErrNone;
}

Status Tbuf5::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    if (m_skipTransform)
        return Transform::produceLines(lines, buffer);
    const int32_t wanted = std::min(*lines, buffer->lines());
    int32_t n = 0;
    while (n < wanted && m_outLines < m_outMap.height()) {
        // Nothing has been pulled or written yet. An empty image comes here on every call, but
        // m_inputDone makes pullInto return at once.
        if (m_outLines == 0 && m_inLines == 0) {
            if (const Status s = fillWindow(); s != kErrNone) {
                *lines = n;
                return s;
            }
        }
        // The centre line never arrived: the image ended above it.
        if (m_centre >= m_inLines)
            break;
        m_advance = processRow(buffer->row16(n).data(), m_window[0]->row16(0).data(),
                               m_window[1]->row16(0).data(), m_window[2]->row16(0).data(),
                               m_window[3]->row16(0).data(), m_window[4]->row16(0).data());
        // A line whose kernel failed is not counted; the caller is told of the n lines before it.
        if (m_kernelStatus != 0) {
            *lines = n;
            return static_cast<Status>(m_kernelStatus);
        }
        ++m_outLines;
        ++n;
        // With an advance of 0 the next output line uses the same five lines again; with 3 the
        // window moves three times, pulling while input remains.
        for (; m_advance > 0; --m_advance) {
            if (const Status s = advanceWindow(); s != kErrNone) {
                *lines = n;
                return s;
            }
        }
    }
    *lines = n;
    return kErrNone;
}

} // namespace vortal
