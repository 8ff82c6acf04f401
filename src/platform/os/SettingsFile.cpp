#include "platform/os/SettingsFile.h"

#include "platform/os/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vortal {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

int64_t nanoseconds(const timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * kNanosPerSecond + time.tv_nsec;
}

} // namespace

SettingsFile::Stamp SettingsFile::stampOf(const std::filesystem::path& path)
{
    struct stat info
    {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
            static_cast<int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::shared_ptr<const IniDocument> SettingsFile::load(const std::filesystem::path& path, const Stamp& stamp)
{
    if (stamp.size < 0 || static_cast<uintmax_t>(stamp.size) > kMaxBytes)
        return std::make_shared<const IniDocument>();
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return std::make_shared<const IniDocument>();

    // Read one byte more than the size looked at, so that a file that grew meanwhile is caught and read
    // again on the next call (its stamp will differ).
    std::string text(static_cast<size_t>(stamp.size) + 1, '\0');
    size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<size_t>(got);
    }
    text.resize(std::min(filled, static_cast<size_t>(stamp.size)));
    return std::make_shared<const IniDocument>(IniDocument::parse(text));
}

std::shared_ptr<const IniDocument> SettingsFile::document(const std::filesystem::path& path)
{
    const Stamp stamp = stampOf(path);
    std::lock_guard lock(m_mutex);
    if (!m_document || stamp != m_stamp || path != m_path) {
        m_document = load(path, stamp);
        m_stamp = stamp;
        m_path = path;
    }
    return m_document;
}

} // namespace vortal
