#include "pipeline/files/save/SaveTarget.h"

#include "core/base/Log.h"
#include "pipeline/files/bitmap/CMemMappedBmpFile.h"

#include <system_error>
#include <vector>

namespace vortal {
namespace {

constexpr size_t kCopyChunk = 1 << 20;

} // namespace

SaveTarget::SaveTarget(const FileLayer& layer, std::filesystem::path target) : m_layer(layer), m_target(std::move(target))
{}

SaveTarget::~SaveTarget()
{
    discard();
}

std::filesystem::path SaveTarget::existingFile() const
{
    const FileLayer::Entry entry = m_layer.inspect(m_target);
    if (!entry.link)
        return entry.regular ? m_target : std::filesystem::path();
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(m_target, error);
    return error ? std::filesystem::path() : resolved;
}

uint64_t SaveTarget::existingBytes() const
{
    const std::filesystem::path existing = existingFile();
    return existing.empty() ? 0 : m_layer.inspect(existing).size;
}

Status SaveTarget::prepare(bool append)
{
    discard();
    std::filesystem::path folder = m_target.parent_path();
    if (folder.empty())
        folder = ".";
    const FileLayer::Created created = m_layer.createUnique(folder, ".vortal-save-", ".tmp");
    if (created.error != 0)
        return CMemMappedBmpFile::mapErrno(created.error, kErrFileAccess);
    m_temporary = created.path;
    const std::filesystem::path existing = append ? existingFile() : std::filesystem::path();
    if (existing.empty())
        return kErrNone;

    int error = 0;
    LayerFile from = LayerFile::open(m_layer, existing, FileLayer::Access::kRead, error);
    if (!from.isOpen())
        return CMemMappedBmpFile::mapErrno(error, kErrFileAccess);
    LayerFile to = LayerFile::open(m_layer, m_temporary, FileLayer::Access::kWrite, error);
    if (!to.isOpen())
        return CMemMappedBmpFile::mapErrno(error, kErrFileAccess);
    std::vector<std::byte> chunk(kCopyChunk);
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
    const int closed = to.close();
    return closed != 0 ? CMemMappedBmpFile::mapErrno(closed, kErrCloseFailed) : kErrNone;
}

Status SaveTarget::commit()
{
    if (m_temporary.empty())
        return LogError(kErrInvalid, "no file was written");
    const FileLayer::Entry replaced = m_layer.inspect(m_target);
    const uint32_t mode = replaced.regular ? replaced.mode : FileLayer::newFileMode();
    int error = 0;
    {
        LayerFile file = LayerFile::open(m_layer, m_temporary, FileLayer::Access::kWrite, error);
        if (file.isOpen())
            error = file.setMode(mode);
    }
    if (error == 0)
        error = m_layer.rename(m_temporary, m_target);
    if (error != 0) {
        discard();
        return CMemMappedBmpFile::mapErrno(error, kErrFileAccess);
    }
    m_temporary.clear();
    return kErrNone;
}

void SaveTarget::discard()
{
    if (!m_temporary.empty()) {
        (void)m_layer.remove(m_temporary);
        m_temporary.clear();
    }
}

} // namespace vortal
