/*
 * Gives the jobs their log names for levels and buffer kinds, the fetch of a source over a stored
 * buffer, and two holders that tidy up after a chain. A job passes the fetched source to
 * HeldSource::hold, which wires it to the pipe. At the end release unhooks the source and settle
 * decides whether the written buffer keeps its content.
 */
#include "pipeline/jobs/JobSupport.h"

#include "core/base/ImageLevels.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/Tpipe.h"

namespace vortal {

const char* resLevelLogName(int32_t level)
{
    switch (level) {
    case kThumbRes:
        return "kThumbRes";
    case kScreenRes:
        return "kScreenRes";
    case kFullRes:
        return "kFullRes";
    case kHighRes:
        return "kHighRes";
    case kTempRes:
        return "kTempRes";
    default:
        return "kNoRes";
    }
}

const char* bufferKindLogName(int32_t kind)
{
    switch (kind) {
    case kImageBuffer:
        return "kImageBuffer";
    case kIRBuffer:
        return "kIRBuffer";
    case kRetinexBuffer:
        return "kRetinexBuffer";
    default:
        return "kNoBuffer";
    }
}

std::unique_ptr<TfullImageSource> takeBufferSource(cCollaborator& asker, uint32_t kind, int32_t level,
                                                   int32_t imageId)
{
    // A negative level would become a huge unsigned index in the cast below.
    if (level < 0)
        return nullptr;
    auto* handed = static_cast<std::unique_ptr<TfullImageSource>*>(asker.CoGetIndexedPointer(
        kIMimageBufferSource, kind, static_cast<uint32_t>(level), static_cast<uint32_t>(imageId)));
    if (handed == nullptr)
        return nullptr;
    // Moving out of the hub's unique_ptr makes the caller the owner and leaves that pointer null.
    return std::move(*handed);
}

} // namespace vortal

namespace vortal {

WrittenBuffer::WrittenBuffer(TImageRecDest* buffer)
    : m_buffer(buffer), m_version(buffer != nullptr ? buffer->contentVersion() : 0)
{}

void WrittenBuffer::settle(Status outcome)
{
    // With version 5 at construction, a failure at version 6 clears the buffer, while one still at
    // 5 leaves the old image alone.
    if (outcome != kErrNone && m_buffer != nullptr && m_buffer->contentVersion() != m_version)
        m_buffer->clearBuffer();
}

} // namespace vortal

namespace vortal {

bool HeldSource::hold(std::unique_ptr<TfullImageSource> source, Tpipe* pipe)
{
    // Releasing before the null check means a refused source also leaves the previous one let go.
    release();
    if (!source)
        return false;
    m_source = std::move(source);
    m_pipe = pipe;
    if (m_pipe != nullptr)
        m_pipe->setInput(m_source.get());
    return true;
}

void HeldSource::release()
{
    // An input that someone else has set since then is left in place.
    if (m_pipe != nullptr && m_pipe->input() == m_source.get())
        m_pipe->setInput(nullptr);
    m_pipe = nullptr;
    m_source.reset();
}

} // namespace vortal
