/*
 * Turns settings, the model name and a time into the values that the save job hands to the kit as
 * JPEG tags. The functions keep no state and do not depend on each other.
 */
#include "pipeline/files/save/SaveMetadata.h"

#include "core/base/FixedWideString.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwctype>

namespace vortal {
namespace {

// 26 characters and a NUL leave one spare byte of the 28, and 4 + 19 * 28 gives the 536 bytes of
// the block.
constexpr size_t kSlotBytes = 28;
constexpr size_t kSlotCount = 19;
constexpr size_t kSlotsOffset = 4;

struct Slot
{
    uint32_t id;
    uint32_t a;
    uint32_t b;
};

constexpr std::array<Slot, kSlotCount> kSlots{{{0, 7, 8},    {17, 0, 0},  {33, 0, 0},  {49, 0, 0},  {50, 0, 0},
                                               {65, 0, 0},   {66, 0, 0},  {67, 0, 0},  {68, 0, 0},  {81, 0, 0},
                                               {97, 1, 1},   {98, 0, 0},  {99, 0, 0},  {100, 0, 0}, {113, 1, 1},
                                               {129, 4, 1},  {130, 4, 1}, {131, 4, 1}, {132, 4, 1}}};
// This is a slot's id, not its index: id 97 stands at index 10, so its text begins at byte 4 + 10
// * 28 = 284.
constexpr uint32_t kRetinexSlot = 97;

} // namespace

std::string SaveModelText(const wchar_t* model)
{
    const std::wstring text = model != nullptr ? std::wstring(model) : std::wstring();
    // Answers 0 past the end, so an empty or one-letter model matches no prefix.
    const auto upper = [&](size_t i) { return i < text.size() ? std::towupper(static_cast<wint_t>(text[i])) : 0; };
    const bool ownLine = (upper(0) == L'J' && upper(1) == L'X') || (upper(0) == L'Y' && upper(1) == L'K') ||
                         (upper(0) == L'Z' && upper(1) == L'W');
    std::string out = ownLine ? "QZ " : "QZ Lumaset ";
    const std::u8string utf8 = FixedWideString(text.substr(0, text.find(L'\0'))).path().u8string();
    out.append(utf8.begin(), utf8.end());
    if (out.size() > kMaxModelBytes) {
        size_t end = kMaxModelBytes;
        // A three-byte character on bytes 253 to 255 moves the end from 255 back to 253 and is
        // dropped whole.
        while (end > 0 && (static_cast<uint8_t>(out[end]) & 0xC0) == 0x80) // not inside a character
            --end;
        out.resize(end);
    }
    return out;
}

std::string SaveDateTimeText(std::time_t when)
{
    std::tm local{};
    // The empty text tells the caller to leave out the date tag.
    if (localtime_r(&when, &local) == nullptr)
        return {};
    char text[32];
    if (std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:", &local) == 0)
        return {};
    char seconds[8];
    std::snprintf(seconds, sizeof seconds, "%02d", local.tm_sec);
    return std::string(text) + seconds;
}

uint16_t SaturationClass(double saturation)
{
    if (saturation < 1.0)
        return 1;
    return saturation <= 1.15 ? 0 : 2;
}

uint16_t SharpnessClass(int32_t sharpenLevel)
{
    if (sharpenLevel < 2)
        return 1;
    return sharpenLevel == 2 ? 0 : 2;
}

std::array<uint8_t, kScanSettingBytes> ScanSettingBlock(bool retinexOn, double retinexStrength)
{
    std::array<uint8_t, kScanSettingBytes> block{};
    // These are the low bytes of two little-endian 16-bit numbers; the high bytes stay 0 from the
    // initialiser.
    block[0] = 1;
    block[2] = static_cast<uint8_t>(kSlotCount);
    for (size_t i = 0; i < kSlotCount; ++i) {
        const Slot& s = kSlots[i];
        char text[kSlotBytes] = {};
        if (i == 0) {
            std::snprintf(text, sizeof text, "%4xA0%4xA0%4xA0%8s", s.id, s.a, s.b, "QZSI0002");
        } else {
            uint32_t value = 0;
            if (s.id == kRetinexSlot && retinexOn) {
                // A strength of 50 gives 127.5, cut to 127 and printed as 7f. The clamp comes
                // before the cast because converting a double outside the integer's range is
                // undefined.
                const double scaled = std::trunc(retinexStrength * 2.55);
                value = static_cast<uint32_t>(std::clamp(std::isfinite(scaled) ? scaled : 0.0, 0.0, 255.0));
            }
            std::snprintf(text, sizeof text, "%4xA0%4xA0%4xA0%8x", s.id, s.a, s.b, value);
        }
        std::memcpy(block.data() + kSlotsOffset + i * kSlotBytes, text, std::strlen(text) + 1);
    }
    return block;
}

} // namespace vortal
