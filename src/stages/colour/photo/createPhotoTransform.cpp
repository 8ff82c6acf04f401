/*
 * Turns a photo kind into a stage by looking the kind up in a constant table of maker functions.
 * The public entry passes the built-in rows to the table-driven version, so both share one path:
 * find the row, fall back to the print row, call the maker. Failures come back as a null stage
 * with a logged status.
 */
#include "stages/colour/photo/createPhotoTransform.h"

#include "analysis/stages/TautoDocPrint.h"
#include "core/base/Log.h"
#include "stages/colour/photo/TphotNeg.h"
#include "stages/colour/photo/TphotNeg2.h"
#include "stages/colour/photo/TphotPrt.h"
#include "stages/colour/photo/TphotTransparency.h"

#include <new>
#include <string>

namespace vortal {

namespace {

/// The kind whose row serves kinds that have none.
constexpr int32_t kPrintKind = 1;

std::unique_ptr<Tphoto> makeDocument(CollaboratorHub* hub, ImageId image)
{
    return std::make_unique<TautoDocPrint>(hub, image);
}

std::unique_ptr<Tphoto> makePrint(CollaboratorHub* hub, ImageId image)
{
    return std::make_unique<TphotPrt>(hub, image);
}

std::unique_ptr<Tphoto> makeTransparency(CollaboratorHub* hub, ImageId image)
{
    return std::make_unique<TphotTransparency>(hub, image);
}

/// The photo stages by kind. A stage's maker is filled in when that stage is built.
constexpr PhotoStageRow kRows[] = {
    {0, "TautoDocPrint", makeDocument}, {1, "TphotPrt", makePrint}, {2, "TphotTransparency", makeTransparency},
    {3, "TphotNeg", makeTphotNeg},      {4, "TphotNeg2", makeTphotNeg2},
};

// The first match wins, so a later row with the same kind is never reached.
const PhotoStageRow* findRow(std::span<const PhotoStageRow> rows, int32_t kind)
{
    for (const PhotoStageRow& row : rows)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

} // namespace

std::span<const PhotoStageRow> photoStageRows()
{
    return kRows;
}

PhotoStageMade createPhotoTransformFrom(std::span<const PhotoStageRow> rows, int32_t kind,
                                        CollaboratorHub* hub, ImageId image)
{
    const PhotoStageRow* row = findRow(rows, kind);
    // Only a kind without a row falls back: kind 7 takes row 1, while a listed kind with a null
    // maker keeps its own row and is refused below under its own class name.
    if (row == nullptr)
        row = findRow(rows, kPrintKind);
    if (row == nullptr)
        return {nullptr, LogError(kErrNotSupported,
                                  "stage for photo kind " + std::to_string(kind) + " not available")};
    if (row->make == nullptr)
        return {nullptr,
                LogError(kErrNotSupported, std::string("stage ") + row->className + " not available")};
    // Only an allocation failure becomes a status; other exceptions from a maker pass through to
    // the caller.
    try {
        PhotoStageMade made{row->make(hub, image), kErrNone};
        if (made.stage == nullptr)
            made.status = LogError(kErrNoMemory);
        return made;
    } catch (const std::bad_alloc&) {
        return {nullptr, LogError(kErrNoMemory)};
    }
}

PhotoStageMade createPhotoTransform(int32_t kind, CollaboratorHub* hub, ImageId image)
{
    return createPhotoTransformFrom(kRows, kind, hub, image);
}

} // namespace vortal
