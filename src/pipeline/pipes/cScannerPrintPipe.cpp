/*
 * Supplies the print pipe's chain tables and the three stages they need beyond the common ones.
 * The member arrays are joined at compile time with the preview and final scan pieces from
 * PhotoPipeRows into one table, which chainRows hands to the interpreter in the base class. A
 * stage named in an array also has to be made, here or among the common stages, or the build ends
 * with a missing-stage status.
 */
#include "pipeline/pipes/cScannerPrintPipe.h"

#include "pipeline/pipes/PhotoPipeRows.h"
#include "stages/colour/photo/Tphoto.h"

namespace vortal {

namespace {

using K = StageKind;

// clang-format off
constexpr ChainMember kAnalysis[] = {kIn, stage(K::kLinearizePrint), kPhotoStage, stage(K::kMatrPrint),
    stage(K::kRetinex), stage(K::kSelDarkProcessing), stage(K::kImtyp), stage(K::kApplyStandardGamma),
    stage(K::kBiselSmooth5), stage(K::kSharpMeasure), stage(K::kPalDiffusion), stage(K::kThreshold),
    stage(K::kConv8)};
// Scaling comes before kAutosharp, so sharpening works on pixels of the final size.
constexpr ChainMember kSave[] = {kIn, stage(K::kDustnscratch), stage(K::kLinearizePrint), stage(K::kDescreen),
    kPhotoStage, stage(K::kMatrPrint), stage(K::kRetinex), stage(K::kScale), stage(K::kScaleBCY),
    stage(K::kScaleBCX), stage(K::kSelDarkProcessing), stage(K::kImtyp), stage(K::kApplyStandardGamma),
    stage(K::kBiselSmooth5), stage(K::kImageSpool), stage(K::kAutosharp), stage(K::kPalDiffusion),
    stage(K::kThreshold), stage(K::kNegative), stage(K::kInpBuf), stage(K::kConv8)};
// Without scale stages, the chain itself does not resize.
constexpr ChainMember kThumbnailRender[] = {kIn, stage(K::kLinearizePrint), kPhotoStage, stage(K::kMatrPrint),
    stage(K::kRetinex), stage(K::kSelDarkProcessing), stage(K::kImtyp), stage(K::kApplyStandardGamma),
    stage(K::kPalDiffusion), stage(K::kThreshold), stage(K::kNegative), stage(K::kConv8)};
// kSharpMeasure runs in the same chain as kAutosharp, ahead of kImageSpool; kSave and kRender have
// kAutosharp without it.
constexpr ChainMember kSizedRender[] = {kIn, stage(K::kLinearizePrint), stage(K::kDescreen), kPhotoStage,
    stage(K::kMatrPrint), stage(K::kScale), stage(K::kScaleBCY), stage(K::kScaleBCX), stage(K::kSelDarkProcessing),
    stage(K::kImtyp), stage(K::kApplyStandardGamma), stage(K::kBiselSmooth5), stage(K::kSharpMeasure),
    stage(K::kImageSpool), stage(K::kAutosharp), stage(K::kHistoTran), stage(K::kPalDiffusion),
    stage(K::kThreshold), stage(K::kNegative), stage(K::kConv8)};
// Follows kSave up to kAutosharp, then adds kHistoTran and kClip and leaves out kInpBuf.
constexpr ChainMember kRender[] = {kIn, stage(K::kDustnscratch), stage(K::kLinearizePrint), stage(K::kDescreen),
    kPhotoStage, stage(K::kMatrPrint), stage(K::kRetinex), stage(K::kScale), stage(K::kScaleBCY),
    stage(K::kScaleBCX), stage(K::kSelDarkProcessing), stage(K::kImtyp), stage(K::kApplyStandardGamma),
    stage(K::kBiselSmooth5), stage(K::kImageSpool), stage(K::kAutosharp), stage(K::kHistoTran), stage(K::kClip),
    stage(K::kPalDiffusion), stage(K::kThreshold), stage(K::kNegative), stage(K::kConv8)};
// The only array here without the photo stage and colour matrix; scaling directly follows the
// linearisation.
constexpr ChainMember kRapidRender[] = {kIn, stage(K::kLinearizePrint), stage(K::kScale), stage(K::kScaleBCY),
    stage(K::kScaleBCX), stage(K::kImtyp), stage(K::kApplyStandardGamma), stage(K::kPalDiffusion),
    stage(K::kThreshold), stage(K::kNegative), stage(K::kConv8)};
// clang-format on

constexpr auto kRows =
    photo_rows::rowsOf({kAnalysis, kSave, kThumbnailRender, kSizedRender, kRender, kRapidRender,
                        photo_rows::kPreviewPrint, previewPrint, finalScanPrint});

} // namespace

cScannerPrintPipe::cScannerPrintPipe(CollaboratorHub* hub, int32_t imageId, bool noStages,
                                     const StageFactory& factory)
    : cScannerPipe(hub, imageId, noStages, factory)
{
    static constexpr StageKind kStages[] = {K::kPhotPrt, K::kLinearizePrint, K::kMatrPrint};
    makeStages(kStages);
    // Has to precede the photoStage call below, which looks the stage up by this kind.
    setPhotoKind(K::kPhotPrt);
    // The cast gives null when no stages were made, and the step is skipped. The flag is set here
    // once, from the type cached at construction, and cacheMediaType does not renew it.
    if (auto* photo = dynamic_cast<Tphoto*>(photoStage()))
        photo->setMonochrome(mediaType() == 19 || mediaType() == 20);
}

std::span<const ChainRow> cScannerPrintPipe::chainRows() const
{
    // The table has static storage, so the span stays valid beyond the pipe's life.
    return kRows;
}

} // namespace vortal
