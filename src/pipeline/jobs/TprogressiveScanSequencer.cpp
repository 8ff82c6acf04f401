/*
 * Scans a preview into the image's record buffer while the inherited window passes the pixels on
 * to the client. buildPipe finds the buffer, publishes the scan flags and builds the chain;
 * beforeInit then has the base class hang the window behind the last stage that buildPipe stored.
 * afterTerm takes back the flags, settles the buffer and reports success.
 */
#include "pipeline/jobs/TprogressiveScanSequencer.h"

#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/pipes/cScannerPipe.h"

namespace vortal {

namespace {

constexpr uint32_t kProfileScan = 8;
constexpr int32_t kActivityPreviewScan = 2;

} // namespace

TprogressiveScanSequencer::TprogressiveScanSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe,
                                                     int32_t level, CImageRecord* record)
    : TcontainerSequencer(hub, imageId, pipe), m_record(record)
{
    setName("TprogressiveScanSequencer");
    setLevel(level);
    setBudget(kBudget);
    setNeverRedundant(true);
}

TprogressiveScanSequencer::~TprogressiveScanSequencer()
{
    if (pipe() != nullptr)
        pipe()->setOutput(nullptr);
}

Status TprogressiveScanSequencer::buildPipe()
{
    Hub()->Services().profiler.start(kProfileScan, getName());
    const auto key = static_cast<uint32_t>(getImageId());
    auto* scanner = dynamic_cast<cScannerPipe*>(pipe());
    auto* buffer = static_cast<TImageRecDest*>(
        CoGetIndexedPointer(kIMimageBuffer, kImageBuffer, static_cast<uint32_t>(level()), key));
    // Checked before anything is published or the machine is kept awake, so a missing pipe or
    // buffer leaves those untouched.
    if (scanner == nullptr || buffer == nullptr)
        return LogError(kErrNoObject, "no pipe or no buffer for the preview");
    m_awake = std::make_unique<KeepAwake>(Hub()->Services(), getName());
    // The image's scan features count here only when kIMnoRescan is set. With kIMnoRescan 0 both
    // flags are published as 0, even if the image has S3L and dust removal switched on.
    const bool noRescan = CoGetValue(kIMnoRescan) != 0;
    (void)CoPutValue(kIMscanS3L, noRescan && CoGetValueKeyed(kIMs3L, key) != 0 ? 1 : 0);
    (void)CoPutValue(kIMscanHwDustAndScratch, noRescan &&
                                                      CoGetValueKeyed(kIMhwDustAndScratchEnable, key) != 0 &&
                                                      CoGetValueKeyed(kIMkodachrome, key) == 0
                                                  ? 1
                                                  : 0);
    (void)CoPutValue(kIMresLevel, level());
    m_output = WrittenBuffer(buffer);
    scanner->setOutput(buffer);
    const ChainBuild built = scanner->buildPreviewChain();
    if (built.status != kErrNone)
        return built.status;
    m_lastStage = built.last;
    return kErrNone;
}

Status TprogressiveScanSequencer::beforeInit()
{
    (void)CoPutValue(kIMactivity, kActivityPreviewScan);
    (void)CoPutValue(kIMactiveRenderMode, 0);
    // The base class needs m_lastStage from buildPipe and replaces it with the window. The
    // attributes message goes out only once the window is attached.
    const Status attached = TcontainerSequencer::beforeInit();
    if (attached == kErrNone)
        CoPostMessage(kIMdumpScanAttributes);
    return attached;
}

void TprogressiveScanSequencer::afterTerm(Status outcome)
{
    Hub()->Services().profiler.report();
    // The unkeyed scan flags are shared through the hub, so they return to 0 whatever the outcome
    // and do not carry over from this preview.
    m_awake.reset();
    (void)CoPutValue(kIMscanS3L, 0);
    (void)CoPutValue(kIMscanHwDustAndScratch, 0);
    m_output.settle(outcome);
    if (pipe() != nullptr)
        pipe()->setOutput(nullptr);
    if (outcome == kErrNone)
        CoPostMessageKeyed(kIMprogressiveScanDone, static_cast<uint32_t>(getImageId()));
}

} // namespace vortal
