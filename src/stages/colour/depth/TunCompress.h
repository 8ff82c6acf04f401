#pragma once

#include "stages/colour/depth/Tconv16.h"

#include <memory>

namespace vortal {

class TcompressionControl;

/// The first stage after the scan source in the preview, final-scan and standard-format chains: a
/// `Tconv16` that also handles the scanner's tone compression. When the device delivers 8-bit data that it
/// compressed through a curve C (the gamma-encoded formats), the stage owns C, lets the tone stages after
/// it shape C with their own curves, hands C to the device's tone tables (its toe limited to a slope of 4)
/// and maps each returned byte b back through C's inverse at b x 256, so that the chain sees linear
/// 16-bit data. When a later stage wants linear device data (bi-level output), it switches the device to
/// the linear formats instead.
class TunCompress : public Tconv16
{
public:
    /// Largest slope of the device curve's start.
    static constexpr double kToeSlope = 4.0;

    TunCompress(CollaboratorHub* hub, int32_t imageId);
    ~TunCompress() override;

    int32_t offerToHardware(TscanControl* block) override;

    TcompressionControl* compression() const { return m_compression.get(); }
    const Ttonemap* linearTable() const { return m_linearTable.get(); }

protected:
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override;
    Status preInit() override;
    Status postInit() override;

private:
    std::unique_ptr<TcompressionControl> m_compression;
};

/// Replaces the steep start of a curve (from the end of its run of 0, or of 65535 on a descending curve)
/// by a straight segment up to the first entry whose slope from there is at most `maxSlope`.
void limitToeSlope(Ttonemap& curve, double maxSlope);

} // namespace vortal
