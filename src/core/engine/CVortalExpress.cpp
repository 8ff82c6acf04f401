/*
 * Turns client calls into messages on a hub, and messages from the hub into calls on the connected
 * event sinks. An incoming message enters CoReceiveMessage, is queued to the thread that called
 * Startup or dispatched at once, and Dispatch picks the event. Image data travels beside the
 * messages in m_records, one record for each image message in the same order, so code that
 * consumes an image message must also consume a record. The engine lock guards this state; Cancel
 * and Synchronize let go of it while they wait. Capture is refused until the scanner-ready message
 * has been dispatched, and Startup, Capture and Final throw after Shutdown.
 */
#include "core/engine/CVortalExpress.h"

#include <vortal/CVTEException.h>
#include <vortal/PropertyTags.h>

#include "core/base/HubPointers.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/ModelState.h"
#include "core/base/Saturate.h"
#include "core/base/Status.h"
#include "core/base/TinchRect.h"
#include "core/base/TpixelRect.h"
#include "core/engine/PropertyInterpreter.h"
#include "core/engine/PropertyTable.h"
#include "core/model/cImageModel.h"
#include "pipeline/files/bitmap/CDibHeader.h"
#include "pipeline/files/bitmap/TVortalWindow.h"
#include "pipeline/frame/TlineBuffer.h"
#include "platform/driver/DriverFactory.h"
#include "platform/driver/EngineDrivers.h"
#include "platform/os/MessageQueue.h"
#include "platform/os/Settings.h"

#include <algorithm>
#include <cmath>

