/*
 * Keeps a growable wide string and a fixed array that mirrors its start, and encodes the string as
 * UTF-8 for paths. Both constructors and assign() set the string before calling refill(), so the
 * two agree on return. path() reads the string alone.
 */
#include "core/base/FixedWideString.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vortal {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxScalar = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateLast = 0xDFFF;

/// Appends one code point as UTF-8 (1 to 4 bytes).
void appendUtf8(std::u8string& out, char32_t cp)
{
    // Must come before the length tests: a wchar_t of -1 arrives as 0xFFFFFFFF and leaves as EF BF
    // BD.
    if (cp > kMaxScalar || (cp >= kSurrogateFirst && cp <= kSurrogateLast))
        cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char8_t>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char8_t>(0xC0 | (cp >> 6));
        out += static_cast<char8_t>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // For example, 0x20AC gives E2 82 AC.
        out += static_cast<char8_t>(0xE0 | (cp >> 12));
        out += static_cast<char8_t>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char8_t>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char8_t>(0xF0 | (cp >> 18));
        out += static_cast<char8_t>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char8_t>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char8_t>(0x80 | (cp & 0x3F));
    }
}

} // namespace

FixedWideString::FixedWideString()
{
    refill();
}

FixedWideString::FixedWideString(std::wstring text) : m_text(std::move(text))
{
    refill();
}

void FixedWideString::assign(std::wstring text)
{
    m_text = std::move(text);
    refill();
}

const wchar_t* FixedWideString::buffer()
{
    // The pointer stays the same for the object's life; assign() changes the text behind it.
    refill();
    return m_buffer.data();
}

void FixedWideString::refill()
{
    const std::size_t count = std::min(m_text.size(), kMaxMirrorChars);
    std::copy_n(m_text.begin(), count, m_buffer.begin());
    // With 300 characters the NUL lands at index 254, the last slot. After a shorter string, old
    // characters remain behind it.
    m_buffer[count] = L'\0';
}

std::filesystem::path FixedWideString::path() const
{
    static_assert(sizeof(wchar_t) == sizeof(char32_t), "wide characters are UTF-32 on this platform");
    std::u8string utf8;
    utf8.reserve(m_text.size());
    for (wchar_t ch : m_text)
        appendUtf8(utf8, static_cast<char32_t>(static_cast<uint32_t>(ch)));
    // The char8_t type makes the path constructor read the bytes as UTF-8.
    return std::filesystem::path(utf8);
}

} // namespace vortal
