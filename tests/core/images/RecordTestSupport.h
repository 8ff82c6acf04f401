#pragma once

#include "core/base/MessageIds.h"
#include "core/images/CImageBase.h"
#include "support/StageHarness.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace vortal::test {

/// A hub with the model's values, an image store whose temporary folders live in a tree of the test's
/// own (its path holds this process's id twice before the process folder), and a collaborator to ask.
class RecordFixture : public ::testing::Test
{
protected:
    class Probe : public cCollaborator
    {
    public:
        using cCollaborator::cCollaborator;
    };

    void SetUp() override
    {
        m_own = std::to_string(::getpid());
        m_root = std::filesystem::path(::testing::TempDir()) / ("records-" + m_own) / m_own;
        std::filesystem::remove_all(m_root.parent_path());
        m_base = m_root / "VortalExpressTemp";
        std::filesystem::create_directories(m_base);
        for (const int32_t id :
             {kIMpipelineMode, kIMcancelLevel, kIMbusyState, kIMactivity, kIMliftedImageValid})
            m_hub.publish(id, 0);
        m_store = std::make_unique<CImageBase>(m_hub.hub(), TempFolderPlan{m_base, m_own, {}});
        m_probe = std::make_unique<Probe>(m_hub.hub());
    }
    void TearDown() override
    {
        m_probe.reset();
        m_store.reset();
        std::filesystem::remove_all(m_root.parent_path());
    }

    std::filesystem::path ownFolder() const { return m_base / m_own; }

    TestHub m_hub;
    std::string m_own;
    std::filesystem::path m_root;
    std::filesystem::path m_base;
    std::unique_ptr<CImageBase> m_store;
    std::unique_ptr<Probe> m_probe;
};

} // namespace vortal::test
