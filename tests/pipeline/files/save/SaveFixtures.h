#pragma once

// The save job's test bed: an image store with one record holding a closed-formula image, a pipe whose
// save chain is the record's replay with at most an 8-bit conversion, the values a save
// reads on the hub, and a file layer that fails the way a system does.

#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "core/base/TinchRect.h"
#include "core/images/CImageBase.h"
#include "core/images/CImageRecord.h"
#include "pipeline/files/save/TsaveToFileSequencer.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"
#include "pipeline/files/bitmap/CMemMappedBmpFile.h"
#include "pipeline/frame/Tpipe.h"
#include "pipeline/frame/TransformSW.h"
#include "stages/colour/depth/Tconv8.h"
#include "stages/colour/tables/Tpalette256.h"
#include "support/ChainRunner.h"
#include "support/StageHarness.h"
#include "support/JobRunner.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace vortal::test {

/// A file layer that fails on demand: new files refused, a disk that fills up, a failed rename, a small
/// volume; it records the writes it passed on.
class FailingFileLayer : public FileLayer
{
public:
    static constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();
    int createError = 0;
    int renameError = 0;
    mutable uint64_t diskSpaceLeft = kUnlimited;
    uint64_t reportedSpace = kUnlimited;
    struct Write
    {
        uint64_t offset;
        uint64_t bytes;
    };
    mutable std::vector<Write> writes;
    mutable std::vector<uint64_t> resizes;
    /// Called before each write (a test raises the cancel level there, for instance).
    std::function<void()> beforeWrite;

    Created createUnique(const FolderHandle& folder, std::string_view prefix,
                         std::string_view suffix) const override
    {
        if (createError != 0)
            return {{}, createError};
        return FileLayer::createUnique(folder, prefix, suffix);
    }
    Moved writeSome(int fd, std::span<const std::byte> data, uint64_t offset) const override
    {
        if (beforeWrite)
            beforeWrite();
        if (diskSpaceLeft == 0)
            return {0, ENOSPC};
        const uint64_t take = std::min<uint64_t>(data.size(), diskSpaceLeft);
        const Moved moved = FileLayer::writeSome(fd, data.first(take), offset);
        if (diskSpaceLeft != kUnlimited)
            diskSpaceLeft -= moved.bytes;
        writes.push_back({offset, moved.bytes});
        return moved;
    }
    int rename(const FolderHandle& folder, const std::string& from, const std::string& to) const override
    {
        return renameError != 0 ? renameError : FileLayer::rename(folder, from, to);
    }
    int resize(int fd, uint64_t size) const override
    {
        resizes.push_back(size);
        return FileLayer::resize(fd, size);
    }
    Space availableSpace(const std::filesystem::path& path) const override
    {
        return reportedSpace != kUnlimited ? Space{reportedSpace, 0} : FileLayer::availableSpace(path);
    }
    uint64_t bytesWritten() const
    {
        uint64_t n = 0;
        for (const Write& w : writes)
            n += w.bytes;
        return n;
    }
};

/// The image's pipe for the save job's own tests (the scanner pipe's real save chain has a test of its
/// own): the replayed record, then the 8-bit conversion for 16-bit records (bi-level and indexed records go alone), and a
/// stage of the test's after them when it gives one.
class SaveFixturePipe : public Tpipe
{
public:
    SaveFixturePipe(CollaboratorHub* hub, int32_t imageId) : Tpipe(hub, imageId), m_conv8(hub) {}
    ChainBuild buildSaveChain(const IntPair* size, int32_t resolution) override
    {
        askedSize = size != nullptr ? std::optional<IntPair>(*size) : std::nullopt;
        askedResolution = resolution;
        Transform* in = input();
        if (in == nullptr)
            return {nullptr, kErrInvalid};
        const uint32_t format = in->getOutputMap().format();
        const bool sixteen = format == kFmtRgb48 || format == kFmtGray16;
        Transform* last = nullptr;
        if (sixteen)
            last = extra != nullptr ? linkChain({in, &m_conv8, extra}) : linkChain({in, &m_conv8});
        else
            last = extra != nullptr ? linkChain({in, extra}) : linkChain({in});
        return {last, last != nullptr ? kErrNone : kErrNoObject};
    }
    std::optional<IntPair> askedSize;
    int32_t askedResolution = 0;
    /// A stage after the input, when a test wants one.
    Transform* extra = nullptr;

private:
    Tconv8 m_conv8;
};

