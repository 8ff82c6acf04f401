#pragma once

#include <cstdint>

namespace vortal {

/// Bytes of physical memory of the machine; 0 when the system does not say.
int64_t physicalMemoryBytes();

} // namespace vortal
