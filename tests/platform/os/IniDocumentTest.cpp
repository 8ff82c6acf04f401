/*
 * Pins down how ini text is read: which number forms count, how sections and names are matched,
 * and what odd lines do. Text is parsed once into a document, which is then queried by section and
 * name through find, text and dword. The getters give an empty string or 0 for an absent value, so
 * only find tells absent from empty or zero.
 */
#include "platform/os/IniDocument.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

struct DwordCase
{
    const char* text;
    uint32_t value;
};

TEST(IniDocument, DwordNumbersAndGarbage)
{
    // The whole text must be a decimal or 0x number that fits 32 bits; otherwise the result is 0,
    // never a prefix or a clipped value. 4294967296 would give 0 by wrapping as well, but the
    // twenty nines are odd and would wrap to something else, so they show that overflow is really
    // refused. The limit is on the value, not the digit count: 0x00000000ff is 255.
    const DwordCase cases[] = {
        {"0", 0},
        {"7", 7},
        {"42", 42},
        {"007", 7},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0},
        {"99999999999999999999", 0},
        {"0x2A", 42},
        {"0X2a", 42},
        {"0xffffffff", 0xFFFFFFFFu},
        {"0x00000000ff", 255},
        {"0x100000000", 0},
        {"0x", 0},
        {"x10", 0},
        {"-1", 0},
        {"+3", 0},
        {"1.5", 0},
        {"12abc", 0},
        {"0x1G", 0},
        {"", 0},
        {"on", 0},
        {"1 2", 0},
    };
    for (const DwordCase& c : cases)
        EXPECT_EQ(IniDocument::parseDword(c.text), c.value) << '"' << c.text << '"';
}

TEST(IniDocument, SectionsAndNamesCompareWithoutCase)
{
    // Spaces around the equals sign and at the end of the value are dropped, while spaces,
    // semicolons and hashes inside a value are kept.
    const IniDocument document = IniDocument::parse("[SOFTWARE\\Norvale\\Lumaset\\VortalExpress]\n"
                                                    "LogEnable=1\n"
                                                    "SEQUENCE = 0x10 \n"
                                                    "[Software\\Norvale\\Tarnwick]\n"
                                                    "ScanFilePath = /home/u/My Scans/a;b#c.tif\n");
    EXPECT_EQ(document.dword("software\\norvale\\lumaset\\vortalexpress", "logenable"), 1u);
    EXPECT_EQ(document.dword("SOFTWARE\\NORVALE\\LUMASET\\VORTALEXPRESS", "Sequence"), 16u);
    EXPECT_EQ(document.text("SOFTWARE\\Norvale\\Tarnwick", "scanfilepath"), "/home/u/My Scans/a;b#c.tif");
    // A value belongs to its own section only; the parent key is a different section.
    EXPECT_EQ(document.dword("SOFTWARE\\Norvale\\Lumaset", "LogEnable"), 0u);
    EXPECT_EQ(document.dword("Software\\Norvale\\Tarnwick", "LogEnable"), 0u);
    EXPECT_EQ(document.find("Software\\Norvale\\Tarnwick", "Missing"), nullptr);
    EXPECT_EQ(document.text("No\\Such\\Key", "ScanFilePath"), "");
}

TEST(IniDocument, LineForms)
{
    // Starts with a UTF-8 byte order mark and uses CRLF line ends; neither may become part of a
    // name or value. The last line has no line end at all.
    const IniDocument document = IniDocument::parse("\xEF\xBB\xBF"
                                                    "Top=5\r\n"
                                                    "; LogEnable=1\r\n"
                                                    "# Profile=1\r\n"
                                                    "[  Key  ]\r\n"
                                                    "not a value line\r\n"
                                                    "=9\r\n"
                                                    "Quoted=\"  padded  \"\r\n"
                                                    "Twice=1\r\n"
                                                    "twice=2\r\n"
                                                    "Empty=\r\n"
                                                    "[Broken\r\n"
                                                    "Last=3\r\n"
                                                    "[Key] ; trailing text\r\n"
                                                    "Stray=4\r\n"
                                                    "[Other]\r\n"
                                                    "Final=6");
    // Values ahead of the first header belong to the section with the empty name.
    EXPECT_EQ(document.dword("", "Top"), 5u);
    EXPECT_EQ(document.dword("Key", "LogEnable"), 0u);
    EXPECT_EQ(document.dword("Key", "Profile"), 0u);
    // The quotes are removed but protect the spaces within them. Finding the value also shows that
    // the padded header was trimmed to Key, and that the two unusable lines before it did not end
    // the section.
    EXPECT_EQ(document.text("key", "Quoted"), "  padded  ");
    // Of two equal names, the first one wins.
    EXPECT_EQ(document.dword("Key", "Twice"), 1u);
    // A name with nothing after the equals sign is present, unlike a missing one.
    ASSERT_NE(document.find("Key", "Empty"), nullptr);
    EXPECT_EQ(document.dword("Key", "Empty"), 0u);
    // A malformed section header opens no section, and the values under it belong to none: they never
    // land in the section before it.
    EXPECT_EQ(document.find("Key", "Last"), nullptr);
    EXPECT_EQ(document.find("Broken", "Last"), nullptr);
    // Text after the closing bracket makes the header malformed, even when it looks like a
    // comment.
    EXPECT_EQ(document.find("Key", "Stray"), nullptr);
    EXPECT_EQ(document.find("", "Stray"), nullptr);
    EXPECT_EQ(document.dword("Other", "Final"), 6u);
    EXPECT_EQ(IniDocument::parse("").dword("", ""), 0u);
}

} // namespace
} // namespace vortal
