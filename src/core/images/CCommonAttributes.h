#pragma once

#include "core/base/TinchRect.h"
#include "core/base/TpixelRect.h"
#include "core/base/cCollaborator.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vortal {

/// The capture settings that belong to the whole engine: pipeline mode, user interface, the render,
/// thumbnail and selection rectangles, the automatic page-analysis switches, network mode, the adapter's
/// template, the dust-and-scratch tables, the capture resolution, and the scan source with the orientation
/// and mirroring it imposes. Decides the no-rescan rule and derives the capture resolution from it. All ids
/// are unkeyed.
///
/// The source orientation is kept as the device gives it (degrees / 90, so 450 degrees give 5 and -90 give
/// -1); whoever uses it takes it modulo 4.
class CCommonAttributes : public cCollaborator
{
public:
    explicit CCommonAttributes(CollaboratorHub* hub);
    ~CCommonAttributes() override;

    using cCollaborator::CoPublisherGetPointer;
    using cCollaborator::CoPublisherGetValue;
    using cCollaborator::CoPublisherPutValue;
    using cCollaborator::CoReceiveMessage;

    int32_t CoPublisherGetValue(int32_t id) override { return GetValue(id); }
    void* CoPublisherGetPointer(int32_t id) override { return GetPointer(id); }
    void CoPublisherPutValue(int32_t id, int32_t value) override { PutValue(id, value); }
    void CoPublisherPutValue(int32_t id, void* pointer) override { PutPointer(id, pointer); }
    void CoReceiveMessage(int32_t id) override { ReceiveMessage(id); }

    /// Every long field by its id (flags 0 or 1); the scan-source set computed; the scan-source selection
    /// chooses the flatbed first while none is chosen. 0 for other ids.
    int32_t GetValue(int32_t id);
    /// The render, thumbnail and selection rectangles and the two dust-and-scratch tables; null otherwise.
    void* GetPointer(int32_t id);
    void PutValue(int32_t id, int32_t value);
    void PutPointer(int32_t id, void* pointer);
    void ReceiveMessage(int32_t id);

    /// The scan sources available now, as a set of bits: 1 flatbed, 2 adapter with slides, 4 adapter with
    /// negatives, 8 feeder one-sided, 16 feeder two-sided. 0 while an engine error is pending.
    int32_t scanSourceCode() const;
    /// Chooses a scan source (one bit of the set): media, feeder and adapter switches, then the source's
    /// orientation and mirror, the no-rescan rule and the capture resolution. Logs error 51 for a source
    /// that is not available or not known.
    void scanSource(int32_t selection);
    void applySourceChange();
    /// Decides whether the final image is taken from the preview capture instead of a new scan.
    void SetupNoRescan();
    /// Derives the capture resolution from the default output resolution (only in mode 0).
    void computeCaptureResolution();

    static constexpr size_t kFieldCount = 20;

private:
    int32_t field(int32_t id) const;
    void setField(int32_t id, int32_t value);
    void dumpCommon() const;
    void dumpScanSource() const;

    std::array<int32_t, kFieldCount> m_fields{};
    void* m_dustScratchTable = nullptr;
    void* m_irDustScratchTable = nullptr;
    TpixelRect m_renderRect;
    TpixelRect m_thumbnailRect;
    TinchRect m_selectionRect;
    int32_t m_mediaMode;
};

} // namespace vortal
