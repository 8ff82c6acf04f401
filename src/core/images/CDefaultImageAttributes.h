#pragma once

#include "core/base/cCollaborator.h"
#include "core/images/AttributeValue.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vortal {

/// The engine-wide defaults of the per-image settings, and the engine's one place for value ranges.
///
/// Every new image copies these defaults when it is made; the client reads and writes them through the
/// default properties. All ids are unkeyed. Besides its fields it answers the clamp slot: a collaborator
/// that must limit a value asks CoLimitValue / CoLimitDouble with one of these ids (or with the clamp keys
/// kIMtoneLevelLimit and kIMhueOffsetLimit, which hold no value). Out-of-range values are clamped, never
/// refused. Reals cross the hub as 16.16 fixed point.
///
/// The fields, the put rules and the clamp rules are tables in the source file, read by one interpreter each.
class CDefaultImageAttributes : public cCollaborator
{
public:
    explicit CDefaultImageAttributes(CollaboratorHub* hub);
    ~CDefaultImageAttributes() override;

    using cCollaborator::CoPublisherGetValue;
    using cCollaborator::CoPublisherPutValue;

    int32_t CoPublisherGetValue(int32_t id) override { return GetValue(id); }
    void CoPublisherPutValue(int32_t id, int32_t value) override { PutValue(id, value); }
    int32_t CoPublisherLimitValue(int32_t id, int32_t proposed) override;

    /// Flags as 0 or 1, int16 fields sign-extended, the threshold as 0..65535, reals as 16.16; 0 for the
    /// clamp keys and any other id.
    int32_t GetValue(int32_t id) const;
    /// Stores by the field's put rule; reals arrive as 16.16.
    void PutValue(int32_t id, int32_t value);

    /// Number of fields (each with its own id); with the two clamp keys they make the published ids.
    static constexpr size_t kFieldCount = 37;

private:
    /// One field's value: `integer` for every kind but Real, `real` for Real.
    struct Cell
    {
        int32_t integer = 0;
        double real = 0.0;
    };

    /// Index of the field of the id in the field table, or kFieldCount.
    static size_t fieldIndex(int32_t id);
    void storeLong(int32_t id, int32_t value);
    void storeFixed(int32_t id, int32_t fixed);
    bool isSet(int32_t id) const;

    std::array<Cell, kFieldCount> m_cells{};
};

} // namespace vortal
