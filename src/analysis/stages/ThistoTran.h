#pragma once

#include "pipeline/frame/TransformSW.h"

#include <array>
#include <cstdint>
#include <memory>

namespace vortal {

/// Counts the red, green and blue 4096-bin histograms (sample >> 4) of the rendered image as its lines
/// pass, unchanged, and publishes them, keyed by its image, when the whole image has passed:
/// `kIMhistogramDataRed`, `kIMhistogramDataGreen`, `kIMhistogramDataBlue` (pointers to 4096 int32 counts),
/// `kIMhistogramPixCount` (the pixels counted), `kIMhistogramData` (the array of the channel chosen by
/// `kIMhistogramChannel` 1-3 as a pointer, the pixel count as a value for channel 0), followed by an
/// unkeyed post of `kIMhistogramData`. Grey images count each value in all three arrays; with
/// `kIMinvertColors` the bins are published in reverse order.
///
/// Counts are 64-bit during a pass; the published values saturate at the int32 maximum. A pass that is cut
/// short, disabled (`kIMhistogramEnable` 0) or not of 16-bit working data of one or three samples
/// publishes nothing and keeps the previous result. The published arrays stay at one place for the stage's
/// life and are overwritten in place when a pass completes.
class ThistoTran : public TransformSW
{
public:
    static constexpr int32_t kBins = 4096;
    static constexpr int32_t kShift = 4;
    static constexpr int32_t kNoChannel = 0;

    ThistoTran(CollaboratorHub* hub, int32_t imageId);
    ~ThistoTran() override;

    Status configure(int32_t purpose) override;

    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override;
    void* CoPublisherGetPointer(int32_t id, uint32_t key) override;
    void CoPublisherPutValue(int32_t id, int32_t value, uint32_t key) override;

    /// The last complete result: channel 0 red, 1 green, 2 blue.
    const int32_t* published(int32_t channel) const;
    int32_t pixelCount() const { return m_pixelCount; }
    int32_t channel() const { return m_channel; }
    bool enabled() const { return m_enabled; }

protected:
    Status preInit() override;
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    struct Counts
    {
        std::array<std::array<int64_t, kBins>, 3> accumulated;
        std::array<std::array<int32_t, kBins>, 3> published;
    };

    std::unique_ptr<Counts> m_counts;
    uint32_t m_key = 0;
    int32_t m_rowsSeen = 0;
    int64_t m_pixelsCounted = 0;
    int32_t m_pixelCount = 1;
    int32_t m_channel = 1;
    /// Lines of the image of this pass, as announced at init.
    int32_t m_passHeight = 0;
    bool m_enabled = true;
    bool m_reversed = false;
};

} // namespace vortal
