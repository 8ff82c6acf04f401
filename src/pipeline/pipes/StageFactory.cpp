/*
 * Holds the table that turns a stage kind into a ready stage, and answers why when it cannot. The
 * small maker templates each fit one constructor form, and productionRows() pairs them with the
 * kinds. make() first asks available(), then checks for a device, then runs the row's maker and
 * turns an empty result or failed allocation into a status. Lookup is by the kind's number, so the
 * order of the table is part of its meaning. The shared production table is constant; changes
 * through fillMissing() or withdraw() happen on separate factories.
 */
#include "pipeline/pipes/StageFactory.h"

#include "analysis/stages/ThistoTran.h"
#include "analysis/stages/TpageAnalysis.h"
#include "analysis/stages/TsharpMeasure.h"
#include "core/base/Log.h"
#include "device/hardware/TgeomOskaHW.h"
#include "device/hardware/TimtypOskaHW.h"
#include "device/hardware/TlutOskaHW.h"
#include "device/hardware/TmatrOskaHW.h"
#include "pipeline/frame/TimageSpool.h"
#include "pipeline/frame/TinpBuf.h"
#include "stages/colour/depth/Tconv8.h"
#include "stages/colour/depth/TunCompress.h"
#include "stages/colour/film/TnegRender.h"
#include "stages/colour/film/TpaperInterImage.h"
#include "stages/colour/matrix/TmatrPrint.h"
#include "stages/colour/matrix/TmatrSlide.h"
#include "stages/colour/matrix/TmatrixSW.h"
#include "stages/colour/output/Tclip.h"
#include "stages/colour/output/Timtyp.h"
#include "stages/colour/output/Tnegative.h"
#include "stages/colour/output/Tthreshold.h"
#include "stages/colour/palette/TpalDiffusion.h"
#include "stages/colour/photo/createPhotoTransform.h"
#include "stages/colour/tone/TapplyStandardGamma.h"
#include "stages/colour/tone/TlinearizePrint.h"
#include "stages/colour/tone/TnegScanLinearize.h"
#include "stages/colour/tone/TremoveStandardGamma.h"
#include "stages/colour/tone/TselDarkProcessing.h"
#include "stages/colour/tone/TtransparencyLinearize.h"
#include "stages/spatial/filter/Tautosharp.h"
#include "stages/spatial/filter/TbiselSmooth5.h"
#include "stages/spatial/filter/TconvFor2400.h"
#include "stages/spatial/filter/Tdescreen.h"
#include "stages/spatial/filter/TsharpMap.h"
#include "stages/spatial/filter/Tsmooth5.h"
#include "stages/spatial/geometry/Tcrop.h"
#include "stages/spatial/geometry/Tmirror.h"
#include "stages/spatial/geometry/Trotate90.h"
#include "stages/spatial/geometry/TsmallAngleRotate.h"
#include "stages/spatial/restore/Tdustnscratch.h"
#include "stages/spatial/restore/ThwDustnScratchnSmooth.h"
#include "stages/spatial/restore/Tretinex.h"
#include "stages/spatial/scale/Tscale.h"
#include "stages/spatial/scale/TscaleBCX.h"
#include "stages/spatial/scale/TscaleBCY.h"

#include <new>
#include <string>

