/*
 * Keeps the lines of one image in a file that is filled from the top and then replayed in sequence
 * or from a chosen line. One file handle serves either writing or reading; `m_open` tells which,
 * and file offsets come from the line counters, not from a file cursor. A map must be set before
 * the first write, which creates the file. The write closes itself at the map's height, while an
 * earlier read, spool or close ends it short and cuts the map's height to the lines that arrived.
 * In high-byte mode lines pass through a scratch block that `close` frees.
 */
#include "pipeline/frame/TbufferBacked.h"

#include "core/base/Log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace vortal {
namespace {

// The sample 0xABCD is stored as 0xAB and comes back as 0xAB00: the low byte is lost for good.
constexpr int32_t kBitsShiftOfHighByte = 8;
/// The free-space test wants bytes x 1,000,000,000 / 1,024,000,000 = bytes x 125 / 128.
constexpr uint64_t kSpaceNumerator = 125;
constexpr uint64_t kSpaceDenominator = 128;
// Longer messages are cut to 511 characters plus the terminator.
constexpr size_t kMaxTextChars = 512;

/// lines x perLine in bytes; false when it does not fit 64 bits or an operand is negative.
bool byteCount(int64_t lines, int64_t perLine, uint64_t& bytes)
{
    // Negative values must go before the casts below, which would turn them into huge unsigned
    // numbers.
    if (lines < 0 || perLine < 0)
        return false;
    return !__builtin_mul_overflow(static_cast<uint64_t>(lines), static_cast<uint64_t>(perLine), &bytes);
}

/// Keeps the high byte of each 16-bit sample (host order) of `wide` in `narrow`, one byte per sample.
void narrowToHighBytes(const uint8_t* wide, std::span<uint8_t> narrow)
{
    // The size of `narrow` sets the count, so `wide` must hold twice as many bytes.
    for (size_t i = 0; i < narrow.size(); ++i) {
        uint16_t sample;
        // Copied bytewise because a byte pointer need not be aligned for 16-bit access.
        std::memcpy(&sample, wide + 2 * i, sizeof sample);
        narrow[i] = static_cast<uint8_t>(sample >> kBitsShiftOfHighByte);
    }
}

/// Widens each stored byte v to the 16-bit sample v x 256 (host order).
void widenHighBytes(std::span<const uint8_t> narrow, uint8_t* wide)
{
    for (size_t i = 0; i < narrow.size(); ++i) {
        const auto sample = static_cast<uint16_t>(narrow[i] << kBitsShiftOfHighByte);
        std::memcpy(wide + 2 * i, &sample, sizeof sample);
    }
}

/// The status of a write that stopped short, by what the system said.
Status writeFailureStatus(int error)
{
    // An exhausted quota counts as a full disk: in both cases the volume takes no more data from
    // this user.
    if (error == ENOSPC || error == EDQUOT)
        return kErrTempFile;
    if (error == ENOMEM)
        return kErrNoMemory;
    return kErrFileAccess;
}

/// printf-style text for LogError; outside text only through "%s".
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...)
{
    char text[kMaxTextChars];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// `int64_t` is plain `long` on some platforms, while "%lld" needs `long long`.
long long asLong(int64_t value)
{
    return static_cast<long long>(value);
}

} // namespace

TbufferBacked::TbufferBacked(const FileLayer& files) : CFileBacker(files) {}

// A destructor has no way to return the status; `close` has already logged a failure by then.
TbufferBacked::~TbufferBacked()
{
    (void)close();
}

// The stride in the file, as opposed to the stride callers use: 6000 bytes of 16-bit samples take
// 3000 in high-byte mode. File offsets must be computed from this one.
int64_t TbufferBacked::storedBytesPerLine() const
{
    return m_storageMode == kStoreHighBytes ? m_map.bytesPerLine() / 2 : m_map.bytesPerLine();
}

