#pragma once

#include "core/base/Status.h"
#include "platform/os/FileLayer.h"

#include <cstdint>
#include <filesystem>

namespace vortal {

/// The output of one save: a temporary file in the target's folder that the writers fill, renamed over the
/// target only when the save succeeds, so that a failed or cancelled save leaves the target as it was
/// (a multi-page file keeps its pages) and no temporary behind.
///
/// The result gets the replaced file's permission bits, or a new file's (0666 less the umask). A target
/// that is a symbolic link is replaced itself by the rename, and the file it points to is never written;
/// an append copies that file's pages into the temporary first. A target that exists and is neither a
/// regular file nor a link (a folder, a device, a FIFO, a socket) is refused with 17 before anything is
/// written, and again before the rename.
class SaveTarget
{
public:
    SaveTarget(const FileLayer& layer, std::filesystem::path target);
    ~SaveTarget();
    SaveTarget(const SaveTarget&) = delete;
    SaveTarget& operator=(const SaveTarget&) = delete;

    /// Makes the temporary, a copy of the existing target when `append` and there is one. System errors
    /// map as the BMP file's do (the default 17).
    Status prepare(bool append);
    /// Gives the temporary its permission bits and renames it over the target.
    Status commit();
    /// Removes the temporary (a failed save).
    void discard();

    const std::filesystem::path& target() const { return m_target; }
    /// The temporary's full path; empty before `prepare`.
    std::filesystem::path temporary() const;
    /// Bytes of the existing target (the file a link points to); 0 when there is none.
    uint64_t existingBytes() const;

private:
    /// The file whose pages an append keeps: the target, or the file its link points to.
    FilePlace existingFile() const;

    const FileLayer& m_layer;
    std::filesystem::path m_target;
    FilePlace m_place;       ///< the target's folder and name
    std::string m_temporary; ///< the temporary's name in that folder
};

} // namespace vortal
