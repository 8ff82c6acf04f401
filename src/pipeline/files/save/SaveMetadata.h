#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vortal {

/// The scan metadata that colour JPEG files carry, as the kit's tags take it: the make, the model text,
/// the date and time, a saturation and a sharpness class, and a 536-byte scan-setting block.

/// Kit tag ids of the metadata.
inline constexpr int32_t kTagMake = 5;
inline constexpr int32_t kTagModel = 6;
inline constexpr int32_t kTagDateTime = 22;
inline constexpr int32_t kTagSaturation = 236;
inline constexpr int32_t kTagSharpness = 237;
inline constexpr int32_t kTagScanSettings = 238;

/// The make: "QZ".
inline constexpr std::string_view kSaveMake = "QZ";
/// Bytes of the scan-setting block; the date tag's byte count.
inline constexpr size_t kScanSettingBytes = 536;
inline constexpr int32_t kDateTimeTagBytes = 20;
/// Longest model text handed over (bytes of UTF-8, without the NUL).
inline constexpr size_t kMaxModelBytes = 255;

/// "QZ " and the model for models beginning with JX, YK or ZW (either case), else "QZ Lumaset " and the
/// model; UTF-8, cut at a character boundary to kMaxModelBytes. An absent model counts as empty.
std::string SaveModelText(const wchar_t* model);
/// The local time as "YYYY:MM:DD HH:MM:SS" (19 characters).
std::string SaveDateTimeText(std::time_t when);
/// 1 below 1.0, 0 from 1.0 to 1.15, 2 above 1.15 (Exif's normal, low and high saturation).
uint16_t SaturationClass(double saturation);
/// 1 below 2, 0 at 2, 2 above (Exif's normal, soft and hard).
uint16_t SharpnessClass(int32_t sharpenLevel);
/// The scan-setting block: uint16 1, uint16 19, then 19 slots of 28 bytes, each a NUL-terminated text of
/// 26 characters "%4xA0%4xA0%4xA0%8x" of (id, a, b, value); slot 0 carries "QZSI0002" as its value. The
/// value of slot 97 is the retinex strength x 2.55 (saturated to a byte) when retinex is on.
std::array<uint8_t, kScanSettingBytes> ScanSettingBlock(bool retinexOn, double retinexStrength);

} // namespace vortal
