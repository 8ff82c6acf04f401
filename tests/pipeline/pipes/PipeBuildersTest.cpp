#include "PipeTestSupport.h"
#include "core/base/EngineServices.h"
#include "core/base/FixedPoint.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/colour/tone/TapplyStandardGamma.h"
#include "stages/spatial/geometry/Tmirror.h"
#include "support/RecordingStandIn.h"
#include "support/ScratchFolder.h"
#include "support/StageHarness.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace vortal::test {
namespace {

using B = ChainBuilder;
using K = StageKind;

constexpr int32_t kImage = 7;

/// The device-side head of the scan chains: a test source that records a configure, which must never
/// come.
class RecordingScanSource : public TestSource
{
public:
    RecordingScanSource(CollaboratorHub* hub, const TimageMap& map, SampleFormula formula)
        : TestSource(hub, map, std::move(formula))
    {
        setName("SRC");
    }
    // Counts the call and reports success, so a build that configures the head runs on and is
    // caught by the count.
    Status configure(int32_t) override
    {
        ++configures;
        return kErrNone;
    }
    int32_t configures = 0;
};

/// The names of a chain from its first stage (after the head, when it has one) to `last`.
std::vector<std::string> chainNames(const Transform* last, const Transform* head)
{
    std::vector<std::string> names;
    // Goes from the last stage upstream and puts each name in front, which gives the order of data
    // flow. With a null head the walk ends at the first stage that has no upstream.
    for (const Transform* s = last; s != nullptr && s != head; s = s->upstream())
        names.insert(names.begin(), s->getName());
    return names;
}

// Separates names with one space and gives an empty text for an empty list, so a failed build
// shows up as a mismatch.
std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

/// A store of the image's buffers for the tests' inputs and outputs: a record destination filled with
/// a 16-bit RGB image at a resolution, and the replay source over it.
struct FilledRecord
{
    // Runs a test image through the record destination, then makes a replay source over what was
    // stored; the order matters, because the replay has nothing to read before the run.
    FilledRecord(CollaboratorHub* hub, int32_t level, uint32_t dpi, int32_t width = 40, int32_t height = 30)
        : dest(hub, kImage, level)
    {
        TimageMap map = testMap(kFmtRgb48, width, height);
        map.setXResolution(dpi);
        map.setYResolution(dpi);
        image = TestImage::pattern(kFmtRgb48, width, height);
        image.map = map;
        TestSource source(hub, image, 7);
        EXPECT_EQ(dest.setSource(&source), kErrNone);
        const ChainRun run = runChain(dest, 16);
        EXPECT_TRUE(run.ok()) << run.init << " " << run.pull << " " << run.term << " " << run.fault;
        // The test source is local to this constructor, so the record must let go of it before it
        // is destroyed.
        EXPECT_EQ(dest.setSource(nullptr), kErrNone);
        replay = dest.makeSource();
    }
    TestImage image;
    TImageRecDest dest;
    std::unique_ptr<TfullImageSource> replay;
};

class PipeBuilders : public ::testing::Test
{
protected:
    PipeBuilders()
    {
        scanMap = testMap(kFmtRgb48, 64, 48);
        source =
            std::make_shared<RecordingScanSource>(board.hub(), scanMap, [](int64_t x, int64_t y, int64_t c) {
                // The mask keeps the sample in 16 bits: at x 63, y 47, c 2 the sum is 67,742 and
                // the sample 2,206.
                return (x * 977 + y * 131 + c * 17) & 0xFFFF;
            });
        // The fixture keeps a share of its own, so a test can take the source out of the services
        // and put it back.
        board.hub()->Services().scanSource = source;
    }
    ~PipeBuilders() override
    {
        // The pipe goes while the source and the records it is linked to still exist, since its
        // destruction changes their links.
        pipe.reset();
        board.hub()->Services().scanSource.reset();
    }

    std::unique_ptr<cScannerPipe> make(PipeClass c)
    {
        auto made = makePipe(c, board.hub(), kImage, factory);
        made->setOutput(&out);
        made->setInput(in.replay.get());
        return made;
    }
    // Null when the pipe lacks the stage or has a real one in its place, so a test checks it
    // before use.
    RecordingStandIn* standIn(K kind) const { return dynamic_cast<RecordingStandIn*>(pipe->stage(kind)); }

