/*
 * Looks a device class up in the GUID map and parses the value found there, writing the caller's
 * id only once the whole lookup has succeeded.
 */
#include "device/scanner/FenwynGuidMap.h"

#include "core/base/Log.h"
#include "platform/os/ModuleIni.h"

#include <optional>

namespace vortal {

std::string guidMapKey(const Guid& deviceClass)
{
    const std::string text = deviceClass.toString(); // "{...}"
    // Drops the first and the last character, so 38 characters with braces become a key of 36.
    return text.substr(1, text.size() - 2);
}

Status mapGuid(const Guid& deviceClass, Guid* classId)
{
    const std::optional<std::string> value =
        ReadModuleIniString(kGuidMapFileName, kGuidMapSection, guidMapKey(deviceClass));
    if (!value || value->empty())
        return LogError(kErrNoDriverClass);
    const std::optional<Guid> parsed = Guid::fromString(*value);
    if (!parsed)
        return LogError(kErrNoDriverClass);
    if (classId != nullptr)
        *classId = *parsed;
    return kErrNone;
}

} // namespace vortal
