#pragma once

// What the simulated scanner answers: which facets it offers, the image it scans, its values, its
// calibration and capability records (by the operation that hands them out) and the failures it reports.
// Every record and value is preset so that its first number tells the slot of the operation that answered
// it (for instance a linearisation record's start levels, a matrix's second element times 1000), so that a
// test can see which interface form a caller chose; a test changes any of them.

#include "platform/driver/CalibrationRecords.h"
#include "platform/driver/DeviceRecords.h"
#include "platform/driver/DriverCall.h"
#include "platform/driver/DriverResult.h"
#include "platform/driver/SimulatedImage.h"

#include <bitset>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vortal {

/// A facet that a simulated device may offer: one of the driver's extension interfaces, from the band
/// interface on (the enumerators and the base interface are always there).
using DeviceFacet = DriverInterface;
/// One bit per driver interface, of which those from kBand on are the device's facets.
using DeviceFacetSet = std::bitset<static_cast<size_t>(DriverInterface::kExtension14) + 1>;

inline DeviceFacetSet allDeviceFacets()
{
    return DeviceFacetSet{}.set();
}

inline DeviceFacetSet withFacet(DeviceFacetSet set, DeviceFacet facet, bool offered = true)
{
    return set.set(static_cast<size_t>(facet), offered);
}

struct SimulatedScannerConfig
{
    SimulatedScannerConfig(); // presets every record, table and value

    /// Fixed when the scanner is made; later changes through `configure` do not change the facets.
    DeviceFacetSet facets = allDeviceFacets();

    /// The image of a scan before the image type and geometry change it; set again at each scan set-up.
    SimulatedImage image;
    /// When set, the image type and geometry sent do not change the image's layout or size.
    bool fixedImage = false;

    /// Answer of the current-geometry query.
    GeometryRecord currentGeometry;
    /// When set, the device answers a geometry send with this instead of accepting the request.
    std::optional<GeometryRecord> geometryAnswer;
    uint8_t geometryDeviceByte = 0;
    int32_t rowFilterMode = 0;
    /// When set, the device answers an image-type request with this instead of accepting it.
    std::optional<ImageTypeRecord> imageTypeAnswer;

    bool takesToneTables = true;
    bool lampOn = false;
    EventQuery events{0, 0x7E};
    /// Each read that delivers lines sends a progress event (percent of the image) while a sink is set.
    bool progressEvents = true;
    /// How long each read takes before it delivers (a cancel, term or close ends the wait at once).
    std::chrono::milliseconds readDelay{0};
    /// What a read answers after a cancel or the end of the scan, and what a blocked read answers when it
    /// is released.
    DriverResult cancelledReadResult = kDrvCancelPressed;

    /// Scan areas in 1/300 inch, by source.
    ImageSize flatbedArea{2550, 3508};
    ImageSize feederArea{2550, 4200};
    ImageSize adapterArea{1200, 1800};

    std::wstring firmwareVersion = L"1.00";
    std::wstring modelName = L"Simulated";
    LastErrorRecord lastError;
    ConnectCaps connectCaps;

    /// Plain values by the operation that answers them (an unlisted operation answers 0).
    std::map<DriverCall, int32_t> values;

    std::map<DriverCall, LinearisationRecord> linearisation;
    std::map<DriverCall, SharpSmoothRecord> sharpSmooth;
    std::map<DriverCall, TuningRecord> tuning;
    std::map<DriverCall, DarkRegionRecord> darkRegions;
    std::map<DriverCall, ColourMatrix> matrices;
    std::map<DriverCall, CrosstalkTerms> crosstalk;
    std::map<DriverCall, InterImageCoefficients> interImageCoefficients;
    std::map<DriverCall, DensityRanges> densityRanges;
    std::map<DriverCall, std::vector<MediaRow>> mediaTables;
    std::map<DriverCall, std::vector<DustRow>> dustTables;
    std::map<DriverCall, std::vector<IrDustRow>> irDustTables;
    BandRecord bands;
    CapabilityRecord capabilities;
    LumaRecord luma;
    ParamRecord params;
    DensityRecord density;
    ThresholdRecord threshold;
    PreviewResolutionRecord previewResolutions;
    RegionRecord region;
    std::vector<PageRecord> pageRecords;
    std::vector<uint8_t> pageAnalysisBuffer;

    /// Operations that fail, with the result they answer (until removed).
    std::map<DriverCall, DriverResult> failures;
};

} // namespace vortal
