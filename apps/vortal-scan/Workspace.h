#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vortalscan {

/// The engine's settings for one run, in a private folder (mode 0700, made by mkdtemp under $TMPDIR and
/// removed with everything in it when the workspace goes): settings.ini is the user's settings less the
/// scan-from-file section, with that section written afresh (the switch, and for a file its absolute path,
/// quoted), and media.ini, which the engine finds beside its settings. VORTAL_SETTINGS names the copy from
/// `activate` on.
class Workspace
{
public:
    Workspace() = default;
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    /// Makes the folder; the reason on failure.
    std::optional<std::string> create();
    /// Writes both files. `input` empty: a scanner; `medium` 0 print, 1 slide, 2 negative.
    std::optional<std::string> write(const std::filesystem::path& input, int medium, bool simulated);
    void activate() const;
    /// Removes the folder and everything in it.
    void remove();

    const std::filesystem::path& folder() const { return m_folder; }
    /// The path the engine is given for the input: the input itself, or a link to it in the folder when
    /// its text would mislead the engine (a line break, or a name whose "tif" disagrees with its bytes).
    const std::filesystem::path& scanPath() const { return m_scanPath; }

    /// Removes the files and the folder with system calls only: for a signal handler.
    static void removeFromSignal();

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_scanPath;
};

/// The user's settings file as the engine would find it.
std::filesystem::path userSettingsFile();

/// The horizontal resolution in dpi that the engine's file source gives the file: a TIFF's XResolution
/// (centimetres converted), a BMP's pixels per metre; outside 1 .. 9600, or missing, 300 for a TIFF and 72
/// for a BMP.
long fileResolution(const std::filesystem::path& file);

/// True when the file starts as a TIFF does ("II*\0" or "MM\0*").
bool hasTiffSignature(const std::filesystem::path& file);

} // namespace vortalscan
