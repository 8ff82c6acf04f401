#include "core/base/CFileBacker.h"

#include "core/base/ProcessTempFolder.h"
#include "platform/os/TempFolder.h"
#include "support/FaultyFileLayer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <random>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vortal {
namespace {

using test::FaultyFileLayer;
using test::PrivateScratchFolder;

/// A storage object that fills the memory block as its owners do.
class TestBacker : public CFileBacker
{
public:
    using CFileBacker::CFileBacker;

    void putData(const std::vector<uint8_t>& bytes)
    {
        auto block = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), block.get());
        SetMemory(std::move(block), bytes.size(), MemorySource::kNewData);
    }
    /// Reloads the file's contents into memory, as a reader does before using the data again.
    void reload()
    {
        const std::vector<uint8_t> bytes = fileBytes(FileName());
        auto block = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), block.get());
        SetMemory(std::move(block), bytes.size(), MemorySource::kReadFromFile);
    }
    void markChanged() { MarkDirty(); }
    std::vector<uint8_t> memoryBytes() const { return {Memory().begin(), Memory().end()}; }

    static std::vector<uint8_t> fileBytes(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

std::vector<uint8_t> randomBytes(size_t count, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(generator());
    return bytes;
}

class CFileBackerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(m_folder.path().empty()); }

    PrivateScratchFolder m_folder;
    FaultyFileLayer m_layer;
};

