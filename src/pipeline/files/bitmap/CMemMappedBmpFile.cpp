/*
 * Writes a BMP file through one movable window of rows. create lays down the headers and, for
 * large files, reserves the space; setWindow then flushes the old window and opens a zeroed one,
 * which the caller fills through rowAddress; close flushes the last window and can cut the image
 * to fewer rows. Rows are numbered from the top but stored bottom-up in both the window and the
 * file, so a window goes out in a single write. The size of the packed header buffer is the base
 * of every row offset, so it must be built before any row is placed.
 */
#include "pipeline/files/bitmap/CMemMappedBmpFile.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/TimageMap.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace vortal {

// Only a reference to the layer is kept, so the layer must outlive this object.
CMemMappedBmpFile::CMemMappedBmpFile(CollaboratorHub* hub, const FileLayer& layer) : cCollaborator(hub), m_layer(layer)
{}

// A row count of 0 leaves the height as it is; the status is lost here, so callers that need it
// must call close themselves.
CMemMappedBmpFile::~CMemMappedBmpFile()
{
    (void)close(0);
}

Status CMemMappedBmpFile::mapErrno(int error, Status defaultCode)
{
    Status code = defaultCode;
    switch (error) {
    case 0: return kErrNone;
    case EMFILE:
    case ENFILE: code = kErrOpenFailed; break;
    case EACCES:
    case EPERM: code = kErrFileAccess; break;
    case EROFS:
    case ENODEV: code = kErrDriveUnavailable; break;
    case ENOSPC:
    case EDQUOT: code = kErrTempFile; break;
    default: break;
    }
    return LogError(code, "MemMapBmp");
}

void CMemMappedBmpFile::packHeader()
{
    // The buffer's size is what headerBytes returns: with 256 palette entries, 14 + 40 + 1024 =
    // 1078, which is where the rows begin.
    m_headerBuffer.assign(kFileHeaderBytes + kInfoHeaderBytes + m_palette.size() * kPaletteEntryBytes, 0);
    serialise(m_fileHeader, std::span<uint8_t, kFileHeaderBytes>(m_headerBuffer.data(), kFileHeaderBytes));
    const std::vector<uint8_t> info = packInfo(m_info, m_palette);
    std::copy(info.begin(), info.end(), m_headerBuffer.begin() + kFileHeaderBytes);
}

Status CMemMappedBmpFile::create(const TimageMap& map, const std::filesystem::path& path, const Tpalette256* list)
{
    // A file still open from an earlier create is closed without writing its window; call close
    // first to keep those rows.
    closeHandle();
    m_window.clear();
    m_windowFirst = m_windowCount = 0;
    m_palette.assign(static_cast<size_t>(paletteEntriesFor(map)), RgbQuad{});
    if (!fillFileHeader(map, m_fileHeader, m_info, m_palette, list != nullptr ? list : map.palette()))
        return LogError(kErrInvalid, "MemMapBmp: no pixel layout");
    // Must precede the size computation, which reads headerBytes.
    packHeader();
    const int64_t size = headerBytes() + int64_t{m_info.biHeight} * stride();
    int error = 0;
    m_place = FilePlace::of(path);
    m_file = LayerFile::open(m_layer, m_place.folder, m_place.name, FileLayer::Access::kWriteReplace, error);
    if (!m_file.isOpen())
        return mapErrno(error, kErrDriveUnavailable);
    if (size > kMaxFileBytes) {
        closeHandle();
        return LogError(kErrFileTooLarge, "MemMapBmp");
    }
    Status result = preExtend(size);
    if (result == kErrNone)
        result = writeHeader();
    if (result != kErrNone)
        closeHandle();
    return result;
}

Status CMemMappedBmpFile::writeHeader()
{
    const FileLayer::Moved moved = m_file.writeAll(std::as_bytes(std::span(m_headerBuffer)), 0);
    return moved.error != 0 ? mapErrno(moved.error, kErrFileAccess) : kErrNone;
}

