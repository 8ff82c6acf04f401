/*
 * Subscribes a test collaborator to the four window messages and records what they carry: each id
 * in arrival order, the width from the begin message's header, and, for strips and whole images
 * alike, the rectangle and a copy of its rows. Rows are appended as they come, so they run from
 * top to bottom only if the strips arrive in that order.
 */
#pragma once

#include "core/base/MessageIds.h"
#include "core/base/TpixelRect.h"
#include "core/base/cCollaborator.h"
#include "pipeline/files/bitmap/CDibHeader.h"
#include "pipeline/files/bitmap/TVortalWindow.h"
#include "pipeline/frame/TlineBuffer.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace vortal::test {

/// Stands for the engine object: collects the window's messages and rebuilds the image from the strips.
class WindowClient : public cCollaborator
{
public:
    explicit WindowClient(CollaboratorHub* hub) : cCollaborator(hub)
    {
        for (int32_t id : {kIMwindowBegin, kIMwindowStrip, kIMwindowEnd, kIMwindowImage})
            CoSubscribeQuiet(id);
    }
    void CoReceiveMessage(int32_t id) override
    {
        m_messages.push_back(id);
        if (id == kIMwindowBegin) {
            const CDibHeader* header = ReadWindowHeader(*this);
            m_width = header->infoHeader()->biWidth;
        }
        if (id != kIMwindowStrip && id != kIMwindowImage)
            return;
        const TpixelRect* rect = ReadWindowStripRect(*this);
        std::unique_ptr<TlineBuffer> strip = TakeWindowStrip(*this);
        // The first take must empty the slot, so a second one has to give null; once a buffer
        // comes back, the flag stays false.
        m_secondReadNull = m_secondReadNull && TakeWindowStrip(*this) == nullptr;
        ASSERT_NE(strip, nullptr);
        m_rects.push_back(*rect);
        // Buffer rows count from 0 whatever the rectangle's top: top 16, bottom 24 reads rows 0 to
        // 7.
        for (int32_t y = 0; y < rect->bottom - rect->top; ++y) {
            const auto row = strip->row8(y);
            m_rows.emplace_back(row.begin(), row.end());
        }
    }
    using cCollaborator::CoReceiveMessage;

    std::vector<int32_t> m_messages;
    std::vector<TpixelRect> m_rects;
    std::vector<std::vector<uint8_t>> m_rows;
    int32_t m_width = 0;
    bool m_secondReadNull = true;
};

} // namespace vortal::test
