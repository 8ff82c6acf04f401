/*
 * Moves, resizes and fits rectangles by working on their four edges. Sums and differences are
 * taken in 64 bits and clamped back to 32, and scaled values are rounded from doubles. Edges clamp
 * one by one, so a rectangle pushed against the integer limit loses size instead of wrapping.
 */
#include "core/base/TpixelRect.h"

#include "core/base/Saturate.h"

namespace vortal {

namespace {

int32_t addSaturated(int32_t a, int64_t b)
{
    return saturateCast<int32_t>(int64_t{a} + b);
}

} // namespace

void TpixelRect::set(int32_t top_, int32_t left_, int32_t bottom_, int32_t right_)
{
    top = top_;
    left = left_;
    bottom = bottom_;
    right = right_;
}

int32_t TpixelRect::width() const
{
    return saturateCast<int32_t>(int64_t{right} - left);
}

int32_t TpixelRect::height() const
{
    return saturateCast<int32_t>(int64_t{bottom} - top);
}

void TpixelRect::offset(int32_t dx, int32_t dy)
{
    left = addSaturated(left, dx);
    right = addSaturated(right, dx);
    top = addSaturated(top, dy);
    bottom = addSaturated(bottom, dy);
}

void TpixelRect::inset(int32_t dx, int32_t dy)
{
    left = addSaturated(left, dx);
    // Widened before negating, because the lowest int32 value has no positive counterpart in 32
    // bits.
    right = addSaturated(right, -int64_t{dx});
    if (left > right)
        right = left;
    top = addSaturated(top, dy);
    bottom = addSaturated(bottom, -int64_t{dy});
    if (top > bottom)
        bottom = top;
}

void TpixelRect::scale(double factor)
{
    // Sizes are taken before the edges change. With left 1, right 4 and factor 0.5, width 3 gives
    // 2 and left gives 1, so right becomes 3.
    const int32_t newWidth = roundAddHalf<int32_t>(width() * factor);
    const int32_t newHeight = roundAddHalf<int32_t>(height() * factor);
    left = roundAddHalf<int32_t>(left * factor);
    top = roundAddHalf<int32_t>(top * factor);
    right = addSaturated(left, newWidth);
    bottom = addSaturated(top, newHeight);
}

TpixelRect TpixelRect::fitAspect(const TpixelRect& outer) const
{
    const int32_t w = width();
    const int32_t h = height();
    const int32_t outerW = outer.width();
    const int32_t outerH = outer.height();
    if (w <= 0 || h <= 0 || outerW <= 0 || outerH <= 0)
        return TpixelRect(outer.top, outer.left, outer.top, outer.left);

    const int32_t fittedH = roundAddHalf<int32_t>(static_cast<double>(h) * outerW / w);
    // Full width is tried first. For 400x300 in 200x100 the height would be 150, so the height is
    // set to 100 and the width to 133.
    if (fittedH > outerH) {
        const int32_t fittedW = roundAddHalf<int32_t>(static_cast<double>(outerH) * w / h);
        return TpixelRect(outer.top, outer.left, outer.bottom, addSaturated(outer.left, fittedW));
    }
    return TpixelRect(outer.top, outer.left, addSaturated(outer.top, fittedH), outer.right);
}

} // namespace vortal
