/*
 * Exercises the private temp folder and the file layer against a real file system: how the root is
 * chosen, how a folder is made or has its mode put right, when it is refused, and how files are
 * opened inside it. Tests that go through TMPDIR point it at a ScratchFolder with a ScopedEnv, so
 * the user's folder is expected under that scratch path. Others call EnsurePrivateFolder with a
 * path of their own, or pass an open parent on to a call that makes a child. The last test uses
 * such a folder's handle to drive the system file layer, and its final part needs root.
 */
#include "platform/os/TempFolder.h"

#include "platform/os/FileLayer.h"
#include "support/ScratchFolder.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortal {
namespace {

using test::ScopedEnv;
using test::ScratchFolder;

// Uses lstat, so a link would report its own mode and not its target's. The mask keeps the setuid,
// setgid and sticky bits beside the nine permission bits; with 0777 a folder left at 01700 would
// pass for 0700.
mode_t modeOf(const std::filesystem::path& path)
{
    // Zeroed so that a failed lstat returns mode 0, which no 0700 check accepts, instead of an
    // indeterminate value.
    struct stat info
    {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(TempFolder, RootComesFromAnAbsoluteTmpdir)
{
    // Null, empty and relative values must all fall back to /tmp. A relative root would change its
    // meaning with the working directory.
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
    // The effective user id is the one new files belong to; for id 1000 the folder is
    // "vortalexpress-1000".
    const std::filesystem::path expected = scratch.path() / ("vortalexpress-" + std::to_string(::geteuid()));
    EXPECT_EQ(PrivateTempFolder().usablePath(), expected);
    EXPECT_EQ(modeOf(expected), 0700u);
    // Used again as it is.
    EXPECT_EQ(PrivateTempFolder().usablePath(), expected);
    // The subfolder sits inside the user's folder, and both levels have to be 0700.
    EXPECT_EQ(PrivateTempSubfolder("VortalExpressLog").usablePath(), expected / "VortalExpressLog");
    EXPECT_EQ(modeOf(expected / "VortalExpressLog"), 0700u);
}

TEST(TempFolder, AnyOtherModeBecomes0700)
{
    // Wider modes are narrowed; narrower ones, which would leave the folder unusable to its owner, and
    // special bits are set right too.
    const ScratchFolder scratch;
    // 0777 and 0755 are too wide, 0500 lacks the owner's write bit and 0000 lacks everything;
    // 01700 adds the sticky bit, and 02750 the setgid bit plus group access.
    for (const mode_t mode : {0777u, 0755u, 0500u, 0000u, 01700u, 02750u}) {
        // to_string writes the mode in decimal, so 0777 gives "mode511"; the names only have to
        // differ.
        const std::filesystem::path folder = scratch.path() / ("mode" + std::to_string(mode));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // mkdir filters its mode through the umask, so the exact bits are set by a separate chmod.
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        EXPECT_EQ(EnsurePrivateFolder(folder, ::geteuid()).check, PrivateFolderCheck::kOk) << std::oct << mode;
        EXPECT_EQ(modeOf(folder), 0700u) << std::oct << mode;
    }
    // A folder made under a umask that takes the owner's bits away is made usable as well.
    const mode_t oldMask = ::umask(0277);
    // With the umask at 0277 a folder asked for as 0700 starts as 0500, without write permission
    // for its owner, so the mode has to be set again after creation.
    const std::filesystem::path made = scratch.path() / "masked";
    // The outcome is stored and checked later because the umask belongs to the whole process: it
    // is put back before anything else can create files under it.
    const PrivateFolderCheck check = EnsurePrivateFolder(made, ::geteuid()).check;
    ::umask(oldMask);
    EXPECT_EQ(check, PrivateFolderCheck::kOk);
    EXPECT_EQ(modeOf(made), 0700u);
}

TEST(TempFolder, RefusesLinksForeignOwnersAndFiles)
{
    const ScratchFolder scratch;
    const std::filesystem::path real = scratch.path() / "real";
    // Made by the function under test, so it is a folder that passes; the link and owner checks
    // below then fail for their one reason alone.
    ASSERT_EQ(EnsurePrivateFolder(real, ::geteuid()).check, PrivateFolderCheck::kOk);
    const std::filesystem::path link = scratch.path() / "link";
    std::filesystem::create_directory_symlink(real, link);
    const std::filesystem::path dangling = scratch.path() / "dangling";
    // mkdir on a dangling link reports that the name exists, while code that followed the link
    // could create the target. The check on "nowhere" below shows that nothing was made there.
    std::filesystem::create_directory_symlink(scratch.path() / "nowhere", dangling);
    const std::filesystem::path file = scratch.path() / "file";
    scratch.replaceFile(file, "x");

    EXPECT_EQ(EnsurePrivateFolder(link, ::geteuid()).check, PrivateFolderCheck::kIsLink);
    EXPECT_EQ(EnsurePrivateFolder(dangling, ::geteuid()).check, PrivateFolderCheck::kIsLink);
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "nowhere"));
    EXPECT_EQ(EnsurePrivateFolder(file, ::geteuid()).check, PrivateFolderCheck::kNotFolder);
    // The folder is this process's user's; asked for on behalf of another user it is foreign. (Tests may
    // run as root, which could take any folder over, so ownership is checked against the id handed in.)
    EXPECT_EQ(EnsurePrivateFolder(real, ::geteuid() + 1).check, PrivateFolderCheck::kForeignOwner);
    // Only the last component may be created. "no" does not exist, so the call fails instead of
    // building the chain of parents.
    EXPECT_EQ(EnsurePrivateFolder(scratch.path() / "no" / "parent", ::geteuid()).check,
              PrivateFolderCheck::kFailed);
}

TEST(TempFolder, LinkInPlaceOfThePrivateFolderIsRefused)
{
    const ScratchFolder scratch;
    const ScopedEnv tmpdir("TMPDIR", scratch.path().c_str());
    // The target is an ordinary folder of the same user, so being reached through a link is the
    // sole ground for refusal.
    const std::filesystem::path target = scratch.path() / "elsewhere";
    std::filesystem::create_directory(target);
    std::filesystem::create_directory_symlink(target, scratch.path() /
                                                          ("vortalexpress-" + std::to_string(::geteuid())));
    // A refused folder has an empty usable path.
    EXPECT_EQ(PrivateTempFolder().usablePath(), std::filesystem::path());
    // The subfolder shares its parent's refusal, and the check after it proves nothing was created
    // through the link.
    EXPECT_EQ(PrivateTempSubfolder("VortalExpressLog").usablePath(), std::filesystem::path());
    EXPECT_FALSE(std::filesystem::exists(target / "VortalExpressLog"));
}

TEST(TempFolder, SubfolderNameIsOneComponent)
{
    const ScratchFolder scratch;
    const ScopedEnv tmpdir("TMPDIR", scratch.path().c_str());
    // Empty and "." would name the user's folder itself, ".." its parent, and "a/b" goes two
    // levels down. "/abs" would replace the whole path, since joining an absolute path discards
    // the left side.
    for (const char* name : {"", ".", "..", "a/b", "/abs"})
        EXPECT_EQ(PrivateTempSubfolder(name).usablePath(), std::filesystem::path()) << name;
}

TEST(TempFolder, ARefusalNamesThePathAndTheReason)
{
    const ScratchFolder scratch;
    const ScopedEnv tmpdir("TMPDIR", scratch.path().c_str());
    const std::filesystem::path own = scratch.path() / ("vortalexpress-" + std::to_string(::geteuid()));
    std::filesystem::create_directory_symlink(scratch.path(), own);
    // Although the subfolder is asked for, the refusal names the user's folder above it, where the
    // link was met.
    const PrivateFolder refused = PrivateTempSubfolder("VortalExpressLog");
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(refused.handle.isOpen());
    EXPECT_EQ(refused.refusal(), own.string() + ": a symbolic link stands in its place");
    // Removes the link and not the scratch folder it points to, which frees the name for a real
    // folder in the next call.
    std::filesystem::remove(own);
    const PrivateFolder made = PrivateTempFolder();
    EXPECT_TRUE(made.ok());
    EXPECT_TRUE(made.handle.isOpen());
    EXPECT_EQ(made.refusal(), "");
    // With kRefuse a missing folder is reported with the system's error text and is not created,
    // as the last check confirms.
    EXPECT_EQ(EnsurePrivateFolder(scratch.path() / "absent", ::geteuid(), WhenAbsent::kRefuse).refusal(),
              (scratch.path() / "absent").string() + ": it cannot be made or opened (No such file or directory)");
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "absent"));
}

