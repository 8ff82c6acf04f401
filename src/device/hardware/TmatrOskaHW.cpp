/*
 * Sends the scanner its colour matrix at init. refreshMatrix loads the block with the published
 * calibration matrix or the identity and keeps a copy in m_refreshed. A stage may change the block
 * after programDevice hands it out, and postInit compares the two to decide whether a failed send
 * matters.
 */
#include "device/hardware/TmatrOskaHW.h"

#include "core/base/MessageIds.h"
#include "device/hardware/DeviceErrorMap.h"
#include "device/hardware/DeviceLimits.h"
#include "device/hardware/DevicePointers.h"
#include "platform/driver/DeviceFacets.h"
#include "platform/driver/ScannerDevice.h"

namespace vortal {

namespace {

ColourMatrix toDevice(const Tmatrix3x3& matrix)
{
    ColourMatrix out{};
    // Elements are laid out row by row, so row 1, column 2 becomes element 5.
    for (int16_t r = 0; r < Tmatrix3x3::kDim; ++r)
        for (int16_t c = 0; c < Tmatrix3x3::kDim; ++c)
            out[static_cast<size_t>(r * Tmatrix3x3::kDim + c)] = matrix.get(r, c);
    return out;
}

} // namespace

TmatrOskaHW::TmatrOskaHW(CollaboratorHub* hub, std::shared_ptr<ScannerDevice> device)
    : TransformHW(hub), m_device(std::move(device))
{
    setName("TmatrOskaHW");
    m_ext1 = m_device->extension1();
    refreshMatrix();
}

void TmatrOskaHW::refreshMatrix()
{
    // The identity is set first, so a missing or non-finite matrix simply leaves it in place.
    m_block.matrix.setIdentity();
    if (CoGetValue(kIMhwColorMatrixAvailable) != 0 && CoGetValue(kIMuseQUM) == 0) {
        if (const ColourMatrix* nine = ReadColourMatrix(*this, kIMhwColorMatrix)) {
            if (device_limits::isFinite(*nine))
                m_block.matrix.set(*nine);
        }
    }
    m_refreshed = m_block.matrix;
}

TscanControl* TmatrOskaHW::programDevice()
{
    refreshMatrix();
    return CoGetValue(kIMhwColorMatrixAvailable) != 0 ? &m_block : nullptr;
}

Status TmatrOskaHW::postInit()
{
    if (CoGetValue(kIMhwColorMatrixAvailable) == 0 || m_ext1 == nullptr)
        return kErrNone;
    const ColourMatrix sent = toDevice(m_block.matrix);
    const DriverResult result = m_ext1->setColourMatrix(sent);
    // The unchanged calibration matrix may fail unnoticed; a folded matrix must reach the device.
    if (driverFailed(result) && sent != toDevice(m_refreshed))
        return mapDeviceError(*this, *m_device, result);
    return kErrNone;
}

Status TmatrOskaHW::preterm()
{
    // A matrix folded in for this scan is dropped here, so it does not carry over into the next.
    refreshMatrix();
    return kErrNone;
}

} // namespace vortal
