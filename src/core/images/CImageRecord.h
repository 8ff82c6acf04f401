#pragma once

#include "core/base/FixedWideString.h"
#include "core/base/cCollaborator.h"
#include "core/base/ImageLevels.h"
#include "platform/os/FileLayer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace vortal {

class CGeometryAttributes;
class CImageAttributes;
class TImageRecDest;
class TfullImageSource;

/// Everything the engine keeps for one image: its pixel buffers (three kinds at four resolution levels),
/// one temporary buffer, its geometry and its processing settings, a text and a kind.
///
/// Published keyed by the image id, answered with two indexes i = kind, j = level:
/// - `kIMimageBuffer`: the buffer (TImageRecDest*, kept by the record); j = kTempRes the temporary one.
/// - `kIMimageBufferSource`: a new source over that buffer, handed over as an owning object: the answer
///   is a std::unique_ptr<TfullImageSource>* whose pointee the caller moves out at once (null while the
///   buffer is empty). A source not taken is deleted by the next such get or with the record.
/// - `kIMimageBufferValid`: 1 when the buffer holds an image.
/// - `kIMswapTempBuffer`: the temporary buffer and the buffer at (i, j) change places and levels; the
///   answer is the buffer now at (i, j). j = kTempRes answers the temporary buffer and swaps nothing.
/// Other indexes answer 0 or null.
///
/// Keyed messages: `kIMdumpImageAttributes` logs the buffer files; `kIMimageDeselected` spools the buffers
/// while no job runs (`kIMbusyState` 0); `kIMclearHighResBuffers` and `kIMclearFullResBuffers` clear one
/// level of the three kinds, the latter and `kIMclearAllBuffers` (all twelve) also put
/// `kIMliftedImageValid` = 0. The temporary buffer is never cleared by them. A clear never waits: a
/// buffer that a running render reads is marked empty at once and its file goes when the render ends.
class CImageRecord : public cCollaborator
{
public:
    /// The buffers do their file work through `files` (the system's unless a test makes it fail).
    CImageRecord(CollaboratorHub* hub, uint32_t imageId, const FileLayer& files = SystemFileLayer());
    ~CImageRecord() override;

    using cCollaborator::CoPublisherGetIndexedPointer;
    using cCollaborator::CoPublisherGetIndexedValue;
    using cCollaborator::CoReceiveMessage;

    void* CoPublisherGetIndexedPointer(int32_t id, uint32_t i, uint32_t j, uint32_t key) override;
    int32_t CoPublisherGetIndexedValue(int32_t id, uint32_t i, uint32_t j, uint32_t key) override;
    void CoReceiveMessage(int32_t id, uint32_t key) override;

    /// The buffer of kind i at level j (j = kTempRes: the temporary buffer); null for other indexes.
    TImageRecDest* buffer(uint32_t kind, uint32_t level) const;
    /// A new source over that buffer, owned by the caller; null while it is empty or for bad indexes.
    std::unique_ptr<TfullImageSource> makeSource(uint32_t kind, uint32_t level) const;
    /// Swaps the temporary buffer into (kind, level); see `kIMswapTempBuffer`.
    TImageRecDest* swapTempBuffer(uint32_t kind, uint32_t level);
    bool isBufferValid(uint32_t kind, uint32_t level) const;

    /// Clears the three buffers of one stored level.
    void clearLevel(int32_t level);
    void clearAllBuffers();
    /// Spools the twelve buffers to disk.
    void spoolBuffers();

    uint32_t imageId() const { return m_imageId; }
    /// The image's text, null until first set.
    FixedWideString* text() const { return m_text.get(); }
    void setText(std::wstring text);
    int32_t kind() const { return m_kind; }
    void setKind(int32_t kind) { m_kind = kind; }
    CGeometryAttributes* geometry() const { return m_geometry.get(); }
    CImageAttributes* attributes() const { return m_attributes.get(); }

    /// The kind a new record starts with.
    static constexpr int32_t kDefaultKind = 2;

private:
    void dumpBuffers() const;
    void clearLiftedImage();

    std::unique_ptr<FixedWideString> m_text;
    int32_t m_kind = kDefaultKind;
    std::array<std::array<std::unique_ptr<TImageRecDest>, kStoredResLevels>, kBufferKinds> m_buffers;
    std::unique_ptr<TImageRecDest> m_temp;
    std::unique_ptr<CGeometryAttributes> m_geometry;
    std::unique_ptr<CImageAttributes> m_attributes;
    uint32_t m_imageId;
    /// The last source handed out through the hub, until its taker moves it out.
    std::unique_ptr<TfullImageSource> m_handout;
};

} // namespace vortal
