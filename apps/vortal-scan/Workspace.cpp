/*
 * Gives the engine a private folder with its own settings for one run and cleans it up afterwards,
 * and reads TIFF and BMP headers without the engine's help. A Workspace is used in the order
 * create, write, activate; remove, called by the destructor too, undoes the folder. The paths are
 * also kept in static buffers, so that a signal handler can delete the files when no destructor
 * will run.
 */
#include "Workspace.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace vortalscan {

namespace {

// Compared with a lowered section name, so it must stay in lower case. It has to match the section
// that write produces, or the user's own copy of that section would be kept beside the new one.
constexpr const char* kTarnwickSection = "software\\norvale\\tarnwick";
constexpr const char* kEngineSection = "SOFTWARE\\Norvale\\Lumaset\\VortalExpress";
// The files this code puts into the folder. Their index is their slot in g_signalPaths and the
// folder has slot 4, so another name needs a larger array and a new slot for the folder.
constexpr const char* kFileNames[] = {"settings.ini", "media.ini", "input.tif", "input.bmp"};

// What the signal handler removes: fixed buffers filled before any signal can come.
constexpr size_t kPathChars = 4096;
// Static storage starts zeroed, and an empty first character marks a slot as unused.
std::array<std::array<char, kPathChars>, 5> g_signalPaths{}; // four files, then the folder

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text)
{
    // Lines are read in binary mode and split at '\n', so a file with CRLF endings leaves '\r' at
    // the end of each line; it is stripped as a blank here.
    const size_t first = text.find_first_not_of(" \t\r\f\v");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\f\v") - first + 1);
}

/// The user's settings less the scan-from-file section (any case, any blanks around the name).
std::string userSettingsLessTarnwick()
{
    // A settings file that cannot be opened makes the first getline fail, so the result is empty
    // and the run goes on with the section written by write.
    std::ifstream in(userSettingsFile(), std::ios::binary);
    std::ostringstream kept;
    std::string line;
    bool skipping = false;
    while (std::getline(in, line)) {
        const std::string t = trimmed(line);
        // Each header decides anew whether its lines are dropped, so repeated sections all go and
        // the next other header ends the skipping. "[ Software\Norvale\TARNWICK ]" matches after
        // trimming and lowering. A lone "[" fails the test for ']', so the length here is at least
        // 2 and the subtraction cannot wrap.
        if (!t.empty() && t.front() == '[' && t.back() == ']')
            skipping = lower(trimmed(t.substr(1, t.size() - 2))) == kTarnwickSection;
        if (!skipping)
            kept << line << '\n';
    }
    return kept.str();
}

bool writeFile(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the state is tested, because a full disk may not show until the buffer is
    // flushed.
    out.close();
    return static_cast<bool>(out);
}

void keepForSignal(size_t slot, const std::filesystem::path& path)
{
    const std::string text = path.string();
    // A path that does not fit leaves its slot empty, and the handler skips it. The copy takes in
    // the terminating zero.
    if (text.size() < kPathChars)
        std::memcpy(g_signalPaths[slot].data(), text.c_str(), text.size() + 1);
}

} // namespace

std::filesystem::path userSettingsFile()
{
    // A variable that is set but empty counts as not set.
    if (const char* set = std::getenv("VORTAL_SETTINGS"); set != nullptr && *set != '\0')
        return set;
    std::filesystem::path config;
    // Only an absolute XDG_CONFIG_HOME is accepted; a relative one falls through to HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr)
        config = std::filesystem::path(home) / ".config";
    return config / "vortalexpress" / "settings.ini";
}

bool hasTiffSignature(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    if (!in.read(head, 4))
        return false;
    // memcmp rather than a string comparison, since both signatures contain a zero byte. A file
    // shorter than four bytes has already returned false.
    return std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0;
}

namespace {

// Assembles up to four bytes in either order: 01 2C is 300 when big is set and 11265 when it is
// not.
uint32_t fromBytes(const uint8_t* p, int bytes, bool big)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint32_t(p[big ? bytes - 1 - i : i]) << (8 * i);
    return value;
}

long inRange(double dpi, long missing)
{
    return dpi >= 1.0 && dpi < 9601.0 ? static_cast<long>(dpi) : missing;
}

} // namespace

