#pragma once

#include "core/base/EngineServices.h"
#include "core/base/ImageLevels.h"
#include "core/base/MessageIds.h"
#include "core/images/CImageBase.h"
#include "core/images/CImageRecord.h"
#include "core/model/CImageModelBase.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"
#include "support/ChainRunner.h"
#include "support/FaultyFileLayer.h"
#include "support/FakeSleepInhibitor.h"
#include "support/FixturePipe.h"
#include "support/JobLogScratch.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace vortal::test {

/// What one record buffer holds: emptiness, content version, readers and its replayed bytes.
struct BufferState
{
    bool empty = true;
    uint64_t version = 0;
    int32_t readers = 0;
    std::vector<uint8_t> bytes;

    bool operator==(const BufferState&) const = default;
};

/// The engine's share for jobs: the values they read and put on a test board, the real image store with
/// one image, the worker in manual mode, the fixture pipe of the image and a fake keep-awake.
template <typename Base>
class JobRigOn : public Base
{
public:
    static constexpr uint32_t kBuffers = kBufferKinds * kStoredResLevels;

    void SetUp() override
    {
        m_own = std::to_string(::getpid());
        m_root = std::filesystem::path(::testing::TempDir()) / ("jobs-" + m_own) / m_own;
        std::filesystem::remove_all(m_root.parent_path());
        std::filesystem::create_directories(m_root / "VortalExpressTemp");
        for (const int32_t id : {kIMpipelineMode,
                                 kIMcancelLevel,
                                 kIMliftedImageValid,
                                 kIMnoRescan,
                                 kIMs3L,
                                 kIMhwDustAndScratchEnable,
                                 kIMkodachrome,
                                 kIMscanS3L,
                                 kIMscanHwDustAndScratch,
                                 kIMresLevel,
                                 kIMactiveRenderMode,
                                 kIMdeviceEvent,
                                 kIMdeviceEventProgress,
                                 kIMimageTileSize,
                                 kIMerrorCode,
                                 kIMblankPageStatus,
                                 kIMprogressiveScanDone,
                                 kIMprogressiveScanError,
                                 kIMfinalScanJobDone,
                                 kIMfinalScanDone,
                                 kIMdumpScanAttributes,
                                 kIMthermProgress})
            m_hub.publish(id, 0);
        m_store = std::make_unique<CImageBase>(m_hub.hub(),
                                               TempFolderPlan{m_root / "VortalExpressTemp", m_own, {}}, m_files);
        m_image = static_cast<int32_t>(m_store->newImage());
        m_pipe = std::make_unique<FixturePipe>(m_hub.hub(), m_image);
        m_sleep = std::make_shared<SleepLedger>();
        services().sleepInhibitor = std::make_unique<FakeSleepInhibitor>(m_sleep);
        m_model = std::make_unique<CImageModelBase>(m_hub.hub(), CImageModelBase::WorkerMode::kManual);
    }
    void TearDown() override
    {
        m_model.reset();
        services().scanSource.reset();
        m_pipe.reset();
        m_store.reset();
        std::filesystem::remove_all(m_root.parent_path());
    }

    EngineServices& services() { return m_hub.hub()->Services(); }
    CImageRecord& record() { return *m_store->findRecord(static_cast<uint32_t>(m_image)); }
    TImageRecDest& buffer(uint32_t kind, uint32_t level) { return *record().buffer(kind, level); }

    /// Fills a record buffer with the image as a finished job would.
    void fill(uint32_t kind, uint32_t level, const TestImage& image)
    {
        TImageRecDest& dest = buffer(kind, level);
        TestSource source(m_hub.hub(), image, 7);
        ASSERT_EQ(dest.setSource(&source), kErrNone);
        ASSERT_TRUE(pullChain(dest, 32).ok());
        ASSERT_EQ(dest.setSource(nullptr), kErrNone);
    }

    /// A 16-bit RGB working image of the pattern.
    static TestImage work16(int32_t width, int32_t height)
    {
        TestImage image = TestImage::pattern(kFmtRgb48, width, height);
        image.map.setFamily(kFamilyWork16);
        image.map.setXResolution(150);
        image.map.setYResolution(150);
        return image;
    }

