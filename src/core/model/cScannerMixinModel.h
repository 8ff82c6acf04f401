#pragma once

#include "analysis/page/RegionList.h"
#include "core/base/Neuron2.h"
#include "core/base/Status.h"
#include "core/base/TinchRect.h"
#include "core/model/cVortalModelBase.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vortal {

class DriverFactory;

/// The part of the image model that turns scans into images: it owns the scan-source pipe and polls it
/// while the engine is idle, makes the pipe of every new image by pipeline mode and media type, makes the
/// scan-bed image of a capture and schedules its preview scan, schedules page analysis, the conversions
/// and the rapid render when the preview ends, cuts one image per region that page analysis finds, adds
/// images for the client's rectangles, runs the final (a save, or a final scan with its conversions,
/// analysis and retinex before the save), discards the scan-bed image of a failed preview and deletes all
/// images on request.
///
/// Received (through its value holder, quietly): `kIMprogressiveScanDone`, `kIMopenScanSource`,
/// `kIMprogressiveScanError`, `kIMpageAnalysisDone`, `kIMrestoreAutoLevels`, `kIMdeleteAllImages`,
/// `kIMfinal`, and from Startup on `kIMcapture` and `kIMidle`. Published: `kIMpageRegionList`, whose
/// pointer put hands the region list over (a list still held is deleted).
///
/// It returns no error codes and throws nothing: failures are logged, and where a request would end in
/// silence they are put as `kIMerrorCode`. The status of the last scan-source open is kept for the engine.
class cScannerMixinModel : public cVortalModelBase
{
public:
    /// `drivers` is the engine's driver factory and must outlive the model; null makes the model keep
    /// its own, filled with the engine's drivers (registerEngineDrivers).
    cScannerMixinModel(CollaboratorHub* hub, WorkerMode mode, DriverFactory* drivers = nullptr);
    ~cScannerMixinModel() override;

    /// Starts listening for captures and idle ticks.
    void Startup() override;

    /// The pipe class for the image by pipeline mode and media type; null for a media type without one.
    std::unique_ptr<cScannerPipe> CreatePipe(int32_t id);
    /// A new image cut from the source image; 0 when no image id is free.
    int32_t CreateImage(int32_t sourceId, TinchRect rect, double skew, int32_t orientation, int32_t blankPage,
                        int32_t imageType, bool resetAnalysis);
    void CreateImagesFromScanbedCapture();
    /// A new image for the client's rectangle of the source image (0: the scan-bed image), selected; 0
    /// when none was made.
    int32_t AddImage(const TinchRect* rect, int32_t sourceId);
    void Capture();
    void StartPreviewScan(int32_t id);
    void OnPreviewScanDone();
    void SchedulePageAnalysis(int32_t id);
    Status ScheduleFinalScan(int32_t id);
    void RunFinal();
    void DiscardScanImage(int32_t id);
    void DeleteAllImages();
    void IdleTick();
    void ReanalyzeKeepColor(int32_t id);
    void OpenScanSource();

    /// The status the last open of the scan source answered (0 before any).
    Status ScanSourceStatus() const { return m_scanSourceStatus; }
    bool HasScanSourcePipe() const { return m_scanSourcePipe != nullptr; }
    int32_t ScanBedImage() const { return m_scanBedImage; }

protected:
    void AfterJobEnded() override;

private:
    void ReceiveMessage(int32_t id);
    void ReceiveMessageKeyed(int32_t id, uint32_t key);
    void PutPointer(int32_t id, void* pointer);
    void DeleteRegionList();

    std::unique_ptr<DriverFactory> m_ownDrivers;
    DriverFactory& m_drivers;
    std::unique_ptr<Neuron2<cScannerMixinModel>> m_holder;
    std::unique_ptr<cScannerPipe> m_scanSourcePipe;
    std::unique_ptr<RegionList> m_regionList;
    int32_t m_scanBedImage = 0;
    uint32_t m_lastIdleTick = 0;
    Status m_scanSourceStatus = kErrNone;
    bool m_started = false;
    /// Scan-bed images of failed previews, deleted once the failing job has ended.
    std::vector<int32_t> m_discarded;
};

} // namespace vortal
