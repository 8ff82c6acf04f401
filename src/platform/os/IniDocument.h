#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vortal {

/// The parsed text of a settings file: sections of named values.
///
/// Syntax, one item a line: "[section]" opens a section (a line that begins with '[' but does not end with
/// ']' opens none: the values under it are ignored); "name=value" sets a value of the current section;
/// a line whose first non-blank character is ';' or '#' is a comment; blank lines and lines of any other
/// form are ignored. Blanks (space, tab, CR, FF, VT) around section names, value names and values are
/// dropped, as is one pair of double quotes around a whole value (so that a value can keep outer blanks).
/// Line ends may be LF or CRLF and a leading UTF-8 byte-order mark is skipped. Section and value names
/// compare without regard to ASCII case. When a name appears twice in one section, the first one counts.
/// Values before the first section belong to the section with the empty name.
class IniDocument
{
public:
    IniDocument() = default;

    /// Parses the whole text of a file; an empty text gives an empty document.
    static IniDocument parse(std::string_view text);

    /// The text of the value, or nullptr when the section or the value is missing.
    const std::string* find(std::string_view section, std::string_view name) const;

    /// The value as a 32-bit word (see parseDword); 0 when missing.
    uint32_t dword(std::string_view section, std::string_view name) const;

    /// The value's text; empty when missing.
    std::string text(std::string_view section, std::string_view name) const;

    /// Reads a decimal number ("42") or a hexadecimal one with a "0x" or "0X" prefix ("0x2A") that fits in
    /// 32 bits. Anything else (a sign, a fraction, trailing characters, an empty text, a value above
    /// 0xFFFFFFFF) reads as 0, as a missing value does.
    static uint32_t parseDword(std::string_view text);

private:
    /// The values of one section; keys are the lower-cased names.
    using Section = std::map<std::string, std::string, std::less<>>;

    /// Keys are the lower-cased section names.
    std::map<std::string, Section, std::less<>> m_sections;
};

} // namespace vortal
