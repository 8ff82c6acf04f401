/*
 * Sets up the processing of slides and other transparencies: a table of stage chains for the
 * different jobs, and a constructor that makes the stages special to this material. The
 * constructor makes the stages first, then sets the photo kind, and last hands the grey setting to
 * the linearisation stage, which has to exist by then. The base class reaches the table through
 * the chainRows() override.
 */
#include "pipeline/pipes/cScannerTranspPipe.h"

#include "pipeline/pipes/PhotoPipeRows.h"
#include "stages/colour/tone/TtransparencyLinearize.h"

namespace vortal {

namespace {

using K = StageKind;

// clang-format off
constexpr ChainMember kAnalysis[] = {kIn, stage(K::kTransparencyLinearize), kPhotoStage, stage(K::kMatrSlide),
    stage(K::kRetinex), stage(K::kSelDarkProcessing), stage(K::kImtyp), stage(K::kApplyStandardGamma),
    stage(K::kBiselSmooth5), stage(K::kSharpMeasure), stage(K::kPalDiffusion), stage(K::kThreshold),
    stage(K::kConv8)};
// Among the six chains spelled out here, only this one has kHwDustnScratchnSmooth and kInpBuf.
// Both dust stages stand ahead of the linearisation.
constexpr ChainMember kSave[] = {kIn, stage(K::kDustnscratch), stage(K::kHwDustnScratchnSmooth),
    stage(K::kTransparencyLinearize), stage(K::kDescreen), kPhotoStage, stage(K::kMatrSlide), stage(K::kRetinex),
    stage(K::kScale), stage(K::kScaleBCY), stage(K::kScaleBCX), stage(K::kSelDarkProcessing), stage(K::kImtyp),
    stage(K::kApplyStandardGamma), stage(K::kBiselSmooth5), stage(K::kImageSpool), stage(K::kAutosharp),
    stage(K::kPalDiffusion), stage(K::kThreshold), stage(K::kNegative), stage(K::kInpBuf), stage(K::kConv8)};
// kImtyp comes before kSelDarkProcessing here, the reverse of the other chains above and below
// that hold both, so don't align the order by habit.
constexpr ChainMember kThumbnailRender[] = {kIn, stage(K::kTransparencyLinearize), kPhotoStage,
    stage(K::kMatrSlide), stage(K::kRetinex), stage(K::kImtyp), stage(K::kSelDarkProcessing),
    stage(K::kApplyStandardGamma), stage(K::kPalDiffusion), stage(K::kThreshold), stage(K::kNegative),
    stage(K::kConv8)};
// Same order as kRender, less four stages: kDustnscratch, kDescreen, kRetinex and kClip.
constexpr ChainMember kSizedRender[] = {kIn, stage(K::kTransparencyLinearize), kPhotoStage, stage(K::kMatrSlide),
    stage(K::kScale), stage(K::kScaleBCY), stage(K::kScaleBCX), stage(K::kSelDarkProcessing), stage(K::kImtyp),
    stage(K::kApplyStandardGamma), stage(K::kBiselSmooth5), stage(K::kSharpMeasure), stage(K::kImageSpool),
    stage(K::kAutosharp), stage(K::kHistoTran), stage(K::kPalDiffusion), stage(K::kThreshold), stage(K::kNegative),
    stage(K::kConv8)};
constexpr ChainMember kRender[] = {kIn, stage(K::kDustnscratch), stage(K::kTransparencyLinearize),
    stage(K::kDescreen), kPhotoStage, stage(K::kMatrSlide), stage(K::kRetinex), stage(K::kScale),
    stage(K::kScaleBCY), stage(K::kScaleBCX), stage(K::kSelDarkProcessing), stage(K::kImtyp),
    stage(K::kApplyStandardGamma), stage(K::kBiselSmooth5), stage(K::kSharpMeasure), stage(K::kImageSpool),
    stage(K::kAutosharp), stage(K::kHistoTran), stage(K::kClip), stage(K::kPalDiffusion), stage(K::kThreshold),
    stage(K::kNegative), stage(K::kConv8)};
// Scaling comes first, so the tone and colour stages work on the scaled image. There is no
// kTransparencyLinearize, so the monochrome setting doesn't act on this chain.
constexpr ChainMember kRapidRender[] = {kIn, stage(K::kScale), stage(K::kScaleBCY), stage(K::kScaleBCX),
    kPhotoStage, stage(K::kMatrSlide), stage(K::kImtyp), stage(K::kApplyStandardGamma), stage(K::kPalDiffusion),
    stage(K::kThreshold), stage(K::kNegative), stage(K::kConv8)};
// clang-format on

constexpr auto kRows =
    photo_rows::rowsOf({kAnalysis, kSave, kThumbnailRender, kSizedRender, kRender, kRapidRender,
                        photo_rows::kPreviewWithMirror, previewWithMirror, finalScanPhoto});

} // namespace

cScannerTranspPipe::cScannerTranspPipe(CollaboratorHub* hub, int32_t imageId, bool noStages,
                                       const StageFactory& factory)
    : cScannerPipe(hub, imageId, noStages, factory)
{
    static constexpr StageKind kStages[] = {K::kPhotTransparency, K::kTransparencyLinearize, K::kMatrSlide};
    makeStages(kStages);
    setPhotoKind(K::kPhotTransparency);
    // The black-and-white slides; the linearisation takes the value when it is made.
    const int32_t media = mediaType();
    // Read once and not updated afterwards: media 10 gives true, media 7 gives false, and a later
    // change of media type leaves the flag as it is.
    m_monochrome = media == 6 || media == 10 || media == 14;
    // The cast gives null when the stage is absent or of another class; the setting is then
    // skipped, while m_monochrome keeps its value.
    if (auto* linearize = dynamic_cast<TtransparencyLinearize*>(stage(K::kTransparencyLinearize)))
        linearize->setMonochrome(m_monochrome);
}

std::span<const ChainRow> cScannerTranspPipe::chainRows() const
{
    // The table has static storage, so the span doesn't depend on the life of the pipe.
    return kRows;
}

} // namespace vortal
