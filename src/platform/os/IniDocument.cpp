/*
 * Turns the text of a settings file into a map of sections, each a map of named values, and
 * answers lookups in it. Parsing walks the text once, line by line, and keeps a pointer to the
 * section that receives the next value. Keys are trimmed and lower-cased as they are stored, and a
 * lookup treats the asked names the same way, so the two sides must keep using the same folding.
 * Numbers stay as text until asked for and are converted on each read.
 */
#include "platform/os/IniDocument.h"

#include <algorithm>
#include <limits>

namespace vortal {
namespace {

constexpr std::string_view kBlanks = " \t\r\f\v";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr uint64_t kDwordMax = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kDecimalBase = 10;
constexpr uint32_t kHexBase = 16;

// Returns a view into the same characters, so the result lives no longer than the text passed in;
// a text of blanks alone gives an empty view.
std::string_view trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = lowerAscii(c);
    return lower;
}

/// The lower-case form of a name to look up, made in a buffer on the stack when it fits: settings are
/// read for every log line, so a lookup makes no heap copy of the usual names.
class LowerName
{
public:
    explicit LowerName(std::string_view text)
    {
        // A name of exactly 256 bytes still fits, as no terminator is stored; a longer one goes to
        // the heap string.
        if (text.size() > sizeof m_buffer) {
            m_long = lowerAscii(text);
            m_view = m_long;
            return;
        }
        std::transform(text.begin(), text.end(), m_buffer, [](char c) { return lowerAscii(c); });
        m_view = std::string_view(m_buffer, text.size());
    }
    // m_view points into this object's own buffer or string, so a copy would keep a view of the
    // original's memory.
    LowerName(const LowerName&) = delete;
    LowerName& operator=(const LowerName&) = delete;

    std::string_view view() const { return m_view; }

private:
    static constexpr size_t kBufferBytes = 256;
    char m_buffer[kBufferBytes];
    std::string m_long;
    std::string_view m_view;
};

/// The value of one digit in the base, or -1 when the character is not such a digit.
int digitValue(char c, uint32_t base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    // The letters are read before the base is known to allow them: 'a' gives 10, which base 16
    // accepts and base 10 turns into -1.
    return value >= 0 && static_cast<uint32_t>(value) < base ? value : -1;
}

} // namespace

IniDocument IniDocument::parse(std::string_view text)
{
    IniDocument document;
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());

    // Values under a malformed section header belong to no section: they are read into a scratch
    // section that no lookup reaches, never into the section before the header.
    Section nowhere;
    // Map nodes stay in place when others are added, so this pointer remains good while later
    // headers create sections.
    Section* section = &document.m_sections[std::string()];
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // A header that comes again, such as [Log] and later [LOG], finds the section already
            // there, and its values join the earlier ones.
            section = line.back() == ']'
                          ? &document.m_sections[lowerAscii(trim(line.substr(1, line.size() - 2)))]
                          : &nowhere;
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view name = trim(line.substr(0, equals));
        std::string_view value = trim(line.substr(equals + 1));
        // The size check keeps a lone quote, which is both first and last character, from counting
        // as a pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (!name.empty())
            section->try_emplace(lowerAscii(name), value);
    }
    return document;
}

const std::string* IniDocument::find(std::string_view section, std::string_view name) const
{
    // The temporary LowerName lives until the end of the full expression, so its view is valid
    // throughout the search.
    const auto sectionAt = m_sections.find(LowerName(trim(section)).view());
    if (sectionAt == m_sections.end())
        return nullptr;
    const auto valueAt = sectionAt->second.find(LowerName(trim(name)).view());
    return valueAt == sectionAt->second.end() ? nullptr : &valueAt->second;
}

uint32_t IniDocument::dword(std::string_view section, std::string_view name) const
{
    const std::string* value = find(section, name);
    return value ? parseDword(*value) : 0;
}

std::string IniDocument::text(std::string_view section, std::string_view name) const
{
    const std::string* value = find(section, name);
    return value ? *value : std::string();
}

uint32_t IniDocument::parseDword(std::string_view text)
{
    uint32_t base = kDecimalBase;
    // A bare "0x" is too short for the prefix, stays decimal and reads as 0 at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = kHexBase;
        text.remove_prefix(2);
    }
    if (text.empty())
        return 0;
    uint64_t value = 0;
    for (const char c : text) {
        const int digit = digitValue(c, base);
        if (digit < 0)
            return 0;
        // The value is at most 0xFFFFFFFF before this step, so the 64-bit product cannot wrap and
        // the check below sees the true result: 4294967296 is caught at its last digit.
        value = value * base + static_cast<uint64_t>(digit);
        if (value > kDwordMax)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

} // namespace vortal
