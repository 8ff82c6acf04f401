/*
 * Copies incoming lines into consecutive rows of the bitmap that a derived class supplies through
 * getDib, with m_counter as the running row number from one chunk to the next.
 */
#include "pipeline/files/bitmap/TDibDest.h"

#include "core/base/Log.h"
#include "pipeline/frame/TlineBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vortal {

TDibDest::TDibDest(CollaboratorHub* hub) : TFile(hub)
{
    setName("TDibDest");
    m_counter = 0;
    m_ready = false;
}

Status TDibDest::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    if (*lines == 0)
        return kErrNone;
    CDibBase* const dib = getDib();
    if (dib == nullptr)
        return LogError(kErrNoObject, "no bitmap");
    const int64_t rowBytes = std::min(dib->stride(), buffer->bytesPerLine());
    const int32_t count = std::min(*lines, buffer->lines());
    for (int32_t y = 0; y < count; ++y, ++m_counter) {
        // The counter has 64 bits but rowAddress takes 32: a number beyond that range counts as a
        // missing row instead of wrapping round to another one.
        uint8_t* const row = m_counter <= std::numeric_limits<int32_t>::max()
                                 ? dib->rowAddress(static_cast<int32_t>(m_counter))
                                 : nullptr;
        if (row != nullptr && rowBytes > 0)
            std::memcpy(row, buffer->row8(y).data(), static_cast<size_t>(rowBytes));
    }
    // With 8 lines announced and a buffer of 5, the loop counts 5 and this adds 3.
    m_counter += *lines - count; // lines the buffer cannot hold are counted, not copied
    return kErrNone;
}

} // namespace vortal
