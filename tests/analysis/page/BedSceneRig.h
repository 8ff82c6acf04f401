#pragma once

// What the page-analysis job tests share: the simulated scanner's bed scene as a capture's record holds
// it, and the values the analysis reads, every automatic option on.

#include "core/base/MessageIds.h"
#include "platform/driver/SimulatedImage.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <span>
#include <utility>
#include <vector>

namespace vortal::test {

/// The bed scene as the simulated scanner scans the whole flatbed at dpi: 16-bit RGB working data.
inline TestImage bedSceneCapture(int32_t dpi)
{
    SimulatedImage scene;
    scene.picture = SimulatedPicture::kBedScene;
    scene.width = 2550 * dpi / SimulatedImage::kBedUnitsPerInch;
    scene.height = 3508 * dpi / SimulatedImage::kBedUnitsPerInch;
    scene.channels = SimulatedImage::kRgb;
    scene.bitsPerSample = 16;
    scene.xResolution = dpi;
    scene.yResolution = dpi;
    TimageMap map = testMap(kFmtRgb48, scene.width, scene.height);
    map.setFamily(kFamilyWork16);
    map.setXResolution(uint32_t(dpi));
    map.setYResolution(uint32_t(dpi));
    std::vector<uint8_t> bytes(size_t(scene.bytesPerLine() * scene.height));
    for (int32_t y = 0; y < scene.height; ++y)
        scene.fillLine(y, std::span(bytes).subspan(size_t(y * scene.bytesPerLine()), size_t(scene.bytesPerLine())));
    return TestImage::of(map, std::move(bytes));
}

/// Every automatic option on, one region an object, a white lid; the region list and its completion
/// received by the board.
inline void publishPageAnalysisValues(TestBoard& board)
{
    for (const auto& [id, value] : {std::pair{kIMautoStraighten, 1}, {kIMautoOrientation, 1},
                                    {kIMautoRemoveBlankPages, 1}, {kIMautoFindGrouping, 1}, {kIMautoType, 1},
                                    {kIMdefImageType, 2}, {kIMscannerLidColor, 255}, {kIMqumTemplate, -1},
                                    {kIMactivity, 0}, {kIMpageAnalysisDone, 0}})
        board.publish(id, value);
    board.publishPointer(kIMpageRegionList, nullptr);
}

} // namespace vortal::test
