#include "RecordTestSupport.h"
#include "core/base/FixedWideString.h"
#include "core/base/ProcessTempFolder.h"
#include "core/images/CImageRecord.h"
#include "pipeline/frame/TImageRecDest.h"
#include "support/Watchdog.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace vortal::test {
namespace {

/// A pipe that keeps a file in the temporary folder and notes, when it goes, whether the folder was still
/// there for it to remove its file from.
class FilePipe : public Tpipe
{
public:
    FilePipe(CollaboratorHub* hub, std::filesystem::path file, bool* folderWasThere)
        : Tpipe(hub, 1), m_file(std::move(file)), m_folderWasThere(folderWasThere)
    {
        std::ofstream(m_file) << "rotation buffer";
    }
    ~FilePipe() override
    {
        *m_folderWasThere = std::filesystem::exists(m_file);
        std::filesystem::remove(m_file);
    }

private:
    std::filesystem::path m_file;
    bool* m_folderWasThere;
};

class CImageBaseTest : public RecordFixture
{
protected:
    ImageIdList idList() const { return *static_cast<ImageIdList*>(m_probe->CoGetPointer(kIMimageIdList)); }
};

TEST_F(CImageBaseTest, IdsGrowAreNotReusedAndWrap)
{
    EXPECT_EQ(m_store->newImage(), 1u);
    EXPECT_EQ(m_store->newImage(), 2u);
    EXPECT_EQ(m_store->newImage(), 3u);
    m_store->deleteRecord(2);
    EXPECT_FALSE(m_store->hasRecord(2));
    EXPECT_EQ(m_store->newImage(), 4u);
    EXPECT_EQ(m_probe->CoGetValue(kIMimageCount), 3);

    m_store->setNextId(UINT32_MAX);
    EXPECT_EQ(m_store->allocateImageId(), UINT32_MAX);
    EXPECT_EQ(m_store->allocateImageId(), 2u); // 0 skipped, 1 in use, 2 free again after the wrap
}

TEST_F(CImageBaseTest, AllCandidatesInUseGiveNoImage)
{
    for (uint32_t i = 0; i < CImageBase::kIdCandidates; ++i)
        ASSERT_NE(m_store->newImage(), 0u);
    m_store->setNextId(1);
    EXPECT_EQ(m_store->newImage(), 0u);
    EXPECT_EQ(m_store->recordCount(), CImageBase::kIdCandidates);
}

TEST_F(CImageBaseTest, IdListIsSortedNotInSlotOrder)
{
    for (int i = 0; i < 3; ++i)
        m_store->newImage();
    m_store->deleteRecord(1);
    EXPECT_EQ(m_store->newImage(), 4u); // takes the freed slot 0
    EXPECT_EQ(idList(), (ImageIdList{2, 3, 4}));
}

TEST_F(CImageBaseTest, KindAndTextPerImage)
{
    const uint32_t id = m_store->newImage();
    EXPECT_EQ(m_probe->CoGetValueKeyed(kIMimageKind, id), CImageRecord::kDefaultKind);
    ASSERT_TRUE(m_probe->CoPutValueKeyed(kIMimageKind, 7, id));
    EXPECT_EQ(m_probe->CoGetValueKeyed(kIMimageKind, id), 7);
    EXPECT_EQ(m_probe->CoGetPointerKeyed(kIMimageString, id), nullptr);
    std::wstring text = L"Region 1";
    ASSERT_TRUE(m_probe->CoPutPointerKeyed(kIMimageString, &text, id));
    auto* stored = static_cast<FixedWideString*>(m_probe->CoGetPointerKeyed(kIMimageString, id));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->str(), text);
    // No record: 0, null, nothing stored.
    ASSERT_TRUE(m_probe->CoPutValueKeyed(kIMimageKind, 9, id + 1));
    EXPECT_EQ(m_probe->CoGetValueKeyed(kIMimageKind, id + 1), 0);
    EXPECT_EQ(m_probe->CoGetPointerKeyed(kIMimageString, id + 1), nullptr);
}

// The name is empty, never a folder that is not there or not held: a file in the folder's place (as on a
// volume where it cannot be made), a folder in place of its lock file, a link in place of the folder.
TEST_F(CImageBaseTest, TempDirNameIsEmptyWhenTheOwnFolderCannotBeMadeOrLocked)
{
    std::ofstream(m_base / "101") << "x";
    std::filesystem::create_directories(m_base / "102" / kProcessLockFileName);
    std::filesystem::create_directory_symlink(m_root, m_base / "103");
    for (const char* name : {"101", "102", "103"}) {
        CImageBase store(m_hub.hub(), TempFolderPlan{m_base, name, {}});
        EXPECT_EQ(store.tempDirName(), std::filesystem::path()) << name;
        EXPECT_FALSE(store.holdsFolderLock()) << name;
    }
    // A base that is refused gives an empty name as well.
    CImageBase store(m_hub.hub(), TempFolderPlan{m_base / "101", "1", {}});
    EXPECT_EQ(store.tempDirName(), std::filesystem::path());
    EXPECT_TRUE(std::filesystem::is_regular_file(m_base / "101"));
}

