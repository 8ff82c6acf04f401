#pragma once

#include "device/control/TmatrixControl.h"
#include "pipeline/frame/TransformHW.h"

#include <memory>

namespace vortal {

class DeviceExtension1;
class ScannerDevice;

/// The scanner's own colour matrix: the second stage of the scanner model's hardware chain. Its block
/// starts each scan as the device's calibration matrix (kIMhwColorMatrix while the device has one and the
/// transparency adapter is not in use, else the identity); a matrix stage may fold its own matrix into it;
/// `init` sends the block to the device.
///
/// A failed send fails `init` with the mapped device error only when a stage folded its matrix into the
/// block, since that work would otherwise be lost; the unchanged block's failure is ignored.
class TmatrOskaHW : public TransformHW
{
public:
    TmatrOskaHW(CollaboratorHub* hub, std::shared_ptr<ScannerDevice> device);

    /// The block after `refreshMatrix`, or null when the device has no colour matrix of its own.
    TscanControl* getDeviceControl() override { return programDevice(); }
    virtual TscanControl* programDevice();
    /// The block becomes the device's calibration matrix or the identity (a matrix with a non-finite
    /// element counts as the identity).
    virtual void refreshMatrix();

    TmatrixControl& block() { return m_block; }

protected:
    Status postInit() override;
    Status preterm() override;

private:
    TmatrixControl m_block;
    Tmatrix3x3 m_refreshed; // the block as refreshMatrix left it, to see a fold
    std::shared_ptr<ScannerDevice> m_device;
    DeviceExtension1* m_ext1 = nullptr;
};

} // namespace vortal
