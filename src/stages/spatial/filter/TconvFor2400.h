#pragma once

#include "pipeline/frame/TransformSW.h"

#include <cstdint>
#include <memory>
#include <span>

namespace vortal {

/// Smooths each line horizontally with a short integer filter, for device data whose horizontal detail
/// must be evened out. The image's `kIMconvFor2400Mode` (read at `configure`) picks the kernel: 0 off,
/// 1 five taps (-1, 2, 6, 2, -1) / 8, 2 nine taps (-1, 1, 1, 1, 4, 1, 1, 1, -1) / 8; any other mode skips
/// the stage (logged). Only 16-bit working data is filtered: each of the first three samples (the first
/// of one or two) with its neighbours of the same channel, the result shifted right by 3 and clamped to
/// 0..65535; a further sample and the edge pixels (2 or 4 at each end) are copied. Lines too short to
/// have a filtered pixel are copied whole.
class TconvFor2400 : public TransformSW
{
public:
    static constexpr int32_t kModeOff = 0;
    static constexpr int32_t kModeFiveTap = 1;
    static constexpr int32_t kModeNineTap = 2;

    TconvFor2400(CollaboratorHub* hub, int32_t imageId);
    ~TconvFor2400() override;

    Status configure(int32_t purpose) override;
    int32_t mode() const { return m_mode; }

protected:
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status postInit() override;
    Status postterm() override;

private:
    int32_t m_mode = kModeOff;
    std::unique_ptr<TlineBuffer> m_lineBuffer;
};

/// Filters one line of `width` pixels of `samples` 16-bit samples from `in` into `out` (mode 1 or 2).
void filterRow2400(std::span<const uint16_t> in, std::span<uint16_t> out, int32_t width, uint32_t samples,
                   int32_t mode);

} // namespace vortal
