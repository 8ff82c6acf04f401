// vortal-scan: the command-line client of the engine. It sees the public headers only.

#include "Options.h"
#include "Workspace.h"

#include <vortal/CIVortalExpress.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vortalscan {
namespace {

constexpr const char* kProgram = "vortal-scan";
constexpr const char* kVersion = "0.1.0";

// What the process returns to the shell; the EXIT STATUS part of helpText must list the same
// numbers. 130 is the shell's convention for an end by SIGINT, 128 + 2, and is used for SIGTERM
// too.
enum ExitStatus : int
{
    kDone = 0,
    kEngineFailure = 1,
    kUsage = 2,
    kNoScanSource = 3,
    kCancelled = 130,
};

// --- Signals ------------------------------------------------------------------------------------------------

volatile sig_atomic_t g_signals = 0;
// A pipe from the signal handler, and from CancelWatch's destructor, to the watching thread. One
// byte tells it which of the two wrote: kWakeSignal or kWakeStop.
int g_wake[2] = {-1, -1};
constexpr char kWakeSignal = 1;
constexpr char kWakeStop = 2;

/// The first signal asks for a cancel; a second one ends the program at once, as scanimage does, with
/// the private folder removed by system calls.
void onSignal(int)
{
    // _exit runs no destructors, so the Workspace cannot clean up after itself and its folder is
    // removed here first.
    if (g_signals != 0) {
        Workspace::removeFromSignal();
        ::_exit(kCancelled);
    }
    g_signals = 1;
    // The handler may interrupt code that is about to read errno, so the value is put back after
    // the write.
    const int saved = errno;
    (void)!::write(g_wake[1], &kWakeSignal, 1);
    errno = saved;
}

bool cancelRequested()
{
    return g_signals != 0;
}

void installSignals()
{
    // Non-blocking, so that the handler cannot hang on a full pipe and the watcher's read loop
    // ends once the pipe is drained.
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        g_wake[0] = g_wake[1] = -1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets most interrupted system calls resume instead of failing with EINTR, so a
    // first signal does not upset I/O in progress.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// --- Messages -----------------------------------------------------------------------------------------------

/// What an engine error code means to the user.
const char* engineText(long code)
{
    // Codes that are not in the table get the general text at the end. Codes 1 and 3 also steer
    // the exit status in run.
    struct Text
    {
        long code;
        const char* text;
    };
    static constexpr Text kTexts[] = {
        {1, "cancelled"},
        {2, "out of memory"},
        {3, "the scan source is not there"},
        {11, "a temporary file failed"},
        {14, "a file cannot be opened"},
        {15, "the drive is not available"},
        {16, "the source's lines cannot be read"},
        {17, "the file cannot be written"},
        {18, "the file cannot be closed"},
        {21, "the disk is full"},
        {22, "a value is not valid"},
        {23, "not available in this engine"},
        {25, "the scanner failed"},
        {31, "the file would be too large"},
        {42, "the region does not fit the image"},
        {44, "the image cannot be encoded"},
        {52, "the engine is not ready for it"},
        {54, "no scanner driver"},
        {55, "no scanner driver class"},
        {56, "the scanner cannot be connected"},
    };
    for (const Text& t : kTexts)
        if (t.code == code)
            return t.text;
    return "the engine failed";
}

// A code of 0 means the message does not come from the engine, and the number is left out.
void tell(const std::string& what, const std::string& why, long code = 0)
{
    if (code != 0)
        std::fprintf(stderr, "%s: %s: %s (engine error %ld)\n", kProgram, what.c_str(), why.c_str(), code);
    else
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, what.c_str(), why.c_str());
}

/// UTF-8 text as the engine's wide text (UTF-32); a byte that starts no character stands for itself.
std::wstring widen(const std::string& text)
{
    std::wstring wide;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes follow, and the shifted mask keeps its payload bits:
        // 0x1F, 0x0F or 0x07. For C3 A9, one byte follows, and 0x03 << 6 | 0x29 gives 0xE9.
        const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        char32_t code = extra == 0 ? c : c & (0x3F >> extra);
        // For a sequence of several bytes, its last byte must lie inside the text; a single byte
        // passes without condition.
        bool ok = i + size_t(extra) < text.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; ok && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + size_t(k)]);
            ok = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        // Only the lead byte is consumed, so the bytes after it are decoded afresh and a valid
        // character among them is not lost.
        if (!ok) {
            wide += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        wide += static_cast<wchar_t>(code);
        i += size_t(extra) + 1;
    }
    return wide;
}