void TbufferBacked::setMap(const TimageMap& map, int32_t mode)
{
    // An equal map leaves the contents, counters and storage mode as they are.
    if (m_mapSet && map == m_map)
        return;
    (void)close(); // the old contents are given up: a failed close loses nothing the caller still wants
    // Assigned only after the close, because closing an unfinished write changes the height in
    // `m_map`.
    m_map = map;
    m_mapSet = true;
    SetState(BackerState::kEmpty);
    m_linesWritten = 0;
    m_linesRead = 0;
    const bool sixteenBit = map.bytesPerSample() == 2;
    // High-byte storage applies to 16-bit samples only; 8-bit data is stored unchanged whatever
    // mode is asked for.
    m_storageMode = mode == kStoreHighBytes && sixteenBit ? kStoreHighBytes : kStoreAsIs;
}

Status TbufferBacked::startWriting()
{
    if (m_open == OpenFor::kReading) {
        if (const Status closed = close(); closed != kErrNone)
            return closed;
    }
    // Every write goes into a new, empty file; the old one (content given up) is removed. Emptying a
    // written file in place would make ext4 flush the new content at its close (its guard for files
    // rewritten through truncation) and the next emptying wait for that I/O, a cost in CPU and wall time
    // for a working file that needs no durability.
    RemoveBackingFile();
    if (const Status created = CreateBackingFile(); created != kErrNone)
        return LogError(kErrOpenFailed, "Tried to create file " + fileNameText());
    int error = 0;
    m_file = LayerFile::open(Files(), Folder(), ShortName(), FileLayer::Access::kWrite, error);
    if (!m_file.isOpen())
        return LogError(kErrOpenFailed, "Tried to create file " + fileNameText());
    m_open = OpenFor::kWriting;
    m_linesWritten = 0;
    LogBoth("Created file %s", FileName().c_str());
    return kErrNone;
}

// Returns a block of at least `bytes`, reusing the present one when it is large enough. Growing
// does not carry the old content over. When memory runs out the result is null and the recorded
// size 0, so the next call tries again.
uint8_t* TbufferBacked::scratch(uint64_t bytes)
{
    if (bytes > m_scratchBytes) {
        m_scratch.reset(new (std::nothrow) uint8_t[bytes]);
        m_scratchBytes = m_scratch ? bytes : 0;
    }
    return m_scratch.get();
}

Status TbufferBacked::writeLines(std::span<const uint8_t> data, int64_t lines)
{
    if (!m_mapSet)
        return LogError(kErrInvalid, "Tried to write lines without an image description");
    uint64_t bytes = 0;
    // `data` is measured in the caller's full-width lines, also when only half of the bytes will
    // be stored.
    if (!byteCount(lines, bytesPerLine(), bytes) || bytes > data.size())
        return LogError(kErrInvalid, formatted("Tried to write %lld lines from a block of %zu bytes",
                                               asLong(lines), data.size()));
    if (lines == 0)
        return kErrNone;
    // Without an open write this block starts a new fill, so the count left from the previous fill
    // must not reduce the room. With height 100 and 90 lines written in the open file, 10 more fit
    // and 11 are refused whole.
    const int64_t already = isWriting() ? m_linesWritten : 0;
    if (lines > height() - already)
        return LogError(kErrInvalid, formatted("Tried to write %lld lines past line %lld of %d in file %s",
                                               asLong(lines), asLong(already), height(), FileName().c_str()));
    if (!isWriting()) {
        if (const Status started = startWriting(); started != kErrNone)
            return started;
    }

    const int64_t stored = storedBytesPerLine();
    std::span<const uint8_t> out = data.first(bytes);
    if (m_storageMode == kStoreHighBytes) {
        uint8_t* narrow = scratch(bytes / 2);
        if (narrow == nullptr)
            return LogError(kErrNoMemory, "No memory for the 8-bit lines of file " + fileNameText());
        narrowToHighBytes(data.data(), {narrow, bytes / 2});
        out = {narrow, bytes / 2};
    }
    const FileLayer::Moved moved =
        m_file.writeAll(std::as_bytes(out), static_cast<uint64_t>(m_linesWritten * stored));
    // Only whole lines count after a short write: with 100 bytes per line, 250 bytes moved make 2
    // lines, and the next write starts at byte 200, over the partial third. The test for 0 avoids
    // a division by zero.
    const int64_t linesMoved =
        stored > 0 ? static_cast<int64_t>(moved.bytes / static_cast<uint64_t>(stored)) : lines;
    m_linesWritten += moved.error == 0 ? lines : linesMoved;

    Status result = kErrNone;
    if (moved.error != 0)
        result =
            LogError(writeFailureStatus(moved.error),
                     formatted("Number of lines written %lld doesn't match number requested %lld in file "
                               "%s, errno %d",
                               asLong(linesMoved), asLong(lines), FileName().c_str(), moved.error));
    // The last line ends the write at once, so a later `writeLines` starts a new file. An earlier
    // write error takes precedence over one from the close.
    if (m_linesWritten == height()) {
        LogBoth("Total lines written = %lld to file %s", asLong(m_linesWritten), FileName().c_str());
        if (const Status closed = close(); result == kErrNone)
            result = closed;
    }
    return result;
}

