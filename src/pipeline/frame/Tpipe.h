#pragma once

#include "core/base/Status.h"
#include "core/base/cCollaborator.h"

#include <cstdint>
#include <initializer_list>
#include <span>

namespace vortal {

class TfullImageSource;
class TImageRecDest;
class Transform;
struct IntPair;

/// A built chain: its last stage, or the status that ended the build (then nothing is to be run).
struct ChainBuild
{
    Transform* last = nullptr;
    Status status = kErrNone;

    bool ok() const { return status == kErrNone && last != nullptr; }
};

/// The base of the pipes that build an image's chains. It knows which image it serves and holds the
/// input and output stage of the next chain to build: a replay source over one of the image record's
/// buffers and a record destination that fills one. Both belong to the image record; the pipe only points
/// to them. The jobs set them before they ask for a chain and clear the input after the job.
class Tpipe : public cCollaborator
{
public:
    /// The image id of the scan-source pipe, which serves no image.
    static constexpr int32_t kScanSourcePipe = -1;

    Tpipe(CollaboratorHub* hub, int32_t imageId) : cCollaborator(hub), m_imageId(imageId) {}

    int32_t imageId() const { return m_imageId; }

    /// Keeps the stage as the next chain's input when it is a replay source; any other stage, or null,
    /// clears the input.
    void setInput(Transform* stage);
    /// Keeps the stage as the next chain's output when it is a record destination; any other stage, or
    /// null, clears the output.
    void setOutput(Transform* stage);

    TfullImageSource* input() const { return m_input; }
    TImageRecDest* output() const { return m_output; }

    /// The save job's chain: from the input (the replayed record) to the final size in pixels (none:
    /// the input's own) and resolution. A pipe that saves nothing answers 23.
    virtual ChainBuild buildSaveChain(const IntPair* size, int32_t resolution);

    // Chains as data: a builder names its stages in order, configures them for its purpose, then sets its
    // few parameters.

    /// Links the stages into a chain in the order given: the first is cut loose from anything earlier, or
    /// linked to `head` (the scan source of a scan chain); each further one gets the one before it as its
    /// source, which also makes it that stage's downstream; the last one's downstream link, left from an
    /// earlier chain of the shared stages, is cut. Every stage of the list is given the pipe's image.
    /// Answers the last stage. A list with a missing (null) member, or an empty one, links nothing, logs
    /// the error and answers null.
    Transform* linkChain(std::initializer_list<Transform*> stages, Transform* head = nullptr);
    /// The same for a list held elsewhere (the chains that pipes keep as data).
    Transform* linkChain(std::span<Transform* const> stages, Transform* head = nullptr);
    /// Configures the chain from `first` (the first software stage: the input, or the first stage after the
    /// scan source) down for a purpose: each stage of its run (the stages that share its hardware-stage
    /// flag) is given a profiler section named after it, then `Transform::configure` (purpose). A failure
    /// ends the walk and is answered (nothing is put: the job that asked for the chain fails with it).
    /// Parameters a builder sets come after this call, which resets them.
    [[nodiscard]] Status configureChain(Transform* first, int32_t purpose);

private:
    int32_t m_imageId;
    TfullImageSource* m_input = nullptr; ///< not owned
    TImageRecDest* m_output = nullptr;   ///< not owned
};

} // namespace vortal