namespace vortal {

namespace {

using K = StageKind;

// Makers by constructor form.
template <typename T>
std::unique_ptr<Transform> withHub(const StageContext& c)
{
    return std::make_unique<T>(c.hub);
}
// For the stages whose constructor takes the image as a plain number; withImageId serves those
// that want the wrapped type.
template <typename T>
std::unique_ptr<Transform> withImage(const StageContext& c)
{
    return std::make_unique<T>(c.hub, c.imageId);
}
/// The stages that take the image as an `ImageId`.
template <typename T>
std::unique_ptr<Transform> withImageId(const StageContext& c)
{
    return std::make_unique<T>(c.hub, ImageId(c.imageId));
}
// Passes on the shared device pointer as it is, even a null one; make() turns a missing device
// away before this maker runs.
template <typename T>
std::unique_ptr<Transform> withDevice(const StageContext& c)
{
    return std::make_unique<T>(c.hub, c.device);
}

/// `Tscale` drives the resamplers made before it; without them it cannot be made.
std::unique_ptr<Transform> makeScale(const StageContext& c)
{
    auto* x = dynamic_cast<TscaleX*>(c.stage(K::kScaleBCX));
    auto* y = dynamic_cast<TscaleBCY*>(c.stage(K::kScaleBCY));
    if (x == nullptr || y == nullptr)
        return nullptr;
    // The stage gets plain pointers to the two resamplers and no ownership of them; they are the
    // same objects that a chain lists as its own members.
    return std::make_unique<Tscale>(c.hub, x, y);
}

/// The pipes make the bi-level smoothing in its YCbCr mode.
std::unique_ptr<Transform> makeBiselSmooth5(const StageContext& c)
{
    return std::make_unique<TbiselSmooth5>(c.hub, true);
}

// The page analysis gets the hub alone; the context's image number is not passed to it.
std::unique_ptr<Transform> makePageAnalysis(const StageContext& c)
{
    return std::make_unique<TpageAnalysis>(c.hub);
}

// Builds the row of a photo stage. The number is kept twice: the lambda captures it to make the
// stage, and the row stores it so that available() can look it up in the photo stages' own table.
// For example, kPhotNeg2 carries 4, and its row counts as available only if the photo table has a
// maker for 4.
StageRow photo(K kind, const char* name, int32_t photoKind)
{
    return {kind, name,
            [photoKind](const StageContext& c) -> std::unique_ptr<Transform> {
                // Only the stage is taken from the answer; if it is null, make() reports the kind
                // as not available.
                return createPhotoTransform(photoKind, c.hub, ImageId(c.imageId)).stage;
            },
            photoKind};
}

// The kinds that make() refuses without a device. A new row that uses withDevice has to be added
// here too, or its constructor can be handed a null device.
bool isDeviceKind(K kind)
{
    return kind == K::kGeomOskaHW || kind == K::kMatrOskaHW || kind == K::kImtypOskaHW ||
           kind == K::kLutOskaHW;
}

/// The rows in the order of StageKind; a class not built yet has no maker.
std::array<StageRow, kStageKindCount> productionRows()
{
    // The order is not checked by the compiler: row() indexes by the kind's number, so kScale, the
    // fourth kind, must be the fourth row here. A row out of place makes lookups return another
    // class. A row too few also compiles and leaves an empty last row with no name and no maker.
    return {{
        {K::kRemoveStandardGamma, "TremoveStandardGamma", withHub<TremoveStandardGamma>, {}},
        {K::kScaleBCX, "TscaleBCX", withHub<TscaleBCX>, {}},
        {K::kScaleBCY, "TscaleBCY", withHub<TscaleBCY>, {}},
        {K::kScale, "Tscale", makeScale, {}},
        {K::kSelDarkProcessing, "TselDarkProcessing", withHub<TselDarkProcessing>, {}},
        {K::kBiselSmooth5, "TbiselSmooth5", makeBiselSmooth5, {}},
        {K::kCrop, "Tcrop", withHub<Tcrop>, {}},
        {K::kInpBuf, "TinpBuf", withHub<TinpBuf>, {}},
        {K::kConv8, "Tconv8", withHub<Tconv8>, {}},
        {K::kUnCompress, "TunCompress", withImage<TunCompress>, {}},
        {K::kAutosharp, "Tautosharp", withImage<Tautosharp>, {}},
        {K::kClip, "Tclip", withImageId<Tclip>, {}},
        {K::kDustnscratch, "Tdustnscratch", withImage<Tdustnscratch>, {}},
        {K::kDescreen, "Tdescreen", withImage<Tdescreen>, {}},
        {K::kApplyStandardGamma, "TapplyStandardGamma", withImage<TapplyStandardGamma>, {}},
        {K::kHistoTran, "ThistoTran", withImage<ThistoTran>, {}},
        {K::kHwDustnScratchnSmooth, "ThwDustnScratchnSmooth", withImage<ThwDustnScratchnSmooth>, {}},
        {K::kImageSpool,
         "TimageSpool",
         [](const StageContext& c) -> std::unique_ptr<Transform> {
             return std::make_unique<TimageSpool>(c.hub, c.imageId);
         },
         {}},
        {K::kMirror, "Tmirror", withImage<Tmirror>, {}},
        {K::kRetinex, "Tretinex", withImage<Tretinex>, {}},
        {K::kRotate90, "Trotate90", withImage<Trotate90>, {}},
        {K::kSmallAngleRotate, "TsmallAngleRotate", withImage<TsmallAngleRotate>, {}},
        {K::kSharpMeasure, "TsharpMeasure", withImage<TsharpMeasure>, {}},
        {K::kSharpMap, "TsharpMap", withImage<TsharpMap>, {}},
        {K::kConvFor2400, "TconvFor2400", withImage<TconvFor2400>, {}},
        {K::kImtyp, "Timtyp", withImageId<Timtyp>, {}},
        {K::kPalDiffusion, "TpalDiffusion", withImageId<TpalDiffusion>, {}},
        {K::kThreshold, "Tthreshold", withImageId<Tthreshold>, {}},
        {K::kNegative, "Tnegative", withImageId<Tnegative>, {}},
        photo(K::kPhotTransparency, "TphotTransparency", 2),
        {K::kTransparencyLinearize, "TtransparencyLinearize", withImageId<TtransparencyLinearize>, {}},
        {K::kMatrSlide, "TmatrSlide", withImageId<TmatrSlide>, {}},
        photo(K::kPhotPrt, "TphotPrt", 1),
        {K::kLinearizePrint, "TlinearizePrint", withHub<TlinearizePrint>, {}},
        {K::kMatrPrint, "TmatrPrint", withImageId<TmatrPrint>, {}},
        {K::kNegScanLinearize, "TnegScanLinearize", withImageId<TnegScanLinearize>, {}},
        {K::kPaperInterImage, "TpaperInterImage", withHub<TpaperInterImage>, {}},
        photo(K::kPhotNeg, "TphotNeg", 3),
        photo(K::kPhotNeg2, "TphotNeg2", 4),
        {K::kNegRender, "TnegRender", withImageId<TnegRender>, {}},
        {K::kMatrixSW, "TmatrixSW", withImageId<TmatrixSW>, {}},
        {K::kSmooth5, "Tsmooth5", withImage<Tsmooth5>, {}},
        photo(K::kAutoDocPrint, "TautoDocPrint", 0),
        {K::kGeomOskaHW, "TgeomOskaHW", withDevice<TgeomOskaHW>, {}},
        {K::kMatrOskaHW, "TmatrOskaHW", withDevice<TmatrOskaHW>, {}},
        {K::kImtypOskaHW, "TimtypOskaHW", withDevice<TimtypOskaHW>, {}},
        {K::kLutOskaHW, "TlutOskaHW", withDevice<TlutOskaHW>, {}},
        {K::kPageAnalysis, "TpageAnalysis", makePageAnalysis, {}},
    }};
}

} // namespace

StageFactory::StageFactory() : m_rows(productionRows()) {}

bool StageFactory::available(StageKind kind) const
{
    // The maker is tested first, so a photo kind whose maker was withdrawn is unavailable even
    // when the photo table could still make it.
    const StageRow& r = row(kind);
    if (!r.make)
        return false;
    if (!r.photoKind)
        return true;
    // A photo kind is there when the photo stages' own table can make it.
    for (const PhotoStageRow& photoRow : photoStageRows())
        if (photoRow.kind == *r.photoKind)
            return photoRow.make != nullptr;
    // The photo table has no row for this number, which counts the same as a row without a maker.
    return false;
}

StageMade StageFactory::make(StageKind kind, const StageContext& context, bool logMissing) const
{
    // The checks run from the general to the particular: no maker gives 23, a device kind without
    // a device 22, a maker that returns null 23 again, and a failed allocation 2. With logMissing
    // off, only the two 23 answers stay silent; the others are still logged.
    const StageRow& r = row(kind);
    if (!available(kind))
        return {nullptr, logMissing ? stageNotAvailable(r.className) : kErrNotSupported};
    if (isDeviceKind(kind) && context.device == nullptr)
        return {nullptr, LogError(kErrInvalid, std::string("stage ") + r.className + " needs a device")};
    // Only a failed allocation is turned into a status; any other exception from a constructor
    // passes through to the caller.
    try {
        StageMade made{r.make(context), kErrNone};
        if (made.stage == nullptr)
            made.status = logMissing ? stageNotAvailable(r.className) : kErrNotSupported;
        return made;
    } catch (const std::bad_alloc&) {
        return {nullptr, LogError(kErrNoMemory)};
    }
}

void StageFactory::fillMissing(const StandInMaker& standIn)
{
    for (StageRow& r : m_rows)
        if (!available(r.kind)) {
            r.make = [standIn, kind = r.kind](const StageContext& context) { return standIn(kind, context); };
            r.photoKind.reset();
        }
}

const StageFactory& productionStageFactory()
{
    static const StageFactory factory;
    return factory;
}

std::string_view stageClassName(StageKind kind)
{
    // The name comes from the production table, so it does not depend on whether a factory has a
    // maker for the kind. It views a string literal and never dangles.
    return productionStageFactory().className(kind);
}

Status stageNotAvailable(std::string_view name)
{
    // Built by appending, because the name is a string view, which std::string takes through +=
    // but not through + in C++20.
    std::string text = "stage ";
    text += name;
    text += " not available";
    return LogError(kErrNotSupported, text);
}

} // namespace vortal