bool CMemMappedBmpFile::tick()
{
    CoPostMessage(kIMprogress);
    (void)Hub()->Services().lock.handOver();
    // Read after the lock has been offered, so a cancel set by a client during the handover is
    // seen in this same tick.
    return CoGetValue(kIMcancelLevel) != 0;
}

Status CMemMappedBmpFile::preExtend(int64_t size)
{
    if (!m_file.isOpen())
        return LogError(kErrInvalid, "MemMapBmp: no file");
    if (size < kPreExtendFrom)
        return kErrNone;
    int error = m_file.resize(static_cast<uint64_t>(size));
    bool cancelled = false;
    const std::vector<std::byte> zeros(static_cast<size_t>(kPieceBytes));
    for (int64_t o = 0; error == 0 && o < size; o += kPieceStep) {
        if (tick()) {
            cancelled = true;
            break;
        }
        // Each piece goes one step ahead of o, and the last one ends exactly at the end of the
        // file. For 52428800 bytes, o = 0 writes at 1048576, while o = 51380224 would reach the
        // size itself and so writes at 52427776.
        const int64_t at = o + kPieceStep < size ? o + kPieceStep : std::max<int64_t>(0, size - kPieceBytes);
        // Cuts the piece when fewer than 1024 bytes remain, so that it never makes the file longer
        // than size.
        const int64_t length = std::min<int64_t>(kPieceBytes, size - at);
        error = m_file.writeAll(std::span(zeros).first(static_cast<size_t>(length)), static_cast<uint64_t>(at)).error;
    }
    // tick stands first so that it runs even after a cancel or an error; a cancel then takes
    // precedence over a write error.
    cancelled = tick() || cancelled;
    if (cancelled)
        return LogError(kErrCancelled, "MemMapBmp: cancelled");
    return error != 0 ? mapErrno(error, kErrFileAccess) : kErrNone;
}

// The height is a parameter because shrink needs a row's place in both the old and the shortened
// image.
int64_t CMemMappedBmpFile::rowFileOffset(int32_t row, int32_t height) const
{
    return headerBytes() + (int64_t{height} - row - 1) * stride();
}

uint8_t* CMemMappedBmpFile::rowAddress(int32_t row)
{
    if (m_windowCount <= 0 || row < m_windowFirst || row >= m_windowFirst + m_windowCount)
        return nullptr;
    // With a window of rows 20 to 29, row 29 is at the start of the buffer and row 20 lies 9
    // strides in.
    return m_window.data() + (int64_t{m_windowCount} - (row - m_windowFirst) - 1) * stride();
}

Status CMemMappedBmpFile::setWindow(int32_t first, int32_t count)
{
    if (count == 0 || (first == m_windowFirst && count == m_windowCount))
        return kErrNone;
    if (first < 0 || count < 0 || int64_t{first} + count > height())
        return LogError(kErrInvalid, "MemMapBmp: rows outside the image");
    // Must run while m_windowFirst and m_windowCount still describe the old rows, since they give
    // its place in the file.
    if (const Status flushed = flushWindow(); flushed != kErrNone)
        return flushed;
    try {
        // Rows already in the file are not read back: a window placed over them starts as zeros
        // and replaces them at the next flush, so windows should not overlap.
        m_window.assign(static_cast<size_t>(int64_t{count} * stride()), 0); // pad bytes stay 0
    } catch (const std::bad_alloc&) {
        // With a count of 0, rowAddress returns null and flushWindow writes nothing.
        m_windowCount = 0;
        return LogError(kErrNoMemory, "MemMapBmp: window");
    }
    m_windowFirst = first;
    m_windowCount = count;
    return kErrNone;
}

