#pragma once

#include "device/control/TscanControl.h"

#include <cstdint>
#include <memory>

namespace vortal {

class Ttonemap;

/// The device's tone compression as the tone decompression stage sees it: the device image type (a
/// pixel-format code), the tone-compression curve (65536 entries, kind 1, owned) and a flag by which a
/// later stage asks for linear device data. The decompression stage creates the block for its own curve,
/// fills the type and the flag before use and offers it to the stages after it; no hardware stage hands
/// it out.
class TcompressionControl : public TscanControl
{
public:
    /// Entries of the compression curve.
    static constexpr int32_t kCurveSize = 65536;

    /// Creates only the curve (the identity); an allocation that fails leaves an empty curve of size 0.
    TcompressionControl();
    ~TcompressionControl() override;

    TcompressionControl(const TcompressionControl&) = delete;
    TcompressionControl& operator=(const TcompressionControl&) = delete;

    /// The owned curve; never null.
    Ttonemap& curve() { return *m_curve; }
    const Ttonemap& curve() const { return *m_curve; }

    int32_t deviceImageType = 0;
    /// Set by a stage that wants linear device data.
    uint8_t linearWanted = 0;

private:
    std::unique_ptr<Ttonemap> m_curve;
};

} // namespace vortal
