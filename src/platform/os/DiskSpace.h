#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vortal {

/// Bytes that the calling user may still write on the volume that holds path (statvfs: available blocks
/// times the fragment size, saturated at the largest 64-bit value). A path that does not exist yet is
/// looked up through its nearest existing parent. None when the volume cannot be asked.
std::optional<int64_t> AvailableDiskBytes(const std::filesystem::path& path);

} // namespace vortal
