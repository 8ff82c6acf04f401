#pragma once

#include "core/base/TpixelRect.h"
#include "device/control/TgeomControl.h"
#include "pipeline/frame/TransformHW.h"
#include "platform/driver/DriverResult.h"

#include <memory>

namespace vortal {

class DeviceExtension1;
class ScannerDevice;

/// The scanner's scan window, resolution and geometry: the first stage of the scanner model's hardware
/// chain. It programs the device with its geometry block and, at `init`, commits the geometry the device
/// accepted into its output map and into the scan window (kIMscanWindow, 1/300 inch), which it publishes
/// for its life.
///
/// A geometry the device answers outside the ranges of DeviceLimits.h is refused: the output map and the
/// scan window stay as they were, nothing is posted, the block keeps what was sent, and a line is logged
/// (level 3, "Pipelines"). A failed geometry call leaves the block as it was sent.
class TgeomOskaHW : public TransformHW
{
public:
    TgeomOskaHW(CollaboratorHub* hub, std::shared_ptr<ScannerDevice> device);
    ~TgeomOskaHW() override;

    /// Programs the device: its current geometry into the block, then the geometry of the stage's image.
    /// The block, or null when the device could not tell its current geometry.
    TscanControl* getDeviceControl() override { return programDevice(); }
    virtual TscanControl* programDevice();
    /// Sends the block again and takes what the device accepted into the output map and the scan window;
    /// posts kIMscanWindow. Always 0.
    virtual Status commitGeometry();
    /// The block with the stage's image's rotated source rectangle at 300 dpi and at the output
    /// resolution, sent to the device; the answer goes back into the block.
    virtual void sendGeometry();

    void* CoPublisherGetPointer(int32_t id) override;
    int32_t CoPublisherGetValue(int32_t) override { return 0; }

    TgeomControl& block() { return m_block; }
    const TpixelRect& scanWindow() const { return m_scanWindow; }

protected:
    Status postInit() override;

private:
    /// Sends the block with the engine's geometry flag through the newest form; the device's answer, or
    /// nothing when the call failed.
    DriverAnswer<GeometryAnswer> send();
    /// Takes a device geometry into the block when it lies within the ranges; false when refused.
    bool take(const GeometryRecord& record);

    TgeomControl m_block;
    std::shared_ptr<ScannerDevice> m_device;
    DeviceExtension1* m_ext1 = nullptr;
    TpixelRect m_scanWindow;
};

} // namespace vortal
