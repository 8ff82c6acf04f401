/*
 * Checks how a scan source is opened, published and dropped, and what the photo pipes' preview
 * chains make of a scan. Settings text written to a scratch file selects the source; the
 * scan-source pipe then opens it and leaves it in the scanSource slot of the engine's hub, with
 * the status and the ready post on the value board. The settings therefore have to be written
 * before a pipe opens. The preview test fills the same slot from the scanner model instead, runs
 * each pipe's chain over it, and compares the result with the simulated image's formula and with a
 * chain of the same stages linked by hand.
 */
#include "PipeTestSupport.h"
#include "core/base/EngineServices.h"
#include "pipeline/frame/ChainPurpose.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"
#include "pipeline/pipes/cScannerPipeSource.h"
#include "platform/driver/EngineDrivers.h"
#include "platform/driver/SimulatedImage.h"
#include "stages/colour/depth/Tconv8.h"
#include "stages/colour/depth/TunCompress.h"
#include "stages/colour/tone/TapplyStandardGamma.h"
#include "stages/spatial/filter/TconvFor2400.h"
#include "stages/spatial/geometry/Tmirror.h"
#include "stages/spatial/scale/Tscale.h"
#include "stages/spatial/scale/TscaleBCX.h"
#include "stages/spatial/scale/TscaleBCY.h"
#include "support/LogScratch.h"
#include "support/ScannerModelRig.h"
#include "support/StageHarness.h"

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

/// An engine's share for the scan-source pipe: the scanner rig's hub and values, the engine's driver
/// factory with the simulated scanner, and the ids the pipe puts and posts.
struct Engine
{
    Engine()
    {
        // Gives both ids a known value of 0, so a status or a ready post seen later comes from the
        // pipe.
        rig.values.publish(kIMerrorCode, 0);
        rig.values.publish(kIMscannerReady, 0);
        registerEngineDrivers(drivers);
    }
    ~Engine()
    {
        // The order matters: the pipe goes first, then the hub's reference to the source. Left to
        // member destruction, the driver factory would be gone before the rig and the source its
        // hub still holds.
        pipe.reset();
        rig.hub()->Services().scanSource.reset();
    }
    Status open()
    {
        // Replacing the pipe destroys an earlier one, and constructing the new one already empties
        // the hub's slot, before openSource fills it.
        pipe = std::make_unique<cScannerPipeSource>(rig.hub(), drivers);
        return pipe->openSource();
    }
    // A borrowed pointer: the hub's slot shares ownership, so it is good only until the slot is
    // reset or refilled. Null means that no source is open.
    Tsource* source() { return rig.hub()->Services().scanSource.get(); }
    int64_t readyPosts() const { return rig.values.postCount(kIMscannerReady); }

    ScannerModelRig rig;
    DriverFactory drivers;
    std::unique_ptr<cScannerPipeSource> pipe;
};

/// A test settings file with the simulated scanner switched on and SANE finding no device.
class ScanSourcePipe : public LogScratch
{
protected:
    // SANE reads the names of its backends from dll.conf, so an empty file leaves it none to
    // search and real devices cannot affect the result.
    ScanSourcePipe() { m_scratch.replaceFile(m_scratch.path() / "dll.conf", ""); }

    /// The settings: the simulated scanner on; `scanFromFile` the text of the switch (null: absent).
    void settings(const char* scanFromFile)
    {
        // The two switches live in different sections. With null the second section is left out
        // altogether, which tests the default.
        std::string text = "[SOFTWARE\\Norvale\\Lumaset\\VortalExpress]\nSimulatedScanner=1\n";
        if (scanFromFile != nullptr)
            text += std::string("[Software\\Norvale\\Tarnwick]\nScanFromFile=") + scanFromFile + "\n";
        m_scratch.replaceFile(m_settingsFile, text);
        // Moves the test clock on by the interval at which the settings file is checked, so the
        // new text is noticed without waiting.
        m_settingsClock.advance(SettingsFile::kCheckInterval);
    }

    // Points SANE at the scratch folder while the fixture lives. The folder belongs to the base
    // class, so it exists before this member is made.
    ScopedEnv m_sane{"SANE_CONFIG_DIR", m_scratch.path().c_str()};
};

