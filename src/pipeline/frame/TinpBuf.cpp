#include "pipeline/frame/TinpBuf.h"

#include "core/base/CopyBytes.h"
#include "core/base/Log.h"

#include <algorithm>

namespace vortal {

TinpBuf::TinpBuf(CollaboratorHub* hub) : TransformSW(hub)
{
    setName("TinpBuf");
}

Status TinpBuf::postInit()
{
    m_readPosition = 0;
    m_linesLeft = 0;
    m_counter = 0;
    const int64_t lineBytes = m_inMap.bytesPerLine();
    int64_t wanted =
        lineBytes > 0 ? std::max<int64_t>(kBlockBytes / lineBytes, kMinBlockLines) : kMinBlockLines;
    if (!m_block)
        m_block = std::make_unique<TlineBuffer>(&m_inMap);
    for (int32_t lines = static_cast<int32_t>(wanted); lines > 0; lines /= 2)
        if (m_block->resize(lines))
            return kErrNone;
    m_block.reset();
    return kErrNoMemory;
}

Status TinpBuf::postterm()
{
    m_block.reset();
    return kErrNone;
}

Status TinpBuf::refill()
{
    m_readPosition = 0;
    int32_t got = m_block->lines();
    const Status status = Transform::getImage(&got, m_block.get());
    m_linesLeft = status == kErrNone ? got : 0;
    if (status != kErrNone)
        return status;
    m_counter += got;
    return isCancelled() ? kErrCancelled : kErrNone;
}

Status TinpBuf::getImage(int32_t* lines, TlineBuffer* buffer)
{
    if (!isValidPull(lines, buffer))
        return LogError(kErrInvalid);
    if (!m_block)
        return Transform::getImage(lines, buffer);
    const int32_t blockLines = m_block->lines();
    if (*lines > blockLines) {
        if (m_linesLeft > 0) {
            *lines = blockLines - m_readPosition;
        } else {
            m_block.reset();
            return Transform::getImage(lines, buffer);
        }
    }
    // Lines of the caller's geometry, never more than either buffer holds.
    const int64_t copyBytes =
        std::min(m_outMap.bytesPerLine(), std::min(buffer->bytesPerLine(), m_block->bytesPerLine()));
    const int32_t wanted = std::min(*lines, buffer->lines());
    for (int32_t i = 0; i < wanted; ++i) {
        if (m_linesLeft == 0) {
            const Status status = refill();
            if (status != kErrNone) {
                *lines = i;
                return status;
            }
        }
        if (m_linesLeft == 0) {
            *lines = i;
            return kErrNone;
        }
        if (copyBytes > 0)
            CopyBytes(m_block->row8(m_readPosition).data(), buffer->row8(i).data(),
                      static_cast<size_t>(copyBytes));
        ++m_readPosition;
        --m_linesLeft;
    }
    *lines = wanted;
    return kErrNone;
}

} // namespace vortal