/// A pass-through stage that raises the cancel level when pull n reaches it.
class CancelAtPull : public TransformSW
{
public:
    CancelAtPull(CollaboratorHub* hub, TestBoard& board, int32_t pull) : TransformSW(hub), m_board(board), m_pull(pull)
    {
        setName("CancelAtPull");
    }

protected:
    Status postGetImage(int32_t* /*lines*/, TlineBuffer* /*buffer*/) override
    {
        if (++m_pulls == m_pull)
            m_board.set(kIMcancelLevel, 1);
        return kErrNone;
    }

private:
    TestBoard& m_board;
    int32_t m_pull;
    int32_t m_pulls = 0;
};

/// A pass-through stage that stops giving lines, without an error, after n pulls.
class DryAfterPulls : public TransformSW
{
public:
    DryAfterPulls(CollaboratorHub* hub, int32_t pulls) : TransformSW(hub), m_left(pulls) { setName("DryAfterPulls"); }

protected:
    Status postGetImage(int32_t* lines, TlineBuffer* /*buffer*/) override
    {
        if (m_left-- <= 0)
            *lines = 0;
        return kErrNone;
    }

private:
    int32_t m_left;
};

// The closed formulas of the saved images.
inline uint8_t tone(int64_t x, int64_t y, int64_t c)
{
    return static_cast<uint8_t>(x * 7 + y * 3 + c * 50);
}
inline uint16_t tone16(int64_t x, int64_t y, int64_t c)
{
    return static_cast<uint16_t>(tone(x, y, c) * 256 + ((x + c) & 0xFF));
}
inline bool white(int64_t x, int64_t y)
{
    return ((x + y) / 3) % 2 == 1;
}

/// The bytes of an image of the format from the formulas (bi-level bits 1 = white, first pixel high).
inline std::vector<uint8_t> formulaBytes(const TimageMap& map)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(map.bytesPerLine() * map.height()), 0);
    for (int32_t y = 0; y < map.height(); ++y) {
        uint8_t* line = bytes.data() + y * map.bytesPerLine();
        for (int32_t x = 0; x < map.width(); ++x) {
            switch (map.format()) {
            case kFmtLineArt1:
            case kFmtLineArt1Padded:
                if (white(x, y))
                    line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                break;
            case kFmtGray8:
            case kFmtGray8Padded:
            case kFmtIndexed8: line[x] = tone(x, y, 0); break;
            case kFmtGray16: {
                const uint16_t v = tone16(x, y, 0);
                std::memcpy(line + x * 2, &v, 2);
                break;
            }
            case kFmtRgb24:
            case kFmtRgb24Padded:
                for (int c = 0; c < 3; ++c)
                    line[x * 3 + c] = tone(x, y, c);
                break;
            case kFmtBgr24:
                for (int c = 0; c < 3; ++c)
                    line[x * 3 + (2 - c)] = tone(x, y, c);
                break;
            case kFmtRgb48:
                for (int c = 0; c < 3; ++c) {
                    const uint16_t v = tone16(x, y, c);
                    std::memcpy(line + x * 6 + c * 2, &v, 2);
                }
                break;
            default: ADD_FAILURE() << "no formula for format " << map.format();
            }
        }
    }
    return bytes;
}

