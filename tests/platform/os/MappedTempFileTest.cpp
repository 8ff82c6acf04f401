/*
 * Checks memory backed by a temporary file whose name is gone once the mapping exists. create
 * takes a file layer, through which the test makes a chosen step fail, and reports the failed step
 * with its errno. After success and failure alike the scratch folder must be empty.
 */
#include "platform/os/MappedTempFile.h"

#include "support/FaultyFileLayer.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace vortal {
namespace {

TEST(MappedTempFile, MapsReservedMemoryAndLeavesNoFile)
{
    test::PrivateScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const FolderHandle folder = FolderHandle::open(scratch.path());
    ASSERT_TRUE(folder.isOpen());
    test::FaultyFileLayer files;
    {
        MappedTempFile mapped;
        // Three 4096-byte blocks and 17 bytes, so the size is no multiple of the block.
        constexpr uint64_t kBytes = 3 * 4096 + 17;
        ASSERT_EQ(mapped.create(files, folder, "qzg", kBytes).step, MappedTempFile::Step::kNone);
        ASSERT_TRUE(mapped.isMapped());
        EXPECT_TRUE(mapped.name().starts_with("qzg") && mapped.name().ends_with(".tmp")) << mapped.name();
        EXPECT_TRUE(scratch.entries().empty()) << "the name is removed once mapped";
        // The file has no name by now, yet its mapping stays usable until it is unmapped.
        for (uint64_t i = 0; i < kBytes; ++i)
            mapped.data()[i] = static_cast<uint8_t>(i * 7);
        uint64_t sum = 0;
        for (uint64_t i = 0; i < kBytes; ++i)
            sum += mapped.data()[i] == static_cast<uint8_t>(i * 7);
        EXPECT_EQ(sum, kBytes);
        // create on an object that is already mapped replaces the mapping, and size follows the
        // new request.
        ASSERT_EQ(mapped.create(files, folder, "qzg", 10).step, MappedTempFile::Step::kNone) << "a new mapping";
        EXPECT_EQ(mapped.size(), 10u);
    }
    struct Fault
    {
        // The errno each step is to fail with; 0 lets the step through.
        int create, open, reserve, map;
        MappedTempFile::Step step;
        int error;
    };
    for (const Fault& f : {Fault{EACCES, 0, 0, 0, MappedTempFile::Step::kCreate, EACCES},
                           Fault{0, EMFILE, 0, 0, MappedTempFile::Step::kOpen, EMFILE},
                           Fault{0, 0, ENOSPC, 0, MappedTempFile::Step::kReserve, ENOSPC},
                           Fault{0, 0, 0, ENOMEM, MappedTempFile::Step::kMap, ENOMEM}}) {
        // All four are set in each round, which also clears the fault of the round before.
        files.createError = f.create;
        files.openError = f.open;
        files.reserveError = f.reserve;
        files.mapError = f.map;
        MappedTempFile mapped;
        const MappedTempFile::Failure failed = mapped.create(files, folder, "qzg", 4096);
        EXPECT_EQ(failed.step, f.step);
        EXPECT_EQ(failed.error, f.error);
        EXPECT_FALSE(mapped.isMapped());
        EXPECT_TRUE(scratch.entries().empty()) << "nothing left after a failure";
    }
    MappedTempFile empty;
    // An empty mapping is refused with EINVAL. The system layer is used because files still
    // carries the map fault of the last row.
    EXPECT_EQ(empty.create(SystemFileLayer(), folder, "qzg", 0).error, EINVAL);
}

} // namespace
} // namespace vortal
