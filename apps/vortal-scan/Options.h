#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vortalscan {

/// What the film or page is, as the user names it.
enum class Media
{
    kPrint,
    kSlide,
    kNegative,
    kDocument,
};

/// Which part of the scan bed is saved when no geometry is given.
enum class Region
{
    kDefault, ///< auto for a scanner, full for a file
    kAuto,    ///< the first region the page analysis found, else the bed
    kFull,    ///< the whole bed (the whole file)
};

/// The command line, parsed. Lengths in millimetres as scanimage takes them.
struct Options
{
    std::string device;
    bool simulated = false;
    std::filesystem::path input;
    bool preview = false;
    std::optional<long> resolution;
    std::optional<Media> media;
    std::optional<long> imageType;
    std::optional<double> left, top, width, height;
    Region region = Region::kDefault;
    std::filesystem::path output;
    std::optional<long> saveType;
    std::optional<long> quality; ///< 1 .. 100, JPEG's scale
    bool append = false;
    bool progress = false;
    bool verbose = false;
    bool version = false;
    bool help = false;

    bool hasGeometry() const { return left || top || width || height; }
    bool fromFile() const { return !input.empty(); }
};

/// Options, or the text of the first usage error.
struct ParsedOptions
{
    Options options;
    std::string error;
};

ParsedOptions parseOptions(int argc, char** argv);

/// The engine's save type of a --format name, or of a file name's extension (as scanimage guesses it).
std::optional<long> saveTypeOfFormat(const std::string& name);
std::optional<long> saveTypeOfExtension(const std::filesystem::path& file);
/// The save type of plain BMP files (what a preview writes).
inline constexpr long kSaveTypeBmp = 3;

/// The kit's quality scale (2 best .. 255) of a JPEG quality 1 .. 100, the inverse of the save's map
/// round(100 - (q - 2) x 99 / 253).
long kitQuality(long jpegQuality);

/// The manual page that --help prints.
std::string helpText();

} // namespace vortalscan
