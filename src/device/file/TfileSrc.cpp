#include "device/file/TfileSrc.h"

#include "core/base/Log.h"
#include "device/file/TBmpFileSource.h"
#include "device/file/TTIFFileSource.h"
#include "platform/os/Settings.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace vortal {

namespace {

constexpr const char* kScanFromFile = "ScanFromFile";
constexpr const char* kScanFilePath = "ScanFilePath";

bool namesTiff(std::string path)
{
    std::transform(path.begin(), path.end(), path.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return path.find("tif") != std::string::npos;
}

/// The engine's error box: a line on standard error and in the log.
void showError(const std::string& text)
{
    std::fprintf(stderr, "VortalExpress: Error: %s\n", text.c_str());
    LogMessage(LogCategory::Sequence, 0, "Error: %s", text.c_str());
}

} // namespace

std::unique_ptr<Tsource> TfileSrc::createSource()
{
    const bool on = ReadSettingDword(kTarnwickSettingsKey, kScanFromFile) != 0;
    const std::string path = on ? ReadSettingString(kTarnwickSettingsKey, kScanFilePath) : std::string();
    std::string tiffRefusal;
    if (on && !path.empty() && namesTiff(path)) {
        try {
            return std::make_unique<TTIFFileSource>(Hub(), std::filesystem::path(path));
        } catch (const std::runtime_error& error) {
            LogMessage(LogCategory::Sequence, 0, "TfileSrc: Error '%s' creating TTIFFileSource", error.what());
            tiffRefusal = error.what();
        }
    }
    if (!on || path.empty())
        return nullptr; // nothing to open, and nothing to tell
    try {
        return std::make_unique<TBmpFileSource>(Hub(), std::filesystem::path(path));
    } catch (const std::runtime_error& error) {
        // When the file was tried as a TIFF too, its reason comes first: a TIFF the source cannot read
        // would otherwise be told as a bad BMP only.
        if (!tiffRefusal.empty())
            showError(tiffRefusal);
        if (error.what()[0] != '\0')
            showError(error.what());
    }
    return nullptr;
}

} // namespace vortal
