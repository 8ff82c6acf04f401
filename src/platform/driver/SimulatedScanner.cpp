/*
 * Plays a scanner in memory: device calls are logged, can be made to fail by configuration, and
 * otherwise answer from the configuration or from what earlier calls stored. A scan begins with
 * one of the scan init forms, which resets the image; image type and geometry then shape it, and
 * finalScanInit opens it for reading until it is ended or cancelled. State is shared under
 * m_mutex, and the one condition variable m_changed wakes whoever waits on it. A thread owned by
 * the object hands queued events to the registered sink while m_mutex is free.
 */
#include "platform/driver/SimulatedScanner.h"

#include <algorithm>
#include <string>

namespace vortal {
namespace {

using enum DriverCall;

// The two channel codes that setImageType turns into three and four channels; other codes give a
// single grey channel.
constexpr int32_t kChannelColour = 0;
constexpr int32_t kChannelColourInfrared = 6;
constexpr int32_t kPercent = 100;

// The trailing space lets several results be joined: channel 0 and 16 bits give "channel=0 bits=16
// ".
std::string arg(const char* name, int64_t value)
{
    return std::string(name) + "=" + std::to_string(value) + " ";
}

/// The part of a scan-init record that a form carries; the fields beyond it become 0.
ScanInitRecord truncatedToForm(DriverCall form, const ScanInitRecord& record)
{
    // The forms nest: each one carries the fields of the form before it and adds its own, so the
    // copy stops at the form that was called. Only the full form reaches the end and keeps the
    // whole record.
    ScanInitRecord kept;
    kept.preview = record.preview;
    kept.useAdapter = record.useAdapter;
    kept.useFeeder = record.useFeeder;
    kept.negative = record.negative;
    kept.deepPixel = record.deepPixel;
    if (form == kScanInit)
        return kept;
    kept.duplex = record.duplex;
    if (form == kScanInitWithDuplex)
        return kept;
    kept.templateNumber = record.templateNumber;
    if (form == kScanInitWithTemplate)
        return kept;
    return record;
}

} // namespace

// Members are initialised in the order of their declaration, not of this list. m_facets must
// therefore be declared before m_config, to read config before it is moved from, and m_config
// before m_image, which is copied out of it.
SimulatedScanner::SimulatedScanner(SimulatedScannerConfig config)
    : m_facets(config.facets), m_config(std::move(config)), m_image(m_config.image)
{
    m_record.lampOn = m_config.lampOn;
    // Started last, because the thread uses the mutex, the condition variable and the event queue
    // at once and needs them fully built.
    m_eventThread = std::thread([this] { runEvents(); });
}

// Stops the event thread and lets go of a read that is waiting. Events still in the queue are
// dropped, since runEvents looks at m_stopping before it takes the next one.
SimulatedScanner::~SimulatedScanner()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so that the event thread cannot test its condition just before the
        // change and then sleep through the notification.
        m_stopping = true;
        releaseReadsLocked();
    }
    m_changed.notify_all();
    // The thread must be joined before the members it uses are destroyed; destroying a std::thread
    // that is still joinable would end the program.
    m_eventThread.join();
}

// --- Test controls ---------------------------------------------------------------------------------------

SimulatedScannerConfig SimulatedScanner::config() const
{
    // The copy is a snapshot that includes what calls have changed since construction, such as the
    // current geometry, the scan count and value B.
    std::lock_guard lock(m_mutex);
    return m_config;
}

void SimulatedScanner::failCall(DriverCall call, DriverResult result)
{
    std::lock_guard lock(m_mutex);
    // Replaces an earlier result for the same call and stays in force for later calls. Setting
    // kDrvOk has the same effect as having no entry.
    m_config.failures[call] = result;
}

void SimulatedScanner::scriptPendingReads(int32_t count)
{
    std::lock_guard lock(m_mutex);
    // Counts add up: 2 and then 3 make five reads answer "data pending". A negative count adds
    // nothing.
    m_pendingReads += std::max(count, 0);
}

void SimulatedScanner::scriptShortRead(int64_t lines)
{
    std::lock_guard lock(m_mutex);
    // Entries are used in order, one for each read that gets as far as delivering lines. An entry
    // of 0 makes such a read succeed with 0 bytes, which looks to the client like the end of the
    // image.
    m_shortReads.push_back(std::max<int64_t>(lines, 0));
}

void SimulatedScanner::scriptFailureAtLine(int64_t line, DriverResult result)
{
    std::lock_guard lock(m_mutex);
    // Lines count from the start of the scan. The entry is used up when a read starts at that
    // line, and a new scan init does not clear the ones left over.
    m_failAtLine[line] = result;
}

void SimulatedScanner::scriptBlockAtLine(int64_t line)
{
    std::lock_guard lock(m_mutex);
    // There is only one block at a time: a second call replaces the first.
    m_blockAtLine = line;
}

bool SimulatedScanner::waitUntilReadBlocked(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // Gives false when the time runs out first. Once true, the reading thread sits inside read()
    // and stays there until the scan is cancelled, ended or closed.
    return m_changed.wait_for(lock, timeout, [this] { return m_readBlocked; });
}

void SimulatedScanner::queueEvent(int32_t first, int32_t code, int32_t parameter, int32_t last)
{
    {
        std::lock_guard lock(m_mutex);
        // Events queued here reach the sink in the same order as progress events from reads,
        // through one queue. Without a sink they are taken off the queue and dropped.
        queueEventLocked({first, code, parameter, last});
    }
    m_changed.notify_all();
}

bool SimulatedScanner::waitForEvents(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough: an event leaves the queue before the sink is called, and
    // m_delivering covers that gap.
    return m_changed.wait_for(lock, timeout, [this] { return m_events.empty() && !m_delivering; });
}

SimulatedScanRecord SimulatedScanner::recorded() const
{
    std::lock_guard lock(m_mutex);
    // Returned by value, so a test can examine it while other threads go on calling the device.
    return m_record;
}

SimulatedImage SimulatedScanner::image() const
{
    std::lock_guard lock(m_mutex);
    return m_image;
}

// --- Facets ------------------------------------------------------------------------------------------------

