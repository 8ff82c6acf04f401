#pragma once

#include "device/file/TfileSource.h"
#include "platform/driver/CalibrationRecords.h"

#include <array>
#include <filesystem>
#include <memory>
#include <string>

namespace vortal {

class TtiffFile;

/// The values of "media.ini" (section "media type") that the TIFF source reads: the medium (0 print,
/// 1 slide, 2 negative), "use fixed linearization" and "HW disable" (0 or 1 each). A missing file, a missing
/// key or a value outside its range reads as 0.
struct MediaIniValues
{
    int32_t medium = 0;
    int32_t useFixedLinearisation = 0;
    int32_t hardwareDisable = 0;

    static MediaIniValues read();
};

/// The file source of a TIFF file: its rows at the file's own row size, with the device values of a film
/// scanner for the medium that "media.ini" names.
///
/// The file is opened by the constructor, which throws `std::runtime_error` naming the reason when it is no
/// TIFF the source can describe: samples other than 8 bits x 1 or 3 and 16 bits x 1, 3 or 4, a palette or a
/// colour space other than grey (black is zero) or RGB, tiles, and compressions or predictors the codec
/// does not decode. A resolution outside 1 .. 9600 dpi (centimetres converted) counts as missing: 300.
/// The delivered rows are reset by `init`.
class TTIFFileSource : public TfileSource
{
public:
    static constexpr const char* kStageName = "TTIFFileSource";
    static constexpr const char* kErrorSource = "TTIFFFileSource";
    /// The model text answered as `kIMhwModelString`.
    static constexpr const wchar_t* kModelText = L"QZ Lumaset R7300";

    TTIFFileSource(CollaboratorHub* hub, const std::filesystem::path& file);
    ~TTIFFileSource() override;

    bool isDeep() const { return m_deep; }
    const MediaIniValues& media() const { return m_media; }

protected:
    bool readFileRows(int32_t first, int32_t count, TlineBuffer& buffer) override;

private:
    void addDeviceValues(uint32_t samples, uint32_t bits);

    std::unique_ptr<TtiffFile> m_file;
    bool m_deep = false;
    MediaIniValues m_media;
    // The records the pointer values point to.
    ColourMatrix m_matrix{};
    InterImageCoefficients m_interImage{};
    IrDustRow m_irDustRow{};
    std::wstring m_modelText;
};

} // namespace vortal