    BufferState state(TImageRecDest& dest)
    {
        BufferState s{dest.isEmpty(), dest.contentVersion(), dest.readers(), {}};
        if (std::unique_ptr<TfullImageSource> source = dest.makeSource()) {
            const ChainRun run = pullChain(*source, 64);
            EXPECT_TRUE(run.ok());
            s.bytes = run.bytes;
        }
        return s;
    }
    /// The twelve buffers, then the temporary one (one for all kinds).
    std::vector<BufferState> snapshot()
    {
        std::vector<BufferState> all;
        for (uint32_t kind = 0; kind < kBufferKinds; ++kind)
            for (uint32_t level = 0; level < kStoredResLevels; ++level)
                all.push_back(state(buffer(kind, level)));
        all.push_back(state(buffer(kImageBuffer, kTempRes)));
        return all;
    }
    static size_t slot(uint32_t kind, uint32_t level)
    {
        return level == kTempRes ? kBuffers : kind * kStoredResLevels + level;
    }

    /// Schedules the job and runs the worker until it is idle; between passes `between`(pass) may act.
    void runThroughWorker(std::unique_ptr<Tsequencer> job, const std::function<void(int)>& between = {})
    {
        ASSERT_EQ(m_model->Schedule(m_image, std::move(job), false), kErrNone);
        for (int pass = 0; pass < 100000; ++pass) {
            if (between)
                between(pass);
            if (m_model->RunWorkerPass() == CImageModelBase::Pass::kIdle &&
                m_model->CurrentJob() == nullptr &&
                m_model->QueueLength(CImageModelBase::Queue::kForeground) == 0)
                return;
        }
        FAIL() << "the worker never became idle";
    }
    /// After a job that failed: no reader left, the buffer at slot `written` (if any) empty, since a partial
    /// image never passes for a whole one, every other buffer as `before`, the machine let sleep and the
    /// pipe without input.
    void expectNothingHalfDone(const std::vector<BufferState>& before, std::optional<size_t> written)
    {
        const std::vector<BufferState> after = snapshot();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(after[i].readers, 0);
            if (written == i) {
                EXPECT_TRUE(after[i].empty) << "a partial image never passes for a whole one";
            } else {
                EXPECT_EQ(after[i], before[i]);
            }
        }
        EXPECT_FALSE(m_sleep->held);
        EXPECT_EQ(m_pipe->input(), nullptr);
    }
    /// Progress never goes back and reaches 100 only when the job ended well: what the worker's progress
    /// readers saw from reading number `first` on.
    void expectProgress(size_t first, bool endedWell) const
    {
        const std::vector<int32_t> values(m_progress.seen.begin() + static_cast<std::ptrdiff_t>(first),
                                          m_progress.seen.end());
        ASSERT_FALSE(values.empty());
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(values);
        EXPECT_EQ(std::count(values.begin(), values.end(), 100), endedWell ? 1 : 0)
            << ::testing::PrintToString(values);
    }
    void setCancelLevel(int32_t level) { (void)m_probe.CoPutValue(kIMcancelLevel, level); }

    class Probe : public cCollaborator
    {
    public:
        using cCollaborator::cCollaborator;
    };
    /// Reads the model's progress back whenever the worker puts it, as a client's progress bar does.
    class ProgressWatch : public cCollaborator
    {
    public:
        explicit ProgressWatch(CollaboratorHub* hub) : cCollaborator(hub) { CoSubscribeQuiet(kIMprogress); }
        void CoReceiveMessage(int32_t id) override
        {
            if (id == kIMprogress)
                seen.push_back(CoGetValue(kIMprogress));
        }
        std::vector<int32_t> seen;
    };

    TestHub m_hub;
    Probe m_probe{m_hub.hub()};
    ProgressWatch m_progress{m_hub.hub()};
    std::shared_ptr<SleepLedger> m_sleep = std::make_shared<SleepLedger>();
    std::string m_own;
    std::filesystem::path m_root;
    /// The file work of every record buffer: the system's, failing where a case switches a fault on.
    FaultyFileLayer m_files;
    std::unique_ptr<CImageBase> m_store;
    int32_t m_image = 0;
    std::unique_ptr<FixturePipe> m_pipe;
    std::unique_ptr<CImageModelBase> m_model;
};

using JobRig = JobRigOn<::testing::Test>;

} // namespace vortal::test
