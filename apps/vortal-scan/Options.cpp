/*
 * Turns the argument vector into a ParsedOptions value for main.cpp, and holds the name tables,
 * the quality conversion and the manual text. parseOptions works in two stages: a getopt_long loop
 * stores each value as it comes, then checks across options refuse combinations that contradict
 * each other and fill in the save type. Errors do not stop the loop; the first one is kept, so the
 * caller sees one message however many options are wrong. When it returns without an error and
 * without help or version, an output path and a save type are set, and run relies on both.
 */
#include "Options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <getopt.h>
#include <span>
#include <string_view>

namespace vortalscan {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char holds for bytes above 127 where char is signed.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

/// A whole decimal number within bounds.
std::optional<long> wholeNumber(const char* text, long low, long high)
{
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Testing *end refuses trailing text: "300dpi" stops at 'd' and gives nullopt, while "300"
    // ends on the terminator. Text without any digits leaves end at its start, so it fails the
    // same test.
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}

/// A length in millimetres, 0 .. 10000.
std::optional<double> millimetres(const char* text)
{
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // strtod also reads "nan" and "inf". A NaN compares false with both bounds, so without
    // isfinite it would pass as a length.
    if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0.0 || value > 10000.0)
        return std::nullopt;
    return value;
}

// A row of the tables below. Names must be written in lower case, because the callers of lookUp
// lower the user's text and the comparison is then exact.
struct Named
{
    const char* name;
    long value;
};

// The values are the engine's save types, which run hands over as tFinalFileType. The bmp row must
// agree with kSaveTypeBmp, since the preview check compares the two.
constexpr Named kFormats[] = {
    {"bmp", 3},  {"bmp16", 12}, {"tiff", 0}, {"tiff-lzw", 1}, {"tiff-cmyk", 2}, {"jpeg", 4},
    {"png", 8},  {"gif", 6},    {"pcx", 5},  {"jp2", 7},      {"pdf", 13},
};
// Each extension leads to one plain type, so bmp16, tiff-lzw and tiff-cmyk can be reached through
// --format but not through a file name.
constexpr Named kExtensions[] = {
    {".bmp", 3}, {".tif", 0}, {".tiff", 0}, {".jpg", 4}, {".jpeg", 4}, {".png", 8},
    {".gif", 6}, {".pcx", 5}, {".jp2", 7},  {".pdf", 13},
};
// The values are passed on unchanged as the engine's tImageType.
constexpr Named kModes[] = {{"color", 0}, {"gray", 5}, {"lineart", 6}, {"halftone", 7}};

// Linear search; an unknown or empty name gives nullopt, which the callers turn into a usage
// error.
std::optional<long> lookUp(std::span<const Named> table, const std::string& name)
{
    for (const Named& entry : table)
        if (name == entry.name)
            return entry.value;
    return std::nullopt;
}

// Codes for the long options that have no short letter. They start at 1000, above the value of any
// character, so they cannot collide with the letters in the switch of parseOptions.
enum LongOnly
{
    kSimulated = 1000,
    kInput,
    kPreview,
    kResolution,
    kMedia,
    kMode,
    kRegion,
    kFormat,
    kQuality,
    kAppend,
};

} // namespace

std::optional<long> saveTypeOfFormat(const std::string& name)
{
    return lookUp(kFormats, lower(name));
}

std::optional<long> saveTypeOfExtension(const std::filesystem::path& file)
{
    // extension() includes the dot and takes the last one: "page.old.JPG" gives ".JPG", lowered to
    // ".jpg", type 4. A name such as ".pdf" counts as a file without an extension and gives
    // nullopt.
    return lookUp(kExtensions, lower(file.extension().string()));
}

long kitQuality(long jpegQuality)
{
    // Values outside 1 .. 100 are pulled to the nearer end, so the result stays within 2 .. 255.
    const long q = std::clamp(jpegQuality, 1L, 100L);
    // The scale is reversed: 100 gives 2 and 1 gives 255. A quality of 90 gives 2 + 10 x 253 / 99
    // = 27.56, rounded to 28; the save's map turns 28 back into 89.83, so 90 again.
    return std::lround(2.0 + double(100 - q) * 253.0 / 99.0);
}

