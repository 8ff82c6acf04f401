#pragma once

#include "core/base/cCollaborator.h"
#include "platform/driver/CalibrationRecords.h"

#include <cstdint>
#include <optional>

namespace vortal {

// Typed reads of the device's calibration values that the matrix stages take (published by the device
// attribute cache and by the file sources): what is pointed to stays with its publisher. A value is
// answered only when it is there and every element is finite; a missing one is none, and one with a
// non-finite element is none as well, with a log line naming the id (the stage keeps what it had).

/// A colour matrix, row by row: kIMslideMatrix, kIMkodachromeMatrix, kIMprintMatrix.
std::optional<ColourMatrix> ReadDeviceColourMatrix(const cCollaborator& reader, int32_t id);
/// Six crosstalk terms (0,1), (0,2), (1,0), (1,2), (2,0), (2,1): kIMslideMatrixCross,
/// kIMkodachromeMatrixCross, kIMprintMatrixCross.
std::optional<CrosstalkTerms> ReadDeviceCrosstalk(const cCollaborator& reader, int32_t id);
/// The luminance weights of red, green and blue (kIMlumaWeights).
std::optional<ChannelTriple> ReadDeviceLumaWeights(const cCollaborator& reader);

} // namespace vortal
