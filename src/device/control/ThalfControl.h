#pragma once

#include "device/control/TscanControl.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vortal {

/// The thresholds the device uses for its own bi-level conversion. Owned by the tone hardware stage,
/// which clears them each time it hands the block out; the threshold stage folds its threshold into it.
class ThalfControl : public TscanControl
{
public:
    static constexpr size_t kThresholdCount = 64;

    /// Every threshold 0.
    void clear() { thresholds.fill(0); }
    /// Every threshold := value.
    void fill(uint8_t value) { thresholds.fill(value); }

    std::array<uint8_t, kThresholdCount> thresholds{};
};

} // namespace vortal
