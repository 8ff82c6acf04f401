#pragma once

#include "core/base/ProcessTempFolder.h"
#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/TransformSW.h"
#include "platform/driver/CalibrationRecords.h"
#include "platform/os/FileLayer.h"
#include "platform/os/MappedTempFile.h"
#include "stages/spatial/filter/NoiseEst.h"
#include "stages/spatial/restore/IrAnalysis.h"
#include "stages/spatial/restore/RampTable.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace vortal {

class TbufferBacked;

/// Removes dust and scratches from a film scan with the help of the infrared plane the scanner captured
/// with it, and smooths the grain on the way.
///
/// A whole-image stage: the first pull reads the entire upstream image into a temporary file "qzg<hex>.tmp"
/// of the engine's per-process folder (its blocks reserved before it is mapped, its name removed as soon
/// as it is mapped) and the image's infrared plane into memory. The infrared plane is cleaned of what
/// follows the visible image (`ir::decorrelate`) and turned into a confidence 0..255 (255 near the
/// infrared background, 0 far below it); the picture's edges are found. Then, one line per pull, each line
/// is eroded (a low confidence spreads to its four neighbours) 2(w - 1) lines ahead of delivery, smoothed
/// with confidence- and noise-weighted symmetric pairs of its w x w window w - 1 lines ahead, and its
/// pixels without confidence rebuilt along the local edge (w - 1) / 2 lines ahead; the rings hold 2w - 1
/// eroded rows and w output rows, so the passes grow with the width, not the height.
///
/// Works on 48-bit colour working data with infrared dust removal on and Kodachrome off; anything else
/// passes unchanged. The window and thresholds follow the effective resolution through the device's
/// infrared dust table and the image's level. An image whose infrared carries no statistics (a red or
/// infrared maximum of 0, an interior under 10 pixels, no pixel on the fit) gets full confidence: it is
/// smoothed, and nothing in it is taken for a defect.
class ThwDustnScratchnSmooth : public TransformSW
{
public:
    static constexpr const char* kFilePrefix = "qzg";

    /// `folder` is where the temporary file is made; empty means the engine's per-process temporary
    /// folder. The layer must outlive the stage.
    ThwDustnScratchnSmooth(CollaboratorHub* hub, int32_t imageId, const FileLayer& files = SystemFileLayer(),
                           std::filesystem::path folder = {});
    ~ThwDustnScratchnSmooth() override;

    Status configure(int32_t purpose) override;

    bool disabled() const { return m_disabled; }
    bool active() const { return m_active; }
    int32_t windowSize() const { return m_wsize; }
    double firstThreshold() const { return m_irT1; }
    double secondThreshold() const { return m_irT2; }
    double sigma() const { return m_sigma; }
    double background() const { return m_background; }
    double noise() const { return m_noise; }
    const ir::ImageEdges& edges() const { return m_edges; }
    const ir::Decorrelation& decorrelation() const { return m_decorrelation; }
    /// Heap bytes a job holds besides the mapped image: the infrared plane, the rings and the tables.
    static int64_t bytesNeeded(int64_t width, int64_t height, int32_t window);

protected:
    Status postInit() override;
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    void chooseParameters();
    TbufferBacked* findInfrared(Status& status);
    [[nodiscard]] Status loadInfrared(TbufferBacked& store);
    [[nodiscard]] Status mapImage();
    [[nodiscard]] Status collect(int32_t strip);
    [[nodiscard]] Status analyse();
    /// One step of the line schedule: erode line s, smooth line s - (w - 1), repair line s - 2(w - 1) + h.
    [[nodiscard]] Status step(int32_t s, bool repair);
    [[nodiscard]] Status smooth(int32_t y);
    void openExtraDumps();
    void closeExtraDumps();
    void logTime(const char* what);
    std::filesystem::path folder();
    const FolderHandle& folderHandle() const;
    void release();

    const FileLayer& m_files;
    std::filesystem::path m_folder;
    ProcessFolder m_processFolder;
    PrivateFolder m_givenFolder;

    int32_t m_purpose = 0;
    bool m_disabled = true;
    bool m_active = false;
    int32_t m_level = 2;
    std::vector<IrDustRow> m_rows;
    bool m_tableMissing = true;
    int32_t m_wsize = 5;
    double m_irT1 = -3.0;
    double m_irT2 = -1.0;
    double m_sigma = 1.0;
    double m_yThreshConst = 2.0;
    double m_ccThreshConst = 5.0;
    double m_background = 0.0;
    double m_noise = 0.0;
    ir::ImageEdges m_edges;
    ir::Decorrelation m_decorrelation;
    bool m_anyDebug = false;

    std::vector<double> m_kernel;
    std::unique_ptr<RampTable> m_texture;
    NoiseEst m_noiseEst;
    MappedTempFile m_mapped;
    std::unique_ptr<TlineBuffer> m_image; ///< over the mapping
    std::vector<uint16_t> m_infrared;     ///< becomes the confidence plane
    bool m_haveInfrared = false;
    std::vector<double> m_confRing;
    std::vector<uint16_t> m_outRing;
    std::vector<uint8_t> m_flagRing;

    int32_t m_height = 0;    ///< lines of the image (after collection: the lines that came)
    int32_t m_collected = 0;
    int32_t m_delivered = 0;
    bool m_analysed = false;
    Status m_failure = kErrNone;

    TimageMap m_dumpMap; ///< one 16-bit sample a pixel, for the "IR", "Sigma" and "Med" dumps
    DumpSlot m_irDump;
    DumpSlot m_sigmaDump;
    DumpSlot m_medDump;
};

} // namespace vortal