long fileResolution(const std::filesystem::path& file)
{
    constexpr long kTiffMissing = 300, kBmpMissing = 72;
    std::ifstream in(file, std::ios::binary);
    // Room for a BMP's 14-byte file header and 40-byte info header; a TIFF needs only the first 8
    // bytes.
    std::vector<uint8_t> head(54);
    if (!in.read(reinterpret_cast<char*>(head.data()), 8))
        return kTiffMissing;
    if (head[0] == 'B' && head[1] == 'M') {
        if (!in.read(reinterpret_cast<char*>(head.data()) + 8, 46))
            return kBmpMissing;
        const auto ppm = static_cast<int32_t>(fromBytes(head.data() + 38, 4, false));
        // Pixels per metre, at offset 38, become dpi: 11811 gives 11816 x 0.0254 + 0.5 = 300.6, so
        // 300. A negative value falls out of range and gives 72.
        return ppm == 0 ? kBmpMissing : inRange((double(ppm) + 5.0) * 254.0 / 10000.0 + 0.5, kBmpMissing);
    }
    const bool big = head[0] == 'M';
    const uint32_t directory = fromBytes(head.data() + 4, 4, big);
    uint8_t count[2];
    in.seekg(directory);
    if (!in.read(reinterpret_cast<char*>(count), 2))
        return kTiffMissing;
    uint32_t rationalAt = 0;
    // 2 means inches, which is TIFF's default when the unit tag is absent.
    uint32_t unit = 2;
    for (uint32_t i = 0, n = fromBytes(count, 2, big); i < n && i < 4096; ++i) {
        uint8_t entry[12];
        if (!in.read(reinterpret_cast<char*>(entry), 12))
            break;
        const uint32_t tag = fromBytes(entry, 2, big), type = fromBytes(entry + 2, 2, big);
        // A rational takes 8 bytes and cannot fit the entry's 4-byte value field, so the field
        // holds its offset in the file.
        if (tag == 282 && type == 5)
            rationalAt = fromBytes(entry + 8, 4, big);
        // A 16-bit value sits at the start of the 4-byte field. Read as four bytes in a big-endian
        // file, unit 3 would come out as 196608.
        if (tag == 296)
            unit = type == 3 ? fromBytes(entry + 8, 2, big) : fromBytes(entry + 8, 4, big);
    }
    uint8_t rational[8];
    // A directory cut short leaves the stream failed, and seekg would then do nothing; clearing it
    // lets a resolution entry already found still be used.
    in.clear();
    in.seekg(rationalAt);
    if (rationalAt == 0 || !in.read(reinterpret_cast<char*>(rational), 8))
        return kTiffMissing;
    const uint32_t numerator = fromBytes(rational, 4, big), denominator = fromBytes(rational + 4, 4, big);
    if (numerator == 0)
        return kTiffMissing;
    double perUnit = double(numerator) / double(denominator == 0 ? 1 : denominator);
    // Per centimetre to per inch: 118 x 2.54 = 299.72, which rounds to 300.
    if (unit == 3)
        perUnit *= 2.54;
    return inRange(perUnit + 0.5, kTiffMissing);
}

Workspace::~Workspace()
{
    remove();
}

std::optional<std::string> Workspace::create()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/vortal-scan-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable string. The 19
    // characters cut off in the message are "/vortal-scan-XXXXXX".
    if (::mkdtemp(pattern.data()) == nullptr)
        return "cannot make a private folder in '" + pattern.substr(0, pattern.size() - 19) + "': " +
               std::strerror(errno);
    m_folder = pattern;
    for (size_t i = 0; i < std::size(kFileNames); ++i)
        keepForSignal(i, m_folder / kFileNames[i]);
    keepForSignal(4, m_folder);
    return std::nullopt;
}

std::optional<std::string> Workspace::write(const std::filesystem::path& input, int medium, bool simulated)
{
    std::string ours;
    if (simulated)
        ours += std::string("[") + kEngineSection + "]\nSimulatedScanner=1\n";
    ours += "[Software\\Norvale\\Tarnwick]\n";
    if (input.empty()) {
        ours += "ScanFromFile=0\n";
    } else {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(input, error);
        if (error)
            return "cannot tell where '" + input.string() + "' is: " + error.message();
        m_scanPath = absolute;
        const std::string text = absolute.string();
        // The whole path is searched, not just the extension: "/home/tiffany/a.bmp" contains "tif"
        // although the file is no TIFF, so it is passed on through a link named input.bmp.
        const bool namesTiff = lower(text).find("tif") != std::string::npos;
        const bool isTiff = hasTiffSignature(absolute);
        if (text.find_first_of("\r\n") != std::string::npos || namesTiff != isTiff) {
            m_scanPath = m_folder / (isTiff ? "input.tif" : "input.bmp");
            // The link target must be absolute, since a relative one would be resolved from the
            // private folder.
            std::filesystem::create_symlink(absolute, m_scanPath, error);
            if (error)
                return "cannot link '" + input.string() + "' into '" + m_folder.string() + "': " + error.message();
        }
        ours += "ScanFromFile=1\nScanFilePath=\"" + m_scanPath.string() + "\"\n";
    }
    // Ours first: where a value appears twice, the first one counts.
    if (!writeFile(m_folder / "settings.ini", ours + userSettingsLessTarnwick()) ||
        !writeFile(m_folder / "media.ini", "[media type]\nmedia=" + std::to_string(medium) + "\n"))
        return "cannot write the engine's settings into '" + m_folder.string() + "'";
    return std::nullopt;
}

// Must follow write: userSettingsFile reads the same variable, so after this call it names the
// private copy and the user's own file can no longer be found through it.
void Workspace::activate() const
{
    ::setenv("VORTAL_SETTINGS", (m_folder / "settings.ini").c_str(), 1);
}

void Workspace::remove()
{
    // Makes a second call harmless, as when the destructor follows an explicit remove, and covers
    // a workspace whose create failed.
    if (m_folder.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
    m_folder.clear();
    // Empties the slots so that a later signal does not try to delete paths that are no longer
    // this run's.
    for (auto& path : g_signalPaths)
        path[0] = '\0';
}

void Workspace::removeFromSignal()
{
    // The files go before the folder, because rmdir refuses a folder that is not empty. unlink on
    // a linked input removes the link and leaves the user's file alone.
    for (size_t i = 0; i + 1 < g_signalPaths.size(); ++i)
        if (g_signalPaths[i][0] != '\0')
            (void)::unlink(g_signalPaths[i].data());
    if (g_signalPaths.back()[0] != '\0')
        (void)::rmdir(g_signalPaths.back().data());
}

} // namespace vortalscan
