/*
 * Calls the metadata builders directly, with no record or output file, and compares their results
 * with literal values. The tests share no state and can run in any order.
 */
#include "pipeline/files/save/SaveMetadata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vortal::test {
namespace {

TEST(SaveMetadata, TheModelTextTakesThePrefixOfItsLine)
{
    // Null and empty names give the same text: the long prefix with its trailing blank.
    const std::pair<const wchar_t*, std::string> cases[] = {
        {L"jx-9000", "QZ jx-9000"},      {L"YK12", "QZ YK12"},       {L"Zw5", "QZ Zw5"},
        {L"R7300", "QZ Lumaset R7300"}, {nullptr, "QZ Lumaset "},   {L"", "QZ Lumaset "},
        {L"J", "QZ Lumaset J"},         {L"\u00C9clair", "QZ Lumaset \xC3\x89" "clair"},
    };
    for (const auto& [model, text] : cases)
        EXPECT_EQ(SaveModelText(model), text) << text;
    const std::string bounded = SaveModelText(std::wstring(300, L'\u00E9').c_str());
    EXPECT_LE(bounded.size(), kMaxModelBytes);
    EXPECT_EQ(bounded.size() % 2, 1U) << "cut between characters (11 ASCII bytes, then 2-byte characters)";
}

TEST(SaveMetadata, ClassesFollowTheThresholds)
{
    const std::pair<double, uint16_t> saturation[] = {{1.0, 0}, {1.15, 0}, {1.16, 2}, {0.99, 1}};
    for (const auto& [value, cls] : saturation)
        EXPECT_EQ(SaturationClass(value), cls) << value;
    const std::pair<int32_t, uint16_t> sharpness[] = {{2, 0}, {3, 2}, {0, 1}};
    for (const auto& [value, cls] : sharpness)
        EXPECT_EQ(SharpnessClass(value), cls) << value;
}

TEST(SaveMetadata, TheDateTextHasTwoDigitSeconds)
{
    // tm_mon counts from zero, so 4 is May, and tm_year counts from 1900.
    std::tm local{};
    local.tm_year = 2013 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 6;
    local.tm_hour = 14;
    local.tm_min = 3;
    local.tm_sec = 7;
    // With -1, mktime works out daylight saving itself, so 14:03:07 is not shifted by an hour in
    // summer.
    local.tm_isdst = -1;
    const std::string text = SaveDateTimeText(std::mktime(&local));
    EXPECT_EQ(text, "2013:05:06 14:03:07");
    EXPECT_EQ(text.size(), 19U);
}

TEST(SaveMetadata, TheScanSettingBlockHoldsNineteenSlots)
{
    const auto block = ScanSettingBlock(false, 0);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[2], 19);
    // Slots are 28 bytes apart behind a 4-byte head, so slot 10 starts at byte 284. Its 26
    // characters end in a NUL, where the string stops.
    const auto slot = [&](int i) { return std::string(reinterpret_cast<const char*>(block.data() + 4 + i * 28)); };
    EXPECT_EQ(slot(0), "   0A0   7A0   8A0QZSI0002");
    EXPECT_EQ(slot(10), "  61A0   1A0   1A0       0") << "id 97 with retinex off";
    EXPECT_EQ(slot(10).size(), 26U);
    EXPECT_EQ(block[4 + 10 * 28 + 26], 0);
    EXPECT_EQ(slot(18), "  84A0   4A0   1A0       0");
    // The block is a temporary that lives until the end of the full expression, so the text is
    // copied in time. A strength of 50 gives 7f, which is 127.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ScanSettingBlock(true, 50).data() + 4 + 10 * 28)),
              "  61A0   1A0   1A0      7f");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ScanSettingBlock(true, 400).data() + 4 + 10 * 28)),
              "  61A0   1A0   1A0      ff")
        << "the strength saturates at a byte";
    for (size_t i = 4 + 19 * 28; i < block.size(); ++i)
        EXPECT_EQ(block[i], 0);
}

} // namespace
} // namespace vortal::test