// A sub-folder is made and checked through the parent's handle: the parent moved aside and another folder
// put at its path afterwards does not receive it.
TEST(TempFolder, ASubfolderIsMadeInTheHeldParent)
{
    const ScratchFolder scratch;
    const PrivateFolder parent = EnsurePrivateFolder(scratch.path() / "parent");
    ASSERT_TRUE(parent.ok());
    // An open directory handle follows the directory and not its name, so parent.handle now refers
    // to "moved" while parent.path still says "parent".
    std::filesystem::rename(scratch.path() / "parent", scratch.path() / "moved");
    std::filesystem::create_directory(scratch.path() / "parent");
    const PrivateFolder child = EnsurePrivateFolder(parent, "child");
    EXPECT_TRUE(child.ok()) << child.refusal();
    // The path is put together from the parent's recorded path, so after the move it no longer
    // tells where the child really is.
    EXPECT_EQ(child.path, scratch.path() / "parent" / "child");
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "moved" / "child"));
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "parent" / "child"));
    EXPECT_EQ(modeOf(scratch.path() / "moved" / "child"), 0700u);
}

// One open folder serves all users of a path while any holds it; a folder removed meanwhile is opened anew,
// and a refused one is not kept.
TEST(TempFolder, ASharedFolderIsOpenedOnceWhileHeld)
{
    const ScratchFolder scratch;
    const std::filesystem::path path = scratch.path() / "shared";
    // A missing folder is not created here, and the result is still a non-null pointer, to a
    // folder whose ok() is false. Since the call after creation succeeds, that refusal was not
    // remembered.
    EXPECT_FALSE(SharedPrivateFolder(path)->ok()) << "missing";
    // Created with whatever mode the umask leaves, often 0755, and still expected to be accepted.
    ASSERT_TRUE(std::filesystem::create_directory(path));
    const std::shared_ptr<const PrivateFolder> first = SharedPrivateFolder(path);
    ASSERT_TRUE(first->ok()) << first->refusal();
    EXPECT_EQ(SharedPrivateFolder(path), first);
    // first is still held here, so a lookup by path alone would return the removed folder. The
    // call has to notice that the path now leads to a different directory.
    std::filesystem::remove(path);
    ASSERT_TRUE(std::filesystem::create_directory(path));
    const std::shared_ptr<const PrivateFolder> again = SharedPrivateFolder(path);
    EXPECT_NE(again, first);
    EXPECT_TRUE(again->ok());
    EXPECT_EQ(SharedPrivateFolder(path), again);
}

