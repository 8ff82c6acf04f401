/*
 * Runs the stale-folder clean-up on real directory trees below the test temp folder and checks
 * what is left on disk. The fixture makes the base folder, each fixture test fills it with process
 * folders, and the clean-up judges them through a callback or, when none is passed, through their
 * lock files. The broadest test snapshots the tree first and erases the paths that should go, so a
 * wrong deletion and a wrong survivor both fail. Cases that need files of a foreign user run only
 * as root.
 */
#include "core/images/TempFolderCleanup.h"

#include "core/base/ProcessTempFolder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

namespace vortal {
namespace fs = std::filesystem;
namespace {

// Used only when the effective user is 0, so it differs from the user running the test.
constexpr uint32_t kForeignUser = 54321;

void touch(const fs::path& file)
{
    // The temporary stream closes at the end of the statement, so the file exists on return. It
    // creates no folders: the parent must be there already.
    std::ofstream(file) << "x";
}

/// Every path under root (links as they are, not followed), relative to root.
std::set<std::string> treeOf(const fs::path& root)
{
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        paths.insert(fs::relative(it->path(), root).string());
    return paths;
}

/// A temporary tree whose root path holds this process's id, so that a clean-up that found the base by
/// the id's digits would go wrong.
class CleanupFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_own = std::to_string(::getpid());
        m_root = fs::path(::testing::TempDir()) / ("cleanup-" + m_own + "-" + m_own) / m_own;
        // Deletes from the parent because m_root itself ends in the bare id. Leftovers of an
        // earlier process with the same id would otherwise enter the snapshot.
        fs::remove_all(m_root.parent_path());
        m_base = m_root / kEngineTempFolderName;
        fs::create_directories(m_base);
    }
    void TearDown() override { fs::remove_all(m_root.parent_path()); }

    // Can be called again for the same name, which is how one folder gets several files.
    fs::path folder(const std::string& name)
    {
        fs::create_directories(m_base / name);
        return m_base / name;
    }

    // The process id in decimal, which is also the name of the own folder below m_base.
    std::string m_own;
    fs::path m_root;
    fs::path m_base;
};

TEST_F(CleanupFixture, RemovesExactlyTheEngineFilesOfEndedProcesses)
{
    // Giving files to another user needs root, so those cases and their expectations depend on
    // this flag.
    const bool root = ::geteuid() == 0;
    touch(folder(m_own) / "qzf1.tmp");
    for (const char* file : {"qzfA.tmp", "qzp12.tmp", kProcessLockFileName})
        touch(folder("12345") / file);
    // Only qzf2.tmp matches here. The other names differ at the start or the end, and because they
    // stay, the folder and its lock file stay too.
    for (const char* file : {"qzf2.tmp", "notes.txt", ".qzf3.tmp", "qzf4.tmpx", kProcessLockFileName})
        touch(folder("23456") / file);
    touch(folder("777") / "qzf5.tmp");
    touch(folder("888") / "qzf6.tmp");
    for (const char* name : {"abc", "12a", "000", "-1"})
        touch(folder(name) / "qzf7.tmp");
    touch(m_base / "13579"); // a file with a process name
    const fs::path elsewhere = m_root / "elsewhere";
    fs::create_directories(elsewhere);
    touch(elsewhere / "qzf8.tmp");
    // A numeric name that leads out of the base: following it would reach qzf8.tmp, which also
    // matches a pattern.
    fs::create_directory_symlink(elsewhere, m_base / "999");
    touch(folder("31337") / "qzp9.tmp");
    // The link's own name matches, yet it has to stay, so 31337 loses qzp9.tmp but is not removed
    // itself.
    fs::create_symlink(elsewhere / "qzf8.tmp", m_base / "31337" / "qzf9.tmp");
    if (root) {
        touch(folder("4444") / "qzf10.tmp");
        ASSERT_EQ(::chown((m_base / "4444").c_str(), kForeignUser, kForeignUser), 0);
        touch(folder("55555") / "qzf11.tmp");
        touch(m_base / "55555" / "qzp12.tmp");
        // Here the folder is the user's own and one file is not: qzp12.tmp goes, qzf11.tmp stays
        // and keeps the folder.
        ASSERT_EQ(::chown((m_base / "55555" / "qzf11.tmp").c_str(), kForeignUser, kForeignUser), 0);
    }

    // 4444, 999 and the own folder are listed as ended although they must not be asked about. If
    // the clean-up did ask, the answer would not protect them.
    const std::map<std::string, FolderProcess> verdicts = {
        {"12345", FolderProcess::kEnded}, {"23456", FolderProcess::kEnded}, {"777", FolderProcess::kRunning},
        {"888", FolderProcess::kUnknown}, {"31337", FolderProcess::kEnded}, {"55555", FolderProcess::kEnded},
        {"4444", FolderProcess::kEnded},  {"999", FolderProcess::kEnded},   {m_own, FolderProcess::kEnded},
    };
    std::set<std::string> expected = treeOf(m_base);
    std::set<std::string> asked;
    // Records each name and leaves the lock argument alone, so the verdict is all the clean-up
    // gets.
    const LivenessCheck check = [&](const FolderHandle&, const std::string& name, ProcessLock*) {
        asked.insert(name);
        const auto found = verdicts.find(name);
        return found != verdicts.end() ? found->second : FolderProcess::kUnknown;
    };
    TempFolderCleanup(m_base, m_own, CurrentUserId(), check).removeStale();

    // A set, because directory iteration has no fixed order.
    std::set<std::string> expectedAsked = {"12345", "23456", "777", "888", "31337"};
    // The lock file's name is spelled out, so it must follow kProcessLockFileName: erase ignores
    // an unknown path, and the tree comparison would then fail.
    for (const char* gone : {"12345", "12345/qzfA.tmp", "12345/qzp12.tmp", "12345/.process.lock",
                             "23456/qzf2.tmp", "31337/qzp9.tmp"})
        expected.erase(gone);
    if (root) {
        expectedAsked.insert("55555");
        expected.erase("55555/qzp12.tmp");
    }
    EXPECT_EQ(asked, expectedAsked); // never the own folder, a link, a foreign folder or a non-number
    EXPECT_EQ(treeOf(m_base), expected);
    EXPECT_TRUE(fs::exists(elsewhere / "qzf8.tmp"));
}