TEST_F(CFileBackerTest, CreatesOneExclusivePrivateFileNamedLikeASystemTemporaryFile)
{
    TestBacker backer(m_layer);
    EXPECT_EQ(backer.ShortName(), "-------");
    EXPECT_FALSE(backer.HasFile());
    EXPECT_EQ(backer.CreateBackingFile(), kErrInvalid) << "no directory yet";
    EXPECT_FALSE(backer.HasFile());

    backer.SetDirectory(m_folder.path());
    ASSERT_EQ(backer.CreateBackingFile(), kErrNone);
    ASSERT_TRUE(backer.HasFile());
    EXPECT_TRUE(std::regex_match(backer.ShortName(), std::regex("qzf[0-9A-F]{1,4}\\.tmp")))
        << backer.ShortName();
    EXPECT_EQ(backer.FileName(), m_folder.path() / backer.ShortName());

    struct stat info
    {};
    ASSERT_EQ(::lstat(backer.FileName().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);

    const std::filesystem::path first = backer.FileName();
    ASSERT_EQ(backer.CreateBackingFile(), kErrNone);
    EXPECT_EQ(backer.FileName(), first);
    EXPECT_EQ(m_folder.entries().size(), 1u);
}

TEST_F(CFileBackerTest, ManyBackersInOneFolderGetDistinctFilesAndRemoveThem)
{
    std::vector<std::unique_ptr<TestBacker>> backers;
    for (int i = 0; i < 200; ++i) {
        backers.push_back(std::make_unique<TestBacker>(m_layer));
        backers.back()->SetDirectory(m_folder.path());
        ASSERT_EQ(backers.back()->CreateBackingFile(), kErrNone);
    }
    EXPECT_EQ(m_folder.entries().size(), 200u);
    backers.clear();
    EXPECT_TRUE(m_folder.entries().empty());
}

struct SpillCase
{
    const char* name;
    bool spillFirst;  ///< spill once and reload the file into memory before the spill under test
    bool changeAfter; ///< change the memory after the reload
    bool removeFile;  ///< delete the backing file before the spill under test
    bool expectWrite; ///< the spill under test writes the file
};

void PrintTo(const SpillCase& c, std::ostream* out)
{
    *out << c.name;
}

class CFileBackerSpillTest : public CFileBackerTest, public ::testing::WithParamInterface<SpillCase>
{};

TEST_P(CFileBackerSpillTest, TheFileHoldsTheDataAfterEverySpill)
{
    const SpillCase& c = GetParam();
    TestBacker backer(m_layer);
    backer.SetDirectory(m_folder.path());
    std::vector<uint8_t> data = randomBytes(1000, 7);
    backer.putData(data);
    EXPECT_EQ(backer.State(), BackerState::kInMemory);
    EXPECT_TRUE(backer.Dirty());

    if (c.spillFirst) {
        ASSERT_EQ(backer.SpillToFile(), kErrNone);
        backer.reload();
        EXPECT_FALSE(backer.Dirty());
        if (c.changeAfter) {
            data = randomBytes(1000, 8);
            std::copy(data.begin(), data.end(), backer.Memory().begin());
            backer.markChanged();
        }
    }
    if (c.removeFile)
        backer.RemoveBackingFile();

    const int callsBefore = m_layer.writeCalls;
    ASSERT_EQ(backer.SpillToFile(), kErrNone);
    EXPECT_EQ(m_layer.writeCalls > callsBefore, c.expectWrite);
    EXPECT_EQ(backer.State(), BackerState::kOnDisk);
    EXPECT_TRUE(backer.Memory().empty());
    EXPECT_FALSE(backer.Dirty());
    EXPECT_EQ(TestBacker::fileBytes(backer.FileName()), data);

    // A second spill in state 2 does nothing.
    const int callsAfter = m_layer.writeCalls;
    ASSERT_EQ(backer.SpillToFile(), kErrNone);
    EXPECT_EQ(m_layer.writeCalls, callsAfter);
    EXPECT_EQ(TestBacker::fileBytes(backer.FileName()), data);
}

INSTANTIATE_TEST_SUITE_P(Cases, CFileBackerSpillTest,
                         ::testing::Values(SpillCase{"DirtyNewData", false, false, false, true},
                                           SpillCase{"CleanCopyOfTheFile", true, false, false, false},
                                           SpillCase{"ChangedAfterReload", true, true, false, true},
                                           SpillCase{"CleanButFileDeleted", true, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CFileBackerTest, DestructionDeletesTheFileAndOnlyTheFile)
{
    const std::filesystem::path other = m_folder.path() / "keep.txt";
    std::ofstream(other) << "x";
    std::filesystem::path made;
    {
        TestBacker backer(m_layer);
        backer.SetDirectory(m_folder.path());
        backer.putData(randomBytes(10, 1));
        ASSERT_EQ(backer.SpillToFile(), kErrNone);
        made = backer.FileName();
        EXPECT_TRUE(std::filesystem::exists(made));
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    {
        TestBacker neverFiled(m_layer);
        neverFiled.SetDirectory(m_folder.path());
        neverFiled.putData(randomBytes(10, 2));
    }
    EXPECT_EQ(m_folder.entries(), std::vector<std::string>{"keep.txt"});
}

struct FaultCase
{
    const char* name;
    void (*inject)(FaultyFileLayer&);
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class CFileBackerFaultTest : public CFileBackerTest, public ::testing::WithParamInterface<FaultCase>
{};

TEST_P(CFileBackerFaultTest, AFailedSpillKeepsTheDataAndLeavesNoFile)
{
    TestBacker backer(m_layer);
    backer.SetDirectory(m_folder.path());
    const std::vector<uint8_t> data = randomBytes(1000, 3);
    backer.putData(data);

    GetParam().inject(m_layer);
    EXPECT_EQ(backer.SpillToFile(), kErrTempFile);
    EXPECT_EQ(backer.State(), BackerState::kInMemory);
    EXPECT_TRUE(backer.Dirty());
    EXPECT_EQ(backer.memoryBytes(), data);
    EXPECT_FALSE(backer.HasFile());
    EXPECT_TRUE(m_folder.entries().empty());

    // Once the fault is gone the same data reaches the file.
    m_layer = FaultyFileLayer();
    ASSERT_EQ(backer.SpillToFile(), kErrNone);
    EXPECT_EQ(TestBacker::fileBytes(backer.FileName()), data);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CFileBackerFaultTest,
    ::testing::Values(FaultCase{"FolderNotWritable", [](FaultyFileLayer& l) { l.createError = EACCES; }},
                      FaultCase{"DiskFull", [](FaultyFileLayer& l) { l.diskSpaceLeft = 500; }},
                      FaultCase{"DiskFullAtOnce", [](FaultyFileLayer& l) { l.diskSpaceLeft = 0; }},
                      FaultCase{"OpenFails", [](FaultyFileLayer& l) { l.openError = EIO; }},
                      FaultCase{"CloseFails", [](FaultyFileLayer& l) { l.closeError = EIO; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The folder is held from the first file on: a folder moved aside after that, and another one (with a
// file of the same name, as someone who could write to the root might plant) put at its path, changes
// nothing; the data goes into the folder that was checked, and is read back from it.
TEST_F(CFileBackerTest, TheFolderIsHeldNotFoundAgainByPath)
{
    const std::filesystem::path folder = m_folder.path() / "own";
    const std::filesystem::path movedAside = m_folder.path() / "moved";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    TestBacker backer(m_layer);
    backer.SetDirectory(folder);
    ASSERT_EQ(backer.CreateBackingFile(), kErrNone);
    const std::string name = backer.ShortName();

    std::filesystem::rename(folder, movedAside);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    {
        std::ofstream(folder / name) << "planted";
    }

    const std::vector<uint8_t> data = randomBytes(3000, 11);
    backer.putData(data);
    ASSERT_EQ(backer.SpillToFile(), kErrNone);
    EXPECT_EQ(TestBacker::fileBytes(movedAside / name), data);
    const std::vector<uint8_t> planted{'p', 'l', 'a', 'n', 't', 'e', 'd'};
    EXPECT_EQ(TestBacker::fileBytes(folder / name), planted) << "wrote into the folder now at the path";

    backer.RemoveBackingFile();
    EXPECT_FALSE(std::filesystem::exists(movedAside / name));
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << "deleted the planted file";
}

TEST_F(CFileBackerTest, TheFilesOfOneFolderShareOneDescriptor)
{
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = openDescriptors();
    std::vector<std::unique_ptr<TestBacker>> backers;
    for (int i = 0; i < 50; ++i) {
        backers.push_back(std::make_unique<TestBacker>(m_layer));
        backers.back()->SetDirectory(m_folder.path());
        ASSERT_EQ(backers.back()->CreateBackingFile(), kErrNone);
    }
    EXPECT_LE(openDescriptors() - before, 2);
    EXPECT_EQ(m_folder.entries().size(), 50u);
}

TEST_F(CFileBackerTest, AFolderThatIsNotPrivateToThisUserIsRefused)
{
    const std::filesystem::path real = m_folder.path() / "real";
    const std::filesystem::path link = m_folder.path() / "link";
    ASSERT_TRUE(std::filesystem::create_directory(real));
    std::filesystem::create_directory_symlink(real, link);
    for (const std::filesystem::path& folder : {link, m_folder.path() / "missing"}) {
        TestBacker backer(m_layer);
        backer.SetDirectory(folder);
        EXPECT_EQ(backer.CreateBackingFile(), kErrTempFile) << folder;
        EXPECT_FALSE(backer.HasFile());
    }
    EXPECT_TRUE(std::filesystem::is_empty(real));
    EXPECT_FALSE(std::filesystem::exists(m_folder.path() / "missing")) << "a missing folder is not made";
}

} // namespace
} // namespace vortal
