#pragma once

#include "core/base/Status.h"
#include "core/base/cCollaborator.h"
#include "pipeline/files/bitmap/CDibBase.h"
#include "platform/os/FileLayer.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vortal {

class TimageMap;

/// An uncompressed, bottom-up BMP file on disk that behaves as a bitmap: the caller fills a window of rows
/// in memory through `rowAddress`, and the window is written to its place in the file whenever it moves
/// and when the file is closed, so that an image of any height needs memory for one window only. Every
/// byte goes through the FileLayer.
///
/// A file of 50 MB or more is extended to its full size when it is created: the file is set to its size,
/// then a 1 KB piece of zeros is written in every megabyte (at o + 1 MB, the last at size - 1024), so that
/// the file system allocates the space before the rows come. The pieces are written on the calling thread
/// (the worker); before each piece it posts `kIMprogress`, stops when `kIMcancelLevel` is set and hands the
/// engine lock to a waiting client.
///
/// Errors are the engine's codes, system errors mapped by `mapErrno`. Nothing here deletes the file.
class CMemMappedBmpFile : public CDibBase, public cCollaborator
{
public:
    /// Files below this size are not extended first.
    static constexpr int64_t kPreExtendFrom = 52428800;
    static constexpr int64_t kPieceStep = 1048576;
    static constexpr int64_t kPieceBytes = 1024;
    /// The largest file written.
    static constexpr int64_t kMaxFileBytes = 0x7FFFFFFF;

    explicit CMemMappedBmpFile(CollaboratorHub* hub, const FileLayer& layer = SystemFileLayer());
    ~CMemMappedBmpFile() override;
    CMemMappedBmpFile(const CMemMappedBmpFile&) = delete;
    CMemMappedBmpFile& operator=(const CMemMappedBmpFile&) = delete;

    /// Writes the header of a bitmap of the map (palette from `list`, or the standard one) into the
    /// file at `path`, which must exist (the save job's temporary): its contents are replaced. 31 when the
    /// file would reach 2 GB; 22 for a map without a layout; a failed open maps with the default 15.
    Status create(const TimageMap& map, const std::filesystem::path& path, const Tpalette256* list = nullptr);
    /// Moves the window to rows first .. first + count - 1 (top-down); the old window is written first.
    /// A count of 0, or the window already there, changes nothing. 22 for rows outside the image.
    Status setWindow(int32_t first, int32_t count);
    /// Writes the window, shrinks the file to `rows` rows when rows > 0, and closes it.
    Status close(int32_t rows);
    bool isOpen() const { return m_file.isOpen(); }

    /// Engine code of a system error (logged): EMFILE/ENFILE 14, EACCES/EPERM 17, EROFS/ENODEV 15,
    /// ENOSPC/EDQUOT 11, 0 for 0, any other the default.
    static Status mapErrno(int error, Status defaultCode);

    uint8_t* rowAddress(int32_t row) override;
    uint8_t* bits() override { return nullptr; }
    const BitmapInfoHeader* infoHeader() const override { return &m_info; }
    const RgbQuad* palette() const override { return m_palette.empty() ? nullptr : m_palette.data(); }

    /// Bytes of the headers and the palette (the offset of the rows).
    int64_t headerBytes() const { return static_cast<int64_t>(m_headerBuffer.size()); }

private:
    int64_t rowFileOffset(int32_t row, int32_t height) const;
    Status preExtend(int64_t size);
    Status flushWindow();
    Status shrink(int32_t rows);
    Status writeHeader();
    void closeHandle();
    /// Posts progress; true when the job is cancelled.
    bool tick();
    void packHeader();

    const FileLayer& m_layer;
    LayerFile m_file;
    FilePlace m_place;
    BitmapFileHeader m_fileHeader;
    BitmapInfoHeader m_info;
    std::vector<RgbQuad> m_palette;
    std::vector<uint8_t> m_headerBuffer;
    std::vector<uint8_t> m_window;
    int32_t m_windowFirst = 0;
    int32_t m_windowCount = 0;
};

} // namespace vortal
