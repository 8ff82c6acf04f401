/*
 * Serves the driver's enumerator and device interfaces from the SANE library. An enumerator copies
 * the device list once, when it is made; a device opens a name, takes a snapshot of what each
 * source offers and then runs scans. A scan goes through scanInit, imageSize, finalScanInit,
 * repeated readScanData and scanTerm; geometry and image type belong before imageSize, whose
 * result the started scan is checked against. Two locks are used, the device's state lock first
 * and the process-wide SANE lock inside it. While a read waits for data it holds only the second,
 * so that a cancel or close can get through.
 */
#include "platform/driver/sane/SaneDriver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <string>
#include <vector>

namespace vortal {

namespace {

constexpr DriverResult kNoDevice = deviceFailure(0x03);
constexpr DriverResult kBusy = deviceFailure(0x13);
constexpr double kMmPerInch = 25.4;
constexpr double kWindowUnits = 300.0; // 1/300 inch

// --- The process-wide session ----------------------------------------------------------------------------

std::mutex& saneMutex()
{
    // Held for every SANE call in the process except the cancels, because the library keeps global
    // state. It is not recursive: code that holds it must not create or destroy a SaneSession,
    // which takes it too.
    static std::mutex mutex;
    return mutex;
}

/// Counts the SANE objects of the process: init at the first, exit after the last.
class SaneSession
{
public:
    // Later sessions take over the result of the first, so a failed init is not tried again until
    // the count has dropped to zero and a new session starts.
    SaneSession()
    {
        std::lock_guard lock(saneMutex());
        if (users()++ == 0) {
            SANE_Int version = 0;
            m_ok = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
            ok() = m_ok;
        } else {
            m_ok = ok();
        }
    }
    ~SaneSession()
    {
        std::lock_guard lock(saneMutex());
        if (--users() == 0 && ok())
            sane_exit();
    }
    // A copy would be destroyed without having been counted, and the count would reach zero too
    // early.
    SaneSession(const SaneSession&) = delete;
    SaneSession& operator=(const SaneSession&) = delete;

    bool good() const { return m_ok; }

private:
    static int& users()
    {
        static int count = 0;
        return count;
    }
    static bool& ok()
    {
        static bool value = false;
        return value;
    }
    bool m_ok = false;
};

// Maps each byte to one wide character without decoding it, and null to an empty text. narrow
// reverses this for values below 256, so a device name reaches sane_open with the bytes that SANE
// listed: byte 0xE9 becomes 233 and then 0xE9 again.
std::wstring widen(const char* text)
{
    std::wstring out;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    return out;
}

std::string narrow(const std::wstring& text)
{
    std::string out;
    for (const wchar_t c : text)
        out.push_back(c >= 0 && c < 256 ? static_cast<char>(c) : '?');
    return out;
}

// Matches a case-sensitive substring, so "ADF Duplex" counts as a feeder and "adf" does not. The
// choice of source and the feeder answers all depend on this test.
bool namesFeeder(const std::string& source)
{
    return source.find("ADF") != std::string::npos || source.find("Feeder") != std::string::npos;
}

// --- The enumerator ----------------------------------------------------------------------------------------

class SaneEnumerator final : public ScannerEnumerator, public EnumeratorClassLookup
{
public:
    // The list is read once and never refreshed; a failed session or query leaves it empty, and
    // both lookups then answer kNoDevice. m_session is complete before this body runs and has
    // released the SANE mutex by then, so it can be locked here.
    SaneEnumerator()
    {
        if (!m_session.good())
            return;
        std::lock_guard lock(saneMutex());
        const SANE_Device** list = nullptr;
        // SANE_FALSE asks for network devices as well as local ones.
        if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || list == nullptr)
            return;
        // The list ends in a null pointer and belongs to SANE, so the texts are copied into
        // DeviceInfo.
        for (const SANE_Device** d = list; *d != nullptr; ++d) {
            DeviceInfo info;
            info.openText = widen((*d)->name);
            info.modelText = widen((*d)->vendor) + L" " + widen((*d)->model);
            info.deviceClass = kSaneScannerClassId;
            m_devices.push_back(std::move(info));
        }
    }

    DriverAnswer<DeviceInfo> defaultDevice() override
    {
        if (m_devices.empty())
            return {kNoDevice, {}};
        return {kDrvOk, m_devices.front()};
    }
    DriverAnswer<DeviceInfo> namedDevice(std::wstring_view deviceId) override
    {
        for (const DeviceInfo& info : m_devices)
            if (info.openText == deviceId)
                return {kDrvOk, info};
        return {kNoDevice, {}};
    }
    EnumeratorClassLookup* classLookup() override { return this; }
    DriverAnswer<Guid> deviceClassId(const DeviceInfo&) override { return {kDrvOk, kSaneScannerClassId}; }

private:
    SaneSession m_session;
    std::vector<DeviceInfo> m_devices;
};

// --- The device
// ----------------------------------------------------------------------------------------------

/// What the device answers while idle, for one source.
struct SourceSnapshot
{
    // Empty for the single entry of a device without a list of sources.
    std::string name;
    int32_t areaWidth = 0;  // 1/300 inch
    int32_t areaHeight = 0; // 1/300 inch
    int32_t maxResolution = 0;
    bool lists16 = false;
    bool colour = false;
};

// Methods that change or start something call idle first and then lock the SANE mutex. The
// snapshot getters take only the state lock and so answer during a read. close and scanTerm do not
// wait for a read either, since they are there to end it.
class SaneDevice final : public ScannerDevice, public DeviceExtension11
{
public:
    ~SaneDevice() override { (void)close(); }

