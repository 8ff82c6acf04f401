/*
 * Turns a preview scan into separate images and queues the final scan and save, driven by messages
 * that arrive through m_holder. A capture makes the scan-bed image and queues its scan; when that
 * is done, page analysis, conversion and perhaps a rapid render are asked for; when the analysis
 * is done, an image is cut for each usable region of the list held by then. The final message
 * queues a series of jobs for the current image. Handlers run under the engine lock and leave the
 * long work to the base's worker. m_scanBedImage ties the preview steps together, with 0 for no
 * preview.
 */
#include "core/model/cScannerMixinModel.h"

#include "analysis/page/RegionList.h"
#include "analysis/page/TMerrinSequencer.h"
#include "core/base/CollaboratorHub.h"
#include "core/base/FixedPoint.h"
#include "core/base/HubPointers.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/images/CImageBase.h"
#include "core/images/CImageRecord.h"
#include "device/scanner/TScannerModelOska.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/jobs/TfinalScanSequencer.h"
#include "pipeline/jobs/TprogressiveScanSequencer.h"
#include "pipeline/pipes/cScannerDocPipe.h"
#include "pipeline/pipes/cScannerNegativePipe.h"
#include "pipeline/pipes/cScannerPipeSource.h"
#include "pipeline/pipes/cScannerPrintPipe.h"
#include "pipeline/pipes/cScannerTranspPipe.h"
#include "platform/driver/DriverFactory.h"
#include "platform/driver/EngineDrivers.h"

#include <cmath>
#include <mutex>
#include <optional>