TEST_F(ScanSourcePipe, TheScanFromFileSwitchChoosesTheSource)
{
    // Of these values only "1" selects the file source, whose open fails here; a missing key, "0"
    // and "yes" all lead to the simulated scanner.
    struct Case
    {
        const char* value;
        Status expected;
    } cases[] = {{nullptr, kErrNone}, {"0", kErrNone}, {"1", kErrOpenFailed}, {"yes", kErrNone}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value != nullptr ? k.value : "missing");
        settings(k.value);
        // A fresh engine for each case, so the ready posts start again from zero and no source is
        // left over from the previous case.
        Engine engine;
        EXPECT_EQ(engine.open(), k.expected);
        EXPECT_EQ(engine.source() != nullptr, k.expected == kErrNone);
        EXPECT_EQ(engine.readyPosts(), k.expected == kErrNone ? 1 : 0) << "ready only with a source";
        // The error code is compared on success too, where it must equal kErrNone.
        EXPECT_EQ(engine.rig.values.value(kIMerrorCode), static_cast<int32_t>(k.expected));
        // A scan-source pipe builds nothing.
        EXPECT_FALSE(engine.pipe->buildPreviewChain().ok());
        EXPECT_FALSE(engine.pipe->buildSourceScaleChain(kFullRes).ok());
    }
}

TEST_F(ScanSourcePipe, AFailingScannerPutsItsStatusAndRecord)
{
    settings("0");
    Engine engine;
    DriverFactory none; // no enumerator: the search fails with 54 and a record
    engine.pipe = std::make_unique<cScannerPipeSource>(engine.rig.hub(), none);
    EXPECT_EQ(engine.pipe->openSource(), kErrDriverCreate);
    EXPECT_EQ(engine.source(), nullptr);
    EXPECT_EQ(engine.rig.values.value(kIMerrorCode), static_cast<int32_t>(kErrDriverCreate));
    // Asserted, because the next line indexes the first record.
    ASSERT_EQ(engine.rig.errors.records.size(), 1u);
    EXPECT_EQ(engine.rig.errors.records[0].kind, 1);
    EXPECT_EQ(engine.readyPosts(), 0);
}

TEST_F(ScanSourcePipe, OpenCloseAndANewPipeReplaceTheEnginesOwnSourceOnly)
{
    settings(nullptr);
    Engine first;
    Engine second;
    ASSERT_EQ(first.open(), kErrNone);
    ASSERT_EQ(second.open(), kErrNone);
    // Remembered to show that work on the first engine neither replaces nor resets the second
    // one's source.
    Tsource* kept = second.source();
    ASSERT_NE(first.source(), nullptr);
    ASSERT_NE(kept, first.source());

    // A new scan-source pipe of the first engine drops its leftover; the second engine's stays and scans.
    first.pipe = std::make_unique<cScannerPipeSource>(first.rig.hub(), first.drivers);
    EXPECT_EQ(first.source(), nullptr);
    EXPECT_EQ(second.source(), kept);
    // Equal pointers alone would not show that the source still works, so it is also pulled.
    EXPECT_TRUE(pullChain(*second.source(), 16).ok());

    ASSERT_EQ(first.pipe->openSource(), kErrNone);
    first.pipe->idleTick();
    first.pipe->closeSource();
    EXPECT_EQ(first.source(), nullptr);
    EXPECT_EQ(second.source(), kept);
    first.pipe.reset(); // deleting the pipe leaves the slot as it is
    EXPECT_TRUE(pullChain(*second.source(), 16).ok());
}

// --- The preview over the simulated scanner -------------------------------------------------------------

/// The preview chain of the pipes' order, linked by hand from fresh stages with the builders' parameters.
struct HandPreview
{
    // Links the stages in the order of the vector, with the mirror placed between the record and
    // the scaling when it is wanted. The scale stage gets the addresses of both BCX and BCY,
    // although the data passes BCY before BCX.
    HandPreview(CollaboratorHub* hub, int32_t image, Transform* source, const TpixelRect& window,
                bool mirrorOn, bool withMirror)
        : unCompress(hub, image), rowFilter(hub, image), record(hub, image, kFullRes), mirror(hub, image),
          bcx(hub), bcy(hub), scale(hub, &bcx, &bcy), gamma(hub, image), conv8(hub)
    {
        std::vector<Transform*> chain = {&unCompress, &rowFilter, &record};
        if (withMirror)
            chain.push_back(&mirror);
        for (Transform* s :
             {static_cast<Transform*>(&scale), static_cast<Transform*>(&bcy), static_cast<Transform*>(&bcx),
              static_cast<Transform*>(&gamma), static_cast<Transform*>(&conv8)})
            chain.push_back(s);
        Transform* previous = source;
        for (Transform* s : chain) {
            EXPECT_EQ(s->setSource(previous), kErrNone);
            s->setStageImage(ImageId(image));
            previous = s;
        }
        // A second pass, so that each stage already has its upstream when it is configured. The
        // mirror and scale settings follow it, so configuring cannot replace them.
        for (Transform* s : chain)
            EXPECT_EQ(s->configure(kPurposeScan), kErrNone);
        mirror.setMirror(mirrorOn);
        scale.setFitRect(window);
        scale.setBoxReduction(true);
        (void)record.setDest(nullptr);
    }
    // The source belongs to the hub and outlives this chain, so the first stage lets go of it
    // before the stages are destroyed.
    ~HandPreview() { (void)unCompress.setSource(nullptr); }