// Must run before any range check against the height, since closing a short write lowers it.
Status TbufferBacked::endWritingBeforeRead()
{
    return m_open == OpenFor::kWriting ? close() : kErrNone;
}

Status TbufferBacked::openForReading(const char* context, int64_t line)
{
    int error = 0;
    m_file = LayerFile::open(Files(), Folder(), ShortName(), FileLayer::Access::kRead, error);
    if (!m_file.isOpen()) {
        // A negative `line` marks a sequential read, whose message carries the error number
        // instead of a line.
        const std::string text =
            line >= 0 ? formatted("%s %s to set line num %lld", context, FileName().c_str(), asLong(line))
                      : formatted("Failure %d trying to open file %s", error, FileName().c_str());
        return LogError(kErrOpenFailed, text);
    }
    m_open = OpenFor::kReading;
    m_linesRead = 0;
    LogBoth("Opened file %s", FileName().c_str());
    if (m_linesWritten != height())
        (void)LogError(kErrLineRange,
                       formatted("warning: issued read when number of lines in buffer %lld don't match map "
                                 "height %d.",
                                 asLong(m_linesWritten), height()));
    return kErrNone;
}

Status TbufferBacked::readLines(std::span<uint8_t> data, int64_t lines)
{
    if (const Status ended = endWritingBeforeRead(); ended != kErrNone)
        return ended;
    if (m_linesWritten == 0)
        return LogError(kErrInvalid, "Tried to read an empty buffer");
    const int64_t position = m_open == OpenFor::kReading ? m_linesRead : 0;
    uint64_t bytes = 0;
    if (lines < 0 || lines > m_linesWritten - position || position >= height())
        return LogError(kErrInvalid, formatted("Tried to read %lld lines from buffer of size %d from file %s",
                                               asLong(lines), height(), FileName().c_str()));
    if (!byteCount(lines, bytesPerLine(), bytes) || bytes > data.size())
        return LogError(kErrInvalid, formatted("Tried to read %lld lines into a block of %zu bytes",
                                               asLong(lines), data.size()));
    if (lines == 0)
        return kErrNone;
    if (m_open != OpenFor::kReading) {
        if (const Status opened = openForReading("", -1); opened != kErrNone)
            return opened;
    }

    const int64_t stored = storedBytesPerLine();
    // `bytes` is the caller's 16-bit size; the file holds half of it in high-byte mode.
    const uint64_t storedBytes = m_storageMode == kStoreHighBytes ? bytes / 2 : bytes;
    uint8_t* target = data.data();
    if (m_storageMode == kStoreHighBytes) {
        target = scratch(storedBytes);
        if (target == nullptr)
            return LogError(kErrNoMemory, "No memory for the 8-bit lines of file " + fileNameText());
    }
    const FileLayer::Moved moved =
        m_file.readAll(std::as_writable_bytes(std::span<uint8_t>(target, storedBytes)),
                       static_cast<uint64_t>(m_linesRead * stored));
    // A short read is an error even without an error number. `m_linesRead` stays put, so a
    // repeated call asks for the same lines.
    if (moved.error != 0 || moved.bytes != storedBytes) {
        const int64_t linesMoved =
            stored > 0 ? static_cast<int64_t>(moved.bytes / static_cast<uint64_t>(stored)) : 0;
        return LogError(kErrLineRange,
                        formatted("number of lines read %lld don't match number of lines requested %lld in "
                                  "file %s, errno %d",
                                  asLong(linesMoved), asLong(lines), FileName().c_str(), moved.error));
    }
    // Has to come before the close below, which frees the scratch block that `target` points into.
    if (m_storageMode == kStoreHighBytes)
        widenHighBytes({target, storedBytes}, data.data());
    m_linesRead += lines;
    // Reading the last line closes the file, and the next `readLines` replays from the top.
    if (m_linesRead >= height())
        return close();
    return kErrNone;
}

