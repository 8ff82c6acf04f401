#pragma once

#include "pipeline/frame/TransformSW.h"

#include <cstdint>
#include <span>

namespace vortal {

/// Flips every line left to right, in place, in the strips it pulls. Lines keep their size and order.
///
/// Mirrors 16-bit working data of one or three samples a pixel and the 1-bit formats (line art, halftone:
/// eight pixels a byte, the first in the most significant bit; the padding bits stay at the end of the
/// line). Other layouts pass unmirrored, logged once per job. The pipe builder sets the request before
/// the chain initialises; without it the stage is skipped.
class Tmirror : public TransformSW
{
public:
    Tmirror(CollaboratorHub* hub, int32_t imageId);

    void setMirror(bool mirror) { m_mirror = mirror; }
    bool mirror() const { return m_mirror; }

    /// Maps the probe's column on its way upstream: x becomes width - 1 - x (height - 1 - x when the image
    /// is turned by one or three quarter turns), kept inside the image.
    int32_t probePixel(PixelProbe* probe) override;

protected:
    Status preInit() override;
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;

private:
    bool m_mirror = false;
    /// What the strips get, decided from the in map at `postInit`.
    enum class Work
    {
        kNone,
        kSamples16,
        kBits,
    };
    Work m_work = Work::kNone;
    int64_t m_linesDone = 0;
};

/// Exchanges pixel i and pixel width - 1 - i of a line of 16-bit pixels of `samples` samples each.
void mirrorSamples16(std::span<uint16_t> line, int32_t width, uint32_t samples);
/// Mirrors the first `width` pixels of a 1-bit line (first pixel in the most significant bit); the bits
/// after them stay as they were.
void mirrorBits(std::span<uint8_t> line, int32_t width);

} // namespace vortal
