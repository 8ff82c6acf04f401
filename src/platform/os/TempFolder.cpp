#include "platform/os/TempFolder.h"

#include "platform/os/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vortal {
namespace {

constexpr mode_t kPrivateMode = 0700;
/// Permission and special bits (set-user-id, set-group-id, sticky) of a mode.
constexpr mode_t kModeBits = 07777;
constexpr const char* kTempRootVariable = "TMPDIR";
constexpr const char* kDefaultTempRoot = "/tmp";
constexpr std::string_view kFolderPrefix = "vortalexpress-";

} // namespace

PrivateFolderCheck EnsurePrivateFolder(const std::filesystem::path& folder, uid_t owner)
{
    if (::mkdir(folder.c_str(), kPrivateMode) != 0 && errno != EEXIST)
        return PrivateFolderCheck::kFailed;

    struct stat info
    {};
    if (::lstat(folder.c_str(), &info) != 0)
        return PrivateFolderCheck::kFailed;
    if (S_ISLNK(info.st_mode))
        return PrivateFolderCheck::kIsLink;
    if (!S_ISDIR(info.st_mode))
        return PrivateFolderCheck::kNotFolder;

    // The path may have been replaced since lstat: decide on the folder actually opened, without
    // following a link in its place.
    const UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) {
        if (errno == ELOOP)
            return PrivateFolderCheck::kIsLink;
        return errno == ENOTDIR ? PrivateFolderCheck::kNotFolder : PrivateFolderCheck::kFailed;
    }
    if (::fstat(opened.get(), &info) != 0)
        return PrivateFolderCheck::kFailed;
    if (info.st_uid != owner)
        return PrivateFolderCheck::kForeignOwner;
    if ((info.st_mode & kModeBits) != kPrivateMode && ::fchmod(opened.get(), kPrivateMode) != 0)
        return PrivateFolderCheck::kFailed;
    return PrivateFolderCheck::kOk;
}

std::filesystem::path TempRoot()
{
    const char* root = std::getenv(kTempRootVariable);
    return root && root[0] == '/' ? std::filesystem::path(root) : std::filesystem::path(kDefaultTempRoot);
}

std::filesystem::path PrivateTempFolder()
{
    const uid_t user = ::geteuid();
    std::filesystem::path folder = TempRoot() / (std::string(kFolderPrefix) + std::to_string(user));
    return EnsurePrivateFolder(folder, user) == PrivateFolderCheck::kOk ? folder : std::filesystem::path();
}

std::filesystem::path PrivateTempSubfolder(std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return {};
    const std::filesystem::path parent = PrivateTempFolder();
    if (parent.empty())
        return {};
    std::filesystem::path folder = parent / name;
    return EnsurePrivateFolder(folder, ::geteuid()) == PrivateFolderCheck::kOk ? folder
                                                                               : std::filesystem::path();
}

} // namespace vortal
