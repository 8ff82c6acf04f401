/*
 * Writes a byte string to the end of a file, repeating write until the whole string has gone out.
 */
#include "platform/os/AppendToFile.h"

#include "platform/os/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vortal {
namespace {

constexpr mode_t kFileMode = 0600;

} // namespace

bool AppendToFile(const std::filesystem::path& path, std::string_view bytes)
{
    const UniqueFd file(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!file.valid())
        return false;
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        // A signal that arrives before any byte moved gives EINTR; nothing was written, so the
        // same bytes are tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

} // namespace vortal