    DeviceExtension11* extension11() override { return this; }

    // --- Opening ------------------------------------------------------------------------------------------
    DriverResult open(const Guid&, const std::wstring& openText, uint16_t, const std::wstring&) override
    {
        return openDevice(openText);
    }
    DriverResult openWithInfo(const DeviceInfo& info) override { return openDevice(info.openText); }

    // Closing a closed device succeeds. During a read the handle cannot be closed, because
    // sane_read is still using it, so the close is left to readScanData and this call returns
    // before the device is released.
    DriverResult close() override
    {
        std::unique_lock state(m_state);
        if (m_handle == nullptr)
            return kDrvOk;
        if (m_reading) {
            m_cancelled = true;
            m_closePending = true;
            // Called without the SANE mutex, which the running read holds; waiting for it would
            // delay the cancel until the read was over.
            sane_cancel(m_handle);
            return kDrvOk;
        }
        closeLocked();
        return kDrvOk;
    }

    // --- Scan set-up --------------------------------------------------------------------------------------
    DriverAnswer<GeometryRecord> currentGeometry(const GeometryRecord& request) override
    {
        std::unique_lock state = idle();
        if (m_handle == nullptr)
            return {fail(kDrvInvalid, 0), request};
        std::lock_guard lock(saneMutex());
        return {kDrvOk, readGeometry(request)};
    }

    // Sends the window in millimetres and answers with what the device reports afterwards, since a
    // backend may round a value and still accept it. The first failure ends the loop, and options
    // already set keep their new values. With left 300 and width 2550 the left edge is 25.4 mm and
    // the right edge 241.3 mm.
    DriverAnswer<GeometryAnswer> setGeometry(const GeometryRecord& request, int32_t) override
    {
        std::unique_lock state = idle();
        DriverAnswer<GeometryAnswer> answer;
        if (m_handle == nullptr) {
            answer.result = fail(kDrvInvalid, 0);
            return answer;
        }
        std::lock_guard lock(saneMutex());
        const double left = request.left * kMmPerInch / kWindowUnits;
        const double top = request.top * kMmPerInch / kWindowUnits;
        for (const auto& [name, value] :
             {std::pair{SANE_NAME_SCAN_TL_X, left}, std::pair{SANE_NAME_SCAN_TL_Y, top},
              std::pair{SANE_NAME_SCAN_BR_X, left + request.width * kMmPerInch / kWindowUnits},
              std::pair{SANE_NAME_SCAN_BR_Y, top + request.height * kMmPerInch / kWindowUnits},
              std::pair{SANE_NAME_SCAN_RESOLUTION, static_cast<double>(request.xResolution)}}) {
            // With a resolution of 0 or less the device keeps the one it has.
            if (std::strcmp(name, SANE_NAME_SCAN_RESOLUTION) == 0 && request.xResolution <= 0)
                continue;
            const DriverResult result = setNumber(name, value);
            if (driverFailed(result)) {
                answer.result = result;
                return answer;
            }
        }
        answer.value.record = readGeometry(request);
        return answer;
    }

    // Channels 0 and 6 select colour and are answered as 0; the others select grey and are
    // answered unchanged. The depth is 16 only when more than 8 is asked for and the device lists
    // 16, so a request for 12 gives 16 or 8.
    DriverAnswer<ImageTypeRecord> setImageType(const ImageTypeRecord& request) override
    {
        std::unique_lock state = idle();
        DriverAnswer<ImageTypeRecord> answer{kDrvOk, request};
        if (m_handle == nullptr) {
            answer.result = fail(kDrvInvalid, 0);
            return answer;
        }
        std::lock_guard lock(saneMutex());
        const bool colour = request.channel == 0 || request.channel == 6;
        // The mode is set before the depth, because it can change which options are active;
        // control then reloads the list that the depth lookups below search.
        answer.result =
            setText(SANE_NAME_SCAN_MODE, colour ? SANE_VALUE_SCAN_MODE_COLOR : SANE_VALUE_SCAN_MODE_GRAY);
        if (answer.failed())
            return answer;
        const int32_t depth = request.bitsPerSample > 8 && listsInt(SANE_NAME_BIT_DEPTH, 16) ? 16 : 8;
        if (findOption(SANE_NAME_BIT_DEPTH) >= 0) {
            answer.result = setNumber(SANE_NAME_BIT_DEPTH, depth);
            if (answer.failed())
                return answer;
        }
        answer.value = ImageTypeRecord{colour ? 0 : request.channel, depth, 0};
        m_type = answer.value;
        return answer;
    }

    DriverResult scanInit(const ScanInitRecord& record) override
    {
        std::unique_lock state = idle();
        if (m_handle == nullptr)
            return fail(kDrvInvalid, 0);
        // Without this an earlier cancel would make finalScanInit and readScanData go on answering
        // kDrvCancelPressed.
        m_cancelled = false;
        std::lock_guard lock(saneMutex());
        if (!m_noSourceOption && !m_sources.empty()) {
            const SourceSnapshot* chosen = snapshotFor(0, record.useFeeder);
            const DriverResult result = setText(SANE_NAME_SCAN_SOURCE, chosen->name);
            if (driverFailed(result))
                return result;
        }
        // Set either way when the option exists, so that an earlier preview does not carry over to
        // a full scan.
        if (findOption(SANE_NAME_PREVIEW) >= 0) {
            SANE_Bool on = record.preview != 0 ? SANE_TRUE : SANE_FALSE;
            const DriverResult result = control(SANE_NAME_PREVIEW, SANE_ACTION_SET_VALUE, &on);
            if (driverFailed(result))
                return result;
        }
        return kDrvOk;
    }