namespace vortal {

namespace {

constexpr int32_t kDocumentPipelineMode = 1;
constexpr int32_t kPhotoPipelineMode = 0;
// Passed where the scheduling calls ask for background, so false selects the foreground queue.
constexpr bool kForeground = false;
constexpr double kBedResolution = 300.0;
constexpr double kDocumentGamma = 1.8;
constexpr double kGammaTolerance = 0.01;
/// The idle tick reaches the scan source only after more than this many sixtieths of a second.
constexpr uint32_t kIdlePollTicks = 60;
/// `kIMimageKind` of an image cut from the scan bed.
constexpr int32_t kCutImageKind = 2;

/// The ids the mixin hears from its construction on.
constexpr int32_t kSubscribedIds[] = {kIMprogressiveScanDone, kIMopenScanSource,    kIMprogressiveScanError,
                                      kIMpageAnalysisDone,    kIMrestoreAutoLevels, kIMdeleteAllImages,
                                      kIMfinal};

// A plain cast without a check: -1 becomes the key 4294967295.
uint32_t keyOf(int32_t id)
{
    return static_cast<uint32_t>(id);
}

enum class PipeKind : uint8_t
{
    kNone,
    kNegative,
    kTransparency,
    kPrint,
};

/// The pipe class of each photo media type 0..28; every other value has none.
constexpr PipeKind kMediaPipes[] = {
    PipeKind::kNegative,     PipeKind::kNegative,     PipeKind::kNegative,     PipeKind::kNegative,     // 0-3
    PipeKind::kTransparency, PipeKind::kTransparency, PipeKind::kTransparency, PipeKind::kNegative,     // 4-7
    PipeKind::kTransparency, PipeKind::kNegative,     PipeKind::kTransparency, PipeKind::kTransparency, // 8-11
    PipeKind::kTransparency, PipeKind::kTransparency, PipeKind::kTransparency, PipeKind::kNegative,     // 12-15
    PipeKind::kNegative,     PipeKind::kPrint,        PipeKind::kPrint,        PipeKind::kPrint,        // 16-19
    PipeKind::kPrint,        PipeKind::kNone,         PipeKind::kNone,         PipeKind::kNone,         // 20-23
    PipeKind::kNone,         PipeKind::kNone,         PipeKind::kTransparency, PipeKind::kNegative,     // 24-27
    PipeKind::kPrint,                                                                                    // 28
};

PipeKind pipeKindOf(int32_t mediaType)
{
    // Tested before the table is indexed: with 29 entries, 28 gives kPrint, while -1 and 29 give
    // kNone.
    if (mediaType < 0 || mediaType >= static_cast<int32_t>(std::size(kMediaPipes)))
        return PipeKind::kNone;
    return kMediaPipes[mediaType];
}

} // namespace

// m_drivers is initialised from *m_ownDrivers when no factory is passed, so m_ownDrivers has to be
// declared first. The base may already have started the worker thread by then, which is why the
// caller holds the engine lock until construction is complete.
cScannerMixinModel::cScannerMixinModel(CollaboratorHub* hub, WorkerMode mode, DriverFactory* drivers)
    : cVortalModelBase(hub, mode), m_ownDrivers(drivers == nullptr ? std::make_unique<DriverFactory>() : nullptr),
      m_drivers(drivers != nullptr ? *drivers : *m_ownDrivers)
{
    std::scoped_lock guard(Lock());
    // A factory passed in is used as the caller set it up; the engine drivers are registered just
    // in the model's own one.
    if (m_ownDrivers)
        registerEngineDrivers(*m_ownDrivers);
    m_holder = std::make_unique<Neuron2<cScannerMixinModel>>(
        hub, this, &cScannerMixinModel::ReceiveMessage, &cScannerMixinModel::ReceiveMessageKeyed, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, &cScannerMixinModel::PutPointer, nullptr);
    // The interval starts now, so the first poll of the scan source waits its full time as well.
    m_lastIdleTick = static_cast<uint32_t>(hub->Services().clock.ticks60());
    m_holder->CoPublish(kIMpageRegionList);
    for (const int32_t id : kSubscribedIds)
        m_holder->CoSubscribeQuiet(id);
}

// Virtual calls still reach this class here, so ending a leftover job also runs this AfterJobEnded
// and deletes the images waiting in m_discarded.
cScannerMixinModel::~cScannerMixinModel()
{
    // Needed here too, for a model whose most derived class is this one. After an earlier stop the
    // thread is no longer joinable, so a second call joins nothing.
    StopWorker();
    // A job the stopped loop still holds (a manual worker's) goes now, before the images it works on.
    (void)RunWorkerPass();
    std::scoped_lock guard(Lock());
    // No job is current any more, so the FlushAndWait inside just empties the queues and returns
    // without waiting.
    DeleteAllImages();
    if (CoGetValue(kIMuseADF) != 0)
        m_holder->CoPostMessage(kIMadfPageDone);
    DeleteRegionList();
    if (m_scanSourcePipe) {
        m_scanSourcePipe->closeSource();
        m_scanSourcePipe.reset();
    }
    // Released last, because DeleteAllImages and the feeder message above post through it.
    m_holder.reset();
}

void cScannerMixinModel::Startup()
{
    std::scoped_lock guard(Lock());
    // A repeated startup does nothing, so the two ids below are subscribed once.
    if (m_started)
        return;
    m_started = true;
    // Capture and idle are heard from here on, unlike the ids subscribed in the constructor, so no
    // preview begins and no scan source is polled before startup.
    m_holder->CoSubscribeQuiet(kIMcapture);
    m_holder->CoSubscribeQuiet(kIMidle);
}

// ---- pipes and images -----------------------------------------------------------------------------------

std::unique_ptr<cScannerPipe> cScannerMixinModel::CreatePipe(int32_t id)
{
    CollaboratorHub* const hub = Hub();
    if (CoGetValue(kIMpipelineMode) == kDocumentPipelineMode) {
        auto pipe = std::make_unique<cScannerDocPipe>(hub, id, false);
        // The default gamma is put again only when it is off by more than 0.01: 1.805 stays, 2.2
        // becomes 1.8. The image's own gamma is put each time.
        if (std::abs(CoGetDouble(kIMdefGamma) - kDocumentGamma) > kGammaTolerance)
            (void)CoPutDouble(kIMdefGamma, kDocumentGamma);
        (void)CoPutDoubleKeyed(kIMgamma, kDocumentGamma, keyOf(id));
        return pipe;
    }
    // Each pipeline mode other than document mode ends up here, not just kPhotoPipelineMode.
    switch (pipeKindOf(CoGetValue(kIMmediaType))) {
    case PipeKind::kNegative: return std::make_unique<cScannerNegativePipe>(hub, id, false);
    case PipeKind::kTransparency: return std::make_unique<cScannerTranspPipe>(hub, id, false);
    case PipeKind::kPrint: return std::make_unique<cScannerPrintPipe>(hub, id, false);
    case PipeKind::kNone: break;
    }
    // Null means the media type has no pipe class, as for 21. StartPreviewScan reports that as an
    // error, while CreateImage passes the null on to setPipe.
    return nullptr;
}

// Makes a new image and puts its starting values under the key of its id. It returns 0 when no id
// is free, and callers test for that before using the id.
int32_t cScannerMixinModel::CreateImage(int32_t sourceId, TinchRect rect, double skew, int32_t orientation,
                                        int32_t blankPage, int32_t imageType, bool resetAnalysis)
{
    const auto id = static_cast<int32_t>(Images().newImage());
    if (id <= 0) {
        (void)LogError(kErrNoMemory, "CreateImage: no free image id");
        return 0;
    }
    const uint32_t key = keyOf(id);
    // A failure here is logged but does not undo the image, whose id is still returned. Code that
    // needs the pipe therefore tests PipeOf for null.
    if (!Images().setPipe(CreatePipe(id), key))
        (void)LogError(kErrNoMemory, "CreateImage: the pipe cannot be kept");
    (void)CoPutValueKeyed(kIMscanbedID, sourceId, key);
    (void)CoPutPointerKeyed(kIMsourceRect, &rect, key);
    (void)CoPutValueKeyed(kIMimageKind, kCutImageKind, key);
    (void)CoPutDoubleKeyed(kIMskewAngle, skew, key);
    (void)CoPutValueKeyed(kIMimageType, imageType, key);
    (void)CoPutValueKeyed(kIMorientation, orientation, key);
    (void)CoPutValueKeyed(kIMblankPageStatus, blankPage, key);
    (void)CoPutValueKeyed(kIMneedsGeometry, 0, key);
    (void)CoPutValueKeyed(kIMneedsConvert, 0, key);
    // The analysis flag is cleared just for a caller that asks for it while the user interface
    // value is 1; otherwise it keeps the value it already has. Region images ask for it, AddImage
    // does not.
    if (resetAnalysis && CoGetValue(kIMuserInterface) == 1)
        (void)CoPutValueKeyed(kIMneedsAnalysis, 0, key);
    (void)CoPutValueKeyed(kIMneedsRender, 0, key);
    return id;
}

// Cuts one image from sourceId, or from the scan-bed image when that is 0, and makes it current.
// Bad input or a missing id puts kIMerrorCode and returns 0. A failed validation also puts the
// error but still returns the new id, so a nonzero result alone does not mean success.
int32_t cScannerMixinModel::AddImage(const TinchRect* rect, int32_t sourceId)
{
    std::scoped_lock guard(Lock());
    if (sourceId == 0)
        sourceId = m_scanBedImage;
    const TinchRect* const bounds = ReadInchRect(*this, kIMimageRect, keyOf(sourceId));
    if (rect == nullptr || bounds == nullptr || !HasImage(sourceId)) {
        const Status status = LogError(kErrInvalid, "AddImage: no rectangle or no source image");
        (void)CoPutValue(kIMerrorCode, status);
        return 0;
    }
    // fitInside changes the rectangle it is called on, so a copy is fitted and the caller's own
    // values remain for kIMimageRect below.
    TinchRect fitted = *rect;
    (void)fitted.fitInside(*bounds, false);
    const int32_t id = CreateImage(sourceId, fitted, 0.0, 0, 0, CoGetValue(kIMdefImageType), false);
    if (id == 0) {
        (void)CoPutValue(kIMerrorCode, kErrNoMemory);
        return 0;
    }
    // The source rectangle is the fitted one, while the image rectangle is put exactly as the
    // caller gave it.
    TinchRect asGiven = *rect;
    (void)CoPutPointerKeyed(kIMimageRect, &asGiven, keyOf(id));
    LogMessage(LogCategory::Interface, 0, "AddImage(cSMM)   %2d", id);
    (void)CoPutValue(kIMcurrentImageID, id);
    if (!ValidateLiftedImage(id, kForeground)) {
        const Status status = LogError(kErrInvalid);
        (void)CoPutValue(kIMerrorCode, status);
    }
    return id;
}

// ---- the preview scan -----------------------------------------------------------------------------------

void cScannerMixinModel::Capture()
{
    // The images count as not ready while the new preview is under way;
    // CreateImagesFromScanbedCapture sets this back when the cutting is done.
    SetScanBedImagesReady(false);
    const auto id = static_cast<int32_t>(Images().newImage());
    if (id <= 0) {
        // The images made before stay; nothing works on image 0.
        m_scanBedImage = 0;
        (void)CoPutValue(kIMerrorCode, LogError(kErrNoMemory, "Capture: no free image id"));
        return;
    }
    // OnPreviewScanDone gets no id from its message and finds the image through this member.
    m_scanBedImage = id;
    selectImage(id);
    (void)CoPutValueKeyed(kIMscanbedImage, 1, keyOf(id));
    StartPreviewScan(id);
}

// Gives the image its pipe, puts the bed's geometry under its key and queues the scan. The pipe
// comes first: if it cannot be made or kept, the error code is put and no job is queued.
void cScannerMixinModel::StartPreviewScan(int32_t id)
{
    const uint32_t key = keyOf(id);
    std::unique_ptr<cScannerPipe> made = CreatePipe(id);
    if (!made) {
        (void)CoPutValue(kIMerrorCode, LogError(kErrInvalid));
        return;
    }
    // The job receives this raw pointer after ownership has moved to Images(), so the pipe has to
    // outlive the job. DiscardScanImage delays its deletion for that reason.
    cScannerPipe* const pipe = made.get();
    if (!Images().setPipe(std::move(made), key)) {
        (void)CoPutValue(kIMerrorCode, LogError(kErrNoMemory, "StartPreviewScan: the pipe cannot be kept"));
        return;
    }
    const TpixelRect* const area = ReadScanArea(*this);
    // Without a published scan area a default rectangle is used and the scan is still queued.
    TinchRect source(area != nullptr ? *area : TpixelRect{}, kBedResolution);
    (void)CoPutValueKeyed(kIMscanbedID, id, key);
    (void)CoPutPointerKeyed(kIMsourceRect, &source, key);
    (void)CoPutDoubleKeyed(kIMscale, 1.0, key);
    (void)CoPutValueKeyed(kIMfinalResolution, CoGetValue(kIMcaptureResolution), key);
    // No stage is marked as needed while there are no pixels yet; OnPreviewScanDone asks for the
    // follow-up work directly.
    for (const int32_t flag : {kIMneedsGeometry, kIMneedsConvert, kIMneedsAnalysis, kIMneedsRender})
        (void)CoPutValueKeyed(flag, 0, key);
    auto job = std::make_unique<TprogressiveScanSequencer>(Hub(), id, pipe, kFullRes, Images().findRecord(key));
    // On failure this message comes back through ReceiveMessageKeyed, which calls
    // DiscardScanImage.
    job->setErrorMessage(kIMprogressiveScanError);
    (void)Schedule(id, std::move(job), kForeground);
}

// Asks for page analysis, then conversion, then possibly a rapid render of the scan-bed image. It
// does nothing when the preview was given up (id 0) or the full-resolution buffer is missing.
void cScannerMixinModel::OnPreviewScanDone()
{
    const int32_t bed = m_scanBedImage;
    if (bed == 0)
        return;
    const uint32_t key = keyOf(bed);
    auto* const buffer = static_cast<TImageRecDest*>(CoGetIndexedPointer(kIMimageBuffer, kImageBuffer, kFullRes, key));
    if (buffer == nullptr)
        return;
    const int32_t res = buffer->getResolution();
    (void)CoPutValue(kIMactualCaptureResolution, res);
    if (CoGetValue(kIMuseADF) != 0) {
        // Through the feeder the page's length is known only now. The scan-bed image, not whichever image
        // the client selected meanwhile, is the one corrected.
        const TinchRect* const known = ReadInchRect(*this, kIMsourceRect, key);
        if (known != nullptr) {
            TinchRect scanned = *known;
            scanned.setResolution(res);
            // The width comes from the known rectangle at the scan's resolution, the height from
            // the rows in the buffer: a right edge of 1700 and 2200 rows at 200 give (0, 0, 1700,
            // 2200) at 200.
            TinchRect corrected(0, 0, scanned.right(), buffer->getHeight(), res);
            (void)CoPutPointerKeyed(kIMsourceRect, &corrected, key);
        }
    }
    SchedulePageAnalysis(bed);
    (void)ScheduleConvertToStdFmt(bed, kFullRes);
    // Any nonzero user interface value qualifies here, whereas CreateImage tests for exactly 1.
    // Without a published render rectangle a default one is passed.
    if (CoGetValue(kIMpipelineMode) == kPhotoPipelineMode && CoGetValue(kIMuserInterface) != 0) {
        const TpixelRect* const renderRect = ReadPixelRect(*this, kIMrenderRect);
        (void)ScheduleRapidRender(bed, renderRect != nullptr ? *renderRect : TpixelRect{});
    }
}

void cScannerMixinModel::SchedulePageAnalysis(int32_t id)
{
    cScannerPipe* const pipe = PipeOf(id);
    // A missing pipe is just logged: no error code is put, and OnPreviewScanDone goes on to the
    // conversion.
    if (pipe == nullptr) {
        (void)LogError(kErrInvalid);
        return;
    }
    (void)Schedule(id, std::make_unique<TMerrinSequencer>(Hub(), id, pipe, kFullRes), kForeground);
}

namespace {

/// The region as an image can be cut from it, or nothing: a skew that is not a number is no skew, an
/// orientation outside the four quarter turns none, and the rectangle is fitted into the bed; a rectangle
/// without a pixel's width and height left makes no image.
std::optional<RegionListItem> usableRegion(const RegionListItem& item, const TinchRect* bed)
{
    RegionListItem region = item;
    if (!std::isfinite(region.skew))
        region.skew = 0.0;
    if (region.orientation < 0 || region.orientation > 3)
        region.orientation = 0;
    // An infinite width would pass the >= 1.0 test, so finiteness is tested separately. A
    // rectangle of exactly 1 by 1 pixel passes, one 0.5 pixel wide does not.
    const auto hasArea = [](const TinchRect& rect) {
        return std::isfinite(rect.widthPixels()) && std::isfinite(rect.heightPixels()) &&
               std::isfinite(rect.centerX()) && std::isfinite(rect.centerY()) && rect.widthPixels() >= 1.0 &&
               rect.heightPixels() >= 1.0;
    };
    if (!hasArea(region.rect) || bed == nullptr)
        return std::nullopt;
    // Fitting changes the rectangle, so its area is tested a second time: what remains may be
    // narrower than a pixel.
    if (!region.rect.fitInside(*bed, false) || !hasArea(region.rect))
        return std::nullopt;
    return region;
}

} // namespace

// Cuts the images, queues the geometry of each, selects the first and then drops the list, so a
// list serves one analysis. A missing list counts as no regions: the loop is skipped and the bed
// is still marked ready at the end.
void cScannerMixinModel::CreateImagesFromScanbedCapture()
{
    const int32_t bed = m_scanBedImage;
    const uint32_t bedKey = keyOf(bed);
    const ResLevel level = CoGetValue(kIMpipelineMode) == kDocumentPipelineMode ? kScreenRes : kFullRes;
    // Stays -1 until an image is made, and is then left alone: ids 5, 6 and 7 leave 5 to be
    // selected. Without a usable region selectImage gets -1.
    int32_t first = -1;
    if (m_regionList == nullptr)
        LogLine(LogCategory::Pipelines, 0, "CreateImagesFromScanbedCapture: no region list");
    const int32_t count = m_regionList != nullptr ? m_regionList->count() : 0;
    for (int32_t i = 0; i < count; ++i) {
        // The bed's rectangle is read afresh for each region instead of holding its pointer across
        // the puts that CreateImage makes.
        const std::optional<RegionListItem> region =
            usableRegion(*m_regionList->item(i), ReadInchRect(*this, kIMimageRect, bedKey));
        if (!region) {
            LogMessage(LogCategory::Pipelines, 0, "CreateImagesFromScanbedCapture: region %d has no area", i);
            continue;
        }
        const int32_t id = CreateImage(bed, region->rect, region->skew, region->orientation, region->blankPage,
                                       region->imageType, true);
        // A region without area is skipped, but a missing id ends the loop, since the next region
        // would need one too. Images already made stay, and the first of them is selected.
        if (id == 0) {
            (void)CoPutValue(kIMerrorCode, kErrNoMemory);
            break;
        }
        if (first == -1)
            first = id;
        (void)ScheduleGeometry(bed, id, ReadInchRect(*this, kIMrotatedImageRect, keyOf(id)), level, kForeground);
    }
    LogMessage(LogCategory::Interface, 0, "CreateImagesFromScanbedCapture/SelectImage(cSMM)   %2d", first);
    selectImage(first);
    DeleteRegionList();
    for (const int32_t flag : {kIMneedsGeometry, kIMneedsConvert, kIMneedsAnalysis, kIMneedsRender})
        (void)CoPutValueKeyed(flag, 0, bedKey);
    // Comes last, so the images exist and the selection is made before they are reported ready.
    SetScanBedImagesReady(true);
}

void cScannerMixinModel::DeleteRegionList()
{
    m_regionList.reset();
}

// Gives up a failed preview. The selection and m_scanBedImage change at once, while the pipe and
// record are left to AfterJobEnded. An id of 0 or less stands for the scan-bed image.
void cScannerMixinModel::DiscardScanImage(int32_t id)
{
    // The image whose preview failed is the one named; the client may have selected another meanwhile.
    const int32_t failed = id > 0 ? id : m_scanBedImage;
    if (failed > 0 && HasImage(failed)) {
        // The failing job still holds the image's pipe and record: they go once it has ended.
        m_discarded.push_back(failed);
        // With no job current there is no job end to wait for, so the deletion is done directly.
        // The message handler already holds the lock that AfterJobEnded expects.
        if (CurrentJob() == nullptr)
            AfterJobEnded();
    }
    // A zero here makes OnPreviewScanDone and the page analysis message do nothing if they still
    // arrive for this preview.
    if (failed == m_scanBedImage)
        m_scanBedImage = 0;
    if (failed == CurrentImage()) {
        // Walks down to the nearest lower id that still has an image: if 5 failed and 1 and 2
        // exist, 4 and 3 are passed over and 2 becomes current. When none is left, 0 is set.
        int32_t current = failed - 1;
        while (current >= 1 && !HasImage(current))
            --current;
        SetCurrentImageQuietly(current < 1 ? 0 : current);
    }
    // Ends the not-ready state begun by Capture, provided there is still an image to work on.
    if (CurrentImage() >= 1)
        SetScanBedImagesReady(true);
    // With the feeder in use the page is reported done even though its scan failed.
    if (CoGetValue(kIMuseADF) != 0)
        m_holder->CoPostMessage(kIMadfPageDone);
}

void cScannerMixinModel::AfterJobEnded()
{
    std::vector<int32_t> discarded;
    // The list is emptied before anything is deleted, so an id added during the deletions waits
    // for the next call and the loop's own list does not change under it.
    discarded.swap(m_discarded);
    for (const int32_t id : discarded) {
        // Deselected first, so that the current image does not name a record that is about to go.
        if (id == CurrentImage())
            SetCurrentImageQuietly(0);
        Images().deletePipe(keyOf(id));
        Images().deleteRecord(keyOf(id));
    }
}

// ---- final --------------------------------------------------------------------------------------------

Status cScannerMixinModel::ScheduleFinalScan(int32_t id)
{
    // The pipe and a high-resolution buffer must both exist beforehand. If either is missing,
    // nothing is queued and the status goes back to RunFinal, which stops the series.
    cScannerPipe* const pipe = PipeOf(id);
    if (pipe == nullptr)
        return LogError(kErrInvalid);
    auto* const buffer =
        static_cast<TImageRecDest*>(CoGetIndexedPointer(kIMimageBuffer, kImageBuffer, kHighRes, keyOf(id)));
    if (buffer == nullptr)
        return LogError(kErrInvalid);
    // The job works through raw pointers to the pipe and buffer, so both must live until it ends.
    auto job = std::make_unique<TfinalScanSequencer>(Hub(), id, pipe, kHighRes, buffer);
    job->setInitMessage(kIMinitTherm);
    job->setProgressMessage(kIMthermProgress);
    return Schedule(id, std::move(job), kForeground);
}

// Saves the current image, either straight from full resolution or after a new scan at high
// resolution. The second way relies on the foreground queue running jobs in the order they were
// appended, because each stage works on what the one before it left.
void cScannerMixinModel::RunFinal()
{
    const int32_t cur = CurrentImage();
    const uint32_t key = keyOf(cur);
    if (cur == 0) {
        (void)CoPutValue(kIMerrorCode, LogError(kErrInvalid, "RunFinal: no image"));
        return;
    }
    // A count of 0 or less means no new scan is needed. The save is tried only if ValidateForFinal
    // accepts the image, and a refusal by either puts the same error code.
    if (CoGetValueKeyed(kIMrescanPassesNeeded, key) <= 0) {
        if (ValidateForFinal(cur) && ScheduleSaveToFile(cur, kFullRes) == kErrNone)
            return;
        (void)CoPutValue(kIMerrorCode, LogError(kErrInvalid));
        return;
    }
    Status status = ScheduleFinalScan(cur);
    // Each stage is queued only while the status is still kErrNone, so the first failure skips all
    // the later ones, the save included.
    if (status == kErrNone)
        status = ScheduleConvertToStdFmt(cur, kHighRes);
    if (status == kErrNone)
        status = ScheduleConvertInPlace(cur, kHighRes, true, kForeground);
    if (status == kErrNone)
        status = ScheduleAnalysis(cur, kHighRes, kForeground);
    // Retinex is optional: it needs both its flag and a strength above 0. When it is left out the
    // status stays kErrNone and the save follows the analysis.
    if (status == kErrNone && CoGetValueKeyed(kIMretinex, key) != 0 &&
        CoGetDoubleKeyed(kIMretinexStrength, key) > 0.0)
        status = ScheduleRetinex(cur, kHighRes, kForeground);
    if (status == kErrNone)
        status = ScheduleSaveToFile(cur, kHighRes);
    if (status != kErrNone) {
        // Never a save without its scan: what the series queued goes.
        FlushQueue(Queue::kForeground, cur);
        (void)CoPutValue(kIMerrorCode, LogError(kErrInvalid, "RunFinal: the final series cannot be scheduled"));
    }
}

// ---- deleting, idle, re-analysis, scan source -------------------------------------------------------------

void cScannerMixinModel::DeleteAllImages()
{
    if (CoGetValue(kIMcurrentImageID) == m_scanBedImage)
        (void)CoPutValue(kIMcurrentImageID, 0);
    // No job may still work on an image that is about to go. The wait can dispatch messages and
    // let go of the lock, so the id list is read only afterwards. For the same reason this must
    // not run on the worker's thread.
    FlushAndWait(0);
    const ImageIdList* const listed = ReadImageIdList(*this);
    // A copy is walked, because the deletions asked for in the loop may change the published list.
    const ImageIdList ids = listed != nullptr ? *listed : ImageIdList{};
    for (const int32_t id : ids) {
        if (id == CoGetValue(kIMcurrentImageID))
            (void)CoPutValue(kIMcurrentImageID, 0);
        m_holder->CoPostMessageKeyed(kIMdeleteImage, keyOf(id));
    }
}

void cScannerMixinModel::IdleTick()
{
    const auto now = static_cast<uint32_t>(Hub()->Services().clock.ticks60());
    // The unsigned difference stays right when the 32-bit count wraps: a last tick of 4294967290
    // and a current one of 60 differ by 66, so the poll runs. A difference of exactly 60 still
    // waits.
    if (now - m_lastIdleTick <= kIdlePollTicks)
        return;
    if (m_scanSourcePipe)
        m_scanSourcePipe->idleTick();
    // The clock is read again so that the time spent in the poll itself does not shorten the next
    // pause.
    m_lastIdleTick = static_cast<uint32_t>(Hub()->Services().clock.ticks60());
}

void cScannerMixinModel::ReanalyzeKeepColor(int32_t id)
{
    const uint32_t key = keyOf(id);
    // casts[i] belongs to castIds[i] in both loops. The values are copied before the analysis is
    // scheduled, so the later puts do not depend on pointers read earlier.
    DoublePair casts[3];
    const int32_t castIds[3] = {kIMhueHighlightXY, kIMhueMidtoneXY, kIMhueShadowXY};
    for (int i = 0; i < 3; ++i) {
        const DoublePair* const cast = ReadColourCast(*this, castIds[i], key);
        // A cast that is not there is remembered as a default pair and is put as such below.
        casts[i] = cast != nullptr ? *cast : DoublePair{};
    }
    const int32_t saturation = CoGetValueKeyed(kIMsaturation, key);
    (void)ScheduleAnalysis(id, kFullRes, kForeground);
    for (int i = 0; i < 3; ++i)
        (void)PutColourCast(*this, castIds[i], casts[i], ImageId(id));
    (void)CoPutValueKeyed(kIMsaturation, saturation, key);
}

void cScannerMixinModel::OpenScanSource()
{
    // One pipe serves the model until its destruction, so a further request changes neither the
    // pipe nor the stored status.
    if (m_scanSourcePipe)
        return;
    auto pipe = std::make_unique<cScannerPipeSource>(Hub(), m_drivers);
    cScannerPipe* const opened = pipe.get();
    // Stored before it is opened, so that a request handled during the opening finds the pipe and
    // does not make a second one.
    m_scanSourcePipe = std::move(pipe);
    m_scanSourceStatus = opened->openSource();
}

// ---- the value holder ---------------------------------------------------------------------------------

void cScannerMixinModel::ReceiveMessage(int32_t id)
{
    // Held for the whole handler, except where FlushAndWait lets it go, so no worker pass sees a
    // half-made change. Schedule and FlushQueue take it again on the same thread.
    std::scoped_lock guard(Lock());
    switch (id) {
    case kIMidle: IdleTick(); break;
    case kIMopenScanSource: OpenScanSource(); break;
    case kIMcapture: Capture(); break;
    case kIMdeleteAllImages: DeleteAllImages(); break;
    case kIMfinal: RunFinal(); break;
    // An id without a case is answered with kIMdraw, while the keyed handler ignores such ids. A
    // newly subscribed id therefore needs its own case in the handler it arrives at.
    default:
        LogLine(LogCategory::Pipelines, 3, "Warning: cScannerMixinModel posting kIMdraw which has no receiver");
        m_holder->CoPostMessage(kIMdraw);
        break;
    }
}

// The key is an image id cast back to signed. The scan and analysis messages leave it unused and
// work on m_scanBedImage instead.
void cScannerMixinModel::ReceiveMessageKeyed(int32_t id, uint32_t key)
{
    std::scoped_lock guard(Lock());
    switch (id) {
    case kIMprogressiveScanDone: OnPreviewScanDone(); break;
    case kIMprogressiveScanError: DiscardScanImage(static_cast<int32_t>(key)); break;
    case kIMpageAnalysisDone:
        // After a discard the id is 0, and a late analysis must not cut images from a bed that is
        // gone.
        if (m_scanBedImage != 0)
            CreateImagesFromScanbedCapture();
        break;
    case kIMrestoreAutoLevels: ReanalyzeKeepColor(static_cast<int32_t>(key)); break;
    default: break;
    }
}

void cScannerMixinModel::PutPointer(int32_t id, void* pointer)
{
    std::scoped_lock guard(Lock());
    // For any other id nothing is taken over and the pointer remains the caller's. For this one it
    // is cast unchecked, so it must point to a RegionList.
    if (id != kIMpageRegionList)
        return;
    // The list is the model's from the put on; a list still held goes (a null put leaves none).
    m_regionList.reset(static_cast<RegionList*>(pointer));
}

} // namespace vortal
