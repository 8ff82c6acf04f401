#include "core/base/ProcessTempFolder.h"

#include "platform/os/FileLayer.h"
#include "platform/os/TempFolder.h"

namespace vortal {

std::filesystem::path EngineTempFolder()
{
    return PrivateTempSubfolder(kEngineTempFolderName);
}

std::filesystem::path ProcessTempFolder()
{
    const std::filesystem::path engineFolder = EngineTempFolder();
    if (engineFolder.empty())
        return {};
    std::filesystem::path processFolder = engineFolder / ProcessIdText();
    return EnsureOwnPrivateFolder(processFolder) ? processFolder : std::filesystem::path();
}

} // namespace vortal
