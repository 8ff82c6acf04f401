#pragma once

#include "core/base/cCollaborator.h"

#include <cstdint>

namespace vortal {

class TfullImageSource;
class TImageRecDest;
class Transform;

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

private:
    int32_t m_imageId;
    TfullImageSource* m_input = nullptr; ///< not owned
    TImageRecDest* m_output = nullptr;   ///< not owned
};

} // namespace vortal
