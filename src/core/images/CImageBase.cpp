/*
 * Keeps image records and pipes in two tables keyed by image id, and answers hub gets and puts
 * from them. Keyed gets handle their own ids first and hand the rest to the unkeyed form. The
 * temporary folder is lazy: the first request for its name picks the base, locks the process
 * folder and clears stale ones, while a put of a path takes the place of that step. Destruction
 * depends on order: ids are withdrawn, then records and pipes go, then the folder.
 */
#include "core/images/CImageBase.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/ProcessTempFolder.h"
#include "core/images/CImageRecord.h"
#include "platform/os/FileLayer.h"
#include "platform/os/FolderHandle.h"
#include "platform/os/TempFolder.h"

#include <algorithm>
#include <array>

namespace vortal {
namespace {

constexpr std::array<int32_t, 5> kPublished = {kIMtempDirName, kIMimageString, kIMimageKind, kIMimageCount,
                                               kIMimageIdList};

// Wraps from UINT32_MAX to 1, because 0 means "no image" to the callers.
uint32_t nextCandidate(uint32_t id)
{
    return id == UINT32_MAX ? 1 : id + 1;
}

} // namespace

CImageBase::CImageBase(CollaboratorHub* hub, TempFolderPlan plan, const FileLayer& files)
    : cCollaborator(hub), m_plan(std::move(plan)), m_files(files)
{
    if (m_plan.processName.empty())
        m_plan.processName = ProcessIdText();
    if (!m_plan.check)
        m_plan.check = LockLiveness;
    // Published last, when the plan is complete, since an id can be requested from here on.
    for (const int32_t id : kPublished)
        CoPublish(id);
}

CImageBase::~CImageBase()
{
    for (const int32_t id : kPublished)
        CoUnpublish(id);
    m_records.clear();
    m_pipes.clear();
    // Last, so that no record or pipe still holds a file in the folder.
    if (m_tempDirNamed)
        cleanupTempDirectories(false);
}

// The cursor moves on even when a candidate is free, so a deleted id is not reused at once. With
// m_nextId at 5 and ids 5 and 6 taken, the result is 7 and m_nextId becomes 8. Nothing is reserved
// until createRecord runs.
uint32_t CImageBase::allocateImageId()
{
    for (int32_t tried = 0; tried < kIdCandidates; ++tried) {
        const uint32_t candidate = m_nextId;
        m_nextId = nextCandidate(m_nextId);
        if (!hasRecord(candidate))
            return candidate;
    }
    return 0;
}

bool CImageBase::createRecord(uint32_t imageId)
{
    if (imageId == 0 || hasRecord(imageId))
        return false;
    return m_records.put(imageId, std::make_unique<CImageRecord>(Hub(), imageId, m_files));
}

uint32_t CImageBase::newImage()
{
    const uint32_t id = allocateImageId();
    return id != 0 && createRecord(id) ? id : 0;
}

void CImageBase::deleteRecord(uint32_t imageId)
{
    m_records.take(imageId).reset();
}

bool CImageBase::setPipe(std::unique_ptr<Tpipe> pipe, uint32_t imageId)
{
    return m_pipes.put(imageId, std::move(pipe));
}

void CImageBase::deletePipe(uint32_t imageId)
{
    m_pipes.take(imageId).reset();
}

const std::filesystem::path& CImageBase::tempDirName()
{
    if (m_tempDirNamed)
        return m_tempDirName;
    // Set before the work, so a refused base is not tried again: later calls return the empty
    // name.
    m_tempDirNamed = true;
    m_base = m_plan.base.empty() ? EngineTempFolder() : EnsurePrivateFolder(m_plan.base);
    m_baseFolder = m_base.usablePath();
    LogMessage(LogCategory::Pipelines, 3, "CImageBase::tempDirName() m_TempDirectoryName =  %s",
               m_baseFolder.parent_path().c_str());
    LogMessage(LogCategory::Pipelines, 3,
               "CImageBase::tempDirName(), appending VTXTemp: m_TempDirectoryName =  %s",
               m_baseFolder.c_str());
    if (m_baseFolder.empty()) {
        (void)LogError(kErrTempFile, "temporary folder refused: " + m_base.refusal());
        return m_tempDirName;
    }
    LogMessage(LogCategory::Pipelines, 3,
               "CImageBase::tempDirName(), appending procStr: m_TempDirectoryName =  %s",
               (m_baseFolder / m_plan.processName).c_str());
    // This call fills m_tempDirName from the locked process folder.
    cleanupTempDirectories(true);
    return m_tempDirName;
}

bool CImageBase::createTempDirectory()
{
    if (m_tempDirName.empty())
        return false;
    // Must be probed before EnsurePrivateFolder, after which the folder exists either way. False
    // is also the result on failure; only the emptied name tells the two apart.
    const bool existed = FolderHandle::open(m_tempDirName).isOpen();
    const PrivateFolder folder = EnsurePrivateFolder(m_tempDirName);
    if (!folder.ok()) {
        (void)LogError(kErrTempFile, "temporary folder refused: " + folder.refusal());
        m_tempDirName.clear();
        return false;
    }
    return !existed;
}

void CImageBase::cleanupTempDirectories(bool atStart)
{
    if (m_baseFolder.empty())
        return;
    const TempFolderCleanup cleanup(m_baseFolder, m_plan.processName, CurrentUserId(), m_plan.check);
    if (!atStart) {
        cleanup.removeAtEnd(m_ownFolder.lock());
        return;
    }
    // A repeated start call keeps the lock already held and only removes stale folders.
    if (!m_ownFolder.isHeld()) {
        // Empty when the folder could not be made or locked (the reason is logged).
        m_ownFolder = HoldProcessFolder(m_base, m_plan.processName);
        m_tempDirName = m_ownFolder.path();
    }
    cleanup.removeStale();
}

void CImageBase::rebuildIdList()
{
    m_idList.clear();
    // The cast comes before the sort, so the order is signed: ids from 0x80000000 up come ahead of
    // 1.
    m_records.forEach([this](uint32_t key, CImageRecord*) { m_idList.push_back(static_cast<int32_t>(key)); });
    std::sort(m_idList.begin(), m_idList.end());
}

int32_t CImageBase::CoPublisherGetValue(int32_t id)
{
    return id == kIMimageCount ? m_records.count() : 0;
}

int32_t CImageBase::CoPublisherGetValue(int32_t id, uint32_t key)
{
    if (id == kIMimageKind) {
        const CImageRecord* record = findRecord(key);
        return record != nullptr ? record->kind() : 0;
    }
    // The key is ignored here, so kIMimageCount gives the same total under any key.
    return CoPublisherGetValue(id);
}

void* CImageBase::CoPublisherGetPointer(int32_t id)
{
    switch (id) {
    case kIMtempDirName:
        // Called for its side effect; the pointer handed out is to the member, so it shows later
        // changes of the name.
        tempDirName();
        return &m_tempDirName;
    case kIMimageIdList:
        rebuildIdList();
        return &m_idList;
    default:
        return nullptr;
    }
}

void* CImageBase::CoPublisherGetPointer(int32_t id, uint32_t key)
{
    if (id == kIMimageString) {
        const CImageRecord* record = findRecord(key);
        return record != nullptr ? record->text() : nullptr;
    }
    return CoPublisherGetPointer(id);
}

void CImageBase::CoPublisherPutValue(int32_t id, int32_t value, uint32_t key)
{
    if (id != kIMimageKind)
        return;
    if (CImageRecord* record = findRecord(key))
        record->setKind(value);
}

void CImageBase::CoPublisherPutValue(int32_t id, void* pointer, uint32_t key)
{
    if (id != kIMimageString || pointer == nullptr)
        return;
    // The cast is unchecked, so the caller must pass a std::wstring. A key without a record
    // changes nothing.
    if (CImageRecord* record = findRecord(key))
        record->setText(*static_cast<const std::wstring*>(pointer));
}

void CImageBase::CoPublisherPutValue(int32_t id, void* pointer)
{
    if (id != kIMtempDirName || pointer == nullptr)
        return;
    // Stops a later tempDirName from replacing this path. If no name was requested before,
    // m_baseFolder stays empty, so no lock is taken and the cleanup at destruction returns early.
    // Otherwise the cleanup still works on the earlier process folder, not on this path.
    m_tempDirNamed = true;
    m_tempDirName = *static_cast<const std::filesystem::path*>(pointer);
    LogMessage(LogCategory::Pipelines, 3, "CImageBase::CoPublisherPutValue theValue =  %s",
               m_tempDirName.c_str());
    (void)createTempDirectory();
}

} // namespace vortal
