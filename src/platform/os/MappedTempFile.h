#pragma once

#include "platform/os/FileLayer.h"
#include "platform/os/FolderHandle.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vortal {

/// Scratch memory backed by a temporary file: a new file "<prefix><hex>.tmp" of an open folder, given its
/// blocks in full before it is mapped (a sparse mapping would raise SIGBUS on a full disk at the first
/// write), mapped shared for reading and writing, and then removed from the folder and closed, so that
/// only the mapping keeps it and nothing is left behind, whatever way the process ends. Unmapped by
/// `release` or the destructor.
class MappedTempFile
{
public:
    /// The step that failed, for the caller's log line and error code.
    enum class Step : uint8_t
    {
        kNone,
        kCreate,
        kOpen,
        kReserve,
        kMap
    };
    struct Failure
    {
        Step step = Step::kNone;
        int error = 0; ///< errno of the step; 0 on success
    };

    MappedTempFile() = default;
    MappedTempFile(const MappedTempFile&) = delete;
    MappedTempFile& operator=(const MappedTempFile&) = delete;
    ~MappedTempFile() { release(); }

    /// Maps `size` bytes (at least 1) through `layer`, which must outlive the mapping. Releases an earlier
    /// mapping first. On failure nothing is mapped and no file remains.
    Failure create(const FileLayer& layer, const FolderHandle& folder, std::string_view prefix, uint64_t size);
    void release();

    bool isMapped() const { return m_address != nullptr; }
    uint8_t* data() const { return static_cast<uint8_t*>(m_address); }
    uint64_t size() const { return m_size; }
    /// The name the file had in its folder (gone once mapped).
    const std::string& name() const { return m_name; }

private:
    const FileLayer* m_layer = nullptr;
    void* m_address = nullptr;
    uint64_t m_size = 0;
    std::string m_name;
};

} // namespace vortal
