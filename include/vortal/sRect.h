#pragma once

namespace vortal {

/// The exported interface's rectangle, passed by value: centre, size (pixels at the resolution) and the
/// resolution in dots per inch.
struct sRect
{
    double centerX = 0.0;
    double centerY = 0.0;
    double width = 0.0;
    double height = 0.0;
    double resolution = 0.0;

    constexpr sRect() = default;
    constexpr sRect(double centerX_, double centerY_, double width_, double height_, double resolution_)
        : centerX(centerX_), centerY(centerY_), width(width_), height(height_), resolution(resolution_)
    {}
};

} // namespace vortal
