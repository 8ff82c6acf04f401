#pragma once

#include "core/base/IntPair.h"
#include "core/base/TinchRect.h"
#include "core/base/TpixelRect.h"
#include "pipeline/pipes/StageFactory.h"

#include <cstdint>
#include <span>

namespace vortal {

class cScannerPipe;

/// The chains a pipe builds, one per job kind.
enum class ChainBuilder : uint8_t
{
    kAnalysis,
    kSave,
    kFinalScan,
    kPreview,
    kStdFormat,
    kSourceScale,
    kGeometry,
    kConvertInPlace,
    kThumbnailRender,
    kSizedRender,
    kRender,
    kRender2,
    kRapidRender,
    kScale,
    kRetinex,
};

inline constexpr size_t kChainBuilderCount = static_cast<size_t>(ChainBuilder::kRetinex) + 1;

/// The builder's name as the pipes' operations call it ("buildPreviewChain").
const char* chainBuilderName(ChainBuilder builder);

/// What a chain member is: one of the pipe's stages, the job's input or output, or the pipe's photo stage.
enum class MemberSlot : uint8_t
{
    kStage,
    kInput,
    kOutput,
    kPhoto,
};

/// When a member takes part in a chain.
enum class MemberWhen : uint8_t
{
    kAlways,
    kBaseMedia,     ///< the cached media type is a base media type (0, 26, 27, 28)
    kOutputSet,     ///< the job set an output; linked behind the chain after it is configured
    kDensityRender, ///< the pipe has its render stage and `kIMhwDensityMode` is not 0 now
};

struct ChainMember
{
    MemberSlot slot = MemberSlot::kStage;
    StageKind kind = StageKind::kRemoveStandardGamma;
    MemberWhen when = MemberWhen::kAlways;
};

constexpr ChainMember stage(StageKind kind, MemberWhen when = MemberWhen::kAlways)
{
    return {MemberSlot::kStage, kind, when};
}
inline constexpr ChainMember kIn{MemberSlot::kInput, StageKind::kRemoveStandardGamma, MemberWhen::kAlways};
inline constexpr ChainMember kOut{MemberSlot::kOutput, StageKind::kRemoveStandardGamma, MemberWhen::kAlways};
inline constexpr ChainMember kOutIfSet{MemberSlot::kOutput, StageKind::kRemoveStandardGamma,
                                       MemberWhen::kOutputSet};
inline constexpr ChainMember kPhotoStage{MemberSlot::kPhoto, StageKind::kRemoveStandardGamma,
                                         MemberWhen::kAlways};

/// Where the first member is linked: cut loose, or behind the engine's scan source.
enum class ChainHead : uint8_t
{
    kLoose,
    kScanSource,
};

/// The purpose the chain is configured for.
enum class PurposeRule : uint8_t
{
    kNone,        ///< not configured at all
    kFixed,       ///< `purpose`
    kByInputLevel ///< 4 when the input's buffer is at the high-resolution level, else `purpose`
};

/// The job's own parameters of a build.
struct BuildArgs
{
    const IntPair* size = nullptr;
    int32_t resolution = 0;
    const TpixelRect* target = nullptr;
    TinchRect crop;
    int32_t level = 0;
};

/// One builder of one pipe class as data: its members in order, where the chain starts, its purpose and
/// the step that sets the job's parameters after configuring. A row applies when its condition holds (no
/// condition: always); the first row of a builder that applies is built.
struct ChainRow
{
    ChainBuilder builder;
    ChainHead head;
    std::span<const ChainMember> members;
    PurposeRule purposeRule;
    int32_t purpose;
    void (*parameters)(cScannerPipe& pipe, const BuildArgs& args);
    bool (*applies)(const cScannerPipe& pipe) = nullptr;
};

} // namespace vortal
