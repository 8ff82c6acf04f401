#include "pipeline/frame/Tpipe.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/Log.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"
#include "pipeline/frame/TransformIterator.h"

#include <algorithm>

namespace vortal {

void Tpipe::setInput(Transform* stage)
{
    m_input = dynamic_cast<TfullImageSource*>(stage);
}

void Tpipe::setOutput(Transform* stage)
{
    m_output = dynamic_cast<TImageRecDest*>(stage);
}

ChainBuild Tpipe::buildSaveChain(const IntPair* /*size*/, int32_t /*resolution*/)
{
    return {nullptr, LogError(kErrNotSupported, "buildSaveChain not available")};
}

Transform* Tpipe::linkChain(std::initializer_list<Transform*> stages, Transform* head)
{
    return linkChain(std::span<Transform* const>(stages.begin(), stages.size()), head);
}

Transform* Tpipe::linkChain(std::span<Transform* const> stages, Transform* head)
{
    if (stages.empty() || std::find(stages.begin(), stages.end(), nullptr) != stages.end()) {
        (void)LogError(kErrNoObject, "chain member missing");
        return nullptr;
    }
    Transform* previous = head;
    for (Transform* stage : stages) {
        (void)stage->setSource(previous);
        stage->setStageImage(ImageId(m_imageId));
        previous = stage;
    }
    (void)previous->setDest(nullptr);
    return previous;
}

Status Tpipe::configureChain(Transform* first, int32_t purpose)
{
    TransformIterator walk(first);
    for (Transform* stage = walk.current(); stage != nullptr; stage = walk.next()) {
        if (Hub() != nullptr)
            stage->setProfileSlot(Hub()->Services().profiler.registerSection(stage->getName()));
        if (const Status status = stage->configure(purpose); status != kErrNone)
            return status;
    }
    return kErrNone;
}

} // namespace vortal
