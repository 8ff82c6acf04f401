/*
 * Deletes leftover process folders below a base folder that must belong to the given user.
 * removeStale() relies on the liveness check to say that another process has ended, while
 * removeAtEnd() runs that pass first and then upgrades the own shared lock; both hand the folder
 * to removeFolder(), which empties it before removing it. Whatever cannot be decided or deleted
 * stays.
 */
#include "core/images/TempFolderCleanup.h"

#include "core/base/ProcessTempFolder.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace vortal {
namespace {

/// Prefixes of the engine's temporary files, deleted in this order: file-backed buffers, then spools.
constexpr std::array<const char*, 2> kEngineFilePrefixes = {"qzf", "qzp"};
constexpr std::string_view kEngineFileSuffix = ".tmp";

} // namespace

FolderProcess LockLiveness(const FolderHandle& base, const std::string& name, ProcessLock* lock)
{
    const FolderHandle folder = base.openSub(name);
    if (!folder.isOpen())
        return FolderProcess::kUnknown;
    // When taken, the lock stays in the caller's object, which keeps the folder claimed during the
    // removal.
    switch (ProcessLock::tryExclusive(folder, kProcessLockFileName, CurrentUserId(), lock)) {
    case ProcessLock::Outcome::kTaken:
        return FolderProcess::kEnded;
    case ProcessLock::Outcome::kHeld:
        return FolderProcess::kRunning;
    case ProcessLock::Outcome::kUnknown:
        break;
    }
    return FolderProcess::kUnknown;
}

TempFolderCleanup::TempFolderCleanup(std::filesystem::path base, std::string ownName, uint32_t owner,
                                     LivenessCheck check)
    : m_base(std::move(base)), m_ownName(std::move(ownName)), m_owner(owner), m_check(std::move(check))
{}

bool TempFolderCleanup::isProcessFolderName(const std::string& name)
{
    const bool digits =
        !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    // "0012" passes, while "", "12a" and "000" do not.
    return digits && name.find_first_not_of('0') != std::string::npos;
}

bool TempFolderCleanup::isEngineFileName(const std::string& name, const char* prefix)
{
    const std::string_view text(name);
    const std::string_view start(prefix);
    // The size test has to come first: for the name "qzf" it asks for 3 + 4 = 7 characters and
    // stops, where 3 - 4 would wrap round and make substr throw. It also keeps prefix and suffix
    // from overlapping.
    return text.size() >= start.size() + kEngineFileSuffix.size() && text.substr(0, start.size()) == start &&
           text.substr(text.size() - kEngineFileSuffix.size()) == kEngineFileSuffix;
}

bool TempFolderCleanup::isOwnFolderEntry(const FolderHandle& base, const std::string& name) const
{
    const std::optional<FolderEntry> entry = base.entry(name);
    return entry && entry->type == EntryType::kFolder && entry->owner == m_owner;
}

void TempFolderCleanup::removeFolder(const FolderHandle& base, const std::string& name) const
{
    const FolderHandle folder = base.openSub(name);
    // The owner is checked again on the opened handle, since the entry was listed earlier and the
    // name could by now lead to another folder.
    if (!folder.isOpen() || folder.owner() != m_owner)
        return;
    for (const char* prefix : kEngineFilePrefixes) {
        for (const FolderEntry& entry : folder.entries()) {
            if (entry.type == EntryType::kFile && entry.owner == m_owner &&
                isEngineFileName(entry.name, prefix))
                (void)folder.removeFile(entry.name); // a file that cannot go is left behind
        }
    }
    // Only an otherwise empty folder loses its lock file, so that a kept folder stays decidable.
    const std::vector<FolderEntry> left = folder.entries();
    // all_of is true for an empty list too, so a folder without a lock file is also removed; the
    // empty test below then skips the lock's deletion.
    const bool onlyLock = std::all_of(left.begin(), left.end(), [](const FolderEntry& entry) {
        return entry.name == kProcessLockFileName && entry.type == EntryType::kFile;
    });
    if (!onlyLock)
        return;
    if (!left.empty() && !folder.removeFile(kProcessLockFileName))
        return;
    (void)base.removeFolder(name);
}

void TempFolderCleanup::removeStale() const
{
    const FolderHandle base = FolderHandle::open(m_base);
    if (!base.isOpen() || base.owner() != m_owner)
        return;
    for (const FolderEntry& entry : base.entries()) {
        if (entry.name == m_ownName || !isProcessFolderName(entry.name))
            continue;
        if (entry.type != EntryType::kFolder || entry.owner != m_owner)
            continue;
        // Declared outside the check, so that a lock taken there outlives it and covers the
        // removal.
        ProcessLock lock;
        if (m_check(base, entry.name, &lock) != FolderProcess::kEnded)
            continue;
        removeFolder(base, entry.name);
        lock.release();
    }
}

void TempFolderCleanup::removeAtEnd(ProcessLock& ownLock) const
{
    removeStale();
    const FolderHandle base = FolderHandle::open(m_base);
    // tryUpgrade comes last in the chain, so the shared lock is changed only once the folder has
    // passed the other tests.
    if (base.isOpen() && base.owner() == m_owner && isProcessFolderName(m_ownName) &&
        isOwnFolderEntry(base, m_ownName) && ownLock.tryUpgrade())
        removeFolder(base, m_ownName);
    ownLock.release();
}

} // namespace vortal