DeviceBandExtension* SimulatedScanner::bandExtension()
{
    // This accessor and the ones below hand out the scanner itself under another interface, so the
    // pointer lives as long as the scanner and must not be deleted. Null tells the client that the
    // facet is not offered.
    return offers(DeviceFacet::kBand) ? this : nullptr;
}
DeviceExtension1* SimulatedScanner::extension1()
{
    return offers(DeviceFacet::kExtension1) ? this : nullptr;
}
DeviceExtension2* SimulatedScanner::extension2()
{
    return offers(DeviceFacet::kExtension2) ? this : nullptr;
}
DeviceExtension3* SimulatedScanner::extension3()
{
    return offers(DeviceFacet::kExtension3) ? this : nullptr;
}
DeviceExtension4* SimulatedScanner::extension4()
{
    return offers(DeviceFacet::kExtension4) ? this : nullptr;
}
DeviceExtension5* SimulatedScanner::extension5()
{
    return offers(DeviceFacet::kExtension5) ? this : nullptr;
}
DeviceExtension6* SimulatedScanner::extension6()
{
    return offers(DeviceFacet::kExtension6) ? this : nullptr;
}
DeviceExtension7* SimulatedScanner::extension7()
{
    return offers(DeviceFacet::kExtension7) ? this : nullptr;
}
DeviceExtension8* SimulatedScanner::extension8()
{
    return offers(DeviceFacet::kExtension8) ? this : nullptr;
}
DeviceExtension9* SimulatedScanner::extension9()
{
    return offers(DeviceFacet::kExtension9) ? this : nullptr;
}
DeviceExtension10* SimulatedScanner::extension10()
{
    return offers(DeviceFacet::kExtension10) ? this : nullptr;
}
DeviceExtension11* SimulatedScanner::extension11()
{
    return offers(DeviceFacet::kExtension11) ? this : nullptr;
}
DeviceExtension12* SimulatedScanner::extension12()
{
    return offers(DeviceFacet::kExtension12) ? this : nullptr;
}
DeviceExtension13* SimulatedScanner::extension13()
{
    return offers(DeviceFacet::kExtension13) ? this : nullptr;
}
DeviceExtension14* SimulatedScanner::extension14()
{
    return offers(DeviceFacet::kExtension14) ? this : nullptr;
}

// --- Helpers -----------------------------------------------------------------------------------------------

DriverResult SimulatedScanner::enterLocked(DriverCall call, std::string detail)
{
    // The caller must hold m_mutex. The call is logged before its failure is looked up, so refused
    // calls appear in the log too.
    m_log.record(call, std::move(detail));
    const auto it = m_config.failures.find(call);
    return it == m_config.failures.end() ? kDrvOk : it->second;
}

// For calls that touch no other state. It takes m_mutex itself, so a method already holding the
// mutex must use enterLocked instead.
DriverResult SimulatedScanner::enter(DriverCall call, std::string detail)
{
    std::lock_guard lock(m_mutex);
    return enterLocked(call, std::move(detail));
}

// Answers a plain number from the configured values, looked up by the call itself. A call without
// an entry succeeds with 0, so a test only sets the numbers it cares about.
template <class T>
DriverAnswer<T> SimulatedScanner::answerValue(DriverCall call, std::string detail)
{
    std::lock_guard lock(m_mutex);
    DriverAnswer<T> answer;
    answer.result = enterLocked(call, std::move(detail));
    if (answer.failed())
        return answer;
    const auto it = m_config.values.find(call);
    // For the byte-sized answers the cast keeps only the low 8 bits, so a configured value should
    // lie in 0..255 there.
    answer.value = static_cast<T>(it == m_config.values.end() ? 0 : it->second);
    return answer;
}

// Answers from a map in which several calls share one record type, each under its own key. A call
// without an entry succeeds with a default record; there is no fallback to a related call.
template <class T>
DriverAnswer<T> SimulatedScanner::answerStored(DriverCall call, const std::map<DriverCall, T>& store)
{
    // The caller passes the map by reference without holding the mutex; it is first looked at
    // here, under the lock.
    std::lock_guard lock(m_mutex);
    DriverAnswer<T> answer;
    answer.result = enterLocked(call);
    if (answer.failed())
        return answer;
    if (const auto it = store.find(call); it != store.end())
        answer.value = it->second;
    return answer;
}

// For records that exist once in the configuration. As with answerStored, the reference is only
// read after the lock is taken, and a failed call leaves the answer at its default.
template <class T>
DriverAnswer<T> SimulatedScanner::answerRecord(DriverCall call, const T& record)
{
    std::lock_guard lock(m_mutex);
    DriverAnswer<T> answer;
    answer.result = enterLocked(call);
    if (!answer.failed())
        answer.value = record;
    return answer;
}

DriverAnswer<LinearisationRecord> SimulatedScanner::answerBaseLinearisation(DriverCall call)
{
    DriverAnswer<LinearisationRecord> answer = answerStored(call, m_config.linearisation);
    // Changes the answer's own copy only; the configured record keeps its flag.
    answer.value.useFixedLinearisation = 0; // not part of the base form
    return answer;
}

// The common path of the four scan init forms. A failure returns before anything is changed, so an
// earlier scan keeps its state.
DriverResult SimulatedScanner::recordScanInit(DriverCall call, const ScanInitRecord& record)
{
    std::lock_guard lock(m_mutex);
    const DriverResult result = enterLocked(call);
    if (driverFailed(result))
        return result;
    m_record.scanInitCall = call;
    m_record.scanInit = truncatedToForm(call, record);
    m_record.linesDelivered = 0;
    // Back to the configured image, so that the size and format of the last scan do not carry
    // over. Geometry and image type must therefore be set after the scan init to have an effect on
    // the scan.
    m_image = m_config.image;
    // finalScanInit accepts only this state.
    m_state = ScanState::kSetUp;
    m_position = 0;
    // The one place where a cancellation is forgotten; until then reads keep answering with the
    // cancelled result.
    m_cancelled = false;
    m_released = false;
    return result;
}

// The common path of both geometry calls: it records the request, decides the answer and shapes
// the image to match it.
DriverAnswer<GeometryAnswer> SimulatedScanner::acceptGeometry(DriverCall call, const GeometryRecord& request,
                                                              int32_t geometryFlag)
{
    std::lock_guard lock(m_mutex);
    DriverAnswer<GeometryAnswer> answer;
    answer.result = enterLocked(call, arg("flag", geometryFlag));
    // Recorded before the failure check, so a test also sees requests that were refused.
    m_record.geometryRequests.push_back(request);
    m_record.geometryFlag = geometryFlag;
    if (answer.failed())
        return answer;
    // A configured answer stands for a device that adjusts what it is asked for; without one the
    // request is granted as it is.
    answer.value.record = m_config.geometryAnswer.value_or(request);
    answer.value.deviceByte = m_config.geometryDeviceByte;
    answer.value.rowFilterMode = m_config.rowFilterMode;
    // Kept so that currentGeometry() reports what was last granted, not what was last asked for.
    m_config.currentGeometry = answer.value.record;
    // The size is taken from the answer, not from the request, and only when both extents are
    // positive; otherwise the image keeps the size it had. A request for 800 x 600 answered with
    // 792 x 600 gives lines of 792 pixels.
    if (!m_config.fixedImage && answer.value.record.pixelWidth > 0 && answer.value.record.pixelHeight > 0) {
        m_image.width = answer.value.record.pixelWidth;
        m_image.height = answer.value.record.pixelHeight;
    }
    if (!m_config.fixedImage) {
        // Where the window lies on the bed, which the bed scene is drawn through.
        m_image.windowLeft = answer.value.record.left;
        m_image.windowTop = answer.value.record.top;
        // Both resolutions are taken or neither, so the image never mixes a new one with an old
        // one.
        if (answer.value.record.xResolution > 0 && answer.value.record.yResolution > 0) {
            m_image.xResolution = answer.value.record.xResolution;
            m_image.yResolution = answer.value.record.yResolution;
        }
    }
    return answer;
}

