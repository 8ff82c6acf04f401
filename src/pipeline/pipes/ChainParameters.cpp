/*
 * Configures the stages of a chain and the buffer it writes, from hub values and the BuildArgs.
 * The public functions share one signature and are put together from the local helpers, which look
 * up a stage on the pipe and skip it when the chain has none. Geometry is also recorded on
 * pipe.output(); sourceScale and convertInPlace read it back from pipe.input() when that buffer is
 * the source. Input and output must therefore be on the pipe before these functions run.
 */
#include "pipeline/pipes/ChainParameters.h"

#include "core/base/HubPointers.h"
#include "core/base/ImageLevels.h"
#include "core/base/Log.h"
#include "core/base/MessageIds.h"
#include "core/base/Saturate.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"
#include "pipeline/pipes/cScannerPipe.h"
#include "stages/colour/photo/Tphoto.h"
#include "stages/colour/tone/TapplyStandardGamma.h"
#include "stages/spatial/geometry/Tmirror.h"
#include "stages/spatial/scale/Tscale.h"

#include <algorithm>
#include <initializer_list>

namespace vortal {

namespace {

using K = StageKind;

constexpr double kBiLevelGamma = 2.2;
constexpr double kDocumentGamma = 1.8;
/// The resolution the page analysis works at, at most.
constexpr int16_t kPageAnalysisDpi = 400;

uint32_t key(const cScannerPipe& pipe)
{
    return static_cast<uint32_t>(pipe.imageId());
}

Tscale* scale(const cScannerPipe& pipe)
{
    return pipe.stageAs<Tscale>(K::kScale);
}

/// The image's geometry keyed by its id: orientation (quarter turns, modulo 4), mirror (low byte) and
/// small angle (16.16).
struct ImageGeometry
{
    int32_t orientation;
    bool mirror;
    double angle;
};
// Only the low byte of the mirror value counts: 257 means mirrored, 256 does not.
ImageGeometry imageGeometry(const cScannerPipe& pipe)
{
    return {orientationQuarterTurns(pipe.CoGetValueKeyed(kIMorientation, key(pipe))),
            (pipe.CoGetValueKeyed(kIMmirror, key(pipe)) & 0xFF) != 0,
            pipe.CoGetDoubleKeyed(kIMsmallAngleRotation, key(pipe))};
}

// Describes the pixels in the output buffer and changes none of them. A chain without an output
// buffer has nothing to record.
void recordGeometry(TImageRecDest* out, int32_t orientation, bool mirror, double angle)
{
    if (out == nullptr)
        return;
    out->setOrientation(orientation);
    out->setMirror(mirror);
    out->setRotationAngle(angle);
}

/// A rectangle of the engine as the scaler's target; none when nobody publishes it.
void fitInto(Tscale* scaler, const TpixelRect* rect)
{
    if (scaler != nullptr && rect != nullptr)
        scaler->setFitRect(*rect);
}

// The scaler takes 16 bits, so the value is saturated: 40000 becomes 32767 instead of wrapping to
// a negative number.
void fitResolution(Tscale* scaler, int32_t dpi)
{
    if (scaler != nullptr)
        scaler->setResolution(saturateCast<int16_t>(dpi));
}

// The three switches choose which flags are written. A false switch leaves the buffer's flag as it
// was; it does not clear it.
void scanFlags(cScannerPipe& pipe, bool s3l, bool hwDust, bool deepPixel)
{
    TImageRecDest* out = pipe.output();
    if (out == nullptr)
        return;
    if (s3l)
        out->setS3L(pipe.CoGetValue(kIMscanS3L) != 0);
    if (hwDust)
        out->setHwDustAndScratch(pipe.CoGetValue(kIMscanHwDustAndScratch) != 0);
    if (deepPixel)
        out->setDeepPixel(pipe.CoGetValue(kIMscanDeepPixel) != 0);
}

void previewScale(cScannerPipe& pipe)
{
    Tscale* scaler = scale(pipe);
    fitInto(scaler, ReadPixelRect(pipe, kIMrenderRect));
    if (scaler != nullptr)
        scaler->setBoxReduction(true);
}

/// The scaler's target for a buffer level: the thumbnail or render window, the capture resolution at the
/// full level, none for the others. `screenLevels` are the levels that take the render window.
void targetByLevel(cScannerPipe& pipe, Tscale* scaler, int32_t level,
                   std::initializer_list<int32_t> screenLevels)
{
    // The order of the tests decides. With {kScreenRes}, kThumbRes takes the thumbnail window,
    // kScreenRes the render window and kFullRes the capture resolution, while kTempRes gets no
    // target. Adding kTempRes to the list gives it the render window. A listed level takes the
    // render window even if it is kThumbRes or kFullRes.
    if (level == kThumbRes &&
        std::find(screenLevels.begin(), screenLevels.end(), kThumbRes) == screenLevels.end())
        fitInto(scaler, ReadPixelRect(pipe, kIMthumbnailRect));
    else if (std::find(screenLevels.begin(), screenLevels.end(), level) != screenLevels.end())
        fitInto(scaler, ReadPixelRect(pipe, kIMrenderRect));
    else if (level == kFullRes)
        fitResolution(scaler, pipe.CoGetValue(kIMactualCaptureResolution));
}

void setGamma(cScannerPipe& pipe, bool explicitOther)
{
    auto* gamma = pipe.stageAs<TapplyStandardGamma>(K::kApplyStandardGamma);
    if (gamma == nullptr)
        return;
    // Types 0 and 1 get 2.2 in either case. Type 2, for example, gets 1.8 with explicitOther and
    // otherwise keeps the gamma the stage already has.
    const int32_t type = pipe.CoGetValueKeyed(kIMimageType, key(pipe));
    if (type == 0 || type == 1)
        gamma->setGamma(kBiLevelGamma);
    else if (explicitOther)
        gamma->setGamma(kDocumentGamma);
}

} // namespace

// The mirror stage follows the source's mirror, not the image's own kIMmirror, and the buffer is
// recorded as unmirrored.
void previewWithMirror(cScannerPipe& pipe, const BuildArgs&)
{
    scanFlags(pipe, true, true, true);
    recordGeometry(pipe.output(), 0, false, 0.0);
    if (auto* mirror = pipe.stageAs<Tmirror>(K::kMirror))
        mirror->setMirror((pipe.CoGetValue(kIMsourceMirror) & 0xFF) != 0);
    previewScale(pipe);
}

// The hardware dust flag of the output is left untouched here, unlike in previewWithMirror.
void previewPrint(cScannerPipe& pipe, const BuildArgs&)
{
    scanFlags(pipe, true, false, true);
    recordGeometry(pipe.output(), 0, false, 0.0);
    previewScale(pipe);
}

void previewDocument(cScannerPipe& pipe, const BuildArgs&)
{
    recordGeometry(pipe.output(), 0, false, 0.0);
    previewScale(pipe);
}

// Leaves the geometry recorded on the output as it is, whereas the print and document variants
// reset it.
void finalScanPhoto(cScannerPipe& pipe, const BuildArgs&)
{
    scanFlags(pipe, true, true, false);
}

void finalScanPrint(cScannerPipe& pipe, const BuildArgs&)
{
    scanFlags(pipe, true, false, false);
    recordGeometry(pipe.output(), 0, false, 0.0);
}

void finalScanDocument(cScannerPipe& pipe, const BuildArgs&)
{
    recordGeometry(pipe.output(), 0, false, 0.0);
}

// The resolution is passed on in every case, a size only when the caller gives one. Enlarging is
// allowed so that a save can ask for more pixels than the source has.
void saveTarget(cScannerPipe& pipe, const BuildArgs& args)
{
    Tscale* scaler = scale(pipe);
    if (scaler == nullptr)
        return;
    fitResolution(scaler, args.resolution);
    if (args.size != nullptr)
        scaler->setSize(*args.size);
    scaler->setAllowEnlarge(true);
}

void renderTarget(cScannerPipe& pipe, const BuildArgs& args)
{
    fitInto(scale(pipe), args.target);
}

// A request holds for one chain: it is handed to the photo stage and its hub value is put back to
// 0 at once, so the next build does not repeat it. The value is cleared even when the pipe has no
// photo stage.
void oneShotRequests(cScannerPipe& pipe, const BuildArgs&)
{
    auto* photo = dynamic_cast<Tphoto*>(pipe.photoStage());
    if (pipe.CoGetValueKeyed(kIMdoAutoExpose, key(pipe)) != 0) {
        if (photo != nullptr)
            photo->setDoAutoExpose(true);
        (void)pipe.CoPutValueKeyed(kIMdoAutoExpose, 0, key(pipe));
    }
    if (pipe.CoGetValueKeyed(kIMdoAutoColor, key(pipe)) != 0) {
        if (photo != nullptr)
            photo->setDoAutoColor(true);
        (void)pipe.CoPutValueKeyed(kIMdoAutoColor, 0, key(pipe));
    }
}

void documentGamma(cScannerPipe& pipe, const BuildArgs&)
{
    setGamma(pipe, false);
}

void documentGammaTarget(cScannerPipe& pipe, const BuildArgs& args)
{
    setGamma(pipe, false);
    renderTarget(pipe, args);
}

// Differs from documentGammaTarget only for image types other than 0 and 1, which get 1.8 here
// instead of keeping the stage's gamma.
void documentGamma2Target(cScannerPipe& pipe, const BuildArgs& args)
{
    setGamma(pipe, true);
    renderTarget(pipe, args);
}

void sourceScale(cScannerPipe& pipe, const BuildArgs& args)
{
    Tscale* scaler = scale(pipe);
    if (scaler != nullptr) {
        scaler->setOutputLevel(args.level);
        targetByLevel(pipe, scaler, args.level, {kScreenRes});
        // A source smaller than the target is not blown up; this chain is meant to make smaller
        // buffers.
        scaler->setAllowEnlarge(false);
    }
    // Scaling neither turns nor mirrors, so the output takes over the geometry recorded on the
    // input, not the image's current settings, which may have changed since that buffer was
    // written.
    const TfullImageSource* in = pipe.input();
    if (in != nullptr)
        recordGeometry(pipe.output(), in->getOrientation(), in->getMirror(), in->getRotationAngle());
}

void geometry(cScannerPipe& pipe, const BuildArgs& args)
{
    const ImageGeometry g = imageGeometry(pipe);
    // The quarter turns (g.orientation x 90), the small angle and the crop go to their stages here when
    // those stages are made.
    if (auto* mirror = pipe.stageAs<Tmirror>(K::kMirror))
        mirror->setMirror(g.mirror);
    // Recorded before the scaler is looked up, because the function returns early for a chain that
    // has none.
    recordGeometry(pipe.output(), g.orientation, g.mirror, g.angle);
    Tscale* scaler = scale(pipe);
    if (scaler == nullptr)
        return;
    // Geometry into the thumbnail level sets no target.
    if (args.level != kThumbRes)
        targetByLevel(pipe, scaler, args.level, {kScreenRes, kTempRes});
    scaler->setAllowEnlarge(true);
}

// Works from the difference between the geometry the image wants and the one recorded on the
// source. Without an input there is nothing to compare, so neither the stage nor the output is
// touched.
void convertInPlace(cScannerPipe& pipe, const BuildArgs&)
{
    const TfullImageSource* in = pipe.input();
    if (in == nullptr)
        return;
    const ImageGeometry g = imageGeometry(pipe);
    const int32_t sourceOrientation = orientationQuarterTurns(in->getOrientation());
    const bool sourceMirror = in->getMirror();
    // The mirror stage gets the delta and not the wanted mirror, since the source pixels may
    // already be mirrored.
    const GeometryDelta delta = convertInPlaceDelta(g.orientation, g.mirror, g.angle, sourceOrientation,
                                                    sourceMirror, in->getRotationAngle());
    // The quarter turns (delta.quarterTurns x 90) and the small angle (delta.angle) go to their stages here
    // when those stages are made.
    if (auto* mirror = pipe.stageAs<Tmirror>(K::kMirror))
        mirror->setMirror(delta.mirror);
    LogMessage(LogCategory::Flip, 0, " R %d   M %d    -  Src(%d) R %d  M %d   -   Delta  R %d   M %d",
               static_cast<int>(g.orientation), g.mirror ? 1 : 0, static_cast<int>(pipe.imageId()),
               static_cast<int>(sourceOrientation), sourceMirror ? 1 : 0,
               static_cast<int>(delta.quarterTurns), delta.mirror ? 1 : 0);
    // The output records the image's full geometry, not the delta, so that a later conversion can
    // again compare against absolute values.
    recordGeometry(pipe.output(), g.orientation, g.mirror, g.angle);
}

// As in previewWithMirror, the mirror stage follows the source's mirror and the output is recorded
// as unmirrored.
void standardFormat(cScannerPipe& pipe, const BuildArgs&)
{
    // The source's quarter turns (kIMsourceOrientation x 90) and the image's small angle go to their
    // stages here when those stages are made.
    if (auto* mirror = pipe.stageAs<Tmirror>(K::kMirror))
        mirror->setMirror((pipe.CoGetValue(kIMsourceMirror) & 0xFF) != 0);
    recordGeometry(pipe.output(), 0, false, pipe.CoGetDoubleKeyed(kIMsmallAngleRotation, key(pipe)));
}

void pageAnalysisScale(cScannerPipe& pipe, const BuildArgs&)
{
    if (Tscale* scaler = scale(pipe)) {
        scaler->setResolution(kPageAnalysisDpi);
        // This makes the resolution a ceiling: a 600 dpi page is reduced to 400, a 200 dpi page is
        // not enlarged.
        scaler->setAllowEnlarge(false);
    }
}

} // namespace vortal
