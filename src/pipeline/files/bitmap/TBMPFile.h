#pragma once

#include "pipeline/files/bitmap/CMemMappedBmpFile.h"
#include "pipeline/files/bitmap/TDibDest.h"

namespace vortal {

/// The destination that writes the final image into a BMP file (`CMemMappedBmpFile`) under the name it is
/// given (`setFileName`: the save job gives it its temporary file). Each chunk's lines become the file's
/// window and go to their rows. When fewer rows than the height came and the job was not cancelled, the
/// file is shrunk to the rows that came; a save in which no row came fails with kErrLineRange.
///
/// It asks for 48-bit colour (blue first, as BMP stores it) or 16-bit grey rows (kFamilyDeepB) when the device delivers more than 8 bits,
/// deep pixel output is on for the current image, the final file type is 12 and the image is colour or
/// grey; otherwise for bitmap rows (kFamilyDib).
class TBMPFile : public TDibDest
{
public:
    /// The final file type that writes deep rows.
    static constexpr int32_t kDeepFileType = 12;

    explicit TBMPFile(CollaboratorHub* hub, const FileLayer& layer = SystemFileLayer());
    ~TBMPFile() override;

    CDibBase* getDib() override { return &m_file; }
    /// The file to write (the wide name as a UTF-8 path, every character kept).
    void setFileName(std::wstring name) override;
    void setFilePath(std::filesystem::path path) { m_path = std::move(path); }
    const std::filesystem::path& filePath() const { return m_path; }
    uint32_t getFormatFamily() const override;

protected:
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;
    Status postterm() override;

private:
    CMemMappedBmpFile m_file;
    std::filesystem::path m_path;
};

} // namespace vortal