DriverAnswer<int32_t> SimulatedScanner::area(DriverCall call, uint8_t adapter, uint8_t feeder, bool width,
                                             std::string detail)
{
    std::lock_guard lock(m_mutex);
    DriverAnswer<int32_t> answer;
    answer.result = enterLocked(call, std::move(detail));
    if (answer.failed())
        return answer;
    // The adapter wins over the feeder when both flags are set, and the flatbed answers when
    // neither is.
    const ImageSize& size = adapter  ? m_config.adapterArea
                            : feeder ? m_config.feederArea
                                     : m_config.flatbedArea;
    answer.value = width ? size.width : size.height;
    return answer;
}

// The condition under which a waiting read gives up. The caller must hold m_mutex, as must the
// callers of releaseReadsLocked.
bool SimulatedScanner::readReleasedLocked() const
{
    return m_cancelled || m_released || m_stopping;
}

// Ends the scan for good: reading again needs a new scan init. It does not notify by itself, so
// the caller must call m_changed.notify_all() afterwards or a blocked read sleeps on.
void SimulatedScanner::releaseReadsLocked()
{
    m_released = true;
    m_state = ScanState::kIdle;
}

// Delivers the next lines of the image. The checks run in a fixed order: scripted call failure,
// cancelled or ended scan, wrong state, delay, arguments, pending reads, end of image, then the
// scripts that shorten, fail or block the read. Only a read that passes them all moves the
// position, so after a failure the same line can be asked for again.
DriverAnswer<int64_t> SimulatedScanner::read(DriverCall call, const ReadRequest& request,
                                             std::span<uint8_t> buffer, std::string detail)
{
    std::unique_lock lock(m_mutex);
    DriverAnswer<int64_t> answer;
    answer.result = enterLocked(call, std::move(detail));
    // Recorded for failing reads as well, so the list has one entry for each read.
    m_record.readFlags.push_back(request.readFlags);
    if (answer.failed())
        return answer;
    // After a cancel, scanTerm or close a read gets the configured cancelled result. A read after
    // a scan init but before finalScanInit has simply come too early and fails with kDrvFail
    // below.
    if (m_cancelled || (m_released && m_state != ScanState::kReading)) {
        answer.result = m_config.cancelledReadResult;
        return answer;
    }
    if (m_state != ScanState::kReading) {
        answer.result = kDrvFail;
        return answer;
    }
    // The wait gives up m_mutex, so other threads can cancel the scan or make other calls during
    // the delay.
    if (m_config.readDelay.count() > 0) {
        // A slow device: the read takes its time unless the scan is released meanwhile.
        if (m_changed.wait_for(lock, m_config.readDelay, [this] { return readReleasedLocked(); })) {
            answer.result = m_config.cancelledReadResult;
            return answer;
        }
    }
    // Worked out after the delay, because the mutex was free meanwhile and the image may have
    // changed.
    const int64_t bytesPerLine = m_image.bytesPerLine();
    // The client must state the exact line length and offer room for at least one line. An RGB
    // image 64 pixels wide at 8 bits needs 192 bytes per line.
    if (request.bytesPerLine != bytesPerLine || static_cast<int64_t>(buffer.size()) < bytesPerLine) {
        answer.result = kDrvInvalidArgument;
        return answer;
    }
    // Uses up one pending answer without touching the buffer or the position.
    if (m_pendingReads > 0) {
        --m_pendingReads;
        answer.result = kDrvDataPending;
        return answer;
    }

    int64_t lines = std::min<int64_t>(static_cast<int64_t>(buffer.size()) / bytesPerLine,
                                      int64_t{m_image.height} - m_position);
    // Tested before the scripts, so a read at the end of the image uses up no script.
    if (lines <= 0)
        return answer; // end of the image: 0 bytes
    if (!m_shortReads.empty()) {
        // A short read can only lower the count, and it is used up even when the buffer or the
        // image was the tighter limit.
        lines = std::min(lines, m_shortReads.front());
        m_shortReads.pop_front();
    }
    // A scripted failure or block at a line inside this read cuts the read before it.
    if (const auto fail = m_failAtLine.lower_bound(m_position); fail != m_failAtLine.end()) {
        if (fail->first == m_position) {
            answer.result = fail->second;
            m_failAtLine.erase(fail);
            return answer;
        }
        lines = std::min(lines, fail->first - m_position);
    }
    // Works like the failure above: lines ahead of the block are delivered first and the following
    // read blocks. When both are set for the same line, the failure comes first.
    if (m_blockAtLine && *m_blockAtLine >= m_position) {
        if (*m_blockAtLine == m_position) {
            // Cleared before waiting, so the block works once and does not catch the next scan.
            m_blockAtLine.reset();
            m_readBlocked = true;
            // Wakes a test thread in waitUntilReadBlocked.
            m_changed.notify_all();
            // No time limit: only cancelScan, scanTerm, close or the destructor ends this wait.
            m_changed.wait(lock, [this] { return readReleasedLocked(); });
            m_readBlocked = false;
            answer.result = m_config.cancelledReadResult;
            return answer;
        }
        lines = std::min(lines, *m_blockAtLine - m_position);
    }

    // Each line is written right after the one before it; bytes of the buffer beyond the last
    // whole line stay untouched.
    for (int64_t i = 0; i < lines; ++i)
        m_image.fillLine(m_position + i, buffer.subspan(static_cast<size_t>(i * bytesPerLine)));
    // Lines count as delivered only now, after they are in the buffer.
    m_position += lines;
    m_record.linesDelivered = m_position;
    answer.value = lines * bytesPerLine;
    // Queued only while a sink is registered. The percentage is rounded down: 8 of 32 lines give
    // 25, 1 of 3 gives 33.
    if (m_config.progressEvents && m_sinkSet)
        queueEventLocked(
            {0, kDriverEventProgress, static_cast<int32_t>(m_position * kPercent / m_image.height), 0});
    return answer;
}

// The caller must hold m_mutex. The sink is not called from here but later from the event thread,
// so queuing is possible in the middle of a read.
void SimulatedScanner::queueEventLocked(const QueuedEvent& event)
{
    m_events.push_back(event);
    // Must wake all: the event thread, waiting reads and the test's waits share m_changed, and
    // waking just one could pick a thread whose condition is still false.
    m_changed.notify_all();
}

