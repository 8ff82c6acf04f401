#pragma once

#include "device/control/TscanControl.h"
#include "platform/driver/DeviceRecords.h"

#include <array>
#include <cstdint>

namespace vortal {

/// The engine's copy of the device geometry: scan window, pixel size and resolution, and the driver's
/// own fields, which the engine neither sets nor reads but carries between the driver's answers. Owned
/// by the geometry hardware stage. Lengths are in 1/300 inch, resolutions in dots per inch.
///
/// The defaults are the device's starting geometry: a 612 x 792 window at 72 dpi, 147 x 191 pixels.
class TgeomControl : public TscanControl
{
public:
    static constexpr size_t kTableLength = GeometryRecord::kTableLength;
    static constexpr size_t kFurtherResolutionCount = 4;

    static constexpr int32_t kDefaultWidth = 612;
    static constexpr int32_t kDefaultHeight = 792;
    static constexpr int32_t kDefaultPixelWidth = 147;
    static constexpr int32_t kDefaultPixelHeight = 191;
    static constexpr int32_t kDefaultResolution = 72;

    /// The defaults.
    TgeomControl() = default;
    /// Every field from the record.
    explicit TgeomControl(const GeometryRecord& record);

    /// Every field into the record.
    void toRecord(GeometryRecord& record) const;

    TgeomControl(const TgeomControl&) = default;
    TgeomControl& operator=(const TgeomControl&) = default;

    int32_t left = 0;
    int32_t top = 0;
    int32_t width = kDefaultWidth;
    int32_t height = kDefaultHeight;
    int32_t secondWidth = kDefaultWidth;   // the driver's
    int32_t secondHeight = kDefaultHeight; // the driver's
    int32_t pixelWidth = kDefaultPixelWidth;
    int32_t pixelHeight = kDefaultPixelHeight;
    int32_t xResolution = kDefaultResolution;
    int32_t yResolution = kDefaultResolution;
    std::array<int32_t, kFurtherResolutionCount> furtherResolutions{
        kDefaultResolution, kDefaultResolution, kDefaultResolution, kDefaultResolution}; // the driver's
    uint8_t flag = 0;
    int32_t firstValue = 0;
    std::array<int32_t, kTableLength> firstTable{};
    int32_t secondValue = 0;
    std::array<int32_t, kTableLength> secondTable{};
    uint8_t finalFlag = 0;
};

} // namespace vortal