    // Has to run before finalScanInit: it stores the size and sample width that the started scan
    // must match. Until sane_start the parameters are only SANE's estimate.
    DriverAnswer<ImageSize> imageSize() override
    {
        std::unique_lock state = idle();
        if (m_handle == nullptr)
            return {fail(kDrvInvalid, 0), {}};
        std::lock_guard lock(saneMutex());
        SANE_Parameters parameters{};
        const SANE_Status status = sane_get_parameters(m_handle, &parameters);
        if (status != SANE_STATUS_GOOD)
            return {fail(saneResult(status), status), {}};
        // A negative count means that SANE does not know the height in advance, so no image size
        // can be given.
        if (parameters.lines < 0)
            return {fail(kDrvNotSupported, SANE_STATUS_UNSUPPORTED), {}};
        m_size = ImageSize{parameters.pixels_per_line, parameters.lines};
        m_sampleBytes = parameters.depth > 8 ? 2 : 1;
        return {kDrvOk, m_size};
    }

    // Starts the scan and refuses it when the real parameters do not fit what imageSize answered,
    // because a caller that relied on that size would get lines of another length.
    DriverResult finalScanInit() override
    {
        std::unique_lock state = idle();
        if (m_handle == nullptr)
            return fail(kDrvInvalid, 0);
        if (m_cancelled)
            return kDrvCancelPressed;
        std::lock_guard lock(saneMutex());
        SANE_Status status = sane_start(m_handle);
        if (status != SANE_STATUS_GOOD)
            return fail(saneResult(status), status);
        m_started = true;
        SANE_Parameters parameters{};
        status = sane_get_parameters(m_handle, &parameters);
        if (status != SANE_STATUS_GOOD)
            return fail(saneResult(status), status);
        // The separate red, green and blue frames of three-pass scanners are refused; readScanData
        // handles a single grey or interleaved RGB frame.
        if (parameters.format != SANE_FRAME_GRAY && parameters.format != SANE_FRAME_RGB)
            return fail(kDrvNotSupported, SANE_STATUS_UNSUPPORTED);
        const int32_t channels = parameters.format == SANE_FRAME_RGB ? 3 : 1;
        const int32_t sampleBytes = parameters.depth > 8 ? 2 : 1;
        // Width and sample size must be equal, while fewer lines than announced are accepted.
        // bytes_per_line may exceed what the pixels need, because a backend can pad its lines, but
        // not fall below it: 2550 RGB pixels of 8 bits need at least 7650.
        if (parameters.pixels_per_line != m_size.width || sampleBytes != m_sampleBytes ||
            parameters.depth < 8 || (m_size.height > 0 && parameters.lines > m_size.height) ||
            parameters.bytes_per_line < int64_t{parameters.pixels_per_line} * channels * sampleBytes)
            return fail(kDrvFail, SANE_STATUS_INVAL);
        // Two line lengths are kept: the bare one that the caller gets and the padded one that
        // SANE sends.
        m_lineBytes = int64_t{parameters.pixels_per_line} * channels * sampleBytes;
        m_saneLineBytes = parameters.bytes_per_line;
        // An unknown line count (-1) falls back to the height from imageSize.
        m_linesLeft = parameters.lines >= 0 ? std::min(parameters.lines, m_size.height) : m_size.height;
        m_partial.clear();
        m_eof = false;
        return kDrvOk;
    }

    // Does not wait for a running read but makes it return. The state lock keeps the handle from
    // being closed meanwhile. The cancel flag stays set until the next scanInit, so later reads
    // are refused.
    DriverResult scanTerm() override
    {
        std::unique_lock state(m_state);
        if (m_handle == nullptr)
            return kDrvOk;
        m_cancelled = true;
        sane_cancel(m_handle);
        if (!m_reading)
            m_started = false;
        return kDrvOk;
    }

