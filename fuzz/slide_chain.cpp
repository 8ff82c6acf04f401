// Fuzz target of the slide chain: the input chooses the device's slide and Kodachrome coefficients (any 16.16
// value), offset, band, switches, the shadow desaturation, the fraction of the automatic midtone, the image
// type and Kodachrome setting, the automatic flags, faded colour, the client's levels and cast, levels and
// colour messages, an image (size, format, resolution level, pixels), and runs passes of any purpose
// through slide linearisation and the transparency photo stage, with probes after each. Nothing may read
// outside a line or a table, divide by zero or overflow.

#include "FuzzSettings.h"
#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "core/base/cCollaborator.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/PixelProbe.h"
#include "stages/colour/photo/TphotTransparency.h"
#include "stages/colour/tone/TtransparencyLinearize.h"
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

constexpr std::array<int32_t, 47> kIds = {
    kIMsaturation,           kIMenhancedColor,          kIMfadedColor,          kIMdoAutoExpose,
    kIMautoExpose,           kIMdoAutoColor,            kIMautoColor,           kIMinvertColors,
    kIMhighlight,            kIMmidtoneGamma,           kIMshadow,              kIMhueHighlightX,
    kIMhueHighlightY,        kIMphotNeg,                kIMactivity,            kIMautoHighlight,
    kIMautoMidtoneGamma,     kIMautoShadow,             kIMhwDensityMode,       kIMtransparencyAutoColorFraction,
    kIMtransparencyLinLevelRed, kIMtransparencyLinLevelGreen, kIMtransparencyLinLevelBlue,
    kIMtransparencyLinGainRed,  kIMtransparencyLinGainGreen,  kIMtransparencyLinGainBlue,
    kIMtransparencyLinGammaRed, kIMtransparencyLinGammaGreen, kIMtransparencyLinGammaBlue,
    kIMkodachromeLinLevelRed,   kIMkodachromeLinLevelGreen,   kIMkodachromeLinLevelBlue,
    kIMkodachromeLinGainRed,    kIMkodachromeLinGainGreen,    kIMkodachromeLinGainBlue,
    kIMkodachromeLinGammaRed,   kIMkodachromeLinGammaGreen,   kIMkodachromeLinGammaBlue,
    kIMtransparencyLinLevelOffset, kIMtransparencyShadowDesat, kIMtransparencyLinBandCenter,
    kIMtransparencyLinBandWidth,   kIMtransparencyUseFixedLin, kIMdensityCurveEnable,
    kIMimageType,            kIMkodachrome,             kIMhueMidtoneX};

using fuzz::anyValue;

void run(FuzzedDataProvider& in)
{
    CollaboratorHub hub;
    const int32_t pointerIds[] = {kIMautoHueHighlightXY};
    fuzz::Settings settings(&hub, kIds, pointerIds);
    for (int32_t id : kIds)
        settings.m_values[id] = anyValue(in);
    const uint32_t formats[] = {kFmtRgb48, kFmtRgbi64, kFmtGray16, kFmtRgb24};
    TimageMap map;
    map.setFamily(in.ConsumeBool() ? kFamilyWork16 : kFamilyNative);
    map.setFormat(formats[in.ConsumeIntegralInRange(0, 3)]);
    map.setWidth(in.ConsumeIntegralInRange(0, 60));
    map.setHeight(in.ConsumeIntegralInRange(0, 40));
    map.setLevel(in.ConsumeIntegralInRange(0, 3));
    const ImageId image(in.ConsumeIntegralInRange(0, 3));
    TtransparencyLinearize lin(&hub, image);
    if (in.ConsumeBool())
        lin.setMonochrome(in.ConsumeBool());
    TphotTransparency photo(&hub, image);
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
        const int32_t messages[] = {kIMrestoreAutoLevels, kIMresetLevels, kIMrestoreAutoColor, kIMresetColor,
                                    kIMimageType, kIMkodachrome};
        for (int k = in.ConsumeIntegralInRange(0, 2); k > 0; --k)
            client.CoPostMessageKeyed(messages[in.ConsumeIntegralInRange(0, 5)], image.key());
        test::TestSource source(&hub, picture, in.ConsumeIntegralInRange(1, 20));
        const int32_t purpose = in.ConsumeIntegralInRange(0, 5);
        (void)lin.setSource(&source);
        (void)photo.setSource(&lin);
        (void)lin.configure(purpose);
        (void)photo.configure(purpose);
        if (in.ConsumeBool())
            photo.setDoAutoExpose(in.ConsumeBool());
        if (photo.init() == kErrNone) {
            TimageMap bufferMap = photo.getOutputMap();
            TlineBuffer buffer(&bufferMap);
            if (buffer.resize(in.ConsumeIntegralInRange(1, 16))) {
                for (int guard = 0; guard < 200; ++guard) {
                    int32_t lines = in.ConsumeIntegralInRange(0, 20); // more than the buffer holds, too
                    if (photo.getImage(&lines, &buffer) != kErrNone || lines == 0)
                        break;
                }
            }
        }
        (void)photo.term();
        PixelProbe probe;
        probe.x = in.ConsumeIntegralInRange(0, 60);
        probe.y = in.ConsumeIntegralInRange(0, 40);
        (void)photo.probePixel(&probe);
        (void)photo.setSource(nullptr);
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
