#pragma once

#include "core/base/TpixelRect.h"
#include "pipeline/files/bitmap/CDibHeader.h"
#include "pipeline/files/bitmap/TDibDest.h"
#include "pipeline/frame/TlineBuffer.h"

#include <memory>

namespace vortal {

/// The destination at the end of every preview and render chain: it turns the lines that reach it into
/// strips that the engine object delivers to the client as device-independent bitmaps. It draws nothing.
///
/// It publishes the bitmap header (kIMwindowHeader), the newest strip (kIMwindowBuffer) and the strip's
/// rectangle (kIMwindowStripRect) and announces begin, each strip and end by posting kIMwindowBegin,
/// kIMwindowStrip and kIMwindowEnd; receivers fetch the values while the message is delivered, on the
/// worker thread. Reading kIMwindowBuffer hands the strip (a TlineBuffer) over to the reader, who deletes
/// it; a second read gives null. The strip's map belongs to the window: the reader copies what it needs
/// (data, lines, bytes per line) before the window is gone. In quiet mode nothing is announced per strip
/// and the last strip is handed over as the whole image with kIMwindowImage at the end.
///
/// It is a bitmap destination whose bitmap is the header alone: it hands each chunk over as a strip instead
/// of copying lines into bitmap rows.
///
/// It asks the stages before it for the bitmap family (kFamilyDib), so that the client gets 8-bit bitmap
/// rows.
class TVortalWindow : public TDibDest
{
public:
    TVortalWindow(CollaboratorHub* hub, int32_t imageId);
    ~TVortalWindow() override;

    /// Whole-image mode, set by the owning job.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    bool quiet() const { return m_quiet; }
    /// The header and palette of the image being delivered.
    CDibBase* getDib() override { return &m_header; }
    const TpixelRect& stripRect() const { return m_stripRect; }

    int32_t CoPublisherGetValue(int32_t id) override;
    void* CoPublisherGetPointer(int32_t id) override;
    void CoReceiveMessage(int32_t id) override;
    using cCollaborator::CoPublisherGetPointer;
    using cCollaborator::CoPublisherGetValue;
    using cCollaborator::CoReceiveMessage;

protected:
    Status preInit() override;
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    CDibHeader m_header;
    TpixelRect m_stripRect;
    int32_t m_imageId;
    std::unique_ptr<TlineBuffer> m_strip;
    bool m_quiet = false;
};

// Typed reads of what the window publishes, for its receivers while a window message is delivered.

/// Takes the newest strip (`kIMwindowBuffer`): the reader owns it from here on; null when there is none
/// or it was taken already.
std::unique_ptr<TlineBuffer> TakeWindowStrip(const cCollaborator& reader);
/// The bitmap header of the image being delivered (`kIMwindowHeader`), owned by the window.
const CDibHeader* ReadWindowHeader(const cCollaborator& reader);
/// The rectangle of the newest strip (`kIMwindowStripRect`), owned by the window.
const TpixelRect* ReadWindowStripRect(const cCollaborator& reader);

} // namespace vortal
