/*
 * Gives a save an all-or-nothing result by writing to a temporary beside the target. prepare makes
 * the temporary, filled with the old file's bytes for an append; the writers work on the path that
 * temporary() gives; commit sets the mode and renames. m_temporary carries the state: it is
 * non-empty while a temporary is pending, and discard, which prepare and the destructor also run,
 * removes the file it names.
 */
#include "pipeline/files/save/SaveTarget.h"

#include "core/base/Log.h"
#include "pipeline/files/bitmap/CMemMappedBmpFile.h"

#include <system_error>
#include <vector>

namespace vortal {
namespace {

constexpr size_t kCopyChunk = 1 << 20;

/// A target that exists and is neither a file nor a link (a folder, a device, a FIFO, a socket) is never
/// replaced: the answer is what opening such a thing for writing maps to (EISDIR and ENXIO: 17).
Status refuseNonFile(const FileLayer::Entry& entry)
{
    if (!entry.exists || entry.regular || entry.link)
        return kErrNone;
    return LogError(kErrFileAccess, "the save's target is not a file");
}

} // namespace

SaveTarget::SaveTarget(const FileLayer& layer, std::filesystem::path target)
    : m_layer(layer), m_target(std::move(target)), m_place(FilePlace::of(m_target))
{}

SaveTarget::~SaveTarget()
{
    discard();
}

std::filesystem::path SaveTarget::temporary() const
{
    return m_temporary.empty() ? std::filesystem::path() : m_place.pathOf(m_temporary);
}

FilePlace SaveTarget::existingFile() const
{
    const FileLayer::Entry entry = m_layer.inspect(m_place.folder, m_place.name);
    if (!entry.link)
        return entry.regular ? FilePlace::of(m_place.path()) : FilePlace();
    // A link that cannot be resolved, such as a dangling one, gives a closed place, which the
    // callers take as no old file.
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(m_place.path(), error);
    return error ? FilePlace() : FilePlace::of(resolved);
}

uint64_t SaveTarget::existingBytes() const
{
    if (!m_place.isOpen())
        return 0;
    const FilePlace existing = existingFile();
    return existing.isOpen() ? m_layer.inspect(existing.folder, existing.name).size : 0;
}

Status SaveTarget::prepare(bool append)
{
    // A second prepare must not leave the first temporary behind.
    discard();
    // The folder may have been missing at construction, so it is tried again.
    if (!m_place.isOpen())
        m_place = FilePlace::of(m_target);
    if (!m_place.isOpen())
        return LogError(kErrDriveUnavailable, "the target's folder cannot be opened");
    if (const Status refused = refuseNonFile(m_layer.inspect(m_place.folder, m_place.name)); refused != kErrNone)
        return refused;
    // Made in the target's own folder, so that the rename does not have to cross file systems.
    const FileLayer::Created created = m_layer.createUnique(m_place.folder, ".vortal-save-", ".tmp");
    if (created.error != 0)
        return CMemMappedBmpFile::mapErrno(created.error, kErrFileAccess);
    // Stored before the copy: if a step below fails, discard still knows which file to remove.
    m_temporary = created.name;
    const FilePlace existing = append ? existingFile() : FilePlace();
    if (!existing.isOpen())
        return kErrNone;

    int error = 0;
    LayerFile from = LayerFile::open(m_layer, existing.folder, existing.name, FileLayer::Access::kRead, error);
    if (!from.isOpen())
        return CMemMappedBmpFile::mapErrno(error, kErrFileAccess);
    LayerFile to = LayerFile::open(m_layer, m_place.folder, m_temporary, FileLayer::Access::kWrite, error);
    if (!to.isOpen())
        return CMemMappedBmpFile::mapErrno(error, kErrFileAccess);
    std::vector<std::byte> chunk(kCopyChunk);
    // Both files use the same offset. A read of 0 bytes is the end, so an empty old file copies
    // nothing.
    for (uint64_t at = 0;;) {
        const FileLayer::Moved read = from.readAll(chunk, at);
        if (read.error != 0)
            return CMemMappedBmpFile::mapErrno(read.error, kErrFileAccess);
        if (read.bytes == 0)
            break;
        const FileLayer::Moved written = to.writeAll(std::span(chunk).first(read.bytes), at);
        if (written.error != 0)
            return CMemMappedBmpFile::mapErrno(written.error, kErrFileAccess);
        at += read.bytes;
    }
    // Closing can report a write error that came late, so its result counts.
    const int closed = to.close();
    return closed != 0 ? CMemMappedBmpFile::mapErrno(closed, kErrCloseFailed) : kErrNone;
}

Status SaveTarget::commit()
{
    if (m_temporary.empty())
        return LogError(kErrInvalid, "no file was written");
    const FileLayer::Entry replaced = m_layer.inspect(m_place.folder, m_place.name);
    if (const Status refused = refuseNonFile(replaced); refused != kErrNone) {
        discard(); // it became one while the save ran
        return refused;
    }
    // Only a regular target hands on its mode; a new name or a replaced link gets the default for
    // new files.
    const uint32_t mode = replaced.regular ? replaced.mode : FileLayer::newFileMode();
    int error = 0;
    {
        // The block ends the file's use before the rename. A failed open leaves its code in
        // `error`, which skips the rename.
        LayerFile file = LayerFile::open(m_layer, m_place.folder, m_temporary, FileLayer::Access::kWrite, error);
        if (file.isOpen())
            error = file.setMode(mode);
    }
    if (error == 0)
        error = m_layer.rename(m_place.folder, m_temporary, m_place.name);
    if (error != 0) {
        discard();
        return CMemMappedBmpFile::mapErrno(error, kErrFileAccess);
    }
    // The temporary's name is gone after the rename; clearing it makes a later discard do nothing
    // and a second commit fail with kErrInvalid.
    m_temporary.clear();
    return kErrNone;
}

void SaveTarget::discard()
{
    if (!m_temporary.empty()) {
        (void)m_layer.remove(m_place.folder, m_temporary);
        m_temporary.clear();
    }
}

} // namespace vortal
