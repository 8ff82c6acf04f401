#pragma once

#include "core/base/TinchRect.h"
#include "core/base/cCollaborator.h"

#include <cstdint>

namespace vortal {

/// The geometry of one image, published keyed by its image id: where it lies on the scan bed (image frame)
/// and in its source image (source frame), how it is turned, mirrored, deskewed and scaled, the resolution
/// it is delivered at, and which geometry work is pending. Rectangles are TinchRect; reals cross the hub as
/// 16.16.
///
/// The orientation is kept as it is put (5 stays 5); every use takes it modulo 4 (quarterTurns), so
/// negative and unwrapped values turn as their remainder. Rectangle gets answer a pointer into this object
/// that stays valid until the next request for the same id; each id computed on a get has its own result.
class CGeometryAttributes : public cCollaborator
{
public:
    CGeometryAttributes(CollaboratorHub* hub, uint32_t imageId);
    ~CGeometryAttributes() override;

    using cCollaborator::CoPublisherGetPointer;
    using cCollaborator::CoPublisherGetValue;
    using cCollaborator::CoPublisherPutValue;
    using cCollaborator::CoReceiveMessage;

    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override;
    void* CoPublisherGetPointer(int32_t id, uint32_t key) override;
    void CoPublisherPutValue(int32_t id, int32_t value, uint32_t key) override;
    void CoPublisherPutValue(int32_t id, void* pointer, uint32_t key) override;
    void CoReceiveMessage(int32_t id, uint32_t key) override;

    /// Limits a small-angle rotation to [-45, 45] degrees.
    static double clampSmallAngle(double degrees);
    /// Brings an orientation one step toward 0..3: above 3 subtracts 4 once, below 0 adds 4 once.
    static int32_t wrapOrientation(int32_t orientation);

    /// Maps a rectangle from the source frame into the image frame (the scan source's mirror, then its
    /// quarter turns) within the scan-bed image's source rectangle.
    TinchRect sourceToImageRect(const TinchRect& rect) const;
    /// The inverse of sourceToImageRect, within the scan-bed image's image rectangle.
    TinchRect imageToSourceRect(const TinchRect& rect) const;

    /// Number of published ids.
    static constexpr int kPublishedCount = 22;

private:
    struct Row;
    static const Row* findRow(int32_t id);

    bool isScanbedImage() const { return m_scanbedId == m_imageId; }
    /// The scan-bed image's rectangle of the id (this image's own for a scan-bed image).
    TinchRect scanbedRect(int32_t id, const TinchRect& own) const;
    void putImageRect(const TinchRect& rect);
    void putSourceRect(const TinchRect& rect);
    void putRotatedImageRect(const TinchRect& rect);
    void putOrientation(int32_t orientation);
    void putOrientationDelta(int32_t delta);
    void putMirror(int32_t mirror);
    void putScale(int32_t fixed);
    void putFinalResolution(int32_t resolution);
    void putSmallAngleDelta(int32_t fixed);
    void markConversions();
    int32_t outputResolution() const;
    TinchRect* rotated(TinchRect* result, const TinchRect& rect) const;
    TinchRect* finalSize();
    void dump() const;

    uint32_t m_imageId;
    uint32_t m_scanbedId = 0;
    int32_t m_mirror = 0;
    int32_t m_orientation = 0;
    int32_t m_blankPageStatus = 0;
    double m_smallAngle = 0.0;
    double m_skewAngle = 0.0;
    double m_scale;
    int32_t m_finalResolution;
    TinchRect m_imageRect;
    TinchRect m_sourceRect;
    TinchRect m_referenceRect;
    bool m_needsGeometry = false;
    bool m_needsConvert = false;
    bool m_needsFullResConvert = false;
    bool m_liftedImageValid = false;
    // Results of the computed rectangle gets, one per id.
    TinchRect m_rotatedImageResult;
    TinchRect m_rotatedSourceResult;
    TinchRect m_rotatedReferenceResult;
    TinchRect m_finalSizeResult;
};

} // namespace vortal
