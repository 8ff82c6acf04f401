#include "device/hardware/TgeomOskaHW.h"

#include "core/base/HubPointers.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/Saturate.h"
#include "core/base/TinchRect.h"
#include "device/hardware/DeviceLimits.h"
#include "platform/driver/DeviceFacets.h"
#include "platform/driver/ScannerDevice.h"

#include <algorithm>

namespace vortal {

namespace {

constexpr double kWindowResolution = 300.0; // the scan window's unit: 1/300 inch
constexpr uint32_t kFullScalePercent = 100;

} // namespace

TgeomOskaHW::TgeomOskaHW(CollaboratorHub* hub, std::shared_ptr<ScannerDevice> device)
    : TransformHW(hub), m_device(std::move(device))
{
    setName("TgeomOskaHW");
    m_ext1 = m_device->extension1();
    CoPublish(kIMscanWindow);
}

TgeomOskaHW::~TgeomOskaHW()
{
    CoUnpublish(kIMscanWindow);
}

void* TgeomOskaHW::CoPublisherGetPointer(int32_t id)
{
    return id == kIMscanWindow ? &m_scanWindow : nullptr;
}

bool TgeomOskaHW::take(const GeometryRecord& record)
{
    if (!device_limits::checkGeometry(record.pixelWidth, record.pixelHeight, record.xResolution,
                                      record.yResolution)) {
        LogMessage(LogCategory::Pipelines, 3, "TgeomOskaHW: geometry %d x %d at %d x %d dpi refused",
                   record.pixelWidth, record.pixelHeight, record.xResolution, record.yResolution);
        return false;
    }
    m_block = TgeomControl(record);
    return true;
}

DriverAnswer<GeometryAnswer> TgeomOskaHW::send()
{
    GeometryRecord record;
    m_block.toRecord(record);
    const int32_t flag = CoGetValue(kIMhwGeometryFlag);
    return m_ext1 != nullptr ? m_ext1->setGeometryWithRowFilter(record, flag)
                             : m_device->setGeometry(record, flag);
}

TscanControl* TgeomOskaHW::programDevice()
{
    GeometryRecord record;
    m_block.toRecord(record);
    const DriverAnswer<GeometryRecord> current = m_device->currentGeometry(record);
    if (!current.failed())
        (void)take(current.value);
    sendGeometry();
    return current.failed() ? nullptr : &m_block;
}

void TgeomOskaHW::sendGeometry()
{
    const uint32_t imageId = stageImage().key();
    if (const TinchRect* source = ReadInchRect(*this, kIMrotatedSourceRect, imageId)) {
        TinchRect rect = *source;
        rect.setResolution(kWindowResolution);
        m_block.left = std::max(rect.left(), 0);
        m_block.top = std::max(rect.top(), 0);
        m_block.width = rect.pixelWidth();
        m_block.height = rect.pixelHeight();
        const int32_t output = CoGetValueKeyed(kIMoutputResolution, imageId);
        rect.setResolution(output);
        m_block.pixelWidth = rect.pixelWidth();
        m_block.pixelHeight = rect.pixelHeight();
        m_block.xResolution = output;
        m_block.yResolution = output;
    }
    const DriverAnswer<GeometryAnswer> answer = send(); // the result is not looked at
    if (!answer.failed())
        (void)take(answer.value.record);
}

Status TgeomOskaHW::postInit()
{
    return commitGeometry();
}

Status TgeomOskaHW::commitGeometry()
{
    const DriverAnswer<GeometryAnswer> answer = send();
    if (answer.failed() || !take(answer.value.record))
        return kErrNone; // the map and the window stay as they were
    m_outMap.setWidth(m_block.pixelWidth);
    m_outMap.setHeight(m_block.pixelHeight);
    m_outMap.setXResolution(static_cast<uint32_t>(m_block.xResolution));
    m_outMap.setYResolution(static_cast<uint32_t>(m_block.yResolution));
    m_outMap.setPercentX(kFullScalePercent);
    m_outMap.setPercentY(kFullScalePercent);
    m_outMap.setLevel(static_cast<uint32_t>(CoGetValue(kIMresLevel)));
    (void)CoPutValue(kIMconvFor2400Mode, answer.value.rowFilterMode);
    m_scanWindow =
        TpixelRect(m_block.top, m_block.left, saturateCast<int32_t>(int64_t{m_block.top} + m_block.height),
                   saturateCast<int32_t>(int64_t{m_block.left} + m_block.width));
    CoPostMessage(kIMscanWindow);
    return kErrNone;
}

} // namespace vortal
