#pragma once

#include "stages/colour/tone/Tlut.h"

#include <cstdint>
#include <span>

namespace vortal {

/// Limits the optical density of the darkest parts of 16-bit linear data with a soft knee: densities
/// below the knee pass unchanged, densities inside it bend along a circular arc of radius S that leaves
/// the identity with slope 1 and flattens out at the maximum density D, and anything darker than D is
/// lifted to D. The device gives D (`kIMdarkDensity`) and S (`kIMdarkStrength`), both 16.16, read at
/// `configure`.
///
/// The stage maps samples through one 65536-entry table, rebuilt at each `postInit` that finds work, with
/// the lookup-table stage's kernel. It works only on 16-bit working data that is not bi-level and only
/// while the device's density curve is off (`kIMdensityCurveEnable` 0). A density D of 0 or below
/// switches the stage off (a limit at or below density 0 would turn every pixel white); a negative S
/// counts as 0 (a hard limit at D).
///
/// The work is never folded into the device's tone tables and value lists pass through unmapped: the
/// knee belongs to the software chain. A probe's colour is mapped as a pixel would be.
class TselDarkProcessing : public Tlut
{
public:
    /// D and S at construction.
    static constexpr double kDefaultMaxDensity = 0.0;
    static constexpr double kDefaultKneeStrength = 2.0;

    explicit TselDarkProcessing(CollaboratorHub* hub);
    ~TselDarkProcessing() override;

    Status configure(int32_t purpose) override;
    int32_t offerToHardware(TscanControl* block) override;
    int32_t adjustHardwareParams(TcompressionControl* record) override;
    Status unmapValueList(ValueList* list) override;
    Status mapValueList(ValueList* list) override;

    double maxDensity() const { return m_maxDensity; }
    double kneeStrength() const { return m_kneeStrength; }
    /// The table of the last `postInit` that found work (the identity before).
    std::span<const uint16_t> table() const;

protected:
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    double m_maxDensity = kDefaultMaxDensity;
    double m_kneeStrength = kDefaultKneeStrength;
};

/// Writes the knee table for maximum density `maxDensity` and knee strength `kneeStrength` (a negative
/// strength counts as 0) into the 65536 entries of `table`. Entry 0 stays 0; entries are clamped to
/// 0..65535.
void buildDarkDensityTable(double maxDensity, double kneeStrength, std::span<uint16_t> table);

} // namespace vortal
