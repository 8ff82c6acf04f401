#pragma once

#include <filesystem>
#include <string_view>

namespace vortal {

/// Appends `bytes` to the file at `path` in one open, write and close, creating the file with mode 0600
/// when it is absent. A link at the path is not followed. Returns false when the file cannot be opened
/// or not every byte was written.
[[nodiscard]] bool AppendToFile(const std::filesystem::path& path, std::string_view bytes);

} // namespace vortal