// --- Progress -----------------------------------------------------------------------------------------------

/// Progress on standard error: a bar on a terminal, else a line per 10 %.
class Progress
{
public:
    explicit Progress(bool on) : m_on(on), m_terminal(::isatty(STDERR_FILENO) == 1) {}

    void show(const char* phase, long percent)
    {
        if (!m_on)
            return;
        // Keeps the bar within its 20 cells, whatever value an event brings.
        percent = std::clamp(percent, 0L, 100L);
        // Compares addresses, not text, and keeps the pointer. Callers must therefore pass strings
        // that live as long as this object, such as literals.
        if (phase != m_phase) {
            finish();
            m_phase = phase;
            m_shown = -1;
        }
        if (m_terminal) {
            if (percent == m_shown)
                return;
            // Each cell stands for 5 %: at 47 % the bar has 9 filled cells and 11 dots.
            const int filled = static_cast<int>(percent / 5);
            std::fprintf(stderr, "\r%s: %-8s [%.*s%.*s] %3ld%%", kProgram, phase, filled, "####################",
                         20 - filled, "....................", percent);
            m_open = true;
        } else {
            // Prints only when a new ten is reached: 47 prints 40 %, 49 prints nothing, 52 prints
            // 50 %. The test for m_shown >= 0 is needed because -1 / 10 is 0, which would suppress
            // the first line of a phase that starts below 10 %.
            if (percent / 10 <= m_shown / 10 && m_shown >= 0)
                return;
            std::fprintf(stderr, "%s: %s %ld%%\n", kProgram, phase, percent / 10 * 10);
        }
        m_shown = percent;
        std::fflush(stderr);
    }
    // Ends the bar's line so that the next message starts on its own. Calling it without an open
    // bar does nothing.
    void finish()
    {
        if (m_open)
            std::fputc('\n', stderr);
        m_open = false;
    }

private:
    bool m_on;
    bool m_terminal;
    bool m_open = false;
    const char* m_phase = "";
    long m_shown = -1;
};

// --- The preview file ---------------------------------------------------------------------------------------

