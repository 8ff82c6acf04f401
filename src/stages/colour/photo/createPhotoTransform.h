#pragma once

#include "core/base/ImageId.h"
#include "core/base/Status.h"
#include "stages/colour/photo/Tphoto.h"

#include <cstdint>
#include <memory>
#include <span>

namespace vortal {

class CollaboratorHub;

/// One kind of photo stage: its factory kind, class name and maker (null while that stage is not built).
struct PhotoStageRow
{
    using Maker = std::unique_ptr<Tphoto> (*)(CollaboratorHub* hub, ImageId image);

    int32_t kind;
    const char* className;
    Maker make;
};

/// What the factory answers: the stage, or null with the reason.
struct PhotoStageMade
{
    std::unique_ptr<Tphoto> stage;
    Status status = kErrNone;
};

/// The photo stage of a kind: 0 documents, 1 prints, 2 transparencies, 3 negatives, 4 negatives with the
/// device's density calibration; any other kind makes a print stage. Null with `kErrNoMemory` when its
/// memory cannot be had, with `kErrNotSupported` ("stage <name> not available") for a kind whose stage is
/// not built.
PhotoStageMade createPhotoTransform(int32_t kind, CollaboratorHub* hub, ImageId image);

/// The same over a table of rows (the factory's own rows, or a test's).
PhotoStageMade createPhotoTransformFrom(std::span<const PhotoStageRow> rows, int32_t kind,
                                        CollaboratorHub* hub, ImageId image);

/// The factory's rows by kind.
std::span<const PhotoStageRow> photoStageRows();

} // namespace vortal
