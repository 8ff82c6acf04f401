/*
 * Keeps the pixel buffers of one image in a kind-by-level grid plus a temporary slot, and serves
 * them over the hub. An indexed get passes the key check and ends in buffer(), the lookup that
 * checks the indexes and on which makeSource(), swapTempBuffer() and isBufferValid() rest.
 * Messages instead walk the grid to clear, spool or log. A swap exchanges owning pointers, so a
 * raw buffer pointer taken earlier follows its object to the new place.
 */
#include "core/images/CImageRecord.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/images/CGeometryAttributes.h"
#include "core/images/CImageAttributes.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"

namespace vortal {
namespace {

// Constructor and destructor both loop over this list, so an id entered here is published and
// withdrawn alike; it also needs a case in the matching getter, or it answers null or 0.
constexpr std::array<int32_t, 4> kPublished = {kIMimageBuffer, kIMimageBufferSource, kIMswapTempBuffer,
                                               kIMimageBufferValid};
constexpr std::array<int32_t, 5> kSubscribed = {kIMdumpImageAttributes, kIMimageDeselected,
                                                kIMclearHighResBuffers, kIMclearFullResBuffers,
                                                kIMclearAllBuffers};

/// How the buffer that `kIMimageBuffer` answers was scanned, for the rescan verdict.
ScanConditions readScanConditions(const void* buffer)
{
    const auto* dest = static_cast<const TImageRecDest*>(buffer);
    if (dest == nullptr)
        return {};
    return {dest->getS3L(), dest->getHwDustAndScratch()};
}

/// Titles of the dump's three sections, by buffer kind.
constexpr std::array<const char*, kBufferKinds> kDumpTitles = {"ImageFiles", "IR Files", "Retinex Files"};

} // namespace

CImageRecord::CImageRecord(CollaboratorHub* hub, uint32_t imageId, const FileLayer& files)
    : cCollaborator(hub), m_imageId(imageId)
{
    const auto id = static_cast<int32_t>(imageId);
    m_temp = std::make_unique<TImageRecDest>(hub, id, kTempRes, files);
    for (auto& levels : m_buffers) {
        for (int32_t level = 0; level < kStoredResLevels; ++level)
            levels[static_cast<size_t>(level)] = std::make_unique<TImageRecDest>(hub, id, level, files);
    }
    m_geometry = std::make_unique<CGeometryAttributes>(hub, imageId);
    m_attributes = std::make_unique<CImageAttributes>(hub, imageId, readScanConditions);
    for (const int32_t published : kPublished)
        CoPublishKeyed(published, imageId);
    for (const int32_t subscribed : kSubscribed)
        CoSubscribeKeyedQuiet(subscribed, imageId);
}

CImageRecord::~CImageRecord()
{
    for (const int32_t published : kPublished)
        CoUnpublishKeyed(published, m_imageId);
    for (const int32_t subscribed : kSubscribed)
        CoUnsubscribe(subscribed);
    // An untaken source was made from one of the buffers, so it is deleted ahead of them.
    m_handout.reset();
    for (auto& levels : m_buffers) {
        for (auto& stored : levels)
            stored.reset();
    }
    m_geometry.reset();
    m_attributes.reset();
    m_text.reset();
    m_temp.reset();
}

TImageRecDest* CImageRecord::buffer(uint32_t kind, uint32_t level) const
{
    // Tested before the range check, which would reject it: kTempRes is 4 and the stored levels
    // end at 3. The kind is not looked at, so buffer(9, 4) still answers the temporary buffer.
    if (level == static_cast<uint32_t>(kTempRes))
        return m_temp.get();
    if (kind >= static_cast<uint32_t>(kBufferKinds) || level >= static_cast<uint32_t>(kStoredResLevels))
        return nullptr;
    return m_buffers[kind][level].get();
}

std::unique_ptr<TfullImageSource> CImageRecord::makeSource(uint32_t kind, uint32_t level) const
{
    TImageRecDest* found = buffer(kind, level);
    return found != nullptr ? found->makeSource() : nullptr;
}

TImageRecDest* CImageRecord::swapTempBuffer(uint32_t kind, uint32_t level)
{
    if (level == static_cast<uint32_t>(kTempRes))
        return m_temp.get();
    if (buffer(kind, level) == nullptr)
        return nullptr;
    std::unique_ptr<TImageRecDest>& place = m_buffers[kind][level];
    // Only the pointers change places, no pixels are copied, so each object must then be told its
    // new level. For (0, 2) the former temporary buffer gets level 2 and the displaced one gets 4.
    std::swap(place, m_temp);
    if (place)
        place->setResLevel(static_cast<int32_t>(level));
    if (m_temp)
        m_temp->setResLevel(kTempRes);
    return place.get();
}

bool CImageRecord::isBufferValid(uint32_t kind, uint32_t level) const
{
    const TImageRecDest* found = buffer(kind, level);
    return found != nullptr && !found->isEmpty();
}

void* CImageRecord::CoPublisherGetIndexedPointer(int32_t id, uint32_t i, uint32_t j, uint32_t key)
{
    if (key != m_imageId)
        return nullptr;
    switch (id) {
    case kIMimageBuffer:
        return buffer(i, j);
    case kIMimageBufferSource:
        // Assigning deletes a source left from an earlier get, even when the new answer is null.
        // The address returned is that of the same member each time, so a caller must move the
        // source out before the next get.
        m_handout = makeSource(i, j);
        return m_handout ? &m_handout : nullptr;
    case kIMswapTempBuffer:
        return swapTempBuffer(i, j);
    default:
        return nullptr;
    }
}

int32_t CImageRecord::CoPublisherGetIndexedValue(int32_t id, uint32_t i, uint32_t j, uint32_t key)
{
    if (key != m_imageId || id != kIMimageBufferValid)
        return 0;
    return isBufferValid(i, j) ? 1 : 0;
}

void CImageRecord::CoReceiveMessage(int32_t id, uint32_t key)
{
    if (key != m_imageId)
        return;
    switch (id) {
    case kIMdumpImageAttributes:
        dumpBuffers();
        break;
    case kIMimageDeselected:
        // While a job runs the spooling is skipped, not postponed: nothing here remembers it, and
        // a later deselection has to trigger it.
        if (CoGetValue(kIMbusyState) == 0)
            spoolBuffers();
        break;
    case kIMclearHighResBuffers:
        clearLevel(kHighRes);
        break;
    case kIMclearFullResBuffers:
        clearLevel(kFullRes);
        clearLiftedImage();
        break;
    case kIMclearAllBuffers:
        LogMessage(LogCategory::Pipelines, 3,
                   "CImageRecord::CoReceiveMessage kIMclearAllBuffers, activity = %d",
                   CoGetValue(kIMactivity));
        LogMessage(LogCategory::Sequence, 3,
                   "CImageRecord::CoReceiveMessage kIMclearAllBuffers, activity = %d",
                   CoGetValue(kIMactivity));
        clearAllBuffers();
        clearLiftedImage();
        break;
    default:
        break;
    }
}

void CImageRecord::clearLevel(int32_t level)
{
    // The level indexes the arrays unchecked and has to be 0 to 3; kTempRes would lie past their
    // end.
    for (auto& levels : m_buffers) {
        if (TImageRecDest* stored = levels[static_cast<size_t>(level)].get())
            stored->clearBuffer();
    }
}

void CImageRecord::clearAllBuffers()
{
    for (int32_t level = 0; level < kStoredResLevels; ++level)
        clearLevel(level);
}

void CImageRecord::spoolBuffers()
{
    for (auto& levels : m_buffers) {
        for (auto& stored : levels) {
            // A failure is logged and the walk goes on, so one buffer that cannot be spooled does
            // not hold back the rest.
            if (stored && stored->spoolBuffer() != kErrNone)
                LogMessage(LogCategory::Pipelines, 3, "CImageRecord: spooling a buffer of image %u failed",
                           m_imageId);
        }
    }
}

void CImageRecord::clearLiftedImage()
{
    (void)CoPutValueKeyed(kIMliftedImageValid, 0, m_imageId);
}

void CImageRecord::setText(std::wstring text)
{
    // The string object is created once and then reused, so a pointer from text() stays valid and
    // shows later texts.
    if (!m_text)
        m_text = std::make_unique<FixedWideString>();
    m_text->assign(std::move(text));
}

void CImageRecord::dumpBuffers() const
{
    const auto id = static_cast<int>(m_imageId);
    for (int32_t kind = 0; kind < kBufferKinds; ++kind) {
        LogMessage(LogCategory::Attributes, 1, "%s", "");
        LogMessage(LogCategory::Attributes, 1, "%s - ImageID %d", kDumpTitles[static_cast<size_t>(kind)], id);
        for (const auto& stored : m_buffers[static_cast<size_t>(kind)]) {
            if (stored)
                stored->logBuffer();
        }
        // The temporary buffer belongs to no kind, so it is logged once, at the end of the first
        // section.
        if (kind == kImageBuffer && m_temp)
            m_temp->logBuffer();
    }
}

} // namespace vortal
