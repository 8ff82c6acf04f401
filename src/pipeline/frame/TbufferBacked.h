#pragma once

#include "core/base/CFileBacker.h"
#include "core/base/Status.h"
#include "pipeline/frame/TimageMap.h"
#include "platform/os/FileLayer.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vortal {

/// A whole image kept as a sequence of lines in a temporary file: written once from top to bottom, then
/// read back sequentially or line by line. The file has no header; line 0 comes first, each line
/// `storedBytesPerLine()` long.
///
/// Storage mode 1 keeps each 16-bit sample as its high byte only, halving the file of document images,
/// and widens it again on reading (v -> v x 256). It applies only to maps with 16-bit samples; other maps
/// are stored as they are whatever mode is asked for.
///
/// States: empty (no map, or a new map) -> writing (file open for writing) -> stored (closed at the map
/// height, or earlier by `close`, which shortens the map to the lines written) -> reading (open for
/// reading; closed again when the last line was read) -> removed (`closeAndRemove`).
///
/// Every read and write moves whole requests or fails: a request past the lines stored is refused, and a
/// file that yields fewer bytes than were written is an error, so a caller never sees success with stale
/// pixels. Reading while the buffer is still being written first ends the writing (`close`). Line counts,
/// sizes and offsets are 64-bit.
///
/// Not thread-safe: one job uses a buffer at a time.
class TbufferBacked : public CFileBacker
{
public:
    /// Storage modes of `setMap`.
    static constexpr int32_t kStoreAsIs = 0;
    static constexpr int32_t kStoreHighBytes = 1;

    explicit TbufferBacked(const FileLayer& files = SystemFileLayer());
    ~TbufferBacked() override;

    /// Takes a new description when it differs from the stored one in format, family, width or height
    /// (or when none was set): copies it, closes any open file, empties the buffer and takes the storage
    /// mode. An equal map changes nothing, neither the other fields nor the mode.
    void setMap(const TimageMap& map, int32_t mode);

    const TimageMap& map() const { return m_map; }
    bool hasMap() const { return m_mapSet; }
    int32_t width() const { return m_map.width(); }
    int32_t height() const { return m_map.height(); }
    uint32_t xResolution() const { return m_map.xResolution(); }
    uint32_t yResolution() const { return m_map.yResolution(); }
    uint32_t level() const { return m_map.level(); }
    /// Bytes of one line as callers hand and receive it.
    int64_t bytesPerLine() const { return m_map.bytesPerLine(); }
    /// Bytes of one line in the file.
    int64_t storedBytesPerLine() const;
    int32_t storageMode() const { return m_storageMode; }
    int64_t linesWritten() const { return m_linesWritten; }
    /// Position of the next sequential read.
    int64_t linesRead() const { return m_linesRead; }
    bool isWriting() const { return m_open == OpenFor::kWriting; }
    bool isReading() const { return m_open == OpenFor::kReading; }

    /// Appends `lines` lines from data (at least lines x bytesPerLine bytes). The first write after the
    /// map was set, or after the buffer was stored, starts the file anew. Reaching the map height closes
    /// the file. A short write counts the whole lines written and answers kErrTempFile when the disk is
    /// full, kErrNoMemory when the system has no memory, kErrFileAccess otherwise. Writing past the map
    /// height is refused (kErrInvalid).
    [[nodiscard]] Status writeLines(std::span<const uint8_t> data, int64_t lines);

    /// Reads the next `lines` lines into data. kErrInvalid for an empty buffer, one read to its end, or a
    /// request for more lines than remain; kErrOpenFailed when the file cannot be opened; kErrLineRange
    /// when the file holds fewer lines than were written. Closes the file after the last line.
    [[nodiscard]] Status readLines(std::span<uint8_t> data, int64_t lines);
    [[nodiscard]] Status read(std::span<uint8_t> data, int64_t lines) { return readLines(data, lines); }
    /// Reads line `line` (0 .. linesWritten - 1, else kErrLineRange); sequential reading goes on after it.
    [[nodiscard]] Status readLine(std::span<uint8_t> data, int64_t line);
    /// Sets the next sequential read to `line` (0 .. linesWritten - 1, else kErrLineRange), opening the
    /// file for reading when needed (kErrOpenFailed).
    [[nodiscard]] Status seekLine(int64_t line);

    /// Ends writing or reading. After writing, a map taller than the lines written is shortened to them,
    /// and a failing close (data that may not have reached the disk) is kErrFileAccess. Frees the scratch
    /// lines of mode 1.
    [[nodiscard]] Status close();
    /// `close`, then moves any data still in memory into the file.
    [[nodiscard]] Status spool();
    /// `close`, then deletes the file.
    [[nodiscard]] Status closeAndRemove();

    /// The backing file's path as text, for log lines.
    std::string fileNameText() const { return FileName().string(); }

    /// kErrDiskSpace when the volume of the backing file does not have more than about the image's bytes
    /// free (bytes per line x height x 1,000,000,000 / 1,024,000,000, computed without overflow). When the
    /// volume cannot be asked, the check passes.
    [[nodiscard]] Status checkDiskSpace() const;

private:
    enum class OpenFor : uint8_t
    {
        kNone,
        kWriting,
        kReading
    };

    [[nodiscard]] Status startWriting();
    [[nodiscard]] Status openForReading(const char* context, int64_t line);
    [[nodiscard]] Status endWritingBeforeRead();
    /// The scratch lines of mode 1, grown (never shrunk) to at least `bytes`; null when out of memory.
    uint8_t* scratch(uint64_t bytes);

    bool m_mapSet = false;
    TimageMap m_map;
    int64_t m_linesWritten = 0;
    int64_t m_linesRead = 0;
    int32_t m_storageMode = kStoreAsIs;
    std::unique_ptr<uint8_t[]> m_scratch;
    uint64_t m_scratchBytes = 0;
    LayerFile m_file;
    OpenFor m_open = OpenFor::kNone;
};

} // namespace vortal
