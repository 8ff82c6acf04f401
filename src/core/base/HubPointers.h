#pragma once

#include "core/base/DoublePair.h"
#include "core/base/ImageId.h"
#include "core/base/ImageLevels.h"
#include "core/base/MessageIds.h"
#include "core/base/TinchRect.h"
#include "core/base/TpixelRect.h"
#include "core/base/cCollaborator.h"

#include <filesystem>

namespace vortal {

// Typed reads of the pointer values whose types live in this room or in the standard library, one per
// id, so that no caller casts a bare pointer. What is pointed to stays with its publisher; null when
// nobody answers.

/// The engine's per-process temporary folder (`kIMtempDirName`).
inline const std::filesystem::path* ReadTempFolder(const cCollaborator& reader)
{
    return static_cast<const std::filesystem::path*>(reader.CoGetPointer(kIMtempDirName));
}

/// The ascending list of the images' ids (`kIMimageIdList`), valid until the next read.
inline const ImageIdList* ReadImageIdList(const cCollaborator& reader)
{
    return static_cast<const ImageIdList*>(reader.CoGetPointer(kIMimageIdList));
}

/// One of an image's rectangles in inches (`kIMimageRect` and its siblings), keyed by the image.
inline const TinchRect* ReadInchRect(const cCollaborator& reader, int32_t id, uint32_t key)
{
    return static_cast<const TinchRect*>(reader.CoGetPointerKeyed(id, key));
}

/// One of the engine's pixel rectangles (`kIMrenderRect`, `kIMthumbnailRect`).
inline const TpixelRect* ReadPixelRect(const cCollaborator& reader, int32_t id)
{
    return static_cast<const TpixelRect*>(reader.CoGetPointer(id));
}
/// One of an image's colour casts (`kIMhueHighlightXY` .. `kIMhueShadowXY`), keyed by the image.
inline const DoublePair* ReadColourCast(const cCollaborator& reader, int32_t id, uint32_t key)
{
    return static_cast<const DoublePair*>(reader.CoGetPointerKeyed(id, key));
}
/// The device the client chose (`kIMselectedDeviceName`): a NUL-terminated wide text; null for none.
inline const wchar_t* ReadSelectedDeviceName(const cCollaborator& reader)
{
    return static_cast<const wchar_t*>(reader.CoGetPointer(kIMselectedDeviceName));
}

/// Puts one of an image's colour casts (`kIMhueHighlightXY` .. `kIMautoHueShadowXY`; the image's attributes
/// copy the pair), keyed by the image. False when nobody publishes the id.
inline bool PutColourCast(cCollaborator& writer, int32_t id, DoublePair& cast, ImageId image)
{
    return writer.CoPutPointerKeyed(id, &cast, image.key());
}

} // namespace vortal
