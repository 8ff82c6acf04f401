/*
 * Builds the mapping in steps that each need the one before: create the file, open it, reserve its
 * blocks, map it. The object's fields are set only once all have succeeded, so a failed call
 * leaves it unmapped.
 */
#include "platform/os/MappedTempFile.h"

#include <cerrno>

namespace vortal {

MappedTempFile::Failure MappedTempFile::create(const FileLayer& layer, const FolderHandle& folder,
                                               std::string_view prefix, uint64_t size)
{
    release();
    if (size == 0)
        return {Step::kMap, EINVAL};
    // An empty name is the sign of failure; an error of 0 is then replaced by EIO, so that a
    // reported failure carries a non-zero code.
    const FileLayer::Created created = layer.createUnique(folder, prefix, ".tmp");
    if (created.name.empty())
        return {Step::kCreate, created.error != 0 ? created.error : EIO};
    Failure failure;
    int error = 0;
    LayerFile file = LayerFile::open(layer, folder, created.name, FileLayer::Access::kReadWrite, error);
    FileLayer::Mapped mapped;
    if (!file.isOpen())
        failure = {Step::kOpen, error};
    else if (const int reserved = file.reserve(size); reserved != 0)
        failure = {Step::kReserve, reserved};
    else if (mapped = file.map(size); mapped.address == nullptr)
        failure = {Step::kMap, mapped.error != 0 ? mapped.error : ENOMEM};
    (void)file.close(); // the mapping keeps the file
    (void)layer.remove(folder, created.name);
    // Checked after the close and removal, so that both happen on failure too.
    if (failure.step != Step::kNone)
        return failure;
    m_layer = &layer;
    m_address = mapped.address;
    m_size = size;
    m_name = created.name;
    return {};
}

void MappedTempFile::release()
{
    if (m_address != nullptr && m_layer != nullptr)
        (void)m_layer->unmap(m_address, m_size);
    m_address = nullptr;
    m_size = 0;
    m_layer = nullptr;
}

} // namespace vortal
