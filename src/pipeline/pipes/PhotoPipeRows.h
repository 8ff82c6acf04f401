#pragma once

#include "pipeline/frame/ChainPurpose.h"
#include "pipeline/pipes/ChainParameters.h"
#include "pipeline/pipes/ChainRow.h"

#include <array>

namespace vortal::photo_rows {

// What the three photo pipes (transparencies, prints, negatives) share: the scan chains, which start at
// the engine's scan source, and the shape of their rows.

/// Preview of slides and negatives: the record keeps the full-resolution scan; the window gets it
/// mirrored, scaled, with the standard gamma, in 8 bits.
// clang-format off
inline constexpr ChainMember kPreviewWithMirror[] = {stage(StageKind::kUnCompress), stage(StageKind::kConvFor2400),
    kOut, stage(StageKind::kMirror), stage(StageKind::kScale), stage(StageKind::kScaleBCY),
    stage(StageKind::kScaleBCX), stage(StageKind::kApplyStandardGamma), stage(StageKind::kConv8)};
/// Preview of prints: no mirror.
inline constexpr ChainMember kPreviewPrint[] = {stage(StageKind::kUnCompress), stage(StageKind::kConvFor2400),
    kOut, stage(StageKind::kScale), stage(StageKind::kScaleBCY), stage(StageKind::kScaleBCX),
    stage(StageKind::kApplyStandardGamma), stage(StageKind::kConv8)};
/// Final scan of photos: the base media types also lose the standard gamma; the output, when the job set
/// one, is linked once the chain is configured.
inline constexpr ChainMember kFinalScan[] = {stage(StageKind::kUnCompress), stage(StageKind::kConvFor2400),
    stage(StageKind::kRemoveStandardGamma, MemberWhen::kBaseMedia), kOutIfSet};
// clang-format on

/// The members of one photo pipe's chains that start at the input, and its scan chains' parameter steps.
struct PhotoChains
{
    std::span<const ChainMember> analysis;
    std::span<const ChainMember> save;
    std::span<const ChainMember> thumbnailRender;
    std::span<const ChainMember> sizedRender;
    std::span<const ChainMember> render;
    std::span<const ChainMember> rapidRender;
    std::span<const ChainMember> preview;
    void (*previewParameters)(cScannerPipe&, const BuildArgs&);
    void (*finalScanParameters)(cScannerPipe&, const BuildArgs&);
};

/// The rows of a photo pipe: the retinex chain has the analysis chain's stages and consumes no requests.
constexpr std::array<ChainRow, 9> rowsOf(const PhotoChains& c)
{
    using B = ChainBuilder;
    using H = ChainHead;
    using P = PurposeRule;
    return {{
        {B::kAnalysis, H::kLoose, c.analysis, P::kByInputLevel, kPurposeAnalysis, oneShotRequests},
        {B::kSave, H::kLoose, c.save, P::kFixed, kPurposeRender, saveTarget},
        {B::kFinalScan, H::kScanSource, kFinalScan, P::kFixed, kPurposeScan, c.finalScanParameters},
        {B::kPreview, H::kScanSource, c.preview, P::kFixed, kPurposeScan, c.previewParameters},
        {B::kThumbnailRender, H::kLoose, c.thumbnailRender, P::kFixed, kPurposeRender, nullptr},
        {B::kSizedRender, H::kLoose, c.sizedRender, P::kFixed, kPurposeRender, renderTarget},
        {B::kRender, H::kLoose, c.render, P::kFixed, kPurposeRender, renderTarget},
        {B::kRapidRender, H::kLoose, c.rapidRender, P::kFixed, kPurposeRender, renderTarget},
        {B::kRetinex, H::kLoose, c.analysis, P::kByInputLevel, kPurposeRetinex, nullptr},
    }};
}

} // namespace vortal::photo_rows
