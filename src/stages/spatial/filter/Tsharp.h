#pragma once

#include "stages/spatial/window/Tbuf5.h"

#include <cstdint>

namespace vortal {

/// Sharpens 16-bit images with the 4-neighbour Laplacian lap = 4c - (above + below + left + right) of
/// each sample, over the five-line window. `Tsharp` adds a fixed fraction of it chosen by the image's
/// sharpen level `kIMsharpenLevel`: 1/8, 1/4, 1/2 or all of it for levels 1 to 4 (arithmetic shifts of
/// 12c - N, 8c - N, 6c - N and 5c - N, N the neighbours' sum); at level 0 or above 4 it copies the line.
/// The first and last pixel of each line are copied and every result is clamped to 0..65535.
///
/// `Tsharp` is the base of `TsharpMap`, not a chain member of its own: it leaves the window's bypass as
/// the window set it (on) and only ever sets it, for images under 5 x 5 pixels and for data that is not
/// 16-bit working data of one or three samples. Its kernel mode is always 1.
class Tsharp : public Tbuf5
{
public:
    static constexpr int32_t kMinSize = 5;

    Tsharp(CollaboratorHub* hub, int32_t imageId);
    ~Tsharp() override;

    Status configure(int32_t purpose) override;
    int32_t level() const { return m_level; }
    int32_t kernelMode() const { return m_kernelMode; }

protected:
    Status postInit() override;
    int32_t processRow(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2,
                       const uint16_t* l3, const uint16_t* l4) override;
    /// The kernels of mode 1 for one and three samples a pixel; they return a status.
    virtual int16_t sharpGrey1(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3);
    virtual int16_t sharpRgb1(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3);

    int32_t m_kernelMode = 1;
    int32_t m_level = 0;
};

/// One line of `Tsharp`'s fixed sharpening at `level` (1..4; other levels copy the line).
void sharpenRow(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width,
                uint32_t samples, int32_t level);

} // namespace vortal
