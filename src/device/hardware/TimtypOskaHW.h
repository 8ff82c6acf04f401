#pragma once

#include "device/control/TimtypControl.h"
#include "pipeline/frame/TransformHW.h"
#include "platform/driver/DeviceRecords.h"

#include <memory>
#include <optional>

namespace vortal {

class ScannerDevice;

/// The scanner's image type and bit depth: the third stage of the scanner model's hardware chain. Its
/// block names the pixel format asked of the device (gamma-encoded 8-bit colour or document grey, or a
/// deep format by the device's bit depth); `init` sends it as a type record and gives the output map the
/// format of the device's answer.
///
/// An answer whose depth no format describes fails `init` with 25 (kErrDeviceFailure). A failed send
/// counts as the device keeping the request.
class TimtypOskaHW : public TransformHW
{
public:
    TimtypOskaHW(CollaboratorHub* hub, std::shared_ptr<ScannerDevice> device);

    /// Sets the block's type for this scan; the block.
    TscanControl* getDeviceControl() override { return programDevice(); }
    virtual TscanControl* programDevice();
    virtual void setDeepPixel(bool deep) { m_deepPixel = deep; }
    /// The type record of a pixel format: channel, bits per sample, threshold. A type not listed gives
    /// {0, 8, 0} (and a log line); a black-and-white channel setting outside 1 to 4 counts as 1.
    virtual ImageTypeRecord makeTypeRecord(int32_t type);
    /// The pixel format of a device answer; nothing for a depth no format describes.
    virtual std::optional<uint32_t> formatFromRecord(const ImageTypeRecord& record);

    TimtypControl& block() { return m_block; }
    bool deepPixel() const { return m_deepPixel; }

protected:
    Status postInit() override;

private:
    TimtypControl m_block;
    bool m_deepPixel = false;
    std::shared_ptr<ScannerDevice> m_device;
};

/// The one-channel code of the black-and-white scan channel setting (1 to 4; anything else counts as 1).
int32_t blackWhiteChannel(int32_t setting);

} // namespace vortal