TEST_F(CleanupFixture, SomeoneElsesBaseIsNotTouched)
{
    touch(folder("12345") / "qzf1.tmp");
    const LivenessCheck ended = [](const FolderHandle&, const std::string&, ProcessLock*) {
        return FolderProcess::kEnded;
    };
    // Passing another user id makes the base look foreign without root. The check calls everything
    // ended, so only the ownership test can save the file.
    TempFolderCleanup(m_base, m_own, CurrentUserId() + 1, ended).removeStale();
    EXPECT_TRUE(fs::exists(m_base / "12345" / "qzf1.tmp"));
}

TEST_F(CleanupFixture, TheLockDecidesWhichProcessHasEnded)
{
    touch(folder("1001") / "qzf1.tmp");
    touch(folder("1002") / "qzf1.tmp");
    touch(folder("1003") / "qzf1.tmp");
    const FolderHandle base = FolderHandle::open(m_base);
    ASSERT_TRUE(base.isOpen());
    ProcessLock running = ProcessLock::holdShared(base.openSub("1001"), kProcessLockFileName);
    ASSERT_TRUE(running.isHeld());
    {
        // The inner scope ends the lock but leaves its file, which is what tells 1002 from 1003.
        ProcessLock ended = ProcessLock::holdShared(base.openSub("1002"), kProcessLockFileName);
        ASSERT_TRUE(ended.isHeld());
    } // released: as if its process had gone
    // 1003 has no lock file: it cannot be asked.

    ProcessLock probe;
    EXPECT_EQ(LockLiveness(base, "1001", &probe), FolderProcess::kRunning);
    EXPECT_FALSE(probe.isHeld());
    EXPECT_EQ(LockLiveness(base, "1003", &probe), FolderProcess::kUnknown);

    // With no callback the locks decide: 1001 is held, 1002 is free and goes, 1003 gives no answer
    // and is kept.
    TempFolderCleanup(m_base, m_own, CurrentUserId()).removeStale();
    EXPECT_TRUE(fs::exists(m_base / "1001" / "qzf1.tmp"));
    EXPECT_FALSE(fs::exists(m_base / "1002"));
    EXPECT_TRUE(fs::exists(m_base / "1003" / "qzf1.tmp"));
}

TEST_F(CleanupFixture, AtTheEndTheOwnFolderGoesOnlyWhenNoOtherEngineHoldsIt)
{
    const FolderHandle base = FolderHandle::open(m_base);
    touch(folder(m_own) / "qzf1.tmp");
    ProcessLock mine = ProcessLock::holdShared(base.openSub(m_own), kProcessLockFileName);
    ProcessLock otherEngine = ProcessLock::holdShared(base.openSub(m_own), kProcessLockFileName);
    ASSERT_TRUE(mine.isHeld());
    ASSERT_TRUE(otherEngine.isHeld());

    const TempFolderCleanup cleanup(m_base, m_own, CurrentUserId());
    // The passed lock is released even though the folder stays, because the second shared lock
    // still holds it.
    cleanup.removeAtEnd(mine);
    EXPECT_FALSE(mine.isHeld());
    EXPECT_TRUE(fs::exists(m_base / m_own / "qzf1.tmp"));

    cleanup.removeAtEnd(otherEngine);
    EXPECT_FALSE(otherEngine.isHeld());
    EXPECT_FALSE(fs::exists(m_base / m_own));
}

TEST(TempFolderCleanupTest, NamesAndPatterns)
{
    // Leading zeros are fine as long as the value is not zero: 0001 passes, 000 does not.
    for (const char* name : {"1", "12345", "0001"})
        EXPECT_TRUE(TempFolderCleanup::isProcessFolderName(name)) << name;
    for (const char* name : {"", "0", "000", "12a", "-1", " 1", "1.0"})
        EXPECT_FALSE(TempFolderCleanup::isProcessFolderName(name)) << name;
    // Nothing is needed between prefix and suffix, but both must sit exactly at the ends.
    EXPECT_TRUE(TempFolderCleanup::isEngineFileName("qzf.tmp", "qzf"));
    EXPECT_TRUE(TempFolderCleanup::isEngineFileName("qzfBEEF.tmp", "qzf"));
    EXPECT_FALSE(TempFolderCleanup::isEngineFileName("qzp1.tmp", "qzf"));
    EXPECT_FALSE(TempFolderCleanup::isEngineFileName(".qzf1.tmp", "qzf"));
    EXPECT_FALSE(TempFolderCleanup::isEngineFileName("qzf1.tmp~", "qzf"));
    EXPECT_FALSE(TempFolderCleanup::isEngineFileName("qzf.tm", "qzf"));
}

} // namespace
} // namespace vortal
