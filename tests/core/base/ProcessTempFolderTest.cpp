#include "core/base/ProcessTempFolder.h"

#include "core/base/CFileBacker.h"
#include "core/images/TempFolderCleanup.h"
#include "platform/os/FileLayer.h"
#include "support/ScratchFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortal {
namespace {

using test::ScopedEnv;
using test::ScratchFolder;

/// A temporary root of the test's own, so that no process folder is left in the real one.
class ProcessTempFolderTest : public ::testing::Test
{
protected:
    ScratchFolder m_scratch;
    ScopedEnv m_tmpdir{"TMPDIR", m_scratch.path().c_str()};
    std::filesystem::path m_engineFolder =
        m_scratch.path() / ("vortalexpress-" + std::to_string(::geteuid())) / kEngineTempFolderName;
};

TEST_F(ProcessTempFolderTest, IsAPrivateFolderOfThisProcessUnderTheEngineFolder)
{
    const ProcessFolder held = ProcessTempFolder();
    const std::filesystem::path folder = held.path();
    ASSERT_TRUE(held.isHeld()) << held.refusal();
    EXPECT_EQ(folder, m_engineFolder / std::to_string(::getpid()));
    for (const std::filesystem::path& level : {folder.parent_path(), folder}) {
        struct stat info
        {};
        ASSERT_EQ(::lstat(level.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u) << level;
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
    EXPECT_EQ(ProcessTempFolder().path(), folder);

    std::filesystem::path made;
    {
        CFileBacker backer;
        backer.SetDirectory(folder);
        ASSERT_EQ(backer.CreateBackingFile(), kErrNone);
        made = backer.FileName();
        EXPECT_EQ(made.parent_path(), folder);
    }
    EXPECT_FALSE(std::filesystem::exists(made));
}

// Whatever makes a process folder also holds its lock file, so that the clean-up of another process can
// always tell whether the folder is still in use, and removes it once it is not.
TEST_F(ProcessTempFolderTest, EveryProcessFolderCanBeJudgedByTheCleanUp)
{
    const std::string name = ProcessIdText();
    const auto judge = [&] {
        const FolderHandle base = FolderHandle::open(m_engineFolder);
        ProcessLock lock;
        return LockLiveness(base, name, &lock);
    };
    {
        const ProcessFolder held = ProcessTempFolder();
        ASSERT_TRUE(held.isHeld()) << held.refusal();
        EXPECT_TRUE(std::filesystem::is_regular_file(held.path() / kProcessLockFileName));
        EXPECT_EQ(judge(), FolderProcess::kRunning);
    }
    EXPECT_EQ(judge(), FolderProcess::kEnded);
    // Another process's clean-up (this one's folder is not its own) removes it.
    TempFolderCleanup(m_engineFolder, "0", CurrentUserId()).removeStale();
    EXPECT_FALSE(std::filesystem::exists(m_engineFolder / name));
}

TEST_F(ProcessTempFolderTest, AFolderThatCannotBeMadeOrLockedIsNotHeld)
{
    const PrivateFolder base = EngineTempFolder();
    ASSERT_TRUE(base.ok()) << base.refusal();
    // A file in place of the folder; a folder in place of its lock file; a link in place of the folder.
    { std::ofstream(m_engineFolder / "101") << "x"; }
    ASSERT_TRUE(std::filesystem::create_directories(m_engineFolder / "102" / kProcessLockFileName));
    std::filesystem::create_directory_symlink(m_scratch.path(), m_engineFolder / "103");
    for (const char* name : {"101", "102", "103"}) {
        const ProcessFolder held = HoldProcessFolder(base, name);
        EXPECT_FALSE(held.isHeld()) << name;
        EXPECT_TRUE(held.path().empty()) << name;
        EXPECT_NE(held.refusal().find((m_engineFolder / name).string()), std::string::npos) << held.refusal();
    }
}

} // namespace
} // namespace vortal