// Body of the event thread: takes one event at a time and delivers it with m_mutex released. The
// mutex is held again whenever the loop returns to its wait.
void SimulatedScanner::runEvents()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_events.empty(); });
        if (m_stopping)
            return;
        const QueuedEvent event = m_events.front();
        m_events.pop_front();
        // Set before the mutex is released, so waitForEvents cannot take the empty queue for a
        // finished delivery.
        m_delivering = true;
        // Released so that the sink may call the scanner from onEvent without locking itself out.
        lock.unlock();
        {
            // Held during the call, which is what lets registerEvents wait for it. A sink must
            // therefore not call registerEvents from onEvent. Since a sink may take m_mutex in
            // here, no code may lock m_sinkMutex while it holds m_mutex.
            std::lock_guard sinkLock(m_sinkMutex);
            if (m_sink != nullptr)
                (void)m_sink->onEvent(event.first, event.code, event.parameter, event.last);
        }
        lock.lock();
        m_delivering = false;
        // Wakes waitForEvents, which may be waiting for this last delivery.
        m_changed.notify_all();
    }
}

// --- Base device -------------------------------------------------------------------------------------------

DriverResult SimulatedScanner::open(const Guid& deviceClass, const std::wstring& openText,
                                    uint16_t deviceCode, const std::wstring& modelText)
{
    std::lock_guard lock(m_mutex);
    const DriverResult result = enterLocked(kOpen, arg("code", deviceCode));
    if (driverFailed(result))
        return result;
    // The separate arguments are gathered into one DeviceInfo, so a test finds them in the same
    // place whichever way the device was opened.
    DeviceInfo info;
    info.deviceClass = deviceClass;
    info.openText = openText;
    info.deviceCode = deviceCode;
    info.modelText = modelText;
    m_record.openedWith = info;
    m_record.open = true;
    return result;
}

DriverResult SimulatedScanner::openWithInfo(const DeviceInfo& info)
{
    std::lock_guard lock(m_mutex);
    const DriverResult result = enterLocked(kOpenWithInfo, arg("code", info.deviceCode));
    if (driverFailed(result))
        return result;
    // Reached only on success: a refused open leaves the earlier record as it was.
    m_record.openedWith = info;
    m_record.open = true;
    return result;
}

DriverResult SimulatedScanner::close()
{
    DriverResult result;
    {
        std::lock_guard lock(m_mutex);
        result = enterLocked(kClose);
        // Done even when the call is set to fail, so a close always marks the device closed and
        // frees a blocked read. The details it was opened with stay in the record.
        m_record.open = false;
        releaseReadsLocked();
    }
    // After the lock is released, so a woken read can take the mutex at once.
    m_changed.notify_all();
    return result;
}

DriverAnswer<GeometryRecord> SimulatedScanner::currentGeometry(const GeometryRecord& request)
{
    (void)request; // the device answers its own geometry
    return answerRecord(kCurrentGeometry, m_config.currentGeometry);
}

DriverAnswer<GeometryAnswer> SimulatedScanner::setGeometry(const GeometryRecord& request,
                                                           int32_t geometryFlag)
{
    DriverAnswer<GeometryAnswer> answer = acceptGeometry(kSetGeometry, request, geometryFlag);
    // Any mode other than 0 becomes 1, so a configured mode of 2 is seen as 2 only through
    // setGeometryWithRowFilter.
    answer.value.rowFilterMode = answer.value.rowFilterMode != 0 ? 1 : 0; // the base form answers a byte
    return answer;
}

DriverAnswer<GeometryAnswer> SimulatedScanner::setGeometryWithRowFilter(const GeometryRecord& request,
                                                                        int32_t geometryFlag)
{
    return acceptGeometry(kSetGeometryWithRowFilter, request, geometryFlag);
}

DriverAnswer<ImageTypeRecord> SimulatedScanner::setImageType(const ImageTypeRecord& request)
{
    std::lock_guard lock(m_mutex);
    DriverAnswer<ImageTypeRecord> answer;
    answer.result =
        enterLocked(kSetImageType, arg("channel", request.channel) + arg("bits", request.bitsPerSample));
    // Recorded ahead of the failure check, like the geometry requests.
    m_record.imageTypeRequests.push_back(request);
    if (answer.failed())
        return answer;
    // The image follows the answer, so a configured answer decides the format even when the client
    // asked for another.
    answer.value = m_config.imageTypeAnswer.value_or(request);
    if (!m_config.fixedImage) {
        m_image.channels = answer.value.channel == kChannelColour           ? SimulatedImage::kRgb
                           : answer.value.channel == kChannelColourInfrared ? SimulatedImage::kRgbInfrared
                                                                            : SimulatedImage::kGrey;
        // Samples are stored in 8 or 16 bits only: a 12-bit answer gives 16-bit samples, and 8 or
        // fewer bits give 8.
        m_image.bitsPerSample = answer.value.bitsPerSample > 8 ? 16 : 8;
    }
    return answer;
}

DriverResult SimulatedScanner::scanInit(const ScanInitRecord& record)
{
    return recordScanInit(kScanInit, record);
}
DriverResult SimulatedScanner::scanInitWithDuplex(const ScanInitRecord& record)
{
    return recordScanInit(kScanInitWithDuplex, record);
}
DriverResult SimulatedScanner::scanInitWithTemplate(const ScanInitRecord& record)
{
    return recordScanInit(kScanInitWithTemplate, record);
}
DriverResult SimulatedScanner::scanInitFull(const ScanInitRecord& record)
{
    return recordScanInit(kScanInitFull, record);
}

DriverAnswer<ImageSize> SimulatedScanner::imageSize()
{
    // Answers the size as it stands now, that is, after any geometry accepted since the scan init.
    std::lock_guard lock(m_mutex);
    DriverAnswer<ImageSize> answer;
    answer.result = enterLocked(kImageSize);
    if (!answer.failed())
        answer.value = {m_image.width, m_image.height};
    return answer;
}

DriverResult SimulatedScanner::finalScanInit()
{
    std::lock_guard lock(m_mutex);
    const DriverResult result = enterLocked(kFinalScanInit);
    if (driverFailed(result))
        return result;
    // Needs a scan init before it, and only once for each: a second call finds the state already
    // at kReading and gets kDrvInvalid.
    if (m_state != ScanState::kSetUp)
        return kDrvInvalid;
    m_state = ScanState::kReading;
    m_position = 0;
    // Scanning turns the lamp on, which lampOn() then reports until lampOff.
    m_record.lampOn = true;
    // Raises the number that scanCount() answers. A missing entry is created at 0 first, so the
    // first scan makes it 1.
    ++m_config.values[kScanCount];
    return result;
}

DriverResult SimulatedScanner::scanTerm()
{
    DriverResult result;
    {
        std::lock_guard lock(m_mutex);
        result = enterLocked(kScanTerm);
        // Reads are released even when the call is set to fail, so a test of a failing scanTerm
        // cannot leave a reader hanging.
        releaseReadsLocked();
    }
    m_changed.notify_all();
    return result;
}

