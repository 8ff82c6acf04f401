#pragma once

// The scanner driver's device object.
//
// The driver offers a base interface and successively newer extension interfaces. Here the base interface
// is this class and each extension is an optional facet (DeviceFacets.h) that the device hands out or not:
// asking for an absent one gives null. Callers use the newest facet that offers an operation and fall back
// to the older form, as the engine's rules say. Each operation names what it does; its comment gives the
// slot of the original method table it stands for (the three IUnknown slots are 0 to 2; each extension
// continues its predecessor's numbering).
//
// Operations that a general scanner access library can answer are pure virtual. Every other base
// operation has a neutral default: it succeeds and answers "no", zero, an identity or an empty list, so a
// device that cannot answer it needs no code for it and the engine carries on without a failure.
//
// Threads: a read may block on the engine's worker thread. While it does, `scanTerm`, `close`, the
// cancel of `DeviceExtension10` and every value query may be called from another thread, and the device
// must answer them (a cancel or the end of the scan ends the blocked read). Facet pointers live as long as
// the device; the device is held through std::shared_ptr.

#include "platform/driver/CalibrationRecords.h"
#include "platform/driver/DeviceRecords.h"
#include "platform/driver/DriverResult.h"
#include "platform/driver/Guid.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vortal {

class DeviceBandExtension;
class DeviceExtension1;
class DeviceExtension2;
class DeviceExtension3;
class DeviceExtension4;
class DeviceExtension5;
class DeviceExtension6;
class DeviceExtension7;
class DeviceExtension8;
class DeviceExtension9;
class DeviceExtension10;
class DeviceExtension11;
class DeviceExtension12;
class DeviceExtension13;
class DeviceExtension14;

class ScannerDevice
{
public:
    /// Neutral tone-table geometry of a device that cannot say: 256 one-byte entries up to 255.
    static constexpr int32_t kNeutralLutEntries = 256;
    static constexpr int32_t kNeutralLutMaxValue = 255;
    static constexpr int32_t kNeutralLutBytesPerEntry = 1;

    virtual ~ScannerDevice() = default;

    // --- Facets (extension interfaces); null when the device lacks one ---------------------------------
    virtual DeviceBandExtension* bandExtension() { return nullptr; }
    virtual DeviceExtension1* extension1() { return nullptr; }
    virtual DeviceExtension2* extension2() { return nullptr; }
    virtual DeviceExtension3* extension3() { return nullptr; }
    virtual DeviceExtension4* extension4() { return nullptr; }
    virtual DeviceExtension5* extension5() { return nullptr; }
    virtual DeviceExtension6* extension6() { return nullptr; }
    virtual DeviceExtension7* extension7() { return nullptr; }
    virtual DeviceExtension8* extension8() { return nullptr; }
    virtual DeviceExtension9* extension9() { return nullptr; }
    virtual DeviceExtension10* extension10() { return nullptr; }
    virtual DeviceExtension11* extension11() { return nullptr; }
    virtual DeviceExtension12* extension12() { return nullptr; }
    virtual DeviceExtension13* extension13() { return nullptr; }
    virtual DeviceExtension14* extension14() { return nullptr; }

    // --- Opening and closing ---------------------------------------------------------------------------
    /// Slot 3. Opens the device: class GUID, open text, device code and model text of its device record.
    virtual DriverResult open(const Guid& deviceClass, const std::wstring& openText, uint16_t deviceCode,
                              const std::wstring& modelText) = 0;
    /// Slot 4. Releases the device; ends a blocked read.
    virtual DriverResult close() = 0;

    // --- Scan set-up -------------------------------------------------------------------------------------
    /// Slot 5. The device's current geometry, starting from `request`.
    virtual DriverAnswer<GeometryRecord> currentGeometry(const GeometryRecord& request) = 0;
    /// Slot 6. Sets the geometry with the engine's geometry flag; the device answers what it will do.
    virtual DriverAnswer<GeometryAnswer> setGeometry(const GeometryRecord& request, int32_t geometryFlag) = 0;
    /// Slot 7. Sets the image type; the device answers what it will deliver.
    virtual DriverAnswer<ImageTypeRecord> setImageType(const ImageTypeRecord& request) = 0;
    /// Slot 10. Sets up a scan with the base form of the record (fields up to `deepPixel`).
    virtual DriverResult scanInit(const ScanInitRecord& record) = 0;
    /// Slot 11. Pixel size of the image the reads will deliver.
    virtual DriverAnswer<ImageSize> imageSize() = 0;
    /// Slot 12. Last step of the set-up: data can be read after it.
    virtual DriverResult finalScanInit() = 0;
    /// Slot 13. Ends the scan (and clears the feeder); ends a blocked read.
    virtual DriverResult scanTerm() = 0;
    /// Slot 14. Reads whole lines into `buffer`; answers the bytes written. kDrvDataPending: not complete
    /// yet, read again; a device answers it only after it has waited for data itself, since the engine
    /// reads again at once and never sleeps. A read at the end of the image answers 0 bytes.
    virtual DriverAnswer<int64_t> readScanData(const ReadRequest& request, std::span<uint8_t> buffer) = 0;

