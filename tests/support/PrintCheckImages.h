#pragma once

// The synthetic prints and documents of the print system check (and of the print benchmark): grey
// patches of known reflectance, scanned with a known exposure error and colour cast, laid out inside the
// analysis rectangle of the photo stages (the central three quarters of the image) with paper around
// them. Pixel (x, y) is a closed formula; no image is held.

#include "core/base/TpixelRect.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/TimageMap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vortal::test {

/// The analysis rectangle the photo stages use for a width x height image (inclusive bounds): inset by
/// an eighth of each side, rounded.
inline TpixelRect centralRect(int32_t width, int32_t height)
{
    const auto inset = [](int32_t side) { return static_cast<int32_t>(side * 0.125 + 0.5); };
    return {inset(height), inset(width), height - inset(height), width - inset(width)};
}

/// Regions of the analysis rectangle, in order of the pixel index (row after row) inside it: each covers
/// `share` of the rectangle's area and holds one reflectance; outside the rectangle, `outside`.
struct PrintLayout
{
    struct Region
    {
        double share;
        double reflectance;
    };
    std::vector<Region> regions;
    double outside = 0.88;

    /// The reflectance of pixel (x, y) of an image whose analysis rectangle is `rect`.
    double reflectanceAt(const TpixelRect& rect, int64_t x, int64_t y) const
    {
        if (y < rect.top || y > rect.bottom || x < rect.left || x > rect.right)
            return outside;
        const int64_t w = int64_t{rect.right} - rect.left + 1;
        const int64_t h = int64_t{rect.bottom} - rect.top + 1;
        const double at = static_cast<double>((y - rect.top) * w + (x - rect.left)) / static_cast<double>(w * h);
        double end = 0.0;
        for (const Region& r : regions) {
            end += r.share;
            if (at < end)
                return r.reflectance;
        }
        return regions.empty() ? outside : regions.back().reflectance;
    }
    /// A pixel index inside the rectangle that lies in the middle of region i (row, column).
    std::array<int64_t, 2> pixelOf(const TpixelRect& rect, size_t i) const
    {
        const int64_t w = int64_t{rect.right} - rect.left + 1;
        const int64_t h = int64_t{rect.bottom} - rect.top + 1;
        double start = 0.0;
        for (size_t k = 0; k < i; ++k)
            start += regions[k].share;
        const auto index = static_cast<int64_t>((start + regions[i].share / 2) * static_cast<double>(w * h));
        return {rect.top + index / w, rect.left + index % w};
    }
};

/// Ten grey patches of equal area and paper 0.88 on 5/3 of a patch's area.
inline PrintLayout patchPrint()
{
    PrintLayout layout;
    const double unit = 3.0 / 35.0;
    for (double r : {0.03, 0.06, 0.10, 0.15, 0.22, 0.30, 0.40, 0.52, 0.65, 0.78})
        layout.regions.push_back({unit, r});
    layout.regions.push_back({5.0 * unit / 3.0, 0.88});
    layout.outside = 0.88;
    return layout;
}

/// A document: paper 0.85 x (1 + 0.005 k), k = -4..4, in nine equal parts (82 %), text 0.04 (8 %), grey 0.5
/// (2 %), plain paper 0.85 (8 %).
inline PrintLayout documentPage()
{
    PrintLayout layout;
    for (int k = -4; k <= 4; ++k)
        layout.regions.push_back({0.82 / 9.0, 0.85 * (1.0 + 0.005 * k)});
    layout.regions.push_back({0.08, 0.04});
    layout.regions.push_back({0.02, 0.5});
    layout.regions.push_back({0.08, 0.85});
    layout.outside = 0.85;
    return layout;
}

/// The scanned value: trunc(reflectance x exposure x cast x 65535), held in 0..65535.
inline uint16_t scannedValue(double reflectance, double exposure, double cast)
{
    const double v = std::trunc(reflectance * exposure * cast * 65535.0);
    return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
}

/// A 16-bit RGB map of the working family at a resolution level.
inline TimageMap printMap(int32_t width, int32_t height, uint32_t level)
{
    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setFormat(kFmtRgb48);
    map.setWidth(width);
    map.setHeight(height);
    map.setXResolution(300);
    map.setYResolution(300);
    map.setLevel(level);
    return map;
}

} // namespace vortal::test
