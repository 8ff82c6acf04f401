#pragma once

// The records the scanner driver and the engine exchange to find, open and set up a device and to run a
// scan. Fields are named; the driver's byte layout does not matter here because no bytes cross a binary
// boundary. Where the original record had a byte offset the field comment gives it, for reference only.

#include "platform/driver/Guid.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vortal {

/// One device as the enumerator describes it.
struct DeviceInfo
{
    static constexpr size_t kModelTextMaxChars = 15; // the engine keeps at most this many
    static constexpr size_t kDeviceNameMaxChars = 5; // the device name field held 6 wide characters

    std::wstring openText;           // passed unchanged to the device's open (offset 0x200)
    uint16_t deviceCode = 0;         // passed to the open and published by the engine (0x400)
    Guid deviceClass;                // key of the class-id map when the driver cannot name the class (0x404)
    std::wstring modelText;          // model text (0x414)
    std::wstring deviceName;         // short device name (0x434)
    std::vector<uint8_t> driverData; // everything else of the record: the driver's, passed through untouched
};

/// The scan set-up sent before each scan. The device interfaces take successively longer forms: the base
/// form ends after `deepPixel` (5 bytes), the next after `duplex` (6), the next after `templateNumber` (8),
/// the newest after `documentGrey` (13). A form carries only its own fields.
struct ScanInitRecord
{
    uint8_t preview = 0;         // 1 for a preview scan
    uint8_t useAdapter = 0;      // transparency adapter in use
    uint8_t useFeeder = 0;       // document feeder in use
    uint8_t negative = 0;        // negative film (only with the adapter)
    uint8_t deepPixel = 0;       // deep (more than 8-bit) samples wanted
    uint8_t duplex = 0;          // feeder duplex
    int16_t templateNumber = 0;  // adapter template in use
    int16_t adapterTemplate = 0; // template 1 to 5 of a final scan, else 0
    uint8_t hardwareDustAndScratch = 0;
    uint8_t s3l = 0;
    uint8_t documentGrey = 0;

    bool operator==(const ScanInitRecord&) const = default;
};

/// Image type asked for and answered (in/out).
struct ImageTypeRecord
{
    int32_t channel = 0; // 0 colour, 6 colour with infrared, 2 to 5 one channel
    int32_t bitsPerSample = 8;
    int32_t threshold = 0; // bi-level threshold, 0 when not bi-level

    bool operator==(const ImageTypeRecord&) const = default;
};

struct ImageSize
{
    int32_t width = 0;  // pixels per line
    int32_t height = 0; // lines

    bool operator==(const ImageSize&) const = default;
};

/// The scan window and resolution, sent and answered (in/out). Lengths in 1/300 inch.
struct GeometryRecord
{
    static constexpr size_t kTableLength = 25;

    int32_t left = 0;                                // offset 0
    int32_t top = 0;                                 // 4
    int32_t width = 0;                               // 8
    int32_t height = 0;                              // 12
    int32_t secondWidth = 0;                         // 16, the driver's
    int32_t secondHeight = 0;                        // 20, the driver's
    int32_t pixelWidth = 0;                          // 24, at the output resolution
    int32_t pixelHeight = 0;                         // 28
    int32_t xResolution = 0;                         // 32, dots per inch
    int32_t yResolution = 0;                         // 36
    std::array<int32_t, 4> furtherResolutions{};     // 40-52, the driver's
    uint8_t flag = 0;                                // 56
    int32_t firstValue = 0;                          // 60
    std::array<int32_t, kTableLength> firstTable{};  // 64
    int32_t secondValue = 0;                         // 164
    std::array<int32_t, kTableLength> secondTable{}; // 168
    uint8_t finalFlag = 0;                           // 268

    bool operator==(const GeometryRecord&) const = default;
};

/// What the device answers when it is sent a geometry.
struct GeometryAnswer
{
    GeometryRecord record;     // what the device will do
    uint8_t deviceByte = 0;    // the driver's first answer byte
    int32_t rowFilterMode = 0; // the newer form's int32; the base form's second byte as 0 or 1
};

/// Tone tables for the device: three arrays of entries of `bytesPerEntry` bytes each (native byte order
/// for two-byte entries), every array exactly `byteSize` bytes long.
struct ToneTableRecord
{
    uint32_t byteSize = 0;
    std::vector<uint8_t> red;
    std::vector<uint8_t> green;
    std::vector<uint8_t> blue;

    bool operator==(const ToneTableRecord&) const = default;
};

/// The driver's own last error.
struct LastErrorRecord
{
    int32_t valid = 0;  // non-zero when the driver holds an error
    int32_t detail = 0; // an HRESULT-like value
    int32_t driverErrorCode = 0;
};

/// Capabilities told at connection.
struct ConnectCaps
{
    uint8_t hasAlternativeCalibration = 0; // byte 0
    uint8_t alternativeCalibrationOn = 0;  // byte 1
    uint8_t spare0 = 0;                    // bytes 2 and 3: the driver's, not read
    uint8_t spare1 = 0;
};

/// Arguments of a read besides the buffer.
struct ReadRequest
{
    static constexpr int16_t kFirstReadOfScan = 2; // readFlags of the first read after set-up

    int16_t readFlags = 0;
    int64_t bytesPerLine = 0; // the caller's line length; must match the device's
};

/// Which events the device can send.
struct EventQuery
{
    int32_t eventWord = 0; // the driver's
    int32_t eventMask = 0; // non-zero: the device sends events
};

} // namespace vortal
