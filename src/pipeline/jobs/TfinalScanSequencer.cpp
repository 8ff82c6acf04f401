/*
 * Drives a scan from the pipe's source into the buffer handed to the constructor. buildPipe
 * publishes the image's scan settings as unkeyed values, puts the output on the pipe and builds
 * the chain; afterInit may then resize the chunk budget from the finished chain's line size.
 * afterTerm undoes the setup, settles the buffer by outcome and posts the end messages last, so
 * that listeners find the output already detached.
 */
#include "pipeline/jobs/TfinalScanSequencer.h"

#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/pipes/cScannerPipe.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace vortal {

namespace {

constexpr uint32_t kProfileScan = 8;
constexpr int32_t kActivityFinalScan = 3;

} // namespace

TfinalScanSequencer::TfinalScanSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe, int32_t level,
                                         TImageRecDest* output)
    : TpipeSequencer(hub, imageId, pipe), m_output(output)
{
    setLevel(level);
    char name[kMaxNameLength + 1];
    std::snprintf(name, sizeof name, "TFinalScanSequencer %s <%d>", resLevelLogName(level), imageId);
    setName(name);
    LogMessage(LogCategory::Pipelines, 0, "Instantiating %s", getName().c_str());
    setBudget(kBudget);
    setRunToCompletion(true);
    setNeverRedundant(true);
}

TfinalScanSequencer::~TfinalScanSequencer()
{
    if (pipe() != nullptr)
        pipe()->setOutput(nullptr);
}

Status TfinalScanSequencer::buildPipe()
{
    Hub()->Services().profiler.start(kProfileScan, getName());
    auto* scanner = dynamic_cast<cScannerPipe*>(pipe());
    if (scanner == nullptr)
        return kErrNone; // no chain: the start reports it
    const auto key = static_cast<uint32_t>(getImageId());
    // The image's keyed settings are copied to unkeyed values before the chain is built, because
    // scanFlags in ChainParameters.cpp reads the unkeyed ones. Dust and scratch needs the enable
    // value and no Kodachrome: enable 1 with kodachrome 1 publishes 0.
    m_awake = std::make_unique<KeepAwake>(Hub()->Services(), getName());
    (void)CoPutValue(kIMscanS3L, CoGetValueKeyed(kIMs3L, key));
    (void)CoPutValue(kIMscanHwDustAndScratch, CoGetValueKeyed(kIMhwDustAndScratchEnable, key) != 0 &&
                                                      CoGetValueKeyed(kIMkodachrome, key) == 0
                                                  ? 1
                                                  : 0);
    (void)CoPutValue(kIMresLevel, kHighRes);
    // The output is set before the build because the chain parameter functions write into
    // pipe.output() and skip a null one.
    scanner->setOutput(m_output.get());
    m_output = WrittenBuffer(m_output.get());
    const ChainBuild built = scanner->buildFinalScanChain();
    if (built.status != kErrNone)
        return built.status;
    m_lastStage = built.last;
    return kErrNone;
}

Status TfinalScanSequencer::beforeInit()
{
    (void)CoPutValue(kIMactivity, kActivityFinalScan);
    return kErrNone;
}

Status TfinalScanSequencer::afterInit()
{
    LogLine(LogCategory::Pipelines, 3,
            "Warning: TfinalScanSequencer trying to get kIMimageTileSize which no one publishes");
    const int32_t tileLines = CoGetValueKeyed(kIMimageTileSize, static_cast<uint32_t>(getImageId()));
    // Zero keeps the constructor's budget of 524288. Otherwise the product is formed in 64 bits
    // and capped: 256 lines of 30000 bytes give 7680000, while 100000 such lines would give
    // 3000000000 and are held at INT32_MAX.
    if (tileLines != 0) {
        const int64_t bytes = int64_t{tileLines} * m_lastStage->getOutputMap().bytesPerLine();
        setBudget(static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX)));
    }
    return kErrNone;
}

void TfinalScanSequencer::afterTerm(Status outcome)
{
    Hub()->Services().profiler.report();
    m_awake.reset();
    m_output.settle(outcome);
    if (pipe() != nullptr)
        pipe()->setOutput(nullptr);
    const auto key = static_cast<uint32_t>(getImageId());
    CoPostMessageKeyed(kIMfinalScanJobDone, key);
    CoPostMessageKeyed(kIMfinalScanDone, key);
    // Zero means that no extra message was asked for.
    if (m_doneMessage != 0)
        CoPostMessage(m_doneMessage);
}

} // namespace vortal
