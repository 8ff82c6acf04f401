#include "pipeline/frame/TImageRecDest.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/HubPointers.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/TfullImageSource.h"

#include <filesystem>
#include <span>

namespace vortal {
namespace {

/// `kIMpipelineMode` of document mode, which stores 16-bit samples as bytes.
constexpr int32_t kDocumentPipelineMode = 1;
constexpr int64_t kBytesPerMegabyte = 1000000;
constexpr const char* kWriteCacheLabel = "WriteCache";

} // namespace

TImageRecDest::TImageRecDest(CollaboratorHub* hub, int32_t imageId, int32_t level, const FileLayer& files)
    : Tdest(hub), m_hub(hub), m_store(files), m_imageId(imageId), m_level(level)
{
    setName("TImageRecDest");
    if (const auto* folder = ReadTempFolder(*this))
        m_store.SetDirectory(*folder);
}

TImageRecDest::~TImageRecDest() = default;

Status TImageRecDest::postInit()
{
    m_writing = false;
    // Refilling a buffer that a source still replays would change the lines under it.
    if (m_readers > 0)
        return LogError(kErrWrongState, "record buffer is being read");
    m_linesWritten = 0;
    if (m_angleAtInit) {
        m_rotationAngle = m_angleAtInit();
        m_angleAtInit = nullptr;
    }
    // The former content is being replaced from here on: no source may be made of it or start on it.
    m_empty = true;
    ++m_version;
    m_resolution = static_cast<int32_t>(m_inMap.xResolution());
    m_inMap.setLevel(static_cast<uint32_t>(m_level));
    m_outMap = m_inMap;
    const int32_t mode = CoGetValue(kIMpipelineMode) == kDocumentPipelineMode ? TbufferBacked::kStoreHighBytes
                                                                              : TbufferBacked::kStoreAsIs;
    m_store.setMap(m_inMap, mode);
    m_writing = true;
    return kErrNone;
}

Status TImageRecDest::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    if (*lines == 0)
        return kErrNone;
    if (!m_writing)
        return LogError(kErrWrongState, "record buffer not initialised");
    const int64_t lineBytes = m_store.bytesPerLine();
    const int64_t bytes = lineBytes * *lines;
    if (bytes > 0) {
        if (buffer->lines() < *lines || buffer->bytesPerLine() < lineBytes)
            return LogError(kErrInvalid, "line buffer smaller than the record buffer's lines");
        const bool timed = *lines > kTimedChunkLines && m_hub != nullptr;
        const int32_t watch =
            timed ? m_hub->Services().stopwatches.start(LogCategory::FileAccess, kWriteCacheLabel) : -1;
        // Lines of the same stride move in one write; a wider buffer gives them one by one.
        const int32_t perWrite = buffer->bytesPerLine() == lineBytes ? *lines : 1;
        Status written = kErrNone;
        for (int32_t y = 0; y < *lines && written == kErrNone; y += perWrite)
            written = m_store.writeLines(
                std::span<const uint8_t>(buffer->row8(y).data(), static_cast<size_t>(lineBytes * perWrite)),
                perWrite);
        if (timed) {
            m_hub->Services().stopwatches.stop(watch, LogCategory::FileAccess, kWriteCacheLabel);
            LogMessage(LogCategory::FileAccess, 1, "     WriteCache Size = %d",
                       static_cast<int>(bytes / kBytesPerMegabyte));
        }
        if (written != kErrNone)
            return LogError(written);
    }
    m_linesWritten += *lines;
    return kErrNone;
}

Status TImageRecDest::postterm()
{
    // A job whose set-up failed wrote nothing here: the buffer keeps what it held.
    if (!m_writing)
        return kErrNone;
    m_writing = false;
    m_inMap.setHeight(static_cast<int32_t>(m_linesWritten));
    m_outMap = m_inMap;
    if (m_clearPending) {
        // A clear arrived while the job wrote: what it wrote is discarded.
        clearNow();
        return kErrNone;
    }
    m_empty = false;
    ++m_version;
    const Status closed = m_store.close();
    const Status spooled = m_store.spool();
    return closed != kErrNone ? closed : spooled;
}

std::unique_ptr<TfullImageSource> TImageRecDest::makeSource()
{
    if (m_empty || m_writing)
        return nullptr;
    m_inMap.setLevel(static_cast<uint32_t>(m_level));
    return std::make_unique<TfullImageSource>(m_hub, m_imageId, m_inMap, this);
}

Status TImageRecDest::spoolBuffer()
{
    if (m_readers > 0 || m_writing)
        return kErrNone; // the open file stays open; the reader's or the job's term closes it
    return m_store.spool();
}

void TImageRecDest::clearBuffer()
{
    m_empty = true;
    ++m_version;
    if (m_readers > 0 || m_writing) {
        m_clearPending = true;
        return;
    }
    clearNow();
}

void TImageRecDest::clearNow()
{
    m_clearPending = false;
    if (m_store.closeAndRemove() != kErrNone)
        LogMessage(LogCategory::Pipelines, 3, "TImageRecDest clear: %s not closed cleanly",
                   m_store.fileNameText().c_str());
}

void TImageRecDest::endRead()
{
    if (m_readers > 0)
        --m_readers;
    if (m_readers == 0 && m_clearPending && !m_writing)
        clearNow();
}

Status TImageRecDest::beginDirectWrite()
{
    if (m_readers > 0 || m_writing)
        return LogError(kErrWrongState, "record buffer is being read or written");
    m_empty = true;
    ++m_version;
    m_writing = true;
    return kErrNone;
}

Status TImageRecDest::endDirectWrite(bool keep)
{
    if (!m_writing)
        return kErrNone;
    m_writing = false;
    if (!keep || m_clearPending) {
        // A partial write, or one a clear overtook: nothing of it stays.
        clearNow();
        m_empty = true;
        return kErrNone;
    }
    return reloadMap();
}

Status TImageRecDest::reloadMap()
{
    m_inMap = m_store.map();
    m_outMap = m_inMap;
    if (m_inMap.height() <= 0)
        return kErrNone;
    m_empty = false;
    ++m_version;
    return m_store.spool();
}

void TImageRecDest::logBuffer() const
{
    LogMessage(LogCategory::Attributes, 1, "  %s   W %4d    H  %4d    Filename %s", ResLevelName(m_level),
               m_inMap.width(), m_inMap.height(), m_store.fileNameText().c_str());
}

} // namespace vortal
