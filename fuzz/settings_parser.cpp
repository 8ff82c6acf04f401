// Fuzz target of the settings parser: any bytes as the text of a settings file, parsed by IniDocument and
// read through SettingsFile from a real file, and compared with a small reference parser written apart
// from the rules that IniDocument.h states: one item a line (LF or CRLF), a leading UTF-8 byte-order mark
// skipped, blanks (space, tab, CR, FF, VT) around items dropped, "[section]" headers (a malformed one opens
// no section), "name=value" values, ';' and '#' comments, one pair of quotes around a whole value dropped,
// names without ASCII case, the first of two equal names counting, and values before any header in the
// section with the empty name. Every name and section of the text is looked up, in other cases and with
// blanks around, and as numbers; both must agree on every answer.

#include "platform/os/FakeClock.h"
#include "platform/os/IniDocument.h"
#include "platform/os/SettingsFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

/// The reference: every value in the order of the text, with lower-cased section and name.
struct ReferenceEntry
{
    std::string section;
    std::string name;
    std::string value;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string stripBlanks(std::string_view text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return std::string(text.substr(first, last - first));
}

std::string folded(std::string text)
{
    for (char& c : text)
        if ('A' <= c && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    return text;
}

std::vector<ReferenceEntry> referenceParse(std::string_view text)
{
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<ReferenceEntry> entries;
    std::optional<std::string> section = std::string(); // nullopt under a malformed header
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = stripBlanks(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (line.size() >= 2 && line[line.size() - 1] == ']')
                section = folded(stripBlanks(std::string_view(line).substr(1, line.size() - 2)));
            else
                section.reset();
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = stripBlanks(std::string_view(line).substr(0, equals));
        std::string value = stripBlanks(std::string_view(line).substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (!name.empty() && section)
            entries.push_back({*section, folded(name), value});
    }
    return entries;
}

const std::string* referenceFind(const std::vector<ReferenceEntry>& entries, std::string_view section,
                                 std::string_view name)
{
    const std::string s = folded(stripBlanks(section));
    const std::string n = folded(stripBlanks(name));
    for (const ReferenceEntry& entry : entries)
        if (entry.section == s && entry.name == n)
            return &entry.value;
    return nullptr;
}

/// A decimal number, or hexadecimal after "0x" / "0X", that fits in 32 bits; anything else is 0.
uint32_t referenceDword(const std::string& text)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty())
        return 0;
    const std::string allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.find_first_not_of(allowed) != std::string::npos)
        return 0;
    const size_t firstSignificant = digits.find_first_not_of('0');
    if (firstSignificant == std::string::npos)
        return 0;
    if (digits.size() - firstSignificant > (hex ? 8u : 10u))
        return 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    return value > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(value);
}

/// The name in another case and with blanks around, as a caller might spell it.
std::string respelled(const std::string& name, size_t salt)
{
    std::string text = salt % 2 ? " " : "\t";
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if ((i + salt) % 3 == 0 && 'a' <= c && c <= 'z')
            c = static_cast<char>(c - ('a' - 'A'));
        text += c;
    }
    return text + (salt % 3 ? "" : " ");
}

void fail(const char* what, const std::string& section, const std::string& name)
{
    std::fprintf(stderr, "settings parser disagrees with the reference (%s) on [%s] %s\n", what,
                 section.c_str(), name.c_str());
    std::abort();
}

void compare(const vortal::IniDocument& document, const std::vector<ReferenceEntry>& entries,
             const std::string& section, const std::string& name)
{
    const std::string* ours = document.find(section, name);
    const std::string* reference = referenceFind(entries, section, name);
    if ((ours == nullptr) != (reference == nullptr) || (ours && *ours != *reference))
        fail("value", section, name);
    if (document.dword(section, name) != (reference ? referenceDword(*reference) : 0))
        fail("number", section, name);
    if (document.text(section, name) != (reference ? *reference : std::string()))
        fail("text", section, name);
}

/// Two files taken in turn, so that every input is read afresh whatever the file system's time stamps.
std::filesystem::path settingsPath(int which)
{
    static const std::string stem = [] {
        std::random_device random;
        return (std::filesystem::temp_directory_path() / ("vortal-fuzz-settings-" + std::to_string(random())))
            .string();
    }();
    return stem + (which ? "-b.ini" : "-a.ini");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vortal::IniDocument parsed = vortal::IniDocument::parse(text);
    const std::vector<ReferenceEntry> entries = referenceParse(text);

    // Through a real file: the cache must hand out the same document.
    static vortal::FakeClock clock;
    static vortal::SettingsFile settings(clock);
    static int which = 0;
    which ^= 1;
    const std::filesystem::path path = settingsPath(which);
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        const bool written = std::fwrite(data, 1, size, file) == size;
        std::fclose(file);
        clock.advance(vortal::SettingsFile::kCheckInterval);
        if (written) {
            const auto read = settings.document(path);
            for (size_t i = 0; i < entries.size() && i < 64; ++i)
                compare(*read, entries, entries[i].section, entries[i].name);
        }
    }

    size_t salt = size;
    for (size_t i = 0; i < entries.size() && i < 256; ++i) {
        const ReferenceEntry& entry = entries[i];
        compare(parsed, entries, entry.section, entry.name);
        compare(parsed, entries, respelled(entry.section, salt), respelled(entry.name, salt + 1));
        salt += 2;
        // A name of one section looked up in the section of the next entry, and in the empty one.
        const ReferenceEntry& next = entries[(i + 1) % entries.size()];
        compare(parsed, entries, next.section, entry.name);
        compare(parsed, entries, "", entry.name);
    }
    compare(parsed, entries, "", "");
    compare(parsed, entries, "SOFTWARE\\Norvale\\Lumaset\\VortalExpress", "LogEnable");
    return 0;
}
