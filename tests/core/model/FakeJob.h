#pragma once

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/Tsequencer.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vortal::test {

/// What the fake jobs and the listener write down, in order: "A:init", "A:work", "A:term", "A:deleted",
/// "idle", "syncDone", "cancelCleared", ...
using EventLog = std::vector<std::string>;

/// A scripted job: init answers initResult; each doWork answers the next entry of stepResults (0 when
/// the list is used up) and finishes after `steps` successful steps; it supersedes an older job of the
/// same kind and image.
class FakeJob : public Tsequencer
{
public:
    struct Script
    {
        std::string name = "A";
        int32_t imageId = 1;
        int32_t steps = 1;
        Status initResult = kErrNone;
        std::vector<Status> stepResults;
        std::string kind;           ///< non-empty: gives way to a newer job of the same kind and image
        bool neverRedundant = true; ///< set to false with a kind
        bool runToCompletion = false;
        int32_t progress = 0;
        std::function<void()> onStep; ///< runs inside each doWork (on the worker)
    };

    FakeJob(CollaboratorHub* hub, EventLog& log, Script script)
        : Tsequencer(hub, script.imageId), m_log(log), m_script(std::move(script))
    {
        setName(m_script.name);
        setNeverRedundant(m_script.neverRedundant);
        setRunToCompletion(m_script.runToCompletion);
    }
    ~FakeJob() override { m_log.push_back(getName() + ":deleted"); }

    int32_t getProgress() override { return m_script.progress; }
    bool isSupersededBy(Tsequencer* newer) override
    {
        const auto* other = dynamic_cast<FakeJob*>(newer);
        return !m_script.kind.empty() && other != nullptr && other->m_script.kind == m_script.kind &&
               other->getImageId() == getImageId();
    }
    void abort(Status code) override
    {
        m_log.push_back(getName() + ":abort" + std::to_string(code));
        Tsequencer::abort(code);
    }

    int32_t m_stepsDone = 0;

protected:
    Status init() override
    {
        m_log.push_back(getName() + ":init");
        return m_script.initResult;
    }
    Status doWork() override
    {
        m_log.push_back(getName() + ":work");
        if (m_script.onStep)
            m_script.onStep();
        const size_t index = static_cast<size_t>(m_stepsDone);
        const Status result = index < m_script.stepResults.size() ? m_script.stepResults[index] : kErrNone;
        ++m_stepsDone;
        if (result == kErrNone && m_stepsDone >= m_script.steps)
            setState(kFinishedWorking);
        else if (result == kErrNone)
            setState(kDoingWork);
        return result;
    }
    Status term(Status status) override
    {
        m_log.push_back(getName() + ":term" + std::to_string(status));
        setState(kFinishedWorking);
        return kErrNone;
    }

private:
    EventLog& m_log;
    Script m_script;
};

/// Stands for the engine object and the settings: publishes the cancel level and the engine error
/// (storing them) and writes down the model's messages.
class ModelListener : public cCollaborator
{
public:
    ModelListener(CollaboratorHub* hub, EventLog& log) : cCollaborator(hub), m_log(log)
    {
        CoPublish(kIMcancelLevel);
        CoPublish(kIMerrorCode);
        for (const auto& [id, name] : names())
            CoSubscribeQuiet(id);
    }

    int32_t CoPublisherGetValue(int32_t id) override { return m_values[id]; }
    void CoPublisherPutValue(int32_t id, int32_t value) override { m_values[id] = value; }
    void CoReceiveMessage(int32_t id) override
    {
        const auto found = names().find(id);
        if (found != names().end())
            m_log.push_back(found->second);
        if (id == kIMsynchronizeDone)
            ++m_syncDone;
        if (onMessage)
            onMessage(id);
    }
    using cCollaborator::CoPublisherGetValue;
    using cCollaborator::CoPublisherPutValue;
    using cCollaborator::CoReceiveMessage;

    std::map<int32_t, int32_t> m_values;
    int m_syncDone = 0;
    std::function<void(int32_t)> onMessage;

private:
    static const std::map<int32_t, std::string>& names()
    {
        static const std::map<int32_t, std::string> table = {
            {kIMidle, "idle"}, {kIMsynchronizeDone, "syncDone"}, {kIMcancelCleared, "cancelCleared"}};
        return table;
    }

    EventLog& m_log;
};

} // namespace vortal::test
