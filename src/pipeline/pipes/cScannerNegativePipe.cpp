/*
 * Describes the chains of the negative pipe and makes the film stages they need. The lists give
 * the members in processing order, and the shared rowsOf() combines them with the scan chains
 * common to the photo pipes. The density mode acts twice: the constructor reads it once to choose
 * the stages, and the kDensityRender condition looks at it again when a chain is built.
 */
#include "pipeline/pipes/cScannerNegativePipe.h"

#include "core/base/MessageIds.h"
#include "pipeline/pipes/PhotoPipeRows.h"
#include "stages/colour/photo/Tphoto.h"

namespace vortal {

namespace {

using K = StageKind;

// clang-format off
constexpr ChainMember kAnalysis[] = {kIn, stage(K::kNegScanLinearize), kPhotoStage, stage(K::kPaperInterImage),
    stage(K::kMatrixSW), stage(K::kNegRender, MemberWhen::kDensityRender), stage(K::kRetinex),
    stage(K::kSelDarkProcessing), stage(K::kImtyp), stage(K::kApplyStandardGamma), stage(K::kBiselSmooth5),
    stage(K::kSharpMeasure), stage(K::kPalDiffusion), stage(K::kThreshold), stage(K::kConv8)};
// The dust stages stand before the linearisation, so they see the scan's own values. Of this
// pipe's lists only this one has kHwDustnScratchnSmooth and kInpBuf.
constexpr ChainMember kSave[] = {kIn, stage(K::kDustnscratch), stage(K::kHwDustnScratchnSmooth),
    stage(K::kNegScanLinearize), stage(K::kDescreen), kPhotoStage, stage(K::kPaperInterImage), stage(K::kMatrixSW),
    stage(K::kNegRender, MemberWhen::kDensityRender), stage(K::kRetinex), stage(K::kScale), stage(K::kScaleBCY),
    stage(K::kScaleBCX), stage(K::kSelDarkProcessing), stage(K::kImtyp), stage(K::kApplyStandardGamma),
    stage(K::kBiselSmooth5), stage(K::kImageSpool), stage(K::kAutosharp), stage(K::kPalDiffusion),
    stage(K::kThreshold), stage(K::kNegative), stage(K::kInpBuf), stage(K::kConv8)};
// The analysis chain without kBiselSmooth5 and kSharpMeasure, and with kNegative added. It has no
// scaling stage.
constexpr ChainMember kThumbnailRender[] = {kIn, stage(K::kNegScanLinearize), kPhotoStage,
    stage(K::kPaperInterImage), stage(K::kMatrixSW), stage(K::kNegRender, MemberWhen::kDensityRender),
    stage(K::kRetinex), stage(K::kSelDarkProcessing), stage(K::kImtyp), stage(K::kApplyStandardGamma),
    stage(K::kPalDiffusion), stage(K::kThreshold), stage(K::kNegative), stage(K::kConv8)};
// The ordinary render below is this list plus kDustnscratch, kDescreen and kClip, so a change to
// the common part belongs in both.
constexpr ChainMember kSizedRender[] = {kIn, stage(K::kNegScanLinearize), kPhotoStage, stage(K::kPaperInterImage),
    stage(K::kMatrixSW), stage(K::kNegRender, MemberWhen::kDensityRender), stage(K::kRetinex), stage(K::kScale),
    stage(K::kScaleBCY), stage(K::kScaleBCX), stage(K::kSelDarkProcessing), stage(K::kImtyp),
    stage(K::kApplyStandardGamma), stage(K::kBiselSmooth5), stage(K::kSharpMeasure), stage(K::kImageSpool),
    stage(K::kAutosharp), stage(K::kHistoTran), stage(K::kPalDiffusion), stage(K::kThreshold), stage(K::kNegative),
    stage(K::kConv8)};
// Descreening stands before the photo stage and the scaling, so it works at the input's
// resolution.
constexpr ChainMember kRender[] = {kIn, stage(K::kDustnscratch), stage(K::kNegScanLinearize), stage(K::kDescreen),
    kPhotoStage, stage(K::kPaperInterImage), stage(K::kMatrixSW), stage(K::kNegRender, MemberWhen::kDensityRender),
    stage(K::kRetinex), stage(K::kScale), stage(K::kScaleBCY), stage(K::kScaleBCX), stage(K::kSelDarkProcessing),
    stage(K::kImtyp), stage(K::kApplyStandardGamma), stage(K::kBiselSmooth5), stage(K::kSharpMeasure),
    stage(K::kImageSpool), stage(K::kAutosharp), stage(K::kHistoTran), stage(K::kClip), stage(K::kPalDiffusion),
    stage(K::kThreshold), stage(K::kNegative), stage(K::kConv8)};
// Scales before the photo stage, unlike the other lists, so the colour work runs on the target's
// pixels only. Retinex, dark processing and sharpening are left out.
constexpr ChainMember kRapidRender[] = {kIn, stage(K::kNegScanLinearize), stage(K::kScale), stage(K::kScaleBCY),
    stage(K::kScaleBCX), kPhotoStage, stage(K::kPaperInterImage), stage(K::kMatrixSW),
    stage(K::kNegRender, MemberWhen::kDensityRender), stage(K::kImtyp), stage(K::kApplyStandardGamma),
    stage(K::kPalDiffusion), stage(K::kThreshold), stage(K::kNegative), stage(K::kConv8)};
// clang-format on

constexpr auto kRows =
    photo_rows::rowsOf({kAnalysis, kSave, kThumbnailRender, kSizedRender, kRender, kRapidRender,
                        photo_rows::kPreviewWithMirror, previewWithMirror, finalScanPhoto});

} // namespace

cScannerNegativePipe::cScannerNegativePipe(CollaboratorHub* hub, int32_t imageId, bool noStages,
                                           const StageFactory& factory)
    : cScannerPipe(hub, imageId, noStages, factory)
{
    // One reading of the density mode chooses the photo stage and whether there is a render stage.
    const bool density = CoGetValue(kIMhwDensityMode) != 0;
    // The choice holds for the pipe's life. If the mode goes from 0 to 1 later, the pipe keeps
    // kPhotNeg and has no render stage to link; if it goes from 1 to 0, kPhotNeg2 stays and the
    // render stage exists but is left out of new chains.
    const StageKind photo = density ? K::kPhotNeg2 : K::kPhotNeg;
    static constexpr StageKind kBefore[] = {K::kNegScanLinearize, K::kPaperInterImage};
    static constexpr StageKind kRenderStage[] = {K::kNegRender};
    static constexpr StageKind kAfter[] = {K::kMatrixSW};
    makeStages(kBefore);
    // A span over the one local value; it is valid here because the variable lives until the
    // constructor ends.
    makeStages(std::span<const StageKind>(&photo, 1));
    if (density)
        makeStages(kRenderStage);
    makeStages(kAfter);
    // Comes before photoStage() is asked for below, and must name the kind just made.
    setPhotoKind(photo);
    const int32_t media = mediaType();
    // The cast gives null when the stage is missing or of another class, and the flag is then not
    // set. Otherwise it is set either way: media type 9 gives true, 4 gives false.
    if (auto* photoTone = dynamic_cast<Tphoto*>(photoStage()))
        photoTone->setMonochrome(media == 3 || media == 9 || media == 16);
}

std::span<const ChainRow> cScannerNegativePipe::chainRows() const
{
    // The analysis list serves two of these nine rows, analysis and retinex; only the analysis row
    // consumes the one-shot requests.
    return kRows;
}

} // namespace vortal
