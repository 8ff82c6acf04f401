#pragma once

#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/TransformSW.h"
#include "platform/driver/CalibrationRecords.h"

#include <cstdint>
#include <filesystem>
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
///
/// Diagnostics: a non-zero "DNSDebug" setting (read when the stage is made) puts a text log
/// "Tdustnscratch.txt" in the folder "DNSDebug" of the private temporary folder and keeps a marking image
/// (the luminance in grey, the marks in pure red); its bits (read when each dump is due) switch the dumps
/// "dns_src" (0x02, the collected image), "dns_dst" (0x04, the delivered lines), "dns_graylum" (0x08),
/// "dns_median" (0x10), "dns_marked" (0x20) and "dns_reconstruct" (0x40, the repaired image), each a TIFF
/// "<name><000..499>.tif" taking the first free index (000, replaced, when all are taken).
class Tdustnscratch : public TransformSW
{
public:
    /// Bytes held per pixel besides the image itself: luminance and median planes, flags and the
    /// dense-area count table.
    static constexpr int64_t kPlaneBytesPerPixel = 2 + 2 + 1 + 4;
    /// Bytes per pixel of the marking image (diagnostics only).
    static constexpr int64_t kMarkingBytesPerPixel = 6;
    /// Indexes of a dump's files: 000 .. 499.
    static constexpr int32_t kDumpFiles = 500;

    Tdustnscratch(CollaboratorHub* hub, int32_t imageId);
    ~Tdustnscratch() override;

    Status configure(int32_t purpose) override;

    bool enabled() const { return m_enabled; }
    int32_t kernelSize() const { return m_kernel; }
    double volumeThreshold() const { return m_volume; }
    double greyThreshold() const { return m_greyThreshold; }
    /// Bytes the stage holds for an image of this size and pixel size (with the marking image of the
    /// diagnostics or without).
    static int64_t bytesNeeded(int64_t width, int64_t height, int64_t bytesPerPixel, bool marking = false);
    /// True while "DNSDebug" was set when the stage was made.
    bool diagnostics() const { return m_diagnostics; }
    /// "<folder>/<name><index>.tif" with the first index 000..499 without a file; 000, its file removed,
    /// when every index is taken.
    static std::filesystem::path dumpFileName(const std::filesystem::path& folder, const char* name);

protected:
    Status postInit() override;
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    void chooseParameters();
    Status collectImage();
    Status detectAndRepair();
    void release();
    bool dumpWanted(const char* name) const;
    /// Writes a whole image dump when it is switched on; kErrDiskSpace when the file fails.
    Status dumpWhole(const char* name, const char* label, const uint8_t* data, const TimageMap& map);
    [[nodiscard]] Status dumpDelivered(const uint8_t* data, int32_t lines);
    void logTime(const char* what);
    void markCandidates(const uint16_t* lum, const uint8_t* flags, const TimageMap& imageMap);

    bool m_diagnostics = false;
    std::filesystem::path m_debugFolder;
    DumpSlot m_deliveredDump;
    uint32_t m_effective = 0;
    int32_t m_t1 = 0;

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
