#pragma once

#include "core/base/cCollaborator.h"

#include <memory>

namespace vortal {

class Tsource;

/// Chooses and makes the file source that takes the scanner's place when the user's scan-from-file switch
/// ("ScanFromFile" under "Software\Norvale\Tarnwick") is on. The file is "ScanFilePath" there, UTF-8 text of
/// any length.
///
/// A path whose lower-cased text contains "tif" is tried as a TIFF first; a TIFF that cannot be opened is
/// logged in the Sequence log and the path is tried as a BMP. A bad BMP is told as an error line on standard
/// error and in the log, and no source is made. Without the switch or the path nothing is told.
class TfileSrc : public cCollaborator
{
public:
    explicit TfileSrc(CollaboratorHub* hub) : cCollaborator(hub) {}

    /// The new source, or null.
    std::unique_ptr<Tsource> createSource();
};

} // namespace vortal