// The file layer opens only regular files of this user, relative to the open folder, and never waits on a
// FIFO put in a file's place.
TEST(FileLayer, OpensOnlyRegularFilesOfThisUser)
{
    const ScratchFolder scratch;
    const PrivateFolder folder = EnsurePrivateFolder(scratch.path() / "own");
    ASSERT_TRUE(folder.ok());
    const FileLayer& layer = SystemFileLayer();
    const FileLayer::Created created = layer.createUnique(folder.handle, "qzf", ".tmp");
    // An empty name is how createUnique reports failure.
    ASSERT_FALSE(created.name.empty());
    { std::ofstream(folder.path / created.name) << "data"; }
    // The order matters: kWriteReplace empties the file, so it comes last and the size check after
    // the loop sees its effect.
    for (const FileLayer::Access access :
         {FileLayer::Access::kRead, FileLayer::Access::kWrite, FileLayer::Access::kWriteReplace}) {
        const FileLayer::Opened opened = layer.open(folder.handle, created.name, access);
        EXPECT_GE(opened.fd, 0);
        EXPECT_EQ(layer.close(opened.fd), 0);
    }
    EXPECT_EQ(std::filesystem::file_size(folder.path / created.name), 0u) << "replacing empties the file";

    // A plain open for reading waits until a writer appears, and none ever does here, so an
    // implementation that waited would hang the test.
    ASSERT_EQ(::mkfifo((folder.path / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(layer.open(folder.handle, "fifo", FileLayer::Access::kRead).error, EINVAL);
    // The link leads to a file that was just opened successfully, so ELOOP can only come from
    // refusing the link itself.
    std::filesystem::create_symlink(folder.path / created.name, folder.path / "link");
    EXPECT_EQ(layer.open(folder.handle, "link", FileLayer::Access::kRead).error, ELOOP);

    // GTEST_SKIP returns from the test, so the checks above have already run for an ordinary user
    // although the result reads as skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another user can only be made as root";
    { std::ofstream(folder.path / "foreign") << "theirs"; }
    ASSERT_EQ(::chown((folder.path / "foreign").c_str(), ::geteuid() + 1000, ::getegid()), 0);
    // Root could open this file by ordinary permissions, so EPERM has to come from the layer's own
    // comparison of owners.
    for (const FileLayer::Access access :
         {FileLayer::Access::kRead, FileLayer::Access::kWrite, FileLayer::Access::kWriteReplace})
        EXPECT_EQ(layer.open(folder.handle, "foreign", access).error, EPERM);
    // "theirs" is 6 bytes. The owner must be checked before truncating, or kWriteReplace would
    // empty the file and only then refuse it.
    EXPECT_EQ(std::filesystem::file_size(folder.path / "foreign"), 6u) << "a refused file is left as it is";
}

} // namespace
} // namespace vortal