DriverResult SimulatedScanner::cancelScan()
{
    DriverResult result;
    {
        std::lock_guard lock(m_mutex);
        result = enterLocked(kCancelScan);
        // Takes effect even when the call is set to fail. The state stays as it is, but the flag
        // alone stops every further read until the next scan init.
        m_cancelled = true;
    }
    m_changed.notify_all();
    return result;
}

DriverAnswer<int64_t> SimulatedScanner::readScanData(const ReadRequest& request, std::span<uint8_t> buffer)
{
    // The log gets the size of the buffer, not the number of bytes that the read delivers.
    return read(kReadScanData, request, buffer,
                arg("flags", request.readFlags) + arg("bytes", buffer.size()));
}

DriverAnswer<int64_t> SimulatedScanner::readScanDataWithOption(const ReadRequest& request,
                                                               std::span<uint8_t> buffer, int32_t option)
{
    // The option is only logged; the data is the same as from readScanData.
    return read(kReadScanDataWithOption, request, buffer,
                arg("flags", request.readFlags) + arg("bytes", buffer.size()) + arg("option", option));
}

DriverAnswer<int32_t> SimulatedScanner::areaWidth(uint8_t adapter, uint8_t feeder)
{
    // The fourth argument picks the extent: true for the width, false for the height.
    return area(kAreaWidth, adapter, feeder, true, arg("adapter", adapter) + arg("feeder", feeder));
}
DriverAnswer<int32_t> SimulatedScanner::areaHeight(uint8_t adapter, uint8_t feeder)
{
    return area(kAreaHeight, adapter, feeder, false, arg("adapter", adapter) + arg("feeder", feeder));
}
DriverAnswer<int32_t> SimulatedScanner::areaWidthForTemplate(uint8_t adapter, uint16_t templateNumber,
                                                             uint8_t feeder)
{
    // The template number appears in the log but does not affect the answer, which depends on the
    // two flags alone.
    return area(kAreaWidthForTemplate, adapter, feeder, true,
                arg("adapter", adapter) + arg("template", templateNumber) + arg("feeder", feeder));
}
DriverAnswer<int32_t> SimulatedScanner::areaHeightForTemplate(uint8_t adapter, uint16_t templateNumber,
                                                              uint8_t feeder)
{
    return area(kAreaHeightForTemplate, adapter, feeder, false,
                arg("adapter", adapter) + arg("template", templateNumber) + arg("feeder", feeder));
}

DriverAnswer<int32_t> SimulatedScanner::maxResolution()
{
    return answerValue<int32_t>(kMaxResolution);
}
DriverAnswer<int32_t> SimulatedScanner::bitDepth(uint8_t adapter, uint8_t feeder)
{
    // Adapter and feeder are logged only; one configured depth serves every source.
    return answerValue<int32_t>(kBitDepth, arg("adapter", adapter) + arg("feeder", feeder));
}
DriverAnswer<uint8_t> SimulatedScanner::colourCapable()
{
    return answerValue<uint8_t>(kColourCapable);
}
DriverAnswer<int32_t> SimulatedScanner::scanCount()
{
    // The configured starting number plus one for each successful finalScanInit.
    return answerValue<int32_t>(kScanCount);
}
DriverAnswer<int32_t> SimulatedScanner::bornOnDate()
{
    return answerValue<int32_t>(kBornOnDate);
}
DriverAnswer<uint8_t> SimulatedScanner::hasAdapter()
{
    return answerValue<uint8_t>(kHasAdapter);
}
DriverAnswer<uint8_t> SimulatedScanner::feederAvailable()
{
    return answerValue<uint8_t>(kFeederAvailable);
}
DriverAnswer<uint8_t> SimulatedScanner::feederReady()
{
    return answerValue<uint8_t>(kFeederReady);
}

DriverAnswer<uint8_t> SimulatedScanner::adapterLampCheck()
{
    std::lock_guard lock(m_mutex);
    DriverAnswer<uint8_t> answer;
    answer.result = enterLocked(kAdapterLampCheck);
    // Reports what the last successful switchAdapter set, not a configured value.
    if (!answer.failed())
        answer.value = m_record.adapterOn;
    return answer;
}

DriverResult SimulatedScanner::switchAdapter(uint8_t on)
{
    std::lock_guard lock(m_mutex);
    // Any flag other than 0 is recorded as 1, while the log keeps the value as it was passed.
    const DriverResult result = enterLocked(kSwitchAdapter, arg("on", on));
    if (!driverFailed(result))
        m_record.adapterOn = on ? 1 : 0;
    return result;
}

DriverResult SimulatedScanner::feederPageDone()
{
    // Leaves nothing but a log entry; no page is counted and no scan state changes.
    return enter(kFeederPageDone);
}

DriverAnswer<uint8_t> SimulatedScanner::takesToneTables()
{
    std::lock_guard lock(m_mutex);
    DriverAnswer<uint8_t> answer;
    answer.result = enterLocked(kTakesToneTables);
    if (!answer.failed())
        answer.value = m_config.takesToneTables ? 1 : 0;
    return answer;
}

DriverResult SimulatedScanner::sendToneTables(const ToneTableRecord& tables)
{
    std::lock_guard lock(m_mutex);
    // The size is logged before it is checked, so rejected tables can be seen in the log.
    DriverResult result = enterLocked(kSendToneTables, arg("bytes", tables.byteSize));
    if (driverFailed(result))
        return result;
    const size_t size = tables.byteSize;
    // The three tables must be equally long and match the stated size, which may not be 0. Tables
    // that break this are answered with kDrvInvalidArgument and are not recorded.
    if (size == 0 || tables.red.size() != size || tables.green.size() != size || tables.blue.size() != size)
        return kDrvInvalidArgument;
    m_record.toneTables.push_back(tables);
    return result;
}

DriverAnswer<int32_t> SimulatedScanner::lutEntries()
{
    return answerValue<int32_t>(kLutEntries);
}
DriverAnswer<int32_t> SimulatedScanner::lutMaxValue()
{
    return answerValue<int32_t>(kLutMaxValue);
}
DriverAnswer<int32_t> SimulatedScanner::lutBytesPerEntry()
{
    return answerValue<int32_t>(kLutBytesPerEntry);
}
DriverAnswer<int32_t> SimulatedScanner::valueA()
{
    return answerValue<int32_t>(kValueA);
}

DriverResult SimulatedScanner::setValueB(int32_t value)
{
    std::lock_guard lock(m_mutex);
    const DriverResult result = enterLocked(kSetValueB, arg("value", value));
    // Written to the entry that valueB() answers from. The two calls have separate keys for
    // failures, so either can be made to fail alone.
    if (!driverFailed(result))
        m_config.values[kValueB] = value;
    return result;
}

DriverAnswer<int32_t> SimulatedScanner::pageAnalysisParameter()
{
    return answerValue<int32_t>(kPageAnalysisParameter);
}