TEST_F(CImageBaseTest, TempFolderIsMadeLockedCleanedAndRemovedLast)
{
    // A stale folder of an ended process, a running one, and a non-number.
    const auto make = [&](const std::string& name, const char* file) {
        std::filesystem::create_directories(m_base / name);
        std::ofstream(m_base / name / file) << "x";
    };
    make("12345", "qzf1.tmp");
    make("12345", kProcessLockFileName);
    make("23456", "qzp1.tmp");
    make("junk", "qzf1.tmp");
    const FolderHandle base = FolderHandle::open(m_base);
    ProcessLock running = ProcessLock::holdShared(base.openSub("23456"), kProcessLockFileName);
    ASSERT_TRUE(running.isHeld());

    auto* folder = static_cast<std::filesystem::path*>(m_probe->CoGetPointer(kIMtempDirName));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(*folder, ownFolder()); // the base is its own field, never cut from the path at the id
    EXPECT_EQ(m_store->baseFolder(), m_base);
    EXPECT_TRUE(std::filesystem::is_directory(ownFolder()));
    EXPECT_TRUE(m_store->holdsFolderLock());
    EXPECT_FALSE(std::filesystem::exists(m_base / "12345"));
    EXPECT_TRUE(std::filesystem::exists(m_base / "23456" / "qzp1.tmp"));
    EXPECT_TRUE(std::filesystem::exists(m_base / "junk" / "qzf1.tmp"));

    // Another engine's clean-up sees this folder as running.
    ProcessLock probe;
    EXPECT_EQ(LockLiveness(base, m_own, &probe), FolderProcess::kRunning);

    // Buffers fill the folder; the store's end removes them with the records, then the folder.
    const uint32_t id = m_store->newImage();
    CImageRecord* record = m_store->findRecord(id);
    const TestImage image = TestImage::pattern(kFmtGray16, 4, 4);
    TestSource source(m_hub.hub(), image, 4);
    TImageRecDest* dest = record->buffer(kImageBuffer, kFullRes);
    ASSERT_EQ(dest->setSource(&source), kErrNone);
    ASSERT_TRUE(runChain(*dest, 4).ok());
    ASSERT_EQ(dest->setSource(nullptr), kErrNone);
    EXPECT_EQ(dest->buffer()->FileName().parent_path(), ownFolder());
    std::ofstream(ownFolder() / "qzp7.tmp") << "left by a spool";
    bool pipeFoundItsFile = false;
    ASSERT_TRUE(m_store->setPipe(
        std::make_unique<FilePipe>(m_hub.hub(), ownFolder() / "qzf9.tmp", &pipeFoundItsFile), id));

    m_store.reset();
    EXPECT_TRUE(pipeFoundItsFile); // the clean-up ran after the pipes were gone
    EXPECT_FALSE(std::filesystem::exists(ownFolder()));
    EXPECT_TRUE(std::filesystem::exists(m_base / "23456" / "qzp1.tmp"));
}

/// Another process's clean-up that took the own folder's lock just before this engine locked it: it
/// empties and removes the folder while the engine waits for the lock.
class CImageBaseCleanupRaceThread : public RecordFixture
{};

TEST_F(CImageBaseCleanupRaceThread, AFolderRemovedWhileTheEngineWaitsForItsLockIsMadeAgain)
{
    const Watchdog watchdog(std::chrono::seconds(20));
    std::filesystem::create_directories(ownFolder());
    std::ofstream(ownFolder() / kProcessLockFileName) << "";
    const FolderHandle base = FolderHandle::open(m_base);
    ProcessLock cleanup;
    ASSERT_EQ(ProcessLock::tryExclusive(base.openSub(m_own), kProcessLockFileName, CurrentUserId(), &cleanup),
              ProcessLock::Outcome::kTaken);

    std::thread other([&] {
        // Long enough for the engine to be waiting on the lock; the removal is right at any moment after
        // the engine made its folder.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::filesystem::remove(ownFolder() / kProcessLockFileName);
        std::filesystem::remove(ownFolder());
        cleanup.release();
    });
    auto* folder = static_cast<std::filesystem::path*>(m_probe->CoGetPointer(kIMtempDirName));
    other.join();
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    EXPECT_TRUE(m_store->holdsFolderLock());
    ProcessLock probe;
    EXPECT_EQ(LockLiveness(base, m_own, &probe), FolderProcess::kRunning);
}

} // namespace
} // namespace vortal::test
