#pragma once

#include "pipeline/frame/TransformSW.h"

#include <cstdint>
#include <memory>
#include <span>

namespace vortal {

/// The last stage before the destination of the preview, render, save and analysis chains: converts
/// 16-bit working data, and the bi-level, 4-bit and indexed formats a chain carries, into the layout of
/// the format family the destination asks for. 16-bit samples become 8 bits by dropping the low byte.
///
/// 16-bit colour (`kFmtRgb48`, or `kFmtRgbi64` whose infrared sample is dropped) and grey (`kFmtGray16`):
/// family 3 gives 0, r, g, b pixels and inverted grey rows padded with 255; family 4 blue-green-red or grey
/// bitmap rows whose padding is left as it was; the deep families 8 and 10 16-bit samples (10 with red
/// and blue exchanged), their out format taken from the in map's samples; families 5, 6, 7 and 9 packed
/// bytes; families 1 and 2 the data as it is. 4-bit, indexed and bi-level rows are repacked without a
/// change of depth (bi-level padding written as 0 except in bitmap rows). An in format or family without
/// a conversion is refused at `postInit` (22).
class Tconv8 : public TransformSW
{
public:
    explicit Tconv8(CollaboratorHub* hub);
    ~Tconv8() override;

    Status refreshMaps() override;
    int32_t probePixel(PixelProbe* probe) override;

    uint32_t family() const { return m_family; }
    int64_t linesDone() const { return m_counter; }

    /// How the in format is converted for the family (decided at `postInit`).
    enum class Conversion : uint8_t;

protected:
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status postInit() override;
    Status postterm() override;

private:
    /// Converts one line.
    void convertLine(const uint8_t* in, uint8_t* out) const;

    uint32_t m_family = kFamilyWork16;
    std::unique_ptr<TlineBuffer> m_inStrip;
    bool m_forceFamily = false;
    uint32_t m_presetFamily = kFamilyDib;
    Conversion m_conversion;
};

/// Grey 16-bit samples to two 4-bit pixels a byte, the first in the high nibble: v >> 12, or 15 - (v >> 12)
/// when `inverted`. An odd last pixel goes high, its empty low half 0 (15 when inverted).
void packGray4(std::span<const uint16_t> in, std::span<uint8_t> out, bool inverted);

} // namespace vortal
