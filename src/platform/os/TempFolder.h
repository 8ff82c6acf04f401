#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace vortal {

/// The user's private temporary folder, in place of a system-wide temporary path.
///
/// It is "<root>/vortalexpress-<uid>", where the root is `$TMPDIR` when that is an absolute path and "/tmp"
/// otherwise, and <uid> is the effective user id in decimal. Putting the user id in the name keeps users
/// sharing one root apart. The folder is created with mode 0700 when absent; an existing one is used only
/// when it is a real folder (not a symbolic link, which is never followed) owned by this user, and its mode
/// is set to 0700 when it is any other. Paths are returned whole, never cut to a length.

/// The result of checking, and if need be creating, a private folder.
enum class PrivateFolderCheck
{
    kOk,           ///< a folder of mode 0700 owned by the expected user
    kIsLink,       ///< a symbolic link stands at the path: refused
    kForeignOwner, ///< another user owns the folder: refused
    kNotFolder,    ///< something other than a folder stands at the path: refused
    kFailed        ///< it could not be created, opened or set to mode 0700
};

/// Makes sure `folder` is a private folder of the user `owner`: creates it with mode 0700 when absent,
/// refuses a link, a non-folder or a folder of another owner, and sets any other mode to 0700 (a wider one
/// would let others in, a narrower one would lock its owner out). The last path component is never
/// followed when it is a link; the checks run on the opened folder itself.
PrivateFolderCheck EnsurePrivateFolder(const std::filesystem::path& folder, uid_t owner);

/// The root under which the private folder lives: `$TMPDIR` when absolute, else "/tmp".
std::filesystem::path TempRoot();

/// The private temporary folder of this user, created when absent; empty when it is refused or cannot
/// be made.
std::filesystem::path PrivateTempFolder();

/// A folder named `name` (one path component, e.g. "VortalExpressLog") inside the private temporary folder,
/// held to the same rules; empty when refused, when it cannot be made or when the name is not a single
/// plain component.
std::filesystem::path PrivateTempSubfolder(std::string_view name);

} // namespace vortal
