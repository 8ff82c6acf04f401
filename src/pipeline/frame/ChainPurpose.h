#pragma once

#include <cstdint>

namespace vortal {

/// What a chain is built for; a scanner pipe hands it to every stage of a chain it built
/// (`Transform::configure`), and each stage decides what it does with it.
enum ChainPurpose : int32_t {
    kPurposeRender = 0,          ///< thumbnail, sized, ordinary and rapid render chains; save chain
    kPurposeAnalysis = 1,        ///< analysis below the high-resolution level; page-analysis scaling
    kPurposeScan = 2,            ///< preview and final-scan chains
    kPurposeConvert = 3,         ///< standard format, source scale, geometry, convert in place
    kPurposeHighResAnalysis = 4, ///< analysis or retinex chain over the high-resolution buffer
    kPurposeRetinex = 5,         ///< retinex chain over a buffer below the high-resolution level
};

} // namespace vortal
