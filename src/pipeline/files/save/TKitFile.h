#pragma once

#include "pipeline/frame/TFile.h"

namespace vortal {

/// The pass-through destination of a kit save: the save job pulls the lines through it one at a time and
/// hands them to the imaging kit. It counts the lines and posts `kIMprogress` every progress step (and at
/// the last line), and answers the family that the save type asks for (see getFormatFamily).
class TKitFile : public TFile
{
public:
    /// The family request by which the current image's type decides.
    static constexpr uint32_t kRequestByImage = kFamilyWork16;

    explicit TKitFile(CollaboratorHub* hub);
    ~TKitFile() override;

    /// The save type the family request answers for (kSaveJpeg asks 8-bit colour or grey).
    void setSaveType(int32_t type) { m_saveType = type; }
    /// A request other than kRequestByImage is answered as set. For kRequestByImage: colour and grey images
    /// of a device of 8 bits or more give kFamilyDeepB with deep pixel output, else kFamilyColourOrGray8
    /// for JPEG, kFamilyPacked8b for the TIFF types 0 and 1 and kFamilyDib for the others; bi-level images
    /// kFamilyPacked8b; everything else kFamilyDib.
    uint32_t getFormatFamily() const override;
    int32_t rowsDelivered() const { return m_rowsDelivered; }
    int32_t progressStep() const { return m_progressStep; }

protected:
    Status postInit() override;
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override;

private:
    int32_t m_rowsDelivered = 0;
    int32_t m_progressStep = 2;
    int32_t m_saveType = 0;
};

} // namespace vortal