    /// The invariants every built chain keeps: links consistent both ways, the first stage cut loose (or
    /// behind the scan source), the last stage's downstream cut, no stage twice, every stage given the
    /// pipe's image, every stand-in configured once with the purpose, the device side never.
    void expectSoundChain(const ChainBuild& built, const Transform* head, int32_t purpose,
                          const std::string& what)
    {
        ASSERT_TRUE(built.ok()) << what << " status " << built.status;
        std::vector<const Transform*> chain;
        for (const Transform* s = built.last; s != nullptr && s != head; s = s->upstream())
            chain.insert(chain.begin(), s);
        ASSERT_FALSE(chain.empty()) << what;
        // A null head demands that the first stage has no upstream; for a scan chain both
        // directions of the link to the source are checked.
        EXPECT_EQ(chain.front()->upstream(), head) << what;
        if (head != nullptr) {
            EXPECT_EQ(head->downstream(), chain.front()) << what;
        }
        EXPECT_EQ(chain.back()->downstream(), nullptr) << what;
        for (size_t i = 0; i + 1 < chain.size(); ++i) {
            EXPECT_EQ(chain[i]->downstream(), chain[i + 1]) << what << " at " << chain[i]->getName();
            EXPECT_EQ(chain[i + 1]->upstream(), chain[i]) << what;
        }
        EXPECT_EQ(std::set<const Transform*>(chain.begin(), chain.end()).size(), chain.size())
            << what << ": a stage twice";
        std::vector<std::string> expectedLog;
        for (const Transform* s : chain) {
            EXPECT_EQ(s->stageImage(), ImageId(kImage)) << what << " " << s->getName();
            if (dynamic_cast<const RecordingStandIn*>(s) != nullptr && purpose >= 0)
                expectedLog.push_back(s->getName() + ":" + std::to_string(purpose));
        }
        EXPECT_EQ(log, expectedLog) << what;
        EXPECT_EQ(source->configures, 0) << what << ": the device side is never configured";
    }

