/*
 * Turns requests to render, analyse, convert or save an image into chains of sequencer jobs,
 * handed to Schedule with a foreground or background priority. Control comes in through the value
 * holder: an idle tick runs UpdateCurrentImage, which reads the image's dirty flags from the hub
 * and calls the scheduler for the first stage that is out of date. Render requests pass through
 * the validation methods, which queue the missing geometry and scaling work ahead of the render.
 * The schedulers share the image store, which holds records and pipes, and the resolution level
 * that the pipeline mode picks. Document mode takes its own, shorter path through most of the
 * chains.
 */
#include "core/model/cVortalModelBase.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/FixedPoint.h"
#include "core/base/HubPointers.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/images/CCommonAttributes.h"
#include "core/images/CDefaultImageAttributes.h"
#include "core/images/CImageBase.h"
#include "core/images/CScanAttributes.h"
#include "pipeline/files/save/TsaveToFileSequencer.h"
#include "pipeline/jobs/TConvertInPlaceSequencer.h"
#include "pipeline/jobs/TConvertToStdFmtSequencer.h"
#include "pipeline/jobs/TDocImgAnalysisSequencer.h"
#include "pipeline/jobs/TDocRenderSequencer.h"
#include "pipeline/jobs/TGeometrySequencer.h"
#include "pipeline/jobs/TRapidRenderSequencer.h"
#include "pipeline/jobs/TRenderSequencer.h"
#include "pipeline/jobs/TimageAnalysisSequencer.h"
#include "pipeline/jobs/TretinexSequencer.h"
#include "pipeline/jobs/TsourceScaleSequencer.h"
#include "pipeline/pipes/cScannerPipe.h"

#include <cmath>
#include <mutex>
#include <utility>

