#pragma once

#include "core/base/Status.h"
#include "platform/os/FileLayer.h"
#include "platform/os/FolderHandle.h"
#include "platform/os/TempFolder.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace vortal {

/// Where a storage object's data is.
enum class BackerState : int32_t
{
    kEmpty = 0,    ///< no data
    kInMemory = 1, ///< the data is in the memory block (the file may hold a copy)
    kOnDisk = 2    ///< the data is in the backing file only
};

/// The part of a storage object that owns one temporary file and, optionally, a block of memory that can
/// be moved into that file. Derived classes fill the memory or write the file themselves; this class
/// names, creates, fills from memory and deletes the file.
///
/// The file is "qzf<1-4 hex digits>.tmp" (or the owner's own prefix, `SetFilePrefix`) in the folder given by
/// `SetDirectory` (the engine's per-process temporary folder), created exclusively with mode 0600 on first
/// need, and deleted with its owner. The folder must exist and be a private folder of this user (a link, a
/// foreign folder or a missing one is refused); it is held open from the first file on (one descriptor for all
/// the files of a folder), and the file is made, opened and deleted relative to it, so that whatever comes to
/// stand at the folder's path later is never used.
///
/// No data is lost by a spill: the memory is written unless the file is known to hold exactly it (written
/// by an earlier spill, or the block was loaded from it), and it is released only after a complete write.
///
/// Not thread-safe: one job uses a storage object at a time.
class CFileBacker
{
public:
    /// Prefix and suffix of backing file names.
    static constexpr const char* kFilePrefix = "qzf";
    static constexpr const char* kFileSuffix = ".tmp";
    /// Short name shown in log lines until a file exists.
    static constexpr const char* kNoShortName = "-------";

    /// Empty, no memory, no file, no directory. The layer must outlive the object.
    explicit CFileBacker(const FileLayer& files = SystemFileLayer());
    virtual ~CFileBacker();
    CFileBacker(const CFileBacker&) = delete;
    CFileBacker& operator=(const CFileBacker&) = delete;

    /// The folder in which the backing file will be made. Owners set it right after construction.
    void SetDirectory(const std::filesystem::path& folder);
    /// The prefix of the backing file's name for files made from now on ("qzf" unless an owner names its
    /// own, so that a stage's files can be told apart).
    void SetFilePrefix(std::string prefix) { m_prefix = std::move(prefix); }
    const std::string& FilePrefix() const { return m_prefix; }

    /// Makes the backing file when none exists yet; keeps an existing one. kErrInvalid without a
    /// directory, kErrTempFile when the folder is refused or the system cannot make a file there.
    [[nodiscard]] Status CreateBackingFile();

    /// Moves the data of the memory block into the file and releases the block (state 1 -> 2). Nothing
    /// to do in states 0 and 2. kErrTempFile when no file can be made or the write fails; the data then
    /// stays in memory, still marked dirty, and a file made for this spill is removed again.
    [[nodiscard]] Status SpillToFile();

    /// Deletes the backing file when one exists. The memory and the state are left as they are.
    void RemoveBackingFile();

    BackerState State() const { return m_state; }
    /// True when the memory holds data that the file does not.
    bool Dirty() const { return m_dirty; }
    /// Bytes in the memory block.
    uint64_t Size() const { return m_size; }
    std::span<uint8_t> Memory() const { return {m_memory.get(), m_memory ? m_size : 0}; }
    bool HasFile() const { return m_fileCreated; }
    bool HasDirectory() const { return m_directorySet; }
    const std::filesystem::path& Directory() const { return m_directory; }
    /// Full path of the backing file; empty while none exists.
    const std::filesystem::path& FileName() const { return m_fileName; }
    /// The file name without its folder, or "-------" while no file exists.
    const std::string& ShortName() const { return m_shortName; }

protected:
    /// Where a block handed to `SetMemory` comes from.
    enum class MemorySource : uint8_t
    {
        kNewData,     ///< data the file does not hold: dirty
        kReadFromFile ///< a copy of the backing file's contents: clean
    };

    /// Takes over a block of `size` bytes as the data and enters state 1.
    void SetMemory(std::unique_ptr<uint8_t[]> block, uint64_t size, MemorySource source);
    /// The memory was changed and the file no longer holds it.
    void MarkDirty() { m_dirty = true; }
    /// Sets the state after the derived class wrote or emptied the file. kEmpty and kOnDisk release the
    /// memory block.
    void SetState(BackerState state);
    const FileLayer& Files() const { return m_files; }
    /// The folder of the backing file, open once a file has been made in it.
    const FolderHandle& Folder() const;
    /// One detail line (level 3) in both job logs, "Sequence" and "Pipelines"; at most 511 characters.
    static void LogBoth(const char* format, ...) __attribute__((format(printf, 1, 2)));

private:
    void releaseMemory();
    [[nodiscard]] Status writeMemoryToFile();

    const FileLayer& m_files;
    BackerState m_state = BackerState::kEmpty;
    bool m_dirty = false;
    /// The file holds exactly the memory block's data.
    bool m_fileHoldsMemory = false;
    uint64_t m_size = 0;
    std::unique_ptr<uint8_t[]> m_memory;
    bool m_fileCreated = false;
    bool m_directorySet = false;
    std::filesystem::path m_fileName;
    std::filesystem::path m_directory;
    /// Shared with the other files of the folder (SharedPrivateFolder).
    std::shared_ptr<const PrivateFolder> m_folder;
    std::string m_shortName = kNoShortName;
    std::string m_prefix = kFilePrefix;
};

} // namespace vortal
