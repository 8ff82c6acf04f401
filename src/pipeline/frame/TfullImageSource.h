#pragma once

#include "pipeline/frame/TransformSW.h"

#include <cstdint>

namespace vortal {

class TImageRecDest;
class TbufferBacked;

/// The source that replays an image record's buffer at the head of a chain. It has no upstream stage and
/// runs the chain operations itself: `init` makes sure the stored lines are in the file and that the
/// volume has room, each pull reads the next lines (never past the stored height) inside the framework's
/// checked pull, `term` closes the file so that the next replay starts again at line 0.
///
/// Between `init` and `term` (or its destruction) it counts as a reader of its buffer, which keeps a clear
/// from deleting the lines under it. A source replays the content its buffer held when it was made:
/// when the buffer was cleared or filled anew since, `init` fails with kErrNoObject. Several sources may
/// read one buffer in turn; each keeps its own line. The buffer must outlive the source.
class TfullImageSource : public TransformSW
{
public:
    /// inMap and outMap become map; a map without width or height is reported (kErrInvalid) and the
    /// source is still made (it then delivers nothing).
    TfullImageSource(CollaboratorHub* hub, int32_t imageId, const TimageMap& map, TImageRecDest* owner);
    ~TfullImageSource() override;

    Status init() override;
    Status term() override;

    int32_t getResLevel() const;
    double getRotationAngle() const;
    int32_t getOrientation() const;
    bool getMirror() const;
    int32_t imageId() const { return m_imageId; }
    int64_t linesRead() const { return m_linesRead; }

protected:
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;

private:
    void stopReading();

    int32_t m_imageId;
    int64_t m_linesRead = 0;
    TImageRecDest* m_owner;
    TbufferBacked* m_store = nullptr;
    /// The owner's content version when this source was made.
    uint64_t m_version = 0;
    bool m_reading = false;
};

} // namespace vortal
