/*
 * Moves a block of memory into a lazily created temporary file and removes that file with its
 * owner. SpillToFile drives the work: it creates the file if needed, writes the block unless the
 * file already matches it, and then frees the memory. The dirty flag and m_fileHoldsMemory
 * together decide whether the write can be skipped, so each change of memory or file has to keep
 * both up to date.
 */
#include "core/base/CFileBacker.h"

#include "core/base/Log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vortal {
namespace {

constexpr int kDetailLevel = 3;
constexpr size_t kMaxLineChars = 512;

} // namespace

void CFileBacker::LogBoth(const char* format, ...)
{
    // Tested before formatting, so a lower log level costs no more than this comparison.
    if (LogGetLevel() < kDetailLevel)
        return;
    char text[kMaxLineChars];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    LogLine(LogCategory::Sequence, kDetailLevel, text);
    LogLine(LogCategory::Pipelines, kDetailLevel, text);
}

CFileBacker::CFileBacker(const FileLayer& files) : m_files(files) {}

CFileBacker::~CFileBacker()
{
    RemoveBackingFile();
}

const FolderHandle& CFileBacker::Folder() const
{
    // Static, so that the returned reference stays valid while no folder is open.
    static const FolderHandle none;
    return m_folder ? m_folder->handle : none;
}

void CFileBacker::SetDirectory(const std::filesystem::path& folder)
{
    // A different folder drops the open handle; the next CreateBackingFile then opens the new one.
    if (folder != m_directory)
        m_folder.reset();
    m_directory = folder;
    m_directorySet = true;
}

Status CFileBacker::CreateBackingFile()
{
    if (m_fileCreated)
        return kErrNone;
    if (!m_directorySet || m_directory.empty())
        return LogError(kErrInvalid, "CFileBacker: no directory for the backing file");

    if (!m_folder) {
        std::shared_ptr<const PrivateFolder> folder = SharedPrivateFolder(m_directory);
        if (!folder->ok())
            return LogError(kErrTempFile, "CFileBacker: temporary folder refused: " + folder->refusal());
        m_folder = std::move(folder);
    }
    FileLayer::Created created = m_files.createUnique(Folder(), m_prefix, kFileSuffix);
    if (created.name.empty()) {
        const std::string text = "CFileBacker: cannot create a temporary file in " + m_directory.string() +
                                 ", errno " + std::to_string(created.error);
        return LogError(kErrTempFile, text);
    }
    m_fileName = m_directory / created.name;
    // The name is moved from here, so the full path has to be built first.
    m_shortName = std::move(created.name);
    m_fileCreated = true;
    m_fileHoldsMemory = false;
    LogBoth("CFileBacker Creating file %s", m_fileName.c_str());
    return kErrNone;
}

Status CFileBacker::SpillToFile()
{
    if (m_state != BackerState::kInMemory)
        return kErrNone;

    // Remembered so that a failed write removes just a file made by this call; an earlier one
    // stays.
    const bool madeNow = !m_fileCreated;
    if (madeNow && CreateBackingFile() != kErrNone)
        return LogError(kErrTempFile, "CFileBacker: no backing file to spill into");

    // A block loaded with kReadFromFile and never marked dirty skips the write and is simply
    // released.
    if (m_dirty || !m_fileHoldsMemory) {
        if (const Status written = writeMemoryToFile(); written != kErrNone) {
            if (madeNow)
                RemoveBackingFile();
            return written;
        }
    }
    releaseMemory();
    m_state = BackerState::kOnDisk;
    return kErrNone;
}

Status CFileBacker::writeMemoryToFile()
{
    int error = 0;
    LayerFile file = LayerFile::open(m_files, Folder(), m_shortName, FileLayer::Access::kWriteReplace, error);
    if (file.isOpen()) {
        const FileLayer::Moved written = file.writeAll(std::as_bytes(Memory()), 0);
        error = written.error;
        // Closing can report a write error too, so it counts as failure, but an earlier error is
        // the one kept.
        const int closeError = file.close();
        if (error == 0)
            error = closeError;
    }
    if (error != 0) {
        // The file may now be partly overwritten, so it can't pass for a copy; m_dirty stays as it
        // was.
        m_fileHoldsMemory = false;
        const std::string text = "CFileBacker: writing " + std::to_string(m_size) + " bytes to " +
                                 m_fileName.string() + " failed: " + std::strerror(error);
        return LogError(kErrTempFile, text);
    }
    m_dirty = false;
    m_fileHoldsMemory = true;
    LogBoth("CFileBacker Wrote %llu bytes to file %s", static_cast<unsigned long long>(m_size),
            m_fileName.c_str());
    return kErrNone;
}

void CFileBacker::RemoveBackingFile()
{
    if (!m_fileCreated)
        return;
    LogBoth("CFileBacker Deleting file %s", m_fileName.c_str());
    (void)m_files.remove(Folder(), m_shortName); // a file that cannot be deleted is left to the clean-up
    m_fileCreated = false;
    m_fileHoldsMemory = false;
    m_fileName.clear();
    m_shortName = kNoShortName;
}

void CFileBacker::SetMemory(std::unique_ptr<uint8_t[]> block, uint64_t size, MemorySource source)
{
    m_memory = std::move(block);
    // A null block gets size 0 whatever the caller passed, yet the state still becomes kInMemory.
    m_size = m_memory ? size : 0;
    m_state = BackerState::kInMemory;
    m_dirty = source == MemorySource::kNewData;
    // Without a backing file the claim of a matching copy is ignored, so the next spill writes the
    // block.
    m_fileHoldsMemory = source == MemorySource::kReadFromFile && m_fileCreated;
}

void CFileBacker::SetState(BackerState state)
{
    if (state != BackerState::kInMemory)
        releaseMemory();
    m_state = state;
}

void CFileBacker::releaseMemory()
{
    m_memory.reset();
    m_size = 0;
    m_dirty = false;
    // With no block left there is nothing for the file to match; SetMemory decides this afresh for
    // the next one.
    m_fileHoldsMemory = false;
}

} // namespace vortal