DriverResult SimulatedScanner::setLampTimeout(int32_t timeout)
{
    std::lock_guard lock(m_mutex);
    const DriverResult result = enterLocked(kSetLampTimeout, arg("timeout", timeout));
    // Only recorded; no timer runs and the lamp stays as it is.
    if (!driverFailed(result))
        m_record.lampTimeout = timeout;
    return result;
}

DriverResult SimulatedScanner::sendScanInitText(const std::wstring& text)
{
    std::lock_guard lock(m_mutex);
    const DriverResult result =
        enterLocked(kSendScanInitText, arg("length", static_cast<int64_t>(text.size())));
    // The text itself is kept here, also for a refused call, while the log holds just its length.
    m_record.scanInitTexts.push_back(text);
    return result;
}

DriverAnswer<int32_t> SimulatedScanner::valueB()
{
    return answerValue<int32_t>(kValueB);
}
DriverAnswer<int32_t> SimulatedScanner::adapterOrientation()
{
    return answerValue<int32_t>(kAdapterOrientation);
}
DriverAnswer<uint8_t> SimulatedScanner::detectsEndOfPage()
{
    return answerValue<uint8_t>(kDetectsEndOfPage);
}
DriverAnswer<ConnectCaps> SimulatedScanner::connectCaps()
{
    return answerRecord(kConnectCaps, m_config.connectCaps);
}
DriverAnswer<uint8_t> SimulatedScanner::fixedPageLength()
{
    return answerValue<uint8_t>(kFixedPageLength);
}
DriverAnswer<uint8_t> SimulatedScanner::pageBackground()
{
    return answerValue<uint8_t>(kPageBackground);
}

DriverAnswer<uint8_t> SimulatedScanner::lampOn()
{
    // Starts from the configured lamp state, then follows finalScanInit and lampOff.
    std::lock_guard lock(m_mutex);
    DriverAnswer<uint8_t> answer;
    answer.result = enterLocked(kLampOn);
    if (!answer.failed())
        answer.value = m_record.lampOn ? 1 : 0;
    return answer;
}

DriverResult SimulatedScanner::lampOff()
{
    std::lock_guard lock(m_mutex);
    const DriverResult result = enterLocked(kLampOff);
    // A refused call leaves the lamp recorded as on.
    if (!driverFailed(result))
        m_record.lampOn = false;
    return result;
}

DriverAnswer<int32_t> SimulatedScanner::maxSourceResolution(uint8_t adapter, uint8_t feeder)
{
    // As with bitDepth, the flags go to the log and do not choose between values.
    return answerValue<int32_t>(kMaxSourceResolution, arg("adapter", adapter) + arg("feeder", feeder));
}
DriverAnswer<int32_t> SimulatedScanner::scannerType()
{
    return answerValue<int32_t>(kScannerType);
}

// --- Calibration of the base device
// ---------------------------------------------------------------------------

DriverAnswer<LinearisationRecord> SimulatedScanner::negativeLinearisation()
{
    // This and the other base linearisation calls go through the helper that clears the
    // fixed-linearisation field; the full forms further down go straight to the map and keep it.
    return answerBaseLinearisation(kNegativeLinearisation);
}
DriverAnswer<LinearisationRecord> SimulatedScanner::slideLinearisation()
{
    return answerBaseLinearisation(kSlideLinearisation);
}
DriverAnswer<LinearisationRecord> SimulatedScanner::printLinearisation()
{
    return answerBaseLinearisation(kPrintLinearisation);
}
DriverAnswer<LinearisationRecord> SimulatedScanner::printLinearisationAlternative()
{
    return answerBaseLinearisation(kPrintLinearisationAlternative);
}
DriverAnswer<ColourMatrix> SimulatedScanner::slideMatrix()
{
    // The matrix calls all look into one map, each under its own call, so a test can give every
    // medium a different matrix.
    return answerStored(kSlideMatrix, m_config.matrices);
}
DriverAnswer<ColourMatrix> SimulatedScanner::feederPrintMatrix()
{
    return answerStored(kFeederPrintMatrix, m_config.matrices);
}
DriverAnswer<ColourMatrix> SimulatedScanner::printMatrix()
{
    return answerStored(kPrintMatrix, m_config.matrices);
}
DriverAnswer<ColourMatrix> SimulatedScanner::interImageMatrix()
{
    return answerStored(kInterImageMatrix, m_config.matrices);
}
DriverAnswer<InterImageCoefficients> SimulatedScanner::interImageCoefficients()
{
    return answerStored(kInterImageCoefficients, m_config.interImageCoefficients);
}
DriverAnswer<SharpSmoothRecord> SimulatedScanner::sharpSmooth()
{
    return answerStored(kSharpSmooth, m_config.sharpSmooth);
}
DriverAnswer<BandRecord> SimulatedScanner::bands()
{
    // Works on a copy, so the fields cleared below are still there for bandsFull().
    DriverAnswer<BandRecord> answer = answerRecord(kBands, m_config.bands);
    // The base form has no feeder fields.
    answer.value.feederPrintLinCentre = 0;
    answer.value.feederPrintLinWidth = 0;
    answer.value.feederPrintMatrixCentre = 0;
    answer.value.feederPrintMatrixWidth = 0;
    return answer;
}
DriverAnswer<ColourMatrix> SimulatedScanner::feederPrintMatrixAlternative()
{
    // The alternative has a key of its own. Without an entry it answers a default matrix, not the
    // one set for feederPrintMatrix().
    return answerStored(kFeederPrintMatrixAlternative, m_config.matrices);
}
DriverAnswer<ColourMatrix> SimulatedScanner::printMatrixAlternative()
{
    return answerStored(kPrintMatrixAlternative, m_config.matrices);
}
DriverAnswer<SharpSmoothRecord> SimulatedScanner::sharpSmoothAlternative()
{
    return answerStored(kSharpSmoothAlternative, m_config.sharpSmooth);
}
DriverAnswer<CapabilityRecord> SimulatedScanner::capabilities()
{
    return answerRecord(kCapabilities, m_config.capabilities);
}
DriverAnswer<std::vector<PageRecord>> SimulatedScanner::pageAnalysisRecords()
{
    // The whole list is copied while the lock is held, so the client owns its answer.
    return answerRecord(kPageAnalysisRecords, m_config.pageRecords);
}

// --- Extensions
// -------------------------------------------------------------------------------------------------

DriverAnswer<BandRecord> SimulatedScanner::bandsFull()
{
    // The same configured record as bands(), with the feeder fields left in.
    return answerRecord(kBandsFull, m_config.bands);
}
DriverAnswer<LinearisationRecord> SimulatedScanner::feederPrintLinearisation()
{
    // Belongs to an extension but has the base form all the same, so the fixed-linearisation field
    // is cleared here too.
    return answerBaseLinearisation(kFeederPrintLinearisation);
}
DriverAnswer<LumaRecord> SimulatedScanner::lumaRecord()
{
    return answerRecord(kLumaRecord, m_config.luma);
}
DriverAnswer<uint8_t> SimulatedScanner::hasColourMatrix()
{
    return answerValue<uint8_t>(kHasColourMatrix);
}

