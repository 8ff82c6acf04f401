#pragma once

#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/TransformSW.h"
#include "platform/driver/CalibrationRecords.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vortal {

class Ttonemap;

/// Removes dust specks and scratches from a 16-bit scan in software (no infrared channel). A whole-image
/// stage: the first pull collects the entire image, a perceptual luminance plane (gamma 2.2, slope
/// limited to 4) and its k x k median are built, pixels departing from the median by more than a
/// brightness-dependent threshold are marked, marks in crowded areas dropped and the rest grown by a
/// two-class test; the marks are then rebuilt along the local edge direction and the repaired image is
/// delivered strip by strip. The parameters follow the effective resolution through the device's dust
/// table and the image's level (1 lighter, 2 normal, 3 stronger).
///
/// Runs on 48-bit colour and 16-bit grey working data; other images pass unchanged. A pull that yields
/// no lines ends the image early: the lines that came are the image. Nothing is delivered from an image
/// whose detection or repair failed: that pull returns the error. The whole image and its planes are
/// checked against the engine's whole-image budget before anything is allocated (kErrNoMemory).
class Tdustnscratch : public TransformSW
{
public:
    /// Bytes held per pixel besides the image itself: luminance and median planes, flags and the
    /// dense-area count table.
    static constexpr int64_t kPlaneBytesPerPixel = 2 + 2 + 1 + 4;

    Tdustnscratch(CollaboratorHub* hub, int32_t imageId);
    ~Tdustnscratch() override;

    Status configure(int32_t purpose) override;

    bool enabled() const { return m_enabled; }
    int32_t kernelSize() const { return m_kernel; }
    double volumeThreshold() const { return m_volume; }
    double greyThreshold() const { return m_greyThreshold; }
    /// Bytes the stage holds for an image of this size and pixel size.
    static int64_t bytesNeeded(int64_t width, int64_t height, int64_t bytesPerPixel);

protected:
    Status postInit() override;
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    void chooseParameters();
    Status collectImage();
    Status detectAndRepair();
    void release();

    bool m_enabled = false;
    int32_t m_level = 2;
    bool m_film = false;
    std::vector<DustRow> m_rows;
    bool m_tableMissing = true;
    int32_t m_kernel = 3;
    double m_volume = 4.0;
    double m_greyThreshold = 2560.0;

    std::unique_ptr<Ttonemap> m_curve;
    std::unique_ptr<TlineBuffer> m_image;
    int32_t m_collected = 0; ///< lines of the image (after collection)
    int32_t m_delivered = 0;
    bool m_processed = false;
    Status m_failure = kErrNone; ///< a failed detection or repair: nothing more is delivered
};

} // namespace vortal
