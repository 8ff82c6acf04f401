#pragma once

#include "core/base/ErrorEntry.h"
#include "pipeline/pipes/cScannerPipe.h"

namespace vortal {

class DriverFactory;

/// The scan-source pipe: it has no stages and builds no chain; it opens the engine's scan source (the
/// scanner model over the engine's own driver factory, or a file source in its place) into the engine's
/// services (`scanSource`), replaces and empties it there, and lets it poll the device while the engine
/// is idle. The media pipes' scan chains start at that source.
///
/// Each engine has its own source: the slot lives in the engine's services, never in the process, so a
/// second engine's scan-source pipe leaves the first engine's source alone.
class cScannerPipeSource : public cScannerPipe
{
public:
    /// Name of the switch, under the user's scan-from-file key, that puts the file source in the
    /// scanner's place.
    static constexpr const char* kScanFromFileSetting = "ScanFromFile";

    /// Drops a source left in the engine's slot. The driver factory must outlive the pipe.
    cScannerPipeSource(CollaboratorHub* hub, DriverFactory& drivers);

    /// Opens a new source in place of the current one. 0 on success, after `kIMscannerReady` is posted;
    /// otherwise the status that was put as `kIMerrorCode`: the scanner's failure (its error record put
    /// as `kIMerrorRecord` when it gave one), 3 when it failed without a status, 14 when the file source
    /// cannot be had. Nothing is thrown: the engine object raises its exception from the answer.
    Status openSource() override;
    /// Empties the engine's slot (the source goes once nothing else holds it).
    void closeSource() override;
    /// The source's idle work (the scanner model's lamp timer).
    void idleTick() override;

protected:
    bool usesCommonRows() const override { return false; }

private:
    Status createScanner();
    Status createFileSource();

    DriverFactory& m_drivers;
    /// The error record of the last failing open; the record put as `kIMerrorRecord` points here.
    ErrorEntry m_errorRecord{};
};

} // namespace vortal
