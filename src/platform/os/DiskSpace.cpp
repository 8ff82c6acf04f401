/*
 * Finds the nearest existing ancestor of a path and asks its volume for the free space open to
 * unprivileged users.
 */
#include "platform/os/DiskSpace.h"

#include <limits>
#include <sys/statvfs.h>

namespace vortal {

std::optional<int64_t> AvailableDiskBytes(const std::filesystem::path& path)
{
    std::error_code error;
    // Made absolute first, so that the climb through the parents ends at the root.
    std::filesystem::path probe = std::filesystem::absolute(path, error);
    if (error || probe.empty())
        return std::nullopt;
    while (!std::filesystem::exists(probe, error)) {
        if (!probe.has_relative_path())
            return std::nullopt;
        probe = probe.parent_path();
    }
    struct statvfs volume
    {};
    if (::statvfs(probe.c_str(), &volume) != 0)
        return std::nullopt;
    uint64_t bytes = 0;
    // A product that overflows or exceeds the signed range becomes the largest int64_t, not a
    // negative number.
    if (__builtin_mul_overflow(static_cast<uint64_t>(volume.f_bavail), static_cast<uint64_t>(volume.f_frsize),
                               &bytes) ||
        bytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(bytes);
}

} // namespace vortal