ParsedOptions parseOptions(int argc, char** argv)
{
    // Options with a short form return that letter and share its case in the switch. The all-zero
    // row ends the table for getopt_long and must stay last.
    static const option kLong[] = {
        {"device-name", required_argument, nullptr, 'd'},
        {"simulated", no_argument, nullptr, kSimulated},
        {"input", required_argument, nullptr, kInput},
        {"preview", no_argument, nullptr, kPreview},
        {"resolution", required_argument, nullptr, kResolution},
        {"media", required_argument, nullptr, kMedia},
        {"mode", required_argument, nullptr, kMode},
        {"region", required_argument, nullptr, kRegion},
        {"output-file", required_argument, nullptr, 'o'},
        {"format", required_argument, nullptr, kFormat},
        {"quality", required_argument, nullptr, kQuality},
        {"append", no_argument, nullptr, kAppend},
        {"progress", no_argument, nullptr, 'p'},
        {"verbose", no_argument, nullptr, 'v'},
        {"version", no_argument, nullptr, 'V'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    ParsedOptions parsed;
    Options& o = parsed.options;
    // Keeps the first message and drops later ones. Parsing goes on after an error, so a --help
    // that follows a bad option is still seen.
    const auto fail = [&](std::string text) {
        if (parsed.error.empty())
            parsed.error = std::move(text);
    };
    optind = 0; // a fresh scan, also when parsed twice
    // getopt_long would otherwise print its own messages; the ones collected by fail replace them.
    opterr = 0;
    // The --format text as typed, for the preview's message. It is set together with saveType, so
    // it may be dereferenced wherever saveType holds a value before the extension is looked at.
    std::optional<std::string> format;
    for (;;) {
        int index = 0;
        // The leading ':' makes a missing value come back as ':' instead of '?', which lets the
        // two errors have different texts.
        const int c = getopt_long(argc, argv, ":d:l:t:x:y:o:pvVh", kLong, &index);
        if (c == -1)
            break;
        // optarg is null for options that take no value, and a std::string must not be built from
        // a null pointer.
        const std::string value = optarg != nullptr ? optarg : "";
        // Shared by -l, -t, -x and -y. A repeated option overwrites the earlier value, and a bad
        // one leaves the field empty with the error recorded.
        const auto length = [&](std::optional<double>& field, const char* name) {
            field = millimetres(optarg);
            if (!field)
                fail(std::string("-") + name + " needs a length in millimetres from 0 to 10000, not '" + value + "'");
        };
        switch (c) {
        case 'd':
            o.device = value;
            break;
        case kSimulated:
            o.simulated = true;
            break;
        case kInput:
            o.input = value;
            if (value.empty())
                fail("--input needs a file name");
            break;
        case kPreview:
            o.preview = true;
            break;
        case kResolution:
            o.resolution = wholeNumber(optarg, 1, 19200);
            if (!o.resolution)
                fail("--resolution needs a whole number of dots per inch from 1 to 19200, not '" + value + "'");
            break;
        case kMedia: {
            const std::string m = lower(value);
            if (m == "print")
                o.media = Media::kPrint;
            else if (m == "slide")
                o.media = Media::kSlide;
            else if (m == "negative")
                o.media = Media::kNegative;
            else if (m == "document")
                o.media = Media::kDocument;
            else
                fail("--media is print, slide, negative or document, not '" + value + "'");
            break;
        }
        case kMode:
            // The lookup result is stored directly, so a bad name leaves imageType empty as well
            // as recording the error.
            o.imageType = lookUp(kModes, lower(value));
            if (!o.imageType)
                fail("--mode is Color, Gray, Lineart or Halftone, not '" + value + "'");
            break;
        case 'l':
            length(o.left, "l");
            break;
        case 't':
            length(o.top, "t");
            break;
        case 'x':
            length(o.width, "x");
            break;
        case 'y':
            length(o.height, "y");
            break;
        case kRegion:
            if (lower(value) == "auto")
                o.region = Region::kAuto;
            else if (lower(value) == "full")
                o.region = Region::kFull;
            else
                fail("--region is auto or full, not '" + value + "'");
            break;
        case 'o':
            o.output = value;
            if (value.empty())
                fail("-o needs a file name");
            break;
        case kFormat:
            format = value;
            o.saveType = saveTypeOfFormat(value);
            if (!o.saveType)
                fail("--format is bmp, bmp16, tiff, tiff-lzw, tiff-cmyk, jpeg, png, gif, pcx, jp2 or pdf, not '" +
                     value + "'");
            break;
        case kQuality:
            o.quality = wholeNumber(optarg, 1, 100);
            if (!o.quality)
                fail("--quality needs a whole number from 1 to 100, not '" + value + "'");
            break;
        case kAppend:
            o.append = true;
            break;
        case 'p':
            o.progress = true;
            break;
        case 'v':
            o.verbose = true;
            break;
        case 'V':
            o.version = true;
            break;
        case 'h':
            o.help = true;
            break;
        case ':':
            // When the value is missing, optind has already moved past the option, so the entry
            // before it is the option as typed.
            fail(std::string("option '") + argv[optind - 1] + "' needs a value");
            break;
        default:
            fail(std::string("unknown option '") + argv[optind - 1] + "'");
            break;
        }
    }
    // GNU getopt_long moves operands behind the options, so after the loop optind stands at the
    // first of them, if there is one.
    if (optind < argc)
        fail(std::string("unexpected argument '") + argv[optind] + "' (a file to read is given with --input)");
    // Help and version need no output file, so they must leave before the checks that demand one.
    if (o.help || o.version || !parsed.error.empty())
        return parsed;
    if (o.fromFile() && (!o.device.empty() || o.simulated))
        fail("--input reads a file in place of a scanner: it does not go with -d or --simulated");
    // "-d simulated" together with --simulated names the same device twice and is accepted.
    if (o.simulated && !o.device.empty() && o.device != "simulated")
        fail("--simulated selects the device 'simulated': it does not go with -d " + o.device);
    if (o.hasGeometry() && o.region != Region::kDefault)
        fail("-l, -t, -x and -y give the region themselves: they do not go with --region");
    if (o.output.empty())
        fail("no output file: give one with -o");
    if (o.preview) {
        // Only plain bmp passes here; bmp16 is type 12 and is refused.
        if (o.saveType && *o.saveType != kSaveTypeBmp)
            fail("--preview writes a BMP file: --format " + *format + " does not go with it");
        if (o.hasGeometry() || o.region != Region::kDefault || o.append || o.quality)
            fail("--preview writes the whole bed: the region, --append and --quality do not go with it");
        // Set before the extension is looked at, so a preview can be written to a name with any
        // extension, or with none.
        o.saveType = kSaveTypeBmp;
    }
    if (!o.saveType && !o.output.empty()) {
        // Reached only without --format and without --preview. An explicit format therefore wins
        // over the extension: "-o page.png --format jpeg" stays type 4.
        o.saveType = saveTypeOfExtension(o.output);
        if (!o.saveType)
            fail("cannot tell the file type from '" + o.output.string() + "': give --format");
    }
    return parsed;
}

std::string helpText()
{
    // The text contains percent signs, so it must be printed as plain text and not used as a
    // format string; main uses fputs. The names of formats, modes and media are repeated here and
    // in the error messages by hand, so a new table row needs both changed.
    return R"(NAME
    vortal-scan - scan an image, or read a TIFF or BMP file, into a finished file

SYNOPSIS
    vortal-scan [-d NAME | --simulated | --input FILE] -o FILE [OPTION]...

DESCRIPTION
    Captures the scan bed with a preview scan, chooses the region to keep, runs the final scan through the
    engine's processing chains and saves the result. With --input a TIFF (8 or 16 bits of grey or RGB) or
    an uncompressed 24-bit BMP file stands in for the scanner. With --preview only the preview is written,
    as a top-down BMP file, strip by strip as it comes.

OPTIONS
    -d, --device-name NAME   the scanner to use (the default scanner when not given)
    --simulated              use the engine's simulated scanner
    --input FILE             read FILE in place of a scanner
    --preview                write the preview scan only (a BMP file)
    --resolution DPI         the final resolution; with --preview, the preview's resolution
    --media print|slide|negative|document
                             what is scanned (a scanner's film holder or flatbed; a file's medium);
                             document runs the document chains
    --mode Color|Gray|Lineart|Halftone
                             the final image's type (any case)
    -l MM, -t MM             left and top edge of the region to save, in millimetres
    -x MM, -y MM             width and height of the region, in millimetres (the rest of the bed when
                             not given)
    --region auto|full       without -l/-t/-x/-y: auto saves the first region the page analysis finds
                             (else the bed), full saves the whole bed; auto for a scanner, full for a file
    -o, --output-file FILE   the file to write
    --format bmp|bmp16|tiff|tiff-lzw|tiff-cmyk|jpeg|png|gif|pcx|jp2|pdf
                             the file type (else told by the extension of FILE)
    --quality 1..100         JPEG and PDF quality (JPEG's own scale: 100 is best)
    --append                 add the image as a new page to FILE (TIFF, PDF)
    -p, --progress           show progress on standard error (a bar on a terminal, else a line per 10 %)
    -v, --verbose            tell each step on standard error
    -V, --version            print the version and exit
    -h, --help               print this page and exit

    Short options take their value after a blank; long ones after '=' or a blank.

EXIT STATUS
    0    the file was written
    1    the engine failed (the reason is told on standard error)
    2    the command line or a file named on it is wrong
    3    no scan source: the scanner is not there, or the file cannot be read as a scan
    130  cancelled (Ctrl-C or SIGTERM; a second signal ends at once)

ENVIRONMENT
    VORTAL_SETTINGS          the engine's settings file (else $XDG_CONFIG_HOME/vortalexpress/settings.ini,
                             ~/.config by default); vortal-scan runs the engine on a private copy of it
    TMPDIR                   where the engine and vortal-scan keep their temporary files
    SANE_CONFIG_DIR          where SANE finds its backends' configuration

EXAMPLES
    vortal-scan --input examples/chart.tif -o chart.jpg
    vortal-scan --simulated --resolution 300 --mode Gray -o page.png
    vortal-scan -d "test:0" --media document --mode Lineart -o page.tif
    vortal-scan --simulated -l 10 -t 10 -x 100 -y 50 --format jpeg --quality 90 -o crop.jpg
    vortal-scan --simulated --preview -o bed.bmp
)";
}

} // namespace vortalscan
