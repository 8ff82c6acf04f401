/*
 * Describes the document pipe's chains as constant tables and makes the stages they need beyond
 * the common ones. Each member list gives the order in which the data passes the stages, and kRows
 * ties a list to a job, a starting point, a purpose and a parameter step. The constructor makes
 * the stages and names the document print analysis as the photo stage, which the lists refer to
 * only through kPhotoStage. No row sets a condition, so each job listed has exactly one chain.
 */
#include "pipeline/pipes/cScannerDocPipe.h"

#include "pipeline/frame/ChainPurpose.h"
#include "pipeline/pipes/ChainParameters.h"

namespace vortal {

namespace {

using K = StageKind;

// clang-format off
constexpr ChainMember kAnalysis[] = {kIn, stage(K::kLinearizePrint), kPhotoStage, stage(K::kMatrPrint),
    stage(K::kImtyp), stage(K::kApplyStandardGamma), stage(K::kSharpMap), stage(K::kThreshold), stage(K::kConv8)};
// Scaling comes before the image type, gamma, sharpening map and threshold, so those work on
// pixels at the saved size. Compared with the sized render, this has kInpBuf before the 8-bit step
// and no kHistoTran.
constexpr ChainMember kSave[] = {kIn, stage(K::kLinearizePrint), stage(K::kDescreen), kPhotoStage,
    stage(K::kMatrPrint), stage(K::kScale), stage(K::kScaleBCY), stage(K::kScaleBCX), stage(K::kImtyp),
    stage(K::kApplyStandardGamma), stage(K::kSharpMap), stage(K::kThreshold), stage(K::kNegative),
    stage(K::kInpBuf), stage(K::kConv8)};
// The analysis chain with kNegative added; it neither descreens nor scales.
constexpr ChainMember kThumbnailRender[] = {kIn, stage(K::kLinearizePrint), kPhotoStage, stage(K::kMatrPrint),
    stage(K::kImtyp), stage(K::kApplyStandardGamma), stage(K::kSharpMap), stage(K::kThreshold),
    stage(K::kNegative), stage(K::kConv8)};
// Three rows use this list: the sized, the ordinary and the second render. A change here reaches
// all of them; they differ only in their parameter steps.
constexpr ChainMember kSizedRender[] = {kIn, stage(K::kLinearizePrint), stage(K::kDescreen), kPhotoStage,
    stage(K::kMatrPrint), stage(K::kScale), stage(K::kScaleBCY), stage(K::kScaleBCX), stage(K::kImtyp),
    stage(K::kApplyStandardGamma), stage(K::kSharpMap), stage(K::kHistoTran), stage(K::kThreshold),
    stage(K::kNegative), stage(K::kConv8)};
// Leaves out descreening, the photo stage, the print matrix and the sharpening map, and scales
// directly after the linearisation.
constexpr ChainMember kRapidRender[] = {kIn, stage(K::kLinearizePrint), stage(K::kScale), stage(K::kScaleBCY),
    stage(K::kScaleBCX), stage(K::kImtyp), stage(K::kApplyStandardGamma), stage(K::kThreshold),
    stage(K::kNegative), stage(K::kConv8)};
// The output stands last and only if the job set one, so the chain also works without it.
constexpr ChainMember kFinalScan[] = {stage(K::kUnCompress), stage(K::kSmooth5), kOutIfSet};
// The output stands before the scaling: it receives the smoothed scan at full resolution, while
// the stages behind it make the reduced picture for the window.
constexpr ChainMember kPreview[] = {stage(K::kUnCompress), stage(K::kSmooth5), kOut, stage(K::kScale),
    stage(K::kScaleBCY), stage(K::kScaleBCX), stage(K::kApplyStandardGamma), stage(K::kConv8)};
// clang-format on

// The scan chains set none of the buffer's scan flags. The ordinary and second render are the sized one.
constexpr ChainRow kRows[] = {
    {ChainBuilder::kAnalysis, ChainHead::kLoose, kAnalysis, PurposeRule::kByInputLevel, kPurposeAnalysis,
     oneShotRequests},
    {ChainBuilder::kSave, ChainHead::kLoose, kSave, PurposeRule::kFixed, kPurposeRender, saveTarget},
    {ChainBuilder::kFinalScan, ChainHead::kScanSource, kFinalScan, PurposeRule::kFixed, kPurposeScan,
     finalScanDocument},
    {ChainBuilder::kPreview, ChainHead::kScanSource, kPreview, PurposeRule::kFixed, kPurposeScan,
     previewDocument},
    {ChainBuilder::kThumbnailRender, ChainHead::kLoose, kThumbnailRender, PurposeRule::kFixed, kPurposeRender,
     documentGamma},
    {ChainBuilder::kSizedRender, ChainHead::kLoose, kSizedRender, PurposeRule::kFixed, kPurposeRender,
     documentGammaTarget},
    {ChainBuilder::kRender, ChainHead::kLoose, kSizedRender, PurposeRule::kFixed, kPurposeRender,
     documentGammaTarget},
    {ChainBuilder::kRender2, ChainHead::kLoose, kSizedRender, PurposeRule::kFixed, kPurposeRender,
     documentGamma2Target},
    {ChainBuilder::kRapidRender, ChainHead::kLoose, kRapidRender, PurposeRule::kFixed, kPurposeRender,
     renderTarget},
};

} // namespace

cScannerDocPipe::cScannerDocPipe(CollaboratorHub* hub, int32_t imageId, bool noStages,
                                 const StageFactory& factory)
    : cScannerPipe(hub, imageId, noStages, factory)
{
    // The classes that the lists above name and the common set lacks. A stage added to a list must
    // be in one of the two sets.
    static constexpr StageKind kStages[] = {K::kSmooth5, K::kLinearizePrint, K::kAutoDocPrint, K::kMatrPrint};
    makeStages(kStages);
    // Decides which stage kPhotoStage stands for in the lists.
    setPhotoKind(K::kAutoDocPrint);
}

// The base constructor cannot reach this override, since the derived part does not exist yet at
// that point. The rows have static storage, so the returned span stays valid.
std::span<const ChainRow> cScannerDocPipe::chainRows() const
{
    return kRows;
}

} // namespace vortal
