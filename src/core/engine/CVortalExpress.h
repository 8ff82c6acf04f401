#pragma once

#include <vortal/CVTXError.h>
#include <vortal/CVortalExpressEvents.h>
#include <vortal/sRect.h>

#include "core/base/CollaboratorHub.h"
#include "core/base/DoublePair.h"
#include "core/base/EngineLock.h"
#include "core/base/FixedWideString.h"
#include "core/base/cCollaborator.h"
#include "core/engine/EventSinks.h"
#include "core/model/CImageModelBase.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vortal {

class CDibHeader;
class DriverFactory;
class MessageQueue;
class PropertyInterpreter;
class TlineBuffer;
class cImageModel;

/// The engine object behind CIVortalExpress: it owns the hub, the drivers and the image model, publishes
/// the engine-wide values (cancel level, error code and record, save settings, selected device name,
/// shutting-down flag), turns the exported operations into hub puts and posts, and delivers the hub's
/// messages to the client's sinks as events on the thread that called Startup.
///
/// Threads and locking: every exported operation and every event dispatch holds the engine lock (the
/// caller, CIVortalExpress, takes it); the worker holds it while it steps a job, so the hub calls that
/// reach the engine on the worker thread are serialised with the client's. Waits (Synchronize, Cancel)
/// let go of the lock completely.
///
/// Event delivery: once Startup has run, a message raised on another thread is posted to the Startup
/// thread's MessageQueue for this engine's receiver and dispatched when that thread pumps; a message
/// raised on the Startup thread, or before any Startup, is dispatched at once on the raising thread. The
/// receiver holds the engine weakly: a message queued for an engine that is gone is dropped.
///
/// Made by std::make_shared (the receiver needs a weak reference); the destructor runs Shutdown when the
/// client did not.
/// Owns the engine's hub; the first base of the engine object, so that the hub exists before the
/// collaborator base is given it and goes after that base has let go of it.
class EngineHubHolder
{
protected:
    EngineHubHolder();
    ~EngineHubHolder();
    std::unique_ptr<CollaboratorHub> m_ownedHub;
};

