#pragma once

#include "device/control/ThalfControl.h"
#include "device/control/TlutControl.h"
#include "pipeline/frame/TransformHW.h"
#include "platform/driver/DeviceRecords.h"

#include <memory>

namespace vortal {

class ScannerDevice;
class Ttonemap;

/// The scanner's tone tables: the last stage of the scanner model's hardware chain. It owns three tone
/// curves (65536 entries each) that start each scan as a 2.2 gamma curve, lets the lookup-table stages
/// fold their curves into them, and at `init` resamples them into the device's table geometry (kIMhwLut
/// Entries, MaxValue, BytesPerEntry) in the tone-table record that the scanner model sends. It publishes
/// the three curves (kIMhwLutRed, Green, Blue) and the record (kIMhwLutBlock) for its life.
///
/// The block is handed out only when the device takes tone tables in a geometry within the ranges of
/// DeviceLimits.h; otherwise the lookup-table stages keep their curves in software. Resampling is exact
/// for any geometry: entry i := (curve[floor(i x 65536 / N)] x (max + 1)) >> 16, always within 0 to max.
///
/// Line art and halftone sources (source modes 22 and 24) ask the device for one-bit output and, when it
/// agrees, hand out the threshold block instead.
class TlutOskaHW : public TransformHW
{
public:
    /// Source mode at construction; the scanner model sets its own at each chain build.
    static constexpr int32_t kDefaultSourceMode = 12;
    static constexpr int32_t kSourceLineArt = 22;
    static constexpr int32_t kSourceHalftone = 24;
    static constexpr double kStartGamma = 2.2;
    static constexpr double kStartMaxSlope = 4.0;

    TlutOskaHW(CollaboratorHub* hub, std::shared_ptr<ScannerDevice> device);
    ~TlutOskaHW() override;

    TscanControl* getDeviceControl() override { return programDevice(); }
    /// The tone block (curves 2.2 gamma), the threshold block of a one-bit scan, or null: with deep
    /// pixels or the transparency adapter, when the device takes no tables or their geometry is refused
    /// (the curves are then the identity).
    virtual TscanControl* programDevice();

    void setDeepPixel(bool deep) { m_deepPixel = deep; }
    void setSourceMode(int32_t mode) { m_sourceMode = mode; }
    /// The curves into the device tables. Always 0.
    Status resampleTables();

    void* CoPublisherGetPointer(int32_t id) override;

    TlutControl& block() { return m_block; }
    ThalfControl& thresholdBlock() { return m_half; }
    const ToneTableRecord& record() const { return m_record; }
    bool biLevel() const { return m_biLevel; }
    int32_t sourceMode() const { return m_sourceMode; }

protected:
    Status postInit() override;
    Status preterm() override;

private:
    bool isBiLevelMode() const { return m_sourceMode == kSourceLineArt || m_sourceMode == kSourceHalftone; }
    bool anyThreshold() const;
    /// The one-bit type record of the current mode with the given threshold.
    ImageTypeRecord biLevelRecord(int32_t threshold) const;
    void setCurvesIdentity();

    std::unique_ptr<Ttonemap> m_red;
    std::unique_ptr<Ttonemap> m_green;
    std::unique_ptr<Ttonemap> m_blue;
    TlutControl m_block;
    ThalfControl m_half;
    int32_t m_sourceMode = kDefaultSourceMode;
    bool m_deepPixel = false;
    bool m_biLevel = false;
    ToneTableRecord m_record;
    int32_t m_entries = 0; // geometry of the arrays held
    int32_t m_bytesPerEntry = 0;
    std::shared_ptr<ScannerDevice> m_device;
};

} // namespace vortal
