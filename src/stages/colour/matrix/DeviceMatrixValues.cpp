/*
 * Fetches calibration records by id and hands back a copy only when the record exists and all its
 * elements are finite. The three public readers differ just in record type and share readFinite.
 */
#include "stages/colour/matrix/DeviceMatrixValues.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"

#include <algorithm>
#include <cmath>

namespace vortal {

namespace {

// The published pointer carries no type, so Record must match what the id publishes. The optional
// holds its own copy, independent of the publisher's storage afterwards.
template <typename Record>
std::optional<Record> readFinite(const cCollaborator& reader, int32_t id)
{
    const auto* record = static_cast<const Record*>(reader.CoGetPointer(id));
    if (record == nullptr)
        return std::nullopt;
    if (!std::all_of(record->begin(), record->end(), [](double v) { return std::isfinite(v); })) {
        LogMessage(LogCategory::Pipelines, 0, "Device value %d has a non-finite element: ignored",
                   static_cast<int>(id));
        return std::nullopt;
    }
    return *record;
}

} // namespace

std::optional<ColourMatrix> ReadDeviceColourMatrix(const cCollaborator& reader, int32_t id)
{
    return readFinite<ColourMatrix>(reader, id);
}

std::optional<CrosstalkTerms> ReadDeviceCrosstalk(const cCollaborator& reader, int32_t id)
{
    return readFinite<CrosstalkTerms>(reader, id);
}

std::optional<ChannelTriple> ReadDeviceLumaWeights(const cCollaborator& reader)
{
    return readFinite<ChannelTriple>(reader, kIMlumaWeights);
}

} // namespace vortal
