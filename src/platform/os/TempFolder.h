#pragma once

#include "platform/os/FolderHandle.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vortal {

/// The user's private temporary folder, in place of a system-wide temporary path.
///
/// It is "<root>/vortalexpress-<uid>", where the root is `$TMPDIR` when that is an absolute path and "/tmp"
/// otherwise, and <uid> is the effective user id in decimal. Putting the user id in the name keeps users
/// sharing one root apart. The folder is created with mode 0700 when absent; an existing one is used only
/// when it is a real folder (not a symbolic link, which is never followed) owned by this user, and its mode
/// is set to 0700 when it is any other. Paths are returned whole, never cut to a length.
///
/// A private folder is handed out held open (`PrivateFolder::handle`): the checks are made on the open
/// folder, and whatever is made inside it is made relative to that handle, so that a folder moved aside
/// and replaced at its path later (another user can do that under a root that everyone may write to and
/// that is not sticky) is never written into.

/// The result of checking, and if need be creating, a private folder.
enum class PrivateFolderCheck
{
    kOk,           ///< a folder of mode 0700 owned by the expected user
    kIsLink,       ///< a symbolic link stands at the path: refused
    kForeignOwner, ///< another user owns the folder: refused
    kNotFolder,    ///< something other than a folder stands at the path: refused
    kFailed        ///< it could not be created, opened or set to mode 0700 (or is absent, when not made)
};

/// Whether a missing private folder is made.
enum class WhenAbsent : uint8_t
{
    kMake,  ///< made with mode 0700
    kRefuse ///< refused (kFailed with ENOENT): the folder must exist already
};

/// A private folder as checked, held open when it passed.
struct PrivateFolder
{
    std::filesystem::path path; ///< the folder asked for (also when it was refused)
    FolderHandle handle;        ///< the folder itself; open only when the check passed
    PrivateFolderCheck check = PrivateFolderCheck::kFailed;
    int error = 0; ///< the errno of a kFailed check

    bool ok() const { return check == PrivateFolderCheck::kOk; }
    /// The path when the folder passed, else empty.
    std::filesystem::path usablePath() const { return ok() ? path : std::filesystem::path(); }
    /// "<path>: <reason>" for a refused folder, such as "/tmp/vortalexpress-1000: a symbolic link stands
    /// in its place"; empty when it passed.
    std::string refusal() const;
};

/// Makes sure `folder` is a private folder of the user `owner`: creates it with mode 0700 when absent (or
/// refuses it, as `absent` says), refuses a link, a non-folder or a folder of another owner, and sets any
/// other mode to 0700 (a wider one would let others in, a narrower one would lock its owner out). The last
/// path component is never followed when it is a link; the checks run on the opened folder itself, which
/// is handed back open.
PrivateFolder EnsurePrivateFolder(const std::filesystem::path& folder, uint32_t owner = CurrentUserId(),
                                  WhenAbsent absent = WhenAbsent::kMake);
/// The same for the folder `name` (one plain path component) inside the private folder `parent`, made
/// and opened relative to the parent's handle. A refused parent is handed back as it is.
PrivateFolder EnsurePrivateFolder(const PrivateFolder& parent, std::string_view name,
                                  WhenAbsent absent = WhenAbsent::kMake);

/// The existing private folder `folder` of this user, held open once for all its users in the process:
/// while one caller holds it, every caller that asks for the same path gets the same open folder (the one
/// checked first), so that the many files of one folder cost one descriptor. A held folder that has been
/// removed since is checked and opened anew. A refused folder is handed back refused, and not kept.
std::shared_ptr<const PrivateFolder> SharedPrivateFolder(const std::filesystem::path& folder);

/// The root under which the private folder lives: `$TMPDIR` when absolute, else "/tmp".
std::filesystem::path TempRoot();

/// The private temporary folder of this user, created when absent; refused (not ok) when it is a link, a
/// non-folder or another user's, or cannot be made.
PrivateFolder PrivateTempFolder();

/// A folder named `name` (one path component, e.g. "VortalExpressLog") inside the private temporary folder,
/// held to the same rules; refused when the private folder is (with that folder's reason), when it cannot
/// be made or when the name is not a single plain component.
PrivateFolder PrivateTempSubfolder(std::string_view name);

} // namespace vortal