    // --- Device values -------------------------------------------------------------------------------------
    /// Slots 15 and 16. Scan area in 1/300 inch for a source (adapter, feeder).
    virtual DriverAnswer<int32_t> areaWidth(uint8_t adapter, uint8_t feeder) = 0;
    virtual DriverAnswer<int32_t> areaHeight(uint8_t adapter, uint8_t feeder) = 0;
    /// Slot 23. Largest resolution, dots per inch.
    virtual DriverAnswer<int32_t> maxResolution() = 0;
    /// Slot 24. Bit depth of a source.
    virtual DriverAnswer<int32_t> bitDepth(uint8_t adapter, uint8_t feeder) = 0;
    /// Slot 25. Non-zero when the device scans in colour.
    virtual DriverAnswer<uint8_t> colourCapable() = 0;

    // Neutral by default ---------------------------------------------------------------------------------
    virtual DriverAnswer<int32_t> scanCount();        // slot 8
    virtual DriverAnswer<int32_t> bornOnDate();       // slot 9
    virtual DriverAnswer<uint8_t> hasAdapter();       // slot 17: transparency adapter present
    virtual DriverAnswer<uint8_t> feederAvailable();  // slot 18
    virtual DriverAnswer<uint8_t> feederReady();      // slot 19
    virtual DriverAnswer<uint8_t> adapterLampCheck(); // slot 20
    virtual DriverResult switchAdapter(uint8_t on);   // slot 21
    virtual DriverResult feederPageDone();            // slot 22
    virtual DriverAnswer<uint8_t> takesToneTables();  // slot 26
    virtual DriverResult sendToneTables(const ToneTableRecord& tables); // slot 27
    virtual DriverAnswer<int32_t> lutEntries();                         // slot 28
    virtual DriverAnswer<int32_t> lutMaxValue();                        // slot 29
    virtual DriverAnswer<int32_t> lutBytesPerEntry();                   // slot 30
    virtual DriverAnswer<int32_t> valueA();                             // slot 47, the driver's
    virtual DriverResult setValueB(int32_t value);                      // slot 48
    virtual DriverAnswer<int32_t> pageAnalysisParameter();              // slot 49
    virtual DriverResult setLampTimeout(int32_t timeout);               // slot 50
    virtual DriverResult sendScanInitText(const std::wstring& text);    // slot 51
    virtual DriverAnswer<int32_t> valueB();                             // slot 53
    virtual DriverAnswer<int32_t> adapterOrientation();                 // slot 54
    virtual DriverAnswer<uint8_t> detectsEndOfPage();                   // slot 55
    virtual DriverAnswer<ConnectCaps> connectCaps();                    // slot 56
    virtual DriverAnswer<uint8_t> fixedPageLength();                    // slot 57
    virtual DriverAnswer<uint8_t> pageBackground();                     // slot 58
    virtual DriverAnswer<uint8_t> lampOn();                             // slot 59
    virtual DriverResult lampOff();                                     // slot 60
    virtual DriverAnswer<int32_t> maxSourceResolution(uint8_t adapter, uint8_t feeder); // slot 63
    virtual DriverAnswer<int32_t> scannerType(); // slot 64: 1 = feeder-only scanner

    // Calibration (neutral: identity linearisation and matrices, zero terms, empty lists) ------------------
    virtual DriverAnswer<LinearisationRecord> negativeLinearisation();         // slot 31, base form
    virtual DriverAnswer<LinearisationRecord> slideLinearisation();            // slot 32, base form
    virtual DriverAnswer<ColourMatrix> slideMatrix();                          // slot 34
    virtual DriverAnswer<ColourMatrix> feederPrintMatrix();                    // slot 35
    virtual DriverAnswer<ColourMatrix> printMatrix();                          // slot 36
    virtual DriverAnswer<ColourMatrix> interImageMatrix();                     // slot 37
    virtual DriverAnswer<InterImageCoefficients> interImageCoefficients();     // slot 38
    virtual DriverAnswer<SharpSmoothRecord> sharpSmooth();                     // slot 39
    virtual DriverAnswer<LinearisationRecord> printLinearisation();            // slot 40, base form
    virtual DriverAnswer<BandRecord> bands();                                  // slot 41, base form
    virtual DriverAnswer<ColourMatrix> feederPrintMatrixAlternative();         // slot 42
    virtual DriverAnswer<ColourMatrix> printMatrixAlternative();               // slot 43
    virtual DriverAnswer<LinearisationRecord> printLinearisationAlternative(); // slot 44, base form
    virtual DriverAnswer<SharpSmoothRecord> sharpSmoothAlternative();          // slot 45
    virtual DriverAnswer<CapabilityRecord> capabilities();                     // slot 46
    virtual DriverAnswer<std::vector<PageRecord>> pageAnalysisRecords();       // slot 52
};

} // namespace vortal