    TunCompress unCompress;
    TconvFor2400 rowFilter;
    TImageRecDest record;
    Tmirror mirror;
    TscaleBCX bcx;
    TscaleBCY bcy;
    Tscale scale;
    TapplyStandardGamma gamma;
    Tconv8 conv8;
};

/// The lines of the simulated scanner's image by its closed formula.
std::vector<uint8_t> formulaBytes(const SimulatedImage& image)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(image.bytesPerLine() * image.height));
    // Lines lie back to back without padding: line y starts at y times bytesPerLine.
    for (int64_t y = 0; y < image.height; ++y)
        image.fillLine(y, std::span(bytes).subspan(static_cast<size_t>(y * image.bytesPerLine()),
                                                   static_cast<size_t>(image.bytesPerLine())));
    return bytes;
}

TEST_F(ScanSourcePipe, EachPhotoPipesPreviewStoresTheScanAndDeliversWhatTheStagesLinkedByHandDeliver)
{
    settings(nullptr);
    for (PipeClass pipeClass : {PipeClass::kTransparency, PipeClass::kPrint, PipeClass::kNegative}) {
        SCOPED_TRACE(pipeClassName(pipeClass));
        Engine engine;
        ScannerModelRig& rig = engine.rig;
        rig.setWindow(90, 70, 300);
        rig.values.set(kIMscanDeepPixel, 1);
        // The board is given addresses here, so the folder and the window below are locals of the
        // whole loop body, not of a smaller scope.
        std::filesystem::path folder = m_scratch.path();
        rig.values.publishPointer(kIMtempDirName, &folder);
        TpixelRect window(0, 0, 33, 41);
        rig.values.publishPointer(kIMrenderRect, &window);
        rig.values.publish(kIMsourceMirror, 1);
        // The scanner model over the simulated scanner in its 16-bit set-up.
        ASSERT_EQ(rig.open(), kErrNone);
        // rig.model is empty from here on; the hub's slot holds the model, and engine.source()
        // returns it. The pipe gets no setInput, so its preview chain reads from this slot.
        rig.hub()->Services().scanSource = std::shared_ptr<Tsource>(std::move(rig.model));

        // Declared before the pipe, which keeps a pointer to it, so the pipe is destroyed first.
        TImageRecDest out(rig.hub(), ScannerModelRig::kImage, kFullRes);
        const std::unique_ptr<cScannerPipe> pipe = makePipe(pipeClass, rig.hub(), ScannerModelRig::kImage);
        pipe->setOutput(&out);
        for (int32_t chunk : {1, 2, 1000}) {
            SCOPED_TRACE(chunk);
            const ChainBuild built = pipe->buildPreviewChain();
            ASSERT_TRUE(built.ok()) << built.status;
            const ChainRun preview = runChain(*built.last, chunk);
            ASSERT_TRUE(preview.ok()) << preview.init << " " << preview.pull << " " << preview.term;

            // The record holds the scan as the scanner's formula gives it.
            const SimulatedImage image = rig.scanner->image();
            ASSERT_EQ(image.bitsPerSample, 16);
            std::unique_ptr<TfullImageSource> replay = out.makeSource();
            ASSERT_NE(replay, nullptr);
            const ChainRun stored = runChain(*replay, 64);
            ASSERT_TRUE(stored.ok());
            // The stored bytes are neither mirrored nor scaled, although kIMsourceMirror is 1: the
            // record takes the lines before those stages.
            EXPECT_EQ(stored.bytes, formulaBytes(image));

            // The window gets what the same stages linked by hand deliver.
            HandPreview hand(rig.hub(), ScannerModelRig::kImage, engine.source(), window, true,
                             pipeClass != PipeClass::kPrint);
            // Pulls the same scan source as the pipe's chain did, so it runs only after that run
            // has ended.
            const ChainRun byHand = runChain(hand.conv8, chunk);
            ASSERT_TRUE(byHand.ok());
            // Guards the comparisons below, which two empty results would also pass.
            EXPECT_GT(preview.lines, 0);
            EXPECT_EQ(preview.lines, byHand.lines);
            // Compared inside EXPECT_TRUE so that a mismatch does not print both pixel buffers.
            EXPECT_TRUE(preview.bytes == byHand.bytes);
            EXPECT_TRUE(preview.mapAfterTerm == byHand.mapAfterTerm);
            // The window {0, 0, 33, 41} is 41 wide and 33 high. These are upper bounds, because
            // the image is fitted into the window and may leave one side short.
            EXPECT_LE(preview.mapAfterTerm.width(), 41);
            EXPECT_LE(preview.mapAfterTerm.height(), 33);
        }
    }
}

} // namespace
} // namespace vortal::test
