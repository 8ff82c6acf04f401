/*
 * Finds small ini files beside the settings file or beside the module's own binary and reads
 * single values from them. ReadModuleIniString drives the path: FindModuleIniFile walks the
 * folders of ModuleIniFolders in order, readSmallFile loads the first match, and IniDocument
 * parses it. Nothing is cached here, so each step can fail on its own and ends in an empty result.
 */
#include "platform/os/ModuleIni.h"

#include "platform/os/IniDocument.h"
#include "platform/os/Settings.h"

#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vortal {

namespace {

/// The folder of the shared object (or program) that holds this code.
std::filesystem::path libraryFolder()
{
    Dl_info info{};
    // The address of this very function tells the loader which binary to report.
    if (dladdr(reinterpret_cast<const void*>(&libraryFolder), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0')
        return {};
    std::error_code error;
    // Resolving links gives the folder of the real file, not that of a link to it.
    const std::filesystem::path file = std::filesystem::canonical(info.dli_fname, error);
    return error ? std::filesystem::path{} : file.parent_path();
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path)
{
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kModuleIniMaxBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked again because the file may have grown since its size was taken; exactly 1048576
    // bytes still passes.
    if (text.size() > kModuleIniMaxBytes)
        return std::nullopt;
    return text;
}

} // namespace

std::vector<std::filesystem::path> ModuleIniFolders()
{
    std::vector<std::filesystem::path> folders;
    if (const std::filesystem::path settings = SettingsFilePath(); !settings.empty())
        folders.push_back(settings.parent_path());
    if (std::filesystem::path library = libraryFolder(); !library.empty())
        folders.push_back(std::move(library));
    return folders;
}

std::filesystem::path FindModuleIniFile(std::string_view fileName)
{
    for (const std::filesystem::path& folder : ModuleIniFolders()) {
        const std::filesystem::path candidate = folder / fileName;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate;
    }
    return {};
}

std::optional<std::string> ReadModuleIniString(std::string_view fileName, std::string_view section,
                                               std::string_view name)
{
    const std::filesystem::path path = FindModuleIniFile(fileName);
    if (path.empty())
        return std::nullopt;
    const std::optional<std::string> text = readSmallFile(path);
    if (!text)
        return std::nullopt;
    const IniDocument document = IniDocument::parse(*text);
    if (const std::string* value = document.find(section, name))
        return *value;
    // The search ends with the first file found: a value missing there is not looked for in the
    // later folder.
    return std::nullopt;
}

} // namespace vortal
