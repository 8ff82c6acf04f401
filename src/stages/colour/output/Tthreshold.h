#pragma once

#include "core/base/ImageId.h"
#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/TransformSW.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vortal {

/// Turns 16-bit grey working data into 1-bit line art (image type 0) or halftone (type 1) output by
/// comparing each sample with one threshold: a sample above it gives a white bit (1), a sample at or below
/// it a black bit (0), eight pixels a byte, first pixel in the most significant bit. Bits past the width
/// and padding bytes are 1; a threshold of 0 makes every byte 255. Other image types pass through.
///
/// The threshold comes from the image's setting (`kIMblackWhiteThreshold`, mirrored for inverted colours),
/// from five presets (`kIMthresholdPreset` 1..5), or from the image's own histogram: an automatic
/// threshold measured in the pass at the measuring level (1 in document mode, else 2) from the 2 % (or
/// 0.5 %) darkest and lightest samples, weighted by the dark and light weights, and stored in the image's
/// setting. The stage also counts a 4096-bin histogram of what it thresholds for the client
/// (`kIMhistogramBWData`, `kIMhistogramBWPixCount`), can hand its threshold to the device's halftone
/// control, and asks the device for linear data for bi-level output.
///
/// Previews: on thumbnails with 16-bit data, and on screen or temporary levels of line art, the threshold
/// is remapped piecewise linearly to a lighter one for the job (undone after a thumbnail pass).
class Tthreshold : public TransformSW
{
public:
    static constexpr uint16_t kInitialThreshold = 28160;
    static constexpr int32_t kPresetCount = 5;
    static constexpr size_t kClientBins = 4096;

    Tthreshold(CollaboratorHub* hub, ImageId image);
    ~Tthreshold() override;

    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override;
    using TransformSW::CoPublisherGetValue;
    void* CoPublisherGetPointer(int32_t id, uint32_t key) override;
    using TransformSW::CoPublisherGetPointer;
    void CoPublisherPutValue(int32_t id, int32_t value, uint32_t key) override;
    using TransformSW::CoPublisherPutValue;
    void CoReceiveMessage(int32_t id) override;
    using TransformSW::CoReceiveMessage;

    Status configure(int32_t purpose) override;
    int32_t offerToHardware(TscanControl* block) override;
    int32_t adjustHardwareParams(TcompressionControl* record) override;
    int32_t probePixel(PixelProbe* probe) override;

    /// The threshold of a preset 1..5; 0 for any other value.
    static uint16_t presetThreshold(int32_t preset);
    /// The job's threshold after the preview remapping for a map at `level` (unchanged when none applies).
    static uint16_t previewThreshold(uint16_t threshold, uint32_t level);
    /// The automatic threshold from a 65536-bin histogram of `pixels` samples: the default for 100
    /// pixels or fewer, else trunc(dark x darkWeight + light x lightWeight + 0.5) clamped to 0..65535.
    static uint16_t automaticThreshold(std::span<const uint64_t> histogram, uint64_t pixels,
                                       uint16_t defaultThreshold, double darkWeight, double lightWeight);
    /// Packs one row: bit x is 1 when samples[x] > threshold; bits past the samples and the bytes past
    /// them are 1; threshold 0 makes every byte 255.
    static void packRow(std::span<const uint16_t> samples, std::span<uint8_t> row, uint16_t threshold);

    uint16_t threshold() const { return m_threshold; }
    uint16_t defaultThreshold() const { return m_defaultThreshold; }
    double lightWeight() const { return m_lightWeight; }
    double darkWeight() const { return m_darkWeight; }
    int32_t thresholdAux() const { return m_thresholdAux; }
    bool automatic() const { return m_auto; }
    bool histogramEnabled() const { return m_histEnabled; }
    uint32_t outFormat() const { return m_outFormat; }
    const std::array<uint32_t, kClientBins>& clientHistogram() const { return m_hist4096; }
    int32_t publishedCount() const { return m_publishedCount; }

protected:
    Status preInit() override;
    Status postInit() override;
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    bool biLevel() const;
    bool histogramNeeded() const;
    bool measuring() const;
    void count(int32_t lines, size_t width);
    void publishClientHistogram();

    ImageId m_imageId;
    uint16_t m_threshold = kInitialThreshold;
    uint16_t m_savedThreshold = kInitialThreshold;
    uint16_t m_defaultThreshold = kInitialThreshold;
    uint32_t m_outFormat;
    uint32_t m_autoLevel;
    bool m_auto = false;
    bool m_histEnabled = false;
    bool m_invert = false;
    int32_t m_thresholdAux = 0;
    TlineBuffer m_inStrip{&m_inMap};
    /// One count per 16-bit value; allocated with the stage.
    std::vector<uint64_t> m_hist;
    uint64_t m_pixelCount = 0;
    uint64_t m_lineCount = 0;
    std::array<uint32_t, kClientBins> m_hist4096{};
    int32_t m_publishedCount = 0;
    double m_lightWeight = 0.5;
    double m_darkWeight = 0.5;
};

} // namespace vortal
