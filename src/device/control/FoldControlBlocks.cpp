#include "device/control/FoldControlBlocks.h"

#include "device/control/TscanControl.h"
#include "pipeline/frame/TransformHW.h"
#include "pipeline/frame/TransformIterator.h"

namespace vortal {

namespace {

/// The stage's block, programming the device; null for a stage that is not a hardware stage.
TscanControl* blockOf(Transform* stage)
{
    auto* hardware = dynamic_cast<TransformHW*>(stage);
    return hardware != nullptr ? hardware->getDeviceControl() : nullptr;
}

} // namespace

void foldControlBlocks(Transform* firstHardwareStage, Transform* firstSoftwareStage)
{
    if (firstHardwareStage == nullptr)
        return;
    TransformIterator hw(firstHardwareStage);
    TscanControl* block = blockOf(hw.current());

    if (firstSoftwareStage != nullptr) {
        TransformIterator sw(firstSoftwareStage);
        while (hw.current() != nullptr) {
            const int32_t answer = block != nullptr ? sw.current()->offerToHardware(block) : kFoldBlockStops;
            if (answer == kFoldStop)
                break;
            if (answer == kFoldPassOn && sw.next() != nullptr)
                continue;
            // The block is done with (it stops here, or passed the whole run): the next one starts over.
            sw = TransformIterator(firstSoftwareStage);
            if (hw.next() != nullptr)
                block = blockOf(hw.current());
        }
    }

    // The hardware stages not reached (all but the first when nothing was offered, the rest after a
    // stop) are programmed only.
    while (hw.next() != nullptr)
        blockOf(hw.current());
}

} // namespace vortal