Status CMemMappedBmpFile::flushWindow()
{
    if (!m_file.isOpen() || m_windowCount <= 0 || m_window.empty())
        return kErrNone;
    // This is the offset of the window's bottom row. In an image of 100 rows, a window of rows 20
    // to 29 starts 100 - 20 - 10 = 70 strides after the headers.
    const int64_t at = headerBytes() + (int64_t{height()} - m_windowFirst - m_windowCount) * stride();
    const FileLayer::Moved moved = m_file.writeAll(std::as_bytes(std::span(m_window)), static_cast<uint64_t>(at));
    if (moved.error != 0) {
        // Later flushes find no open file and return kErrNone, so the caller must keep the status
        // returned here.
        closeHandle();
        return mapErrno(moved.error, kErrFileAccess);
    }
    return kErrNone;
}

// Keeps the top rows by moving them towards the start of the file, over the bottom rows being
// dropped. It relies on close to flush the window first and to pass a positive count.
Status CMemMappedBmpFile::shrink(int32_t rows)
{
    const int32_t fullHeight = height();
    if (rows >= fullHeight)
        return kErrNone;
    // The layer opens a file one way: the rows are read back through a reading handle of their own.
    int error = 0;
    const LayerFile reader = LayerFile::open(m_layer, m_place.folder, m_place.name, FileLayer::Access::kRead, error);
    if (!reader.isOpen())
        return mapErrno(error, kErrLineRange);
    std::vector<std::byte> row(static_cast<size_t>(stride()));
    // Going from the lowest kept row upwards, each write lands below the rows still to be read.
    // Cutting 10 rows to 6 moves row 5 from slot 4 to slot 0 and finally row 0 from slot 9 to slot
    // 5; starting with row 0 would overwrite row 4 in slot 5.
    for (int32_t r = rows - 1; r >= 0; --r) {
        const FileLayer::Moved read = reader.readAll(row, static_cast<uint64_t>(rowFileOffset(r, fullHeight)));
        if (read.error != 0)
            return mapErrno(read.error, kErrLineRange);
        if (read.bytes != row.size())
            return LogError(kErrLineRange, "MemMapBmp: a row is missing");
        const FileLayer::Moved written = m_file.writeAll(row, static_cast<uint64_t>(rowFileOffset(r, rows)));
        if (written.error != 0)
            return mapErrno(written.error, kErrFileAccess);
    }
    m_info.biHeight = rows;
    // Counts padded rows for every bit depth, whereas bfSize uses the real stride: a 16-bit row of
    // 3 pixels counts 8 bytes here and 6 there.
    m_info.biSizeImage = static_cast<uint32_t>((int64_t{m_info.biBitCount} * m_info.biWidth + 31) / 32 * 4 * rows);
    m_fileHeader.bfSize = static_cast<uint32_t>(stride() * rows + m_fileHeader.bfOffBits);
    packHeader();
    if (const Status header = writeHeader(); header != kErrNone)
        return header;
    // Cut last, because the moves above read from the part being removed.
    error = m_file.resize(static_cast<uint64_t>(headerBytes() + stride() * rows));
    return error != 0 ? mapErrno(error, kErrFileAccess) : kErrNone;
}

void CMemMappedBmpFile::closeHandle()
{
    (void)m_file.close();
}

Status CMemMappedBmpFile::close(int32_t rows)
{
    const Status flushed = flushWindow();
    Status shrunk = kErrNone;
    if (m_file.isOpen() && flushed == kErrNone && rows > 0)
        shrunk = shrink(rows);
    // Closed here directly rather than through closeHandle, which discards the error.
    const int closeError = m_file.close();
    m_window.clear();
    m_windowFirst = m_windowCount = 0;
    // The earliest failure is the one returned; the file is closed and the window cleared in every
    // case.
    if (flushed != kErrNone)
        return flushed;
    if (shrunk != kErrNone)
        return shrunk;
    return closeError != 0 ? mapErrno(closeError, kErrCloseFailed) : kErrNone;
}

} // namespace vortal
