#include "PipeTestSupport.h"
#include "support/TestHub.h"

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

using B = ChainBuilder;
using P = PipeClass;

struct Completeness
{
    PipeClass pipe;
    ChainBuilder builder;
    const char* missing; ///< "complete", the missing classes in chain order, or "no chain"
};

/// Every pipe class and builder against the production factory, with the media type and density mode at
/// 0: what each chain still lacks. A stage that lands shortens its lines here.
constexpr Completeness kCompleteness[] = {
    {P::kTransparency, B::kAnalysis,
     "TtransparencyLinearize TmatrSlide Tretinex TselDarkProcessing Timtyp TbiselSmooth5 "
     "TsharpMeasure TpalDiffusion Tthreshold"},
    {P::kTransparency, B::kSave,
     "Tdustnscratch ThwDustnScratchnSmooth TtransparencyLinearize Tdescreen TmatrSlide "
     "Tretinex TselDarkProcessing Timtyp TbiselSmooth5 Tautosharp TpalDiffusion Tthreshold Tnegative"},
    {P::kTransparency, B::kFinalScan, "complete"},
    {P::kTransparency, B::kPreview, "complete"},
    {P::kTransparency, B::kStdFormat, "Trotate90 TsmallAngleRotate"},
    {P::kTransparency, B::kSourceScale, "complete"},
    {P::kTransparency, B::kGeometry, "Tcrop TsmallAngleRotate Trotate90"},
    {P::kTransparency, B::kConvertInPlace, "TsmallAngleRotate Trotate90"},
    {P::kTransparency, B::kThumbnailRender,
     "TtransparencyLinearize TmatrSlide Tretinex Timtyp TselDarkProcessing TpalDiffusion "
     "Tthreshold Tnegative"},
    {P::kTransparency, B::kSizedRender,
     "TtransparencyLinearize TmatrSlide TselDarkProcessing Timtyp TbiselSmooth5 "
     "TsharpMeasure Tautosharp ThistoTran TpalDiffusion Tthreshold Tnegative"},
    {P::kTransparency, B::kRender,
     "Tdustnscratch TtransparencyLinearize Tdescreen TmatrSlide Tretinex "
     "TselDarkProcessing Timtyp TbiselSmooth5 TsharpMeasure Tautosharp ThistoTran Tclip TpalDiffusion "
     "Tthreshold Tnegative"},
    {P::kTransparency, B::kRender2, "no chain"},
    {P::kTransparency, B::kRapidRender,
     "TmatrSlide Timtyp TpalDiffusion Tthreshold Tnegative"},
    {P::kTransparency, B::kScale, "complete"},
    {P::kTransparency, B::kRetinex,
     "TtransparencyLinearize TmatrSlide Tretinex TselDarkProcessing Timtyp TbiselSmooth5 "
     "TsharpMeasure TpalDiffusion Tthreshold"},
    {P::kPrint, B::kAnalysis,
     "TlinearizePrint TmatrPrint Tretinex TselDarkProcessing Timtyp TbiselSmooth5 TsharpMeasure "
     "TpalDiffusion Tthreshold"},
    {P::kPrint, B::kSave,
     "Tdustnscratch TlinearizePrint Tdescreen TmatrPrint Tretinex TselDarkProcessing Timtyp "
     "TbiselSmooth5 Tautosharp TpalDiffusion Tthreshold Tnegative"},
    {P::kPrint, B::kFinalScan, "complete"},
    {P::kPrint, B::kPreview, "complete"},
    {P::kPrint, B::kStdFormat, "Trotate90 TsmallAngleRotate"},
    {P::kPrint, B::kSourceScale, "complete"},
    {P::kPrint, B::kGeometry, "Tcrop TsmallAngleRotate Trotate90"},
    {P::kPrint, B::kConvertInPlace, "TsmallAngleRotate Trotate90"},
    {P::kPrint, B::kThumbnailRender,
     "TlinearizePrint TmatrPrint Tretinex TselDarkProcessing Timtyp TpalDiffusion Tthreshold "
     "Tnegative"},
    {P::kPrint, B::kSizedRender,
     "TlinearizePrint Tdescreen TmatrPrint TselDarkProcessing Timtyp TbiselSmooth5 TsharpMeasure "
     "Tautosharp ThistoTran TpalDiffusion Tthreshold Tnegative"},
    {P::kPrint, B::kRender,
     "Tdustnscratch TlinearizePrint Tdescreen TmatrPrint Tretinex TselDarkProcessing Timtyp "
     "TbiselSmooth5 Tautosharp ThistoTran Tclip TpalDiffusion Tthreshold Tnegative"},
    {P::kPrint, B::kRender2, "no chain"},
    {P::kPrint, B::kRapidRender, "TlinearizePrint Timtyp TpalDiffusion Tthreshold Tnegative"},
    {P::kPrint, B::kScale, "complete"},
    {P::kPrint, B::kRetinex,
     "TlinearizePrint TmatrPrint Tretinex TselDarkProcessing Timtyp TbiselSmooth5 TsharpMeasure "
     "TpalDiffusion Tthreshold"},
    {P::kNegative, B::kAnalysis,
     "TnegScanLinearize TpaperInterImage TmatrixSW Tretinex TselDarkProcessing Timtyp TbiselSmooth5 "
     "TsharpMeasure TpalDiffusion Tthreshold"},
    {P::kNegative, B::kSave,
     "Tdustnscratch ThwDustnScratchnSmooth TnegScanLinearize Tdescreen TpaperInterImage TmatrixSW "
     "Tretinex TselDarkProcessing Timtyp TbiselSmooth5 Tautosharp TpalDiffusion Tthreshold Tnegative"},
    {P::kNegative, B::kFinalScan, "complete"},
    {P::kNegative, B::kPreview, "complete"},
    {P::kNegative, B::kStdFormat, "Trotate90 TsmallAngleRotate"},
    {P::kNegative, B::kSourceScale, "complete"},
    {P::kNegative, B::kGeometry, "Tcrop TsmallAngleRotate Trotate90"},
    {P::kNegative, B::kConvertInPlace, "TsmallAngleRotate Trotate90"},
    {P::kNegative, B::kThumbnailRender,
     "TnegScanLinearize TpaperInterImage TmatrixSW Tretinex TselDarkProcessing Timtyp TpalDiffusion "
     "Tthreshold Tnegative"},
    {P::kNegative, B::kSizedRender,
     "TnegScanLinearize TpaperInterImage TmatrixSW Tretinex TselDarkProcessing Timtyp TbiselSmooth5 "
     "TsharpMeasure Tautosharp ThistoTran TpalDiffusion Tthreshold Tnegative"},
    {P::kNegative, B::kRender,
     "Tdustnscratch TnegScanLinearize Tdescreen TpaperInterImage TmatrixSW Tretinex "
     "TselDarkProcessing Timtyp TbiselSmooth5 TsharpMeasure Tautosharp ThistoTran Tclip TpalDiffusion "
     "Tthreshold Tnegative"},
    {P::kNegative, B::kRender2, "no chain"},
    {P::kNegative, B::kRapidRender,
     "TnegScanLinearize TpaperInterImage TmatrixSW Timtyp TpalDiffusion Tthreshold Tnegative"},
    {P::kNegative, B::kScale, "complete"},
    {P::kNegative, B::kRetinex,
     "TnegScanLinearize TpaperInterImage TmatrixSW Tretinex TselDarkProcessing Timtyp TbiselSmooth5 "
     "TsharpMeasure TpalDiffusion Tthreshold"},
    {P::kDocument, B::kAnalysis, "TlinearizePrint TmatrPrint Timtyp TsharpMap Tthreshold"},
    {P::kDocument, B::kSave,
     "TlinearizePrint Tdescreen TmatrPrint Timtyp TsharpMap Tthreshold Tnegative"},
    {P::kDocument, B::kFinalScan, "Tsmooth5"},
    {P::kDocument, B::kPreview, "Tsmooth5"},
    {P::kDocument, B::kStdFormat, "Trotate90 TsmallAngleRotate"},
    {P::kDocument, B::kSourceScale, "complete"},
    {P::kDocument, B::kGeometry, "Tcrop TsmallAngleRotate Trotate90"},
    {P::kDocument, B::kConvertInPlace, "TsmallAngleRotate Trotate90"},
    {P::kDocument, B::kThumbnailRender,
     "TlinearizePrint TmatrPrint Timtyp TsharpMap Tthreshold Tnegative"},
    {P::kDocument, B::kSizedRender,
     "TlinearizePrint Tdescreen TmatrPrint Timtyp TsharpMap ThistoTran Tthreshold Tnegative"},
    {P::kDocument, B::kRender,
     "TlinearizePrint Tdescreen TmatrPrint Timtyp TsharpMap ThistoTran Tthreshold Tnegative"},
    {P::kDocument, B::kRender2,
     "TlinearizePrint Tdescreen TmatrPrint Timtyp TsharpMap ThistoTran Tthreshold Tnegative"},
    {P::kDocument, B::kRapidRender, "TlinearizePrint Timtyp Tthreshold Tnegative"},
    {P::kDocument, B::kScale, "complete"},
    {P::kDocument, B::kRetinex, "no chain"},
};

