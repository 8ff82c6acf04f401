#pragma once

#include "core/base/Status.h"
#include "platform/driver/Guid.h"

#include <string>
#include <string_view>

namespace vortal {

/// The GUID map: an ini file beside the engine's module that names the component class driving a device
/// class when the driver's enumerator cannot say. Section "FenwynOskaGuidMap"; each key is a device class
/// GUID in the registry form without its braces, each value a class id in the registry form with braces:
///
///     [FenwynOskaGuidMap]
///     0A1B2C3D-0000-4000-8000-000000000001={5EEDCA7E-0001-4000-8000-000000000001}
///
/// The file is looked for beside the settings file, then beside the library (ModuleIni.h); the engine
/// never writes it.
inline constexpr std::string_view kGuidMapFileName = "qzvomap2.ini";
inline constexpr std::string_view kGuidMapSection = "FenwynOskaGuidMap";

/// The key of a device class: its registry form without the braces.
std::string guidMapKey(const Guid& deviceClass);

/// The class id the map gives the device class. 55 (kErrNoDriverClass, logged) when there is no map, no
/// line for the class, or a value that is no class id; *classId is then left alone.
Status mapGuid(const Guid& deviceClass, Guid* classId);

} // namespace vortal