/// The hub, the store with one image and the values a save reads.
class SaveFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string own = std::to_string(::getpid());
        m_root = std::filesystem::path(::testing::TempDir()) / ("save-" + own) / own;
        std::filesystem::remove_all(m_root.parent_path());
        std::filesystem::create_directories(m_root / "VortalExpressTemp");
        std::filesystem::create_directories(out());
        for (const int32_t id : {kIMpipelineMode, kIMcancelLevel, kIMbusyState, kIMactivity, kIMliftedImageValid,
                                 kIMdeviceEvent, kIMdeviceEventProgress, kIMjpegProgressive, kIMmultiPageFile,
                                 kIMfinalFileType, kIMhwBitDepth, kIMcurrentImageID})
            m_hub.publish(id, 0);
        m_hub.publish(kIMjpegQuality, 2);
        m_hub.publish(kIMpdfQuality, 59);
        m_hub.publish(kIMhwBitDepth, 8);
        m_hub.publishPointer(kIMhwModelString, const_cast<wchar_t*>(L"R7300"));
        m_hub.publish(kIMsaveFailedFile, 0);
        m_store = std::make_unique<CImageBase>(m_hub.hub(), TempFolderPlan{m_root / "VortalExpressTemp", own, {}});
        m_id = static_cast<int32_t>(m_store->newImage());
        m_hub.set(kIMcurrentImageID, m_id);
        for (const int32_t id : {kIMimageType, kIMdeepPixel, kIMsharpenLevel, kIMretinex, kIMretinexStrength,
                                 kIMfinalResolution})
            m_hub.publish(id, ImageId(m_id), 0);
        m_hub.publish(kIMsaturation, ImageId(m_id), doubleToFixed(1.0));
        m_hub.publish(kIMsharpenLevel, ImageId(m_id), 2);
        m_pipe = std::make_unique<SaveFixturePipe>(m_hub.hub(), m_id);
    }
    void TearDown() override
    {
        m_pipe.reset();
        m_store.reset();
        std::filesystem::remove_all(m_root.parent_path());
    }

    std::filesystem::path out() const { return m_root.parent_path() / "out"; }

    /// Stores an image of the format in the record's full-resolution buffer.
    void storeImage(uint32_t format, int32_t width, int32_t height, int32_t imageType, Tpalette256* palette = nullptr)
    {
        TimageMap map = testMap(format, width, height);
        if (format == kFmtRgb48 || format == kFmtGray16)
            map.setFamily(kFamilyWork16); // the records' 16-bit working data
        map.setXResolution(300);
        map.setYResolution(300);
        map.setPalette(palette);
        m_image = TestImage::of(map, formulaBytes(map));
        m_hub.set(kIMimageType, ImageId(m_id), imageType);
        TImageRecDest& dest = *m_store->findRecord(static_cast<uint32_t>(m_id))->buffer(kImageBuffer, kFullRes);
        TestSource source(m_hub.hub(), m_image, 7);
        ASSERT_EQ(dest.setSource(&source), kErrNone);
        const ChainRun run = runChain(dest, 16);
        ASSERT_TRUE(run.ok()) << run.fault;
        ASSERT_EQ(dest.setSource(nullptr), kErrNone);
    }

    /// Runs a save of the type to the file; the job's status.
    Status save(const std::filesystem::path& file, int32_t type, const FileLayer& layer = SystemFileLayer())
    {
        m_hub.set(kIMfinalFileType, type);
        TsaveToFileSequencer job(m_hub.hub(), m_id, m_pipe.get(), kFullRes, file.wstring(), type, layer);
        const auto [status, steps] = runJob(job);
        m_lastKitFormat = job.kitFormat();
        return status;
    }

    /// Files in the output folder other than the ones named.
    std::vector<std::string> leftovers(std::initializer_list<std::string> known = {}) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out())) {
            const std::string name = entry.path().filename().string();
            if (std::find(known.begin(), known.end(), name) == known.end())
                names.push_back(name);
        }
        return names;
    }

    TestHub m_hub;
    std::filesystem::path m_root;
    std::unique_ptr<CImageBase> m_store;
    std::unique_ptr<SaveFixturePipe> m_pipe;
    int32_t m_id = 0;
    TestImage m_image;
    int32_t m_lastKitFormat = 0;
};

} // namespace vortal::test