TEST(PipeCompleteness, EveryBuilderOfEveryPipeAgainstTheProductionFactory)
{
    TestHub board;
    for (PipeClass pipeClass : kPipeClasses) {
        const std::unique_ptr<cScannerPipe> pipe = makePipe(pipeClass, board.hub(), 3);
        for (size_t b = 0; b < kChainBuilderCount; ++b) {
            const auto builder = static_cast<ChainBuilder>(b);
            const Completeness* expected = nullptr;
            for (const Completeness& row : kCompleteness)
                if (row.pipe == pipeClass && row.builder == builder)
                    expected = &row;
            ASSERT_NE(expected, nullptr) << pipeClassName(pipeClass) << " " << chainBuilderName(builder);
            EXPECT_EQ(missingText(*pipe, builder), expected->missing)
                << pipeClassName(pipeClass) << " " << chainBuilderName(builder);
        }
    }
}

TEST(PipeCompleteness, TheDensityNegativeLacksItsOwnPhotoAndRenderStage)
{
    TestHub board;
    board.publish(kIMhwDensityMode, 1);
    cScannerNegativePipe pipe(board.hub(), 3);
    EXPECT_EQ(
        missingText(pipe, B::kRapidRender),
        "TnegScanLinearize TphotNeg2 TpaperInterImage TmatrixSW TnegRender Timtyp TpalDiffusion Tthreshold "
        "Tnegative");
    // Density mode off again at build time: the render stage takes no part.
    board.set(kIMhwDensityMode, 0);
    EXPECT_EQ(
        missingText(pipe, B::kRapidRender),
        "TnegScanLinearize TphotNeg2 TpaperInterImage TmatrixSW Timtyp TpalDiffusion Tthreshold Tnegative");
}

} // namespace
} // namespace vortal::test
