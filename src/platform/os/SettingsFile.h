#pragma once

#include "platform/os/IniDocument.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace vortal {

/// A settings file read on demand and kept parsed between reads.
///
/// Each call looks at the file's identity (device, inode, size, modification and change times to the
/// nanosecond) and parses it again only when that differs from the last reading or when another path is
/// asked for, so an edited file takes effect on the next call without a restart. Editors that save by
/// writing a new file and renaming it always change the inode; a rewrite in place is seen through its size
/// or time stamps. A missing, unreadable or oversized file reads as an empty document (every value 0).
/// Safe to share between threads.
class SettingsFile
{
public:
    /// Files above this size are not read: every value is then 0.
    static constexpr uintmax_t kMaxBytes = 4u << 20;

    /// The parsed contents of the file at `path`, current as of this call. Never null.
    std::shared_ptr<const IniDocument> document(const std::filesystem::path& path);

private:
    /// What identifies one version of the file; all zero when it is missing.
    struct Stamp
    {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = -1;
        int64_t modifiedNs = 0;
        int64_t changedNs = 0;
        bool operator==(const Stamp&) const = default;
    };

    static Stamp stampOf(const std::filesystem::path& path);
    static std::shared_ptr<const IniDocument> load(const std::filesystem::path& path, const Stamp& stamp);

    std::mutex m_mutex;
    std::filesystem::path m_path;
    Stamp m_stamp;
    std::shared_ptr<const IniDocument> m_document;
};

} // namespace vortal
