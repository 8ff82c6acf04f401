#include "platform/driver/ScannerDevice.h"

namespace vortal {
namespace {

template <class T>
DriverAnswer<T> neutral(T value = {})
{
    return DriverAnswer<T>{kDrvOk, value};
}

/// Neutral linearisation: start 0, gain 1, gamma 1, no film density.
LinearisationRecord neutralLinearisation()
{
    LinearisationRecord record;
    record.valid = true;
    record.gain = {1.0, 1.0, 1.0};
    record.gamma = {1.0, 1.0, 1.0};
    return record;
}

template <class Record>
DriverAnswer<Record> neutralValid()
{
    Record record{};
    record.valid = true;
    return neutral(record);
}

} // namespace

DriverAnswer<int32_t> ScannerDevice::scanCount()
{
    return neutral<int32_t>();
}
DriverAnswer<int32_t> ScannerDevice::bornOnDate()
{
    return neutral<int32_t>();
}
DriverAnswer<uint8_t> ScannerDevice::hasAdapter()
{
    return neutral<uint8_t>();
}
DriverAnswer<uint8_t> ScannerDevice::feederAvailable()
{
    return neutral<uint8_t>();
}
DriverAnswer<uint8_t> ScannerDevice::feederReady()
{
    return neutral<uint8_t>();
}
DriverAnswer<uint8_t> ScannerDevice::adapterLampCheck()
{
    return neutral<uint8_t>();
}
DriverResult ScannerDevice::switchAdapter(uint8_t)
{
    return kDrvOk;
}
DriverResult ScannerDevice::feederPageDone()
{
    return kDrvOk;
}
DriverAnswer<uint8_t> ScannerDevice::takesToneTables()
{
    return neutral<uint8_t>();
}
DriverResult ScannerDevice::sendToneTables(const ToneTableRecord&)
{
    return kDrvOk;
}
DriverAnswer<int32_t> ScannerDevice::lutEntries()
{
    return neutral(kNeutralLutEntries);
}
DriverAnswer<int32_t> ScannerDevice::lutMaxValue()
{
    return neutral(kNeutralLutMaxValue);
}
DriverAnswer<int32_t> ScannerDevice::lutBytesPerEntry()
{
    return neutral(kNeutralLutBytesPerEntry);
}
DriverAnswer<int32_t> ScannerDevice::valueA()
{
    return neutral<int32_t>();
}
DriverResult ScannerDevice::setValueB(int32_t)
{
    return kDrvOk;
}
DriverAnswer<int32_t> ScannerDevice::pageAnalysisParameter()
{
    return neutral<int32_t>();
}
DriverResult ScannerDevice::setLampTimeout(int32_t)
{
    return kDrvOk;
}
DriverResult ScannerDevice::sendScanInitText(const std::wstring&)
{
    return kDrvOk;
}
DriverAnswer<int32_t> ScannerDevice::valueB()
{
    return neutral<int32_t>();
}
DriverAnswer<int32_t> ScannerDevice::adapterOrientation()
{
    return neutral<int32_t>();
}
DriverAnswer<uint8_t> ScannerDevice::detectsEndOfPage()
{
    return neutral<uint8_t>();
}
DriverAnswer<ConnectCaps> ScannerDevice::connectCaps()
{
    return neutral<ConnectCaps>();
}
DriverAnswer<uint8_t> ScannerDevice::fixedPageLength()
{
    return neutral<uint8_t>();
}
DriverAnswer<uint8_t> ScannerDevice::pageBackground()
{
    return neutral<uint8_t>();
}
DriverAnswer<uint8_t> ScannerDevice::lampOn()
{
    return neutral<uint8_t>();
}
DriverResult ScannerDevice::lampOff()
{
    return kDrvOk;
}
DriverAnswer<int32_t> ScannerDevice::maxSourceResolution(uint8_t adapter, uint8_t feeder)
{
    (void)adapter;
    (void)feeder;
    return maxResolution();
}
DriverAnswer<int32_t> ScannerDevice::scannerType()
{
    return neutral<int32_t>();
}

DriverAnswer<LinearisationRecord> ScannerDevice::negativeLinearisation()
{
    return neutral(neutralLinearisation());
}
DriverAnswer<LinearisationRecord> ScannerDevice::slideLinearisation()
{
    return neutral(neutralLinearisation());
}
DriverAnswer<ColourMatrix> ScannerDevice::slideMatrix()
{
    return neutral(kIdentityColourMatrix);
}
DriverAnswer<ColourMatrix> ScannerDevice::feederPrintMatrix()
{
    return neutral(kIdentityColourMatrix);
}
DriverAnswer<ColourMatrix> ScannerDevice::printMatrix()
{
    return neutral(kIdentityColourMatrix);
}
DriverAnswer<ColourMatrix> ScannerDevice::interImageMatrix()
{
    return neutral(kIdentityColourMatrix);
}
DriverAnswer<InterImageCoefficients> ScannerDevice::interImageCoefficients()
{
    return neutral<InterImageCoefficients>();
}
DriverAnswer<SharpSmoothRecord> ScannerDevice::sharpSmooth()
{
    return neutralValid<SharpSmoothRecord>();
}
DriverAnswer<LinearisationRecord> ScannerDevice::printLinearisation()
{
    return neutral(neutralLinearisation());
}
DriverAnswer<BandRecord> ScannerDevice::bands()
{
    return neutralValid<BandRecord>();
}
DriverAnswer<ColourMatrix> ScannerDevice::feederPrintMatrixAlternative()
{
    return feederPrintMatrix();
}
DriverAnswer<ColourMatrix> ScannerDevice::printMatrixAlternative()
{
    return printMatrix();
}
DriverAnswer<LinearisationRecord> ScannerDevice::printLinearisationAlternative()
{
    return printLinearisation();
}
DriverAnswer<SharpSmoothRecord> ScannerDevice::sharpSmoothAlternative()
{
    return sharpSmooth();
}
DriverAnswer<CapabilityRecord> ScannerDevice::capabilities()
{
    return neutralValid<CapabilityRecord>();
}
DriverAnswer<std::vector<PageRecord>> ScannerDevice::pageAnalysisRecords()
{
    return neutral<std::vector<PageRecord>>();
}

} // namespace vortal
