#pragma once

#include "pipeline/frame/TimageMap.h"

#include <cstdint>
#include <string_view>

namespace vortal {

/// Whether a five-line filter works on data of this description: 16-bit working data of one or three
/// samples a pixel that is not bi-level. Data of four samples a pixel (with infrared) and 16-bit data of
/// other families pass unchanged, with a line in the Pipelines log naming the stage.
bool fiveLineFilters(const TimageMap& map, std::string_view stage);

/// Copies `count` 16-bit samples (a line too narrow for a kernel, or its edge pixels).
void copySamples(const uint16_t* from, uint16_t* to, size_t count);

} // namespace vortal
