#include "core/base/ProcessTempFolder.h"

#include "platform/os/FileLayer.h"
#include "platform/os/TempFolder.h"

namespace vortal {

std::filesystem::path ProcessTempFolder()
{
    const std::filesystem::path engineFolder = PrivateTempSubfolder(kEngineTempFolderName);
    if (engineFolder.empty())
        return {};
    std::filesystem::path processFolder = engineFolder / ProcessIdText();
    return EnsureOwnPrivateFolder(processFolder) ? processFolder : std::filesystem::path();
}

} // namespace vortal