    PipeBoard board;
    std::vector<std::string> log;
    // Holds the address of log, which is why log is declared before it.
    StageFactory factory = factoryWithStandIns(&log);
    TimageMap scanMap;
    std::shared_ptr<RecordingScanSource> source;
    TImageRecDest out{board.hub(), kImage, kFullRes};
    FilledRecord in{board.hub(), kFullRes, 300};
    std::unique_ptr<cScannerPipe> pipe;
};

struct PurposeCase
{
    ChainBuilder builder;
    int32_t purposeBelowHighRes; ///< -1: not configured
    int32_t purposeAtHighRes;
};

// Analysis and retinex are the two builders whose purpose depends on the input's level: 1 or 5
// below the high resolution, 4 at it. The scale chain is the one that is not configured at all.
constexpr PurposeCase kPurposes[] = {
    {B::kAnalysis, 1, 4},        {B::kSave, 0, 0},        {B::kFinalScan, 2, 2}, {B::kPreview, 2, 2},
    {B::kStdFormat, 3, 3},       {B::kSourceScale, 3, 3}, {B::kGeometry, 3, 3},  {B::kConvertInPlace, 3, 3},
    {B::kThumbnailRender, 0, 0}, {B::kSizedRender, 0, 0}, {B::kRender, 0, 0},    {B::kRender2, 0, 0},
    {B::kRapidRender, 0, 0},     {B::kScale, -1, -1},     {B::kRetinex, 5, 4},
};

TEST_F(PipeBuilders, EveryBuilderOfEveryPipeLinksASoundChainForItsPurpose)
{
    FilledRecord high(board.hub(), kHighRes, 300);
    for (PipeClass c : kPipeClasses) {
        pipe = make(c);
        for (const PurposeCase& k : kPurposes) {
            if (!pipe->hasBuilder(k.builder))
                continue;
            const bool scan = k.builder == B::kFinalScan || k.builder == B::kPreview;
            // The pipe and its stages are reused for each build, so links left by the previous
            // chain would show here.
            for (bool atHighRes : {false, true}) {
                const std::string what = std::string(pipeClassName(c)) + " " + chainBuilderName(k.builder) +
                                         (atHighRes ? " high" : "");
                pipe->setInput(atHighRes ? high.replay.get() : in.replay.get());
                log.clear();
                const TpixelRect target(0, 0, 20, 20);
                BuildArgs args;
                args.target = &target;
                const ChainBuild built = pipe->build(k.builder, args);
                expectSoundChain(built, scan ? source.get() : nullptr,
                                 atHighRes ? k.purposeAtHighRes : k.purposeBelowHighRes, what);
            }
        }
        // Done before the next make(), or the old pipe would be destroyed after the new one had
        // been given the same records. The last pipe also has to be gone before the local high
        // record is.
        pipe.reset();
    }
    EXPECT_TRUE(board.puts().empty());
}

TEST_F(PipeBuilders, AMissingMemberLinksAndConfiguresNothing)
{
    StageFactory lacking = productionStageFactory();
    lacking.withdraw(K::kHwDustnScratchnSmooth);
    const std::unique_ptr<cScannerPipe> made = makePipe(PipeClass::kTransparency, board.hub(), kImage, lacking);
    cScannerPipe& production = *made;
    production.setInput(in.replay.get());
    production.setOutput(&out);
    // The slide save chain lacks the infrared dust stage; its descreening stage is there.
    Transform* descreen = production.stage(K::kDescreen);
    ASSERT_NE(descreen, nullptr);
    ASSERT_EQ(descreen->setSource(&out), kErrNone); // a link left from an earlier chain

    const IntPair size{1000, 800};
    const ChainBuild built = production.buildSaveChain(&size, 300);
    EXPECT_EQ(built.status, kErrNotSupported);
    EXPECT_EQ(built.last, nullptr);
    // The planted link is still there and the input has no downstream, which shows that missing
    // stages are looked for before old links are cut or new ones made.
    EXPECT_EQ(descreen->upstream(), &out) << "nothing was linked";
    EXPECT_EQ(descreen->downstream(), nullptr);
    EXPECT_EQ(in.replay->downstream(), nullptr);
    ASSERT_EQ(descreen->setSource(nullptr), kErrNone);

    // The chains that are complete build.
    EXPECT_TRUE(production.buildSourceScaleChain(kThumbRes).ok());
    EXPECT_TRUE(production.buildPreviewChain().ok());
    EXPECT_TRUE(production.buildConvertInPlaceChain().ok());
    EXPECT_TRUE(production.buildAnalysisChain().ok());
}

TEST_F(PipeBuilders, AFailingConfigureEndsTheBuildWithItsStatusAndPutsNothing)
{
    // The infrared dust stage is a stand-in here, with real stages after it.
    factory.withdraw(K::kHwDustnScratchnSmooth);
    // Supplies makers for the kinds that lack one, so the withdrawal above has to come first and
    // the pipe has to be made afterwards.
    factory.fillMissing([this](StageKind kind, const StageContext& context) -> std::unique_ptr<Transform> {
        return std::make_unique<RecordingStandIn>(context.hub, stageClassName(kind), &log);
    });
    pipe = make(PipeClass::kTransparency);
    ASSERT_NE(standIn(K::kHwDustnScratchnSmooth), nullptr);
    standIn(K::kHwDustnScratchnSmooth)->failConfigure(kErrNoMemory);
    const IntPair size{1000, 800};
    const ChainBuild built = pipe->buildSaveChain(&size, 300);
    EXPECT_EQ(built.status, kErrNoMemory);
    EXPECT_EQ(built.last, nullptr);
    ASSERT_EQ(log.size(), 1u) << "the stages after the failure stay unconfigured";
    EXPECT_TRUE(log.front().starts_with("ThwDustnScratchnSmooth:")) << log.front();
    EXPECT_TRUE(board.puts().empty()) << "the job puts the status when it fails";
}

TEST_F(PipeBuilders, WithoutScanSourceInputOrOutputABuildFailsCleanly)
{
    pipe = make(PipeClass::kNegative);
    pipe->setInput(nullptr);
    EXPECT_EQ(pipe->buildAnalysisChain().status, kErrInvalid);
    pipe->setOutput(nullptr);
    EXPECT_EQ(pipe->buildPreviewChain().status, kErrInvalid);
    // Passes with neither input nor output, since the head comes from the engine services.
    EXPECT_TRUE(pipe->buildFinalScanChain().ok()) << "the final scan works without an output";
    board.hub()->Services().scanSource.reset();
    EXPECT_EQ(pipe->buildFinalScanChain().status, kErrWrongState);
    board.hub()->Services().scanSource = source;
}

struct FinalScanCase
{
    PipeClass pipe;
    int32_t media;
    bool withOut;
    const char* chain;
};

// The media type decides on TremoveStandardGamma: transparency has it for 26 and not for 4, print
// for 28 and not for 17, negative for 0 and 27 and not for 2. Without an output the chain lacks
// TImageRecDest. The document rows have Tsmooth5 where the others have TconvFor2400.
constexpr FinalScanCase kFinalScans[] = {
    {PipeClass::kTransparency, 26, true, "TunCompress TconvFor2400 TremoveStandardGamma TImageRecDest"},
    {PipeClass::kTransparency, 4, true, "TunCompress TconvFor2400 TImageRecDest"},
    {PipeClass::kTransparency, 26, false, "TunCompress TconvFor2400 TremoveStandardGamma"},
    {PipeClass::kTransparency, 4, false, "TunCompress TconvFor2400"},
    {PipeClass::kPrint, 28, true, "TunCompress TconvFor2400 TremoveStandardGamma TImageRecDest"},
    {PipeClass::kPrint, 17, true, "TunCompress TconvFor2400 TImageRecDest"},
    {PipeClass::kNegative, 0, true, "TunCompress TconvFor2400 TremoveStandardGamma TImageRecDest"},
    {PipeClass::kNegative, 27, false, "TunCompress TconvFor2400 TremoveStandardGamma"},
    {PipeClass::kNegative, 2, true, "TunCompress TconvFor2400 TImageRecDest"},
    {PipeClass::kDocument, 0, true, "TunCompress Tsmooth5 TImageRecDest"},
    {PipeClass::kDocument, 0, false, "TunCompress Tsmooth5"},
};

TEST_F(PipeBuilders, FinalScanChainsByMediaTypeWithAndWithoutOutput)
{
    board.publish(kIMmediaType, 0);
    for (const FinalScanCase& k : kFinalScans) {
        board.set(kIMmediaType, k.media);
        board.CoPostMessage(kIMmediaType); // the pipes follow the media type
        pipe = make(k.pipe);
        // The pipe did not exist at the first post, so the value is posted once more for it.
        board.CoPostMessage(kIMmediaType);
        if (!k.withOut)
            pipe->setOutput(nullptr);
        log.clear();
        const ChainBuild built = pipe->buildFinalScanChain();
        const std::string what = std::string(pipeClassName(k.pipe)) + " media " + std::to_string(k.media);
        expectSoundChain(built, source.get(), 2, what);
        std::string names = joined(chainNames(built.last, source.get()));
        EXPECT_EQ(names, k.chain) << what;
        pipe.reset();
    }
}

TEST_F(PipeBuilders, TheMediaTypeIsFollowedByTheFinalScanAfterConstruction)
{
    board.publish(kIMmediaType, 4);
    pipe = make(PipeClass::kTransparency);
    EXPECT_EQ(pipe->mediaType(), 4) << "taken at once from the publisher";
    EXPECT_EQ(joined(chainNames(pipe->buildFinalScanChain().last, source.get())),
              "TunCompress TconvFor2400 TImageRecDest");
    ASSERT_TRUE(board.CoPutValue(kIMmediaType, 26));
    EXPECT_EQ(joined(chainNames(pipe->buildFinalScanChain().last, source.get())),
              "TunCompress TconvFor2400 TremoveStandardGamma TImageRecDest");
}

struct ScanFlagCase
{
    PipeClass pipe;
    bool preview;
    bool s3l;
    bool hwDust;
    bool resetsGeometry;
    const char* chain;
};

// Previews reset the geometry on the four pipes, final scans just on print and document. Both
// flags are requested throughout, yet print takes s3l alone and document neither.
constexpr ScanFlagCase kScanFlags[] = {
    {PipeClass::kTransparency, true, true, true, true,
     "TunCompress TconvFor2400 TImageRecDest Tmirror Tscale TscaleBCY TscaleBCX TapplyStdGamma Tconv8"},
    {PipeClass::kNegative, true, true, true, true,
     "TunCompress TconvFor2400 TImageRecDest Tmirror Tscale TscaleBCY TscaleBCX TapplyStdGamma Tconv8"},
    {PipeClass::kPrint, true, true, false, true,
     "TunCompress TconvFor2400 TImageRecDest Tscale TscaleBCY TscaleBCX TapplyStdGamma Tconv8"},
    {PipeClass::kDocument, true, false, false, true,
     "TunCompress Tsmooth5 TImageRecDest Tscale TscaleBCY TscaleBCX TapplyStdGamma Tconv8"},
    {PipeClass::kTransparency, false, true, true, false, nullptr},
    {PipeClass::kNegative, false, true, true, false, nullptr},
    {PipeClass::kPrint, false, true, false, true, nullptr},
    {PipeClass::kDocument, false, false, false, true, nullptr},
};

TEST_F(PipeBuilders, ScanChainsSetTheOutputsFlagsPerPipe)
{
    board.publish(kIMscanS3L, 1);
    board.publish(kIMscanHwDustAndScratch, 1);
    board.publish(kIMscanDeepPixel, 0);
    board.publish(kIMsourceMirror, 0x101);
    for (const ScanFlagCase& k : kScanFlags) {
        const std::string what = std::string(pipeClassName(k.pipe)) + (k.preview ? " preview" : " final");
        // The flags start at false and the geometry at values a reset would change, so both a
        // missing set and a missing reset show.
        out.setS3L(false);
        out.setHwDustAndScratch(false);
        out.setOrientation(2);
        out.setMirror(true);
        out.setRotationAngle(3.5);
        pipe = make(k.pipe);
        const ChainBuild built = k.preview ? pipe->buildPreviewChain() : pipe->buildFinalScanChain();
        ASSERT_TRUE(built.ok()) << what;
        if (k.chain != nullptr) {
            EXPECT_EQ(joined(chainNames(built.last, source.get())), k.chain) << what;
        }
        EXPECT_EQ(out.getS3L(), k.s3l) << what;
        EXPECT_EQ(out.getHwDustAndScratch(), k.hwDust) << what;
        EXPECT_EQ(out.getOrientation(), k.resetsGeometry ? 0 : 2) << what;
        EXPECT_EQ(out.getMirror(), !k.resetsGeometry) << what;
        EXPECT_EQ(out.getRotationAngle(), k.resetsGeometry ? 0.0 : 3.5) << what;
        // Just these two previews contain a Tmirror stage. 0x101 has a low byte of 1, so the stage
        // must mirror.
        if (k.preview && (k.pipe == PipeClass::kTransparency || k.pipe == PipeClass::kNegative)) {
            EXPECT_TRUE(pipe->stageAs<Tmirror>(K::kMirror)->mirror())
                << what << ": the low byte of the source's mirror";
        }
        pipe.reset();
    }
}

TEST_F(PipeBuilders, TheNegativeRenderStageFollowsTheDensityModeSeenAtConstructionAndAtBuild)
{
    board.publish(kIMhwDensityMode, 1);
    // Mode 1 at construction gives the kPhotNeg2 stage and a TnegRender stage; whether TnegRender
    // is used is decided at each build.
    pipe = make(PipeClass::kNegative);
    EXPECT_EQ(pipe->photoKind(), K::kPhotNeg2);
    EXPECT_EQ(
        joined(chainNames(pipe->buildRapidRenderChain(nullptr).last, nullptr)),
        // The density-calibrated photo stage keeps the frame's name.
        "TfullImageSource TnegScanLinearize Tscale TscaleBCY TscaleBCX Tphoto TpaperInterImage TmatrixSW "
        "TnegRender Timtyp TapplyStdGamma TpalDiffusion Tthreshold Tnegative Tconv8");
    // The photo stage stays, but with mode 0 at the build the chain has Tretinex and
    // TselDarkProcessing and no TnegRender.
    board.set(kIMhwDensityMode, 0);
    EXPECT_EQ(
        joined(chainNames(pipe->buildThumbnailRenderChain().last, nullptr)),
        "TfullImageSource TnegScanLinearize Tphoto TpaperInterImage TmatrixSW Tretinex TselDarkProcessing "
        "Timtyp TapplyStdGamma TpalDiffusion Tthreshold Tnegative Tconv8");

    pipe = make(PipeClass::kNegative); // zero at construction
    board.set(kIMhwDensityMode, 1);
    EXPECT_EQ(pipe->photoKind(), K::kPhotNeg);
    // Without this stage a later mode 1 has nothing to switch to, so the analysis chain below
    // keeps the Tretinex route.
    EXPECT_EQ(pipe->stage(K::kNegRender), nullptr);
    EXPECT_EQ(
        joined(chainNames(pipe->buildAnalysisChain().last, nullptr)),
        "TfullImageSource TnegScanLinearize TphotNeg TpaperInterImage TmatrixSW Tretinex TselDarkProcessing "
        "Timtyp TapplyStdGamma TbiselSmooth5 TsharpMeasure TpalDiffusion Tthreshold Tconv8");
}

TEST_F(PipeBuilders, DocumentGammaRule)
{
    board.publish(kIMdefGamma, doubleToFixed(2.0));
    board.publish(kIMhwColorCapable, 1); // else a colour type is turned grey
    board.publish(kIMimageType, 0);
    pipe = make(PipeClass::kDocument);
    auto* gamma = pipe->stageAs<TapplyStandardGamma>(K::kApplyStandardGamma);
    ASSERT_NE(gamma, nullptr);
    const TpixelRect target(0, 0, 20, 20);
    // Types 0 and 1 give 2.2 in the thumbnail, sized and second render rows, but 2.0 in the rapid
    // and save rows. Type 3 gives 1.8 for the second render and 2.0 for the thumbnail; type 2 in
    // the plain render leaves 2.0.
    struct Case
    {
        ChainBuilder builder;
        int32_t type;
        double gamma;
    } cases[] = {
        {B::kThumbnailRender, 0, 2.2},
        {B::kSizedRender, 1, 2.2},
        {B::kRender, 2, 2.0},
        {B::kRender2, 3, 1.8},
        {B::kRender2, 1, 2.2},
        {B::kRapidRender, 0, 2.0},
        {B::kSave, 1, 2.0},
        {B::kThumbnailRender, 3, 2.0},
    };
    for (const Case& k : cases) {
        // The same stage serves each row, so this stops a 2.2 or 1.8 from the previous row from
        // passing as this row's result.
        gamma->setGamma(2.0);
        // The image's type lives in the pipe's own Timtyp.
        (void)pipe->CoPutValueKeyed(kIMimageType, k.type, static_cast<uint32_t>(kImage));
        // A type can be changed on its way in, for example to grey, so the row proves something
        // only if the type arrived as put.
        ASSERT_EQ(pipe->CoGetValueKeyed(kIMimageType, static_cast<uint32_t>(kImage)), k.type);
        BuildArgs args;
        args.target = &target;
        ASSERT_TRUE(pipe->build(k.builder, args).ok());
        EXPECT_NEAR(gamma->curve()->gamma(), k.gamma, 1e-9)
            << chainBuilderName(k.builder) << " type " << k.type;
    }
}

TEST_F(PipeBuilders, OneShotRequestsAreConsumedByTheFirstAnalysisChainOnly)
{
    board.publish(kIMdoAutoExpose, ImageId(kImage), 1);
    board.publish(kIMdoAutoColor, ImageId(kImage), 1);
    pipe = make(PipeClass::kTransparency);
    ASSERT_TRUE(pipe->buildRetinexChain().ok());
    EXPECT_EQ(board.value(kIMdoAutoExpose, ImageId(kImage)), 1) << "a retinex chain does not consume them";
    ASSERT_TRUE(pipe->buildAnalysisChain().ok());
    EXPECT_EQ(board.value(kIMdoAutoExpose, ImageId(kImage)), 0);
    EXPECT_EQ(board.value(kIMdoAutoColor, ImageId(kImage)), 0);
    // Reading 0 again would not reveal a second put of 0, so the number of puts is compared.
    const size_t puts = board.puts().size();
    ASSERT_TRUE(pipe->buildAnalysisChain().ok());
    EXPECT_EQ(board.puts().size(), puts) << "nothing left to consume";
}

TEST_F(PipeBuilders, DeletingAPipeCutsTheLinksOfWhatItDoesNotOwn)
{
    pipe = make(PipeClass::kTransparency);
    ASSERT_TRUE(pipe->buildPreviewChain().ok());
    // The links must exist before the deletion, or the null checks after it would prove nothing.
    ASSERT_NE(source->downstream(), nullptr);
    ASSERT_NE(out.upstream(), nullptr);
    pipe.reset();
    EXPECT_EQ(source->downstream(), nullptr);
    EXPECT_EQ(out.upstream(), nullptr);
    // The preview chain has stages on both sides of the record, so both of its links have to be
    // cut.
    EXPECT_EQ(out.downstream(), nullptr);
    // A walk from the scan source and from the record's stages touches nothing freed.
    for (const Transform* s = source.get(); s != nullptr; s = s->downstream())
        EXPECT_FALSE(s->getName().empty());
}

} // namespace
} // namespace vortal::test
