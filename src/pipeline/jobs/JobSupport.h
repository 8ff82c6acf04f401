#pragma once

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "core/base/Status.h"
#include "pipeline/frame/TfullImageSource.h"

#include <cstdint>
#include <memory>

namespace vortal {

/// The level's name in the jobs' names and log lines.
const char* resLevelLogName(int32_t level);
/// The buffer kind's name in the jobs' names and log lines.
const char* bufferKindLogName(int32_t kind);

/// A new source over the record buffer (kind, level) of the image, handed to the caller; null when the
/// image has no such buffer or it holds no image.
std::unique_ptr<TfullImageSource> takeBufferSource(cCollaborator& asker, uint32_t kind, int32_t level,
                                                   int32_t imageId);

} // namespace vortal

namespace vortal {

class TImageRecDest;

/// A record buffer that a job's chain writes directly: when the job fails after the chain's start reached
/// the buffer, the partial image is cleared so that it never passes for a whole one. A buffer the chain
/// never reached keeps its content.
class WrittenBuffer
{
public:
    WrittenBuffer() = default;
    explicit WrittenBuffer(TImageRecDest* buffer);

    TImageRecDest* get() const { return m_buffer; }
    /// Clears the buffer when outcome is not 0 and the chain reached it since this was made.
    void settle(Status outcome);

private:
    TImageRecDest* m_buffer = nullptr;
    uint64_t m_version = 0;
};

} // namespace vortal

namespace vortal {

class Tpipe;

/// The source a job reads, owned from its build step to its end (or the job's deletion), and set as the
/// pipe's input meanwhile. Letting go of it clears the pipe's input first, so that no pipe points at a
/// freed source.
class HeldSource
{
public:
    HeldSource() = default;
    ~HeldSource() { release(); }
    HeldSource(const HeldSource&) = delete;
    HeldSource& operator=(const HeldSource&) = delete;

    /// Keeps the source and makes it the pipe's input; false (and nothing kept) for a null source.
    bool hold(std::unique_ptr<TfullImageSource> source, Tpipe* pipe);
    void release();
    TfullImageSource* get() const { return m_source.get(); }

private:
    std::unique_ptr<TfullImageSource> m_source;
    Tpipe* m_pipe = nullptr;
};

} // namespace vortal
