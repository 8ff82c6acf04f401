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
/// Never waits for a writer (FIFO) or a device, never makes a terminal the controlling one.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int64_t nanoseconds(const timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * kNanosPerSecond + time.tv_nsec;
}

} // namespace

SettingsFile::Stamp SettingsFile::stampOf(const std::string& path)
{
    struct stat info
    {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
            static_cast<int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

SettingsFile::Loaded SettingsFile::load(const std::string& path)
{
    Loaded loaded{{}, std::make_shared<const IniDocument>()};
    const UniqueFd file(::open(path.c_str(), kOpenFlags));
    struct stat info
    {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return loaded;
    // The stamp is that of the file actually opened, whatever stands at the path by now.
    loaded.stamp = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                    static_cast<int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
    if (info.st_size < 0 || static_cast<uintmax_t>(info.st_size) > kMaxBytes)
        return loaded;

    // Read one byte more than the size looked at, so that a file that grew meanwhile is caught and read
    // again on the next look (its stamp will differ).
    std::string text(static_cast<size_t>(info.st_size) + 1, '\0');
    size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<size_t>(got);
    }
    text.resize(std::min(filled, static_cast<size_t>(info.st_size)));
    loaded.document = std::make_shared<const IniDocument>(IniDocument::parse(text));
    return loaded;
}

std::shared_ptr<const IniDocument> SettingsFile::document(std::string_view path)
{
    const std::chrono::nanoseconds now = m_clock.load(std::memory_order_acquire)->monotonic();
    {
        std::lock_guard lock(m_mutex);
        // A clock that reads earlier than the last look (another clock put in) looks again.
        if (m_document && path == m_path && now >= m_checkedAt && now - m_checkedAt < kCheckInterval)
            return m_document;
    }
    // The look and the read run outside the lock, so that a slow file holds up only its own reader.
    const std::string named(path);
    const Stamp stamp = stampOf(named);
    {
        std::lock_guard lock(m_mutex);
        if (m_document && path == m_path && stamp == m_stamp) {
            m_checkedAt = now;
            return m_document;
        }
    }
    Loaded loaded = load(named);
    std::lock_guard lock(m_mutex);
    m_document = std::move(loaded.document);
    m_stamp = loaded.stamp;
    m_path = named;
    m_checkedAt = now;
    return m_document;
}

} // namespace vortal