class CVortalExpress final : private EngineHubHolder,
                             public cCollaborator,
                             public std::enable_shared_from_this<CVortalExpress>
{
public:
    /// How the model's worker runs: its own thread (the exported interface), or pass by pass by a test.
    explicit CVortalExpress(CImageModelBase::WorkerMode mode = CImageModelBase::WorkerMode::kThread);
    ~CVortalExpress() override;

    /// The engine's one lock; CIVortalExpress holds it around every member.
    EngineLock& lock() { return m_ownedHub->Services().lock; }
    CollaboratorHub& hub() { return *m_ownedHub; }
    cImageModel* model() { return m_model.get(); }

    // The exported operations.
    void Startup();
    void Shutdown();
    void EndSession();
    void Capture();
    void Final();
    void Cancel();
    void Synchronize();
    void RenderImage(long id, long mode, long width, long height);
    void DoOperation(long tag);
    void AddImage(sRect rect);
    void DeleteImage(long id);
    void DeleteAllImages();
    void ResetImage(long id);
    long GetCurrentImageID();
    void PutCurrentImageID(long id);
    long NumberOfImages();
    long GetImageID(long index);
    void ConnectEvents(CVortalExpressEvents* sink, long* cookie);
    void DisconnectEvents(long cookie);
    CVTXError LastError() const { return m_error; }
    void ClearError();
    void RunEasterEgg(long selector, long value);
    PropertyInterpreter& properties() { return *m_properties; }

    /// Raises the error event when an error record arrived since the last announcement (the end of most
    /// property calls).
    void AnnouncePendingError();
    /// The network negotiation of DoOperation(tNetworkMode).
    void NegotiateNetwork();
    /// True while a Synchronize of the engine waits (tActivity).
    bool SynchronizeWaiting() const { return m_syncPending; }
    bool ShutDown() const { return m_shuttingDown != 0; }
    int32_t CancelLevel() const { return m_cancelLevel.load(); }

    /// The engine fields behind the save-setting and destination properties.
    struct Fields
    {
        int32_t jpegQuality = 2;
        int32_t jpegProgressive = 0;
        int32_t multiPageFile = 0;
        int32_t finalDestination = 0;
        int32_t finalDC = 0;
        int32_t pdfQuality = 59;
        int32_t version = 5;
        std::wstring selectedDeviceName;
        DoublePair huePair;
    };
    Fields& fields() { return m_fields; }

    // cCollaborator: the engine's published values, its error puts and its message entry.
    int32_t CoPublisherGetValue(int32_t id) override;
    void* CoPublisherGetPointer(int32_t id) override;
    void CoPublisherPutValue(int32_t id, int32_t value) override;
    void CoPublisherPutValue(int32_t id, void* pointer) override;
    void CoReceiveMessage(int32_t id, uint32_t key) override;
    void CoReceiveMessage(int32_t id) override;
    using cCollaborator::CoPublisherGetValue;
    using cCollaborator::CoPublisherGetPointer;
    using cCollaborator::CoPublisherPutValue;

    /// Dispatches one message to the sinks as the Startup thread does (for the receiver and for tests).
    void Dispatch(int32_t id);

    /// A rectangle the engine can work with: every field finite and a resolution above 0.
    static bool UsableRect(const sRect& rect);

private:
    /// One image-delivery message's data, taken when the message arrived.
    struct ImageCallbackRecord
    {
        int32_t imageId = 0;
        std::vector<uint8_t> info; ///< the packed bitmap header; empty for strips and ends
        int32_t mode = 0;
        int32_t rows = 0;
        std::unique_ptr<TlineBuffer> strip;
    };
    enum ErrorState : int32_t
    {
        kErrorNone = 0,
        kErrorPending = 1,
        kErrorAnnounced = 2,
    };

    void ClearErrorState();
    void RecordErrorCode(int32_t code);
    void AnnounceError();
    void QueueMessage(int32_t id);
    void AppendRecord(int32_t id);
    void DeliverImage(int32_t id);
    void DropFrontRecord();
    void WakeSynchronizeWaiters();
    void FireNotify(long code);
    void FireProgress(long code, long value, bool cancelMatters);
    void FirePropertyChange(long tag);
    void FireError();
    int32_t AskNetworkState();
    /// The ids of the images of regions (not whole scan beds), ascending.
    std::vector<int32_t> RegionImages() const;
    bool WorkerGone() const;

    std::unique_ptr<DriverFactory> m_drivers;
    std::unique_ptr<cImageModel> m_model;
    std::unique_ptr<PropertyInterpreter> m_properties;

    std::atomic<int32_t> m_cancelLevel{0};
    bool m_started = false;
    bool m_initialised = false;
    bool m_scannerReady = false;
    int32_t m_shuttingDown = 0;
    bool m_syncPending = false;
    int32_t m_capturePosting = 0;
    bool m_errorWhileCapturePosting = false;
    int32_t m_syncCounter = 0;
    int32_t m_errorState = kErrorNone;
    bool m_errorPutGuard = false;
    CVTXError m_error;
    Fields m_fields;

    std::deque<std::unique_ptr<ImageCallbackRecord>> m_records;
    int32_t m_lastDeviceEvent = 0;
    int32_t m_lastProgress = 0;
    EventSinks m_sinks;

    /// The Startup thread's queue and this engine's receiver on it; null before Startup.
    std::shared_ptr<MessageQueue> m_queue;
    uint32_t m_receiver = 0;
    /// Every queue this engine has a receiver on, with that receiver (removed when the engine goes).
    std::vector<std::pair<std::shared_ptr<MessageQueue>, uint32_t>> m_receivers;
    std::thread::id m_startupThread;
    /// Queues of threads waiting in Synchronize, woken when the done message is dispatched.
    std::vector<std::shared_ptr<MessageQueue>> m_syncWaiters;

    /// Cancel's wait for the done message, outside the engine lock.
    std::mutex m_cancelMutex;
    std::condition_variable m_cancelDone;
    bool m_cancelWaiting = false;
};

} // namespace vortal
