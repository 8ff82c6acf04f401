#pragma once

#include "core/base/cCollaborator.h"
#include "pipeline/frame/Tpipe.h"
#include "core/base/ImageLevels.h"
#include "core/base/ProcessTempFolder.h"
#include "core/images/TempFolderCleanup.h"
#include "core/images/TslotOwner.h"
#include "platform/os/FileLayer.h"
#include "platform/os/ProcessLock.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vortal {

class CImageRecord;

/// Where the store keeps its temporary folder. Empty fields take the engine's own: the folder
/// "VortalExpressTemp" of the private temporary folder, this process's id, and the lock check.
struct TempFolderPlan
{
    std::filesystem::path base;
    std::string processName;
    LivenessCheck check;
};

/// The model's store of images: it hands out image ids, owns one image record per id and the pipe of
/// each image, and owns the engine's per-process temporary folder, which it names, creates and cleans.
///
/// Published (default publisher): `kIMtempDirName` (pointer to the folder, a std::filesystem::path, made
/// on first use; a put of a std::filesystem::path* replaces it), `kIMimageString` (keyed: the record's
/// FixedWideString, null when none; a keyed put of a std::wstring* sets it), `kIMimageKind` (keyed),
/// `kIMimageCount` and `kIMimageIdList` (pointer to the ascending ImageIdList, valid until the next get).
///
/// Temporary folder: "<base>/<process id>". The base is kept as a path of its own. On first use the
/// folder is made, this engine takes a shared lock on its lock file, and the folders of processes that
/// have ended are removed (TempFolderCleanup). At destruction, after every record and pipe is gone, the
/// stale folders and then the own folder are removed, the own lock last.
///
/// No lock of its own: the model serialises access on the engine lock.
class CImageBase : public cCollaborator
{
public:
    /// Candidates tried by allocateImageId before it gives up.
    static constexpr int32_t kIdCandidates = 256;

    /// `files` carries the file work of every record's buffers; it must outlive the store.
    explicit CImageBase(CollaboratorHub* hub, TempFolderPlan plan = {},
                        const FileLayer& files = SystemFileLayer());
    ~CImageBase() override;

    using cCollaborator::CoPublisherGetPointer;
    using cCollaborator::CoPublisherGetValue;
    using cCollaborator::CoPublisherPutValue;

    int32_t CoPublisherGetValue(int32_t id) override;
    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override;
    void* CoPublisherGetPointer(int32_t id) override;
    void* CoPublisherGetPointer(int32_t id, uint32_t key) override;
    void CoPublisherPutValue(int32_t id, int32_t value, uint32_t key) override;
    void CoPublisherPutValue(int32_t id, void* pointer, uint32_t key) override;
    void CoPublisherPutValue(int32_t id, void* pointer) override;

    /// A new image id with its record; 0 when no id is free or the record cannot be kept.
    uint32_t newImage();
    /// The next free id (never 0), 0 when kIdCandidates candidates are all in use.
    uint32_t allocateImageId();
    [[nodiscard]] bool createRecord(uint32_t imageId);
    CImageRecord* findRecord(uint32_t imageId) const { return m_records.find(imageId); }
    bool hasRecord(uint32_t imageId) const { return findRecord(imageId) != nullptr; }
    void deleteRecord(uint32_t imageId);
    int16_t recordCount() const { return m_records.count(); }

    /// Keeps the image's pipe; false (and the pipe deleted) when the table is full.
    [[nodiscard]] bool setPipe(std::unique_ptr<Tpipe> pipe, uint32_t imageId);
    Tpipe* findPipe(uint32_t imageId) const { return m_pipes.find(imageId); }
    void deletePipe(uint32_t imageId);

    /// The temporary folder, named, made, locked and cleaned on the first call; empty when it is refused or
    /// could not be made or locked (the reason is logged).
    const std::filesystem::path& tempDirName();
    /// The folder that holds the process folders (set by the first tempDirName).
    const std::filesystem::path& baseFolder() const { return m_baseFolder; }
    /// Makes the temporary folder; true when it was made now. A refused folder is logged and the name
    /// emptied.
    bool createTempDirectory();
    /// At start: makes the own folder, holds its lock and removes stale folders. At the end: also the own
    /// folder, releasing its lock last.
    void cleanupTempDirectories(bool atStart);
    /// True while this engine holds the lock on its temporary folder.
    bool holdsFolderLock() const { return m_ownFolder.isHeld(); }

    /// The next id candidate (for tests of the wrap).
    void setNextId(uint32_t next) { m_nextId = next; }

private:
    void rebuildIdList();

    std::filesystem::path m_tempDirName;
    bool m_tempDirNamed = false;
    std::filesystem::path m_baseFolder;
    PrivateFolder m_base;
    TempFolderPlan m_plan;
    const FileLayer& m_files;
    ProcessFolder m_ownFolder;
    TslotOwner<CImageRecord> m_records;
    TslotOwner<Tpipe> m_pipes;
    uint32_t m_nextId = 1;
    ImageIdList m_idList;
};

} // namespace vortal
