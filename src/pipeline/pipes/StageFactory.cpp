#include "pipeline/pipes/StageFactory.h"

#include "analysis/stages/TpageAnalysis.h"
#include "core/base/Log.h"
#include "device/hardware/TgeomOskaHW.h"
#include "device/hardware/TimtypOskaHW.h"
#include "device/hardware/TlutOskaHW.h"
#include "device/hardware/TmatrOskaHW.h"
#include "pipeline/frame/TimageSpool.h"
#include "pipeline/frame/TinpBuf.h"
#include "stages/colour/depth/Tconv8.h"
#include "stages/colour/depth/TunCompress.h"
#include "stages/colour/photo/createPhotoTransform.h"
#include "stages/colour/tone/TapplyStandardGamma.h"
#include "stages/colour/tone/TremoveStandardGamma.h"
#include "stages/spatial/filter/TconvFor2400.h"
#include "stages/spatial/geometry/Tmirror.h"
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
template <typename T>
std::unique_ptr<Transform> withImage(const StageContext& c)
{
    return std::make_unique<T>(c.hub, c.imageId);
}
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
    return std::make_unique<Tscale>(c.hub, x, y);
}

std::unique_ptr<Transform> makePageAnalysis(const StageContext& c)
{
    return std::make_unique<TpageAnalysis>(c.hub);
}

StageRow photo(K kind, const char* name, int32_t photoKind)
{
    return {kind, name,
            [photoKind](const StageContext& c) -> std::unique_ptr<Transform> {
                return createPhotoTransform(photoKind, c.hub, ImageId(c.imageId)).stage;
            },
            photoKind};
}

bool isDeviceKind(K kind)
{
    return kind == K::kGeomOskaHW || kind == K::kMatrOskaHW || kind == K::kImtypOskaHW ||
           kind == K::kLutOskaHW;
}

/// The rows in the order of StageKind; a class not built yet has no maker.
std::array<StageRow, kStageKindCount> productionRows()
{
    return {{
        {K::kRemoveStandardGamma, "TremoveStandardGamma", withHub<TremoveStandardGamma>, {}},
        {K::kScaleBCX, "TscaleBCX", withHub<TscaleBCX>, {}},
        {K::kScaleBCY, "TscaleBCY", withHub<TscaleBCY>, {}},
        {K::kScale, "Tscale", makeScale, {}},
        {K::kSelDarkProcessing, "TselDarkProcessing", nullptr, {}},
        {K::kBiselSmooth5, "TbiselSmooth5", nullptr, {}},
        {K::kCrop, "Tcrop", nullptr, {}},
        {K::kInpBuf, "TinpBuf", withHub<TinpBuf>, {}},
        {K::kConv8, "Tconv8", withHub<Tconv8>, {}},
        {K::kUnCompress, "TunCompress", withImage<TunCompress>, {}},
        {K::kAutosharp, "Tautosharp", nullptr, {}},
        {K::kClip, "Tclip", nullptr, {}},
        {K::kDustnscratch, "Tdustnscratch", nullptr, {}},
        {K::kDescreen, "Tdescreen", nullptr, {}},
        {K::kApplyStandardGamma, "TapplyStandardGamma", withImage<TapplyStandardGamma>, {}},
        {K::kHistoTran, "ThistoTran", nullptr, {}},
        {K::kHwDustnScratchnSmooth, "ThwDustnScratchnSmooth", nullptr, {}},
        {K::kImageSpool,
         "TimageSpool",
         [](const StageContext& c) -> std::unique_ptr<Transform> {
             return std::make_unique<TimageSpool>(c.hub, c.imageId);
         },
         {}},
        {K::kMirror, "Tmirror", withImage<Tmirror>, {}},
        {K::kRetinex, "Tretinex", nullptr, {}},
        {K::kRotate90, "Trotate90", nullptr, {}},
        {K::kSmallAngleRotate, "TsmallAngleRotate", nullptr, {}},
        {K::kSharpMeasure, "TsharpMeasure", nullptr, {}},
        {K::kSharpMap, "TsharpMap", nullptr, {}},
        {K::kConvFor2400, "TconvFor2400", withImage<TconvFor2400>, {}},
        {K::kImtyp, "Timtyp", nullptr, {}},
        {K::kPalDiffusion, "TpalDiffusion", nullptr, {}},
        {K::kThreshold, "Tthreshold", nullptr, {}},
        {K::kNegative, "Tnegative", nullptr, {}},
        photo(K::kPhotTransparency, "TphotTransparency", 2),
        {K::kTransparencyLinearize, "TtransparencyLinearize", nullptr, {}},
        {K::kMatrSlide, "TmatrSlide", nullptr, {}},
        photo(K::kPhotPrt, "TphotPrt", 1),
        {K::kLinearizePrint, "TlinearizePrint", nullptr, {}},
        {K::kMatrPrint, "TmatrPrint", nullptr, {}},
        {K::kNegScanLinearize, "TnegScanLinearize", nullptr, {}},
        {K::kPaperInterImage, "TpaperInterImage", nullptr, {}},
        photo(K::kPhotNeg, "TphotNeg", 3),
        photo(K::kPhotNeg2, "TphotNeg2", 4),
        {K::kNegRender, "TnegRender", nullptr, {}},
        {K::kMatrixSW, "TmatrixSW", nullptr, {}},
        {K::kSmooth5, "Tsmooth5", nullptr, {}},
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
    const StageRow& r = row(kind);
    if (!r.make)
        return false;
    if (!r.photoKind)
        return true;
    // A photo kind is there when the photo stages' own table can make it.
    for (const PhotoStageRow& photoRow : photoStageRows())
        if (photoRow.kind == *r.photoKind)
            return photoRow.make != nullptr;
    return false;
}

StageMade StageFactory::make(StageKind kind, const StageContext& context, bool logMissing) const
{
    const StageRow& r = row(kind);
    if (!available(kind))
        return {nullptr, logMissing ? stageNotAvailable(r.className) : kErrNotSupported};
    if (isDeviceKind(kind) && context.device == nullptr)
        return {nullptr, LogError(kErrInvalid, std::string("stage ") + r.className + " needs a device")};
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
    return productionStageFactory().className(kind);
}

Status stageNotAvailable(std::string_view name)
{
    std::string text = "stage ";
    text += name;
    text += " not available";
    return LogError(kErrNotSupported, text);
}

} // namespace vortal
