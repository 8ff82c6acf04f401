#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>

namespace vortal {

/// A growable wide string with a fixed buffer of 255 wide characters that mirrors it, for callers that want a
/// plain NUL-terminated array (strings handed to the client). The mirror holds at most 254 characters and
/// the NUL; a longer string is cut in the mirror only. Paths go to the operating system through path(),
/// which is built from the whole string and is never cut short.
class FixedWideString
{
public:
    static constexpr std::size_t kBufferChars = 255;
    static constexpr std::size_t kMaxMirrorChars = kBufferChars - 1;

    FixedWideString();
    explicit FixedWideString(std::wstring text);

    FixedWideString(const FixedWideString&) = default;
    /// Copies the string and all 255 characters of the mirror.
    FixedWideString& operator=(const FixedWideString&) = default;

    /// Replaces the string and refills the mirror.
    void assign(std::wstring text);
    /// Refills the mirror from the string (at most 254 characters, then NUL) and returns it.
    const wchar_t* buffer();

    /// The whole string.
    const std::wstring& str() const { return m_text; }
    /// The whole string as a UTF-8 path; characters that are not Unicode scalar values become U+FFFD.
    std::filesystem::path path() const;

private:
    void refill();

    std::wstring m_text;
    std::array<wchar_t, kBufferChars> m_buffer{};
};

} // namespace vortal
