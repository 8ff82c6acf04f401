/*
 * Runs a chain that reads a region of one image and writes it into a buffer of another image id.
 * buildPipe finds the source and the output buffer, wires both to the pipe and builds the chain.
 * afterTerm undoes the wiring and then settles the buffer by the job's outcome. The destructor
 * also unhooks the output, for a job deleted while it is still set.
 */
#include "pipeline/jobs/TGeometrySequencer.h"

#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/pipes/cScannerPipe.h"

#include <cstdio>

namespace vortal {

namespace {

constexpr uint32_t kProfileGeometry = 32;
constexpr int32_t kActivityConvert = 7;

} // namespace

TGeometrySequencer::TGeometrySequencer(CollaboratorHub* hub, int32_t sourceImageId, int32_t imageId,
                                       Tpipe* pipe, const TinchRect& geometry, int32_t level, bool toTemp)
    : TpipeSequencer(hub, imageId, pipe), m_sourceImageId(sourceImageId), m_geometry(geometry),
      m_toTemp(toTemp)
{
    setLevel(level);
    char name[kMaxNameLength + 1];
    std::snprintf(name, sizeof name, "TGeometrySequencer <%d>", imageId);
    setName(name);
    setBudget(kBudget);
    setWholeImage(true);
    setNeverRedundant(true);
}

TGeometrySequencer::~TGeometrySequencer()
{
    // The output is cleared only while it is still this job's buffer, so an output set by another
    // job survives.
    if (pipe() != nullptr && m_output.get() != nullptr && pipe()->output() == m_output.get())
        pipe()->setOutput(nullptr);
}

Status TGeometrySequencer::buildPipe()
{
    Hub()->Services().profiler.start(kProfileGeometry, getName());
    auto* scanner = dynamic_cast<cScannerPipe*>(pipe());
    std::unique_ptr<TfullImageSource> source =
        takeBufferSource(*this, kImageBuffer, level(), m_sourceImageId);
    // An image without a buffer at the job's level is read from its full-resolution one; the
    // output level stays as asked.
    if (!source)
        source = takeBufferSource(*this, kImageBuffer, kFullRes, m_sourceImageId);
    const uint32_t outLevel = m_toTemp ? static_cast<uint32_t>(kTempRes) : static_cast<uint32_t>(level());
    // A negative level gives no output buffer, even for a temporary target, so level -1 ends in
    // kErrNoObject below although the full-resolution source may have been found.
    auto* buffer =
        level() < 0 ? nullptr
                    : static_cast<TImageRecDest*>(CoGetIndexedPointer(kIMimageBuffer, kImageBuffer, outLevel,
                                                                      static_cast<uint32_t>(getImageId())));
    LogMessage(LogCategory::Pipelines, 3, "CropRect   (x)%4.2f  (y)%4.2f  (w)%4.2f  (h)%4.2f    (res)%4.2f",
               m_geometry.centerX(), m_geometry.centerY(), m_geometry.width(), m_geometry.height(),
               m_geometry.resolution());
    // The hold comes last in the condition, so the pipe's input is untouched when the pipe or the
    // buffer is missing.
    if (scanner == nullptr || buffer == nullptr || !m_source.hold(std::move(source), scanner))
        return LogError(kErrNoObject, "no pipe, source or buffer for the geometry");
    // The content version is noted before the chain is built, so that settle can later tell
    // whether the chain reached the buffer.
    m_output = WrittenBuffer(buffer);
    scanner->setOutput(buffer);
    const ChainBuild built = scanner->buildGeometryChain(m_geometry, level());
    if (built.status != kErrNone)
        return built.status;
    m_lastStage = built.last;
    return kErrNone;
}

Status TGeometrySequencer::beforeInit()
{
    (void)CoPutValue(kIMactivity, kActivityConvert);
    return kErrNone;
}

void TGeometrySequencer::afterTerm(Status outcome)
{
    Hub()->Services().profiler.report();
    m_source.release();
    if (pipe() != nullptr && pipe()->output() == m_output.get())
        pipe()->setOutput(nullptr);
    // A failed job clears its partial image here, before the lifted image is marked invalid.
    m_output.settle(outcome);
    if (outcome != kErrNone && !m_toTemp)
        (void)CoPutValueKeyed(kIMliftedImageValid, 0, static_cast<uint32_t>(getImageId()));
}

} // namespace vortal
