#pragma once

#include "platform/os/Clock.h"
#include "platform/os/IniDocument.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vortal {

/// A settings file read on demand and kept parsed between reads.
///
/// A call looks at the file's identity (device, inode, size, modification and change times to the
/// nanosecond) at most once every `kCheckInterval` of its clock, and at once when another path is asked
/// for; it parses the file again only when that identity differs from the last reading. An edited file so
/// takes effect within a tenth of a second without a restart, and a caller that reads settings for every
/// line pays for a look at the file only ten times a second. Editors that save by writing a new file and
/// renaming it always change the inode; a rewrite in place is seen through its size or time stamps.
///
/// A missing, unreadable or oversized file, or anything but a regular file (a folder, a FIFO, a device),
/// reads as an empty document (every value 0). The file is opened without waiting (a FIFO swapped in for
/// it never blocks), its type and size are taken from the open file itself, and it is read and parsed
/// outside the lock, so that no reader ever waits for another reader's file. Safe to share between threads.
class SettingsFile
{
public:
    /// Files above this size are not read: every value is then 0.
    static constexpr uintmax_t kMaxBytes = 4u << 20;
    /// The longest time a change of the file may go unseen.
    static constexpr std::chrono::milliseconds kCheckInterval{100};

    /// Paced by `clock` (which must outlive the object).
    explicit SettingsFile(const Clock& clock = SystemClock()) : m_clock(&clock) {}

    /// The parsed contents of the file at `path`, current as of the last look at the file. Never null.
    std::shared_ptr<const IniDocument> document(std::string_view path);
    std::shared_ptr<const IniDocument> document(const std::filesystem::path& path)
    {
        return document(std::string_view(path.native()));
    }

    /// Paces the looks by another clock (which must outlive its use); tests advance a fake one past
    /// `kCheckInterval` in place of waiting.
    void setClock(const Clock& clock) { m_clock.store(&clock, std::memory_order_release); }

private:
    /// What identifies one version of the file; all zero when it is missing or not a regular file.
    struct Stamp
    {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = -1;
        int64_t modifiedNs = 0;
        int64_t changedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Loaded
    {
        Stamp stamp;
        std::shared_ptr<const IniDocument> document;
    };

    static Stamp stampOf(const std::string& path);
    static Loaded load(const std::string& path);

    std::atomic<const Clock*> m_clock;
    std::mutex m_mutex;
    std::string m_path;
    Stamp m_stamp;
    std::chrono::nanoseconds m_checkedAt{};
    std::shared_ptr<const IniDocument> m_document;
};

} // namespace vortal
