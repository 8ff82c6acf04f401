#pragma once

#include "stages/spatial/window/Tbuf5.h"

#include <cstdint>
#include <vector>

namespace vortal {

/// Sharpens 16-bit images over the five-line window by adding a fixed fraction of a high-pass of each
/// sample, chosen by the image's sharpen level `kIMsharpenLevel`: 1/8, 1/4, 1/2 or all of it for levels
/// 1 to 4 (arithmetic shifts); at level 0 or above 4 it copies the line. The kernel mode picks the
/// high-pass H, each matched to the 4-neighbour Laplacian's gain on smooth gradients so that one level
/// means about the same strength whatever the kernel:
///   1  the 4-neighbour Laplacian, 4c - (above + below + left + right)   (12c - N) >> 3 ... 5c - N
///   2  the 3 x 3 unsharp mask, (16c - B3) / 4, B3 the [1 2 1] x [1 2 1] sum (all eight neighbours)
///   3  the 4-neighbour Laplacian at distance 2 (lines two above and below, pixels two aside), / 4
///   4  the 5 x 5 unsharp mask, (256c - B5) / 128, B5 the [1 4 6 4 1] x [1 4 6 4 1] sum
/// The output is c + (H >> shift) in exact integers (one floor shift per mode and level). The first and
/// last pixel of each line are copied; the wide kernels read the edge pixel again where their reach
/// leaves the line, as the window repeats the edge lines. Every result is clamped to 0..65535.
///
/// `Tsharp` is the base of `TsharpMap`, not a chain member of its own: it leaves the window's bypass as
/// the window set it (on) and only ever sets it, for images under 5 x 5 pixels and for data that is not
/// 16-bit working data of one or three samples. Its kernel mode is 1 from construction; other modes
/// than 1 to 4 copy the line.
class Tsharp : public Tbuf5
{
public:
    static constexpr int32_t kMinSize = 5;
    static constexpr int32_t kModes = 4;

    Tsharp(CollaboratorHub* hub, int32_t imageId);
    ~Tsharp() override;

    Status configure(int32_t purpose) override;
    int32_t level() const { return m_level; }
    int32_t kernelMode() const { return m_kernelMode; }

protected:
    Status postInit() override;
    int32_t processRow(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2,
                       const uint16_t* l3, const uint16_t* l4) override;
    /// A row kernel: the `processRow` arguments, a status back.
    using RowKernel = int16_t(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2,
                              const uint16_t* l3, const uint16_t* l4);
    /// The kernels of modes 1 to 4 (1, 4, 2, 3 in this order) for one and three samples a pixel.
    virtual RowKernel sharpGrey1, sharpGrey4, sharpGrey2, sharpGrey3;
    virtual RowKernel sharpRgb1, sharpRgb4, sharpRgb2, sharpRgb3;

    int32_t m_kernelMode = 1;
    int32_t m_level = 0;

private:
    int16_t sharpLine(uint16_t* out, const uint16_t* const lines[5], uint32_t samples, int32_t mode);

    /// Mode 4's column sums of one line.
    std::vector<int32_t> m_columns;
};

/// One line of `Tsharp`'s fixed sharpening of mode 1 at `level` (1..4; other levels copy the line).
void sharpenRow(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3, int32_t width,
                uint32_t samples, int32_t level);

/// One line of `Tsharp`'s fixed sharpening of kernel `mode` (1..4) at `level` (1..4) over the window
/// `lines` (L0 .. L4); other modes or levels copy the centre line. Mode 4 needs `columns` of width x
/// samples entries (scratch); the others take none.
void sharpenRow(uint16_t* out, const uint16_t* const lines[5], int32_t width, uint32_t samples, int32_t mode,
                int32_t level, int32_t* columns);

} // namespace vortal
