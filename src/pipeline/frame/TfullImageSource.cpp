/*
 * Feeds a recorded image back into a chain from its owner's line store. The constructor notes
 * which content version it stands for, and `init` compares that version before it puts the store
 * on file and registers as a reader. Each pull then goes through `produceLines`, which keeps its
 * own line position because the store's single position is shared with other sources. `term`
 * closes the store and ends the registration, so `init` must run again before further lines can be
 * pulled.
 */
#include "pipeline/frame/TfullImageSource.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/Log.h"
#include "core/base/ProfileScope.h"
#include "pipeline/frame/TImageRecDest.h"

#include <algorithm>
#include <optional>
#include <span>

namespace vortal {

TfullImageSource::TfullImageSource(CollaboratorHub* hub, int32_t imageId, const TimageMap& map,
                                   TImageRecDest* owner)
    : TransformSW(hub), m_imageId(imageId), m_owner(owner)
{
    setName("TfullImageSource");
    m_inMap = map;
    if (owner != nullptr) {
        // The level comes from the owner, whatever level the map passed in carries.
        m_inMap.setLevel(static_cast<uint32_t>(owner->getResLevel()));
        m_version = owner->contentVersion();
    }
    m_outMap = m_inMap;
    if (m_inMap.width() == 0 || m_inMap.height() == 0)
        (void)LogError(kErrInvalid, "TfullImageSource: empty image");
}

TfullImageSource::~TfullImageSource()
{
    stopReading();
}

void TfullImageSource::stopReading()
{
    // `m_reading` is set only in `init`, after the owner was found to exist, so the call on
    // `m_owner` below needs no null check. It also keeps `endRead` paired with one `beginRead`
    // when both `term` and the destructor come here.
    if (!m_reading)
        return;
    m_reading = false;
    m_owner->endRead(); // may carry out a clear that waited for this reader
}

Status TfullImageSource::init()
{
    m_linesRead = 0;
    m_outMap = m_inMap;
    LogMessage(LogCategory::Pipelines, 3, "Init %c%-25s w %d   h %d   rx %d   ry %d", '*', getName().c_str(),
               m_outMap.width(), m_outMap.height(), static_cast<int>(m_outMap.xResolution()),
               static_cast<int>(m_outMap.yResolution()));
    std::optional<ProfileScope> profile;
    if (Hub() != nullptr)
        profile.emplace(Hub()->Services().profiler, getProfileSlot());
    m_store = m_owner != nullptr ? m_owner->buffer() : nullptr;
    if (m_store == nullptr)
        return LogError(kErrNoMemory, "TfullImageSource: no buffer");
    if (m_owner->isEmpty() || m_owner->contentVersion() != m_version)
        return LogError(kErrNoObject, "TfullImageSource: the buffer changed since the source was made");
    if (m_store->checkDiskSpace() != kErrNone)
        return LogError(kErrDiskSpace);
    if (const Status spooled = m_store->spool(); spooled != kErrNone)
        return LogError(spooled);
    // A second `init` without a `term` between them must not register twice, since `stopReading`
    // calls `endRead` only once.
    if (!m_reading) {
        m_reading = true;
        m_owner->beginRead();
    }
    return kErrNone;
}

Status TfullImageSource::produceLines(int32_t* lines, TlineBuffer* buffer)
{
    // The request is cut to what remains: at height 100 with 96 lines read, a pull of 8 gives 4,
    // and the next one gives 0 with kErrNone.
    const int64_t left = std::max<int64_t>(int64_t{m_outMap.height()} - m_linesRead, 0);
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(*lines, left));
    *lines = count;
    if (count == 0)
        return kErrNone;
    if (!m_reading || m_store == nullptr)
        return LogError(kErrWrongState, "TfullImageSource: not initialised");
    const int64_t lineBytes = m_store->bytesPerLine();
    if (buffer->lines() < count || buffer->bytesPerLine() < lineBytes) {
        *lines = 0;
        return LogError(kErrInvalid, "line buffer smaller than the record buffer's lines");
    }
    // The store has one read position for all its readers: another source may have moved or closed it
    // since this one last read, so it is set back to this source's own line first.
    if (!m_store->isReading() || m_store->linesRead() != m_linesRead) {
        if (const Status sought = m_store->seekLine(m_linesRead); sought != kErrNone) {
            *lines = 0;
            return sought;
        }
    }
    // Lines of the same stride move in one read; a wider buffer takes them one by one.
    const int32_t perRead = buffer->bytesPerLine() == lineBytes ? count : 1;
    for (int32_t y = 0; y < count; y += perRead) {
        const Status result = m_store->readLines(
            std::span<uint8_t>(buffer->row8(y).data(), static_cast<size_t>(lineBytes * perRead)), perRead);
        if (result != kErrNone) {
            *lines = 0;
            return result;
        }
    }
    // Advances only when the whole pull succeeded. After a failure midway the store's position
    // differs from this one, so a repeated pull seeks back to the first line of the failed one.
    m_linesRead += count;
    return kErrNone;
}

Status TfullImageSource::term()
{
    Status result = kErrNone;
    // Closing comes before `stopReading`, whose `endRead` may clear the buffer. A failed close is
    // still returned, after the reader was signed off.
    if (m_store != nullptr)
        result = m_store->close();
    if (m_linesRead >= 1)
        setProfileSlot(kNoProfileSlot);
    stopReading();
    return result;
}

int32_t TfullImageSource::getResLevel() const
{
    return m_owner != nullptr ? m_owner->getResLevel() : static_cast<int32_t>(m_inMap.level());
}

double TfullImageSource::getRotationAngle() const
{
    return m_owner != nullptr ? m_owner->getRotationAngle() : 0.0;
}

int32_t TfullImageSource::getOrientation() const
{
    return m_owner != nullptr ? m_owner->getOrientation() : 0;
}

bool TfullImageSource::getMirror() const
{
    return m_owner != nullptr ? m_owner->getMirror() : false;
}

} // namespace vortal
