#pragma once

#include "core/base/Status.h"
#include "pipeline/frame/Transform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace vortal {

class CollaboratorHub;
class ScannerDevice;

/// Every stage class that the pipes, the scan source and the page-analysis job make, one kind per class:
/// first the stages every image pipe holds, in the order a pipe makes them, then those of the media pipes,
/// then the device-side stages and the page analysis.
enum class StageKind : uint8_t
{
    // The common stages of every image pipe.
    kRemoveStandardGamma,
    kScaleBCX,
    kScaleBCY,
    kScale,
    kSelDarkProcessing,
    kBiselSmooth5,
    kCrop,
    kInpBuf,
    kConv8,
    kUnCompress,
    kAutosharp,
    kClip,
    kDustnscratch,
    kDescreen,
    kApplyStandardGamma,
    kHistoTran,
    kHwDustnScratchnSmooth,
    kImageSpool,
    kMirror,
    kRetinex,
    kRotate90,
    kSmallAngleRotate,
    kSharpMeasure,
    kSharpMap,
    kConvFor2400,
    kImtyp,
    kPalDiffusion,
    kThreshold,
    kNegative,
    // Transparencies.
    kPhotTransparency,
    kTransparencyLinearize,
    kMatrSlide,
    // Prints (the print linearisation and matrix serve documents too).
    kPhotPrt,
    kLinearizePrint,
    kMatrPrint,
    // Negatives.
    kNegScanLinearize,
    kPaperInterImage,
    kPhotNeg,
    kPhotNeg2,
    kNegRender,
    kMatrixSW,
    // Documents.
    kSmooth5,
    kAutoDocPrint,
    // The device side: the scanner's own work, made around its device.
    kGeomOskaHW,
    kMatrOskaHW,
    kImtypOskaHW,
    kLutOskaHW,
    // The page analysis at the end of the page-analysis chain.
    kPageAnalysis,
};

inline constexpr size_t kStageKindCount = static_cast<size_t>(StageKind::kPageAnalysis) + 1;

/// One stage per kind, or null; what a pipe made so far, indexed by kind.
using StageTable = std::array<Transform*, kStageKindCount>;

/// What a maker gets: the hub, the image the stage serves, the stages made before it (so that `Tscale`
/// gets the pipe's own resamplers) and, for the device-side stages, the device.
struct StageContext
{
    CollaboratorHub* hub = nullptr;
    int32_t imageId = 0;
    const StageTable* made = nullptr;
    std::shared_ptr<ScannerDevice> device;

    Transform* stage(StageKind kind) const
    {
        return made != nullptr ? (*made)[static_cast<size_t>(kind)] : nullptr;
    }
};

/// A stage made by the factory, or the reason there is none.
struct StageMade
{
    std::unique_ptr<Transform> stage;
    Status status = kErrNone;
};

/// Makes one stage; null when it cannot (the factory then answers why).
using StageMaker = std::function<std::unique_ptr<Transform>(const StageContext&)>;

/// One kind: its class name and its maker. A class not built has no maker. A photo kind names the kind
/// that `createPhotoTransform` makes it by; its maker goes through that function.
struct StageRow
{
    StageKind kind;
    const char* className;
    StageMaker make;
    std::optional<int32_t> photoKind;
};

/// The table of every stage kind, one row per kind in the order of `StageKind`. The production table
/// (`productionStageFactory`) holds the makers of the classes that exist; tests may copy it and fill kinds
/// without a maker with a stand-in (`fillMissing`), to test the chains around them. A kind with a class
/// always keeps its real maker.
class StageFactory
{
public:
    StageFactory();

    const StageRow& row(StageKind kind) const { return m_rows[static_cast<size_t>(kind)]; }
    std::string_view className(StageKind kind) const { return row(kind).className; }
    /// True when a stage of the kind can be made now.
    bool available(StageKind kind) const;
    /// A stage of the kind. A kind that cannot be made answers 23 ("stage <name> not available", logged
    /// only when `logMissing`); a device-side kind without a device 22; a maker that fails 2.
    StageMade make(StageKind kind, const StageContext& context, bool logMissing = true) const;

    /// Makes a stand-in for a kind that has no maker (tests only: production never holds a stand-in).
    using StandInMaker = std::function<std::unique_ptr<Transform>(StageKind, const StageContext&)>;
    /// Gives every kind that cannot be made now the stand-in.
    void fillMissing(const StandInMaker& standIn);
    /// Takes the maker of a kind away (tests only: the chains around a member that is missing).
    void withdraw(StageKind kind) { m_rows[static_cast<size_t>(kind)].make = nullptr; }

private:
    std::array<StageRow, kStageKindCount> m_rows;
};

/// The engine's table: the makers of every stage class built.
const StageFactory& productionStageFactory();

/// The class name of a kind.
std::string_view stageClassName(StageKind kind);

/// The answer of a build that needs a stage that is missing: 23 through LogError with
/// "stage <name> not available".
Status stageNotAvailable(std::string_view name);

} // namespace vortal
