/*
 * Picks the pixel format to ask of the device and reports the one the device gave. programDevice
 * only writes the choice into the block; postInit later turns whatever type the block then holds
 * into a type record, sends it and translates the answer into the output map's format.
 * makeTypeRecord and formatFromRecord are the two directions of that translation and share the
 * channel codes below. A type record has no place for gamma encoding, so postInit restores it from
 * the block.
 */
#include "device/hardware/TimtypOskaHW.h"

#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "platform/driver/ScannerDevice.h"

namespace vortal {

namespace {

constexpr int32_t kChannelColour = 0;
constexpr int32_t kChannelColourInfrared = 6;
constexpr int32_t kThresholdScale = 256;
constexpr int32_t kDocumentMode = 1;
constexpr int32_t kDefaultTypeGrey = 2;
constexpr int32_t kDefaultTypeColour = 0;

/// Bits per sample of each type the device is asked for.
struct TypeBits
{
    uint32_t type;
    int32_t bits;
};
constexpr TypeBits kTypeBits[] = {
    {kFmtRgb24, 8},   {kFmtRgbi32, 8},  {kFmtRgb24Gamma, 8}, {kFmtGray8, 8},    {kFmtGray8Gamma, 8},
    {kFmtRgb30, 10},  {kFmtGray10, 10}, {kFmtRgb36, 12},     {kFmtGray12, 12},  {kFmtRgb48, 16},
    {kFmtRgbi64, 16}, {kFmtGray16, 16}, {kFmtGray4, 4},      {kFmtLineArt1, 1}, {kFmtHalftone1, 1},
};

bool isColourType(int32_t type)
{
    switch (type) {
    case kFmtRgb24:
    case kFmtRgbi32:
    case kFmtRgb30:
    case kFmtRgb24Gamma:
    case kFmtRgb36:
    case kFmtRgb48:
    case kFmtRgbi64:
        return true;
    default:
        return false;
    }
}

} // namespace

// Setting 1 and each value outside 2 to 4, such as 0 or 7, give code 5, while 2, 3 and 4 are
// passed on as they are. No result equals the colour code 0 or the infrared code 6, so a
// one-channel record cannot be mistaken for either.
int32_t blackWhiteChannel(int32_t setting)
{
    constexpr int32_t kFirstChannelCode = 5; // setting 1
    switch (setting) {
    case 2:
    case 3:
    case 4:
        return setting;
    default:
        return kFirstChannelCode;
    }
}

TimtypOskaHW::TimtypOskaHW(CollaboratorHub* hub, std::shared_ptr<ScannerDevice> device)
    : TransformHW(hub), m_device(std::move(device))
{
    setName("TimtypOskaHW");
}

TscanControl* TimtypOskaHW::programDevice()
{
    const int32_t defaultType = CoGetValue(kIMdefImageType);
    const bool documentGrey = CoGetValue(kIMuserInterface) == 0 &&
                              CoGetValue(kIMpipelineMode) == kDocumentMode &&
                              (defaultType == kDefaultTypeGrey || defaultType == kDefaultTypeColour);
    // The deep setting decides first: without it the block gets an 8-bit gamma form and
    // kIMhwBitDepth is not read.
    if (!m_deepPixel) {
        m_block.deviceImageType = documentGrey ? kFmtGray8Gamma : kFmtRgb24Gamma;
        return &m_block;
    }
    switch (CoGetValue(kIMhwBitDepth)) {
    case 10:
        m_block.deviceImageType = documentGrey ? kFmtGray10 : kFmtRgb30;
        break;
    case 12:
        m_block.deviceImageType = documentGrey ? kFmtGray12 : kFmtRgb36;
        break;
    case 16:
        m_block.deviceImageType = documentGrey ? kFmtGray16 : kFmtRgb48;
        break;
    default:
        break; // another depth leaves the type
    }
    return &m_block;
}

ImageTypeRecord TimtypOskaHW::makeTypeRecord(int32_t type)
{
    ImageTypeRecord record{kChannelColour, 8, 0};
    const TypeBits* listed = nullptr;
    for (const TypeBits& row : kTypeBits)
        if (static_cast<int32_t>(row.type) == type)
            listed = &row;
    if (listed == nullptr) {
        LogMessage(LogCategory::Pipelines, 3, "TimtypOskaHW: no device image type for format %d", type);
        return record;
    }
    record.bitsPerSample = listed->bits;
    // The setting is divided by 256 and the remainder dropped, so 28160 is sent as 110.
    record.threshold = type == kFmtHalftone1 ? CoGetValue(kIMblackWhiteThreshold) / kThresholdScale : 0;
    record.channel =
        isColourType(type) ? kChannelColour : blackWhiteChannel(CoGetValue(kIMdefBlackWhiteScanChannel));
    return record;
}

std::optional<uint32_t> TimtypOskaHW::formatFromRecord(const ImageTypeRecord& record)
{
    const bool colour = record.channel == kChannelColour;
    const bool infrared = record.channel == kChannelColourInfrared;
    // Infrared is told apart only at 8 and 16 bits; at 10 and 12 each channel other than colour
    // gives grey. At one bit the channel plays no part, and the threshold alone separates line art
    // (0) from halftone.
    switch (record.bitsPerSample) {
    case 1:
        return record.threshold == 0 ? kFmtLineArt1 : kFmtHalftone1;
    case 8:
        return colour ? kFmtRgb24 : infrared ? kFmtRgbi32 : kFmtGray8;
    case 10:
        return colour ? kFmtRgb30 : kFmtGray10;
    case 12:
        return colour ? kFmtRgb36 : kFmtGray12;
    case 16:
        return colour ? kFmtRgb48 : infrared ? kFmtRgbi64 : kFmtGray16;
    default:
        return std::nullopt;
    }
}

Status TimtypOskaHW::postInit()
{
    const int32_t type = m_block.deviceImageType;
    const ImageTypeRecord request = makeTypeRecord(type);
    const DriverAnswer<ImageTypeRecord> answer =
        m_device->setImageType(request); // the result is not looked at
    const std::optional<uint32_t> format = formatFromRecord(answer.failed() ? request : answer.value);
    if (!format) {
        LogMessage(LogCategory::Pipelines, 3, "TimtypOskaHW: the device answered %d bits per sample",
                   answer.value.bitsPerSample);
        return LogError(kErrDeviceFailure);
    }
    uint32_t out = *format;
    // The record sent for kFmtGray8Gamma is the same as for kFmtGray8, so an agreeing answer
    // translates to plain kFmtGray8 and is turned back here. An answer at another depth keeps its
    // own format, since only the two plain 8-bit forms are replaced.
    if (type == kFmtRgb24Gamma || type == kFmtGray8Gamma) { // the gamma-encoded forms stay
        if (out == kFmtRgb24)
            out = kFmtRgb24Gamma;
        else if (out == kFmtGray8)
            out = kFmtGray8Gamma;
    }
    m_outMap.setFormat(out);
    return kErrNone;
}

} // namespace vortal