DriverResult SimulatedScanner::setColourMatrix(const ColourMatrix& matrix)
{
    std::lock_guard lock(m_mutex);
    const DriverResult result = enterLocked(kSetColourMatrix);
    // Recorded even when the call is set to fail, so a test can check what the client tried to
    // send.
    m_record.colourMatrices.push_back(matrix);
    return result;
}

DriverAnswer<std::wstring> SimulatedScanner::firmwareVersion()
{
    return answerRecord(kFirmwareVersion, m_config.firmwareVersion);
}
DriverAnswer<int32_t> SimulatedScanner::networkState()
{
    return answerValue<int32_t>(kNetworkState);
}

DriverResult SimulatedScanner::setNetworkState(int32_t state)
{
    std::lock_guard lock(m_mutex);
    const DriverResult result = enterLocked(kSetNetworkState, arg("state", state));
    // A refused change leaves the old state for networkState() to report.
    if (!driverFailed(result))
        m_config.values[kNetworkState] = state;
    return result;
}

DriverAnswer<uint8_t> SimulatedScanner::feederDuplex()
{
    return answerValue<uint8_t>(kFeederDuplex);
}
DriverAnswer<int32_t> SimulatedScanner::feederOrientation()
{
    return answerValue<int32_t>(kFeederOrientation);
}
DriverAnswer<uint8_t> SimulatedScanner::fixedPageLengthFor(uint8_t useFeeder)
{
    // The flag is only logged. The value has its own key, so it can differ from the one
    // fixedPageLength() answers.
    return answerValue<uint8_t>(kFixedPageLengthFor, arg("feeder", useFeeder));
}
DriverAnswer<TuningRecord> SimulatedScanner::flatbedTuning()
{
    return answerStored(kFlatbedTuning, m_config.tuning);
}
DriverAnswer<int32_t> SimulatedScanner::query(int32_t selector)
{
    // One configured number serves as the base: with 100 set, selector 3 answers 103; with nothing
    // set, each selector answers itself.
    DriverAnswer<int32_t> answer = answerValue<int32_t>(kExt2Query, arg("selector", selector));
    if (!answer.failed())
        answer.value += selector; // each selector answers its own number
    return answer;
}
DriverAnswer<uint8_t> SimulatedScanner::feederSimplexCapable()
{
    return answerValue<uint8_t>(kFeederSimplexCapable);
}
DriverAnswer<SharpSmoothRecord> SimulatedScanner::positiveSharpSmooth()
{
    return answerStored(kPositiveSharpSmooth, m_config.sharpSmooth);
}
DriverAnswer<TuningRecord> SimulatedScanner::positiveTuning()
{
    return answerStored(kPositiveTuning, m_config.tuning);
}
DriverAnswer<SharpSmoothRecord> SimulatedScanner::negativeSharpSmooth()
{
    return answerStored(kNegativeSharpSmooth, m_config.sharpSmooth);
}
DriverAnswer<TuningRecord> SimulatedScanner::negativeTuning()
{
    return answerStored(kNegativeTuning, m_config.tuning);
}
DriverAnswer<ParamRecord> SimulatedScanner::paramRecord()
{
    return answerRecord(kParamRecord, m_config.params);
}
DriverAnswer<std::vector<MediaRow>> SimulatedScanner::flatbedMediaTable()
{
    // The three media tables share one map; a table that was not set comes back empty and
    // successful.
    return answerStored(kFlatbedMediaTable, m_config.mediaTables);
}
DriverAnswer<std::vector<MediaRow>> SimulatedScanner::positiveMediaTable()
{
    return answerStored(kPositiveMediaTable, m_config.mediaTables);
}
DriverAnswer<std::vector<MediaRow>> SimulatedScanner::negativeMediaTable()
{
    return answerStored(kNegativeMediaTable, m_config.mediaTables);
}
DriverAnswer<int32_t> SimulatedScanner::adapterOrientationForTemplate(int16_t templateNumber)
{
    // Gives the same orientation for every template; the number shows up in the log only.
    return answerValue<int32_t>(kAdapterOrientationForTemplate, arg("template", templateNumber));
}
DriverAnswer<std::vector<DustRow>> SimulatedScanner::flatbedDustTable()
{
    return answerStored(kFlatbedDustTable, m_config.dustTables);
}
DriverAnswer<std::vector<DustRow>> SimulatedScanner::positiveDustTable()
{
    return answerStored(kPositiveDustTable, m_config.dustTables);
}
DriverAnswer<std::vector<DustRow>> SimulatedScanner::negativeDustTable()
{
    return answerStored(kNegativeDustTable, m_config.dustTables);
}
DriverAnswer<std::wstring> SimulatedScanner::modelName()
{
    return answerRecord(kModelName, m_config.modelName);
}
DriverAnswer<std::vector<DustRow>> SimulatedScanner::template3DustTable()
{
    return answerStored(kTemplate3DustTable, m_config.dustTables);
}
DriverAnswer<uint8_t> SimulatedScanner::adapterMirrored(int32_t templateNumber)
{
    // The template number is logged but does not select the answer.
    return answerValue<uint8_t>(kAdapterMirrored, arg("template", templateNumber));
}
DriverAnswer<LinearisationRecord> SimulatedScanner::negativeLinearisationFull()
{
    // Looked up under its own key, so it can differ from the base form in more than the extra
    // field, and setting one does not set the other.
    return answerStored(kNegativeLinearisationFull, m_config.linearisation);
}
DriverAnswer<LinearisationRecord> SimulatedScanner::slideLinearisationFull()
{
    return answerStored(kSlideLinearisationFull, m_config.linearisation);
}
DriverAnswer<LinearisationRecord> SimulatedScanner::kodachromeLinearisation()
{
    return answerStored(kKodachromeLinearisation, m_config.linearisation);
}
DriverAnswer<LinearisationRecord> SimulatedScanner::printLinearisationFull()
{
    return answerStored(kPrintLinearisationFull, m_config.linearisation);
}
DriverAnswer<LinearisationRecord> SimulatedScanner::feederPrintLinearisationFull()
{
    return answerStored(kFeederPrintLinearisationFull, m_config.linearisation);
}
DriverAnswer<LinearisationRecord> SimulatedScanner::printLinearisationAlternativeFull()
{
    return answerStored(kPrintLinearisationAlternativeFull, m_config.linearisation);
}
DriverAnswer<DarkRegionRecord> SimulatedScanner::flatbedDarkRegion()
{
    return answerStored(kFlatbedDarkRegion, m_config.darkRegions);
}
DriverAnswer<DarkRegionRecord> SimulatedScanner::positiveDarkRegion()
{
    return answerStored(kPositiveDarkRegion, m_config.darkRegions);
}
DriverAnswer<DarkRegionRecord> SimulatedScanner::negativeDarkRegion()
{
    return answerStored(kNegativeDarkRegion, m_config.darkRegions);
}
DriverAnswer<CrosstalkTerms> SimulatedScanner::slideCrosstalk()
{
    return answerStored(kSlideCrosstalk, m_config.crosstalk);
}
DriverAnswer<uint8_t> SimulatedScanner::s3lAvailable()
{
    return answerValue<uint8_t>(kS3lAvailable);
}
DriverAnswer<uint8_t> SimulatedScanner::hardwareDustScratchAvailable()
{
    return answerValue<uint8_t>(kHardwareDustScratchAvailable);
}
DriverAnswer<DensityRecord> SimulatedScanner::densityRecord()
{
    return answerRecord(kDensityRecord, m_config.density);
}
DriverAnswer<ColourMatrix> SimulatedScanner::printMatrixS3l()
{
    return answerStored(kPrintMatrixS3l, m_config.matrices);
}
DriverAnswer<CrosstalkTerms> SimulatedScanner::printCrosstalk()
{
    return answerStored(kPrintCrosstalk, m_config.crosstalk);
}
DriverAnswer<CrosstalkTerms> SimulatedScanner::printCrosstalkS3l()
{
    return answerStored(kPrintCrosstalkS3l, m_config.crosstalk);
}
DriverAnswer<ColourMatrix> SimulatedScanner::kodachromeMatrix()
{
    return answerStored(kKodachromeMatrix, m_config.matrices);
}
DriverAnswer<CrosstalkTerms> SimulatedScanner::kodachromeCrosstalk()
{
    return answerStored(kKodachromeCrosstalk, m_config.crosstalk);
}
DriverAnswer<ColourMatrix> SimulatedScanner::slideMatrixS3l()
{
    return answerStored(kSlideMatrixS3l, m_config.matrices);
}
DriverAnswer<CrosstalkTerms> SimulatedScanner::slideCrosstalkS3l()
{
    return answerStored(kSlideCrosstalkS3l, m_config.crosstalk);
}
DriverAnswer<ColourMatrix> SimulatedScanner::kodachromeMatrixS3l()
{
    return answerStored(kKodachromeMatrixS3l, m_config.matrices);
}
DriverAnswer<CrosstalkTerms> SimulatedScanner::kodachromeCrosstalkS3l()
{
    return answerStored(kKodachromeCrosstalkS3l, m_config.crosstalk);
}
DriverAnswer<ColourMatrix> SimulatedScanner::interImageMatrixS3l()
{
    // The S3l calls follow the same rule as the alternatives: a key of their own and no fallback
    // to the plain call.
    return answerStored(kInterImageMatrixS3l, m_config.matrices);
}
DriverAnswer<InterImageCoefficients> SimulatedScanner::interImageCoefficientsS3l()
{
    return answerStored(kInterImageCoefficientsS3l, m_config.interImageCoefficients);
}
DriverAnswer<LinearisationRecord> SimulatedScanner::printLinearisationS3l()
{
    return answerStored(kPrintLinearisationS3l, m_config.linearisation);
}
DriverAnswer<LinearisationRecord> SimulatedScanner::slideLinearisationS3l()
{
    return answerStored(kSlideLinearisationS3l, m_config.linearisation);
}
DriverAnswer<LinearisationRecord> SimulatedScanner::kodachromeLinearisationS3l()
{
    return answerStored(kKodachromeLinearisationS3l, m_config.linearisation);
}
DriverAnswer<LinearisationRecord> SimulatedScanner::negativeLinearisationS3l()
{
    return answerStored(kNegativeLinearisationS3l, m_config.linearisation);
}
DriverAnswer<std::vector<IrDustRow>> SimulatedScanner::positiveIrDustTable()
{
    // Infrared dust tables have a map separate from the plain dust tables, since their rows are of
    // another type.
    return answerStored(kPositiveIrDustTable, m_config.irDustTables);
}
DriverAnswer<std::vector<IrDustRow>> SimulatedScanner::template3IrDustTable()
{
    return answerStored(kTemplate3IrDustTable, m_config.irDustTables);
}
DriverAnswer<std::vector<IrDustRow>> SimulatedScanner::flatbedNegativeIrDustTable()
{
    return answerStored(kFlatbedNegativeIrDustTable, m_config.irDustTables);
}
DriverAnswer<std::vector<uint8_t>> SimulatedScanner::pageAnalysisBuffer()
{
    // Independent of the page records that pageAnalysisRecords() answers; a test that needs both
    // to agree must set both.
    return answerRecord(kPageAnalysisBuffer, m_config.pageAnalysisBuffer);
}
DriverAnswer<DensityRanges> SimulatedScanner::negativeDensityRanges()
{
    return answerStored(kNegativeDensityRanges, m_config.densityRanges);
}
DriverAnswer<DensityRanges> SimulatedScanner::negativeDensityRangesS3l()
{
    return answerStored(kNegativeDensityRangesS3l, m_config.densityRanges);
}
DriverAnswer<EventQuery> SimulatedScanner::eventQuery()
{
    // Answers the configured record and does not look at the queue of events waiting for the sink.
    return answerRecord(kEventQuery, m_config.events);
}

