// Fuzz target of the infrared dust and scratch stage: the input chooses the device's infrared dust table
// (any window, any doubles for the thresholds, or none), the level, the purpose, an image (size, pixels)
// with its infrared plane (of the image's size or not), the strip and request heights, and runs a job
// through the stage. Nothing may read outside a line, a ring or a plane, divide by zero into a cast, or
// leave a temporary file.

#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "core/base/ImageLevels.h"
#include "core/base/MessageIds.h"
#include "core/base/cCollaborator.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TbufferBacked.h"
#include "stages/spatial/restore/ThwDustnScratchnSmooth.h"
#include "support/ChainRunner.h"
#include "support/FuzzBytes.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace vortal;

constexpr ImageId kImage{7};

/// The image record's infrared buffer, as the model answers it.
class InfraredRecord : public cCollaborator
{
public:
    explicit InfraredRecord(CollaboratorHub* hub) : cCollaborator(hub), dest(hub, kImage.value(), kFullRes)
    {
        CoPublishKeyed(kIMimageBuffer, kImage.key());
        CoPublishKeyed(kIMimageBufferValid, kImage.key());
    }
    int32_t CoPublisherGetIndexedValue(int32_t id, uint32_t i, uint32_t, uint32_t) override
    {
        return id == kIMimageBufferValid && i == kIRBuffer && !dest.isEmpty() ? 1 : 0;
    }
    void* CoPublisherGetIndexedPointer(int32_t id, uint32_t i, uint32_t, uint32_t) override
    {
        return id == kIMimageBuffer && i == kIRBuffer ? &dest : nullptr;
    }

    TImageRecDest dest;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    test::FuzzBytes in(data, size);
    test::TestHub hub;
    hub.publish(kIMcancelLevel, 0);
    hub.publish(kIMhwDustAndScratchEnable, kImage, 1);
    hub.publish(kIMkodachrome, kImage, 0);
    hub.publish(kIMdustAndScratchLevel, kImage, in.u8() % 4);
    hub.hub()->Services().wholeImageBudget = int64_t{64} << 20;
    std::vector<IrDustRow> rows(1 + in.u8() % 3);
    for (IrDustRow& r : rows)
        r = {in.i32() % 1300, in.u8() % 20 - 2, in.f64(), in.f64()};
    const bool table = in.u8() % 8 != 0;
    hub.publish(kIMirDustScratchTableSize, table ? static_cast<int32_t>(rows.size()) : 0);
    hub.publishPointer(kIMirDustScratchTable, rows.data());
    const int32_t purpose = in.u8() % 4;

    const int32_t width = 1 + in.u8() % 40;
    const int32_t height = 1 + in.u8() % 40;
    const int32_t strip = 1 + in.u8() % 16;
    const int32_t chunk = 1 + in.u8() % 16;
    test::TestImage image;
    image.map.setFamily(kFamilyWork16);
    image.map.setFormat(kFmtRgb48);
    image.map.setWidth(width);
    image.map.setHeight(height);
    image.map.setXResolution(static_cast<uint32_t>(in.u16()));
    image.map.setYResolution(300);
    image.map.setLevel(kFullRes);
    image.bytes.resize(static_cast<size_t>(image.map.bytesPerLine()) * static_cast<size_t>(height));
    const uint8_t spread = in.u8();
    for (size_t i = 0; i < image.bytes.size(); i += 2) {
        const uint16_t v = static_cast<uint16_t>(in.u8() * spread);
        std::memcpy(image.bytes.data() + i, &v, 2);
    }

    InfraredRecord record(hub.hub());
    if (in.u8() % 8 != 0) {
        TimageMap irMap = image.map;
        irMap.setFormat(kFmtGray16);
        if (in.u8() % 16 == 0)
            irMap.setWidth(width + 1);
        std::vector<uint16_t> ir(static_cast<size_t>(irMap.width()) * static_cast<size_t>(height));
        for (uint16_t& v : ir)
            v = static_cast<uint16_t>(in.u8() * 257);
        record.dest.buffer()->setMap(irMap, TbufferBacked::kStoreAsIs);
        if (record.dest.buffer()->writeLines({reinterpret_cast<const uint8_t*>(ir.data()), ir.size() * 2}, height) ==
            kErrNone)
            (void)record.dest.reloadMap();
    }

    ThwDustnScratchnSmooth stage(hub.hub(), kImage.value());
    if (stage.configure(purpose) != kErrNone)
        return 0;
    const test::ChainRun run = test::pullStage(stage, image, strip, chunk);
    if (run.ok() && run.lines != height)
        __builtin_trap(); // a finished job delivers every line
    (void)record.dest.buffer()->closeAndRemove();
    return 0;
}
