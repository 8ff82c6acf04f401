#pragma once

// What the engine accepts of a scanner driver's answers. A driver is outside input: every count, size and
// geometry it hands out is checked here before the engine allocates, loops or divides by it. Each cap lies
// far above any scanner's real answer (a calibration table has a few rows per resolution; 262144 pixels
// are 27 inches at 9600 dpi) and keeps one line and one table small.
//
// An answer past a cap counts as nothing delivered: a table keeps its built-in rows, a buffer is not held,
// a geometry is refused, no tone block is handed out, a page-analysis count is 0. The check logs the value
// and the cap once (level 3, "Pipelines"). Used by the device attribute cache, the hardware stages and the
// scanner model; header only.

#include "core/base/Log.h"

#include <cmath>
#include <cstdint>
#include <span>

namespace vortal::device_limits {

/// Rows of one calibration table (media, dust and scratch, infrared).
inline constexpr int64_t kMaxTableRows = 1024;
/// Page-analysis records of one device.
inline constexpr int64_t kMaxPageRecords = 4096;
/// Bytes of the page-analysis buffer.
inline constexpr int64_t kMaxPageBufferBytes = int64_t{16} << 20;
/// Characters of a text the driver hands out (firmware version, model name).
inline constexpr int64_t kMaxTextChars = 1024;

/// Pixel size of a scan line and of a scan.
inline constexpr int32_t kMinPixelWidth = 1;
inline constexpr int32_t kMaxPixelWidth = 262144;
inline constexpr int32_t kMinPixelHeight = 1;
inline constexpr int32_t kMaxPixelHeight = 1048576;
/// Resolutions in dots per inch.
inline constexpr int32_t kMinResolution = 1;
inline constexpr int32_t kMaxResolution = 65535;

/// Tone tables of the device: N entries, values 0 to max, b bytes an entry.
inline constexpr int32_t kMinLutEntries = 1;
inline constexpr int32_t kMaxLutEntries = 65536;
inline constexpr int32_t kMinLutMaxValue = 1;
inline constexpr int32_t kMaxLutMaxValue = 65535;
inline constexpr int32_t kMaxLutMaxValueOneByte = 255;
inline constexpr int32_t kMinLutBytesPerEntry = 1;
inline constexpr int32_t kMaxLutBytesPerEntry = 2;

/// Logs that a device answer lies outside its range and is taken as not delivered.
inline void logRefusedAnswer(const char* what, int64_t value, int64_t low, int64_t high)
{
    LogMessage(LogCategory::Pipelines, 3, "Device answer %s = %lld outside %lld to %lld: not taken", what,
               static_cast<long long>(value), static_cast<long long>(low), static_cast<long long>(high));
}

/// True when low <= value <= high; otherwise logs value and range and answers false.
inline bool checkRange(const char* what, int64_t value, int64_t low, int64_t high)
{
    if (value >= low && value <= high)
        return true;
    logRefusedAnswer(what, value, low, high);
    return false;
}

/// A count of rows, records or bytes: 0 to cap.
inline bool checkCount(const char* what, int64_t count, int64_t cap)
{
    return checkRange(what, count, 0, cap);
}

/// A scan geometry the engine can describe: pixel size and both resolutions within their ranges.
inline bool checkGeometry(int64_t pixelWidth, int64_t pixelHeight, int64_t xResolution, int64_t yResolution)
{
    return checkRange("pixel width", pixelWidth, kMinPixelWidth, kMaxPixelWidth) &&
           checkRange("pixel height", pixelHeight, kMinPixelHeight, kMaxPixelHeight) &&
           checkRange("x resolution", xResolution, kMinResolution, kMaxResolution) &&
           checkRange("y resolution", yResolution, kMinResolution, kMaxResolution);
}

/// A tone-table geometry: N 1 to 65536, b 1 or 2, max 1 to 65535 (at most 255 for one-byte entries).
inline bool checkToneGeometry(int64_t entries, int64_t maxValue, int64_t bytesPerEntry)
{
    if (!checkRange("tone table entries", entries, kMinLutEntries, kMaxLutEntries) ||
        !checkRange("tone table bytes per entry", bytesPerEntry, kMinLutBytesPerEntry, kMaxLutBytesPerEntry))
        return false;
    const int64_t highest = bytesPerEntry == 1 ? kMaxLutMaxValueOneByte : kMaxLutMaxValue;
    return checkRange("tone table maximum", maxValue, kMinLutMaxValue, highest);
}

/// True when every element is a finite number. A device matrix with a non-finite element counts as the
/// identity.
inline bool isFinite(std::span<const double> values)
{
    for (const double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

} // namespace vortal::device_limits
