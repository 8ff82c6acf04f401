#include "platform/os/Settings.h"

#include "platform/os/SettingsFile.h"

#include <cstdlib>

namespace vortal {
namespace {

constexpr const char* kSettingsVariable = "VORTAL_SETTINGS";
constexpr const char* kConfigHomeVariable = "XDG_CONFIG_HOME";
constexpr const char* kHomeVariable = "HOME";
constexpr const char* kDefaultConfigFolder = ".config";
constexpr const char* kSettingsFolder = "vortalexpress";
constexpr const char* kSettingsFileName = "settings.ini";

/// The one cache of the settings file; it holds a copy of the file's contents only.
SettingsFile& sharedSettings()
{
    static SettingsFile settings;
    return settings;
}

const char* environment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

/// The settings file of the environment now, as the text of its path, made without building a path
/// object in the usual case (`$VORTAL_SETTINGS` set): settings are read for every log line.
std::shared_ptr<const IniDocument> currentDocument()
{
    if (const char* explicitPath = environment(kSettingsVariable))
        return sharedSettings().document(std::string_view(explicitPath));
    return sharedSettings().document(SettingsFilePath());
}

} // namespace

std::filesystem::path SettingsFilePath()
{
    if (const char* explicitPath = environment(kSettingsVariable))
        return explicitPath;
    std::filesystem::path configHome;
    if (const char* xdg = environment(kConfigHomeVariable); xdg && xdg[0] == '/')
        configHome = xdg;
    else if (const char* home = environment(kHomeVariable))
        configHome = std::filesystem::path(home) / kDefaultConfigFolder;
    else
        return {};
    return configHome / kSettingsFolder / kSettingsFileName;
}

uint32_t ReadSettingDword(std::string_view section, std::string_view name)
{
    return currentDocument()->dword(section, name);
}

std::string ReadSettingString(std::string_view section, std::string_view name)
{
    return currentDocument()->text(section, name);
}

uint32_t GetRegistryDword(std::string_view name)
{
    return ReadSettingDword(kEngineSettingsKey, name);
}

void SetSettingsClock(const Clock* clock)
{
    sharedSettings().setClock(clock ? *clock : SystemClock());
}

} // namespace vortal
