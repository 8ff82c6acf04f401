/*
 * Converts a buffer by reading it through the chain and writing the result to the kTempRes buffer
 * of the same kind. buildPipe holds the source, sets the pipe's output and lets the derived class
 * build the chain; afterTerm lets go of both and then swaps or clears. m_temporary links the two
 * steps: while it is null, afterTerm neither swaps nor clears.
 */
#include "pipeline/jobs/TbufferConvertSequencer.h"

#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/pipes/cScannerPipe.h"

namespace vortal {

namespace {

constexpr uint32_t kProfileConvert = 16;
constexpr int32_t kActivityConvert = 7;

} // namespace

TbufferConvertSequencer::TbufferConvertSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe,
                                                 int32_t kind, int32_t level, bool reportMissing)
    : TpipeSequencer(hub, imageId, pipe), m_kind(kind), m_reportMissing(reportMissing)
{
    setLevel(level);
    setBudget(kBudget);
    setNeverRedundant(true);
}

Status TbufferConvertSequencer::buildPipe()
{
    Hub()->Services().profiler.start(kProfileConvert, getName());
    const auto key = static_cast<uint32_t>(getImageId());
    const auto kind = static_cast<uint32_t>(m_kind);
    auto* scanner = dynamic_cast<cScannerPipe*>(pipe());
    // The range check must come first: the query casts the level to unsigned, so level -1 would
    // ask for index 4294967295.
    const bool valid = level() >= 0 && level() < kStoredResLevels &&
                       CoGetIndexedValue(kIMimageBufferValid, kind, static_cast<uint32_t>(level()), key) != 0;
    if (valid && scanner != nullptr) {
        m_temporary = static_cast<TImageRecDest*>(CoGetIndexedPointer(kIMimageBuffer, kind, kTempRes, key));
        // The source is taken only once there is a temporary buffer to write to.
        if (m_temporary != nullptr &&
            m_source.hold(takeBufferSource(*this, kind, level(), getImageId()), scanner)) {
            scanner->setOutput(m_temporary);
            // The chain may also fill the infrared buffers directly.
            for (uint32_t ir = 0; ir < kStoredResLevels; ++ir)
                m_direct.emplace_back(
                    static_cast<TImageRecDest*>(CoGetIndexedPointer(kIMimageBuffer, kIRBuffer, ir, key)));
            setWholeImage(pullsWholeImage(*scanner));
            const ChainBuild built = buildChain(*scanner);
            if (built.status != kErrNone)
                return built.status;
            m_lastStage = built.last;
            return kErrNone;
        }
        // Also reached when the source could not be held. The pointer is dropped so that afterTerm
        // leaves alone a temporary buffer this job never wrote.
        m_temporary = nullptr;
    }
    if (m_reportMissing)
        return LogError(kErrNoObject, "no buffer to convert");
    return kErrNothingToDo;
}

Status TbufferConvertSequencer::beforeInit()
{
    (void)CoPutValue(kIMactivity, kActivityConvert);
    return kErrNone;
}

void TbufferConvertSequencer::afterTerm(Status outcome)
{
    Hub()->Services().profiler.report();
    m_source.release();
    if (pipe() != nullptr && pipe()->output() == m_temporary)
        pipe()->setOutput(nullptr);
    for (WrittenBuffer& direct : m_direct)
        direct.settle(outcome);
    if (m_temporary == nullptr)
        return;
    // The swap is requested for its effect, so the returned pointer is ignored. It comes after the
    // source is released and the output detached, when the chain no longer uses either buffer.
    if (outcome == kErrNone)
        (void)CoGetIndexedPointer(kIMswapTempBuffer, static_cast<uint32_t>(m_kind),
                                  static_cast<uint32_t>(level()), static_cast<uint32_t>(getImageId()));
    else
        m_temporary->clearBuffer(); // the buffer keeps its finished content
}

} // namespace vortal