namespace vortal {

namespace {

/// The four image-delivery messages.
constexpr int32_t kImageMessages[] = {kIMwindowBegin, kIMwindowStrip, kIMwindowEnd, kIMwindowImage};

/// The messages the engine follows besides the property values of the tag map.
constexpr int32_t kFollowedMessages[] = {
    kIMscannerReady, kIMscanDataStart, kIMsynchronizeDone, kIMwindowBegin,   kIMwindowStrip,
    kIMwindowEnd,    kIMwindowImage,   kIMinitTherm,       kIMdisposeTherm,  kIMprogress,
    kIMdeviceEvent,  kIMdeviceEnhancedColor,
};

// Values for the first argument of OnImage. DeliverImage chooses among them by message and render
// mode.
constexpr int32_t kUseWholeImage = 1;
constexpr int32_t kUseScanHeader = 2;
constexpr int32_t kUseRenderHeader = 3;
constexpr int32_t kUseStrip = 4;
constexpr int32_t kUseEnd = 5;
constexpr int32_t kUseSizedImage = 6;
constexpr int32_t kUseThumbnail = 7;

// Codes for OnNotify. Only the answer to the network question is read; for the other codes it is
// dropped.
constexpr int32_t kNotifyCaptureStarted = 1;
constexpr int32_t kNotifyDataStart = 2;
constexpr int32_t kNotifyCancel = 3;
constexpr int32_t kNotifyNetworkQuestion = 5;

// Codes for OnProgress. A client's cancel counts for the percent and device codes, not for begin
// and end.
constexpr int32_t kProgressBegin = 1;
constexpr int32_t kProgressEnd = 2;
constexpr int32_t kProgressPercent = 3;
constexpr int32_t kProgressDevice = 4;

/// kIMdeviceInfoCode values of a networked device.
bool networkedDevice(int32_t infoCode)
{
    return infoCode == 5 || infoCode == 8;
}

/// The error kind of an engine error in the error object.
constexpr int32_t kEngineErrorKind = 3;

/// The tag whose rectangle the diagnostics entry logs.
constexpr long kFinalSizeTag = 88;

int32_t toInt32(long value)
{
    // long has 64 bits on some platforms, so client arguments are narrowed here before they are
    // used as ids or sizes.
    return saturateCast<int32_t>(value);
}

bool isImageMessage(int32_t id)
{
    return std::find(std::begin(kImageMessages), std::end(kImageMessages), id) != std::end(kImageMessages);
}

/// A rectangle the engine can work with: every field finite, a resolution above 0.
bool usableRect(const sRect& rect)
{
    // The resolution needs both tests: infinity would pass the comparison with 0. The signs of
    // width and height are not tested.
    return std::isfinite(rect.centerX) && std::isfinite(rect.centerY) && std::isfinite(rect.width) &&
           std::isfinite(rect.height) && std::isfinite(rect.resolution) && rect.resolution > 0.0;
}

} // namespace

bool CVortalExpress::UsableRect(const sRect& rect)
{
    return usableRect(rect);
}

// The hub is created in a base class so that it exists before cCollaborator is constructed with a
// pointer to it, and is destroyed after it.
EngineHubHolder::EngineHubHolder() : m_ownedHub(std::make_unique<CollaboratorHub>()) {}

EngineHubHolder::~EngineHubHolder() = default;

CVortalExpress::CVortalExpress(CImageModelBase::WorkerMode mode) : cCollaborator(m_ownedHub.get())
{
    // The whole model is built under the lock, so the worker's first pass waits for all of it.
    const std::scoped_lock guard(lock());
    ClearErrorState();
    LogInit();
    LogClearOld();

    // Reads of published ids are answered by the CoPublisherGet functions below. A newly published
    // value needs a case there, or it reads as 0 or null.
    CoPublish(kIMerrorCode);
    CoPublish(kIMerrorRecord);
    CoPublish(kIMselectedDeviceName);
    CoPublish(kIMcancelLevel);
    CoSubscribeQuiet(kIMcancelCleared);
    CoPublish(kIMjpegQuality);
    CoPublish(kIMjpegProgressive);
    CoPublish(kIMpdfQuality);
    CoPublish(kIMmultiPageFile);
    CoPublish(kIMshuttingDown);

    m_drivers = std::make_unique<DriverFactory>();
    // The model gets a plain pointer to the factory, so m_drivers must outlive m_model.
    registerEngineDrivers(*m_drivers);
    m_model = std::make_unique<cImageModel>(&hub(), mode, m_drivers.get());

    for (const int32_t id : kFollowedMessages)
        CoSubscribeQuiet(id);
    // Followed ids that have no case in Dispatch go out through its default branch as property
    // changes.
    for (const int32_t id : PropertyTable::followedValueIds())
        CoSubscribeQuiet(id);

    (void)CoPutValue(kIMdoAutoSelection, 1);
    (void)CoPutValue(kIMautoStraighten, 1);
    m_properties = std::make_unique<PropertyInterpreter>(*this);
    // Set last: Startup returns without doing anything while this is false.
    m_initialised = true;
}

CVortalExpress::~CVortalExpress()
{
    {
        const std::scoped_lock guard(lock());
        if (m_shuttingDown == 0)
            Shutdown();
        // The callbacks hold only a weak pointer, so one that runs during destruction finds no
        // engine and does nothing. They are still removed, because the queues can live longer than
        // the engine.
        for (const auto& [queue, receiver] : m_receivers)
            queue->removeReceiver(receiver);
        m_receivers.clear();
        m_queue.reset();
        m_records.clear();
        // The model was given pointers to the hub and the drivers, so it goes while both still
        // exist.
        m_model.reset();
        m_properties.reset();
        hub().RemoveCollaborator(this);
    }
    // The hub (and with it the lock) goes with HubHolder, after the collaborator base let go of it.
}

// ---------------------------------------------------------------------------------------------------------
// Start and stop.

void CVortalExpress::Startup()
{
    LogLine(LogCategory::Interface, 0, "Startup");
    // Shutdown is final: nothing sets m_shuttingDown back to 0.
    if (m_shuttingDown != 0) {
        (void)LogError(kErrWrongState, "Startup after Shutdown");
        throw CVTEException(kErrWrongState);
    }
    if (!m_initialised || !m_model)
        return;
    // Read before the post, which can change the answer. Only a call that found no pipe throws for
    // a bad status; with a pipe already there, Startup goes on.
    const bool firstOpen = !m_model->HasScanSourcePipe();
    CoPostMessage(kIMopenScanSource);
    if (firstOpen && m_model->ScanSourceStatus() != kErrNone)
        throw CVTEException(kErrDevice03);
    if (m_started) {
        // A repeated Startup during work on a networked device returns early and leaves event
        // delivery on the thread it was on.
        if (CoGetValue(kIMbusyState) != 0 && networkedDevice(CoGetValue(kIMdeviceInfoCode)))
            return;
    } else {
        // A throw above leaves this false, so the next attempt still posts kIMstartup; after that
        // it is not posted again.
        m_started = true;
        CoPostMessage(kIMstartup);
    }

    // This thread's queue takes the place of the callback window; a later Startup on another thread
    // moves delivery there, and what was already posted to the old queue is still delivered.
    std::shared_ptr<MessageQueue> queue = MessageQueue::current();
    // Each queue gets one receiver. A thread that calls Startup again reuses its entry, and the
    // destructor has one removal to do for each queue.
    const auto known = std::find_if(m_receivers.begin(), m_receivers.end(),
                                    [&](const auto& entry) { return entry.first == queue; });
    if (known != m_receivers.end()) {
        m_receiver = known->second;
    } else {
        // A shared pointer stored in the queue would keep the engine alive for as long as the
        // queue. While Dispatch runs, alive holds the engine even if a sink releases the last
        // other holder; guard is declared after it, so the lock is released before the engine can
        // be destroyed.
        std::weak_ptr<CVortalExpress> engine = weak_from_this();
        m_receiver = queue->addReceiver([engine](uint32_t id, int64_t) {
            if (const std::shared_ptr<CVortalExpress> alive = engine.lock()) {
                const std::scoped_lock guard(alive->lock());
                alive->Dispatch(static_cast<int32_t>(id));
            }
        });
        m_receivers.emplace_back(queue, m_receiver);
    }
    m_queue = std::move(queue);
    // QueueMessage compares against this id, so that messages arriving on this thread skip the
    // queue.
    m_startupThread = std::this_thread::get_id();
}

void CVortalExpress::Shutdown()
{
    LogLine(LogCategory::Interface, 0, "Shutdown");
    if (m_shuttingDown != 0)
        return;
    // Level and flag are set before the posts, so handlers that run during them already see an
    // engine that is shutting down.
    m_cancelLevel.store(kCancelAll);
    m_shuttingDown = 1;
    CoPostMessage(kIMcancelScan);
    CoPostMessage(kIMshutdown);
    // Unsubscribing comes first, so that no new record is appended after the list is cleared.
    for (const int32_t id : kImageMessages)
        CoUnsubscribe(id);
    // Images still on their way are freed, never delivered.
    m_records.clear();
    // Waits for a worker that is gone end now.
    WakeSynchronizeWaiters();
    {
        // The flag changes under the mutex that Cancel waits with; otherwise the wake-up could
        // fall between its test of the flag and its sleep and be lost.
        const std::scoped_lock wait(m_cancelMutex);
        m_cancelWaiting = false;
    }
    m_cancelDone.notify_all();
}

void CVortalExpress::EndSession()
{
    LogLine(LogCategory::Interface, 0, "EndSession");
    CoPostMessage(kIMendSession);
}

bool CVortalExpress::WorkerGone() const
{
    return m_shuttingDown != 0 || !m_model;
}

// ---------------------------------------------------------------------------------------------------------
// Scans and waits.

void CVortalExpress::Capture()
{
    LogLine(LogCategory::Interface, 0, "Capture");
    if (WorkerGone()) {
        (void)LogError(kErrWrongState, "Capture after Shutdown");
        throw CVTEException(kErrWrongState);
    }
    // The flag is set when kIMscannerReady is dispatched, not when it arrives, so a message still
    // in the queue does not count.
    if (!m_scannerReady) {
        (void)LogError(kErrWrongState, "Scanner not ready");
        throw CVTEException(kErrWrongState);
    }
    Stopwatches& stopwatches = hub().Services().stopwatches;
    const int32_t watch = stopwatches.start(LogCategory::Pipelines, "Capture");
    // An error of this kind left from before is put again and no scan is started. ClearError has
    // to reset the record before Capture can get past this point.
    if (m_error.code == kErrDevice03) {
        (void)CoPutValue(kIMerrorCode, kErrDevice03);
        stopwatches.stop(watch, std::nullopt, {});
        return;
    }
    // The sinks are told before the old error is cleared, so a handler can still read it.
    FireNotify(kNotifyCaptureStarted);
    ClearErrorState();
    // While this is 1, Dispatch calls no sink: it drops image messages together with their records
    // and only remembers that an error came. Sinks are thus not entered from inside the post.
    m_capturePosting = 1;
    m_errorWhileCapturePosting = false;
    CoPostMessage(kIMcapture);
    m_capturePosting = 0;
    if (m_errorWhileCapturePosting) {
        // An error put while the capture was being posted (no pipe, no image id) is still the client's.
        m_errorWhileCapturePosting = false;
        FireError();
    }
    // The scan's events reach the sinks while this waits.
    Synchronize();
    stopwatches.stop(watch, LogCategory::Pipelines, "Capture Tasks Complete");
    LogLine(LogCategory::Pipelines, 1, "");
}

void CVortalExpress::Final()
{
    LogLine(LogCategory::Interface, 0, "Final");
    if (WorkerGone()) {
        (void)LogError(kErrWrongState, "Final after Shutdown");
        throw CVTEException(kErrWrongState);
    }
    // A destination other than 1 is treated as wrong use and throws.
    if (m_fields.finalDestination != 1) {
        (void)LogError(kErrWrongState, "Final destination not a file");
        throw CVTEException(kErrWrongState);
    }
    // A foreground job has to end first. The file name is read after this wait because sinks run
    // during it and may change the name.
    if (CoGetValue(kIMbusyState) == kBusyForeground)
        Synchronize();
    const auto* name = static_cast<const FixedWideString*>(CoGetPointer(kIMfinalFileName));
    if (name == nullptr || name->str().empty()) {
        (void)LogError(kErrWrongState, "NoFname");
        throw CVTEException(kErrWrongState);
    }
    CoPostMessage(kIMfinal);
    Synchronize();
}

// Raises the cancel level, asks for a synchronise and blocks until CoReceiveMessage sees
// kIMsynchronizeDone. It waits on a condition variable, not on the message queue, so this thread's
// queued events stay queued until later.
void CVortalExpress::Cancel()
{
    LogLine(LogCategory::Interface, 0, "Cancel Command");
    if (WorkerGone())
        return;
    m_cancelLevel.store(kCancelAll);
    {
        // Raised before the post, since the answer can arrive while the post is still running.
        // Setting the flag afterwards would overwrite that answer and the wait would not end.
        const std::scoped_lock wait(m_cancelMutex);
        m_cancelWaiting = true;
    }
    CoPostMessage(kIMsynchronize);
    {
        // CoReceiveMessage needs the engine lock to clear the flag. It takes that lock first and
        // m_cancelMutex second, so the order of these two declarations matters: on leaving, the
        // mutex is released before the engine lock is taken back, which avoids a deadlock.
        const EngineLock::LetGo letGo(lock());
        std::unique_lock wait(m_cancelMutex);
        m_cancelDone.wait(wait, [this] { return !m_cancelWaiting; });
    }
    // Without this the next scan would start with the cancel still standing.
    m_cancelLevel.store(kCancelNone);
    LogLine(LogCategory::Interface, 0, "** Cancel Complete **");
}

// Posts a marker and runs this thread's message loop until the answer to it has been dispatched.
// Shutdown or a quit message also ends the wait, and in those two cases the cancel level is left
// as it is.
void CVortalExpress::Synchronize()
{
    const int32_t number = m_syncCounter++;
    LogMessage(LogCategory::Interface, 0, "Synchronize  %d", number);
    if (WorkerGone())
        return;
    std::shared_ptr<MessageQueue> own = MessageQueue::current();
    // Registered before the post so that WakeSynchronizeWaiters can reach this thread. Two nested
    // calls on one thread make two equal entries; leave() erases one of them, so the outer call
    // stays registered.
    m_syncWaiters.push_back(own);
    const auto leave = [&] {
        const auto entry = std::find(m_syncWaiters.begin(), m_syncWaiters.end(), own);
        if (entry != m_syncWaiters.end())
            m_syncWaiters.erase(entry);
    };
    // Set before the post, because the answer may be dispatched before CoPostMessage returns.
    m_syncPending = true;
    CoPostMessage(kIMsynchronize);
    for (;;) {
        // Tested at the start of each round with the engine lock held, since a sink or a
        // dispatched message may have changed it.
        if (!m_syncPending) {
            m_cancelLevel.store(kCancelNone);
            LogMessage(LogCategory::Interface, 0, "** Synchronized **  %d - clears cancel", number);
            leave();
            return;
        }
        if (WorkerGone()) {
            leave();
            return;
        }
        // A sink returns true from OnWaiting when the client ran messages itself; the blocking
        // wait is then skipped and the flags are tested again. The call stands to the left of ||
        // so that each sink is asked, even after one has said true.
        bool clientPumped = false;
        m_sinks.forEach([&](CVortalExpressEvents& sink) { clientPumped = sink.OnWaiting() || clientPumped; });
        if (clientPumped)
            continue;
        MessageQueue::DispatchResult result;
        {
            // Other threads need the engine lock to bring in the messages this loop waits for. The
            // receiver's callback takes the lock again for itself during dispatch().
            const EngineLock::LetGo letGo(lock());
            own->wait(MessageQueue::kNoTimeout);
            result = own->dispatch();
        }
        if (result.quit) {
            // The quit belongs to the client's own loop: leave it there.
            (void)own->postQuit();
            leave();
            return;
        }
    }
}

// Expects the engine lock to be held, since other threads add and erase entries in m_syncWaiters.
void CVortalExpress::WakeSynchronizeWaiters()
{
    // A wake-up is an empty task: the waiting loop looks at its flag again after each dispatch.
    for (const std::shared_ptr<MessageQueue>& queue : m_syncWaiters)
        (void)queue->post([] {});
}

// ---------------------------------------------------------------------------------------------------------
// Images.

void CVortalExpress::RenderImage(long id, long mode, long width, long height)
{
    const int32_t image = toInt32(id);
    const int32_t renderMode = toInt32(mode);
    const int32_t w = toInt32(width);
    const int32_t h = toInt32(height);
    LogMessage(LogCategory::Interface, 0, "RenderImage %2d    Level %d   (W)%5d   (H)%5d", image, renderMode, w,
               h);
    // A refusal here is logged and returned from, not thrown as in Capture. The model is tested
    // before it is asked for the image.
    if (CoGetValue(kIMuserInterface) == 0 || !m_model || !m_model->HasImage(image)) {
        (void)LogError(kErrWrongState, "RenderImage refused");
        return;
    }
    if (w < 1 || h < 1) {
        (void)LogError(kErrInvalid, "RenderImage below one pixel");
        return;
    }
    // The rectangle takes the height before the width: a request 640 wide and 480 high becomes
    // TpixelRect(0, 0, 480, 640).
    m_model->RenderImage(image, static_cast<RenderMode>(renderMode), TpixelRect(0, 0, h, w));
    // A background render returns at once; other modes return after the engine has synchronised.
    if (renderMode != kRenderBackground)
        Synchronize();
}

void CVortalExpress::AddImage(sRect rect)
{
    LogMessage(LogCategory::Interface, 0,
               "AddImage       (x)%7.2f  (y)%7.2f  (w)%7.2f  (h)%7.2f    (res)%7.2f", rect.centerX, rect.centerY,
               rect.width, rect.height, rect.resolution);
    // A bad rectangle is reported through the error value, not by an exception, and the model does
    // not see it.
    if (!usableRect(rect)) {
        (void)LogError(kErrInvalid, "AddImage rectangle");
        (void)CoPutValue(kIMerrorCode, kErrInvalid);
        return;
    }
    const TinchRect inches(rect);
    if (m_model)
        (void)m_model->AddImage(&inches, 0);
    FirePropertyChange(0);
}

void CVortalExpress::DeleteImage(long id)
{
    const int32_t image = toInt32(id);
    LogMessage(LogCategory::Interface, 0, "DeleteImage  %2d", image);
    // With exactly two images the call does nothing and reports no error.
    if (CoGetValue(kIMimageCount) == 2)
        return;
    // Read before the delete, whose handlers may change the selection.
    const int32_t current = CoGetValue(kIMcurrentImageID);
    CoPostMessageKeyed(kIMdeleteImage, ImageId(image).key());
    if (image == current) {
        // The second entry of the list becomes current. A list reading {1, 7} selects 7; one
        // reading {1} selects 0.
        const ImageIdList* ids = ReadImageIdList(*this);
        // With fewer than two ids left nothing is selected.
        const int32_t next = ids != nullptr && ids->size() >= 2 ? (*ids)[1] : 0;
        (void)CoPutValue(kIMcurrentImageID, next);
    }
}

void CVortalExpress::DeleteAllImages()
{
    LogLine(LogCategory::Interface, 0, "DeleteAllImages");
    CoPostMessage(kIMdeleteAllImages);
}

void CVortalExpress::ResetImage(long id)
{
    LogMessage(LogCategory::Interface, 0, "ResetImage  %2d   ----  Not Implemented", toInt32(id));
}

long CVortalExpress::GetCurrentImageID()
{
    return CoGetValue(kIMcurrentImageID);
}

void CVortalExpress::PutCurrentImageID(long id)
{
    const int32_t image = toInt32(id);
    LogMessage(LogCategory::Interface, 0, "PutCurrentImageID   %2d", image);
    (void)CoPutValue(kIMcurrentImageID, image);
    FirePropertyChange(0);
}

// Lists the images not marked as scanbed image, in list order. NumberOfImages and GetImageID both
// build on it, so valid indexes run from 0 to the count less 1. With ids {1, 2, 5} and 1 marked,
// the result is {2, 5} and index 1 means id 5. A missing id list gives an empty result.
std::vector<int32_t> CVortalExpress::RegionImages() const
{
    std::vector<int32_t> regions;
    if (const ImageIdList* ids = ReadImageIdList(*this)) {
        for (const int32_t id : *ids) {
            if (CoGetValueKeyed(kIMscanbedImage, ImageId(id).key()) == 0)
                regions.push_back(id);
        }
    }
    return regions;
}

long CVortalExpress::NumberOfImages()
{
    const auto count = static_cast<int32_t>(RegionImages().size());
    LogMessage(LogCategory::Interface, 0, "NumberOfImages  (return)%2d", count);
    return count;
}

long CVortalExpress::GetImageID(long index)
{
    const std::vector<int32_t> regions = RegionImages();
    // An index outside the list gives 0 and a log line, not an exception, so callers have to test
    // for 0.
    if (index < 0 || static_cast<uint64_t>(index) >= regions.size()) {
        LogLine(LogCategory::Interface, 0, "GetImageID      (return) 0 ERROR");
        return 0;
    }
    const int32_t id = regions[static_cast<std::size_t>(index)];
    LogMessage(LogCategory::Interface, 0, "GetImageID      (return)%2d", id);
    return id;
}

// ---------------------------------------------------------------------------------------------------------
// Sinks, errors and diagnostics.

void CVortalExpress::ConnectEvents(CVortalExpressEvents* sink, long* cookie)
{
    // The cookie is needed as much as the sink, since DisconnectEvents finds the sink by it.
    if (sink == nullptr || cookie == nullptr) {
        (void)LogError(kErrInvalid, "ConnectEvents without a sink or cookie");
        throw CVTEException(kErrInvalid);
    }
    *cookie = m_sinks.connect(sink);
    LogMessage(LogCategory::Interface, 0, "ConnectEvents    (Cookie)%ld", *cookie);
}

void CVortalExpress::DisconnectEvents(long cookie)
{
    LogMessage(LogCategory::Interface, 0, "DisconnectEvents (Cookie)%ld", cookie);
    if (cookie != 0)
        m_sinks.disconnect(cookie);
}

void CVortalExpress::ClearError()
{
    LogLine(LogCategory::Interface, 0, "ClearError");
    ClearErrorState();
}

// Resets the error record, the announcement state and the cancel level together. A caller that
// only wants to drop an error therefore also lifts a cancel that is still standing.
void CVortalExpress::ClearErrorState()
{
    LogLine(LogCategory::Interface, 0, "ClearErrorState - clears cancel also");
    m_error = CVTXError{};
    m_cancelLevel.store(kCancelNone);
    m_errorState = kErrorNone;
}

// Runs a diagnostic action chosen by the selector. The second argument is ignored and an unknown
// selector does nothing.
void CVortalExpress::RunEasterEgg(long selector, long)
{
    const uint32_t current = ImageId(CoGetValue(kIMcurrentImageID)).key();
    switch (selector) {
    case 0:
        LogInit();
        break;
    case 1:
        CoPostMessageKeyed(kIMimageDeselected, current);
        CoPostMessageKeyed(kIMdumpImageAttributes, current);
        break;
    case 2:
        CoPostMessage(kIMdumpCommonAttributes);
        break;
    case 3:
        CoPostMessage(kIMdumpScanAttributes);
        break;
    case 4:
        if (const ImageIdList* ids = ReadImageIdList(*this)) {
            // Walks a copy, because handlers of the posted messages may change the list.
            const ImageIdList copy = *ids;
            for (const int32_t id : copy) {
                if (CoGetValueKeyed(kIMscanbedImage, ImageId(id).key()) != 0) {
                    CoPostMessageKeyed(kIMimageDeselected, ImageId(id).key());
                    CoPostMessageKeyed(kIMdumpImageAttributes, ImageId(id).key());
                }
            }
        }
        break;
    case 5:
        (void)m_properties->GetPropRect(kFinalSizeTag);
        break;
    case 8: {
        // A non-zero setting is written straight into the error record and fired. This bypasses
        // RecordErrorCode, so no cancel is posted and the announcement state stays as it was.
        const auto value = static_cast<int32_t>(ReadSettingDword(kEngineSettingsKey, "ErrorSim"));
        if (value != 0) {
            m_error.code = value;
            m_error.entries.emplace_back(kEngineErrorKind, value, 0);
            FireError();
        }
        break;
    }
    default:
        break;
    }
}

// Entries put as kIMerrorRecord only mark the error as pending; this call turns them into one
// announcement. It does nothing when there is no error or it has already been announced.
void CVortalExpress::AnnouncePendingError()
{
    if (m_errorState == kErrorPending)
        AnnounceError();
}

// The state stays announced until ClearErrorState runs. A further error before that is logged as
// possibly lost, but OnError is still queued for it.
void CVortalExpress::AnnounceError()
{
    if (m_errorState == kErrorAnnounced)
        (void)LogError(static_cast<Status>(m_error.code), "Possibly Lost Error");
    m_errorState = kErrorAnnounced;
    QueueMessage(kIMerrorCode);
}

// Handles a put of kIMerrorCode: records it, announces it and stops the scan. A put of 0 is
// ignored and does not clear the error.
void CVortalExpress::RecordErrorCode(int32_t code)
{
    if (m_errorPutGuard || code == 0)
        return;
    // Announcing can run sinks at once, and they or the cancel handlers may put an error again.
    // The guard drops such nested puts, which would otherwise recurse.
    m_errorPutGuard = true;
    (void)LogError(static_cast<Status>(code));
    LogMessage(LogCategory::Interface, 0, "Logging Error %5d", code);
    m_error.code = code;
    m_error.entries.emplace_back(kEngineErrorKind, code, 0);
    AnnounceError();
    CoPostMessage(kIMcancelScan);
    m_errorPutGuard = false;
}

// In state 2 the sinks are asked, and an answer of 4 sets the state to 3. State 4 reports the
// device as busy unless an error already stands; state 33 reports it in any case.
void CVortalExpress::NegotiateNetwork()
{
    if (!networkedDevice(CoGetValue(kIMdeviceInfoCode)))
        return;
    switch (CoGetValue(kIMnetworkState)) {
    case 2:
        if (AskNetworkState() == 4)
            (void)CoPutValue(kIMnetworkState, 3);
        break;
    case 4:
        if (CoGetValue(kIMerrorCode) == 0) {
            (void)LogError(kErrNetworkDeviceBusy, "Network device busy");
            (void)CoPutValue(kIMerrorCode, kErrNetworkDeviceBusy);
        }
        break;
    case 33:
        (void)LogError(kErrNetworkDeviceBusy, "Network device busy");
        (void)CoPutValue(kIMerrorCode, kErrNetworkDeviceBusy);
        break;
    default:
        break;
    }
}

// The first sink to answer 3, 4 or 5 decides, and the flag keeps later sinks from being asked.
// Answers 4 and 5 also put an error. The result is 0 when no sink decides.
int32_t CVortalExpress::AskNetworkState()
{
    int32_t result = 0;
    bool decided = false;
    m_sinks.forEach([&](CVortalExpressEvents& sink) {
        if (decided)
            return;
        // Starts at 0 for each sink, so one that leaves it alone counts as giving no answer.
        long answer = 0;
        sink.OnNotify(kNotifyNetworkQuestion, &answer);
        if (answer == 3) {
            result = 3;
            decided = true;
        } else if (answer == 4) {
            (void)CoPutValue(kIMerrorCode, kErrCancelled);
            result = 4;
            decided = true;
        } else if (answer == 5) {
            (void)CoPutValue(kIMerrorCode, kErrDevice07);
            result = 5;
            decided = true;
        }
    });
    return result;
}

// ---------------------------------------------------------------------------------------------------------
// Published values and error puts.

int32_t CVortalExpress::CoPublisherGetValue(int32_t id)
{
    switch (id) {
    case kIMcancelLevel:
        // The level is atomic, so it can be read here without the engine lock while another thread
        // raises it.
        return m_cancelLevel.load();
    case kIMjpegQuality:
        return m_fields.jpegQuality;
    case kIMjpegProgressive:
        return m_fields.jpegProgressive;
    case kIMpdfQuality:
        return m_fields.pdfQuality;
    case kIMmultiPageFile:
        return m_fields.multiPageFile;
    case kIMerrorCode:
        return saturateCast<int32_t>(m_error.code);
    case kIMshuttingDown:
        return m_shuttingDown;
    default:
        return 0;
    }
}

void* CVortalExpress::CoPublisherGetPointer(int32_t id)
{
    // Points into the engine's own string, so it holds only until that name is changed or the
    // engine is gone.
    if (id == kIMselectedDeviceName)
        return const_cast<wchar_t*>(m_fields.selectedDeviceName.c_str());
    return nullptr;
}

void CVortalExpress::CoPublisherPutValue(int32_t id, int32_t value)
{
    const std::scoped_lock guard(lock());
    if (id == kIMcancelLevel) {
        // A higher level or a clear is taken; a lower non-zero level is ignored.
        int32_t current = m_cancelLevel.load();
        // When the exchange fails, current is reloaded and the rule is tested against the new
        // level. With the level at 2, a put of 1 is ignored and a put of 3 is taken.
        while ((value > current || value == kCancelNone) &&
               !m_cancelLevel.compare_exchange_weak(current, value)) {
        }
    } else if (id == kIMerrorCode) {
        RecordErrorCode(value);
    }
}

void CVortalExpress::CoPublisherPutValue(int32_t id, void* pointer)
{
    const std::scoped_lock guard(lock());
    if (id != kIMerrorRecord || pointer == nullptr)
        return;
    // Copied, because the list must keep the entry after the sender's object is gone.
    const ErrorEntry entry = *static_cast<const ErrorEntry*>(pointer);
    // Only an entry of kind 2 replaces the main error code; other kinds are just added to the
    // list.
    if (entry.kind == 2)
        m_error.code = entry.code;
    m_error.entries.push_back(entry);
    if (m_errorState == kErrorAnnounced)
        (void)LogError(static_cast<Status>(entry.code), "Possibly Lost Error");
    else
        m_errorState = kErrorPending;
}

// ---------------------------------------------------------------------------------------------------------
// Messages to events.

void CVortalExpress::CoReceiveMessage(int32_t id)
{
    const std::scoped_lock guard(lock());
    switch (id) {
    case kIMcancelCleared:
        // The client is told about a cancel only when it stands at the device level.
        if (m_cancelLevel.load() == kCancelDevice)
            QueueMessage(kIMcancelLevel);
        break;
    case kIMsynchronizeDone: {
        {
            // Releases a thread blocked in Cancel directly. That thread is not running its queue,
            // so the queued copy of this message would not wake it.
            const std::scoped_lock wait(m_cancelMutex);
            m_cancelWaiting = false;
        }
        m_cancelDone.notify_all();
        break;
    }
    case kIMprogress:
        // The queued message carries only its id, so the value is kept here. If 10 and 20 arrive
        // before the first is dispatched, both events report 20.
        m_lastProgress = CoGetValue(kIMprogress);
        break;
    case kIMdeviceEvent:
        m_lastDeviceEvent = CoGetValue(kIMdeviceEvent);
        break;
    case kIMwindowBegin:
    case kIMwindowStrip:
    case kIMwindowEnd:
    case kIMwindowImage:
        // The record must be in the list before the message is queued, since Dispatch can run at
        // once and take it.
        AppendRecord(id);
        break;
    default:
        break;
    }
    QueueMessage(id);
}

// The key is not passed on, so the client learns which property changed but not for which image.
void CVortalExpress::CoReceiveMessage(int32_t id, uint32_t)
{
    const std::scoped_lock guard(lock());
    QueueMessage(id);
}

void CVortalExpress::QueueMessage(int32_t id)
{
    // Without a queue, or on the Startup thread itself, the event fires inside the call that
    // caused it.
    if (m_queue == nullptr || std::this_thread::get_id() == m_startupThread) {
        Dispatch(id);
        return;
    }
    // A Startup thread that has ended closed its queue: the message is then dispatched here.
    if (!m_queue->post(m_receiver, static_cast<uint32_t>(id)))
        Dispatch(id);
}

// Takes a snapshot when the message arrives, because the hub's values may have moved on by the
// time it is dispatched.
void CVortalExpress::AppendRecord(int32_t id)
{
    auto record = std::make_unique<ImageCallbackRecord>();
    record->imageId = CoGetValue(kIMrenderImageID);
    record->mode = CoGetValue(kIMactiveRenderMode);
    if (id == kIMwindowBegin || id == kIMwindowImage) {
        if (const CDibHeader* header = ReadWindowHeader(*this))
            record->info = header->packed();
    }
    if (id == kIMwindowStrip || id == kIMwindowImage) {
        if (const TpixelRect* strip = ReadWindowStripRect(*this))
            record->rows = strip->height();
        // The record owns the strip, so the pixels are freed with it whether it is delivered or
        // dropped.
        record->strip = TakeWindowStrip(*this);
    }
    m_records.push_back(std::move(record));
}

void CVortalExpress::DropFrontRecord()
{
    if (!m_records.empty())
        m_records.pop_front();
}

void CVortalExpress::Dispatch(int32_t id)
{
    // CoReceiveMessage may already hold this lock when it gets here through QueueMessage, so the
    // engine lock has to allow the same thread to take it again.
    const std::scoped_lock guard(lock());
    if (m_capturePosting != 0) {
        // The record has to go with its message, or later image messages would be paired with the
        // wrong records.
        if (isImageMessage(id))
            DropFrontRecord();
        else if (id == kIMerrorCode)
            m_errorWhileCapturePosting = true;
        return;
    }
    switch (id) {
    case kIMdeviceEvent:
        FireProgress(kProgressDevice, m_lastDeviceEvent, true);
        break;
    case kIMprogress:
        FireProgress(kProgressPercent, m_lastProgress, true);
        break;
    case kIMinitTherm:
    case kIMdisposeTherm:
        // A cancel up to the user level ends where a progress phase begins or ends; a higher level
        // stays.
        if (m_cancelLevel.load() <= kCancelUser) {
            LogLine(LogCategory::Interface, 0, "kIMdisposeTherm - clearing the cancel");
            m_cancelLevel.store(kCancelNone);
        }
        FireProgress(id == kIMinitTherm ? kProgressBegin : kProgressEnd, 0, false);
        break;
    case kIMcancelLevel:
        LogLine(LogCategory::Interface, 0, "VTX Message posted - tell UI to cancel");
        FireNotify(kNotifyCancel);
        break;
    case kIMscanDataStart:
        FireNotify(kNotifyDataStart);
        break;
    case kIMerrorCode:
        FireError();
        break;
    case kIMscannerReady:
        m_scannerReady = true;
        break;
    case kIMsynchronizeDone:
        // Cleared before the wake-up, so the waiting loops find it false when they look again.
        m_syncPending = false;
        LogMessage(LogCategory::Pipelines, 1, "**** Synchronized ****  %d", m_syncCounter);
        LogMessage(LogCategory::Sequence, 1, "**** Synchronized ****  %d", m_syncCounter);
        WakeSynchronizeWaiters();
        break;
    case kIMdeviceEnhancedColor:
        (void)CoPutValue(kIMenhancedColor, CoGetValue(kIMdeviceEnhancedColor));
        break;
    case kIMwindowBegin:
    case kIMwindowStrip:
    case kIMwindowEnd:
    case kIMwindowImage:
        DeliverImage(id);
        break;
    default:
        FirePropertyChange(PropertyTable::tagOfChangedValue(id));
        break;
    }
}

void CVortalExpress::DeliverImage(int32_t id)
{
    // Images queued before Shutdown are not delivered after it.
    if (m_records.empty() || m_shuttingDown != 0)
        return;
    // Taken off the list before the sinks run, since a sink may call back into the engine and the
    // next dispatch must find the next record in front. The local owner keeps header and pixels
    // alive until the last sink returns; clients must copy what they want to keep.
    const std::unique_ptr<ImageCallbackRecord> record = std::move(m_records.front());
    m_records.pop_front();
    const long image = record->imageId;
    const auto infoSize = static_cast<long>(record->info.size());
    void* info = record->info.empty() ? nullptr : record->info.data();
    const TlineBuffer* strip = record->strip && !record->strip->empty() ? record->strip.get() : nullptr;
    // Multiplied in 64 bits: 40000 rows of 60000 bytes make 2400000000, which does not fit a
    // 32-bit long.
    const long bytes = strip != nullptr ? saturateCast<long>(int64_t{record->rows} * strip->bytesPerLine()) : 0;
    void* pixels = strip != nullptr ? strip->data() : nullptr;
    switch (id) {
    case kIMwindowBegin: {
        // Mode 0 announces a scan header, other modes a render header. No pixels come with it.
        const long use = record->mode == 0 ? kUseScanHeader : kUseRenderHeader;
        m_sinks.forEach([&](CVortalExpressEvents& sink) { sink.OnImage(use, image, infoSize, info, 0, nullptr); });
        break;
    }
    case kIMwindowStrip:
        // A strip without pixels reaches no sink, though its record has been used up.
        if (strip != nullptr)
            m_sinks.forEach([&](CVortalExpressEvents& sink) { sink.OnImage(kUseStrip, image, 0, nullptr, bytes, pixels); });
        break;
    case kIMwindowEnd:
        m_sinks.forEach([&](CVortalExpressEvents& sink) { sink.OnImage(kUseEnd, image, 0, nullptr, 0, nullptr); });
        break;
    default: {
        // Header and pixels go out in one call. Mode 2 gives use 6, mode 3 gives use 7 and other
        // modes give 1.
        const long use = record->mode == 2 ? kUseSizedImage : record->mode == 3 ? kUseThumbnail : kUseWholeImage;
        if (strip != nullptr)
            m_sinks.forEach(
                [&](CVortalExpressEvents& sink) { sink.OnImage(use, image, infoSize, info, bytes, pixels); });
        LogMessage(LogCategory::Interface, 0, "Callback Image ID %2d  Use %d     H %5d", record->imageId,
                   static_cast<int>(use), record->rows);
        break;
    }
    }
}

void CVortalExpress::FireNotify(long code)
{
    m_sinks.forEach([&](CVortalExpressEvents& sink) {
        // A fresh value for each sink, so no sink sees what another one wrote.
        long scratch = 0;
        sink.OnNotify(code, &scratch);
    });
}

void CVortalExpress::FireProgress(long code, long value, bool cancelMatters)
{
    m_sinks.forEach([&](CVortalExpressEvents& sink) {
        bool cancel = false;
        sink.OnProgress(code, value, &cancel);
        if (cancel && cancelMatters) {
            // Raises the level only while it is below kCancelUser, so a stronger cancel set by
            // another thread at the same moment is not lowered.
            int32_t current = m_cancelLevel.load();
            while (current < kCancelUser && !m_cancelLevel.compare_exchange_weak(current, kCancelUser)) {
            }
            LogLine(LogCategory::Interface, 0, "Cancel by User");
        }
    });
}

void CVortalExpress::FirePropertyChange(long tag)
{
    m_sinks.forEach([&](CVortalExpressEvents& sink) { sink.OnPropertyChange(tag); });
}

void CVortalExpress::FireError()
{
    // The event carries no code; a client reads the details through LastError.
    m_sinks.forEach([](CVortalExpressEvents& sink) { sink.OnError(); });
}

} // namespace vortal