void putLe(uint8_t* p, uint32_t value, int bytes)
{
    // Writes the lowest byte first, as BMP fields need, whatever the byte order of the machine.
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

/// The preview's strips written as they come into a top-down BMP file: a hidden file beside the output,
/// renamed over it when the preview is whole, removed otherwise.
class PreviewFile
{
public:
    explicit PreviewFile(std::filesystem::path output) : m_output(std::move(output)) {}
    ~PreviewFile() { discard(); }

    // Starts the file once; a second header while it is open is refused. At least 40 bytes are
    // required because the fields read and patched later lie within a 40-byte info header.
    bool begin(const void* info, long infoSize)
    {
        if (info == nullptr || infoSize < 40 || m_fd >= 0)
            return false;
        // The temporary file is made in the output's own folder because rename works only within
        // one file system.
        std::string pattern =
            (m_output.parent_path().empty() ? std::filesystem::path(".") : m_output.parent_path()) /
            ".vortal-scan-XXXXXX";
        m_fd = ::mkstemp(pattern.data());
        if (m_fd < 0)
            return fail(errno);
        m_temporary = pattern;
        // Kept as a copy because finish writes the header a second time, after the last strip.
        m_info.assign(static_cast<const uint8_t*>(info), static_cast<const uint8_t*>(info) + infoSize);
        int32_t height = 0;
        std::memcpy(&height, m_info.data() + 8, 4);
        // A negative height marks a top-down image. Widening before the negation keeps the lowest
        // int32 value from overflowing.
        m_rowsAnnounced = height < 0 ? -int64_t{height} : height;
        // Reserves the header's space before any pixels. writeHeader uses pwrite, which does not
        // move the file position, so without the seek the first strip would overwrite the header.
        return writeHeader(0) && seekEnd();
    }
    bool append(const void* bytes, long count)
    {
        // An empty strip is no error while the file is open; without an open file the result is
        // false.
        if (m_fd < 0 || bytes == nullptr || count <= 0)
            return m_fd >= 0;
        const auto* p = static_cast<const uint8_t*>(bytes);
        for (long left = count; left > 0;) {
            // write may take fewer bytes than asked for, so the loop goes on with the rest, and an
            // interrupted call is simply repeated.
            const ssize_t put = ::write(m_fd, p, size_t(left));
            if (put < 0 && errno == EINTR)
                continue;
            // A write that takes nothing sets no errno, so it is reported as a full disk.
            if (put <= 0)
                return fail(put < 0 ? errno : ENOSPC);
            p += put;
            left -= put;
        }
        m_pixelBytes += count;
        return true;
    }
    /// The header made true for the rows that came, the file synced and renamed over the output.
    bool finish()
    {
        // Here the header gets the real sizes, since fewer rows may have come than were announced.
        if (m_fd < 0 || !writeHeader(m_pixelBytes))
            return false;
        // Synced before the rename, so that the output name is not given to data that may still be
        // missing from the disk.
        if (::fsync(m_fd) != 0 || ::close(m_fd) != 0) {
            m_fd = -1;
            return fail(errno);
        }
        m_fd = -1;
        std::error_code error;
        std::filesystem::rename(m_temporary, m_output, error);
        if (error)
            return fail(error.value());
        // An empty name tells discard, which the destructor calls, that there is nothing left to
        // delete.
        m_temporary.clear();
        return true;
    }
    // Can be called in any state and more than once: the descriptor and the name are reset as they
    // are released.
    void discard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (!m_temporary.empty())
            (void)::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
    int64_t rowsAnnounced() const { return m_rowsAnnounced; }
    int64_t rowBytes() const
    {
        if (m_info.size() < 40)
            return 0;
        int32_t width = 0;
        uint16_t bits = 0;
        std::memcpy(&width, m_info.data() + 4, 4);
        std::memcpy(&bits, m_info.data() + 14, 2);
        // Rows are padded to whole groups of 4 bytes: 10 pixels of 24 bits are 240 bits, and (240
        // + 31) / 32 x 4 gives 32 bytes.
        return (int64_t{width} * bits + 31) / 32 * 4;
    }
    int64_t pixelBytes() const { return m_pixelBytes; }
    int error() const { return m_error; }

private:
    bool fail(int error)
    {
        // Makes sure that error() is not 0 after a failure, since run takes 0 to mean that nothing
        // went wrong with the file itself.
        m_error = error != 0 ? error : EIO;
        discard();
        return false;
    }
    bool writeHeader(int64_t pixelBytes)
    {
        // The 14-byte file header followed by the info block as received. The pixel offset comes
        // from the block's size, so a block longer than 40 bytes shifts the pixels accordingly.
        std::vector<uint8_t> head(14 + m_info.size());
        const uint64_t offset = head.size();
        // BMP stores the file size in 32 bits, so a larger file cannot be described and is
        // refused.
        if (offset + uint64_t(pixelBytes) > UINT32_MAX)
            return fail(EFBIG);
        head[0] = 'B';
        head[1] = 'M';
        putLe(head.data() + 2, uint32_t(offset + uint64_t(pixelBytes)), 4);
        putLe(head.data() + 10, uint32_t(offset), 4);
        std::memcpy(head.data() + 14, m_info.data(), m_info.size());
        // Whole rows only. With 32-byte rows, 320 bytes of pixels give 10 rows, a stored height of
        // -10 and, after a 54-byte header, a file size of 374.
        const int64_t rows = rowBytes() > 0 ? pixelBytes / rowBytes() : 0;
        // Top-down: a negative height; until the end, the rows announced.
        const int64_t shownRows = pixelBytes > 0 ? rows : m_rowsAnnounced;
        putLe(head.data() + 14 + 8, uint32_t(-static_cast<int32_t>(shownRows)), 4);
        putLe(head.data() + 14 + 16, 0, 4); // BI_RGB
        putLe(head.data() + 14 + 20, uint32_t(pixelBytes), 4);
        if (::pwrite(m_fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
            return fail(errno);
        return true;
    }
    bool seekEnd()
    {
        if (::lseek(m_fd, 0, SEEK_END) < 0)
            return fail(errno);
        return true;
    }

    std::filesystem::path m_output;
    std::filesystem::path m_temporary;
    std::vector<uint8_t> m_info;
    // Open from begin until finish or discard; -1 means that no file is open.
    int m_fd = -1;
    int m_error = 0;
    int64_t m_rowsAnnounced = 0;
    int64_t m_pixelBytes = 0;
};

// --- The client -----------------------------------------------------------------------------------------

/// The engine's events as the client answers them.
class Client : public vortal::CVortalExpressEvents
{
public:
    // Keeps references to the engine and the options, so both must outlive the client. The preview
    // file exists only with --preview, and nothing touches the disk before the first header
    // arrives.
    Client(vortal::CIVortalExpress& engine, const Options& options)
        : m_engine(engine), m_options(options), m_progress(options.progress)
    {
        if (options.preview)
            m_preview.emplace(options.output);
    }

    void OnPropertyChange(long) override {}

    // Takes the image in parts: a header sets the bed's size and opens the file, strips are
    // appended and counted, and an end mark closes the sequence. Failures are only remembered
    // here; run looks at them once Capture has returned.
    void OnImage(long use, long imageId, long infoSize, void* info, long byteCount, void* pixels) override
    {
        switch (use) {
        case 2: // a preview's header
            m_bedImage = imageId;
            if (infoSize >= 40 && info != nullptr) {
                std::memcpy(&m_bedWidth, static_cast<const uint8_t*>(info) + 4, 4);
                std::memcpy(&m_bedHeight, static_cast<const uint8_t*>(info) + 8, 4);
                // The sign gives just the row order; progress and geometry need the plain number
                // of rows.
                m_bedHeight = std::abs(m_bedHeight);

            }
            m_rowsSeen = 0;
            if (m_preview && !m_preview->begin(info, infoSize))
                m_previewFailed = true;
            break;
        case 4: { // a strip
            // Used to count rows when no preview file is written; it takes the strips to be 24
            // bits per pixel.
            const int64_t stride = (int64_t{m_bedWidth} * 24 + 31) / 32 * 4;
            if (m_preview && !m_previewFailed && !m_preview->append(pixels, byteCount))
                m_previewFailed = true;
            if (m_preview && m_preview->rowBytes() > 0)
                m_rowsSeen += byteCount / m_preview->rowBytes();
            else if (stride > 0)
                m_rowsSeen += byteCount / stride;
            // The height test avoids a division by zero when no usable header came. Strips that
            // arrive after startSaving are left out, so they cannot disturb the final scan's
            // progress.
            if (m_bedHeight > 0 && !m_saving)
                m_progress.show(m_options.preview ? "preview" : "capture", long(m_rowsSeen * 100 / m_bedHeight));
            break;
        }
        case 5:
            m_previewEnded = true;
            m_progress.finish();
            break;
        default:
            break;
        }
    }

    void OnNotify(long code, void*) override
    {
        if (!m_options.verbose)
            return;
        if (code == 1)
            note("capture started");
        else if (code == 2)
            note("the scan source delivers");
    }

    // Sets the engine's cancel flag when a signal has come, and otherwise leaves it as it was.
    void OnProgress(long code, long value, bool* cancel) override
    {
        // The capture's progress is told by its strips; this is the final scan's and the save's.
        if (code == 3 && m_saving)
            m_progress.show("final", value);
        if (code == 2)
            m_progress.finish();
        if (cancel != nullptr && cancelRequested())
            *cancel = true;
    }

    void OnError() override { ++m_errors; }

    // Lets a signal take effect while the engine waits, on the engine's calling thread and without
    // the watcher's delay.
    bool OnWaiting() override
    {
        if (cancelRequested())
            cancelOnce();
        return false;
    }

    /// The engine's Cancel, once, from whichever thread comes first.
    void cancelOnce()
    {
        // exchange returns the old value in one atomic step, so of two threads arriving together
        // only one sees false and calls Cancel.
        if (!m_cancelled.exchange(true))
            m_engine.Cancel();
    }
    bool cancelled() const { return m_cancelled.load(); }

    void note(const std::string& text) const
    {
        if (m_options.verbose)
            std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
    }

    long bedImage() const { return m_bedImage; }
    int32_t bedWidth() const { return m_bedWidth; }
    int32_t bedHeight() const { return m_bedHeight; }

    // Null without --preview.
    PreviewFile* preview() { return m_preview ? &*m_preview : nullptr; }
    bool previewFailed() const { return m_previewFailed; }
    bool previewEnded() const { return m_previewEnded; }
    Progress& progress() { return m_progress; }
    /// From here on the progress told is the final scan's.
    void startSaving()
    {
        // Closes the capture's line first; from then on OnProgress shows the final scan and the
        // strips of OnImage no longer count.
        m_progress.finish();
        m_saving = true;
    }

private:
    vortal::CIVortalExpress& m_engine;
    const Options& m_options;
    Progress m_progress;
    std::optional<PreviewFile> m_preview;
    bool m_previewFailed = false;
    bool m_previewEnded = false;
    bool m_saving = false;
    long m_bedImage = 0;
    int32_t m_bedWidth = 0;
    int32_t m_bedHeight = 0;
    int64_t m_rowsSeen = 0;
    long m_errors = 0;
    // Atomic because the watcher's thread and the client's thread both use it.
    std::atomic<bool> m_cancelled{false};
};

/// Answers a signal while the client's thread waits inside the engine: when the client has not called
/// Cancel within a moment (no event came to answer it), this thread does.
class CancelWatch
{
public:
    explicit CancelWatch(Client& client) : m_thread([&client] { watch(client); }) {}
    ~CancelWatch()
    {
        (void)!::write(g_wake[1], &kWakeStop, 1);
        // The stop byte wakes the thread from its endless poll, and the join makes sure that it no
        // longer uses the client once this destructor returns.
        m_thread.join();
    }

private:
    static void watch(Client& client)
    {
        for (;;) {
            pollfd wake{g_wake[0], POLLIN, 0};
            // poll is not restarted by SA_RESTART, so EINTR is expected here; the read that
            // follows then either finds the handler's byte or finds nothing.
            if (::poll(&wake, 1, -1) < 0 && errno != EINTR)
                return;
            char byte = 0;
            while (::read(g_wake[0], &byte, 1) == 1) {
                if (byte == kWakeStop)
                    return;
                if (byte == kWakeSignal) {
                    // Waits up to 300 ms for another byte. If an event answers the signal after 50
                    // ms and run leaves, the stop byte arrives and the thread ends without acting.
                    // If nothing comes, it cancels itself, and cancelOnce does nothing when the
                    // client was quicker.
                    pollfd again{g_wake[0], POLLIN, 0};
                    if (::poll(&again, 1, 300) > 0)
                        continue; // a stop (or a second byte) came first
                    client.cancelOnce();
                }
            }
        }
    }

    std::thread m_thread;
};

/// The engine's error object, a line per entry.
void tellEngineErrors(vortal::CIVortalExpress& engine, const std::string& what)
{
    const vortal::CVTXError error = engine.LastError();
    std::vector<long> told;
    for (const vortal::ErrorEntry& entry : error.entries) {
        // An entry without a code of its own stands for the overall code. With an overall code of
        // 17 and entries 17, 0 and 21, two lines are printed: 17 and 21.
        const long code = entry.code != 0 ? entry.code : error.code;
        if (code == 0 || std::find(told.begin(), told.end(), code) != told.end())
            continue;
        told.push_back(code);
        tell(what, engineText(code), code);
    }
    // Without a usable entry the overall code is told, so a failure does not pass without a
    // message.
    if (told.empty())
        tell(what, engineText(error.code), error.code);
}

/// The own checks of the command line's files; a usage failure is told and answered.
std::optional<int> checkFiles(const Options& o)
{
    // Runs before the private folder or the engine exists, so a refusal here leaves nothing to
    // clean up. The error_code forms keep the filesystem calls from throwing.
    std::error_code error;
    if (o.fromFile()) {
        const std::filesystem::file_status status = std::filesystem::status(o.input, error);
        if (!std::filesystem::exists(status)) {
            tell("cannot read '" + o.input.string() + "'", "no such file");
            return kUsage;
        }
        if (std::filesystem::is_directory(status)) {
            tell("cannot read '" + o.input.string() + "'", "it is a folder");
            return kUsage;
        }
        std::ifstream in(o.input, std::ios::binary);
        char byte = 0;
        if (!in || !in.read(&byte, 1)) {
            tell("cannot read '" + o.input.string() + "'", in ? "the file is empty" : std::strerror(errno));
            return kUsage;
        }
    }
    // A bare name such as "scan.png" has an empty parent path, which stands for the current
    // folder.
    const std::filesystem::path folder = o.output.parent_path().empty() ? "." : o.output.parent_path();
    if (!std::filesystem::is_directory(folder, error)) {
        tell("cannot write '" + o.output.string() + "'", "no folder '" + folder.string() + "'");
        return kUsage;
    }
    // Follows links, so a link to a folder is refused here although the check below lets links
    // pass.
    if (std::filesystem::is_directory(o.output, error)) {
        tell("cannot write '" + o.output.string() + "'", "it is a folder");
        return kUsage;
    }
    // The save renames its new file over whatever stands at -o: only a regular file (or a link, which is
    // replaced, never written through) may stand there, never a device, a pipe or a socket.
    const std::filesystem::file_status there = std::filesystem::symlink_status(o.output, error);
    if (std::filesystem::exists(there) && !std::filesystem::is_regular_file(there) &&
        !std::filesystem::is_symlink(there)) {
        tell("cannot write '" + o.output.string() + "'", "it is not a regular file");
        return kUsage;
    }
    // equivalent compares the files themselves, not the spelling, so a link or a "./" in front
    // does not hide that both are one file. It needs both to exist, hence the test before it.
    if (o.fromFile() && std::filesystem::exists(o.output, error) && std::filesystem::equivalent(o.input, o.output, error)) {
        tell("cannot write '" + o.output.string() + "'", "it is the input file");
        return kUsage;
    }
    return std::nullopt;
}

// The number for the workspace's media.ini. A document, or no --media at all, counts as 0, the
// same as a print.
int mediumOf(const Options& o)
{
    if (!o.media)
        return 0;
    switch (*o.media) {
    case Media::kSlide:
        return 1;
    case Media::kNegative:
        return 2;
    default:
        return 0;
    }
}

/// Sets what the capture needs.
void setUpCapture(vortal::CIVortalExpress& engine, const Options& o)
{
    using namespace vortal;
    if (o.media) {
        engine.PutPropLong(tPipelineMode, *o.media == Media::kDocument ? 1 : 0);
        // A file has no film holder or flatbed to choose, so the source is selected for scanners
        // only.
        if (!o.fromFile()) {
            const long selection = *o.media == Media::kSlide ? 2 : *o.media == Media::kNegative ? 4 : 1;
            engine.PutPropLong(tScanSourceSelection, selection);
        }
    }
    if (o.imageType)
        engine.PutPropDefaultLong(tImageType, *o.imageType);
    // Only a preview takes --resolution as its capture resolution; otherwise run applies it to the
    // final scan.
    if (o.preview && o.resolution) {
        engine.PutPropLong(tCaptureResMode, 1);
        engine.PutPropLong(tCaptureResolution, *o.resolution);
    }
}

/// Selects the image to save: the region given, the first region found or the bed.
std::optional<int> chooseImage(vortal::CIVortalExpress& engine, Client& client, const Options& o)
{
    using namespace vortal;
    if (o.hasGeometry()) {
        // Millimetres at 25.4 dpi: one pixel a millimetre.
        const long resolution = engine.GetPropLong(tCaptureResolution);
        // Pixels to millimetres: 2550 pixels captured at 300 dpi are 2550 x 25.4 / 300 = 215.9 mm.
        const double bedWidth = resolution > 0 ? client.bedWidth() * 25.4 / double(resolution) : 0.0;
        const double bedHeight = resolution > 0 ? client.bedHeight() * 25.4 / double(resolution) : 0.0;
        const double left = o.left.value_or(0.0), top = o.top.value_or(0.0);
        // A missing size means the rest of the bed: on a bed 215.9 mm wide, -l 200 leaves a width
        // of 15.9 mm.
        const double width = o.width.value_or(bedWidth - left), height = o.height.value_or(bedHeight - top);
        // A left or top edge beyond the bed makes the computed rest negative and ends here, as
        // does an explicit size of 0.
        if (width <= 0.0 || height <= 0.0) {
            tell("cannot save the region", "it lies outside the scan bed");
            return kUsage;
        }
        client.note("region " + std::to_string(left) + " x " + std::to_string(top) + " mm, " +
                    std::to_string(width) + " x " + std::to_string(height) + " mm");
        // The rectangle is given by its centre: -l 10 with -x 100 puts the centre at 60 mm.
        engine.AddImage(sRect(left + width / 2, top + height / 2, width, height, 25.4));
        return std::nullopt;
    }
    // Without --region, a file is saved whole and a scanner's bed is searched for regions.
    const bool full = o.region == Region::kFull || (o.region == Region::kDefault && o.fromFile());
    const long regions = engine.NumberOfImages();
    // The bed is the image whose header came with the capture; if none was announced, the engine's
    // current image is taken. It remains the choice when no region was found.
    long chosen = client.bedImage() != 0 ? client.bedImage() : engine.GetCurrentImageID();
    if (!full && regions > 0)
        chosen = engine.GetImageID(0);
    client.note(full || regions == 0 ? "saving the whole bed" : "saving the first of " + std::to_string(regions) + " regions");
    engine.PutCurrentImageID(chosen);
    return std::nullopt;
}

int run(const Options& o)
{
    using namespace vortal;
    if (const std::optional<int> refused = checkFiles(o))
        return *refused;
    std::error_code ignored;
    // Noted before the engine runs, because afterwards a file left by a failed run could not be
    // told from one that was there before.
    const bool outputExisted = std::filesystem::exists(o.output, ignored);
    // Empty means the default scanner, which the messages below word differently.
    const std::string sourceName = o.fromFile() ? o.input.string() : o.simulated ? "simulated" : o.device;

    // Declared outside the engine's block, so the folder is removed after the engine that reads
    // its settings from it is gone.
    Workspace workspace;
    if (std::optional<std::string> failure = workspace.create()) {
        tell("cannot start", *failure);
        return kEngineFailure;
    }
    if (std::optional<std::string> failure = workspace.write(o.input, mediumOf(o), o.simulated)) {
        tell("cannot start", *failure);
        return kEngineFailure;
    }
    workspace.activate();
    // After create, because the handler reads the path buffers that create fills.
    installSignals();

    int status = kDone;
    {
        // An optional lets the constructor run inside the try block while the engine itself lives
        // on after it.
        std::optional<CIVortalExpress> made;
        try {
            made.emplace();
        } catch (const CVTEException& e) {
            tell("cannot start the engine", engineText(e.code()), e.code());
            return kEngineFailure;
        }
        CIVortalExpress& engine = *made;
        Client client(engine, o);
        long cookie = 0;
        engine.ConnectEvents(&client, &cookie);
        // Everything that can return early sits in this lambda, so each way out, exceptions of the
        // engine included, still passes the Shutdown and DisconnectEvents below.
        const auto outcome = [&]() -> int {
            try {
                const std::string device = o.simulated ? "simulated" : o.device;
                // No name is set for the default scanner or for a file; a file has been named in
                // the settings written by the workspace.
                if (!device.empty())
                    engine.PutPropStr(tDeviceName, widen(device));
                try {
                    engine.Startup();
                } catch (const CVTEException& e) {
                    // Only a source that is not there gets its own exit status. Other codes are
                    // thrown on to the outer handler, which answers with kEngineFailure.
                    if (e.code() == 3) {
                        tell(sourceName.empty() ? std::string("cannot use the default scanner")
                                                : "cannot use '" + sourceName + "' as a scan source",
                             o.fromFile() ? "not a TIFF or 24-bit BMP file the engine reads"
                                          : "the scanner is not there",
                             e.code());
                        return kNoScanSource;
                    }
                    throw;
                }
                client.note("scan source " + (sourceName.empty() ? std::string("(default scanner)") : sourceName));
                // Covers the capture and the final scan. It is destroyed on every way out of the
                // try block, so its thread has ended before the engine shuts down.
                CancelWatch watch(client);
                setUpCapture(engine, o);
                engine.Capture();
                // Asked before LastError, so that a cancel is reported as one and not as a failed
                // capture.
                if (cancelRequested() || client.cancelled())
                    return kCancelled;
                if (engine.LastError().code != 0) {
                    tellEngineErrors(engine, "the capture failed");
                    return engine.LastError().code == 1 ? kCancelled : kEngineFailure;
                }
                if (o.preview) {
                    PreviewFile* preview = client.preview();
                    // finish stands last, so the output is replaced only when no strip failed, the
                    // end mark came and there are pixels. In the other cases the temporary file
                    // goes with the PreviewFile's discard.
                    if (client.previewFailed() || preview == nullptr || !client.previewEnded() ||
                        preview->pixelBytes() == 0 || !preview->finish()) {
                        // Error 0 means that no file operation failed, so the capture itself
                        // delivered too little.
                        tell("cannot write '" + o.output.string() + "'",
                             preview != nullptr && preview->error() != 0 ? std::strerror(preview->error())
                                                                         : "the preview came incomplete");
                        return kEngineFailure;
                    }
                    return kDone;
                }
                if (const std::optional<int> refused = chooseImage(engine, client, o))
                    return *refused;
                if (engine.LastError().code != 0) {
                    tellEngineErrors(engine, "cannot choose the region");
                    return kEngineFailure;
                }
                // setUpCapture set only the default for this property; here it is set directly,
                // after chooseImage has settled which image is current.
                if (o.imageType)
                    engine.PutPropLong(tImageType, *o.imageType);
                // A file keeps its own size unless told otherwise.
                if (o.resolution)
                    engine.PutPropLong(tFinalResolution, *o.resolution);
                else if (o.fromFile())
                    engine.PutPropLong(tFinalResolution, fileResolution(o.input));
                engine.PutPropLong(tFinalDestination, 1);
                // Dereferenced without a test: parseOptions reports an error whenever no save type
                // is known, and main does not call run then.
                engine.PutPropLong(tFinalFileType, *o.saveType);
                engine.PutPropEnable(tMultiPageFile, o.append ? 1 : 0);
                if (o.quality) {
                    // The engine counts the other way, with 2 as the best, so the user's number
                    // must be converted and not passed through.
                    engine.PutPropLong(tJPEGQuality, kitQuality(*o.quality));
                    engine.PutPropLong(tPdfQuality, kitQuality(*o.quality));
                }
                engine.PutPropStr(tFinalFileName, widen(std::filesystem::absolute(o.output).string()));
                client.note("saving '" + o.output.string() + "'");
                // Must come before Final, because OnProgress ignores the final scan's values until
                // this flag is set.
                client.startSaving();
                engine.Final();
                client.progress().finish();
                if (cancelRequested() || client.cancelled())
                    return kCancelled;
                if (engine.LastError().code != 0) {
                    tellEngineErrors(engine, "cannot save '" + o.output.string() + "'");
                    return engine.LastError().code == 1 ? kCancelled : kEngineFailure;
                }
                // A last check that success has a result: the exit status 0 promises a file at -o.
                if (!std::filesystem::exists(o.output, ignored)) {
                    tell("cannot save '" + o.output.string() + "'", "the engine wrote no file");
                    return kEngineFailure;
                }
                return kDone;
            } catch (const CVTEException& e) {
                tell("the engine refused a request", engineText(e.code()), e.code());
                return kEngineFailure;
            }
        }();
        status = outcome;
        client.progress().finish();
        // The client is still connected during Shutdown and is disconnected before it is destroyed
        // at the end of this block, so the engine is not left with a pointer to a dead object.
        engine.Shutdown();
        engine.DisconnectEvents(cookie);
        if (status == kCancelled)
            tell("stopped", "cancelled");
    }
    // Nothing is left at -o by a run that did not finish (an existing file taken for --append stays).
    if (status != kDone && !outputExisted)
        std::filesystem::remove(o.output, ignored);
    return status;
}

} // namespace
} // namespace vortalscan

int main(int argc, char** argv)
{
    using namespace vortalscan;
    const ParsedOptions parsed = parseOptions(argc, argv);
    // Help and version come before the error, so "--help" beside a mistyped option still prints
    // the page and returns 0.
    if (parsed.options.help) {
        std::fputs(helpText().c_str(), stdout);
        return kDone;
    }
    if (parsed.options.version) {
        std::printf("%s %s (libvortalexpress)\n", kProgram, kVersion);
        return kDone;
    }
    if (!parsed.error.empty()) {
        tell("bad option", parsed.error);
        std::fprintf(stderr, "Try '%s --help' for the options.\n", kProgram);
        return kUsage;
    }
    // parsed must live through this call, since the client inside run keeps a reference to its
    // options.
    return run(parsed.options);
}
