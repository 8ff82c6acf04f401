#pragma once

// The callback through which a device reports progress and status while it scans. The engine implements
// it and registers it with the device (newest extension, `DeviceExtension10::registerEvents`).

#include "platform/driver/DriverResult.h"

#include <array>
#include <cstdint>

namespace vortal {

inline constexpr int32_t kDriverEventProgress = 2; // parameter: progress of the running scan
/// Status events; the engine numbers them 1 to 5 in this order.
inline constexpr std::array<int32_t, 5> kDriverStatusEvents{4, 8, 16, 32, 64};

class DriverEventSink
{
public:
    /// Called on a thread of the driver's. `first` and `last` are the driver's own values. Must not call
    /// back into the device's event registration. Answers kDrvOk.
    virtual DriverResult onEvent(int32_t first, int32_t code, int32_t parameter, int32_t last) = 0;

protected:
    virtual ~DriverEventSink() = default;
};

} // namespace vortal