namespace vortal {

namespace {

constexpr int32_t kDocumentPipelineMode = 1;
// Names for the `background` argument of the schedulers: true asks for background priority.
constexpr bool kForeground = false;
constexpr bool kBackground = true;
/// The render mode of the view renders, the sized render of the temporary buffer and the thumbnail.
constexpr int32_t kViewMode = 1;
constexpr int32_t kSizedMode = TRenderSequencer::kSizedMode;
constexpr int32_t kThumbnailMode = TRenderSequencer::kThumbnailMode;
/// Resolution of a requested pixel rectangle taken as inches.
constexpr double kTargetResolution = 100.0;
constexpr int32_t kMediaTypeWithoutInfrared = 3;

// The ids this model answers for. Each one has a case in Get or in GetPointer; an id added here
// without such a case would read as 0 or null.
constexpr int32_t kPublishedIds[] = {kIMcurrentImageID, kIMactiveRenderMode, kIMrenderMode,     kIMborderSize,
                                     kIMdoAutoSelection, kIMfinalFileType,   kIMfinalFileName, kIMsaveFailedFile};

// Hub keys are unsigned while image ids are signed, so -1 would become key 4294967295. That is why
// HasImage and PipeOf test for a positive id before they build a key.
uint32_t keyOf(int32_t id)
{
    return static_cast<uint32_t>(id);
}

// True when both sides measure at least one pixel at the rectangle's own resolution; a width of
// 0.5 pixel fails. ComputeTargetRect divides by these sizes and relies on this test to keep zero
// out of the divisors.
bool usable(const TinchRect& rect)
{
    return rect.widthPixels() >= 1.0 && rect.heightPixels() >= 1.0;
}

} // namespace

cVortalModelBase::cVortalModelBase(CollaboratorHub* hub, WorkerMode mode) : CImageModelBase(hub, mode)
{
    std::scoped_lock guard(Lock());
    m_holder = std::make_unique<Neuron2<cVortalModelBase>>(
        hub, this, &cVortalModelBase::Receive, &cVortalModelBase::ReceiveKeyed, &cVortalModelBase::Get, nullptr,
        &cVortalModelBase::GetPointer, &cVortalModelBase::GetPointerKeyed, &cVortalModelBase::Put,
        &cVortalModelBase::PutKeyed, &cVortalModelBase::PutPointer, &cVortalModelBase::PutPointerKeyed);
    m_images = std::make_unique<CImageBase>(hub);
    m_common = std::make_unique<CCommonAttributes>(hub);
    m_scan = std::make_unique<CScanAttributes>(hub);
    m_defaults = std::make_unique<CDefaultImageAttributes>(hub);
    m_currentImage = 0;
    for (const int32_t id : kPublishedIds)
        m_holder->CoPublish(id);
    // Subscribing comes after the parts are made, because a kIMdeleteImage message goes straight
    // to m_images.
    m_holder->CoSubscribeQuiet(kIMidle);
    m_holder->CoSubscribeQuiet(kIMpipelineMode);
    m_holder->CoSubscribeQuiet(kIMdeleteImage);
    // The working level starts from the present mode: kScreenRes for documents, kFullRes
    // otherwise. Receive works it out again on each kIMpipelineMode message.
    m_currentLevel = CoGetValue(kIMpipelineMode) == kDocumentPipelineMode ? kScreenRes : kFullRes;
}

cVortalModelBase::~cVortalModelBase()
{
    // The worker stops before anything is released, since jobs are built with raw pipe pointers
    // that m_images owns. The call stands ahead of the lock, so this thread does not hold Lock()
    // while it stops the worker.
    StopWorker();
    std::scoped_lock guard(Lock());
    // Nothing may answer for the model while its parts go.
    m_holder.reset();
    // The image store was made first of the four parts and is released last.
    m_scan.reset();
    m_defaults.reset();
    m_common.reset();
    m_images.reset();
}

bool cVortalModelBase::DocumentMode() const
{
    // Read from the hub at every call, whereas m_currentLevel is a stored copy that changes when
    // the kIMpipelineMode message arrives.
    return CoGetValue(kIMpipelineMode) == kDocumentPipelineMode;
}

bool cVortalModelBase::HasImage(int32_t id) const
{
    return id > 0 && m_images->hasRecord(keyOf(id));
}

// Null for an id of zero or below, for an image without a pipe and for a pipe of another class.
// The pointer stays owned by m_images and is good until deletePipe for that id, so DeleteImage
// flushes the image's jobs first.
cScannerPipe* cVortalModelBase::PipeOf(int32_t id) const
{
    return id > 0 ? dynamic_cast<cScannerPipe*>(m_images->findPipe(keyOf(id))) : nullptr;
}

// ---- selection and deletion ------------------------------------------------------------------------------

void cVortalModelBase::selectImage(int32_t id)
{
    if (id == m_currentImage)
        return;
    // With image 3 selected, a request for 5 posts kIMimageDeselected with key 3 and then stores
    // 5; the post comes first because it needs the old id. A request for 0 changes nothing and
    // logs nothing, and an unknown id is logged and leaves the selection as it was.
    if (HasImage(id)) {
        if (m_currentImage != 0)
            m_holder->CoPostMessageKeyed(kIMimageDeselected, keyOf(m_currentImage));
        m_currentImage = id;
        LogMessage(LogCategory::Interface, 0, "selectImage(cVMB)   %2d", id);
    } else if (id != 0) {
        (void)LogError(kErrInvalid, "Invalid ImageID");
    }
}

void cVortalModelBase::DeleteImage(int32_t id)
{
    if (id <= 0)
        return;
    // Jobs of this image were given its raw pipe pointer, so they must be gone before the pipe is
    // deleted below.
    FlushAndWait(id);
    // The selection is dropped directly, without the kIMimageDeselected message that selectImage
    // posts.
    if (id == m_currentImage)
        m_currentImage = 0;
    if (DocumentMode()) {
        // A document image owns the source it was cut from; that source's queued jobs hold its pipe.
        const int32_t source = CoGetValueKeyed(kIMscanbedID, keyOf(id));
        // The test against `id` keeps an image that names itself as its source from being deleted
        // twice, and HasImage covers a source that has already gone. The source id has to be read
        // while the image's own record still exists.
        if (source > 0 && source != id && HasImage(source)) {
            FlushAndWait(source);
            if (source == m_currentImage)
                m_currentImage = 0;
            m_images->deletePipe(keyOf(source));
            m_images->deleteRecord(keyOf(source));
        }
    }
    m_images->deletePipe(keyOf(id));
    m_images->deleteRecord(keyOf(id));
}

// ---- the schedulers ------------------------------------------------------------------------------------

Status cVortalModelBase::ScheduleGeometry(int32_t sourceId, int32_t id, const TinchRect* geometry, ResLevel level,
                                          bool background)
{
    // The pipe belongs to the image being made, while the buffer tested next belongs to the source
    // it is cut from. Both must exist before a job is queued.
    cScannerPipe* const pipe = PipeOf(id);
    if (pipe == nullptr)
        return LogError(kErrInvalid, "ScheduleGeometry: no pipe");
    if (CoGetIndexedValue(kIMimageBufferValid, kImageBuffer, kFullRes, keyOf(sourceId)) == 0)
        return LogError(kErrNoObject, "ScheduleGeometry: no source buffer");
    if (geometry == nullptr)
        return LogError(kErrInvalid, "ScheduleGeometry: no geometry");
    // A dirty flag is cleared when its job is requested, not when the job ends, so the next idle
    // tick does not ask for the same work again. It describes the model's working level, so a job
    // at another level leaves it set: in document mode a kFullRes cut for the final does not clear
    // it. The convert, analysis and retinex schedulers follow the same pattern.
    if (level == m_currentLevel)
        (void)CoPutValueKeyed(kIMneedsGeometry, 0, keyOf(id));
    const Status status = Schedule(
        id, std::make_unique<TGeometrySequencer>(Hub(), sourceId, id, pipe, *geometry, level, false), background);
    // Whatever Schedule answered, the caller gets kErrNoObject. On success kIMneedsSourceScale is
    // raised, and ValidateLiftedImage takes that as the order to derive the smaller levels from
    // the new cut.
    if (status != kErrNone)
        return LogError(kErrNoObject, "ScheduleGeometry");
    (void)CoPutValueKeyed(kIMneedsSourceScale, 1, keyOf(id));
    return kErrNone;
}

// The job reads level `from` and fills level `to`, so chained calls must go downwards: kFullRes to
// kScreenRes is queued before kScreenRes to kThumbRes.
Status cVortalModelBase::ScheduleSourceScale(int32_t id, ResLevel from, ResLevel to, bool background)
{
    cScannerPipe* const pipe = PipeOf(id);
    if (pipe == nullptr)
        return LogError(kErrNoObject, "ScheduleSourceScale: no pipe");
    return Schedule(id, std::make_unique<TsourceScaleSequencer>(Hub(), id, pipe, from, to), background);
}

Status cVortalModelBase::ScheduleConvertToStdFmt(int32_t id, ResLevel level)
{
    cScannerPipe* const pipe = PipeOf(id);
    if (pipe == nullptr)
        return LogError(kErrInvalid, "ScheduleConvertToStdFmt: no pipe");
    // An image has to have its picture buffer, but the infrared and retinex buffers are optional,
    // so their absence is not reported. The first job that cannot be queued ends the loop; those
    // queued before it stay.
    const std::pair<BufferKind, bool> kinds[] = {{kImageBuffer, true}, {kIRBuffer, false}, {kRetinexBuffer, false}};
    for (const auto& [kind, reportMissing] : kinds) {
        const Status status = Schedule(
            id, std::make_unique<TConvertToStdFmtSequencer>(Hub(), id, pipe, kind, level, reportMissing),
            kForeground);
        if (status != kErrNone)
            return status;
    }
    return kErrNone;
}

Status cVortalModelBase::ScheduleConvertInPlace(int32_t id, ResLevel level, bool noRescale, bool background)
{
    // Document mode works at kScreenRes and tracks its full resolution conversion under a flag of
    // its own, which ValidateForFinal reads. There a kFullRes call clears kIMneedsFullResConvert
    // and leaves kIMneedsConvert alone; outside document mode a kFullRes call clears
    // kIMneedsConvert.
    const bool document = DocumentMode();
    if (document && level == kFullRes)
        (void)CoPutValueKeyed(kIMneedsFullResConvert, 0, keyOf(id));
    else if (level == m_currentLevel)
        (void)CoPutValueKeyed(kIMneedsConvert, 0, keyOf(id));
    cScannerPipe* const pipe = PipeOf(id);
    if (pipe == nullptr)
        return LogError(kErrInvalid, "ScheduleConvertInPlace: no pipe");

    // Every conversion goes through here, so all jobs of one call share the same priority.
    const auto convert = [&](BufferKind kind, ResLevel at, bool reportMissing) {
        return Schedule(id, std::make_unique<TConvertInPlaceSequencer>(Hub(), id, pipe, kind, at, reportMissing),
                        background);
    };
    Status status = convert(kImageBuffer, level, true);
    // The smaller levels are made again from the converted one. With kFullRes outside document
    // mode that means full to screen and then screen to thumbnail. A document's screen level is
    // not rebuilt from its full one, so just the thumbnail is scaled. With `noRescale` the other
    // levels keep their content.
    if (status == kErrNone && !noRescale) {
        if (level == kFullRes) {
            if (!document)
                status = ScheduleSourceScale(id, kFullRes, kScreenRes, background);
            if (status == kErrNone)
                status = ScheduleSourceScale(id, kScreenRes, kThumbRes, background);
        } else if (level == kScreenRes) {
            status = ScheduleSourceScale(id, kScreenRes, kThumbRes, background);
        }
    }
    // Documents stop here: no infrared or retinex buffer is converted for them.
    if (status != kErrNone || document)
        return status;

    if (CoGetValue(kIMhwDustAndScratchEnable) != 0 && CoGetValue(kIMmediaType) != kMediaTypeWithoutInfrared)
        status = convert(kIRBuffer, level, false);
    // Retinex buffers are converted level by level instead of being scaled down. Outside document
    // mode, a kFullRes call with rescaling, infrared and retinex all on queues seven jobs: the
    // picture, two scales, infrared, then retinex at full, screen and thumbnail. With `noRescale`
    // it queues three: picture, infrared and retinex at full.
    const bool retinex = CoGetValueKeyed(kIMretinex, keyOf(id)) != 0;
    if (status == kErrNone && retinex)
        status = convert(kRetinexBuffer, level, false);
    if (status == kErrNone && retinex && level == kFullRes && !noRescale) {
        status = convert(kRetinexBuffer, kScreenRes, false);
        if (status == kErrNone)
            status = convert(kRetinexBuffer, kThumbRes, false);
    }
    return status;
}

// Document analysis has no priority argument and goes to the foreground even when the caller asks
// for background.
Status cVortalModelBase::ScheduleAnalysis(int32_t id, ResLevel level, bool background)
{
    return DocumentMode() ? ScheduleDocAnalysis(id, level) : ScheduleImageAnalysis(id, level, background);
}

namespace {

/// The dirty flags an analysis at the level clears: kIMneedsAnalysis at the model's level, and at kFullRes
/// also kIManalysisComplete.
void clearAnalysisFlags(cCollaborator& model, int32_t id, ResLevel level, ResLevel current)
{
    if (level != current)
        return;
    (void)model.CoPutValueKeyed(kIMneedsAnalysis, 0, keyOf(id));
    // This is reached where the working level is kFullRes, which is outside document mode. While
    // kIManalysisComplete stays 0, RenderImage sends immediate requests to the background.
    if (level == kFullRes)
        (void)model.CoPutValueKeyed(kIManalysisComplete, 0, keyOf(id));
}

} // namespace

Status cVortalModelBase::ScheduleImageAnalysis(int32_t id, ResLevel level, bool background)
{
    cScannerPipe* const pipe = PipeOf(id);
    if (pipe == nullptr)
        return LogError(kErrInvalid, "ScheduleImageAnalysis: no pipe");
    clearAnalysisFlags(*this, id, level, m_currentLevel);
    return Schedule(id, std::make_unique<TimageAnalysisSequencer>(Hub(), id, pipe, level), background);
}

Status cVortalModelBase::ScheduleDocAnalysis(int32_t id, ResLevel level)
{
    cScannerPipe* const pipe = PipeOf(id);
    if (pipe == nullptr)
        return LogError(kErrInvalid, "ScheduleDocAnalysis: no pipe");
    clearAnalysisFlags(*this, id, level, m_currentLevel);
    return Schedule(id, std::make_unique<TDocImgAnalysisSequencer>(Hub(), id, pipe, level), kForeground);
}

Status cVortalModelBase::ScheduleRetinex(int32_t id, ResLevel level, bool background)
{
    // Documents have no retinex step; success is returned so that a caller's chain goes on. The
    // dirty flag is not touched here, so UpdateCurrentImage clears it itself in that mode.
    if (DocumentMode())
        return kErrNone;
    cScannerPipe* const pipe = PipeOf(id);
    if (pipe == nullptr)
        return LogError(kErrInvalid, "ScheduleRetinex: no pipe");
    if (level == m_currentLevel)
        (void)CoPutValueKeyed(kIMneedsRetinex, 0, keyOf(id));
    return Schedule(id, std::make_unique<TretinexSequencer>(Hub(), id, pipe, level), background);
}

Status cVortalModelBase::ScheduleSaveToFile(int32_t id, ResLevel level)
{
    cScannerPipe* const pipe = PipeOf(id);
    if (pipe == nullptr)
        return LogError(kErrInvalid, "ScheduleSaveToFile: no pipe");
    // File name and type are read now, when the save is queued, so kIMfinalFileName and
    // kIMfinalFileType must be put before this call. The message ids have to be set before the job
    // is moved into Schedule.
    auto job = std::make_unique<TsaveToFileSequencer>(Hub(), id, pipe, level, m_finalFileName.str(), m_finalFileType);
    job->setErrorMessage(kIMsaveError);
    job->setInitMessage(kIMinitTherm);
    job->setProgressMessage(kIMthermProgress);
    return Schedule(id, std::move(job), kForeground);
}

Status cVortalModelBase::ScheduleRapidRender(int32_t id, TpixelRect rect)
{
    // Without a user interface nothing is drawn, and that counts as success, so callers need no
    // case of their own. RenderView, RenderThumbnail and RenderToRect do the same.
    if (CoGetValue(kIMuserInterface) == 0)
        return kErrNone;
    cScannerPipe* const pipe = PipeOf(id);
    if (pipe == nullptr)
        return LogError(kErrNoObject, "ScheduleRapidRender: no pipe");
    return Schedule(id, std::make_unique<TRapidRenderSequencer>(Hub(), id, pipe, &rect), kForeground);
}

// ---- renders --------------------------------------------------------------------------------------------

void cVortalModelBase::RenderImage(int32_t id, RenderMode mode, TpixelRect rect)
{
    switch (mode) {
    case kRenderImmediate:
        // A foreground render would cancel the image's background renders and draw the screen
        // level at once. Until analysis is complete the request is therefore reduced to the single
        // full resolution background job. In document mode both branches come to the same, because
        // RenderView drops the priority there.
        if (CoGetValueKeyed(kIManalysisComplete, keyOf(id)) == 0) {
            LogMessage(LogCategory::Sequence, 0,
                       "Warning: Immediate render requested when analysis not complete - force background "
                       "render on %d",
                       id);
            (void)RenderView(id, rect, kBackground);
        } else {
            (void)RenderView(id, rect, kForeground);
        }
        break;
    case kRenderBackground:
        (void)RenderView(id, rect, kBackground);
        (void)RenderThumbnail(id, kBackground);
        break;
    case kRenderRapid:
        (void)ScheduleRapidRender(id, rect);
        break;
    case kRenderSourceRect:
    case kRenderFitRect:
        // The order matters: ComputeTargetRect puts the image's reference rectangle, and
        // RenderToRect then reads its rotated form for the geometry. `rect` is passed by value, so
        // the swap for quarter turns inside ComputeTargetRect does not reach the render, which
        // gets the size as requested.
        if (ComputeTargetRect(id, mode, rect) == kErrNone)
            (void)RenderToRect(id, rect);
        break;
    default:
        break;
    }
}

Status cVortalModelBase::RenderView(int32_t id, TpixelRect rect, bool background)
{
    if (CoGetValue(kIMuserInterface) == 0)
        return kErrNone;
    return DocumentMode() ? ScheduleDocRender(id, rect) : ScheduleRender(id, rect, background);
}

Status cVortalModelBase::RenderThumbnail(int32_t id, bool background)
{
    if (CoGetValue(kIMuserInterface) == 0)
        return kErrNone;
    return DocumentMode() ? ScheduleDocThumbnail(id) : ScheduleThumbnail(id, background);
}

Status cVortalModelBase::RenderToRect(int32_t id, TpixelRect rect)
{
    if (CoGetValue(kIMuserInterface) == 0)
        return kErrNone;
    return DocumentMode() ? ScheduleDocRenderToRect(id, rect) : ScheduleRenderToRect(id, rect);
}

Status cVortalModelBase::ScheduleRender(int32_t id, TpixelRect rect, bool background)
{
    // Cancelling comes first, so that the full resolution background job queued at the end of this
    // method is not among those removed.
    if (!background)
        CancelBkgndRenders(id);
    (void)CoPutValueKeyed(kIMneedsRender, 0, keyOf(id));
    // Validation may queue geometry, scaling and analysis jobs of its own; it runs before the
    // render is queued so that these stand ahead of it.
    if (!ValidateLiftedImage(id, background))
        return LogError(kErrInvalid, "ScheduleRender: the image cannot be validated");
    cScannerPipe* const pipe = PipeOf(id);
    if (pipe == nullptr)
        return LogError(kErrInvalid, "ScheduleRender: no pipe");
    // A foreground request gives two jobs: a quick one from the screen level, then the full
    // resolution one in the background. A background request gives just the second.
    if (!background) {
        const Status status =
            Schedule(id, std::make_unique<TRenderSequencer>(Hub(), id, pipe, kScreenRes, &rect, kViewMode),
                     kForeground);
        if (status != kErrNone)
            return status;
    }
    return Schedule(id, std::make_unique<TRenderSequencer>(Hub(), id, pipe, kFullRes, &rect, kViewMode),
                    kBackground);
}

Status cVortalModelBase::ScheduleDocRender(int32_t id, TpixelRect rect)
{
    (void)CoPutValueKeyed(kIMneedsRender, 0, keyOf(id));
    // A document view is one foreground job at the screen level. A failed validation is also put
    // as kIMerrorCode, so listeners on the hub learn of it even though RenderImage ignores the
    // returned status.
    if (!ValidateLiftedImage(id, kForeground)) {
        const Status status = LogError(kErrInvalid, "ScheduleDocRender: the image cannot be validated");
        (void)CoPutValue(kIMerrorCode, status);
        return status;
    }
    cScannerPipe* const pipe = PipeOf(id);
    if (pipe == nullptr)
        return LogError(kErrInvalid, "ScheduleDocRender: no pipe");
    return Schedule(id, std::make_unique<TDocRenderSequencer>(Hub(), id, pipe, kScreenRes, &rect, kViewMode),
                    kForeground);
}

Status cVortalModelBase::ScheduleThumbnail(int32_t id, bool background)
{
    if (!background)
        CancelBkgndRenders(id);
    // The levels are validated in the foreground even when the thumbnail itself goes to the
    // background. The thumbnail mode is given no rectangle.
    if (!ValidateLiftedImage(id, kForeground))
        return LogError(kErrInvalid, "ScheduleThumbnail: the image cannot be validated");
    cScannerPipe* const pipe = PipeOf(id);
    if (pipe == nullptr)
        return LogError(kErrInvalid, "ScheduleThumbnail: no pipe");
    return Schedule(id, std::make_unique<TRenderSequencer>(Hub(), id, pipe, kThumbRes, nullptr, kThumbnailMode),
                    background);
}

Status cVortalModelBase::ScheduleDocThumbnail(int32_t id)
{
    if (!ValidateLiftedImage(id, kForeground)) {
        (void)CoPutValue(kIMerrorCode, kErrInvalid);
        return LogError(kErrInvalid, "ScheduleDocThumbnail: the image cannot be validated");
    }
    cScannerPipe* const pipe = PipeOf(id);
    if (pipe == nullptr)
        return LogError(kErrInvalid, "ScheduleDocThumbnail: no pipe");
    return Schedule(id,
                    std::make_unique<TDocRenderSequencer>(Hub(), id, pipe, kThumbRes, nullptr, kThumbnailMode),
                    kForeground);
}

Status cVortalModelBase::ScheduleRenderToRect(int32_t id, TpixelRect rect)
{
    return ScheduleGeometryAndRender(id, rect, false);
}

Status cVortalModelBase::ScheduleDocRenderToRect(int32_t id, TpixelRect rect)
{
    return ScheduleGeometryAndRender(id, rect, true);
}

Status cVortalModelBase::ScheduleGeometryAndRender(int32_t id, TpixelRect rect, bool document)
{
    const int32_t source = CoGetValueKeyed(kIMscanbedID, keyOf(id));
    // The sized render does not use the lifted image or validate it. A geometry job cuts the
    // reference rectangle afresh from the source, and the render that follows works at kTempRes;
    // if the first cannot be queued, the second is not tried.
    const TinchRect* const geometry = ReadInchRect(*this, kIMrotatedReferenceRect, keyOf(id));
    if (geometry == nullptr)
        return LogError(kErrInvalid, "RenderToRect: no reference rectangle");
    cScannerPipe* const pipe = PipeOf(id);
    if (pipe == nullptr)
        return LogError(kErrInvalid, "RenderToRect: no pipe");
    const Status status = Schedule(
        id, std::make_unique<TGeometrySequencer>(Hub(), source, id, pipe, *geometry, kFullRes, true), kForeground);
    if (status != kErrNone)
        return status;
    std::unique_ptr<Tsequencer> render;
    if (document)
        render = std::make_unique<TDocRenderSequencer>(Hub(), id, pipe, kTempRes, &rect, kSizedMode);
    else
        render = std::make_unique<TRenderSequencer>(Hub(), id, pipe, kTempRes, &rect, kSizedMode);
    return Schedule(id, std::move(render), kForeground);
}

Status cVortalModelBase::ComputeTargetRect(int32_t id, int32_t mode, TpixelRect rect)
{
    const uint32_t key = keyOf(id);
    const int32_t orientation = CoGetValueKeyed(kIMorientation, key);
    // For example, a request 400 wide and 300 high becomes 300 wide and 400 high, so that it can
    // be compared with the image before its turn. Both sizes are read before set() overwrites the
    // corners.
    if (orientation == 1 || orientation == 3) {
        // A quarter turn either way: the request's width and height trade places.
        const int32_t width = rect.width();
        const int32_t height = rect.height();
        rect.set(rect.top, rect.left, rect.top + width, rect.left + height);
    }
    if (rect.width() < 1 || rect.height() < 1)
        return LogError(kErrInvalid, "ComputeTargetRect: the requested rectangle is empty");
    const TinchRect target(rect, kTargetResolution);
    const TinchRect* const sourceRect = ReadInchRect(*this, kIMimageRect, keyOf(CoGetValueKeyed(kIMscanbedID, key)));
    const TinchRect* const imageRect = ReadInchRect(*this, kIMimageRect, key);
    // Both areas are tested before any ratio is formed. The source rectangle is the kIMimageRect
    // of the image named by kIMscanbedID and serves as the outer limit below.
    if (sourceRect == nullptr || imageRect == nullptr || !usable(*sourceRect) || !usable(*imageRect))
        return LogError(kErrInvalid, "ComputeTargetRect: the image or its source has no area");
    const TinchRect source = *sourceRect;
    const double angle = CoGetDoubleKeyed(kIMsmallAngleRotation, key);

    TinchRect result = *imageRect;
    // A source render takes the whole source rectangle. A rotation angle is logged, but the
    // rectangle is still stored. A mode other than the two handled here would leave the image's
    // own rectangle.
    if (mode == kRenderSourceRect) {
        result = source;
        if (angle != 0.0)
            (void)LogError(kErrInvalid, "ComputeTargetRect: a source render of a rotated image");
    } else if (mode == kRenderFitRect) {
        // The border is added first and then cut back to the source, so an image at the edge of
        // the bed gets less border on that side.
        result.grow(m_borderSize, m_borderSize);
        (void)result.fitInside(source, false);
        if (!usable(result))
            return LogError(kErrInvalid, "ComputeTargetRect: the fitted rectangle has no area");
        const double targetWidth = target.widthPixels();
        const double targetHeight = target.heightPixels();
        // The rectangle takes the shape of the target by growing one side. At 100 per inch, a 200
        // by 100 pixel area for a 400 by 300 target has ratio 0.5, below 0.75, so width decides:
        // the resolution becomes 100 * 400 / 200 = 200, and the height is set to 300 pixels, 1.5
        // inches instead of 1. A 100 by 200 area has ratio 2, so height decides: the resolution is
        // 150 and the width is set to 400 pixels.
        if (result.heightPixels() / result.widthPixels() < targetHeight / targetWidth) {
            result.setResolution(result.resolution() * targetWidth / result.widthPixels());
            result.setHeightPixels(targetHeight);
        } else {
            result.setResolution(result.resolution() * targetHeight / result.heightPixels());
            result.setWidthPixels(targetWidth);
        }
        // Growing may have pushed the slanted rectangle past the source. The limit is applied to
        // its upright bounding box, and the result is then turned back to the unrotated form.
        result.rotatedBoundingBox(angle);
        (void)result.fitInside(source, true);
        result.unrotateBounds(angle);
    }
    if (!usable(result))
        return LogError(kErrInvalid, "ComputeTargetRect: the result has no area");
    (void)CoPutPointerKeyed(kIMreferenceRect, &result, key);
    return kErrNone;
}

// ---- validation ---------------------------------------------------------------------------------------

bool cVortalModelBase::ValidateLiftedImage(int32_t id, bool background)
{
    LogMessage(LogCategory::Pipelines, 0, "ValidateLiftedImage %d background priority = %d", id,
               background ? 1 : 0);
    const uint32_t key = keyOf(id);
    const bool document = DocumentMode();
    // The level that must exist before anything can be drawn: the screen level for documents, the
    // full one otherwise. It equals the working level, so ScheduleGeometry clears kIMneedsGeometry
    // for it.
    const ResLevel level = document ? kScreenRes : kFullRes;
    const auto valid = [&](ResLevel at) { return CoGetIndexedValue(kIMimageBufferValid, kImageBuffer, at, key) != 0; };

    // kIMliftedImageValid is set once the geometry job is queued, before its buffer exists. A
    // second render request in that gap finds the buffer invalid but the flag set, and does not
    // cut the image again.
    if (!valid(level) && CoGetValueKeyed(kIMliftedImageValid, key) == 0) {
        const int32_t source = CoGetValueKeyed(kIMscanbedID, key);
        const TinchRect* const geometry = ReadInchRect(*this, kIMrotatedImageRect, key);
        if (geometry == nullptr)
            return false;
        if (ScheduleGeometry(source, id, geometry, level, background) != kErrNone)
            return false;
        (void)CoPutValueKeyed(kIMliftedImageValid, 1, key);
    } else if (!document && valid(kFullRes) && !valid(kThumbRes) &&
               CoGetValueKeyed(kIMneedsSourceScale, key) == 0 && CoGetValueKeyed(kIMliftedImageValid, key) == 0) {
        // An image that was never lifted (the scan bed's own, scanned at full resolution) has no screen or
        // thumbnail level until a render asks for one: they are scaled from its own buffer, once; the
        // lifted flag then says they are on their way, and a clear of the image's buffers resets it.
        Status status = ScheduleSourceScale(id, kFullRes, kScreenRes, background);
        if (status == kErrNone)
            status = ScheduleSourceScale(id, kScreenRes, kThumbRes, background);
        if (status != kErrNone)
            return false;
        (void)CoPutValueKeyed(kIMliftedImageValid, 1, key);
    }
    // A geometry job queued just above has raised this flag, so a fresh lift goes on to the
    // scaling below in the same call.
    if (CoGetValueKeyed(kIMneedsSourceScale, key) == 0)
        return true;

    Status status = kErrNone;
    if (document) {
        status = ScheduleSourceScale(id, kScreenRes, kThumbRes, background);
        if (status == kErrNone)
            (void)ScheduleAnalysis(id, kScreenRes, background);
    } else {
        status = ScheduleSourceScale(id, kFullRes, kScreenRes, background);
        if (status == kErrNone)
            status = ScheduleSourceScale(id, kScreenRes, kThumbRes, background);
        // The tests look at the buffers as they are now, not at the jobs just queued. A level
        // whose buffer is not yet valid gets no analysis here; kIMneedsAnalysis then stays for a
        // later idle tick. Documents are analysed without this test, and a failure there does not
        // fail the validation.
        if (status == kErrNone && valid(kFullRes))
            status = ScheduleAnalysis(id, kFullRes, background);
        if (status == kErrNone && valid(kScreenRes)) {
            status = ScheduleAnalysis(id, kScreenRes, background);
            if (status == kErrNone && valid(kThumbRes))
                status = ScheduleAnalysis(id, kThumbRes, background);
        }
    }
    (void)CoPutValueKeyed(kIMneedsSourceScale, 0, key);
    return status == kErrNone;
}

bool cVortalModelBase::ValidateForFinal(int32_t id)
{
    const uint32_t key = keyOf(id);
    const bool document = DocumentMode();
    const auto valid = [&](ResLevel at) { return CoGetIndexedValue(kIMimageBufferValid, kImageBuffer, at, key) != 0; };

    // A document's lifted flag stands for its screen level and says nothing about full resolution,
    // so it is ignored here and the full level is cut whenever it is missing. Outside document
    // mode the flag means a full resolution cut is already queued.
    if (!valid(kFullRes) && (document || CoGetValueKeyed(kIMliftedImageValid, key) == 0)) {
        const int32_t source = CoGetValueKeyed(kIMscanbedID, key);
        const TinchRect* const geometry = ReadInchRect(*this, kIMrotatedImageRect, key);
        if (geometry == nullptr)
            return false;
        if (ScheduleGeometry(source, id, geometry, kFullRes, kForeground) != kErrNone)
            return false;
    }
    // The conversion is asked for without rescaling, so the document's thumbnail level keeps its
    // content.
    if (valid(kFullRes) && document && CoGetValueKeyed(kIMneedsFullResConvert, key) == 1 &&
        ScheduleConvertInPlace(id, kFullRes, true, kForeground) != kErrNone)
        return false;
    // With a user interface, the render path and the idle tick take care of the smaller levels,
    // analysis and retinex. Without one the render methods return early and never validate, so
    // these steps are queued here.
    if (CoGetValue(kIMuserInterface) != 0)
        return true;
    if (ScheduleSourceScale(id, kFullRes, kScreenRes, kForeground) != kErrNone)
        return false;
    if (CoGetValueKeyed(kIMneedsAnalysis, key) == 1 && valid(m_currentLevel) &&
        ScheduleAnalysis(id, m_currentLevel, kForeground) != kErrNone)
        return false;
    if (CoGetValueKeyed(kIMneedsRetinex, key) == 1 && CoGetValueKeyed(kIMretinex, key) != 0 &&
        ScheduleRetinex(id, m_currentLevel, kForeground) != kErrNone)
        return false;
    return true;
}

void cVortalModelBase::UpdateCurrentImage()
{
    // Nothing is refreshed while a render mode other than 0 is set, before the scan-bed images are
    // ready, or with no image selected.
    if (m_renderMode != 0 || !m_scanBedImagesReady || m_currentImage == 0)
        return;
    const int32_t c = m_currentImage;
    const uint32_t key = keyOf(c);
    const ResLevel level = m_currentLevel;
    const bool document = DocumentMode();
    const auto flag = [&](int32_t id) { return CoGetValueKeyed(id, key) == 1; };
    const auto valid = [&](ResLevel at) { return CoGetIndexedValue(kIMimageBufferValid, kImageBuffer, at, key) != 0; };

    bool render = false;
    // The stages are tested in the order in which they depend on each other, and one call handles
    // the first that is due. If convert and analysis are both set, this tick converts and a later
    // one analyses.
    if (flag(kIMneedsGeometry)) {
        // No geometry job is queued here. Clearing the buffers also resets the lifted flag, so the
        // render requested below finds no valid level, and ValidateLiftedImage cuts the image
        // again.
        m_holder->CoPostMessageKeyed(kIMclearAllBuffers, key);
        render = true;
    } else if (flag(kIMneedsConvert)) {
        (void)ScheduleConvertInPlace(c, level, false, kForeground);
        render = true;
    } else if (flag(kIMneedsAnalysis)) {
        Status status = kErrNone;
        // If the working level has no valid buffer, its analysis is not queued and its flag stays
        // set for a later tick. Outside document mode the smaller levels are analysed as well,
        // each one if its buffer is valid.
        if (valid(level)) {
            status = ScheduleAnalysis(c, level, kForeground);
            render = status == kErrNone;
        }
        if (!document) {
            for (const ResLevel at : {kScreenRes, kThumbRes}) {
                if (status != kErrNone || !valid(at))
                    continue;
                status = ScheduleAnalysis(c, at, kForeground);
                render = render || status == kErrNone;
            }
        }
    } else if (flag(kIMneedsRetinex) && CoGetValueKeyed(kIMretinex, key) != 0) {
        // ScheduleRetinex does nothing for documents, so the flag is cleared here. Left set, it
        // would lead to this branch on every tick and kIMneedsRender would never be reached.
        if (document) {
            (void)CoPutValueKeyed(kIMneedsRetinex, 0, key);
        } else {
            const bool userInterface = CoGetValue(kIMuserInterface) == 1;
            Status status = ScheduleRetinex(c, kFullRes, kForeground);
            // The smaller levels are there for display, so without a user interface only the full
            // level is processed and no render follows.
            for (const ResLevel at : {kScreenRes, kThumbRes}) {
                if (userInterface && status == kErrNone)
                    status = ScheduleRetinex(c, at, kForeground);
            }
            render = userInterface;
        }
    } else if (flag(kIMneedsRender)) {
        render = true;
    }
    if (!render)
        return;
    // The thumbnail goes first because a foreground thumbnail cancels background renders. In the
    // other order, outside document mode, it would remove the full resolution job that RenderView
    // has just queued.
    const TpixelRect* const renderRect = ReadPixelRect(*this, kIMrenderRect);
    if (renderRect != nullptr && RenderThumbnail(c, kForeground) == kErrNone)
        (void)RenderView(c, *renderRect, kForeground);
}

// ---- the value holder ---------------------------------------------------------------------------------

void cVortalModelBase::Receive(int32_t id)
{
    std::scoped_lock guard(Lock());
    if (id == kIMidle)
        UpdateCurrentImage();
    else if (id == kIMpipelineMode)
        m_currentLevel = DocumentMode() ? kScreenRes : kFullRes;
}

void cVortalModelBase::ReceiveKeyed(int32_t id, uint32_t key)
{
    std::scoped_lock guard(Lock());
    // The key is the image id as keyOf built it. DeleteImage ignores a value that is zero or
    // negative after the cast back.
    if (id == kIMdeleteImage)
        DeleteImage(static_cast<int32_t>(key));
}

int32_t cVortalModelBase::Get(int32_t id)
{
    switch (id) {
    case kIMcurrentImageID: return m_currentImage;
    case kIMactiveRenderMode: return m_activeRenderMode;
    case kIMrenderMode: return m_renderMode;
    // The border size is kept as a double but travels as a fixed-point integer; Put converts it
    // back, so both sides must use the same pair of functions.
    case kIMborderSize: return doubleToFixed(m_borderSize);
    case kIMdoAutoSelection: return m_doAutoSelection;
    case kIMfinalFileType: return m_finalFileType;
    default: return 0;
    }
}

// Callers get the address of the member itself, so they see later changes and must not use it
// after the model is gone.
void* cVortalModelBase::GetPointer(int32_t id)
{
    switch (id) {
    case kIMfinalFileName: return &m_finalFileName;
    case kIMsaveFailedFile: return &m_saveFailedFile;
    default: return nullptr;
    }
}

void* cVortalModelBase::GetPointerKeyed(int32_t id, uint32_t /*key*/)
{
    // One failed file name serves all images, so the key is ignored.
    return id == kIMsaveFailedFile ? &m_saveFailedFile : nullptr;
}

void cVortalModelBase::Put(int32_t id, int32_t value)
{
    std::scoped_lock guard(Lock());
    switch (id) {
    case kIMcurrentImageID:
        LogMessage(LogCategory::Interface, 0, "PutValue/SelectImage(cVMB)   %2d", value);
        selectImage(value);
        break;
    case kIMactiveRenderMode: m_activeRenderMode = value; break;
    case kIMrenderMode: m_renderMode = value; break;
    case kIMfinalFileType: m_finalFileType = value; break;
    case kIMborderSize: m_borderSize = fixedToDouble(value); break;
    case kIMdoAutoSelection:
        m_doAutoSelection = static_cast<uint8_t>(value);
        // Nobody publishes it keyed: the keyed put comes back to PutKeyed, which stores nothing.
        (void)m_holder->CoPutValueKeyed(kIMdoAutoSelection, value, keyOf(m_currentImage));
        break;
    default: break;
    }
}

void cVortalModelBase::PutKeyed(int32_t /*id*/, int32_t /*value*/, uint32_t /*key*/) {}

// The pointer is taken as a std::wstring here, while PutPointerKeyed takes plain zero-terminated
// wide characters. The compiler cannot check either through void*, so a caller must match the form
// to the id. A null pointer leaves the stored name unchanged.
void cVortalModelBase::PutPointer(int32_t id, void* pointer)
{
    if (id == kIMfinalFileName && pointer != nullptr)
        m_finalFileName.assign(*static_cast<const std::wstring*>(pointer));
}

void cVortalModelBase::PutPointerKeyed(int32_t id, void* pointer, uint32_t /*key*/)
{
    if (id == kIMsaveFailedFile && pointer != nullptr)
        m_saveFailedFile.assign(std::wstring(static_cast<const wchar_t*>(pointer)));
}

} // namespace vortal
