#pragma once

#include <cstdint>

namespace vortal {

/// An integer pixel rectangle. Bottom and right are exclusive: width = right - left, height = bottom - top.
/// Arithmetic on the edges saturates at the int32 limits instead of overflowing.
struct TpixelRect
{
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;

    constexpr TpixelRect() = default;
    constexpr TpixelRect(int32_t top_, int32_t left_, int32_t bottom_, int32_t right_)
        : top(top_), left(left_), bottom(bottom_), right(right_)
    {}

    /// Builds the rectangle from the (left, top, right, bottom) order of the operating-system rectangles.
    static constexpr TpixelRect fromLeftTopRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        return TpixelRect(top, left, bottom, right);
    }

    void set(int32_t top_, int32_t left_, int32_t bottom_, int32_t right_);
    void clear() { set(0, 0, 0, 0); }

    int32_t width() const;
    int32_t height() const;
    /// True when the width or the height is below 1.
    bool isEmpty() const { return width() < 1 || height() < 1; }

    /// Moves left and right by dx, top and bottom by dy.
    void offset(int32_t dx, int32_t dy);
    /// Moves each side inward by dx (left, right) and dy (top, bottom); negative values enlarge. A side that
    /// crosses its opposite collapses onto it (right = left, bottom = top).
    void inset(int32_t dx, int32_t dy);
    /// Scales position and size by factor: left, top, width and height each become trunc(v x factor + 0.5),
    /// from the old values; right and bottom are rebuilt from them.
    void scale(double factor);
    /// The largest rectangle of this rectangle's aspect ratio inside outer, placed at outer's top-left
    /// corner. Empty at outer's top-left when either size is not positive.
    TpixelRect fitAspect(const TpixelRect& outer) const;

    friend constexpr bool operator==(const TpixelRect&, const TpixelRect&) = default;
};

} // namespace vortal
