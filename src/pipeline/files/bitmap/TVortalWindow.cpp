#include "pipeline/files/bitmap/TVortalWindow.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"

#include <algorithm>
#include <cstring>

namespace vortal {

namespace {

/// The pointers and the value the window publishes while it lives.
constexpr int32_t kPublishedIds[] = {kIMwindowStripRect, kIMwindowHeader, kIMwindowBuffer, kIMrenderImageID};

} // namespace

TVortalWindow::TVortalWindow(CollaboratorHub* hub, int32_t imageId) : TDibDest(hub), m_imageId(imageId)
{
    setName("TVortalWindow");
    m_formatFamily = kFamilyDib;
}

TVortalWindow::~TVortalWindow()
{
    for (const int32_t id : kPublishedIds)
        CoUnpublish(id);
}

Status TVortalWindow::preInit()
{
    m_strip.reset();
    CoSubscribeQuiet(kIMpaletteChanged);
    for (const int32_t id : kPublishedIds)
        CoPublish(id);
    return kErrNone;
}

Status TVortalWindow::postInit()
{
    m_counter = 0;
    const bool built = m_header.setFromMap(m_outMap);
    setDestFlag(built);
    if (!m_quiet)
        CoPostMessage(kIMwindowBegin);
    if (!built)
        return LogError(kErrNoMemory, "bitmap header");
    return kErrNone;
}

// Replaces the bitmap destination's row copy: the chunk becomes the newest strip.
Status TVortalWindow::postGetImage(int32_t* lines, TlineBuffer* buffer)
{
    if (*lines <= 0)
        return kErrNone;
    const int32_t delivered = static_cast<int32_t>(m_counter);
    m_stripRect = TpixelRect(delivered, 0, delivered + *lines, m_header.infoHeader()->biWidth);

    // The copy holds as many lines as the chain buffer; the rectangle says how many are valid.
    auto strip = std::make_unique<TlineBuffer>(&m_outMap);
    if (!strip->resize(buffer->lines()))
        return LogError(kErrNoMemory, "strip");
    const int64_t bytes = std::min(strip->bytesPerLine(), buffer->bytesPerLine()) * strip->lines();
    if (bytes > 0 && buffer->data() != nullptr)
        std::memcpy(strip->data(), buffer->data(), static_cast<size_t>(bytes));
    m_strip = std::move(strip);

    if (!m_quiet)
        CoPostMessage(kIMwindowStrip);
    m_counter += *lines;
    return kErrNone;
}

Status TVortalWindow::postterm()
{
    if (!m_quiet)
        CoPostMessage(kIMwindowEnd);
    else if (m_strip)
        CoPostMessage(kIMwindowImage);
    m_strip.reset();
    return kErrNone;
}

int32_t TVortalWindow::CoPublisherGetValue(int32_t id)
{
    return id == kIMrenderImageID ? m_imageId : 0;
}

void* TVortalWindow::CoPublisherGetPointer(int32_t id)
{
    switch (id) {
    case kIMwindowHeader:
        return &m_header;
    case kIMwindowBuffer:
        return m_strip.release(); // handed over: the reader deletes it
    case kIMwindowStripRect:
        return &m_stripRect;
    default:
        return nullptr;
    }
}

void TVortalWindow::CoReceiveMessage(int32_t /*id*/)
{
    // A palette change needs nothing here: the header is built from the map at each init.
}

std::unique_ptr<TlineBuffer> TakeWindowStrip(const cCollaborator& reader)
{
    return std::unique_ptr<TlineBuffer>(static_cast<TlineBuffer*>(reader.CoGetPointer(kIMwindowBuffer)));
}

const CDibHeader* ReadWindowHeader(const cCollaborator& reader)
{
    return static_cast<const CDibHeader*>(reader.CoGetPointer(kIMwindowHeader));
}

const TpixelRect* ReadWindowStripRect(const cCollaborator& reader)
{
    return static_cast<const TpixelRect*>(reader.CoGetPointer(kIMwindowStripRect));
}

} // namespace vortal
