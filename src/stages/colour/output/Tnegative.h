#pragma once

#include "core/base/ImageId.h"
#include "pipeline/frame/TransformSW.h"
#include "stages/colour/tables/Tpalette256.h"

#include <cstdint>

namespace vortal {

/// Inverts the image so that the output follows two per-image settings, invert colours
/// (`kIMinvertColors`) and black is zero (`kIMblackIsZero`): the stage works when the two agree (both on
/// or both off); when exactly one is set they cancel and the image passes unchanged. The out map carries
/// the black-is-zero setting in every case.
///
/// 8-bit colour and grey, 4-bit grey and 1-bit lines (formats 0, 12, 14, 22, 24) are complemented byte by
/// byte, padding included; 16-bit colour and grey (9, 18) sample by sample (65535 - s). A palette image
/// keeps its indices: its palette is inverted instead, handed on in the out map and announced
/// (`kIMpaletteChanged`); without a palette in the in map it passes untouched. Other formats pass.
class Tnegative : public TransformSW
{
public:
    Tnegative(CollaboratorHub* hub, ImageId image);
    ~Tnegative() override;

    Status configure(int32_t purpose) override;
    int32_t probePixel(PixelProbe* probe) override;

    const Tpalette256& invertedPalette() const { return m_invertedPalette; }
    int64_t linesDone() const { return m_linesDone; }

protected:
    Status preInit() override;
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;

private:
    ImageId m_imageId;
    bool m_invert = false;
    bool m_blackIsZero = true;
    Tpalette256 m_invertedPalette;
    int64_t m_linesDone = 0;
};

} // namespace vortal