Status TbufferBacked::seekLine(int64_t line)
{
    if (const Status ended = endWritingBeforeRead(); ended != kErrNone)
        return ended;
    if (line < 0 || line >= m_linesWritten)
        return LogError(kErrLineRange, formatted("Trying to seek to line num %lld in file %s", asLong(line),
                                                 FileName().c_str()));
    if (m_open != OpenFor::kReading) {
        if (const Status opened = openForReading("Trying to open file", line); opened != kErrNone)
            return opened;
    }
    // Moving the counter is the whole seek, as `readLines` derives its offset from it. It is set
    // after opening, which resets it to 0.
    m_linesRead = line;
    return kErrNone;
}

Status TbufferBacked::readLine(std::span<uint8_t> data, int64_t line)
{
    if (line < 0 || line >= m_linesWritten)
        return LogError(kErrLineRange, formatted("Requested line %lld out of range 0..%lld.", asLong(line),
                                                 asLong(m_linesWritten)));
    if (const Status sought = seekLine(line); sought != kErrNone)
        return sought;
    return readLines(data, 1);
}

// May be called at any time; with no file open it only frees the scratch block. The handle counts
// as closed even if closing failed, and such a failure is reported only for a write, where data
// may be lost.
Status TbufferBacked::close()
{
    Status result = kErrNone;
    if (m_open != OpenFor::kNone) {
        const bool wasWriting = m_open == OpenFor::kWriting;
        if (wasWriting && m_linesWritten != height()) {
            m_map.setHeight(static_cast<int32_t>(m_linesWritten));
            LogBoth("Total lines actually written = %lld to file %s", asLong(m_linesWritten),
                    FileName().c_str());
        }
        const int error = m_file.close();
        if (wasWriting && error != 0)
            result = LogError(kErrFileAccess,
                              formatted("Closing file %s failed, errno %d", FileName().c_str(), error));
        m_open = OpenFor::kNone;
        SetState(BackerState::kOnDisk);
        m_linesRead = 0;
    }
    m_scratch.reset();
    m_scratchBytes = 0;
    return result;
}

Status TbufferBacked::spool()
{
    // If closing fails, nothing is spilled and the caller gets that status.
    if (const Status closed = close(); closed != kErrNone)
        return closed;
    return SpillToFile();
}

Status TbufferBacked::closeAndRemove()
{
    // The file is removed whether or not it closed cleanly; the status still tells the caller.
    const Status closed = close();
    RemoveBackingFile();
    return closed;
}

Status TbufferBacked::checkDiskSpace() const
{
    // Before a file exists, the directory it would go into names the volume. If there is none, or
    // the volume cannot be asked, the check passes.
    const std::filesystem::path volume = HasFile() ? FileName().parent_path() : Directory();
    if (volume.empty())
        return kErrNone;
    const FileLayer::Space space = Files().availableSpace(volume);
    if (space.error != 0)
        return kErrNone;
    uint64_t bytes = 0;
    if (!byteCount(height(), bytesPerLine(), bytes))
        bytes = std::numeric_limits<uint64_t>::max();
    // bytes x 125 / 128 without forming bytes x 125.
    const uint64_t needed = bytes / kSpaceDenominator * kSpaceNumerator +
                            bytes % kSpaceDenominator * kSpaceNumerator / kSpaceDenominator;
    // Free space exactly equal to the need is refused.
    if (space.availableBytes > needed)
        return kErrNone;
    return LogError(kErrDiskSpace, formatted("Disk space needed is %llu; disk space available = %llu",
                                             static_cast<unsigned long long>(needed),
                                             static_cast<unsigned long long>(space.availableBytes)));
}

} // namespace vortal
