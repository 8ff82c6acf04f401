#pragma once

#include "device/file/TfileSource.h"
#include "platform/driver/CalibrationRecords.h"

#include <filesystem>
#include <memory>

namespace vortal {

class BmpFileReader;

/// The file source of a 24-bit BMP file: its rows top-down as blue, green, red, with the device values of a
/// print scanner. The constructor throws `std::runtime_error` with `BmpFileReader::kBadFileText` when the
/// file is no valid 24-bit BMP file (see BmpFileReader). A density outside 1 .. 9600 dpi reads as 72. The
/// delivered rows are reset by `term`.
class TBmpFileSource : public TfileSource
{
public:
    static constexpr const char* kStageName = "TBmpFileSource";
    static constexpr const char* kErrorSource = "TBmpFileSource";

    TBmpFileSource(CollaboratorHub* hub, const std::filesystem::path& file);
    ~TBmpFileSource() override;

protected:
    bool readFileRows(int32_t first, int32_t count, TlineBuffer& buffer) override;

private:
    std::unique_ptr<BmpFileReader> m_reader;
    ColourMatrix m_printMatrix{};
};

} // namespace vortal
