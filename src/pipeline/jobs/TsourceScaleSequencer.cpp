/*
 * Scales one image buffer into another of the same image, as a single whole-image pass. buildPipe
 * secures the pipe, the destination buffer and the source before it sets the output and builds the
 * chain for the destination level. afterTerm releases the source, detaches the output, settles the
 * buffer and, on failure, raises the image's request value again.
 */
#include "pipeline/jobs/TsourceScaleSequencer.h"

#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/pipes/cScannerPipe.h"

#include <cstdio>

namespace vortal {

namespace {

constexpr uint32_t kProfileSourceScale = 64;

} // namespace

TsourceScaleSequencer::TsourceScaleSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe,
                                             int32_t sourceLevel, int32_t destinationLevel)
    : TpipeSequencer(hub, imageId, pipe), m_destinationLevel(destinationLevel)
{
    setLevel(sourceLevel);
    char name[kMaxNameLength + 1];
    // snprintf cuts a longer text at kMaxNameLength characters and still terminates it.
    std::snprintf(name, sizeof name, "TsourceScaleSequencer  src %s  dst %s <%d>",
                  resLevelLogName(sourceLevel), resLevelLogName(destinationLevel), imageId);
    setName(name);
    LogMessage(LogCategory::Pipelines, 0, "Instantiating %s", getName().c_str());
    setWholeImage(true);
    setNeverRedundant(true);
}

TsourceScaleSequencer::~TsourceScaleSequencer()
{
    if (pipe() != nullptr && m_output.get() != nullptr && pipe()->output() == m_output.get())
        pipe()->setOutput(nullptr);
}

Status TsourceScaleSequencer::buildPipe()
{
    Hub()->Services().profiler.start(kProfileSourceScale, getName());
    auto* scanner = dynamic_cast<cScannerPipe*>(pipe());
    // A negative destination level counts as no buffer; cast to unsigned it would become a huge
    // index.
    auto* buffer = m_destinationLevel < 0
                       ? nullptr
                       : static_cast<TImageRecDest*>(CoGetIndexedPointer(
                             kIMimageBuffer, kImageBuffer, static_cast<uint32_t>(m_destinationLevel),
                             static_cast<uint32_t>(getImageId())));
    // The order matters: the source is taken only when both the pipe and the destination exist.
    if (scanner == nullptr || buffer == nullptr ||
        !m_source.hold(takeBufferSource(*this, kImageBuffer, level(), getImageId()), scanner))
        return LogError(kErrNoObject, "no pipe, source or buffer for the source scale");
    m_output = WrittenBuffer(buffer);
    scanner->setOutput(buffer);
    const ChainBuild built = scanner->buildSourceScaleChain(m_destinationLevel);
    if (built.status != kErrNone)
        return built.status;
    m_lastStage = built.last;
    return kErrNone;
}

void TsourceScaleSequencer::afterTerm(Status outcome)
{
    Hub()->Services().profiler.report();
    m_source.release();
    // The output is cleared only while it is still this job's buffer, so one that something else
    // has set stays in place.
    if (pipe() != nullptr && pipe()->output() == m_output.get())
        pipe()->setOutput(nullptr);
    m_output.settle(outcome);
    // Any outcome other than kErrNone raises the request, so the image does not count as scaled
    // after a failed attempt.
    if (outcome != kErrNone)
        (void)CoPutValueKeyed(kIMneedsSourceScale, 1, static_cast<uint32_t>(getImageId()));
}

} // namespace vortal