    // Works in three steps: claim the device under the state lock, read with only the SANE mutex
    // held, then settle the counters under the state lock again. Only whole lines are delivered,
    // and the answer is their size in bytes. An answer of kDrvOk with 0 bytes means that the image
    // has ended or that the buffer holds less than one line.
    DriverAnswer<int64_t> readScanData(const ReadRequest& request, std::span<uint8_t> buffer) override
    {
        SANE_Handle handle = nullptr;
        {
            std::unique_lock state = idle();
            if (m_cancelled)
                return {kDrvCancelPressed, 0};
            if (m_handle == nullptr || !m_started)
                return {fail(kDrvInvalid, 0), 0};
            // The caller's line length must be the one without padding, since the copies below are
            // laid out by it.
            if (request.bytesPerLine != m_lineBytes)
                return {fail(kDrvInvalidArgument, SANE_STATUS_INVAL), 0};
            // From here idle holds back the calls that would change the scan's fields, which is
            // why m_linesLeft, m_partial and m_eof may be used below without the state lock.
            m_reading = true;
            handle = m_handle;
        }
        // A buffer of 20000 bytes with lines of 7650 gives 2 lines, or fewer when fewer are left.
        const int64_t wanted =
            std::min<int64_t>(static_cast<int64_t>(buffer.size()) / m_lineBytes, m_linesLeft);
        int64_t delivered = 0;
        SANE_Status status = SANE_STATUS_GOOD;
        {
            std::lock_guard lock(saneMutex());
            // Room for 16 padded lines, but at most 1 MiB.
            std::vector<uint8_t> chunk(
                static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(m_saneLineBytes, 1) * 16, 1 << 20)));
            while (delivered < wanted && !m_eof) {
                // Asks for no more than the wanted lines still lack, so nothing beyond them is
                // taken from SANE. With padded lines of 7652 bytes, 2 lines wanted and 1000 bytes
                // already in m_partial, need is 14304.
                const int64_t need =
                    (wanted - delivered) * m_saneLineBytes - static_cast<int64_t>(m_partial.size());
                SANE_Int got = 0;
                status = sane_read(
                    handle, chunk.data(),
                    static_cast<SANE_Int>(std::clamp<int64_t>(need, 1, static_cast<int64_t>(chunk.size()))),
                    &got);
                // The end of the frame is not an error: the lines copied so far are delivered, and
                // m_eof keeps later calls from reading past it.
                if (status == SANE_STATUS_EOF) {
                    m_eof = true;
                    status = SANE_STATUS_GOOD;
                    break;
                }
                // The flag is tested as well as the status, because a read can still return data
                // after a cancel has come in.
                if (status != SANE_STATUS_GOOD || m_cancelled.load())
                    break;
                // sane_read may return fewer bytes than asked for, so they are collected until a
                // whole line is there. An unfinished line stays in m_partial, also for the next
                // call.
                m_partial.insert(m_partial.end(), chunk.data(), chunk.data() + std::max<SANE_Int>(got, 0));
                size_t used = 0;
                while (delivered < wanted &&
                       static_cast<int64_t>(m_partial.size() - used) >= m_saneLineBytes) {
                    std::memcpy(buffer.data() + delivered * m_lineBytes, m_partial.data() + used,
                                static_cast<size_t>(m_lineBytes)); // the line's padding is dropped
                    used += static_cast<size_t>(m_saneLineBytes);
                    ++delivered;
                }
                // Erased once after the copying; erasing line by line would move the remaining
                // bytes each time.
                m_partial.erase(m_partial.begin(), m_partial.begin() + static_cast<std::ptrdiff_t>(used));
            }
            // After the image's last line SANE is read to its end, so that the backend finishes the scan
            // itself before the scan's cancel (bytes past the image are dropped, at most one image's worth).
            int64_t drained = 0;
            while (status == SANE_STATUS_GOOD && !m_eof && m_linesLeft - delivered <= 0 &&
                   !m_cancelled.load() && drained <= m_saneLineBytes * std::max<int64_t>(m_size.height, 1)) {
                SANE_Int got = 0;
                status = sane_read(handle, chunk.data(), static_cast<SANE_Int>(chunk.size()), &got);
                if (status == SANE_STATUS_EOF) {
                    m_eof = true;
                    status = SANE_STATUS_GOOD;
                }
                // Counts at least 1 for each read, so that reads without bytes still reach the
                // limit and the loop ends.
                drained += std::max<SANE_Int>(got, 1);
            }
        }
        std::unique_lock state(m_state);
        m_reading = false;
        m_linesLeft -= delivered;
        // Tested ahead of the SANE status: a cancelled read answers kDrvCancelPressed with 0
        // bytes, even when lines were already copied into the buffer.
        const bool cancelled = m_cancelled;
        // Carries out a close that came during the read. The state lock is still held, so a call
        // waiting in idle finds the device closed.
        if (m_closePending) {
            m_closePending = false;
            closeLocked();
        }
        m_idle.notify_all();
        if (cancelled)
            return {kDrvCancelPressed, 0};
        if (status != SANE_STATUS_GOOD)
            return {fail(saneResult(status), status), 0};
        return {kDrvOk, delivered * m_lineBytes};
    }

    // --- Values (from the snapshot) -----------------------------------------------------------------------
    DriverAnswer<int32_t> areaWidth(uint8_t adapter, uint8_t feeder) override
    {
        // No wait for idle is needed: m_sources is written only while opening, under this lock. It
        // is kept after a close, so the snapshot values are still answered then.
        std::lock_guard state(m_state);
        const SourceSnapshot* s = snapshotFor(adapter, feeder);
        return {s != nullptr ? kDrvOk : kDrvInvalid, s != nullptr ? s->areaWidth : 0};
    }
    DriverAnswer<int32_t> areaHeight(uint8_t adapter, uint8_t feeder) override
    {
        std::lock_guard state(m_state);
        const SourceSnapshot* s = snapshotFor(adapter, feeder);
        return {s != nullptr ? kDrvOk : kDrvInvalid, s != nullptr ? s->areaHeight : 0};
    }
    // Feeder 0 picks the first source that is not a feeder, or the first of all when the device
    // has only feeders.
    DriverAnswer<int32_t> maxResolution() override { return maxSourceResolution(0, 0); }
    DriverAnswer<int32_t> maxSourceResolution(uint8_t adapter, uint8_t feeder) override
    {
        std::lock_guard state(m_state);
        const SourceSnapshot* s = snapshotFor(adapter, feeder);
        return {s != nullptr ? kDrvOk : kDrvInvalid, s != nullptr ? s->maxResolution : 0};
    }
    DriverAnswer<int32_t> bitDepth(uint8_t adapter, uint8_t feeder) override
    {
        std::lock_guard state(m_state);
        const SourceSnapshot* s = snapshotFor(adapter, feeder);
        return {s != nullptr ? kDrvOk : kDrvInvalid, s != nullptr && s->lists16 ? 16 : 8};
    }
    DriverAnswer<uint8_t> colourCapable() override
    {
        std::lock_guard state(m_state);
        const SourceSnapshot* s = snapshotFor(0, 0);
        return {s != nullptr ? kDrvOk : kDrvInvalid, static_cast<uint8_t>(s != nullptr && s->colour)};
    }
    DriverAnswer<uint8_t> feederAvailable() override
    {
        std::lock_guard state(m_state);
        return {kDrvOk, static_cast<uint8_t>(
                            std::any_of(m_sources.begin(), m_sources.end(),
                                        [](const SourceSnapshot& s) { return namesFeeder(s.name); }))};
    }
    DriverAnswer<uint8_t> feederReady() override
    {
        return {kDrvOk, 1};
    } // SANE tells NO_DOCS only at the start
    DriverAnswer<int32_t> scannerType() override
    {
        std::lock_guard state(m_state);
        // The empty check is needed because all_of is true for an empty list.
        const bool allFeed =
            !m_sources.empty() && std::all_of(m_sources.begin(), m_sources.end(),
                                              [](const SourceSnapshot& s) { return namesFeeder(s.name); });
        return {kDrvOk, allFeed ? 1 : 0};
    }

    // --- Tone tables --------------------------------------------------------------------------------------
    DriverAnswer<uint8_t> takesToneTables() override
    {
        std::unique_lock state = idle();
        if (m_handle == nullptr)
            return {fail(kDrvInvalid, 0), 0};
        std::lock_guard lock(saneMutex());
        // Backends commonly keep the gamma tables inactive until custom gamma is on, and
        // findOption sees only active options. So this query switches it on, and on such devices
        // it has to come before the lut queries and sendToneTables. A failure is ignored, since
        // gammaGeometry decides the answer.
        if (findOption(SANE_NAME_CUSTOM_GAMMA) >= 0) {
            SANE_Bool on = SANE_TRUE;
            (void)control(SANE_NAME_CUSTOM_GAMMA, SANE_ACTION_SET_VALUE, &on);
        }
        return {kDrvOk, static_cast<uint8_t>(gammaGeometry().has_value())};
    }
    DriverAnswer<int32_t> lutEntries() override { return lutValue(0, kNeutralLutEntries); }
    DriverAnswer<int32_t> lutMaxValue() override { return lutValue(1, kNeutralLutMaxValue); }
    DriverAnswer<int32_t> lutBytesPerEntry() override { return lutValue(2, kNeutralLutBytesPerEntry); }
    // Takes the tables in the layout that the lut queries announce: one byte an entry, or two in
    // the machine's own byte order. With 4096 entries and a maximum of 4095, byteSize must be 8192
    // and each colour must have that many bytes.
    DriverResult sendToneTables(const ToneTableRecord& tables) override
    {
        std::unique_lock state = idle();
        if (m_handle == nullptr)
            return fail(kDrvInvalid, 0);
        std::lock_guard lock(saneMutex());
        const std::optional<std::array<int32_t, 3>> geometry = gammaGeometry();
        if (!geometry)
            return fail(kDrvNotSupported, SANE_STATUS_UNSUPPORTED);
        const auto [entries, maxValue, bytes] = *geometry;
        (void)maxValue;
        if (tables.byteSize != static_cast<uint32_t>(entries * bytes))
            return fail(kDrvInvalidArgument, SANE_STATUS_INVAL);
        const char* names[] = {SANE_NAME_GAMMA_VECTOR_R, SANE_NAME_GAMMA_VECTOR_G, SANE_NAME_GAMMA_VECTOR_B};
        const std::vector<uint8_t>* arrays[] = {&tables.red, &tables.green, &tables.blue};
        for (int c = 0; c < 3; ++c) {
            if (arrays[c]->size() != tables.byteSize)
                return fail(kDrvInvalidArgument, SANE_STATUS_INVAL);
            // SANE wants a full word for each entry, whatever the width in the table, so the
            // values are widened.
            std::vector<SANE_Word> words(static_cast<size_t>(entries));
            for (int32_t i = 0; i < entries; ++i) {
                uint16_t v = 0;
                if (bytes == 1)
                    v = (*arrays[c])[static_cast<size_t>(i)];
                else
                    std::memcpy(&v, arrays[c]->data() + static_cast<size_t>(i) * 2, 2);
                words[static_cast<size_t>(i)] = v;
            }
            const DriverResult result = control(names[c], SANE_ACTION_SET_VALUE, words.data());
            if (driverFailed(result))
                return result;
        }
        return kDrvOk;
    }

    // --- Extension 11 -----------------------------------------------------------------------------------
    DriverAnswer<LastErrorRecord> lastError() override
    {
        // Reading clears the record, so a failure is reported once.
        std::lock_guard state(m_state);
        const LastErrorRecord record = m_lastError;
        m_lastError = {};
        return {kDrvOk, record};
    }

