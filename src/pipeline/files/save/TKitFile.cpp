/*
 * Counts the lines that a kit save pulls through it and reports progress, without touching their
 * data. postInit derives the reporting step from the output map and must run before lines arrive;
 * getFormatFamily answers which pixel layout the chain should deliver.
 */
#include "pipeline/files/save/TKitFile.h"

#include "core/base/MessageIds.h"
#include "pipeline/files/save/SaveTypes.h"

#include <algorithm>

namespace vortal {
namespace {

constexpr int64_t kProgressBytes = 0x40000;
constexpr int32_t kFewestStep = 2;
constexpr int32_t kStepsPerImage = 5;
constexpr int32_t kEightBits = 8;

} // namespace

TKitFile::TKitFile(CollaboratorHub* hub) : TFile(hub)
{
    setName("TKitFile");
}

TKitFile::~TKitFile() = default;

uint32_t TKitFile::getFormatFamily() const
{
    if (m_formatFamily != kRequestByImage)
        return m_formatFamily;
    const auto image = static_cast<uint32_t>(CoGetValue(kIMcurrentImageID));
    const int32_t type = CoGetValueKeyed(kIMimageType, image);
    if (type == kImageColour || type == kImageGrey) {
        if (CoGetValue(kIMhwBitDepth) >= kEightBits && CoGetValueKeyed(kIMdeepPixel, image) != 0)
            return kFamilyDeepB;
        if (m_saveType == kSaveJpeg)
            return kFamilyColourOrGray8;
        if (m_saveType == kSaveKitFormat3 || m_saveType == kSaveKitFormat17)
            return kFamilyPacked8b;
        return kFamilyDib;
    }
    if (type == kImageLineArt || type == kImageHalftone)
        return kFamilyPacked8b;
    return kFamilyDib;
}

Status TKitFile::postInit()
{
    m_rowsDelivered = 0;
    const int64_t bytesPerLine = m_outMap.bytesPerLine();
    // 3000 bytes a line give 262144 / 3000 = 87 and a height of 300 gives 60, so the step is 60; a
    // height of 8 gives 1, which is raised to 2. The step is thus never 0, which the divisions in
    // postGetImage rely on.
    const int64_t byBytes = bytesPerLine > 0 ? kProgressBytes / bytesPerLine : kFewestStep; // no line bytes: no division
    const int64_t step = std::min<int64_t>(byBytes, m_outMap.height() / kStepsPerImage);
    m_progressStep = static_cast<int32_t>(std::max<int64_t>(kFewestStep, step));
    return kErrNone;
}

Status TKitFile::postGetImage(int32_t* lines, TlineBuffer* /*buffer*/)
{
    const int32_t before = m_rowsDelivered;
    m_rowsDelivered += *lines;
    // Whole steps are compared, so a chunk that jumps over a boundary still reports: from 58 to 62
    // with step 60 the quotient goes from 0 to 1.
    if (*lines > 0 && (m_rowsDelivered / m_progressStep != before / m_progressStep || m_rowsDelivered >= m_outMap.height()))
        CoPostMessage(kIMprogress);
    return kErrNone;
}

} // namespace vortal
