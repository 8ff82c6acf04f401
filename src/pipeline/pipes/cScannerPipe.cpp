/*
 * Turns constant rows of chain members into linked stages for one image. A builder call packs its
 * arguments into BuildArgs and reaches build, which picks a row, resolves its members through the
 * stage table, links and configures them, and then runs the row's parameter step. The constructor
 * fills that table through the factory, and the destructor cuts outside links before it frees the
 * stages. A job has to set the input, and the output where the row demands one, before it builds.
 * The free functions at the end work out geometry changes and need no pipe.
 */
#include "pipeline/pipes/cScannerPipe.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "core/base/HubPointers.h"
#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/ChainPurpose.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"
#include "pipeline/frame/Tsource.h"
#include "pipeline/pipes/ChainParameters.h"

#include <algorithm>
#include <string>

namespace vortal {

namespace {

using K = StageKind;

/// Members a chain holds at most (the longest chain has 25).
constexpr size_t kMaxMembers = 32;
/// Largest input resolution the page analysis takes without scaling.
constexpr uint32_t kPageAnalysisMaxDpi = 400;
constexpr double kNeutralSaturation = 0.05;

// clang-format off
constexpr ChainMember kSourceScaleMembers[] = {kIn, stage(K::kScale), stage(K::kScaleBCY), stage(K::kScaleBCX), kOut};
constexpr ChainMember kGeometryMembers[] = {kIn, stage(K::kCrop), stage(K::kScale), stage(K::kScaleBCY),
    stage(K::kScaleBCX), stage(K::kSmallAngleRotate), stage(K::kRotate90), stage(K::kMirror), kOut};
constexpr ChainMember kConvertInPlaceMembers[] = {kIn, stage(K::kSmallAngleRotate), stage(K::kRotate90),
    stage(K::kMirror), kOut};
// The reverse of the order in kConvertInPlaceMembers: mirror first, small angle last. Mirroring
// and rotating do not commute, so the order cannot be swapped freely.
constexpr ChainMember kStdFormatMembers[] = {kIn, stage(K::kMirror), stage(K::kRotate90),
    stage(K::kSmallAngleRotate), kOut};
// With the input as sole member, the build answers the input itself as the last stage.
constexpr ChainMember kInputAlone[] = {kIn};
constexpr ChainMember kScaleMembers[] = {kIn, stage(K::kScale), stage(K::kScaleBCX), stage(K::kScaleBCY)};
// clang-format on

bool inputAtMost400Dpi(const cScannerPipe& pipe)
{
    // A null input gives false, so the lookup goes on to the scaling row, where the build reports
    // the unset input. The limit is inclusive and looks at the x resolution alone: 400 dpi passes
    // unscaled, 401 is scaled.
    return pipe.input() != nullptr && pipe.input()->getOutputMap().xResolution() <= kPageAnalysisMaxDpi;
}

/// The builders every image pipe has in common.
constexpr ChainRow kCommonRows[] = {
    {ChainBuilder::kStdFormat, ChainHead::kLoose, kStdFormatMembers, PurposeRule::kFixed, kPurposeConvert,
     standardFormat},
    {ChainBuilder::kSourceScale, ChainHead::kLoose, kSourceScaleMembers, PurposeRule::kFixed, kPurposeConvert,
     sourceScale},
    {ChainBuilder::kGeometry, ChainHead::kLoose, kGeometryMembers, PurposeRule::kFixed, kPurposeConvert,
     geometry},
    {ChainBuilder::kConvertInPlace, ChainHead::kLoose, kConvertInPlaceMembers, PurposeRule::kFixed,
     kPurposeConvert, convertInPlace},
    {ChainBuilder::kScale, ChainHead::kLoose, kInputAlone, PurposeRule::kNone, 0, nullptr, inputAtMost400Dpi},
    {ChainBuilder::kScale, ChainHead::kLoose, kScaleMembers, PurposeRule::kFixed, kPurposeAnalysis,
     pageAnalysisScale},
};

// Indexed by the value of ChainBuilder, so the order here has to follow the enumerators; a builder
// inserted in the enum needs its name at the same position.
constexpr const char* kBuilderNames[kChainBuilderCount] = {
    "buildAnalysisChain",        "buildSaveChain",        "buildFinalScanChain", "buildPreviewChain",
    "buildStdFormatChain",       "buildSourceScaleChain", "buildGeometryChain",  "buildConvertInPlaceChain",
    "buildThumbnailRenderChain", "buildSizedRenderChain", "buildRenderChain",    "buildRenderChain2",
    "buildRapidRenderChain",     "buildScaleChain",       "buildRetinexChain",
};

// The first match wins, so row order carries meaning. Of the two kScale rows the one with a
// condition stands first and the unconditional one is its fallback; swapped, the conditional row
// would never be reached.
const ChainRow* firstApplying(std::span<const ChainRow> rows, ChainBuilder builder, const cScannerPipe& pipe)
{
    for (const ChainRow& row : rows)
        if (row.builder == builder && (row.applies == nullptr || row.applies(pipe)))
            return &row;
    return nullptr;
}

bool isMonochromeMedia(int32_t media)
{
    switch (media) {
    case 3:
    case 6:
    case 9:
    case 10:
    case 14:
    case 16:
    case 19:
    case 20:
        return true;
    default:
        return false;
    }
}

} // namespace

const char* chainBuilderName(ChainBuilder builder)
{
    return kBuilderNames[static_cast<size_t>(builder)];
}

// Stages are looked up by kind, so this order does not decide their place in a chain. Keep the
// array size in step with the list: with too few entries the tail is filled with the kind of value
// 0, which would then be made as well.
const std::array<StageKind, 29> cScannerPipe::kCommonStages = {
    K::kRemoveStandardGamma,
    K::kScaleBCX,
    K::kScaleBCY,
    K::kScale,
    K::kSelDarkProcessing,
    K::kBiselSmooth5,
    K::kCrop,
    K::kInpBuf,
    K::kConv8,
    K::kUnCompress,
    K::kAutosharp,
    K::kClip,
    K::kDustnscratch,
    K::kDescreen,
    K::kApplyStandardGamma,
    K::kHistoTran,
    K::kHwDustnScratchnSmooth,
    K::kImageSpool,
    K::kMirror,
    K::kRetinex,
    K::kRotate90,
    K::kSmallAngleRotate,
    K::kSharpMeasure,
    K::kSharpMap,
    K::kConvFor2400,
    K::kImtyp,
    K::kPalDiffusion,
    K::kThreshold,
    K::kNegative,
};

cScannerPipe::cScannerPipe(CollaboratorHub* hub, int32_t imageId, bool noStages, const StageFactory& factory)
    : Tpipe(hub, imageId), m_factory(factory), m_noStages(noStages)
{
    if (!m_noStages)
        makeStages(kCommonStages);
    m_holder = std::make_unique<Neuron2<cScannerPipe>>(hub, this, &cScannerPipe::cacheMediaType);
    m_holder->CoSubscribe(kIMmediaType);
}

cScannerPipe::~cScannerPipe()
{
    // The subscription ends first, so that no media type change calls into a pipe whose stages are
    // being taken down.
    m_holder.reset();
    deleteStages();
}

void cScannerPipe::makeStages(std::span<const StageKind> kinds)
{
    // Media constructors call this whatever the flag says, so the check has to be here and not
    // only in the base constructor.
    if (m_noStages)
        return;
    for (StageKind kind : kinds) {
        const auto i = static_cast<size_t>(kind);
        // Marked before the factory is asked, so wants() stays true for a kind the factory could
        // not make. A density render member then still counts as held, and the build reports the
        // missing stage instead of silently leaving it out.
        m_wanted.set(i);
        StageContext context{Hub(), imageId(), &m_stages, nullptr};
        StageMade made = m_factory.make(kind, context, false);
        if (made.stage == nullptr)
            continue;
        // Two tables share one index: m_stages holds the plain pointers that lookups read and that
        // the stage context points to, m_owned holds the ownership.
        m_stages[i] = made.stage.get();
        m_owned[i] = std::move(made.stage);
    }
}

bool cScannerPipe::owns(const Transform* candidate) const
{
    // The null check is needed because the table has null entries for kinds that were not made;
    // without it a null neighbour would count as owned.
    return candidate != nullptr && std::find(m_stages.begin(), m_stages.end(), candidate) != m_stages.end();
}

void cScannerPipe::cutForeignLinks(Transform* foreign)
{
    // The pipe's own stages are passed over here, since deleteStages unlinks them itself.
    if (foreign == nullptr || owns(foreign))
        return;
    // Each side is cut only if it leads into this pipe. The scan source is shared between images,
    // so a link it has into another pipe must survive.
    if (owns(foreign->downstream()))
        (void)foreign->setDest(nullptr);
    if (owns(foreign->upstream()))
        (void)foreign->setSource(nullptr);
}

void cScannerPipe::deleteStages()
{
    if (m_noStages)
        return;
    // What the pipe does not own keeps no link into the stages that go now.
    if (Hub() != nullptr)
        cutForeignLinks(Hub()->Services().scanSource.get());
    cutForeignLinks(input());
    cutForeignLinks(output());
    // A rotation angle still to be taken from a stage that goes now is dropped.
    if (output() != nullptr)
        output()->setRotationAngleAtInit(nullptr);
    // The stages are unlinked while they all still exist, and freed only in the later loop, so no
    // unlinking step meets a neighbour that is already gone.
    for (Transform* owned : m_stages)
        if (owned != nullptr) {
            (void)owned->setSource(nullptr);
            (void)owned->setDest(nullptr);
        }
    // The plain pointers are cleared before the owners let go, so a lookup during the deletion
    // finds null and not a freed stage.
    m_stages.fill(nullptr);
    for (auto& owned : m_owned)
        owned.reset();
}

void cScannerPipe::cacheMediaType(int32_t id)
{
    if (id == kIMmediaType)
        m_mediaType = CoGetValue(kIMmediaType);
}

bool cScannerPipe::isBaseMedia() const
{
    // Type 0 is also the initial value of m_mediaType, so a pipe counts as base media until
    // another type has been cached.
    return m_mediaType == 0 || m_mediaType == 26 || m_mediaType == 27 || m_mediaType == 28;
}

bool cScannerPipe::testColourSettings() const
{
    const auto key = static_cast<uint32_t>(imageId());
    // Low saturation decides alone, before casts or media type are read. Above the limit, a cast
    // that is absent counts as zero, and the media type has the last word: saturation 1.0 without
    // casts is neutral for type 19 but not for type 0.
    if (CoGetDoubleKeyed(kIMsaturation, key) <= kNeutralSaturation)
        return true;
    for (int32_t id : {kIMhueHighlightXY, kIMhueMidtoneXY, kIMhueShadowXY}) {
        const DoublePair* cast = ReadColourCast(*this, id, key);
        if (cast != nullptr && !cast->isZero())
            return false;
    }
    return isMonochromeMedia(m_mediaType);
}

const ChainRow* cScannerPipe::findRow(ChainBuilder builder) const
{
    // A row of the class itself takes precedence; if it has none that applies, the common rows are
    // searched. Conditions are evaluated on each call, so the answer for kScale can change once
    // the input is set.
    if (const ChainRow* own = firstApplying(chainRows(), builder, *this))
        return own;
    return usesCommonRows() ? firstApplying(kCommonRows, builder, *this) : nullptr;
}

bool cScannerPipe::holds(const ChainMember& member) const
{
    switch (member.when) {
    case MemberWhen::kAlways:
        return true;
    case MemberWhen::kBaseMedia:
        return isBaseMedia();
    // An output under this condition is optional: when unset it is left out of the chain instead
    // of being reported as missing.
    case MemberWhen::kOutputSet:
        return output() != nullptr;
    // The mode is read afresh, while wants() was settled when stages were made. Switching the mode
    // off later drops the member, but switching it on cannot add one the pipe never asked for.
    case MemberWhen::kDensityRender:
        return wants(member.kind) && CoGetValue(kIMhwDensityMode) != 0;
    }
    return false;
}

Transform* cScannerPipe::resolve(const ChainMember& member) const
{
    switch (member.slot) {
    case MemberSlot::kInput:
        return input();
    case MemberSlot::kOutput:
        return output();
    // The row names only the slot, so one row can serve pipes with different photo stages.
    case MemberSlot::kPhoto:
        return photoStage();
    case MemberSlot::kStage:
        return stage(member.kind);
    }
    return nullptr;
}

std::vector<StageKind> cScannerPipe::missingStages(ChainBuilder builder) const
{
    std::vector<StageKind> missing;
    const ChainRow* row = findRow(builder);
    if (row == nullptr)
        return missing;
    // Uses the same holds and resolve as build, so both agree on which members count. Input and
    // output are skipped because the job supplies them.
    for (const ChainMember& member : row->members) {
        if (member.slot == MemberSlot::kInput || member.slot == MemberSlot::kOutput || !holds(member))
            continue;
        if (resolve(member) == nullptr)
            missing.push_back(member.slot == MemberSlot::kPhoto ? m_photoKind : member.kind);
    }
    return missing;
}

ChainBuild cScannerPipe::build(ChainBuilder builder, const BuildArgs& args)
{
    const ChainRow* row = findRow(builder);
    if (row == nullptr)
        return {nullptr,
                LogError(kErrNotSupported, std::string(chainBuilderName(builder)) + " not available")};

    Transform* head = nullptr;
    if (row->head == ChainHead::kScanSource) {
        head = Hub() != nullptr ? Hub()->Services().scanSource.get() : nullptr;
        if (head == nullptr)
            return {nullptr, LogError(kErrWrongState, "no scan source")};
        // The engine's one source serves every image's scans: it reads the settings of the image whose
        // chain it heads now, never whichever image the client has selected meanwhile.
        head->setStageImage(ImageId(imageId()));
    }

    // Every member is checked before anything is linked.
    std::array<Transform*, kMaxMembers> linked{};
    size_t count = 0;
    Transform* after = nullptr; // linked behind the chain once it is configured
    Status missing = kErrNone;
    // The walk goes on past a missing member, so several can be reported in one build; the status
    // returned is that of the last one.
    for (const ChainMember& member : row->members) {
        if (!holds(member))
            continue;
        Transform* found = resolve(member);
        if (found == nullptr) {
            if (member.slot == MemberSlot::kInput)
                missing = LogError(kErrInvalid, "chain input not set");
            else if (member.slot == MemberSlot::kOutput)
                missing = LogError(kErrInvalid, "chain output not set");
            else
                missing = stageNotAvailable(
                    m_factory.className(member.slot == MemberSlot::kPhoto ? m_photoKind : member.kind));
            continue;
        }
        // This output is kept apart wherever it stands in the row, so that it is not yet linked
        // when the chain is configured.
        if (member.when == MemberWhen::kOutputSet)
            after = found;
        else if (count < linked.size())
            linked[count++] = found;
    }
    if (missing != kErrNone)
        return {nullptr, missing};

    Transform* last = linkChain(std::span<Transform* const>(linked.data(), count), head);
    if (last == nullptr)
        return {nullptr, kErrNoObject};
    // Under kByInputLevel a kHighRes input replaces the row's purpose with
    // kPurposeHighResAnalysis; other levels keep it. Under kNone nothing is configured, as for the
    // input-alone row.
    if (row->purposeRule != PurposeRule::kNone) {
        int32_t purpose = row->purpose;
        if (row->purposeRule == PurposeRule::kByInputLevel && input() != nullptr &&
            input()->getResLevel() == kHighRes)
            purpose = kPurposeHighResAnalysis;
        // Configuration starts at the first member, not at the scan source. On failure the links
        // made above stay, but the optional output is not linked and the parameter step does not
        // run.
        if (const Status status = configureChain(linked[0], purpose); status != kErrNone)
            return {nullptr, status};
    }
    if (after != nullptr)
        last = linkChain({after}, last);
    if (row->parameters != nullptr)
        row->parameters(*this, args);
    return {last, kErrNone};
}

ChainBuild cScannerPipe::buildSaveChain(const IntPair* size, int32_t resolution)
{
    BuildArgs args;
    args.size = size;
    args.resolution = resolution;
    return build(ChainBuilder::kSave, args);
}

ChainBuild cScannerPipe::buildSourceScaleChain(int32_t destinationLevel)
{
    BuildArgs args;
    args.level = destinationLevel;
    return build(ChainBuilder::kSourceScale, args);
}

ChainBuild cScannerPipe::buildGeometryChain(const TinchRect& crop, int32_t level)
{
    BuildArgs args;
    args.crop = crop;
    args.level = level;
    return build(ChainBuilder::kGeometry, args);
}

ChainBuild cScannerPipe::buildToTarget(ChainBuilder builder, const TpixelRect* target)
{
    BuildArgs args;
    args.target = target;
    return build(builder, args);
}

int32_t orientationQuarterTurns(int32_t orientation)
{
    // The remainder keeps the sign of the dividend in C++, hence the added 4 and second modulo: -1
    // gives -1, then 3; 5 gives 1, then 5, then 1.
    return ((orientation % 4) + 4) % 4;
}

GeometryDelta convertInPlaceDelta(int32_t orientation, bool mirror, double angle, int32_t sourceOrientation,
                                  bool sourceMirror, double sourceAngle)
{
    GeometryDelta delta;
    delta.mirror = mirror != sourceMirror;
    int32_t d = orientationQuarterTurns(orientation) - orientationQuarterTurns(sourceOrientation);
    double a = angle - sourceAngle;
    // From orientation 0 and angle 0.5 to orientation 1 and angle 2.0, the differences are 1 and
    // 1.5. A mirrored source turns them into -1 and -1.5, and the result is 3 quarter turns and
    // -1.5.
    if (sourceMirror) {
        d = -d;
        a = -a;
    }
    delta.quarterTurns = orientationQuarterTurns(d);
    delta.angle = a;
    return delta;
}

} // namespace vortal
