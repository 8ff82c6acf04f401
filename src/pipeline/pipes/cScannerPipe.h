#pragma once

#include "core/base/IntPair.h"
#include "core/base/Neuron2.h"
#include "core/base/Status.h"
#include "core/base/TinchRect.h"
#include "core/base/TpixelRect.h"
#include "pipeline/frame/Tpipe.h"
#include "pipeline/pipes/ChainRow.h"
#include "pipeline/pipes/StageFactory.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vortal {

/// The scanner pipe of one image: it owns one stage of every kind that a job on its image can need and
/// lends them to the jobs. A job sets the pipe's input (a replay source of the record) and output (a
/// record destination), asks one builder for a chain and pulls from the stage the builder answers.
///
/// Every builder is a row of data (`ChainRow`: members, conditions, purpose, parameter step) read by one
/// interpreter. Before linking, the interpreter checks that every member it would link exists; when one is
/// missing it links and configures nothing and answers 23 ("stage <name> not available"). A failing
/// `configure` ends the build with its status (nothing is put; the job fails at its start with it).
///
/// The common stages are made by the constructor through a `StageFactory` (the production one unless a
/// test gives another); the media pipes add their own. The pipe owns what it made. Before it deletes them
/// it cuts their links with what it does not own (the scan source, its input and output), so that a later
/// walk from those touches nothing freed; the input and output, when still set, must be alive then.
///
/// The media type is followed through a value holder subscribed to `kIMmediaType`.
///
/// Runs on the model's worker thread inside a job's build step, or under the engine lock.
class cScannerPipe : public Tpipe
{
public:
    /// The common stages, in the order the pipe makes them.
    static const std::array<StageKind, 29> kCommonStages;

    cScannerPipe(CollaboratorHub* hub, int32_t imageId, bool noStages,
                 const StageFactory& factory = productionStageFactory());
    ~cScannerPipe() override;
    cScannerPipe(const cScannerPipe&) = delete;
    cScannerPipe& operator=(const cScannerPipe&) = delete;

    // The builders; each answers the chain's last stage, or the status that ended the build.
    ChainBuild buildAnalysisChain() { return build(ChainBuilder::kAnalysis, {}); }
    ChainBuild buildSaveChain(const IntPair* size, int32_t resolution) override;
    ChainBuild buildFinalScanChain() { return build(ChainBuilder::kFinalScan, {}); }
    ChainBuild buildPreviewChain() { return build(ChainBuilder::kPreview, {}); }
    ChainBuild buildStdFormatChain() { return build(ChainBuilder::kStdFormat, {}); }
    ChainBuild buildSourceScaleChain(int32_t destinationLevel);
    ChainBuild buildGeometryChain(const TinchRect& crop, int32_t level);
    ChainBuild buildConvertInPlaceChain() { return build(ChainBuilder::kConvertInPlace, {}); }
    ChainBuild buildThumbnailRenderChain() { return build(ChainBuilder::kThumbnailRender, {}); }
    ChainBuild buildSizedRenderChain(const TpixelRect* target)
    {
        return buildToTarget(ChainBuilder::kSizedRender, target);
    }
    ChainBuild buildRenderChain(const TpixelRect* target)
    {
        return buildToTarget(ChainBuilder::kRender, target);
    }
    ChainBuild buildRenderChain2(const TpixelRect* target)
    {
        return buildToTarget(ChainBuilder::kRender2, target);
    }
    ChainBuild buildRapidRenderChain(const TpixelRect* target)
    {
        return buildToTarget(ChainBuilder::kRapidRender, target);
    }
    ChainBuild buildScaleChain() { return build(ChainBuilder::kScale, {}); }
    ChainBuild buildRetinexChain() { return build(ChainBuilder::kRetinex, {}); }

    /// The one interpreter of the builders' rows.
    ChainBuild build(ChainBuilder builder, const BuildArgs& args);
    /// The members a build would link now that the pipe does not have (empty: the chain is complete);
    /// nothing is linked. A builder the class lacks answers no members.
    std::vector<StageKind> missingStages(ChainBuilder builder) const;
    /// True when the class has the builder (the scan-source pipe has none, documents no retinex chain).
    bool hasBuilder(ChainBuilder builder) const { return findRow(builder) != nullptr; }

    /// The scan source's life (only the scan-source pipe has one).
    virtual Status openSource() { return kErrNone; }
    virtual void closeSource() {}
    virtual void idleTick() {}

    /// True when the image's colour settings leave it neutral: saturation at most 0.05, or all three
    /// colour casts near zero on a monochrome media type.
    bool testColourSettings() const;
    /// True for the base media types 0, 26, 27 and 28.
    bool isBaseMedia() const;
    bool wantsWholeImage() const { return false; }
    int32_t mediaType() const { return m_mediaType; }

    /// The pipe's stage of a kind; null when it has none.
    Transform* stage(StageKind kind) const { return m_stages[static_cast<size_t>(kind)]; }
    template <typename T>
    T* stageAs(StageKind kind) const
    {
        return dynamic_cast<T*>(stage(kind));
    }
    /// The kind of the pipe's photo stage (the media pipes choose it at construction).
    StageKind photoKind() const { return m_photoKind; }
    Transform* photoStage() const { return stage(m_photoKind); }
    /// True when the pipe asked for a stage of the kind (made or not).
    bool wants(StageKind kind) const { return m_wanted.test(static_cast<size_t>(kind)); }

    /// Receives `kIMmediaType` (through the value holder) and keeps it.
    void cacheMediaType(int32_t id);

protected:
    /// The rows of the class's own builders; the common rows serve the builders it has none for.
    virtual std::span<const ChainRow> chainRows() const { return {}; }
    /// False for a pipe that builds no chain at all (the scan-source pipe).
    virtual bool usesCommonRows() const { return true; }

    /// Makes the stages of the kinds in order (the media constructors add theirs).
    void makeStages(std::span<const StageKind> kinds);
    void setPhotoKind(StageKind kind) { m_photoKind = kind; }
    const StageFactory& factory() const { return m_factory; }

private:
    ChainBuild buildToTarget(ChainBuilder builder, const TpixelRect* target);
    const ChainRow* findRow(ChainBuilder builder) const;
    /// The stage a member stands for now; null when the pipe lacks it or the job did not set it.
    Transform* resolve(const ChainMember& member) const;
    bool holds(const ChainMember& member) const;
    bool owns(const Transform* stage) const;
    void cutForeignLinks(Transform* foreign);
    void deleteStages();

    const StageFactory& m_factory;
    bool m_noStages;
    StageTable m_stages{};
    std::array<std::unique_ptr<Transform>, kStageKindCount> m_owned;
    std::bitset<kStageKindCount> m_wanted;
    StageKind m_photoKind = StageKind::kPhotPrt;
    std::unique_ptr<Neuron2<cScannerPipe>> m_holder;
    int32_t m_mediaType = 0;
};

/// The small-angle, quarter-turn and mirror changes that take a buffer from the geometry it holds (its
/// orientation, mirror flag and angle) to the one the image asks for. A mirror reverses every rotation, so
/// with a mirrored source both the quarter turns and the small angle are negated.
struct GeometryDelta
{
    bool mirror = false;
    int32_t quarterTurns = 0;
    double angle = 0.0;
};
GeometryDelta convertInPlaceDelta(int32_t orientation, bool mirror, double angle, int32_t sourceOrientation,
                                  bool sourceMirror, double sourceAngle);

/// An orientation in quarter turns, taken modulo 4 (0 .. 3).
int32_t orientationQuarterTurns(int32_t orientation);

} // namespace vortal
