// Fuzz target of the print chain: the input chooses the device's linearisation coefficients (any 16.16
// value), band, switches and document-source flags, the device highlight and shadow, the client's
// brightness, contrast and step puts, the automatic flags and levels, an image (size, format, resolution
// level, pixels), and runs passes of any purpose through print linearisation and the print or document
// photo stage. Nothing may read outside a line or a table, divide by zero or overflow.

#include "analysis/stages/TautoDocPrint.h"
#include "FuzzSettings.h"
#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "core/base/cCollaborator.h"
#include "pipeline/frame/PixelFormat.h"
#include "stages/colour/photo/TphotPrt.h"
#include "stages/colour/tone/TlinearizePrint.h"
#include "support/TestSource.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fuzzer/FuzzedDataProvider.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vortal;

constexpr std::array<int32_t, 46> kIds = {
    kIMsaturation,          kIMenhancedColor,       kIMfadedColor,          kIMdoAutoExpose,
    kIMautoExpose,          kIMdoAutoColor,         kIMautoColor,           kIMinvertColors,
    kIMhighlight,           kIMmidtoneGamma,        kIMshadow,              kIMhueMidtoneX,
    kIMhueMidtoneY,         kIMphotNeg,             kIMactivity,            kIMautoHighlight,
    kIMautoMidtoneGamma,    kIMautoShadow,          kIMdefUseBrightnessContrast, kIMdefBrightness,
    kIMdefContrast,         kIMdeviceHighlight,     kIMdeviceShadow,        kIMuseADF,
    kIMdocSourceFlagA,      kIMdocSourceFlagB,      kIMhwDensityMode,       kIMautoFindAlgorithm,
    kIMprintLinGammaR,      kIMprintLinGammaG,      kIMprintLinGammaB,      kIMprintLinGammaCommon,
    kIMprintLinGainR,       kIMprintLinGainG,       kIMprintLinGainB,       kIMprintLinGainCommon,
    kIMprintLinLevelR,      kIMprintLinLevelG,      kIMprintLinLevelB,      kIMprintLinLevelCommon,
    kIMprintLinBandCenter,  kIMprintLinBandWidth,   kIMprintUseFixedLin,    kIMdensityCurveEnable,
    kIMdefHighlight,        kIMdefShadow};

using fuzz::anyValue;

void run(FuzzedDataProvider& in)
{
    CollaboratorHub hub;
    const int32_t pointerIds[] = {kIMautoHueMidtoneXY};
    fuzz::Settings settings(&hub, kIds, pointerIds);
    for (int32_t id : kIds)
        settings.m_values[id] = anyValue(in);
    const uint32_t formats[] = {kFmtRgb48, kFmtGray16, kFmtRgb24, kFmtGray8};
    TimageMap map;
    map.setFamily(in.ConsumeBool() ? kFamilyWork16 : kFamilyNative);
    map.setFormat(formats[in.ConsumeIntegralInRange(0, 3)]);
    map.setWidth(in.ConsumeIntegralInRange(0, 60));
    map.setHeight(in.ConsumeIntegralInRange(0, 40));
    map.setLevel(in.ConsumeIntegralInRange(0, 3));
    const ImageId image(in.ConsumeIntegralInRange(0, 3));
    TlinearizePrint lin(&hub);
    std::unique_ptr<TprintPhoto> photo;
    if (in.ConsumeBool())
        photo = std::make_unique<TphotPrt>(&hub, image);
    else
        photo = std::make_unique<TautoDocPrint>(&hub, image);
    cCollaborator client(&hub);

    const int passes = in.ConsumeIntegralInRange(1, 4);
    std::vector<uint8_t> pixels = in.ConsumeBytes<uint8_t>(20000);
    const test::TestImage picture = test::TestImage::of(map, pixels); // the rest of the image reads 0
    for (int p = 0; p < passes; ++p) {
        // Between passes the model and the client change things.
        for (int k = in.ConsumeIntegralInRange(0, 4); k > 0; --k) {
            const int32_t id = kIds[in.ConsumeIntegralInRange<size_t>(0, kIds.size() - 1)];
            settings.change(id, anyValue(in));
        }
        const int32_t puts[] = {kIMbrightness, kIMcontrast, kIMprintBrightnessStep};
        for (int k = in.ConsumeIntegralInRange(0, 3); k > 0; --k)
            (void)client.CoPutValueKeyed(puts[in.ConsumeIntegralInRange(0, 2)], anyValue(in), image.key());
        (void)client.CoGetValueKeyed(kIMbrightness, image.key());
        (void)client.CoGetValueKeyed(kIMcontrast, image.key());
        test::TestSource source(&hub, picture, in.ConsumeIntegralInRange(1, 20));
        const int32_t purpose = in.ConsumeIntegralInRange(0, 5);
        (void)lin.setSource(&source);
        (void)photo->setSource(&lin);
        (void)lin.configure(purpose);
        (void)photo->configure(purpose);
        if (photo->init() == kErrNone) {
            TimageMap bufferMap = photo->getOutputMap();
            TlineBuffer buffer(&bufferMap);
            if (buffer.resize(16)) {
                for (int guard = 0; guard < 200; ++guard) {
                    int32_t lines = 16;
                    if (photo->getImage(&lines, &buffer) != kErrNone || lines == 0)
                        break;
                }
            }
        }
        (void)photo->term();
        (void)photo->setSource(nullptr);
        (void)lin.setSource(nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Each analysis appends to its debug file: keep them in a folder of the fuzzer's own.
    static std::string folder = (std::filesystem::temp_directory_path() / "vortal-fuzz-XXXXXX").string();
    if (::mkdtemp(folder.data()) != nullptr) {
        ::setenv("TMPDIR", folder.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    run(in);
    return 0;
}