// Sets, replaces or, with null, removes the sink. The sink is not owned: it must stay alive until
// it is replaced or the scanner is destroyed. A refused call keeps the old sink and mask.
DriverResult SimulatedScanner::registerEvents(int32_t eventMask, DriverEventSink* sink)
{
    DriverResult result;
    {
        std::lock_guard lock(m_mutex);
        result = enterLocked(kRegisterEvents, arg("mask", eventMask) + arg("sink", sink != nullptr));
        if (driverFailed(result))
            return result;
        // The mask is recorded for tests to check; it does not filter which events are delivered.
        m_record.eventMask = eventMask;
        // Lets read() learn under m_mutex whether a sink is there, without locking m_sinkMutex in
        // the wrong order.
        m_sinkSet = sink != nullptr;
    }
    // Waits for a delivery in progress, so that an old sink is not running once this returns.
    std::lock_guard sinkLock(m_sinkMutex);
    m_sink = sink;
    return result;
}

DriverAnswer<LastErrorRecord> SimulatedScanner::lastError()
{
    // A configured record, not derived from failures that were scripted or have happened.
    return answerRecord(kLastError, m_config.lastError);
}
DriverAnswer<ThresholdRecord> SimulatedScanner::thresholdRecord()
{
    return answerRecord(kThresholdRecord, m_config.threshold);
}
DriverAnswer<PreviewResolutionRecord> SimulatedScanner::previewResolutions()
{
    return answerRecord(kPreviewResolutions, m_config.previewResolutions);
}
DriverAnswer<RegionRecord> SimulatedScanner::regionRecord()
{
    return answerRecord(kRegionRecord, m_config.region);
}

} // namespace vortal
