/*
 * Tells line filters which image data they can work on and copies samples they leave unfiltered;
 * only a refused sample count is logged.
 */
#include "stages/spatial/filter/FiveLineData.h"

#include "core/base/Log.h"
#include "pipeline/frame/PixelFormat.h"

#include <cstring>
#include <string>

namespace vortal {

bool fiveLineFilters(const TimageMap& map, std::string_view stage)
{
    const uint32_t format = map.format();
    if (format == kFmtLineArt1 || format == kFmtHalftone1)
        return false;
    const bool sixteen = map.bytesPerSample() == 2;
    if (map.family() != kFamilyWork16 || !sixteen)
        return false;
    const uint32_t samples = map.samples();
    if (samples == 1 || samples == 3)
        return true;
    // The view need not end in a null character, which %s relies on.
    const std::string name(stage);
    LogMessage(LogCategory::Pipelines, 1, "%s: %u samples a pixel are passed unchanged", name.c_str(), samples);
    return false;
}

void copySamples(const uint16_t* from, uint16_t* to, size_t count)
{
    // memcpy must not get overlapping ranges, so copying a line onto itself is skipped.
    if (count > 0 && from != to)
        std::memcpy(to, from, count * sizeof(uint16_t));
}

} // namespace vortal
