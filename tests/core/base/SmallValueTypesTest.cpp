#include "core/base/ChannelQuad16.h"
#include "core/base/CopyBytes.h"
#include "core/base/DoublePair.h"
#include "core/base/ErrorEntry.h"
#include "core/base/FixedWideString.h"
#include "core/base/IntPair.h"

#include <array>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <gtest/gtest.h>
#include <string>

namespace vortal {
namespace {

TEST(DoublePair, IsZeroIsStrictlyInsideTheLimit)
{
    struct Case
    {
        double x, y;
        bool zero;
    };
    const Case cases[] = {{0.0, 0.0, true},           {0.001, 0.0, false}, {0.0009, -0.0009, true},
                          {-0.001, 0.0, false},       {0.0, 0.001, false}, {0.0, -0.00099, true},
                          {std::nan(""), 0.0, false}, {1.0, 0.0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(DoublePair(c.x, c.y).isZero(), c.zero) << c.x << "," << c.y;
    DoublePair p(3, 4);
    p.clear();
    EXPECT_TRUE(p.isZero());
    EXPECT_EQ(DoublePair().x, 0.0);
}

TEST(SmallValueTypes, Construction)
{
    EXPECT_EQ(IntPair(), IntPair(0, 0));
    EXPECT_EQ(IntPair(3, -4).second, -4);
    ChannelQuad16 q;
    EXPECT_EQ(q.channel, (std::array<uint16_t, 4>{0, 0, 0, 0}));
    q.set(1, 2, 65535, 4);
    EXPECT_EQ(q.channel, (std::array<uint16_t, 4>{1, 2, 65535, 4}));
    const ErrorEntry e(2, 25, -2147467259);
    EXPECT_EQ(e.kind, 2);
    EXPECT_EQ(e.code, 25);
    EXPECT_EQ(e.detail, -2147467259);
}

TEST(SmallValueTypes, CopyBytesTakesSourceFirst)
{
    const char source[] = "abcdef";
    char destination[7] = {};
    CopyBytes(source, destination, 7);
    EXPECT_STREQ(destination, "abcdef");
    char overlap[] = "123456";
    CopyBytes(overlap, overlap + 2, 4);
    EXPECT_STREQ(overlap, "121234");
    CopyBytes(nullptr, nullptr, 0);
}

TEST(FixedWideString, MirrorHoldsAtMost254Characters)
{
    struct Case
    {
        std::size_t length;
        std::size_t mirrored;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {254, 254}, {255, 254}, {300, 254}, {5000, 254}};
    for (const Case& c : cases) {
        std::wstring text;
        for (std::size_t i = 0; i < c.length; ++i)
            text += static_cast<wchar_t>(L'a' + i % 26);
        FixedWideString s(text);
        const wchar_t* mirror = s.buffer();
        EXPECT_EQ(std::wcslen(mirror), c.mirrored) << c.length;
        EXPECT_EQ(std::wstring(mirror), text.substr(0, c.mirrored));
        EXPECT_EQ(s.str(), text) << "the string itself is never cut";
    }
}

TEST(FixedWideString, AssignAndCopyRefillTheMirror)
{
    FixedWideString s(L"a longer first text");
    s.assign(L"short");
    EXPECT_STREQ(s.buffer(), L"short");
    FixedWideString copy;
    copy = s;
    EXPECT_STREQ(copy.buffer(), L"short");
    EXPECT_EQ(copy.str(), L"short");
    EXPECT_STREQ(FixedWideString().buffer(), L"");
}

TEST(FixedWideString, PathIsWholeUtf8)
{
    std::wstring longPath = L"/tmp";
    while (longPath.size() < 600)
        longPath += L"/d\u00e9j\u00e0-\u6f22\U0001F600";
    const FixedWideString s(longPath);
    const std::filesystem::path p = s.path();
    const std::u8string u8 = p.u8string();
    // Independent count: 1 byte for ASCII, 2 for é/à, 3 for the CJK, 4 for the emoji.
    std::size_t expected = 0;
    for (wchar_t ch : longPath)
        expected += ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
    EXPECT_EQ(u8.size(), expected);
    EXPECT_EQ(p.string().substr(0, 19), "/tmp/d\xC3\xA9j\xC3\xA0-\xE6\xBC\xA2\xF0\x9F\x98\x80");
    // A lone surrogate is not a character: it becomes U+FFFD rather than invalid UTF-8.
    const FixedWideString bad(std::wstring(1, static_cast<wchar_t>(0xD800)));
    EXPECT_EQ(bad.path().string(), "\xEF\xBF\xBD");
}

} // namespace
} // namespace vortal
