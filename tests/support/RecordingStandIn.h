#pragma once

// A recording pass-through stand-in for a stage class that is not built yet, so that the chains around it
// can be tested: it passes its lines through unchanged, records each configure (its name and the purpose)
// in a log the test gives, and can fail its configure. Only tests hold one; production never does.

#include "pipeline/frame/TransformSW.h"
#include "pipeline/pipes/StageFactory.h"

#include <memory>
#include <string>
#include <vector>

namespace vortal::test {

class RecordingStandIn : public TransformSW
{
public:
    RecordingStandIn(CollaboratorHub* hub, std::string_view name, std::vector<std::string>* log)
        : TransformSW(hub), m_log(log)
    {
        setName(name);
    }
    Status configure(int32_t purpose) override
    {
        if (m_log != nullptr)
            m_log->push_back(getName() + ":" + std::to_string(purpose));
        return m_failure;
    }
    /// The status that the next configures answer.
    void failConfigure(Status status) { m_failure = status; }

private:
    std::vector<std::string>* m_log;
    Status m_failure = kErrNone;
};

/// The production factory with every kind that has no maker filled by a recording stand-in named after
/// its class, logging into `log`.
inline StageFactory factoryWithStandIns(std::vector<std::string>* log)
{
    StageFactory factory = productionStageFactory();
    factory.fillMissing([log](StageKind kind, const StageContext& context) -> std::unique_ptr<Transform> {
        return std::make_unique<RecordingStandIn>(context.hub, stageClassName(kind), log);
    });
    return factory;
}

} // namespace vortal::test
