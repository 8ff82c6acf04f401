/*
 * Makes, checks and opens folders that a single user may enter. The public entry points that open
 * a folder end in ensureAt, which looks at the name, opens it, and then judges owner and mode on
 * the open descriptor. A subfolder is reached through its parent's handle, so the parent has to
 * pass first and stay open during the call. Refusals travel back as values holding a check and an
 * errno, which refusal() turns into text. The one shared state is a mutex-guarded table of weak
 * references to open folders.
 */
#include "platform/os/TempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vortal {
namespace {

constexpr mode_t kPrivateMode = 0700;
/// Permission and special bits (set-user-id, set-group-id, sticky) of a mode.
constexpr mode_t kModeBits = 07777;
// O_NOFOLLOW guards the last path component only; O_CLOEXEC keeps the descriptor out of programs
// started by exec.
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr const char* kTempRootVariable = "TMPDIR";
constexpr const char* kDefaultTempRoot = "/tmp";
constexpr std::string_view kFolderPrefix = "vortalexpress-";

bool isPlainName(std::string_view name)
{
    // An embedded NUL has to be refused because the C calls stop there: "a\0b" would act on "a".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

/// The checks of a private folder, made relative to `at` (AT_FDCWD for a whole path).
PrivateFolder ensureAt(int at, const char* name, std::filesystem::path path, uint32_t owner, WhenAbsent absent)
{
    PrivateFolder result;
    result.path = std::move(path);
    // Callers pass errno as an argument, so it is read before resetting the handle can close a
    // descriptor and change it.
    const auto fail = [&](PrivateFolderCheck check, int error = 0) {
        result.check = check;
        result.error = error;
        result.handle = FolderHandle();
        return std::move(result);
    };
    // EEXIST is no failure here: whatever already has the name goes through the same checks as a
    // new folder. With kRefuse nothing is made, and a missing name fails at fstatat with ENOENT.
    if (absent == WhenAbsent::kMake && ::mkdirat(at, name, kPrivateMode) != 0 && errno != EEXIST)
        return fail(PrivateFolderCheck::kFailed, errno);

    struct stat info
    {};
    if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(PrivateFolderCheck::kFailed, errno);
    if (S_ISLNK(info.st_mode))
        return fail(PrivateFolderCheck::kIsLink);
    if (!S_ISDIR(info.st_mode))
        return fail(PrivateFolderCheck::kNotFolder);

    // The path may have been replaced since the look: decide on the folder actually opened, without
    // following a link in its place.
    const int opened = ::openat(at, name, kFolderOpenFlags);
    if (opened < 0) {
        const int error = errno;
        if (error == ELOOP)
            return fail(PrivateFolderCheck::kIsLink);
        return error == ENOTDIR ? fail(PrivateFolderCheck::kNotFolder) : fail(PrivateFolderCheck::kFailed, error);
    }
    result.handle = FolderHandle::adopt(opened);
    if (::fstat(opened, &info) != 0)
        return fail(PrivateFolderCheck::kFailed, errno);
    // The owner is tested before the mode, so another user's folder is refused without its mode
    // being touched.
    if (info.st_uid != owner)
        return fail(PrivateFolderCheck::kForeignOwner);
    // The special bits count too: 0755 and 01700 are both reset to 0700. This also repairs a new
    // folder whose mode the umask narrowed.
    if ((info.st_mode & kModeBits) != kPrivateMode && ::fchmod(opened, kPrivateMode) != 0)
        return fail(PrivateFolderCheck::kFailed, errno);
    result.check = PrivateFolderCheck::kOk;
    return result;
}

const char* reasonOf(PrivateFolderCheck check)
{
    switch (check) {
    case PrivateFolderCheck::kOk:
        return "";
    case PrivateFolderCheck::kIsLink:
        return "a symbolic link stands in its place";
    case PrivateFolderCheck::kForeignOwner:
        return "another user owns it";
    case PrivateFolderCheck::kNotFolder:
        return "something other than a folder stands in its place";
    case PrivateFolderCheck::kFailed:
        break;
    }
    return "it cannot be made or opened";
}

} // namespace

std::string PrivateFolder::refusal() const
{
    if (ok())
        return {};
    std::string text = path.string() + ": " + reasonOf(check);
    if (check == PrivateFolderCheck::kFailed && error != 0)
        text += std::string(" (") + std::strerror(error) + ")";
    return text;
}

PrivateFolder EnsurePrivateFolder(const std::filesystem::path& folder, uint32_t owner, WhenAbsent absent)
{
    return ensureAt(AT_FDCWD, folder.c_str(), folder, owner, absent);
}

PrivateFolder EnsurePrivateFolder(const PrivateFolder& parent, std::string_view name, WhenAbsent absent)
{
    if (!parent.ok()) {
        PrivateFolder refused;
        refused.path = parent.path;
        refused.check = parent.check;
        refused.error = parent.error;
        return refused;
    }
    std::filesystem::path path = parent.path / name;
    // The check keeps its default kFailed, so EINVAL shows up in the refusal text.
    if (!isPlainName(name)) {
        PrivateFolder refused;
        refused.path = std::move(path);
        refused.error = EINVAL;
        return refused;
    }
    // A string_view need not end in a NUL, which mkdirat and openat rely on.
    const std::string component(name);
    // The subfolder must belong to the parent's owner; the current user stands in when that owner
    // cannot be read.
    const std::optional<uint32_t> owner = parent.handle.owner();
    return ensureAt(parent.handle.descriptor(), component.c_str(), std::move(path), owner.value_or(CurrentUserId()),
                    absent);
}

std::shared_ptr<const PrivateFolder> SharedPrivateFolder(const std::filesystem::path& folder)
{
    // Only weak references are kept: a folder is held as long as one of its users holds it.
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<const PrivateFolder>> held;
    // Held through the check and open as well, so two callers asking at once cannot each open the
    // folder.
    std::lock_guard lock(mutex);
    std::erase_if(held, [](const auto& entry) { return entry.second.expired(); });
    if (const auto found = held.find(folder.native()); found != held.end()) {
        std::shared_ptr<const PrivateFolder> kept = found->second.lock();
        struct stat info
        {};
        // A removed folder can still be open but has no links left; one that was merely moved
        // still has them and is handed out again.
        if (kept && ::fstat(kept->handle.descriptor(), &info) == 0 && info.st_nlink > 0)
            return kept;
    }
    auto checked = std::make_shared<const PrivateFolder>(EnsurePrivateFolder(folder, CurrentUserId(),
                                                                             WhenAbsent::kRefuse));
    if (checked->ok())
        held[folder.native()] = checked;
    return checked;
}

std::filesystem::path TempRoot()
{
    const char* root = std::getenv(kTempRootVariable);
    return root && root[0] == '/' ? std::filesystem::path(root) : std::filesystem::path(kDefaultTempRoot);
}

PrivateFolder PrivateTempFolder()
{
    const uint32_t user = CurrentUserId();
    return EnsurePrivateFolder(TempRoot() / (std::string(kFolderPrefix) + std::to_string(user)), user);
}

PrivateFolder PrivateTempSubfolder(std::string_view name)
{
    // The temporary parent lives until the full expression ends, so its handle is open while the
    // subfolder is made.
    return EnsurePrivateFolder(PrivateTempFolder(), name);
}

} // namespace vortal