private:
    // Opening a device that is already open succeeds and changes nothing. idle also waits out a
    // close that a running read still has to carry out.
    DriverResult openDevice(const std::wstring& name)
    {
        std::unique_lock state = idle();
        if (m_handle != nullptr)
            return kDrvOk;
        // The session takes the SANE mutex itself, so it has to be made before the lock below.
        if (!m_session)
            m_session = std::make_unique<SaneSession>();
        if (!m_session->good())
            return fail(kDrvFail, SANE_STATUS_IO_ERROR);
        std::lock_guard lock(saneMutex());
        SANE_Handle handle = nullptr;
        const SANE_Status status = sane_open(narrow(name).c_str(), &handle);
        // An unknown name makes sane_open answer SANE_STATUS_INVAL, which saneResult would turn
        // into a bad argument; here it is reported as a missing device.
        if (status != SANE_STATUS_GOOD || handle == nullptr)
            return fail(status == SANE_STATUS_INVAL ? kNoDevice : saneResult(status), status);
        m_handle = handle;
        takeSnapshot();
        return kDrvOk;
    }

    // The caller must hold the state lock and have a non-null handle. The inner block ends before
    // m_session.reset, because the session's destructor locks the SANE mutex again.
    void closeLocked()
    {
        {
            std::lock_guard lock(saneMutex());
            sane_close(m_handle);
        }
        m_handle = nullptr;
        m_started = false;
        m_session.reset();
    }

    /// The state lock once no read runs.
    std::unique_lock<std::mutex> idle()
    {
        std::unique_lock state(m_state);
        // Waiting releases the state lock, so readScanData can finish, and close or scanTerm can
        // still get in.
        m_idle.wait(state, [this] { return !m_reading; });
        return state;
    }

    // Records a failure for lastError and passes the result through, so that it fits in a return
    // statement. Needs the state lock. A result that is not a failure leaves the last record
    // alone.
    DriverResult fail(DriverResult result, int saneStatus)
    {
        if (driverFailed(result))
            m_lastError = LastErrorRecord{1, result, saneStatus};
        return result;
    }

    // Options (caller holds the SANE mutex) -----------------------------------------------------------------
    void loadDescriptors()
    {
        // Option 0 holds the number of options, itself included, so the others run from 1 to n - 1
        // and m_options[0] is option 1. Null descriptors are kept so that the positions stay
        // right. The descriptors belong to the backend and are not freed here.
        m_options.clear();
        const SANE_Option_Descriptor* count = sane_get_option_descriptor(m_handle, 0);
        SANE_Int n = 0;
        if (count != nullptr && count->type == SANE_TYPE_INT &&
            sane_control_option(m_handle, 0, SANE_ACTION_GET_VALUE, &n, nullptr) != SANE_STATUS_GOOD)
            n = 0;
        for (SANE_Int i = 1; i < n; ++i)
            m_options.push_back(sane_get_option_descriptor(m_handle, i));
    }

    // Returns SANE's option number, which is the position plus 1, or -1. An inactive option counts
    // as missing.
    int findOption(const char* name) const
    {
        for (size_t i = 0; i < m_options.size(); ++i)
            if (m_options[i] != nullptr && m_options[i]->name != nullptr &&
                std::strcmp(m_options[i]->name, name) == 0 && SANE_OPTION_IS_ACTIVE(m_options[i]->cap))
                return static_cast<int>(i) + 1;
        return -1;
    }
    const SANE_Option_Descriptor* descriptor(int index) const
    {
        return m_options[static_cast<size_t>(index) - 1];
    }

    // Every option is set through here, because setting one can change others: when SANE asks for
    // it, the descriptor list is rebuilt. An index or descriptor fetched before this call must be
    // looked up again after it.
    DriverResult control(const char* name, SANE_Action action, void* value)
    {
        const int index = findOption(name);
        if (index < 0)
            return fail(kDrvNotSupported, SANE_STATUS_UNSUPPORTED);
        SANE_Int info = 0;
        const SANE_Status status = sane_control_option(m_handle, index, action, value, &info);
        if (status != SANE_STATUS_GOOD)
            return fail(saneResult(status), status);
        if ((info & SANE_INFO_RELOAD_OPTIONS) != 0)
            loadDescriptors();
        return kDrvOk;
    }

    std::optional<double> number(const char* name)
    {
        const int index = findOption(name);
        if (index < 0)
            return std::nullopt;
        const SANE_Option_Descriptor* d = descriptor(index);
        // The value is read into a single word, so an option that holds more than one would
        // overrun it.
        if ((d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || d->size != sizeof(SANE_Word))
            return std::nullopt;
        SANE_Word word = 0;
        if (sane_control_option(m_handle, index, SANE_ACTION_GET_VALUE, &word, nullptr) != SANE_STATUS_GOOD)
            return std::nullopt;
        return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
    }

    // SANE_FIX scales by 65536 and drops the fraction, so 25.4 becomes 1664614. Integer options
    // are rounded instead: 299.6 gives 300.
    DriverResult setNumber(const char* name, double value)
    {
        const int index = findOption(name);
        if (index < 0)
            return fail(kDrvNotSupported, SANE_STATUS_UNSUPPORTED);
        const SANE_Option_Descriptor* d = descriptor(index);
        SANE_Word word =
            d->type == SANE_TYPE_FIXED ? SANE_FIX(value) : static_cast<SANE_Word>(std::lround(value));
        return control(name, SANE_ACTION_SET_VALUE, &word);
    }

    DriverResult setText(const char* name, const std::string& value)
    {
        const int index = findOption(name);
        if (index < 0)
            return fail(kDrvNotSupported, SANE_STATUS_UNSUPPORTED);
        // SANE expects a buffer of the option's own size. It starts as zeros and the last byte is
        // never written, so the text stays terminated and one that is too long is cut.
        std::vector<char> text(static_cast<size_t>(std::max<SANE_Int>(descriptor(index)->size, 1)), '\0');
        std::strncpy(text.data(), value.c_str(), text.size() - 1);
        return control(name, SANE_ACTION_SET_VALUE, text.data());
    }

    // Gives none for an option without a range or word list. The first word of a list is its
    // count: {3, 100, 300, 600} gives 600.
    std::optional<double> rangeMax(const char* name) const
    {
        const int index = findOption(name);
        if (index < 0)
            return std::nullopt;
        const SANE_Option_Descriptor* d = descriptor(index);
        const auto value = [d](SANE_Word w) {
            return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
        };
        if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range != nullptr)
            return value(d->constraint.range->max);
        if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list != nullptr) {
            double best = 0;
            for (SANE_Int i = 1; i <= d->constraint.word_list[0]; ++i)
                best = std::max(best, value(d->constraint.word_list[i]));
            return best;
        }
        return std::nullopt;
    }

    // Compares raw words, so it suits integer options; a fixed-point 16 would be stored as
    // 1048576.
    bool listsInt(const char* name, SANE_Word wanted) const
    {
        const int index = findOption(name);
        if (index < 0)
            return false;
        const SANE_Option_Descriptor* d = descriptor(index);
        if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list != nullptr) {
            for (SANE_Int i = 1; i <= d->constraint.word_list[0]; ++i)
                if (d->constraint.word_list[i] == wanted)
                    return true;
        }
        if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range != nullptr)
            return d->constraint.range->min <= wanted && wanted <= d->constraint.range->max;
        return false;
    }

    // Returns copies, which takeSnapshot needs: selecting a source can reload the options while it
    // walks this list.
    std::vector<std::string> texts(const char* name) const
    {
        std::vector<std::string> out;
        const int index = findOption(name);
        if (index < 0)
            return out;
        const SANE_Option_Descriptor* d = descriptor(index);
        if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list != nullptr)
            for (const SANE_String_Const* s = d->constraint.string_list; *s != nullptr; ++s)
                out.emplace_back(*s);
        return out;
    }

    // Describes the source that is selected at the moment, so takeSnapshot selects it first. A
    // limit of 215.9 mm becomes 2550, and a missing one becomes 0.
    SourceSnapshot snapshot(const std::string& name)
    {
        SourceSnapshot s;
        s.name = name;
        s.areaWidth = static_cast<int32_t>(
            std::lround(rangeMax(SANE_NAME_SCAN_BR_X).value_or(0) * kWindowUnits / kMmPerInch));
        s.areaHeight = static_cast<int32_t>(
            std::lround(rangeMax(SANE_NAME_SCAN_BR_Y).value_or(0) * kWindowUnits / kMmPerInch));
        s.maxResolution = static_cast<int32_t>(std::lround(rangeMax(SANE_NAME_SCAN_RESOLUTION).value_or(0)));
        s.lists16 = listsInt(SANE_NAME_BIT_DEPTH, 16);
        const std::vector<std::string> modes = texts(SANE_NAME_SCAN_MODE);
        s.colour = std::find(modes.begin(), modes.end(), SANE_VALUE_SCAN_MODE_COLOR) != modes.end();
        return s;
    }

    // Selects each source in turn, because the limits can differ between them, and goes back to
    // the first at the end. A source that cannot be selected is left out. As this changes the
    // device's options, it runs only on opening.
    void takeSnapshot()
    {
        loadDescriptors();
        m_sources.clear();
        const std::vector<std::string> sources = texts(SANE_NAME_SCAN_SOURCE);
        if (sources.empty()) {
            m_sources.push_back(snapshot(""));
            m_noSourceOption = true;
            return;
        }
        for (const std::string& source : sources) {
            if (driverFailed(setText(SANE_NAME_SCAN_SOURCE, source)))
                continue;
            m_sources.push_back(snapshot(source));
        }
        (void)setText(SANE_NAME_SCAN_SOURCE, sources.front());
        // A source refused above is not a failure of the open, so lastError must not report it.
        m_lastError = {};
    }

    /// The snapshot of a source: a feeder source when `feeder`, else the first other one.
    const SourceSnapshot* snapshotFor(uint8_t, uint8_t feeder) const
    {
        // The list is empty before the first open or when no source could be selected; the getters
        // then answer kDrvInvalid.
        if (m_sources.empty())
            return nullptr;
        for (const SourceSnapshot& s : m_sources)
            if (namesFeeder(s.name) == (feeder != 0))
                return &s;
        return &m_sources.front();
    }

    GeometryRecord readGeometry(const GeometryRecord& request)
    {
        // Starts from the request, so that fields not read from SANE keep what the caller sent.
        GeometryRecord record = request;
        const auto units = [](double mm) {
            // Rounding makes up for the small loss of fixed point: 1664614 / 65536 is just below
            // 25.4 mm and still gives 300.
            return static_cast<int32_t>(std::lround(mm * kWindowUnits / kMmPerInch));
        };
        const double tlx = number(SANE_NAME_SCAN_TL_X).value_or(0),
                     tly = number(SANE_NAME_SCAN_TL_Y).value_or(0);
        const double brx = number(SANE_NAME_SCAN_BR_X).value_or(0),
                     bry = number(SANE_NAME_SCAN_BR_Y).value_or(0);
        record.left = units(tlx);
        record.top = units(tly);
        // Taken from the rounded edges, so left plus width is exactly the rounded right edge.
        record.width = units(brx) - record.left;
        record.height = units(bry) - record.top;
        const int32_t resolution =
            static_cast<int32_t>(std::lround(number(SANE_NAME_SCAN_RESOLUTION).value_or(0)));
        record.xResolution = resolution;
        record.yResolution = resolution;
        SANE_Parameters parameters{};
        if (sane_get_parameters(m_handle, &parameters) == SANE_STATUS_GOOD) {
            record.pixelWidth = parameters.pixels_per_line;
            record.pixelHeight = parameters.lines;
        }
        return record;
    }

    /// Entries, maximum and bytes an entry of the three active gamma tables; none when one is missing.
    std::optional<std::array<int32_t, 3>> gammaGeometry() const
    {
        // Stays empty until the first table is read. The other two must then match it, since the
        // lut queries give one set of numbers for all three colours.
        std::optional<std::array<int32_t, 3>> geometry;
        for (const char* name :
             {SANE_NAME_GAMMA_VECTOR_R, SANE_NAME_GAMMA_VECTOR_G, SANE_NAME_GAMMA_VECTOR_B}) {
            const int index = findOption(name);
            if (index < 0)
                return std::nullopt;
            const SANE_Option_Descriptor* d = descriptor(index);
            if (d->type != SANE_TYPE_INT || d->size <= 0 || d->constraint_type != SANE_CONSTRAINT_RANGE ||
                d->constraint.range == nullptr)
                return std::nullopt;
            // The size is in bytes, so 1024 gives 256 entries. A maximum of 255 fits one byte,
            // while 4095 takes two.
            const int32_t entries = d->size / static_cast<int32_t>(sizeof(SANE_Word));
            const int32_t maxValue = d->constraint.range->max;
            const std::array<int32_t, 3> g{entries, maxValue, maxValue <= 255 ? 1 : 2};
            if (geometry && *geometry != g)
                return std::nullopt;
            geometry = g;
        }
        return geometry;
    }

    // The index picks from gammaGeometry: 0 the entries, 1 the maximum, 2 the bytes an entry. A
    // closed device, or one without matching tables, answers the neutral value with kDrvOk, so
    // these queries do not fail.
    DriverAnswer<int32_t> lutValue(size_t which, int32_t neutral)
    {
        std::unique_lock state = idle();
        if (m_handle == nullptr)
            return {kDrvOk, neutral};
        std::lock_guard lock(saneMutex());
        const std::optional<std::array<int32_t, 3>> geometry = gammaGeometry();
        return {kDrvOk, geometry ? (*geometry)[which] : neutral};
    }

    std::mutex m_state; // guards everything below; never held across a SANE read
    std::condition_variable m_idle;
    std::unique_ptr<SaneSession> m_session;
    SANE_Handle m_handle = nullptr;
    // These point into the backend and may be used only while the handle is open.
    std::vector<const SANE_Option_Descriptor*> m_options;
    std::vector<SourceSnapshot> m_sources;
    bool m_noSourceOption = false;
    ImageTypeRecord m_type;
    ImageSize m_size;
    int32_t m_sampleBytes = 1;
    bool m_started = false;
    bool m_reading = false;
    // Atomic because the read loop polls it without the state lock.
    std::atomic<bool> m_cancelled{false};
    bool m_closePending = false;
    bool m_eof = false;
    int64_t m_lineBytes = 0;
    int64_t m_saneLineBytes = 0;
    int64_t m_linesLeft = 0;
    // The start of a line whose remaining bytes have not arrived yet.
    std::vector<uint8_t> m_partial;
    LastErrorRecord m_lastError;
};

} // namespace

// Statuses without a case of their own, such as a paper jam or an open cover, become kDrvFail; the
// record for lastError still carries the SANE status.
DriverResult saneResult(int status)
{
    switch (status) {
    case SANE_STATUS_GOOD:
    case SANE_STATUS_EOF:
        return kDrvOk;
    case SANE_STATUS_UNSUPPORTED:
        return kDrvNotSupported;
    case SANE_STATUS_CANCELLED:
        return kDrvCancelPressed;
    case SANE_STATUS_DEVICE_BUSY:
        return kBusy;
    case SANE_STATUS_INVAL:
        return kDrvInvalidArgument;
    case SANE_STATUS_NO_MEM:
        return kDrvOutOfMemory;
    default:
        return kDrvFail;
    }
}

std::shared_ptr<ScannerEnumerator> makeSaneEnumerator()
{
    return std::make_shared<SaneEnumerator>();
}

// The new device does not touch SANE until it is opened.
std::shared_ptr<ScannerDevice> makeSaneDevice()
{
    return std::make_shared<SaneDevice>();
}

} // namespace vortal
