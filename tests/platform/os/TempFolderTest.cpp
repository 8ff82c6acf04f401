#include "platform/os/TempFolder.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortal {
namespace {

using test::ScopedEnv;
using test::ScratchFolder;

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat info
    {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(TempFolder, RootComesFromAnAbsoluteTmpdir)
{
    const struct
    {
        const char* tmpdir;
        const char* root;
    } cases[] = {{"/var/tmp/x", "/var/tmp/x"}, {nullptr, "/tmp"}, {"", "/tmp"}, {"relative", "/tmp"}};
    for (const auto& c : cases) {
        const ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        EXPECT_EQ(TempRoot(), std::filesystem::path(c.root));
    }
}

TEST(TempFolder, CreatedPrivateAndNamedAfterTheUser)
{
    const ScratchFolder scratch;
    const ScopedEnv tmpdir("TMPDIR", scratch.path().c_str());
    const std::filesystem::path expected = scratch.path() / ("vortalexpress-" + std::to_string(::geteuid()));
    EXPECT_EQ(PrivateTempFolder(), expected);
    EXPECT_EQ(modeOf(expected), 0700u);
    // Used again as it is.
    EXPECT_EQ(PrivateTempFolder(), expected);
    EXPECT_EQ(PrivateTempSubfolder("VortalExpressLog"), expected / "VortalExpressLog");
    EXPECT_EQ(modeOf(expected / "VortalExpressLog"), 0700u);
}

TEST(TempFolder, AnyOtherModeBecomes0700)
{
    // Wider modes are narrowed; narrower ones, which would leave the folder unusable to its owner, and
    // special bits are set right too.
    const ScratchFolder scratch;
    for (const mode_t mode : {0777u, 0755u, 0500u, 0000u, 01700u, 02750u}) {
        const std::filesystem::path folder = scratch.path() / ("mode" + std::to_string(mode));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        EXPECT_EQ(EnsurePrivateFolder(folder, ::geteuid()), PrivateFolderCheck::kOk) << std::oct << mode;
        EXPECT_EQ(modeOf(folder), 0700u) << std::oct << mode;
    }
    // A folder made under a umask that takes the owner's bits away is made usable as well.
    const mode_t oldMask = ::umask(0277);
    const std::filesystem::path made = scratch.path() / "masked";
    const PrivateFolderCheck check = EnsurePrivateFolder(made, ::geteuid());
    ::umask(oldMask);
    EXPECT_EQ(check, PrivateFolderCheck::kOk);
    EXPECT_EQ(modeOf(made), 0700u);
}

TEST(TempFolder, RefusesLinksForeignOwnersAndFiles)
{
    const ScratchFolder scratch;
    const std::filesystem::path real = scratch.path() / "real";
    ASSERT_EQ(EnsurePrivateFolder(real, ::geteuid()), PrivateFolderCheck::kOk);
    const std::filesystem::path link = scratch.path() / "link";
    std::filesystem::create_directory_symlink(real, link);
    const std::filesystem::path dangling = scratch.path() / "dangling";
    std::filesystem::create_directory_symlink(scratch.path() / "nowhere", dangling);
    const std::filesystem::path file = scratch.path() / "file";
    scratch.replaceFile(file, "x");

    EXPECT_EQ(EnsurePrivateFolder(link, ::geteuid()), PrivateFolderCheck::kIsLink);
    EXPECT_EQ(EnsurePrivateFolder(dangling, ::geteuid()), PrivateFolderCheck::kIsLink);
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "nowhere"));
    EXPECT_EQ(EnsurePrivateFolder(file, ::geteuid()), PrivateFolderCheck::kNotFolder);
    // The folder is this process's user's; asked for on behalf of another user it is foreign. (Tests may
    // run as root, which could take any folder over, so ownership is checked against the id handed in.)
    EXPECT_EQ(EnsurePrivateFolder(real, ::geteuid() + 1), PrivateFolderCheck::kForeignOwner);
    EXPECT_EQ(EnsurePrivateFolder(scratch.path() / "no" / "parent", ::geteuid()),
              PrivateFolderCheck::kFailed);
}

TEST(TempFolder, LinkInPlaceOfThePrivateFolderIsRefused)
{
    const ScratchFolder scratch;
    const ScopedEnv tmpdir("TMPDIR", scratch.path().c_str());
    const std::filesystem::path target = scratch.path() / "elsewhere";
    std::filesystem::create_directory(target);
    std::filesystem::create_directory_symlink(target, scratch.path() /
                                                          ("vortalexpress-" + std::to_string(::geteuid())));
    EXPECT_EQ(PrivateTempFolder(), std::filesystem::path());
    EXPECT_EQ(PrivateTempSubfolder("VortalExpressLog"), std::filesystem::path());
    EXPECT_FALSE(std::filesystem::exists(target / "VortalExpressLog"));
}

TEST(TempFolder, SubfolderNameIsOneComponent)
{
    const ScratchFolder scratch;
    const ScopedEnv tmpdir("TMPDIR", scratch.path().c_str());
    for (const char* name : {"", ".", "..", "a/b", "/abs"})
        EXPECT_EQ(PrivateTempSubfolder(name), std::filesystem::path()) << name;
}

} // namespace
} // namespace vortal
